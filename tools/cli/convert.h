// `zentap convert`: replays an asf, avi or qrf recording into a file of
// another of the three containers.
#ifndef ZENTAP_TOOL_CONVERT_H
#define ZENTAP_TOOL_CONVERT_H

#include <cstdint>
#include <ostream>
#include <string>

namespace zentap_tool {

struct ConvertOptions {
    std::string input;
    std::string output;
    std::string format;  // empty: from the output's extension
    uint32_t fps = 0;    // 0: from the recording's frame count and duration
    bool force = false;
    bool quiet = false;
};

int Convert_run(const ConvertOptions& options, std::ostream& out, std::ostream& err);

// Frames per second of `frames` frames spanning `durationMs` from the first
// to the last timestamp, rounded; `fallback` when that says nothing.
uint32_t Convert_frameRate(uint32_t frames, uint32_t durationMs, uint32_t fallback);

}  // namespace zentap_tool

#endif
