// Writes a recording for the benchmarks through the library's public
// functions: COUNT frames 40 ms apart of about SIZE video bytes each (an
// H.264 IDR picture every second, other pictures between) with 320 bytes of
// A-law audio, into FILE (asf, avi or qrf from its extension).
//
//   make_recording FILE COUNT SIZE
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frame_builder.h"
#include "zentap.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_recording FILE COUNT SIZE\n");
        return 2;
    }
    const std::string path = argv[1];
    const std::string type = path.substr(path.find_last_of('.') + 1);
    const unsigned long count = std::strtoul(argv[2], nullptr, 10);
    const unsigned long size = std::strtoul(argv[3], nullptr, 10);
    Zentap_init();
    RecordHandle* handle = Zentap_create(type.c_str());
    if (handle == nullptr || size < 8) {
        std::fprintf(stderr, "make_recording: no record type \"%s\" or a size below 8\n", type.c_str());
        return 1;
    }
    Zentap_setRecordFileName(handle, path.c_str());
    Zentap_setVideoFormat(handle, ZENTAP_VIDEO_H264, 1920, 1080, 25);
    Zentap_setAudioFormat(handle, ZENTAP_AUDIO_ALAW, 1, 8000, 8, 64000);
    if (Zentap_start(handle, ZENTAP_STREAM_AUDIO | ZENTAP_STREAM_VIDEO, nullptr) != ZENTAP_STARTED) {
        std::fprintf(stderr, "make_recording: %s: cannot start\n", path.c_str());
        return 1;
    }
    for (unsigned long i = 0; i < count; ++i) {
        const bool key = i % 25 == 0;
        // Key frames three times the size of the others, as a camera's are.
        const uint32_t video = static_cast<uint32_t>((key ? 3 * size : size * 11 / 12) + (i % 7) * 13);
        std::vector<uint8_t> block = makeFrameBlock(video, 320, static_cast<uint32_t>(40 * i), key);
        const uint8_t start[5] = {0, 0, 1, static_cast<uint8_t>(key ? 0x65 : 0x41), 0x88};
        std::memcpy(block.data() + FRAME_HEADER_SIZE, start, sizeof start);
        if (Zentap_sendOneFrame(handle, block.data(), static_cast<int32_t>(block.size())) != 0) {
            std::fprintf(stderr, "make_recording: %s: frame %lu refused\n", path.c_str(), i);
            return 1;
        }
    }
    Zentap_stop(handle);
    Zentap_destroy(handle);
    return 0;
}
