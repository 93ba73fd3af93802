// Little-endian loads and stores: the one primitive behind every header,
// packet and index field the library writes or reads.
#ifndef ZENTAP_PLATFORM_BYTE_ORDER_H
#define ZENTAP_PLATFORM_BYTE_ORDER_H

#include <cstdint>

// Shifts split and rebuild the values byte by byte, so the stored order is the same on any host
// and `p` needs no alignment. The caller provides the 2, 4 or 8 bytes.
inline void Bytes_putLe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Bytes_putLe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
inline void Bytes_putLe64(uint8_t* p, uint64_t v) {
    Bytes_putLe32(p, static_cast<uint32_t>(v));
    Bytes_putLe32(p + 4, static_cast<uint32_t>(v >> 32));
}
inline uint16_t Bytes_getLe16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t Bytes_getLe32(const uint8_t* p) {
    // Each byte is widened before its shift: promoted to a 32-bit int instead, 0x80 shifted left
    // by 24 would reach the sign bit.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t Bytes_getLe64(const uint8_t* p) {
    return static_cast<uint64_t>(Bytes_getLe32(p)) | (static_cast<uint64_t>(Bytes_getLe32(p + 4)) << 32);
}

#endif
