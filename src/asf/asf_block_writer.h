// Sequential little-endian writer over one prebuilt block. It counts what it
// wrote, so each builder can check the result against the block's stated size.
#ifndef ZENTAP_ASF_BLOCK_WRITER_H
#define ZENTAP_ASF_BLOCK_WRITER_H

#include <cstdint>
#include <cstring>

#include "asf/asf_guids.h"
#include "platform/byte_order.h"

struct AsfBlockWriter {
    uint8_t* base;
    uint32_t position;

    void u8(uint8_t v) { base[position++] = v; }
    void u16(uint16_t v) {
        Bytes_putLe16(base + position, v);
        position += 2;
    }
    void u32(uint32_t v) {
        Bytes_putLe32(base + position, v);
        position += 4;
    }
    void u64(uint64_t v) {
        Bytes_putLe64(base + position, v);
        position += 8;
    }
    void guid(const AsfGuid& g) { bytes(g.bytes, sizeof g.bytes); }
    void bytes(const void* data, uint32_t count) {
        std::memcpy(base + position, data, count);
        position += count;
    }
    void zeros(uint32_t count) {
        std::memset(base + position, 0, count);
        position += count;
    }
};

#endif
