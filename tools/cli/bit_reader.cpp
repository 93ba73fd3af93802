/*
 * Strips escape bytes from a payload and decodes it bit by bit; once a read runs past the end, the
 * overrun flag stays set, so callers may check it after several reads.
 */
#include "cli/bit_reader.h"

namespace zentap_tool {

void Rbsp_unescape(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
    out.clear();
    out.reserve(size);
    size_t zeros = 0;
    for (size_t i = 0; i < size; ++i) {
        if (zeros >= 2 && data[i] == 0x03) {
            zeros = 0;
            continue;
        }
        zeros = data[i] == 0 ? zeros + 1 : 0;
        out.push_back(data[i]);
    }
}

uint32_t BitReader::bits(unsigned count) {
    uint32_t value = 0;
    for (unsigned i = 0; i < count; ++i) {
        if (position_ >= size_ * 8) {
            overrun_ = true;
            return 0;
        }
        const uint8_t byte = data_[position_ / 8];
        value = (value << 1) | ((byte >> (7 - position_ % 8)) & 1u);
        ++position_;
    }
    return value;
}

uint32_t BitReader::ue() {
    unsigned leadingZeros = 0;
    while (!flag()) {
        if (overrun_ || ++leadingZeros > 31) {
            overrun_ = true;
            return 0;
        }
    }
    if (leadingZeros == 0) return 0;
    // The bits 00101 have two leading zeros, giving 3 + 1 = 4.
    return ((1u << leadingZeros) - 1) + bits(leadingZeros);
}

int32_t BitReader::se() {
    const uint32_t code = ue();
    const int32_t magnitude = static_cast<int32_t>((code + 1) / 2);
    // Odd codes are positive, even ones negative or zero: 3 gives 2, 4 gives -2.
    return code % 2 == 1 ? magnitude : -magnitude;
}

void BitReader::skip(size_t count) {
    position_ += count;
    if (position_ > size_ * 8) {
        // Held at the end so that later reads fail too.
        position_ = size_ * 8;
        overrun_ = true;
    }
}

}  // namespace zentap_tool
