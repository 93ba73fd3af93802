// The sound of a WAV file: the bytes of its "data" chunk.
#ifndef ZENTAP_TESTS_WAV_DATA_H
#define ZENTAP_TESTS_WAV_DATA_H

#include <cstdint>
#include <cstring>
#include <vector>

// Empty when the file has no "data" chunk.
inline std::vector<uint8_t> wavData(const std::vector<uint8_t>& wav) {
    for (size_t i = 12; i + 8 <= wav.size(); ++i) {
        if (std::memcmp(wav.data() + i, "data", 4) == 0) {
            const size_t size = wav[i + 4] | (wav[i + 5] << 8) | (wav[i + 6] << 16) | (size_t{wav[i + 7]} << 24);
            return std::vector<uint8_t>(wav.begin() + static_cast<long>(i + 8),
                                        wav.begin() + static_cast<long>(i + 8 + size));
        }
    }
    return {};
}

#endif
