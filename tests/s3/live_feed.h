// A live camera for the upload tests: the sample's frames (each begins with
// an access unit delimiter; a key frame every second), looped, written into
// a FIFO at 25 a second.
#ifndef ZENTAP_TESTS_S3_LIVE_FEED_H
#define ZENTAP_TESTS_S3_LIVE_FEED_H

#include <unistd.h>

#include <algorithm>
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

// How the camera kept its time: the most its scheduler woke it late for a
// frame (past the frame's time and past the end of the write before), which
// the recording's frame times show as a step the tool did not make, and its
// longest write (a reader that stopped taking frames makes it long).
struct FeedTimes {
    int64_t largestWakeDelayMs = 0;
    int64_t longestWriteMs = 0;
};

// Writes `count` frames to `fd` at 25 a second; false when a write fails.
inline bool feedLive(int fd, size_t count, FeedTimes* times = nullptr) {
    const std::vector<std::vector<uint8_t>> frames = sampleFrames();
    if (frames.empty()) return false;
    using Clock = std::chrono::steady_clock;
    const auto ms = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    const auto begin = Clock::now();
    auto written = begin;
    for (size_t k = 0; k < count; ++k) {
        const auto due = begin + std::chrono::milliseconds(40 * k);
        std::this_thread::sleep_until(due);
        const auto woke = Clock::now();
        const std::vector<uint8_t>& frame = frames[k % frames.size()];
        size_t done = 0;
        while (done < frame.size()) {
            const ssize_t wrote = ::write(fd, frame.data() + done, frame.size() - done);
            if (wrote <= 0) return false;
            done += static_cast<size_t>(wrote);
        }
        const auto now = Clock::now();
        if (times != nullptr) {
            times->largestWakeDelayMs = std::max(times->largestWakeDelayMs, ms(woke - std::max(due, written)));
            times->longestWriteMs = std::max(times->longestWriteMs, ms(now - woke));
        }
        written = now;
    }
    return true;
}

#endif
