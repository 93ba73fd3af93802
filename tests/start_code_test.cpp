// The start-code search the library and the tool share, against the plain
// byte-by-byte definition: every length up to a few 64-byte blocks, every
// place to start from, start codes at every offset (across the blocks the
// search rules out whole), runs of zeros and lone 01 bytes around them.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "platform/start_code.h"

namespace {

size_t plainFind(const std::vector<uint8_t>& bytes, size_t from) {
    for (size_t p = from; p + 3 <= bytes.size(); ++p) {
        if (bytes[p] == 0 && bytes[p + 1] == 0 && bytes[p + 2] == 1) return p;
    }
    return bytes.size();
}

TEST(StartCode, FindsWhatTheByteByByteSearchFinds) {
    std::mt19937 random(7);
    // Coded-video-like bytes: no zeros at all, or zeros and ones often.
    for (int density : {0, 4, 64}) {
        for (size_t size = 0; size <= 200; ++size) {
            std::vector<uint8_t> bytes(size);
            for (uint8_t& b : bytes) {
                b = static_cast<uint8_t>(2 + random() % 254);
                if (density != 0 && random() % density == 0) b = static_cast<uint8_t>(random() % 2);
            }
            for (size_t code = 0; code <= size; ++code) {
                std::vector<uint8_t> with = bytes;
                if (code + 3 <= size) {
                    with[code] = 0;
                    with[code + 1] = 0;
                    with[code + 2] = 1;
                }
                for (size_t from = 0; from <= size + 1; from += (size > 100 ? 7 : 1)) {
                    const size_t expected = from <= size ? plainFind(with, from) : size;
                    ASSERT_EQ(StartCode_find(with.data(), from, size), expected)
                        << "size " << size << ", code at " << code << ", from " << from << ", density " << density;
                }
            }
        }
    }
}

}  // namespace
