// Durations and sizes from the command line: "90", "90s", "1.5m", "2h";
// "500000", "64K", "700M", "2G" (binary multiples: K is 1024 bytes).
#ifndef ZENTAP_TOOL_QUANTITY_H
#define ZENTAP_TOOL_QUANTITY_H

#include <cstdint>
#include <string>

namespace zentap_tool {

// Milliseconds, more than 0; false with `problem` set otherwise.
bool Quantity_parseTime(const std::string& text, uint64_t& milliseconds, std::string& problem);
// Bytes, more than 0; false with `problem` set otherwise.
bool Quantity_parseSize(const std::string& text, uint64_t& bytes, std::string& problem);

}  // namespace zentap_tool

#endif
