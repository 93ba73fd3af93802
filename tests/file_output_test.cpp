// How the default file sinks reach the disk: the avi sink gathers its writes
// into large ones without changing a byte or losing a failure, and every
// file output replaces an existing file by a new one where it can.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "api/asf_default_sink.h"
#include "api/descriptor_sink.h"
#include "api/file_record.h"
#include "api/sink.h"
#include "frame_builder.h"
#include "platform/clock.h"
#include "platform/fault_injection.h"
#include "platform/file_descriptor.h"
#include "platform/file_output.h"
#include "recording_sink.h"
#include "temp_dir.h"
#include "zentap.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

class GatheredSinkTest : public ::testing::Test {
protected:
    DescriptorFile file{};
    ~GatheredSinkTest() override { DescriptorSink_release(&file); }
    int32_t call(const void* buffer, int32_t length, uint32_t op) {
        return DescriptorSink_callGathered(&file, const_cast<void*>(buffer), length, op);
    }
    int32_t write(const std::vector<uint8_t>& bytes) {
        return call(bytes.data(), static_cast<int32_t>(bytes.size()), SINK_WRITE);
    }
    int32_t seek(int32_t offset, int32_t whence, int32_t* position = nullptr) {
        SeekRequest request{offset, whence, 0};
        const int32_t result = call(&request, 12, SINK_SEEK);
        if (position != nullptr) *position = request.position;
        return result;
    }
};

std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 13 + seed + (i >> 9));
    return bytes;
}

// Writes, patches behind the end, relative seeks and runs larger than the
// buffer: the file holds what unbuffered writes would have left, and bytes
// reach it only in whole buffers until a seek or the close.
TEST_F(GatheredSinkTest, TheFileGetsTheBytesOfUnbufferedWrites) {
    TempDir dir;
    ASSERT_EQ(DescriptorSink_setFileName(&file, dir.file("g.avi").c_str()), 0);
    ASSERT_EQ(call(nullptr, 0, SINK_OPEN), 0);
    ASSERT_NE(file.output.buffer, nullptr);
    std::vector<uint8_t> expected;
    auto append = [&](const std::vector<uint8_t>& bytes) {
        ASSERT_EQ(write(bytes), 0);
        expected.insert(expected.end(), bytes.begin(), bytes.end());
    };
    constexpr size_t kBuffer = DESCRIPTOR_GATHER_SIZE;
    append(pattern(16384, 1));
    append(pattern(3000, 2));
    EXPECT_TRUE(readFileBytes(dir.file("g.avi")).empty()) << "small writes are gathered";
    append(pattern(kBuffer - 19384 + 5000, 3));  // passes the end of the buffer
    EXPECT_EQ(readFileBytes(dir.file("g.avi")).size(), kBuffer);
    append(pattern(2 * kBuffer + 7000, 4));  // more than two buffers at once
    EXPECT_EQ(readFileBytes(dir.file("g.avi")).size(), 3 * kBuffer);

    int32_t position = 0;
    ASSERT_EQ(seek(8, 0, &position), 0);
    EXPECT_EQ(position, 8);
    EXPECT_EQ(readFileBytes(dir.file("g.avi")), expected) << "a seek writes out everything before it moves";
    const std::vector<uint8_t> patch = pattern(5, 9);
    ASSERT_EQ(write(patch), 0);
    std::memcpy(expected.data() + 8, patch.data(), patch.size());
    ASSERT_EQ(seek(100, 1, &position), 0);
    EXPECT_EQ(position, 113) << "relative to the position after the gathered patch";
    ASSERT_EQ(write(patch), 0);
    std::memcpy(expected.data() + 113, patch.data(), patch.size());
    ASSERT_EQ(seek(0, 2, &position), 0);
    EXPECT_EQ(position, static_cast<int32_t>(expected.size()));
    // After a seek the buffer goes out where one would have ended had the
    // file been written from the start.
    const size_t end = expected.size();
    ASSERT_NE(end % kBuffer, 0u);
    append(pattern(kBuffer - end % kBuffer - 1, 5));
    EXPECT_EQ(readFileBytes(dir.file("g.avi")).size(), end) << "one byte short of the boundary: all gathered";
    append(pattern(kBuffer + 2, 6));
    EXPECT_EQ(readFileBytes(dir.file("g.avi")).size() % kBuffer, 0u) << "writes end on the boundaries";
    append(pattern(777, 7));
    EXPECT_EQ(call(nullptr, 0, SINK_CLOSE), 0);
    EXPECT_FALSE(FileOutput_isOpen(&file.output));
    EXPECT_EQ(file.output.buffer, nullptr);
    EXPECT_EQ(readFileBytes(dir.file("g.avi")), expected);
}

