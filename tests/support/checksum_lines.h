// The output of GStreamer's checksumsink, which prints "PTS SHA1" per buffer.
#ifndef ZENTAP_TESTS_CHECKSUM_LINES_H
#define ZENTAP_TESTS_CHECKSUM_LINES_H

#include <sstream>
#include <string>
#include <vector>

// The buffers' checksums, in their order.
inline std::vector<std::string> checksums(const std::string& text) {
    std::vector<std::string> sums;
    std::istringstream lines(text);
    std::string pts, sum;
    while (lines >> pts >> sum) sums.push_back(sum);
    return sums;
}

#endif
