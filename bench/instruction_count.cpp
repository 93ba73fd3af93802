// Records frames for callgrind to count the instructions each costs:
//
//   valgrind --tool=callgrind --toggle-collect=zentap_measured_frames
//            build/bench/instruction_count TYPE [FRAMES [VIDEO_BYTES]]
//
// TYPE is asf, avi or qrf. The recorder writes into a caller's sink that
// discards its bytes (qrf, which always writes through its file sink, into
// /dev/null). A whole group of pictures goes first, uncounted, so that what
// a recording sets up once (the index, the parameter sets, the file
// output's buffer) is done; then FRAMES frames (250 unless given) of
// VIDEO_BYTES video bytes (20000 unless given) and 320 bytes of A-law, a key
// frame every 25, go through zentap_measured_frames, the only function
// callgrind counts. Stop and destroy come after it. .ci/instructions turns
// the counts into instructions per frame.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "camera_frame.h"
#include "zentap.h"

namespace {

constexpr uint16_t kAudioBytes = 320;
constexpr uint32_t kGroup = 25;

int32_t discardingSink(void*, uint32_t, void*, int32_t, uint32_t) { return 0; }

struct Blocks {
    std::vector<uint8_t> key;
    std::vector<uint8_t> delta;
    // Block n of the recording, with its timestamp.
    const std::vector<uint8_t>& at(uint32_t n) {
        std::vector<uint8_t>& block = n % kGroup == 0 ? key : delta;
        const uint32_t timestamp = n * 40;
        std::memcpy(block.data() + 8, &timestamp, 4);
        return block;
    }
};

// Sends frames first .. first + count - 1: the number refused.
__attribute__((noinline)) int32_t sendFrames(RecordHandle* handle, Blocks* blocks, uint32_t first, uint32_t count) {
    int32_t failures = 0;
    for (uint32_t n = first; n < first + count; ++n) {
        const std::vector<uint8_t>& block = blocks->at(n);
        if (Zentap_sendOneFrame(handle, block.data(), static_cast<int32_t>(block.size())) != 0) ++failures;
    }
    return failures;
}

}  // namespace

// The counted frames, out of line under this name for --toggle-collect.
extern "C" __attribute__((noinline)) int32_t zentap_measured_frames(RecordHandle* handle, Blocks* blocks,
                                                                     uint32_t first, uint32_t count) {
    return sendFrames(handle, blocks, first, count);
}

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s asf|avi|qrf [FRAMES [VIDEO_BYTES]]\n", argv[0]);
        return 2;
    }
    const char* type = argv[1];
    const uint32_t frames = argc > 2 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 250;
    const uint32_t video = argc > 3 ? static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)) : 20000;
    Zentap_init();
    Blocks blocks{makeCameraFrameBlock(video, kAudioBytes, true), makeCameraFrameBlock(video, kAudioBytes, false)};
    RecordHandle* handle = Zentap_create(type);
    if (handle == nullptr) {
        std::fprintf(stderr, "no record type %s\n", type);
        return 2;
    }
    Zentap_setVideoFormat(handle, ZENTAP_VIDEO_H264, 1280, 720, 25);
    Zentap_setAudioFormat(handle, ZENTAP_AUDIO_ALAW, 1, 8000, 8, 64000);
    if (std::strcmp(type, "qrf") == 0) {
        Zentap_setRecordFileName(handle, "/dev/null");
    } else {
        Zentap_setCallBackFun(handle, discardingSink, nullptr, 0);
    }
    if (Zentap_start(handle, 0, nullptr) != 1) {
        std::fprintf(stderr, "start failed\n");
        Zentap_destroy(handle);
        return 1;
    }
    int32_t failures = sendFrames(handle, &blocks, 0, kGroup);
    failures += zentap_measured_frames(handle, &blocks, kGroup, frames);
    Zentap_stop(handle);
    Zentap_destroy(handle);
    if (failures != 0) {
        std::fprintf(stderr, "%d frames were refused\n", failures);
        return 1;
    }
    return 0;
}
