// The tool's buffered output sink: the bytes land where the recorder's
// writes and seeks put them, and a failing disk is reported, not passed over.
#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "temp_dir.h"
#include "zentap.h"
#include "cli/file_sink.h"

using zentap_tool::FileSink;

namespace {

int32_t call(FileSink& sink, const void* bytes, int32_t length, uint32_t op) {
    return FileSink::callback(&sink, 0, const_cast<void*>(bytes), length, op);
}

TEST(ToolFileSink, WritesAndSeeksLikeAFile) {
    TempDir dir;
    const std::string path = dir.file("out.bin");
    ASSERT_TRUE(writeFileBytes(path, std::vector<uint8_t>(50, 'z')));  // discarded at open
    FileSink sink(path);
    ASSERT_EQ(call(sink, nullptr, 0, SINK_OPEN), 0);
    const std::vector<uint8_t> big(FileSink::kBufferSize + 5, 'b');  // larger than the buffer
    EXPECT_EQ(call(sink, "0123456789", 10, SINK_WRITE), 0);
    EXPECT_EQ(call(sink, big.data(), static_cast<int32_t>(big.size()), SINK_WRITE), 0);
    SeekRequest seek{4, 0, 0};
    call(sink, &seek, sizeof seek, SINK_SEEK);
    EXPECT_EQ(seek.position, 4);
    EXPECT_EQ(call(sink, "XY", 2, SINK_WRITE), 0);
    call(sink, nullptr, 0, SINK_CLOSE);
    EXPECT_EQ(sink.problem(), "");

    std::vector<uint8_t> expected(10 + big.size(), 'b');
    const char head[] = "0123XY6789";
    std::copy(head, head + 10, expected.begin());
    EXPECT_TRUE(readFileBytes(path) == expected);
}

TEST(ToolFileSink, ReportsAFullDisk) {
    FileSink buffered("/dev/full");
    ASSERT_EQ(call(buffered, nullptr, 0, SINK_OPEN), 0);
    EXPECT_EQ(call(buffered, "abc", 3, SINK_WRITE), 0) << "still in the buffer";
    call(buffered, nullptr, 0, SINK_CLOSE);
    EXPECT_EQ(buffered.problem(), "write error: No space left on device");

    FileSink direct("/dev/full");
    ASSERT_EQ(call(direct, nullptr, 0, SINK_OPEN), 0);
    const std::vector<uint8_t> big(FileSink::kBufferSize + 1, 'b');
    EXPECT_EQ(call(direct, big.data(), static_cast<int32_t>(big.size()), SINK_WRITE), ZENTAP_ERR_SINK_WRITE);
    EXPECT_EQ(direct.problem(), "write error: No space left on device");

    TempDir dir;
    FileSink missing(dir.file("no/such/dir/out.avi"));
    EXPECT_EQ(call(missing, nullptr, 0, SINK_OPEN), -1);
    EXPECT_EQ(missing.problem(), "cannot be opened: No such file or directory");
}

}  // namespace

#if defined(__linux__)
#include "cli/frame_sender.h"

namespace {

// The qrf type writes its file itself; a disk that is full is named as the
// asf and avi outputs name it.
TEST(ToolFileSink, AQrfFileOnAFullDiskNamesTheCause) {
    zentap_tool::StreamSetup setup;
    setup.container = zentap_tool::Container::Qrf;
    setup.videoType = ZENTAP_VIDEO_H264;
    setup.width = 320;
    setup.height = 240;
    zentap_tool::FrameSender sender;
    std::string problem;
    EXPECT_FALSE(sender.begin("/dev/full", setup, problem));
    EXPECT_EQ(problem, "write error: No space left on device");
}

}  // namespace
#endif
