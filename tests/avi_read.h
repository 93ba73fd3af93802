// An avi image as the avi reader's structure check reads it, in the shape
// the tests compare with what they recorded. It reads through an AviBytes so
// that a sparse image of a very large file can be read as well as a whole
// one; a file the check refuses fails the test with the reader's message.
#ifndef ZENTAP_TESTS_AVI_READ_H
#define ZENTAP_TESTS_AVI_READ_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "zentap/avi_reader.hpp"

namespace avitest {

class AviBytes {
public:
    virtual ~AviBytes() = default;
    virtual uint64_t size() const = 0;
    virtual void read(uint64_t pos, void* out, size_t n) const = 0;
};

class VectorBytes : public AviBytes {
public:
    explicit VectorBytes(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
    uint64_t size() const override { return bytes_.size(); }
    void read(uint64_t pos, void* out, size_t n) const override { std::memcpy(out, bytes_.data() + pos, n); }

private:
    const std::vector<uint8_t>& bytes_;
};

using PacketChunk = zentap::avi::StructureChunk;

using AviSummary = zentap::avi::Structure;

// Checks the file with the reader and fills `out`; a refusal is a test failure.
inline void verifyAvi(const AviBytes& f, AviSummary* out) {
    const zentap::avi::Reader::ReadFunction read = [&f](uint64_t offset, void* bytes, size_t length) {
        if (offset > f.size() || length > f.size() - offset) return false;
        f.read(offset, bytes, length);
        return true;
    };
    const zentap::avi::Error error = zentap::avi::checkStructure(read, f.size(), *out);
    ASSERT_TRUE(error.ok()) << error.message;
}

}  // namespace avitest

#endif
