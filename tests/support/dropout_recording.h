// A camera's recording through the library's public functions: frames 40 ms
// apart with a key frame every second (each frame's video begins with an
// H.264 slice header, then bytes j * 7 + its timestamp), whose clock steps by the given amounts
// at given frames (a dropout of 3 s is a step of +3000 ms: the frames after it
// come 3 s late).
#ifndef ZENTAP_TESTS_DROPOUT_RECORDING_H
#define ZENTAP_TESTS_DROPOUT_RECORDING_H

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "frame_builder.h"
#include "zentap.h"

// (first frame of the step, ms added to it and every later frame)
using ClockSteps = std::vector<std::pair<uint32_t, int64_t>>;

// True when the library has the record type and the recording started.
inline bool recordWithSteps(const char* type, const std::string& path, uint32_t frames, const ClockSteps& steps,
                            uint32_t startSecondOfDay = 9 * 3600, uint32_t frameBytes = 800) {
    Zentap_init();
    RecordHandle* handle = Zentap_create(type);
    if (handle == nullptr) return false;
    Zentap_setRecordFileName(handle, path.c_str());
    Zentap_setVideoFormat(handle, ZENTAP_VIDEO_H264, 352, 288, 25);
    Zentap_setAudioFormat(handle, ZENTAP_AUDIO_ALAW, 1, 8000, 8, 64000);
    const uint16_t startTime[7] = {2026, 12, 23, 3, static_cast<uint16_t>(startSecondOfDay / 3600),
                                   static_cast<uint16_t>(startSecondOfDay / 60 % 60), static_cast<uint16_t>(startSecondOfDay % 60)};
    const bool started = Zentap_start(handle, ZENTAP_STREAM_AUDIO | ZENTAP_STREAM_VIDEO, startTime) == ZENTAP_STARTED;
    int64_t shift = 0;
    size_t next = 0;
    for (uint32_t i = 0; started && i < frames; ++i) {
        while (next < steps.size() && steps[next].first == i) shift += steps[next++].second;
        const uint32_t stamp = static_cast<uint32_t>(5000 + int64_t{40} * i + shift);
        // Key frames a little larger, as a camera's are.
        const uint32_t video = (i % 25 == 0 ? 5 * frameBytes : frameBytes) + (i % 7) * 11;
        std::vector<uint8_t> block = makeFrameBlock(video, 320, stamp, i % 25 == 0);
        // An H.264 picture begins: an IDR slice for a key frame, another
        // slice else (what tells key frames where no index does).
        const uint8_t picture[5] = {0, 0, 1, static_cast<uint8_t>(i % 25 == 0 ? 0x65 : 0x41), 0x88};
        std::copy(picture, picture + sizeof picture, block.begin() + FRAME_HEADER_SIZE);
        Zentap_sendOneFrame(handle, block.data(), static_cast<int32_t>(block.size()));
    }
    Zentap_stop(handle);
    Zentap_destroy(handle);
    return started;
}

#endif