#if defined(__linux__)
// /dev/full takes every open and refuses every write: each failure comes
// back once, from the call that wrote to the descriptor: a write, the seek
// that wrote out what was gathered, the close.
TEST_F(GatheredSinkTest, EveryFailedWriteIsReportedOnce) {
    ASSERT_EQ(DescriptorSink_setFileName(&file, "/dev/full"), 0);
    ASSERT_EQ(call(nullptr, 0, SINK_OPEN), 0);
    const std::vector<uint8_t> small = pattern(1000, 1);
    EXPECT_EQ(write(small), 0) << "only gathered";
    EXPECT_EQ(write(pattern(DESCRIPTOR_GATHER_SIZE - 1000, 2)), SINK_ERR_WRITE) << "fills the buffer and writes it";
    EXPECT_EQ(write(small), 0);
    EXPECT_EQ(write(pattern(3 * DESCRIPTOR_GATHER_SIZE, 3)), SINK_ERR_WRITE) << "buffer and a direct run";

    EXPECT_EQ(write(small), 0);
    EXPECT_EQ(seek(0, 0), SINK_ERR_WRITE) << "the seek's own write of the gathered bytes";
    EXPECT_EQ(write(small), 0) << "reported once";
    EXPECT_EQ(call(nullptr, 0, SINK_CLOSE), SINK_ERR_WRITE) << "the close writes the rest";

    ASSERT_EQ(call(nullptr, 0, SINK_OPEN), 0);
    EXPECT_EQ(write(small), 0);
    EXPECT_EQ(seek(0, 0), SINK_ERR_WRITE);
    EXPECT_EQ(call(nullptr, 0, SINK_CLOSE), 0) << "the seek reported it; nothing left";
    ASSERT_EQ(call(nullptr, 0, SINK_OPEN), 0);
    EXPECT_EQ(call(nullptr, 0, SINK_CLOSE), 0) << "nothing written, nothing failed";
}

// The recorder passes them on: a start whose header cannot be written is
// refused; a frame that makes the sink write reports the failure (here the
// write of the held bytes that the time bound makes, a second after the
// first frame), every later one the same error, and so does stop.
TEST(AviDefaultSinkFailures, StartFramesAndStopReportTheFailedWrites) {
    Zentap_init();
    RecordHandle* full = Zentap_create("avi");
    ASSERT_NE(full, nullptr);
    Zentap_setVideoFormat(full, 2, 640, 480, 25);
    ASSERT_EQ(Zentap_setRecordFileName(full, "/dev/full"), 0);
    EXPECT_EQ(Zentap_start(full, 0, nullptr), 0) << "the header is written at start";
    Zentap_destroy(full);

    TempDir dir;
    RecordHandle* handle = Zentap_create("avi");
    ASSERT_NE(handle, nullptr);
    Zentap_setVideoFormat(handle, 2, 640, 480, 25);
    Zentap_setAudioFormat(handle, 3, 1, 8000, 8, 64000);
    ASSERT_EQ(Zentap_setRecordFileName(handle, dir.file("f.avi").c_str()), 0);
    ASSERT_EQ(Zentap_start(handle, 0, nullptr), 1);
    Platform_failFileCall(PLATFORM_FILE_WRITE, 0);
    int firstFailed = -1;
    for (uint32_t i = 0; i < 100; ++i) {
        const std::vector<uint8_t> block = makeFrameBlock(900, 320, i * 40, i % 10 == 0);
        const int32_t result = Zentap_sendOneFrame(handle, block.data(), static_cast<int32_t>(block.size()));
        if (firstFailed < 0 && result != 0) firstFailed = static_cast<int>(i);
        if (firstFailed >= 0) {
            EXPECT_EQ(result, SINK_ERR_WRITE) << "frame " << i;
        }
    }
    Platform_clearFileFaults();
    EXPECT_EQ(firstFailed, 25) << "the first frame a second after the first one writes";
    EXPECT_EQ(handle->type->stop(handle->instance), SINK_ERR_WRITE);
    Zentap_destroy(handle);
}
#endif

