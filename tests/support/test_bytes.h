// Expected bytes for the tests, written the way the requirements print them:
// GUIDs in their text form, and hex dumps.
#ifndef ZENTAP_TESTS_TEST_BYTES_H
#define ZENTAP_TESTS_TEST_BYTES_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/byte_order.h"

// "75B22630-668E-11CF-A6D9-00AA0062CE6C" as the 16 bytes a file holds.
inline std::vector<uint8_t> guidBytes(const std::string& text) {
    unsigned d1 = 0, d2 = 0, d3 = 0, b[8] = {};
    std::sscanf(text.c_str(), "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &d1, &d2, &d3, &b[0], &b[1], &b[2], &b[3],
                &b[4], &b[5], &b[6], &b[7]);
    std::vector<uint8_t> out(16);
    Bytes_putLe32(out.data(), d1);
    Bytes_putLe16(out.data() + 4, static_cast<uint16_t>(d2));
    Bytes_putLe16(out.data() + 6, static_cast<uint16_t>(d3));
    for (int i = 0; i < 8; ++i) out[8 + i] = static_cast<uint8_t>(b[i]);
    return out;
}

// Hex digits with any whitespace and "#" comments up to the end of the line.
inline std::vector<uint8_t> hexBytes(const std::string& text) {
    std::vector<uint8_t> out;
    int high = -1;
    bool comment = false;
    for (char c : text) {
        if (comment) {
            if (c == '\n') comment = false;
            continue;
        }
        if (c == '#') {
            comment = true;
            continue;
        }
        int v = -1;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        if (v < 0) continue;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    return out;
}

#endif
