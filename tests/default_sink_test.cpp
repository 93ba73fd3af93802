// The asf and avi default file sinks against real files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/asf_default_sink.h"
#include "api/descriptor_sink.h"
#include "api/file_record.h"
#include "temp_dir.h"
#include "zentap.h"

namespace {

// Drives two default file sinks through their single call function, in which an op code picks
// open, write, seek or close, and compares return codes and the bytes on disk with what was sent.
// The record passed to each call carries the file name and the open output from one call to the
// next, so a name has to be set before the open. The asf sink holds written bytes until its buffer
// fills, a seek or the close, so its file is mostly read after closing. The descriptor sink writes
// at once and reports the position after a seek. The name setters are checked at their length
// limits.
std::vector<uint8_t> bytes(const char* text) { return std::vector<uint8_t>(text, text + std::strlen(text)); }

// One signature serves every op, so the buffer parameter is a mutable pointer and the cast lets
// string literals and null go through it. For a write it points at the data, for a seek at a
// SeekRequest.
int32_t asfCall(FileRecordHead* head, const void* buffer, int32_t length, uint32_t op) {
    return AsfFileRecord_defaultSink(head, 0, const_cast<void*>(buffer), length, op);
}

TEST(AsfDefaultSink, WritesSeeksAndClosesABufferedFile) {
    TempDir dir;
    FileRecordHead head{};
    ASSERT_EQ(FileRecord_setRecordFileName(&head, dir.file("a.asf").c_str()), 0);
    EXPECT_EQ(asfCall(&head, nullptr, 0, SINK_OPEN), 0);
    ASSERT_TRUE(FileOutput_isOpen(&head.output));
    EXPECT_EQ(asfCall(&head, "hello world", 11, SINK_WRITE), 0);
    EXPECT_TRUE(readFileBytes(dir.file("a.asf")).empty()) << "writes are buffered until close";
    // Offset 6 from the start is the "w" of "world". The one byte written next replaces it, giving
    // "hello World" with the length still 11.
    SeekRequest seek{6, 0, 0};
    EXPECT_EQ(asfCall(&head, &seek, 12, SINK_SEEK), 0);
    EXPECT_EQ(seek.position, 0) << "the asf sink does not report positions";
    EXPECT_EQ(asfCall(&head, "W", 1, SINK_WRITE), 0);
    EXPECT_EQ(asfCall(&head, nullptr, 0, SINK_CLOSE), 0);
    EXPECT_FALSE(FileOutput_isOpen(&head.output));
    EXPECT_EQ(readFileBytes(dir.file("a.asf")), bytes("hello World"));

    // A second open starts the file again from nothing.
    EXPECT_EQ(asfCall(&head, nullptr, 0, SINK_OPEN), 0);
    EXPECT_EQ(asfCall(&head, "xy", 2, SINK_WRITE), 0);
    // No close comes before this open. The "xy" of the previous round must be gone afterwards, so
    // only "z" is left in the file.
    EXPECT_EQ(asfCall(&head, nullptr, 0, SINK_OPEN), 0) << "an open file is closed before reopening";
    EXPECT_EQ(asfCall(&head, "z", 1, SINK_WRITE), 0);
    EXPECT_EQ(asfCall(&head, nullptr, 0, SINK_CLOSE), 0);
    EXPECT_EQ(readFileBytes(dir.file("a.asf")), bytes("z"));
}

TEST(AsfDefaultSink, APathThatCannotBeOpenedGivesMinusOneAndLaterOpsDoNothing) {
    TempDir dir;
    // The empty string stands for a record whose name was never set: the setter is skipped and the
    // open sees the zeroed field. Only the open reports the failure; write, seek and close then
    // return 0.
    for (std::string name : {dir.file("missing/dir/a.asf"), std::string()}) {
        FileRecordHead head{};
        if (!name.empty()) {
            ASSERT_EQ(FileRecord_setRecordFileName(&head, name.c_str()), 0);
        }
        EXPECT_EQ(asfCall(&head, nullptr, 0, SINK_OPEN), -1) << name;
        EXPECT_EQ(asfCall(&head, "abc", 3, SINK_WRITE), 0);
        SeekRequest seek{0, 0, 0};
        EXPECT_EQ(asfCall(&head, &seek, 12, SINK_SEEK), 0);
        EXPECT_EQ(asfCall(&head, nullptr, 0, SINK_CLOSE), 0);
        EXPECT_FALSE(FileOutput_isOpen(&head.output));
    }
}

#if defined(__linux__)
// Into a device that takes no byte: a write that has to go out fails, and so
// does a seek that has to write what is held before it.
TEST(AsfDefaultSink, AShortWriteGivesSinkErrWrite) {
    FileRecordHead head{};
    ASSERT_EQ(FileRecord_setRecordFileName(&head, "/dev/full"), 0);
    ASSERT_EQ(asfCall(&head, nullptr, 0, SINK_OPEN), 0);
    std::vector<uint8_t> big(256 * 1024, 0x55);  // as large as the sink's writes
    EXPECT_EQ(asfCall(&head, big.data(), static_cast<int32_t>(big.size()), SINK_WRITE), -1001);
    EXPECT_EQ(asfCall(&head, big.data(), 100, SINK_WRITE), 0) << "held";
    SeekRequest seek{0, 0, 0};
    // The 100 held bytes have to go out before the position can move, so the seek fails although
    // offset 0 is valid.
    EXPECT_EQ(asfCall(&head, &seek, 12, SINK_SEEK), -1001);
    asfCall(&head, nullptr, 0, SINK_CLOSE);
}
#endif

// The recorder may assemble a packet right in the sink's buffer and hand it
// over from there: the file gets it in its place among bytes written the
// usual way, also across the end of a write (the rest then moves to the
// buffer's start), and only whole writes of the buffer go out before close.
TEST(AsfDefaultSink, PacketsAssembledInItsBufferAreWrittenInTheirPlace) {
    TempDir dir;
    FileRecordHead head{};
    ASSERT_EQ(FileRecord_setRecordFileName(&head, dir.file("p.asf").c_str()), 0);
    EXPECT_EQ(FileOutput_space(&head.output, 12000), nullptr) << "no file open";
    ASSERT_EQ(asfCall(&head, nullptr, 0, SINK_OPEN), 0);
    std::vector<uint8_t> expected;
    const std::vector<uint8_t> lead = bytes("header bytes");
    ASSERT_EQ(asfCall(&head, lead.data(), static_cast<int32_t>(lead.size()), SINK_WRITE), 0);
    expected = lead;
    // In all 12 + 50 * 12000 + 12 = 600024 bytes are sent. The check for exactly two whole writes
    // before the close therefore needs a buffer size above 200008 and at most 300012 bytes.
    for (int n = 0; n < 50; ++n) {  // 600 KB: two writes of the buffer and a rest
        // The space is asked for anew for each packet, because its place moves on with every write
        // and goes back towards the buffer's start after a whole buffer has gone out.
        uint8_t* space = FileOutput_space(&head.output, 12000);
        ASSERT_NE(space, nullptr) << n;
        // The cast wraps modulo 256, and each of the 50 packets starts with a different value:
        // packet 1 with 7, packet 37 with 259 - 256 = 3. A packet written in the wrong place thus
        // shows up in the comparison.
        for (int i = 0; i < 12000; ++i) space[i] = static_cast<uint8_t>(n * 7 + i);
        // Copied before the write, since the space lies in the sink's own buffer and its contents
        // may move during that call.
        expected.insert(expected.end(), space, space + 12000);
        ASSERT_EQ(asfCall(&head, space, 12000, SINK_WRITE), 0) << n;
        if (n == 30) {  // bytes from elsewhere in between
            ASSERT_EQ(asfCall(&head, lead.data(), static_cast<int32_t>(lead.size()), SINK_WRITE), 0);
            expected.insert(expected.end(), lead.begin(), lead.end());
        }
    }
    EXPECT_EQ(readFileBytes(dir.file("p.asf")).size(), size_t{2} * ASF_STREAM_BUFFER_SIZE) << "whole writes only";
    ASSERT_EQ(asfCall(&head, nullptr, 0, SINK_CLOSE), 0);
    EXPECT_TRUE(readFileBytes(dir.file("p.asf")) == expected);
}

TEST(FileRecordName, NamesUpTo255CharactersAreStoredLongerOnesRefused) {
    FileRecordHead head{};
    EXPECT_EQ(FileRecord_setRecordFileName(nullptr, "x"), -1);
    EXPECT_EQ(FileRecord_setRecordFileName(&head, nullptr), -1);
    const std::string fits(255, 'a');
    EXPECT_EQ(FileRecord_setRecordFileName(&head, fits.c_str()), 0);
    EXPECT_EQ(std::string(head.fileName), fits);
    const std::string tooLong(256, 'b');
    EXPECT_EQ(FileRecord_setRecordFileName(&head, tooLong.c_str()), -1);
    EXPECT_EQ(std::string(head.fileName), fits) << "a refused name leaves the old one";
    EXPECT_EQ(FileRecord_setRecordFileName(&head, "short"), 0);
    // Starts at 5, just behind "short". The 255 letters stored before would still be there if the
    // setter wrote only a terminator.
    for (size_t i = 5; i < sizeof head.fileName; ++i) ASSERT_EQ(head.fileName[i], 0) << "field zeroed at " << i;
}

// The framework builds a new fixture object for each test, so every test starts with a zeroed
// record: no name and nothing open.
class DescriptorSinkTest : public ::testing::Test {
protected:
    DescriptorFile file{};
    int32_t call(const void* buffer, int32_t length, uint32_t op) {
        return DescriptorSink_call(&file, const_cast<void*>(buffer), length, op);
    }
};

TEST_F(DescriptorSinkTest, WritesUnbufferedAndReportsSeekPositions) {
    TempDir dir;
    ASSERT_EQ(DescriptorSink_setFileName(&file, dir.file("b.avi").c_str()), 0);
    EXPECT_EQ(call(nullptr, 0, SINK_OPEN), 0);
    EXPECT_TRUE(FileOutput_isOpen(&file.output));
    EXPECT_EQ(call("0123456789", 10, SINK_WRITE), 0);
    EXPECT_EQ(readFileBytes(dir.file("b.avi")), bytes("0123456789")) << "writes reach the file at once";
    SeekRequest seek{4, 0, 0};
    EXPECT_EQ(call(&seek, 12, SINK_SEEK), 0);
    EXPECT_EQ(seek.position, 4);
    EXPECT_EQ(call("ab", 2, SINK_WRITE), 0);
    // Whence 1 counts from the current position: "ab" written at 4 ends at 6, and 3 more gives 9.
    SeekRequest relative{3, 1, 0};
    EXPECT_EQ(call(&relative, 12, SINK_SEEK), 0);
    EXPECT_EQ(relative.position, 9);
    // Whence 2 counts from the end, which is still 10 because "ab" replaced two bytes and added
    // none.
    SeekRequest fromEnd{0, 2, 0};
    EXPECT_EQ(call(&fromEnd, 12, SINK_SEEK), 0);
    EXPECT_EQ(fromEnd.position, 10);
    EXPECT_EQ(call(nullptr, 0, SINK_CLOSE), 0);
    EXPECT_FALSE(FileOutput_isOpen(&file.output));
    EXPECT_EQ(readFileBytes(dir.file("b.avi")), bytes("0123ab6789"));

    EXPECT_EQ(call(nullptr, 0, SINK_OPEN), 0);
    EXPECT_EQ(call("new", 3, SINK_WRITE), 0);
    EXPECT_EQ(call(nullptr, 0, SINK_OPEN), 0) << "reopening truncates";
    EXPECT_EQ(call(nullptr, 0, SINK_CLOSE), 0);
    EXPECT_TRUE(readFileBytes(dir.file("b.avi")).empty());
    EXPECT_EQ(call(nullptr, 0, 99), 0) << "unknown ops are ignored";
}

TEST_F(DescriptorSinkTest, OpenFailsForAMissingDirectoryOrAnEmptyName) {
    TempDir dir;
    EXPECT_EQ(call(nullptr, 0, SINK_OPEN), -1) << "no name set";
    ASSERT_EQ(DescriptorSink_setFileName(&file, dir.file("no/such/dir.avi").c_str()), 0);
    EXPECT_EQ(call(nullptr, 0, SINK_OPEN), -1);
    EXPECT_EQ(call("abc", 3, SINK_WRITE), 0) << "nothing open: writes do nothing";
    SeekRequest seek{5, 0, 0};
    EXPECT_EQ(call(&seek, 12, SINK_SEEK), 0);
    EXPECT_EQ(seek.position, 0);
    EXPECT_EQ(call(nullptr, 0, SINK_CLOSE), 0);
}

// The limit is 511 characters plus the terminator, and a refused name leaves the stored one as it
// was.
TEST_F(DescriptorSinkTest, NamesOf511CharactersFit512AreRefused) {
    EXPECT_EQ(DescriptorSink_setFileName(&file, nullptr), -1);
    const std::string fits(511, 'n');
    EXPECT_EQ(DescriptorSink_setFileName(&file, fits.c_str()), 0);
    EXPECT_EQ(DescriptorSink_setFileName(&file, std::string(512, 'm').c_str()), -1);
    EXPECT_EQ(std::string(file.fileName), fits);
}

#if defined(__linux__)
// Three bytes are enough to get the error here, whereas the asf sink would hold them and return 0.
TEST_F(DescriptorSinkTest, AShortWriteGivesSinkErrWrite) {
    ASSERT_EQ(DescriptorSink_setFileName(&file, "/dev/full"), 0);
    ASSERT_EQ(call(nullptr, 0, SINK_OPEN), 0);
    EXPECT_EQ(call("abc", 3, SINK_WRITE), -1001);
    call(nullptr, 0, SINK_CLOSE);
}
#endif

}  // namespace