// The asf sink's stream holds its whole buffer of packets before it writes;
// a stream left with the C library's own buffer of one block would not.
// The time bound counts stream time modulo 2^32: a wrap of the caller's
// clock is no jump, a step back is a long wait; bytes held since a block are
// due once a block a second later comes, and what went out at once (a
// whole block) starts no wait.
TEST(FileOutputTimeBound, HeldBytesAreDueASecondOfStreamTimeLater) {
    struct Case {
        const char* name;
        uint32_t first;  // time of the block whose bytes wait
        uint32_t later;  // time of the next block
        bool due;
    };
    const Case cases[] = {
        {"999 ms later", 5000, 5999, false},
        {"a second later", 5000, 6000, true},
        {"a second later across the wrap", 0xFFFFFE0Cu, 0x000001F4u, true},
        {"half a second later across the wrap", 0xFFFFFF00u, 0x000000F4u, false},
        {"a step back", 5000, 4960, true},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileOutput out;
        FileOutput_init(&out);
        ASSERT_EQ(FileOutput_open(&out, dir.file("t.bin").c_str(), false, 0600, true), 0);
        EXPECT_FALSE(FileOutput_isDue(&out, c.first, false)) << "nothing held yet";
        ASSERT_EQ(FileOutput_put(&out, "bytes", 5), 0);
        EXPECT_EQ(FileOutput_isDue(&out, c.later, false), c.due);
        ASSERT_EQ(FileOutput_writeHeld(&out, 0), 0);
        EXPECT_EQ(readFileBytes(dir.file("t.bin")).size(), 5u);
        EXPECT_FALSE(FileOutput_isDue(&out, c.later, false)) << "nothing held after the write";
        // A whole block goes out as it comes: only what is left of it waits.
        const std::vector<uint8_t> block(FILE_OUTPUT_BLOCK_SIZE, 7);
        ASSERT_EQ(FileOutput_put(&out, block.data(), block.size()), 0);
        EXPECT_EQ(FileOutput_pending(&out), 5u);
        EXPECT_FALSE(FileOutput_isDue(&out, c.later + 999, false));
        EXPECT_TRUE(FileOutput_isDue(&out, c.later + 1000, false));
        EXPECT_EQ(FileOutput_close(&out), 0);
        EXPECT_EQ(readFileBytes(dir.file("t.bin")).size(), FILE_OUTPUT_BLOCK_SIZE + 5u);
    }
}

TEST(AsfDefaultSinkBuffer, HoldsItsWholeBufferOfPackets) {
    TempDir dir;
    FileRecordHead head{};
    ASSERT_EQ(FileRecord_setRecordFileName(&head, dir.file("p.asf").c_str()), 0);
    ASSERT_EQ(AsfFileRecord_defaultSink(&head, 0, nullptr, 0, SINK_OPEN), 0);
    std::vector<uint8_t> packet = pattern(12000, 7);
    const int fitting = ASF_STREAM_BUFFER_SIZE / 12000;
    for (int i = 0; i < fitting; ++i) ASSERT_EQ(AsfFileRecord_defaultSink(&head, 0, packet.data(), 12000, SINK_WRITE), 0);
    EXPECT_TRUE(readFileBytes(dir.file("p.asf")).empty());
    ASSERT_EQ(AsfFileRecord_defaultSink(&head, 0, packet.data(), 12000, SINK_WRITE), 0);
    EXPECT_EQ(readFileBytes(dir.file("p.asf")).size(), size_t{ASF_STREAM_BUFFER_SIZE}) << "one whole buffer";
    AsfFileRecord_releaseDefaultSink(&head);
    EXPECT_FALSE(FileOutput_isOpen(&head.output));
    EXPECT_EQ(readFileBytes(dir.file("p.asf")).size(), 12000u * (fitting + 1));
}

