// `zentap convert`: replays an asf, avi or qrf recording into a file of
// another of the three containers.
#ifndef ZENTAP_TOOL_CONVERT_H
#define ZENTAP_TOOL_CONVERT_H

#include <array>
#include <cstdint>
#include <ostream>
#include <string>

namespace zentap_tool {

struct ConvertOptions {
    std::string input;
    std::string output;
    std::string format;  // empty: from the output's extension
    uint32_t fps = 0;    // 0: from the recording's frame intervals
    bool force = false;
    bool quiet = false;
};

int Convert_run(const ConvertOptions& options, std::ostream& out, std::ostream& err);

// The frame rate a recording was made at, from the intervals between its
// frames' timestamps. The median interval is the camera's own: gaps and
// clock jumps, however long, do not move it. The rate is that of the mean
// of the intervals within half the median of it, in whole frames per second rounded up, so
// that frames never come faster than the file plays them (the avi recorder
// fills the slots a slower camera leaves; frames that come early would play
// ever later). Counts intervals of up to kMaxIntervalMs in fixed memory.
class FrameIntervals {
public:
    static constexpr uint32_t kMaxIntervalMs = 10000;

    // The timestamp of the next frame, in recording order.
    void add(uint32_t timestamp);
    // Frames per second, 1 to 1000; `fallback` when no interval was counted.
    uint32_t frameRate(uint32_t fallback) const;

private:
    std::array<uint32_t, kMaxIntervalMs + 1> counts_{};  // by interval in ms; 0 is not counted
    uint64_t counted_ = 0;
    bool any_ = false;
    uint32_t last_ = 0;
};

}  // namespace zentap_tool

#endif
