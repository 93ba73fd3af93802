/*
 * Decodes little-endian fields from a clipped window of a byte source. The field readers all go
 * through take(), which either delivers the full length and advances, or zeroes the output and
 * clears ok_. Nothing here sets ok_ again, so later reads keep yielding zeros, while window() and
 * range() start fresh cursors whose failures do not reach their parent.
 */
#include "cursor.h"

#include <cstring>

#include "platform/byte_order.h"

namespace zentap {
namespace inspect {

Cursor::Cursor(ByteSource& source, uint64_t begin, uint64_t end) : source_(&source) {
    const uint64_t size = source.size();
    end_ = end < size ? end : size;
    // Clipping against the clipped end keeps begin_ <= pos_ <= end_, so remaining() cannot wrap:
    // [120, 200) over 100 bytes becomes the empty [100, 100).
    begin_ = begin < end_ ? begin : end_;
    pos_ = begin_;
}

bool Cursor::seek(uint64_t position) {
    if (position < begin_ || position > end_) {
        ok_ = false;
        return false;
    }
    pos_ = position;
    return true;
}

bool Cursor::skip(uint64_t count) {
    // Comparing with remaining() instead of adding to pos_ keeps a huge count from wrapping past
    // the test.
    if (count > remaining()) {
        ok_ = false;
        return false;
    }
    pos_ += count;
    return true;
}

bool Cursor::take(uint8_t* out, size_t length) {
    if (!ok_ || length > remaining() || !source_->readAt(pos_, out, length)) {
        ok_ = false;
        std::memset(out, 0, length);
        return false;
    }
    pos_ += length;
    return true;
}

uint8_t Cursor::u8() {
    uint8_t b[1];
    take(b, 1);
    return b[0];
}

uint16_t Cursor::u16() {
    uint8_t b[2];
    take(b, 2);
    return Bytes_getLe16(b);
}

uint32_t Cursor::u32() {
    uint8_t b[4];
    take(b, 4);
    return Bytes_getLe32(b);
}

uint64_t Cursor::u64() {
    uint8_t b[8];
    take(b, 8);
    return Bytes_getLe64(b);
}

bool Cursor::bytes(uint8_t* out, size_t length) { return take(out, length); }

Cursor Cursor::window(uint64_t length) const {
    const uint64_t to = length < remaining() ? pos_ + length : end_;
    return Cursor(*source_, pos_, to);
}

Cursor Cursor::range(uint64_t from, uint64_t to) const {
    const uint64_t lo = from < begin_ ? begin_ : (from > end_ ? end_ : from);
    // A reversed range becomes empty at lo.
    const uint64_t hi = to > end_ ? end_ : (to < lo ? lo : to);
    return Cursor(*source_, lo, hi);
}

uint64_t Cursor::zerosEnd() { return source_->nonZeroFrom(pos_, end_); }

std::string fourccText(uint32_t code) {
    static const char HEX[] = "0123456789abcdef";
    uint8_t b[4];
    Bytes_putLe32(b, code);
    std::string text;
    for (uint8_t c : b) {
        // The backslash is escaped too, so "\x" in the text always starts an escaped byte.
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            text += static_cast<char>(c);
        } else {
            text += "\\x";
            text += HEX[c >> 4];
            text += HEX[c & 15];
        }
    }
    return text;
}

}  // namespace inspect
}  // namespace zentap
