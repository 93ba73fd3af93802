// A one-line progress bar on standard error, drawn only when standard error
// is a terminal and the user did not ask for quiet.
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

    std::string label_;
    uint64_t total_;
    bool enabled_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point last_{};
};

bool Progress_stderrIsTerminal();

}  // namespace zentap_tool

#endif
