// The readers' byte source: the same bytes from a file, memory or a read
// function; a walk through a file in large positioned reads, a jump away
// from it in a small one; holes of a sparse file stepped over unread.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <string>
#include <vector>

#include "reader/byte_source.h"
#include "temp_dir.h"

namespace {

using zentap::ByteSource;

std::vector<uint8_t> pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + i / 4096);
    return bytes;
}

std::string writeFile(const TempDir& dir, const std::vector<uint8_t>& bytes) {
    const std::string path = dir.file("bytes.bin");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
}

TEST(ByteSourceTest, FileMemoryAndFunctionGiveTheSameBytes) {
    TempDir dir;
    const std::vector<uint8_t> bytes = pattern(3 * ByteSource::kBlockSize + 777);
    ByteSource file, memory, function;
    ASSERT_TRUE(file.openFile(writeFile(dir, bytes)));
    memory.openMemory(bytes.data(), bytes.size());
    function.openFunction(
        [&bytes](uint64_t offset, void* out, size_t length) {
            std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                      bytes.begin() + static_cast<std::ptrdiff_t>(offset + length), static_cast<uint8_t*>(out));
            return true;
        },
        bytes.size());
    // Across block ends, at the end, larger than a block, and past the end.
    const std::pair<uint64_t, size_t> ranges[] = {{0, 16},
                                                  {ByteSource::kBlockSize - 5, 10},
                                                  {bytes.size() - 9, 9},
                                                  {12345, 2 * ByteSource::kBlockSize},
                                                  {7, 0}};
    for (ByteSource* source : {&file, &memory, &function}) {
        EXPECT_EQ(source->size(), bytes.size());
        for (const auto& range : ranges) {
            std::vector<uint8_t> out(range.second);
            ASSERT_TRUE(source->readAt(range.first, out.data(), out.size())) << range.first;
            EXPECT_TRUE(std::equal(out.begin(), out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(range.first)))
                << range.first;
        }
        uint8_t byte = 0;
        EXPECT_FALSE(source->readAt(bytes.size() - 1, &byte, 2));
        EXPECT_FALSE(source->readAt(bytes.size() + 1, &byte, 0));
    }
}

TEST(ByteSourceTest, AWalkReadsBlocksAndAJumpASmallPiece) {
    TempDir dir;
    const std::vector<uint8_t> bytes = pattern(8 * ByteSource::kBlockSize);
    ByteSource source;
    ASSERT_TRUE(source.openFile(writeFile(dir, bytes)));
    std::vector<uint8_t> scratch;
    // Chunk heads 20 KB apart, as a walk over a recording reads them.
    for (uint64_t at = 0; at + 8 <= bytes.size(); at += 20000) {
        const uint8_t* head = source.view(at, 8, scratch);
        ASSERT_NE(head, nullptr);
        ASSERT_EQ(head[3], bytes[at + 3]);
    }
    EXPECT_LE(source.reads(), 9u);
    EXPECT_LE(source.bytesRead(), bytes.size() + ByteSource::kBlockSize);
    // Back to the start, then here and there: a small read each.
    const uint64_t before = source.bytesRead();
    for (const uint64_t at : {uint64_t{100}, 3 * uint64_t{ByteSource::kBlockSize}, uint64_t{5000000}}) {
        const uint8_t* entry = source.view(at, 16, scratch);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry[15], bytes[at + 15]);
    }
    EXPECT_LE(source.bytesRead() - before, 3 * ByteSource::kRandomBlockSize);
}

#if !defined(_WIN32)
TEST(ByteSourceTest, ZerosAreFoundToTheirEndAndHolesAreNotRead) {
    TempDir dir;
    const std::string path = dir.file("sparse.bin");
    // 100 bytes of data, a hole of 256 MiB, one byte 0x5A, 10 zero bytes, then 0x01.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> head(100, 0xEE);
    ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), 100);
    const off_t far = off_t{256} << 20;
    const uint8_t tail[12] = {0x5A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
    ASSERT_EQ(::pwrite(fd, tail, sizeof tail, far), static_cast<ssize_t>(sizeof tail));
    ::close(fd);
    ByteSource source;
    ASSERT_TRUE(source.openFile(path));
    EXPECT_EQ(source.nonZeroFrom(0, source.size()), 0u);
    EXPECT_EQ(source.nonZeroFrom(100, source.size()), static_cast<uint64_t>(far));
    EXPECT_EQ(source.nonZeroFrom(static_cast<uint64_t>(far) + 1, source.size()), static_cast<uint64_t>(far) + 11);
    EXPECT_EQ(source.nonZeroFrom(100, 5000), 5000u);  // the limit when zeros reach it
    // Where the system tells holes, the 256 MiB were not read.
    EXPECT_LT(source.bytesRead(), uint64_t{64} << 20);

    std::vector<uint8_t> zeros(1000, 0);
    zeros[999] = 3;
    ByteSource memory;
    memory.openMemory(zeros.data(), zeros.size());
    EXPECT_EQ(memory.nonZeroFrom(0, zeros.size()), 999u);
    EXPECT_EQ(memory.nonZeroFrom(0, 500), 500u);
}
#endif

}  // namespace
