// A live camera for the upload tests: the sample's frames (each begins with
// an access unit delimiter; a key frame every second), looped, written into
// a FIFO at 25 a second.
#ifndef ZENTAP_TESTS_S3_LIVE_FEED_H
#define ZENTAP_TESTS_S3_LIVE_FEED_H

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "temp_dir.h"

inline std::vector<std::vector<uint8_t>> sampleFrames() {
    const std::vector<uint8_t> sample = readFileBytes(ZENTAP_SOURCE_DIR "/samples/sample.h264");
    std::vector<size_t> starts;
    for (size_t i = 0; i + 4 < sample.size(); ++i) {
        if (sample[i] == 0 && sample[i + 1] == 0 && sample[i + 2] == 1 && (sample[i + 3] & 0x1F) == 9) {
            starts.push_back(i > 0 && sample[i - 1] == 0 ? i - 1 : i);
        }
    }
    starts.push_back(sample.size());
    std::vector<std::vector<uint8_t>> frames;
    for (size_t k = 0; k + 1 < starts.size(); ++k) {
        frames.emplace_back(sample.begin() + static_cast<std::ptrdiff_t>(starts[k]),
                            sample.begin() + static_cast<std::ptrdiff_t>(starts[k + 1]));
    }
    return frames;
}

// Writes `count` frames to `fd` at 25 a second; false when a write fails.
inline bool feedLive(int fd, size_t count) {
    const std::vector<std::vector<uint8_t>> frames = sampleFrames();
    if (frames.empty()) return false;
    const auto begin = std::chrono::steady_clock::now();
    for (size_t k = 0; k < count; ++k) {
        std::this_thread::sleep_until(begin + std::chrono::milliseconds(40 * k));
        const std::vector<uint8_t>& frame = frames[k % frames.size()];
        size_t done = 0;
        while (done < frame.size()) {
            const ssize_t wrote = ::write(fd, frame.data() + done, frame.size() - done);
            if (wrote <= 0) return false;
            done += static_cast<size_t>(wrote);
        }
    }
    return true;
}

#endif
