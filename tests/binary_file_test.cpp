// Output files are written in binary mode on every platform: no byte is
// translated (0x0A stays 0x0A, 0x1A does not end the file), and positions of
// the descriptor sink are 64-bit even though a seek request moves by at most
// 2 GiB at a time.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "api/asf_default_sink.h"
#include "api/descriptor_sink.h"
#include "api/file_record.h"
#include "platform/file_descriptor.h"
#include "temp_dir.h"
#include "zentap.h"

namespace {

// Bytes a text-mode stream would change: line feeds, carriage returns,
// the end-of-file mark, and a run of every byte value.
std::vector<uint8_t> awkwardBytes() {
    std::vector<uint8_t> bytes = {0x0A, 0x1A, 0x0D, 0x0A, 0x0D, 0x1A, 0x00, 0x0A, 0x0A, 0x1A};
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<uint8_t>(i));
    bytes.push_back(0x0D);
    return bytes;
}

TEST(BinaryFiles, TheAsfStreamSinkWritesEveryByteUnchanged) {
    TempDir dir;
    FileRecordHead head{};
    ASSERT_EQ(FileRecord_setRecordFileName(&head, dir.file("bytes.asf").c_str()), 0);
    std::vector<uint8_t> bytes = awkwardBytes();
    ASSERT_EQ(AsfFileRecord_defaultSink(&head, 0, nullptr, 0, SINK_OPEN), 0);
    ASSERT_EQ(AsfFileRecord_defaultSink(&head, 0, bytes.data(), static_cast<int32_t>(bytes.size()), SINK_WRITE), 0);
    // Patching after a seek lands where a byte count says it should.
    SeekRequest seek{3, 0, 0};
    ASSERT_EQ(AsfFileRecord_defaultSink(&head, 0, &seek, 12, SINK_SEEK), 0);
    uint8_t patch[2] = {0x1A, 0x0A};
    ASSERT_EQ(AsfFileRecord_defaultSink(&head, 0, patch, 2, SINK_WRITE), 0);
    ASSERT_EQ(AsfFileRecord_defaultSink(&head, 0, nullptr, 0, SINK_CLOSE), 0);
    bytes[3] = 0x1A;
    bytes[4] = 0x0A;
    EXPECT_EQ(readFileBytes(dir.file("bytes.asf")), bytes);
}

TEST(BinaryFiles, TheDescriptorSinkWritesEveryByteUnchanged) {
    TempDir dir;
    DescriptorFile file{};
    ASSERT_EQ(DescriptorSink_setFileName(&file, dir.file("bytes.avi").c_str()), 0);
    std::vector<uint8_t> bytes = awkwardBytes();
    ASSERT_EQ(DescriptorSink_call(&file, nullptr, 0, SINK_OPEN), 0);
    ASSERT_EQ(DescriptorSink_call(&file, bytes.data(), static_cast<int32_t>(bytes.size()), SINK_WRITE), 0);
    SeekRequest seek{0, 1, 0};
    ASSERT_EQ(DescriptorSink_call(&file, &seek, 12, SINK_SEEK), 0);
    EXPECT_EQ(seek.position, static_cast<int32_t>(bytes.size())) << "one byte on disk per byte written";
    ASSERT_EQ(DescriptorSink_call(&file, nullptr, 0, SINK_CLOSE), 0);
    EXPECT_EQ(readFileBytes(dir.file("bytes.avi")), bytes);
}

// Test support writes and reads fixtures in binary mode too.
TEST(BinaryFiles, FixtureFilesRoundTrip) {
    TempDir dir;
    const std::vector<uint8_t> bytes = awkwardBytes();
    ASSERT_TRUE(writeFileBytes(dir.file("fixture.bin"), bytes));
    EXPECT_EQ(readFileBytes(dir.file("fixture.bin")), bytes);
}

// Relative seeks carry the descriptor past 4 GiB; the sink reports the low
// 32 bits of the position, the descriptor itself the full 64-bit value. The
// file stays sparse where the file system allows it.
TEST(BinaryFiles, DescriptorSeeksGoBeyondFourGibibytes) {
    TempDir dir;
    DescriptorFile file{};
    ASSERT_EQ(DescriptorSink_setFileName(&file, dir.file("large.avi").c_str()), 0);
    ASSERT_EQ(DescriptorSink_call(&file, nullptr, 0, SINK_OPEN), 0);
    ASSERT_EQ(DescriptorSink_call(&file, const_cast<char*>("RIFF"), 4, SINK_WRITE), 0);

    const int64_t step = 0x7FFFFFF0;  // about 2 GiB, the most one request moves
    int64_t expected = 4;
    for (int i = 0; i < 3; ++i) {
        SeekRequest seek{static_cast<int32_t>(step), 1, 0};
        ASSERT_EQ(DescriptorSink_call(&file, &seek, 12, SINK_SEEK), 0);
        expected += step;
        EXPECT_EQ(static_cast<uint32_t>(seek.position), static_cast<uint32_t>(expected)) << "after step " << i;
    }
    ASSERT_GT(expected, int64_t{1} << 32);
    EXPECT_EQ(FileOutput_position(&file.output), expected);
    ASSERT_EQ(DescriptorSink_call(&file, const_cast<char*>("\x0A\x1A"), 2, SINK_WRITE), 0);
    EXPECT_EQ(Platform_seekDescriptor(file.output.descriptor, 0, 2), expected + 2) << "file size";

    // Back below 4 GiB by relative steps, and a patch at the start.
    SeekRequest back{-static_cast<int32_t>(step), 1, 0};
    ASSERT_EQ(DescriptorSink_call(&file, &back, 12, SINK_SEEK), 0);
    EXPECT_EQ(FileOutput_position(&file.output), expected + 2 - step);
    SeekRequest start{0, 0, 0};
    ASSERT_EQ(DescriptorSink_call(&file, &start, 12, SINK_SEEK), 0);
    EXPECT_EQ(start.position, 0);
    ASSERT_EQ(DescriptorSink_call(&file, const_cast<char*>("rIFF"), 4, SINK_WRITE), 0);
    EXPECT_EQ(Platform_seekDescriptor(file.output.descriptor, 0, 2), expected + 2) << "size unchanged by the patch";
    ASSERT_EQ(DescriptorSink_call(&file, nullptr, 0, SINK_CLOSE), 0);
}

}  // namespace