// A recording through the default file sink and the same recording through a
// caller's sink give the same bytes; big frames make the byte writer pass
// whole buffers on and the trailer patch the file far behind its end.
TEST(DefaultFileSinks, WriteTheBytesACallersSinkReceives) {
    Platform_setUtcClock([] { return Platform_unixToFileTime(1798014615, 1234567); });
    Zentap_init();
    for (const char* type : {"avi", "asf"}) {
        TempDir dir;
        const std::string path = dir.file(std::string("big.") + type);
        RecordingSink sink;
        sink.reportPosition = true;
        sink.keepCallData = false;
        for (int useFile = 0; useFile < 2; ++useFile) {
            RecordHandle* handle = Zentap_create(type);
            ASSERT_NE(handle, nullptr);
            Zentap_setVideoFormat(handle, 2, 1280, 720, 25);
            Zentap_setAudioFormat(handle, 3, 1, 8000, 8, 64000);
            if (useFile) {
                ASSERT_EQ(Zentap_setRecordFileName(handle, path.c_str()), 0);
            } else {
                Zentap_setCallBackFun(handle, RecordingSink::callback, &sink, 0);
            }
            ASSERT_EQ(Zentap_start(handle, 0, nullptr), 1);
            for (uint32_t i = 0; i < 60; ++i) {
                const uint32_t videoLength = i % 25 == 0 ? 150000 : 1000 + i * 571;
                const std::vector<uint8_t> block = makeFrameBlock(videoLength, 320, i * 40, i % 25 == 0);
                ASSERT_GE(Zentap_sendOneFrame(handle, block.data(), static_cast<int32_t>(block.size())), 0);
            }
            Zentap_stop(handle);
            Zentap_destroy(handle);
        }
        const std::vector<uint8_t> file = readFileBytes(path);
        EXPECT_GT(file.size(), size_t{1} << 20) << type;
        EXPECT_TRUE(file == sink.image) << type << ": " << file.size() << " bytes in the file, "
                                        << sink.image.size() << " through the sink";
    }
    Platform_setUtcClock(nullptr);
}

