// Bounded reading of an untrusted file: the cursor through which the
// inspector's parsers read the readers' byte source (a file or memory).
//
// A Cursor covers a window [begin, end) of its source. Every read checks the
// window; a read that would cross its end reads nothing, yields zeros and
// marks the reader failed, so parsers can read a structure field by field and
// test ok() once afterwards.
#ifndef ZENTAP_INSPECT_CURSOR_H
#define ZENTAP_INSPECT_CURSOR_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "reader/byte_source.h"

namespace zentap {
namespace inspect {

class Cursor {
public:
    // A window over [begin, end) of the source, clipped to the source's size.
    Cursor(ByteSource& source, uint64_t begin, uint64_t end);

    uint64_t pos() const { return pos_; }
    uint64_t begin() const { return begin_; }
    uint64_t end() const { return end_; }
    uint64_t remaining() const { return end_ - pos_; }
    bool ok() const { return ok_; }
    bool atEnd() const { return pos_ >= end_; }

    // Moves inside the window; false (position unchanged, reader failed) when
    // the target lies outside it.
    bool seek(uint64_t position);
    bool skip(uint64_t count);

    uint8_t u8();
    uint16_t u16();
    uint32_t u32();
    uint64_t u64();
    bool bytes(uint8_t* out, size_t length);
    // The offset of the first byte that is not zero at or after pos(), or
    // end() when none is; holes of a sparse file are stepped over without
    // reading them. The reader does not move.
    uint64_t zerosEnd();

    // A reader over the next `length` bytes (clipped to this window); this
    // reader does not move.
    Cursor window(uint64_t length) const;
    // A reader over [begin, end) of the same source, clipped to this window.
    Cursor range(uint64_t from, uint64_t to) const;

private:
    bool take(uint8_t* out, size_t length);

    ByteSource* source_;
    uint64_t begin_;
    uint64_t end_;
    uint64_t pos_;
    bool ok_ = true;
};

// Printable form of four bytes read as a code ("movi", "00dc", "\x00\x00..").
std::string fourccText(uint32_t code);
// Four characters as the 32-bit little-endian code a file stores.
constexpr uint32_t fourcc(const char (&text)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) |
           (static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24);
}

}  // namespace inspect
}  // namespace zentap

#endif
