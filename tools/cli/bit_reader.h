// Reads the bits of a header payload, most significant bit first, with the
// exp-Golomb codes of H.264 parameter sets.
#ifndef ZENTAP_TOOL_BIT_READER_H
#define ZENTAP_TOOL_BIT_READER_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zentap_tool {

// Copies a NAL unit payload without its emulation prevention bytes (the 03
// of every 00 00 03 sequence).
void Rbsp_unescape(const uint8_t* data, size_t size, std::vector<uint8_t>& out);

class BitReader {
public:
    BitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    // Each read past the end returns 0 and sets overrun().
    uint32_t bits(unsigned count);  // count <= 32
    bool flag() { return bits(1) != 0; }
    uint32_t ue();  // unsigned exp-Golomb
    int32_t se();   // signed exp-Golomb
    void skip(size_t count);
    bool overrun() const { return overrun_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;  // in bits
    bool overrun_ = false;
};

}  // namespace zentap_tool

#endif
