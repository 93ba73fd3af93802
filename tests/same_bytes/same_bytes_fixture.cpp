// Records the same frame blocks through every built-in record type, with both
// wall clocks fixed, and writes each output into the directory given on the
// command line:
//   <case>-file.<ext>   through the type's default file sink
//   <case>-sink.<ext>   through a sink of the caller's own (types that use one)
// Built for Linux and for Windows; compare.sh runs both builds and compares
// the files byte for byte. A type that is not available is left out; the
// program fails when no type at all could record.
#include <cstdio>
#include <string>
#include <vector>

#include "frame_builder.h"
#include "platform/clock.h"
#include "recording_sink.h"
#include "temp_dir.h"
#include "zentap.h"

namespace {

// One recording: the record type and how it is set up. New types and new
// set-ups get a row here.
struct TypeCase {
    const char* label;  // names the output files
    const char* name;   // record type
    const char* extension;
    uint32_t videoType;
    int32_t streamMask;  // 0 keeps the streams the formats describe
};

constexpr TypeCase kTypes[] = {
    {"asf", "asf", "asf", ZENTAP_VIDEO_MPEG4, 0},
    {"asf-video-only", "asf", "asf", ZENTAP_VIDEO_MPEG4, ZENTAP_STREAM_VIDEO},
    {"asf-audio-only", "asf", "asf", ZENTAP_VIDEO_MPEG4, ZENTAP_STREAM_AUDIO},
    {"avi", "avi", "avi", ZENTAP_VIDEO_H264, 0},
    {"avi-mpeg4", "avi", "avi", ZENTAP_VIDEO_MPEG4, 0},
    {"qrf", "qrf", "qrf", ZENTAP_VIDEO_H264, 0},
};

// 2026-12-23 08:30:15 UTC as a FILETIME, and the same moment as local time.
uint64_t fixedUtc() { return Platform_unixToFileTime(1798014615, 1234567); }
PlatformLocalTime fixedLocal() { return PlatformLocalTime{2026, 12, 23, 3, 8, 30, 15}; }

// Forty frames at 25 per second: a leading delta frame (dropped while the
// recorder waits for a key frame), key frames every twelve, one video frame
// that spans several packets, and 320 bytes of A-law audio per frame. The
// counting pattern of the video bytes holds every byte value, 0x0A and 0x1A
// among them.
std::vector<std::vector<uint8_t>> frameBlocks() {
    std::vector<std::vector<uint8_t>> blocks;
    for (uint32_t i = 0; i < 40; ++i) {
        const bool key = i % 12 == 1;
        const uint32_t videoLength = i == 13 ? 30000 : 200 + (i * 997) % 9000;
        blocks.push_back(makeFrameBlock(videoLength, 320, 5000 + i * 40, key, -1, static_cast<uint8_t>(0xD5 ^ i),
                                        0x0A1A0D00u + i, static_cast<uint8_t>(i)));
    }
    return blocks;
}

// One recording from create to destroy; returns false when the type could
// not be created or did not start.
bool record(const TypeCase& type, const std::string& fileName, RecordingSink* sink) {
    RecordHandle* handle = Zentap_create(type.name);
    if (handle == nullptr || handle->instance == nullptr) {
        if (handle != nullptr) Zentap_destroy(handle);
        return false;
    }
    Zentap_setVideoFormat(handle, type.videoType, 640, 480, 25);
    Zentap_setAudioFormat(handle, ZENTAP_AUDIO_ALAW, 1, 8000, 8, 64000);
    if (sink != nullptr) {
        Zentap_setCallBackFun(handle, RecordingSink::callback, sink, 7);
    } else if (Zentap_setRecordFileName(handle, fileName.c_str()) != 0) {
        Zentap_destroy(handle);
        return false;
    }
    if (Zentap_start(handle, type.streamMask, nullptr) != 1) {
        Zentap_destroy(handle);
        return false;
    }
    for (const auto& block : frameBlocks()) {
        Zentap_sendOneFrame(handle, block.data(), static_cast<int32_t>(block.size()));
    }
    Zentap_stop(handle);
    Zentap_destroy(handle);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: same_bytes_fixture OUTPUT-DIRECTORY\n");
        return 2;
    }
    const std::string outputDirectory = argv[1];
    Platform_setUtcClock(fixedUtc);
    Platform_setLocalClock(fixedLocal);
    Zentap_init();

    int recorded = 0;
    for (const TypeCase& type : kTypes) {
        const std::string base = outputDirectory + "/" + type.label;
        const std::string fileName = base + "-file." + type.extension;
        if (!record(type, fileName, nullptr)) {
            std::printf("%s: type %s not available\n", type.label, type.name);
            continue;
        }
        if (!fileExists(fileName)) {
            std::fprintf(stderr, "%s: recording wrote no file %s\n", type.label, fileName.c_str());
            return 1;
        }
        std::printf("%s: %s\n", type.label, fileName.c_str());
        ++recorded;

        RecordingSink sink;
        sink.reportPosition = true;
        sink.keepCallData = false;
        if (record(type, std::string(), &sink) && sink.opens > 0) {
            const std::string sinkName = base + "-sink." + type.extension;
            if (!writeFileBytes(sinkName, sink.image)) {
                std::fprintf(stderr, "%s: cannot write %s\n", type.label, sinkName.c_str());
                return 1;
            }
            std::printf("%s: %s\n", type.label, sinkName.c_str());
        }
    }
    if (recorded == 0) {
        std::fprintf(stderr, "no record type could record\n");
        return 1;
    }
    return 0;
}