// The asf recorder assembles a packet in its default sink's buffer while that
// sink is installed. A caller's sink installed mid-recording, with a packet
// still open there, gets that packet and everything after it, and the
// default sink put back takes over again: the file gets just what a
// caller's sink in its place would have got, and so does the other sink.
TEST(DefaultFileSinks, ASinkChangedMidRecordingGetsWhatACallersSinkWouldHave) {
    Platform_setUtcClock([] { return Platform_unixToFileTime(1798014615, 1234567); });
    Zentap_init();
    struct Step {
        uint32_t frame;
        int action;  // 0: the other sink, 1: back to the file's place, 2: a new start
    };
    struct Case {
        const char* name;
        bool fileFirst;  // the file's sink is installed at the start
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"file, then the other sink", true, {{13, 0}}},
        {"the other sink, then the file", false, {{21, 1}}},
        {"file, other, file", true, {{13, 0}, {31, 1}}},
        {"file, other with a new start, file with a new start", true, {{13, 0}, {20, 2}, {31, 1}, {40, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("switch.asf");
        RecordingSink inFilePlace;  // takes the file's place in the reference run
        RecordingSink other[2];     // the other sink, of the run with the file and of the reference
        for (int useFile = 0; useFile < 2; ++useFile) {
            RecordHandle* handle = Zentap_create("asf");
            ASSERT_NE(handle, nullptr);
            Zentap_setVideoFormat(handle, 2, 1280, 720, 25);
            Zentap_setAudioFormat(handle, 3, 1, 8000, 8, 64000);
            ASSERT_EQ(Zentap_setRecordFileName(handle, path.c_str()), 0);
            RecordingSink& otherSink = other[useFile];
            otherSink.reportPosition = true;
            otherSink.keepCallData = false;
            inFilePlace.reportPosition = true;
            inFilePlace.keepCallData = false;
            const auto installFilePlace = [&] {
                if (useFile) {
                    Zentap_setCallBackFun(handle, nullptr, nullptr, 0);
                } else {
                    Zentap_setCallBackFun(handle, RecordingSink::callback, &inFilePlace, 0);
                }
            };
            if (c.fileFirst) {
                installFilePlace();
            } else {
                Zentap_setCallBackFun(handle, RecordingSink::callback, &otherSink, 0);
            }
            ASSERT_EQ(Zentap_start(handle, 0, nullptr), 1);
            size_t step = 0;
            for (uint32_t i = 0; i < 50; ++i) {
                for (; step < c.steps.size() && c.steps[step].frame == i; ++step) {
                    switch (c.steps[step].action) {
                        case 0: Zentap_setCallBackFun(handle, RecordingSink::callback, &otherSink, 0); break;
                        case 1: installFilePlace(); break;
                        default: ASSERT_EQ(Zentap_start(handle, 0, nullptr), 1); break;
                    }
                }
                const uint32_t videoLength = i % 10 == 0 ? 70000 : 1000 + i * 571;
                const std::vector<uint8_t> block = makeFrameBlock(videoLength, 320, i * 40, i % 10 == 0);
                ASSERT_EQ(Zentap_sendOneFrame(handle, block.data(), static_cast<int32_t>(block.size())), 0) << i;
            }
            Zentap_stop(handle);
            Zentap_destroy(handle);
        }
        const std::vector<uint8_t> file = readFileBytes(path);
        if (!c.fileFirst) {
            // Put back without a start, the file's sink has no file open: it takes nothing.
            EXPECT_TRUE(file.empty());
        } else {
            EXPECT_FALSE(file.empty());
            EXPECT_TRUE(file == inFilePlace.image) << file.size() << " bytes in the file, " << inFilePlace.image.size()
                                                   << " through the sink in its place";
        }
        EXPECT_FALSE(other[0].image.empty());
        EXPECT_TRUE(other[1].image == other[0].image) << other[1].image.size() << " bytes beside the file, "
                                                      << other[0].image.size() << " in the reference";
        EXPECT_EQ(other[1].calls.size(), other[0].calls.size());
    }
    Platform_setUtcClock(nullptr);
}

// Without memory for its buffer a default sink still opens and writes every
// byte, straight through: the asf stream keeps the C library's own small
// buffer, the avi descriptor writes each call at once.
TEST(DefaultFileSinks, WithoutMemoryForTheirBufferWriteThrough) {
    TempDir dir;
    const std::vector<uint8_t> packet = pattern(12000, 5);

    FileRecordHead head{};
    ASSERT_EQ(FileRecord_setRecordFileName(&head, dir.file("a.asf").c_str()), 0);
    Platform_failNextAllocations(1);
    ASSERT_EQ(AsfFileRecord_defaultSink(&head, 0, nullptr, 0, SINK_OPEN), 0);
    Platform_failNextAllocations(0);
    ASSERT_EQ(AsfFileRecord_defaultSink(&head, 0, const_cast<uint8_t*>(packet.data()), 12000, SINK_WRITE), 0);
    EXPECT_FALSE(readFileBytes(dir.file("a.asf")).empty()) << "a packet does not fit the library's buffer";
    ASSERT_EQ(AsfFileRecord_defaultSink(&head, 0, nullptr, 0, SINK_CLOSE), 0);
    EXPECT_EQ(readFileBytes(dir.file("a.asf")), packet);

    DescriptorFile file{};
    ASSERT_EQ(DescriptorSink_setFileName(&file, dir.file("a.avi").c_str()), 0);
    Platform_failNextAllocations(1);
    ASSERT_EQ(DescriptorSink_callGathered(&file, nullptr, 0, SINK_OPEN), 0);
    Platform_failNextAllocations(0);
    ASSERT_EQ(DescriptorSink_callGathered(&file, const_cast<uint8_t*>(packet.data()), 100, SINK_WRITE), 0);
    EXPECT_EQ(readFileBytes(dir.file("a.avi")).size(), 100u) << "nothing is gathered";
    SeekRequest rewind{0, 0, 0};
    ASSERT_EQ(DescriptorSink_callGathered(&file, &rewind, 12, SINK_SEEK), 0);
    ASSERT_EQ(DescriptorSink_callGathered(&file, const_cast<uint8_t*>(packet.data()) + 200, 10, SINK_WRITE), 0);
    ASSERT_EQ(DescriptorSink_callGathered(&file, nullptr, 0, SINK_CLOSE), 0);
    std::vector<uint8_t> expected(packet.begin(), packet.begin() + 100);
    std::copy(packet.begin() + 200, packet.begin() + 210, expected.begin());
    EXPECT_EQ(readFileBytes(dir.file("a.avi")), expected);
}

// Every allocation of a start refused in turn: a refusal before the sink
// opens refuses the start; from the sink's buffer on the recording goes on,
// and its file holds the bytes a caller's sink receives.
TEST(DefaultFileSinks, EveryAllocationOfAStartRefusedInTurn) {
    Platform_setUtcClock([] { return Platform_unixToFileTime(1798014615, 1234567); });
    Zentap_init();
    struct Case {
        const char* type;
        int sinkBuffer;  // allocations of the start before the sink's buffer
    };
    for (const Case& c : {Case{"asf", 0}, Case{"avi", 2}}) {
        SCOPED_TRACE(c.type);
        TempDir dir;
        const std::string path = dir.file(std::string("r.") + c.type);
        // Records a few frames into `sink`, or into the file when it is null,
        // refusing the allocation `skip` of the start (none when negative).
        const auto record = [&](RecordingSink* sink, int skip) {
            RecordHandle* handle = Zentap_create(c.type);
            EXPECT_NE(handle, nullptr);
            Zentap_setVideoFormat(handle, 2, 640, 480, 25);
            Zentap_setAudioFormat(handle, 3, 1, 8000, 8, 64000);
            if (sink != nullptr) {
                Zentap_setCallBackFun(handle, RecordingSink::callback, sink, 0);
            } else {
                EXPECT_EQ(Zentap_setRecordFileName(handle, path.c_str()), 0);
            }
            if (skip >= 0) Platform_failNextAllocations(1, skip);
            const int32_t started = Zentap_start(handle, 0, nullptr);
            Platform_failNextAllocations(0);
            for (uint32_t i = 0; started == 1 && i < 40; ++i) {
                const std::vector<uint8_t> block = makeFrameBlock(i % 20 == 0 ? 140000 : 900 + i * 37, 320, i * 40,
                                                                  i % 20 == 0);
                EXPECT_EQ(Zentap_sendOneFrame(handle, block.data(), static_cast<int32_t>(block.size())), 0);
            }
            Zentap_destroy(handle);
            return started;
        };
        RecordingSink reference;
        reference.reportPosition = true;
        ASSERT_EQ(record(&reference, -1), 1);
        for (int skip = 0; skip <= c.sinkBuffer + 1; ++skip) {
            SCOPED_TRACE("skip " + std::to_string(skip));
            std::remove(path.c_str());
            const int32_t started = record(nullptr, skip);
            if (skip < c.sinkBuffer) {
                EXPECT_EQ(started, 0);
                continue;
            }
            ASSERT_EQ(started, 1);
            EXPECT_TRUE(readFileBytes(path) == reference.image) << readFileBytes(path).size() << " bytes in the file, "
                                                                << reference.image.size() << " through the sink";
        }
    }
    Platform_setUtcClock(nullptr);
}

#if !defined(_WIN32)
struct stat statOf(const std::string& path, bool follow = true) {
    struct stat info {};
    if (follow) {
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    } else {
        EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    }
    return info;
}

std::vector<uint8_t> contentOf(const char* text) { return std::vector<uint8_t>(text, text + std::strlen(text)); }

// Writes "new" through a descriptor opened the way the avi and stream sinks
// open their files.
void writeNew(const std::string& path, bool stream) {
    if (stream) {
        std::FILE* file = FileRecord_openStream(path.c_str());
        ASSERT_NE(file, nullptr);
        std::fputs("new", file);
        std::fclose(file);
    } else {
        const int32_t fd = Platform_openForWriting(path.c_str());
        ASSERT_GT(fd, 0);
        ASSERT_EQ(Platform_writeDescriptor(fd, "new", 3), 3);
        Platform_closeDescriptor(fd);
    }
}

// An existing file is replaced by a new one, which on ext4 spares the close
// the write-out a truncated file gets, keeping the old permission bits; a
// symbolic link, a file with a second link and a file the caller may not
// change are treated as a truncating open treats them.
TEST(FileReplacement, ANewFileWhereThatChangesNothingVisibleElseTruncatedInPlace) {
    for (bool stream : {false, true}) {
        SCOPED_TRACE(stream ? "stream" : "descriptor");
        TempDir dir;
        const std::string plain = dir.file("plain");
        ASSERT_TRUE(writeFileBytes(plain, contentOf("old contents")));
        ASSERT_EQ(::chmod(plain.c_str(), 0640), 0);
        // Held open, the old file cannot hand its inode number on, and it
        // shows whether it was truncated.
        std::FILE* held = std::fopen(plain.c_str(), "rb");
        ASSERT_NE(held, nullptr);
        writeNew(plain, stream);
        EXPECT_EQ(readFileBytes(plain), contentOf("new"));
        EXPECT_NE(statOf(plain).st_ino, statOf("/dev/fd/" + std::to_string(::fileno(held))).st_ino);
        char old[32] = {};
        EXPECT_EQ(std::fread(old, 1, sizeof old - 1, held), 12u) << "replaced, not truncated";
        std::fclose(held);
        EXPECT_EQ(statOf(plain).st_mode & 07777, 0640u);

        const std::string empty = dir.file("empty");
        ASSERT_TRUE(writeFileBytes(empty, {}));
        held = std::fopen(empty.c_str(), "rb");
        ASSERT_NE(held, nullptr);
        writeNew(empty, stream);
        EXPECT_NE(statOf(empty).st_ino, statOf("/dev/fd/" + std::to_string(::fileno(held))).st_ino)
            << "an empty file too: truncating it costs the same";
        std::fclose(held);

        const std::string target = dir.file("target");
        const std::string link = dir.file("link");
        ASSERT_TRUE(writeFileBytes(target, contentOf("old target")));
        ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
        writeNew(link, stream);
        EXPECT_TRUE(S_ISLNK(statOf(link, false).st_mode)) << "the link stays";
        EXPECT_EQ(readFileBytes(target), contentOf("new"));

        const std::string second = dir.file("second");
        ASSERT_EQ(::link(target.c_str(), second.c_str()), 0);
        writeNew(second, stream);
        EXPECT_EQ(statOf(second).st_ino, statOf(target).st_ino) << "both names still name one file";
        EXPECT_EQ(readFileBytes(target), contentOf("new"));

        const std::string fresh = dir.file("fresh");
        writeNew(fresh, stream);
        EXPECT_EQ(readFileBytes(fresh), contentOf("new"));
        if (!stream) {
            EXPECT_EQ(statOf(fresh).st_mode & 0777, 0600u) << "a new avi file is the owner's only";
        }

        if (::geteuid() != 0) {
            const std::string locked = dir.file("locked");
            ASSERT_TRUE(writeFileBytes(locked, contentOf("keep")));
            ASSERT_EQ(::chmod(locked.c_str(), 0440), 0);
            if (stream) {
                EXPECT_EQ(FileRecord_openStream(locked.c_str()), nullptr);
            } else {
                EXPECT_EQ(Platform_openForWriting(locked.c_str()), -1);
            }
            EXPECT_EQ(readFileBytes(locked), contentOf("keep")) << "a file the caller may not write stays";
        }
    }
}
#endif

}  // namespace
