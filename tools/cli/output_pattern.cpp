/*
 * Cuts an output pattern at its one segment number into the text before it, the text after it, a
 * width and a padding choice, and later joins those around each index. A successful parse() has to
 * come before name(), which reads what parse() stored; a parse() that returns false may already
 * have changed part of it.
 */
#include "cli/output_pattern.h"

namespace zentap_tool {

namespace {
constexpr unsigned kMaxWidth = 20;  // the digits of the largest 64-bit number
}  // namespace

bool OutputPattern::parse(const std::string& pattern, std::string& problem) {
    std::string literal;
    bool haveConversion = false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            literal += pattern[i];
            continue;
        }
        if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            literal += '%';
            ++i;
            continue;
        }
        size_t j = i + 1;
        bool zero = false;
        if (j < pattern.size() && pattern[j] == '0') {
            zero = true;
            ++j;
        }
        unsigned width = 0;
        bool wide = false;
        for (; j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9'; ++j) {
            width = width * 10 + static_cast<unsigned>(pattern[j] - '0');
            // Stays set once the width passes 20, so a run of digits long enough to wrap the
            // unsigned value back to a small one is still refused.
            wide = wide || width > kMaxWidth;
        }
        const bool integer = j < pattern.size() && (pattern[j] == 'd' || pattern[j] == 'i' || pattern[j] == 'u');
        if (!integer || wide) {
            problem = "the output pattern may hold one segment number (%d, %05d and the like; %% for a percent "
                      "sign), not \"" + pattern.substr(i, j - i + (j < pattern.size() ? 1 : 0)) + "\"";
            return false;
        }
        if (haveConversion) {
            problem = "the output pattern holds more than one segment number";
            return false;
        }
        haveConversion = true;
        zeroPad_ = zero;
        width_ = width;
        // For "a%%b-%05d.avi" this stores "a%b-"; the emptied literal then gathers ".avi" for the
        // suffix.
        prefix_ = literal;
        literal.clear();
        i = j;
    }
    if (!haveConversion) {
        problem = "a segmented recording needs an output pattern with a segment number, as in cam-%05d.avi";
        return false;
    }
    suffix_ = literal;
    return true;
}

std::string OutputPattern::name(uint64_t index) const {
    std::string number = std::to_string(index);
    // The width is a minimum: with %02d, 7 gives 07 and 100 stays 100.
    if (number.size() < width_) number.insert(0, width_ - number.size(), zeroPad_ ? '0' : ' ');
    return prefix_ + number + suffix_;
}

}  // namespace zentap_tool
