// The output name of a recording cut into segments: a file name with one
// printf-style integer conversion for the segment number, as in
// "cam-%05d.avi". The pattern is parsed here and the names are formatted
// here; nothing the user wrote is ever handed to printf as a format.
#ifndef ZENTAP_TOOL_OUTPUT_PATTERN_H
#define ZENTAP_TOOL_OUTPUT_PATTERN_H

#include <cstdint>
#include <string>

namespace zentap_tool {

class OutputPattern {
public:
    // Accepts exactly one conversion %d, %i or %u, with an optional 0 flag
    // and a width of at most 20; "%%" stands for a percent sign. False with
    // `problem` set for anything else.
    bool parse(const std::string& pattern, std::string& problem);
    // The name of segment `index`.
    std::string name(uint64_t index) const;

private:
    std::string prefix_;
    std::string suffix_;
    unsigned width_ = 0;
    bool zeroPad_ = false;
};

}  // namespace zentap_tool

#endif
