// A one-line progress bar on standard error, drawn only when standard error
// is a terminal and the user did not ask for quiet. When the amount of work
// is unknown (live input from a pipe) the line shows the elapsed time, the
// frames and bytes so far and the frame rate instead of a percentage.
#ifndef ZENTAP_TOOL_PROGRESS_H
#define ZENTAP_TOOL_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <string>

namespace zentap_tool {

class Progress {
public:
    // `total` is the amount of work (bytes of input); 0 when unknown.
    Progress(const std::string& label, uint64_t total, bool quiet);
    ~Progress();  // clears the line
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // Redraws at most ten times a second.
    void update(uint64_t done, uint64_t frames);
    void finish();

private:
    void draw(uint64_t done, uint64_t frames);
    void drawLive(uint64_t done, uint64_t frames);

    std::string label_;
    uint64_t total_;
    bool enabled_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point began_;
    std::chrono::steady_clock::time_point last_{};
};

bool Progress_stderrIsTerminal();

// The live progress line: "recording 0:01:23 2075 frames 1.2 MiB 25.0 fps".
std::string Progress_liveLine(const std::string& label, double elapsedSeconds, uint64_t bytes, uint64_t frames);

}  // namespace zentap_tool

#endif
