// The tool's buffered output sink: the bytes land where the recorder's
// writes and seeks put them, and a failing disk is reported, not passed over.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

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

// The sink splits writes where its buffers end, on 1 MiB boundaries of the
// file, also after seeks that land inside a buffer or just before a boundary.
TEST(ToolFileSink, WritesThatCrossBufferBoundariesLandWhereTheyBelong) {
    TempDir dir;
    const std::string path = dir.file("out.bin");
    const size_t mib = FileSink::kBufferSize;
    FileSink sink(path);
    ASSERT_EQ(call(sink, nullptr, 0, SINK_OPEN), 0);
    std::vector<uint8_t> expected;
    auto write = [&](size_t length) {
        std::vector<uint8_t> bytes(length);
        for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>((expected.size() + i) * 7 + length);
        EXPECT_EQ(call(sink, bytes.data(), static_cast<int32_t>(length), SINK_WRITE), 0);
        expected.insert(expected.end(), bytes.begin(), bytes.end());
    };
    auto overwrite = [&](size_t at, size_t length, uint8_t value) {
        SeekRequest seek{static_cast<int32_t>(at), 0, 0};
        call(sink, &seek, sizeof seek, SINK_SEEK);
        const std::vector<uint8_t> bytes(length, value);
        EXPECT_EQ(call(sink, bytes.data(), static_cast<int32_t>(length), SINK_WRITE), 0);
        std::copy(bytes.begin(), bytes.end(), expected.begin() + static_cast<std::ptrdiff_t>(at));
    };
    for (size_t length : {size_t{12000}, size_t{16384}, size_t{65536}, size_t{100003}}) {
        while (expected.size() < 2 * mib + length) write(length);
    }
    write(mib);      // a whole buffer's worth, from inside one
    write(mib - 1);  // ends one byte short of a boundary
    write(2);        // crosses it
    overwrite(mib - 3, 10, 0xAA);           // across the first boundary
    overwrite(2 * mib - 1, mib + 2, 0xBB);  // from one byte before a boundary past the next
    overwrite(17, 5, 0xCC);                 // inside the first buffer
    SeekRequest end{0, SEEK_END, 0};
    call(sink, &end, sizeof end, SINK_SEEK);
    EXPECT_EQ(static_cast<size_t>(end.position), expected.size());
    write(mib + 5);  // larger than a buffer: written as it is
    write(333);
    call(sink, nullptr, 0, SINK_CLOSE);
    EXPECT_EQ(sink.problem(), "");
    EXPECT_EQ(sink.bytesReceived(), expected.size() + 10 + mib + 2 + 5);
    const std::vector<uint8_t> written = readFileBytes(path);
    ASSERT_EQ(written.size(), expected.size());
    EXPECT_TRUE(written == expected);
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

#if !defined(_WIN32)
// Through a descriptor opened elsewhere (with O_EXCL, as the tool creates
// its outputs) and then renamed: the open empties that very file, the sink
// writes and seeks in it and closes it at SINK_CLOSE.
TEST(ToolFileSink, WritesThroughADescriptorItWasGiven) {
    TempDir dir;
    const std::string created = dir.file("created.bin");
    const std::string path = dir.file("moved.bin");
    const int descriptor = ::open(created.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(descriptor, 0);
    ASSERT_EQ(::write(descriptor, "old bytes", 9), 9);
    ASSERT_EQ(::rename(created.c_str(), path.c_str()), 0);
    FileSink sink(descriptor, created);
    ASSERT_EQ(call(sink, nullptr, 0, SINK_OPEN), 0);
    EXPECT_EQ(call(sink, "0123456789", 10, SINK_WRITE), 0);
    SeekRequest seek{2, 0, 0};
    EXPECT_EQ(call(sink, &seek, sizeof seek, SINK_SEEK), 0);
    EXPECT_EQ(call(sink, "AB", 2, SINK_WRITE), 0);
    EXPECT_EQ(call(sink, nullptr, 0, SINK_CLOSE), 0);
    EXPECT_EQ(sink.problem(), "");
    EXPECT_EQ(readFileBytes(path), std::vector<uint8_t>({'0', '1', 'A', 'B', '4', '5', '6', '7', '8', '9'}));
    EXPECT_FALSE(fileExists(created)) << "nothing opened by name";
    EXPECT_EQ(::fcntl(descriptor, F_GETFD), -1) << "closed at SINK_CLOSE";
}

// Bound by time, bytes in the buffer being filled reach the file within
// about a second although no more come; unbound, they wait for the buffer
// to fill or the close.
TEST(ToolFileSink, BoundByTimeBytesReachTheFileWithinASecond) {
    for (const bool bound : {true, false}) {
        SCOPED_TRACE(bound ? "bound" : "unbound");
        TempDir dir;
        const std::string path = dir.file("live.bin");
        FileSink sink(path);
        sink.setTimeBound(bound);
        ASSERT_EQ(call(sink, nullptr, 0, SINK_OPEN), 0);
        EXPECT_EQ(call(sink, "first", 5, SINK_WRITE), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_EQ(call(sink, "second", 6, SINK_WRITE), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        // 1.3 s after the first bytes, 0.8 s after the second ones.
        EXPECT_EQ(readFileBytes(path).size(), bound ? 11u : 0u);
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        EXPECT_EQ(readFileBytes(path).size(), bound ? 11u : 0u);
        call(sink, nullptr, 0, SINK_CLOSE);
        EXPECT_EQ(readFileBytes(path).size(), 11u);
    }
}
#endif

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
