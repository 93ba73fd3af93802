// Bounded reading of an untrusted file: a random-access byte source (memory or
// a file on disk) and the one cursor through which every parser reads it.
//
// A Reader covers a window [begin, end) of its source. Every read checks the
// window; a read that would cross its end reads nothing, yields zeros and
// marks the reader failed, so parsers can read a structure field by field and
// test ok() once afterwards.
#ifndef ZENTAP_STRUCTURE_BYTE_SOURCE_H
#define ZENTAP_STRUCTURE_BYTE_SOURCE_H

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace zentap_inspect {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual uint64_t size() const = 0;
    // Copies `length` bytes at `offset` to `out`; false (and nothing promised
    // about `out`) when the range leaves the source or the read fails.
    virtual bool readAt(uint64_t offset, uint8_t* out, size_t length) = 0;
    // The first offset at or after `offset` where data may stand: past it
    // lies a hole that reads as zeros (a sparse file). `offset` itself when
    // the source cannot tell.
    virtual uint64_t dataFrom(uint64_t offset) { return offset; }
};

// Bytes already in memory; the caller keeps them alive.
class MemorySource final : public ByteSource {
public:
    MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint64_t size() const override { return size_; }
    bool readAt(uint64_t offset, uint8_t* out, size_t length) override;

private:
    const uint8_t* data_;
    size_t size_;
};

// A file read on demand through a small cache, so that walking chunk headers
// of a large file reads only the blocks around them.
class FileSource final : public ByteSource {
public:
    // Small enough that stepping from one chunk header to the next reads
    // little more than the header itself.
    static constexpr size_t BLOCK_SIZE = 4096;

    FileSource() = default;
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    bool open(const std::string& path);
    uint64_t size() const override { return size_; }
    bool readAt(uint64_t offset, uint8_t* out, size_t length) override;
    uint64_t dataFrom(uint64_t offset) override;

private:
    bool loadBlock(uint64_t blockStart);

    int descriptor_ = -1;  // for finding holes, where the system tells them

    std::ifstream file_;
    uint64_t size_ = 0;
    std::vector<uint8_t> block_;
    uint64_t blockStart_ = 0;
    size_t blockLength_ = 0;
    bool blockValid_ = false;
};

class Reader {
public:
    // A window over [begin, end) of the source, clipped to the source's size.
    Reader(ByteSource& source, uint64_t begin, uint64_t end);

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
    Reader window(uint64_t length) const;
    // A reader over [begin, end) of the same source, clipped to this window.
    Reader range(uint64_t from, uint64_t to) const;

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

}  // namespace zentap_inspect

#endif
