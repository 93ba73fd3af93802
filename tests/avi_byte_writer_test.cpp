// The buffered byte writer over the "avi" protocol: which sink calls it makes
// for buffering, patching and closing, how URLs select protocols, and how it
// keeps positions right across write errors and outputs beyond 2 GiB.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "api/sink.h"
#include "avi/alloc_lock.h"
#include "avi/avi_protocol.h"
#include "avi/byte_writer.h"
#include "platform/byte_order.h"
#include "recording_sink.h"

namespace {

constexpr int64_t TWO_GIB = int64_t{1} << 31;
constexpr int64_t FOUR_GIB = int64_t{1} << 32;

void setUpSubsystem() {
    if (AllocLock == nullptr) AllocLock_create();
    Protocol_register(AviProtocol_descriptor());
}

std::vector<uint8_t> counting(size_t n, uint8_t start = 0) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(start + i);
    return bytes;
}

std::vector<uint32_t> ops(const RecordingSink& sink) {
    std::vector<uint32_t> result;
    for (const SinkCall& c : sink.calls) result.push_back(c.op);
    return result;
}

class ByteWriterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { setUpSubsystem(); }

    void SetUp() override {
        binding.sink = RecordingSink::callback;
        binding.userPointer = &sink;
        binding.userValue = 0xBEEF;
        ASSERT_EQ(ByteWriter_open(&writer, AVI_PROTOCOL_URL, PROTO_WRITE), 0);
        AviProtocol_bindSink(&writer, &binding);
    }
    void TearDown() override {
        if (writer.protocolContext != nullptr) ByteWriter_close(&writer);
    }

    int64_t buffered() const { return writer.cursor - writer.buffer; }

    RecordingSink sink;
    SinkBinding binding{};
    ByteWriter writer{};
};

TEST_F(ByteWriterTest, OpensWithTheDefaultBufferForWritingOnly) {
    EXPECT_EQ(writer.bufferSize, BYTE_WRITER_BUFFER_SIZE);
    EXPECT_EQ(writer.bufferEnd, writer.buffer + BYTE_WRITER_BUFFER_SIZE);
    EXPECT_EQ(writer.writing, 1);
    EXPECT_EQ(writer.readInput, &Protocol_readAdapter);
    EXPECT_EQ(writer.writeOutput, &Protocol_writeAdapter);
    EXPECT_EQ(writer.seekOutput, &Protocol_seekAdapter);
    EXPECT_STREQ(writer.protocolContext->url, "avi:");
    EXPECT_EQ(writer.protocolContext->protocol, AviProtocol_descriptor());
    EXPECT_TRUE(sink.calls.empty()) << "opening the writer makes no sink call";
}

TEST_F(ByteWriterTest, SingleBytesReachTheSinkAsOneFullBuffer) {
    for (int i = 0; i < BYTE_WRITER_BUFFER_SIZE - 1; ++i) ByteWriter_putByte(&writer, static_cast<uint8_t>(i));
    EXPECT_TRUE(sink.calls.empty());
    ByteWriter_putByte(&writer, 0xFF);
    ASSERT_EQ(sink.calls.size(), 1u);
    const SinkCall& call = sink.calls[0];
    EXPECT_EQ(call.op, static_cast<uint32_t>(SINK_WRITE));
    EXPECT_EQ(call.length, BYTE_WRITER_BUFFER_SIZE);
    EXPECT_EQ(call.userPointer, &sink);
    EXPECT_EQ(call.userValue, 0xBEEFu);
    EXPECT_EQ(call.data[1000], static_cast<uint8_t>(1000));
    EXPECT_EQ(call.data.back(), 0xFF);
    EXPECT_EQ(ByteWriter_tell(&writer), BYTE_WRITER_BUFFER_SIZE);
    EXPECT_EQ(buffered(), 0);
}

TEST_F(ByteWriterTest, BulkBytesGoOutInWholeBuffers) {
    const std::vector<uint8_t> data = counting(40000);
    ByteWriter_putBytes(&writer, data.data(), static_cast<int32_t>(data.size()));
    ASSERT_EQ(sink.calls.size(), 2u);
    EXPECT_EQ(sink.calls[0].length, 16384);
    EXPECT_EQ(sink.calls[1].length, 16384);
    EXPECT_EQ(buffered(), 7232);
    EXPECT_EQ(ByteWriter_tell(&writer), 40000);
    ByteWriter_putBytes(&writer, data.data(), 0);
    ByteWriter_putBytes(&writer, data.data(), -5);
    EXPECT_EQ(ByteWriter_tell(&writer), 40000) << "counts of 0 or less write nothing";
    ByteWriter_flush(&writer);
    EXPECT_EQ(sink.image, data);
}

// For an output that buffers on its own: a put of a buffer's worth or more
// goes out in one write behind the buffered bytes; smaller puts, and a large
// one while a patch has the cursor back in the buffer, are buffered as ever.
TEST_F(ByteWriterTest, AnOutputThatBuffersItselfGetsLargePutsInOneWrite) {
    writer.passLarge = 1;
    const std::vector<uint8_t> head = counting(100);
    const std::vector<uint8_t> large = counting(40000, 7);
    const std::vector<uint8_t> small = counting(BYTE_WRITER_BUFFER_SIZE - 1, 3);
    ByteWriter_putBytes(&writer, head.data(), static_cast<int32_t>(head.size()));
    ByteWriter_putBytes(&writer, large.data(), static_cast<int32_t>(large.size()));
    ASSERT_EQ(sink.calls.size(), 2u);
    EXPECT_EQ(sink.calls[0].length, 100);
    EXPECT_EQ(sink.calls[1].length, 40000);
    EXPECT_EQ(buffered(), 0);
    ByteWriter_putBytes(&writer, small.data(), static_cast<int32_t>(small.size()));
    EXPECT_EQ(sink.calls.size(), 2u) << "less than a buffer's worth stays buffered";

    // A patch: the cursor stands behind buffered bytes, which must not be
    // overtaken; the large put then goes through the buffer.
    const int64_t end = ByteWriter_tell(&writer);
    ByteWriter_seek(&writer, end - 10, 0);
    ByteWriter_putBytes(&writer, large.data(), static_cast<int32_t>(large.size()));
    ByteWriter_flush(&writer);

    std::vector<uint8_t> expected = head;
    expected.insert(expected.end(), large.begin(), large.end());
    expected.insert(expected.end(), small.begin(), small.end() - 10);
    expected.insert(expected.end(), large.begin(), large.end());
    EXPECT_EQ(sink.image, expected);
    EXPECT_EQ(ByteWriter_tell(&writer), static_cast<int64_t>(expected.size()));
}

TEST_F(ByteWriterTest, NumbersAndFourccsAreLittleEndian) {
    ByteWriter_putLe32(&writer, 0x11223344);
    ByteWriter_putLe16(&writer, 0xAABB);
    ByteWriter_putFourcc(&writer, "RIFF");
    ByteWriter_putByte(&writer, 0x7E);
    ByteWriter_flush(&writer);
    const std::vector<uint8_t> expected = {0x44, 0x33, 0x22, 0x11, 0xBB, 0xAA, 'R', 'I', 'F', 'F', 0x7E};
    EXPECT_EQ(sink.image, expected);
}

TEST_F(ByteWriterTest, APatchInsideTheBufferMakesNoSinkCall) {
    const std::vector<uint8_t> data = counting(100);
    ByteWriter_putBytes(&writer, data.data(), 100);
    EXPECT_EQ(ByteWriter_seek(&writer, 10, 0), 10);
    ByteWriter_putLe32(&writer, 0x11223344);
    EXPECT_EQ(ByteWriter_seek(&writer, 100, 0), 100);
    EXPECT_TRUE(sink.calls.empty());
    ByteWriter_flush(&writer);
    ASSERT_EQ(sink.calls.size(), 1u);
    std::vector<uint8_t> expected = data;
    expected[10] = 0x44;
    expected[11] = 0x33;
    expected[12] = 0x22;
    expected[13] = 0x11;
    EXPECT_EQ(sink.calls[0].data, expected);
}

TEST_F(ByteWriterTest, APatchBehindTheBufferFlushesAndSeeksThereAndBack) {
    const std::vector<uint8_t> data = counting(20000);
    ByteWriter_putBytes(&writer, data.data(), 20000);
    ASSERT_EQ(sink.calls.size(), 1u);

    EXPECT_EQ(ByteWriter_seek(&writer, 8, 0), 8);
    ASSERT_EQ(sink.calls.size(), 3u);
    EXPECT_EQ(sink.calls[1].op, static_cast<uint32_t>(SINK_WRITE));
    EXPECT_EQ(sink.calls[1].length, 3616);
    EXPECT_EQ(sink.calls[2].op, static_cast<uint32_t>(SINK_SEEK));
    EXPECT_EQ(sink.calls[2].length, 12);
    EXPECT_EQ(sink.calls[2].seek.offset, 8);
    EXPECT_EQ(sink.calls[2].seek.whence, 0);
    EXPECT_EQ(writer.mustFlush, 1);

    ByteWriter_putLe32(&writer, 0xDEADBEEF);
    EXPECT_EQ(ByteWriter_seek(&writer, 20000, 0), 20000);
    ASSERT_EQ(sink.calls.size(), 5u);
    EXPECT_EQ(sink.calls[3].op, static_cast<uint32_t>(SINK_WRITE));
    EXPECT_EQ(sink.calls[3].length, 4);
    EXPECT_EQ(sink.calls[4].op, static_cast<uint32_t>(SINK_SEEK));
    EXPECT_EQ(sink.calls[4].seek.offset, 20000);
    EXPECT_EQ(sink.calls[4].seek.whence, 0);

    // While mustFlush holds, even a seek that lands in the buffer goes out.
    ByteWriter_putByte(&writer, 0x55);
    EXPECT_EQ(ByteWriter_seek(&writer, 20000, 0), 20000);
    EXPECT_EQ(sink.calls.size(), 7u);
    ByteWriter_seek(&writer, 20001, 0);
    ASSERT_EQ(sink.calls.size(), 8u);
    EXPECT_EQ(sink.calls[7].op, static_cast<uint32_t>(SINK_SEEK)) << "nothing buffered, so only the seek";
    ByteWriter_flush(&writer);
    EXPECT_EQ(writer.mustFlush, 0);
    ByteWriter_seek(&writer, 20001, 0);
    EXPECT_EQ(sink.calls.size(), 8u) << "after a flush, seeks within the buffer are free again";

    std::vector<uint8_t> expected = data;
    const uint8_t patch[] = {0xEF, 0xBE, 0xAD, 0xDE};
    std::memcpy(expected.data() + 8, patch, 4);
    expected.push_back(0x55);
    EXPECT_EQ(sink.image, expected);
}

// Patching sessions: after writing `length` bytes, each step seeks to a
// byte already written, stores a 32-bit value there and, if asked, flushes
// where it stands; at the end the writer goes back to the end and flushes.
// However the patches fall (inside the buffer, behind it, after a flush away
// from the end), no written byte may be lost or replaced by stale buffer
// contents.
struct PatchStep {
    int64_t offset;
    uint32_t value;
    bool flushAfter;
};
struct PatchCase {
    const char* name;
    int32_t length;
    std::vector<PatchStep> steps;
};
const PatchCase kPatchCases[] = {
    {"inside the buffer, then behind it", 20000, {{19000, 0x11223344, false}, {8, 0xDEADBEEF, false}}},
    {"a flush away from the end, then ahead over bytes written", 100,
     {{10, 0x11223344, true}, {50, 0xAABBCCDD, false}}},
    {"behind the buffer and flushed, then ahead within a buffer's reach", 20000,
     {{8, 0xDEADBEEF, true}, {50, 0xAABBCCDD, false}, {19000, 0x11223344, true}}},
};

TEST_F(ByteWriterTest, PatchesInAnyOrderKeepEveryWrittenByte) {
    for (const PatchCase& c : kPatchCases) {
        SCOPED_TRACE(c.name);
        RecordingSink out;
        SinkBinding to{RecordingSink::callback, &out, 0, nullptr};
        ByteWriter w{};
        ASSERT_EQ(ByteWriter_open(&w, AVI_PROTOCOL_URL, PROTO_WRITE), 0);
        AviProtocol_bindSink(&w, &to);
        const std::vector<uint8_t> data = counting(static_cast<size_t>(c.length));
        ByteWriter_putBytes(&w, data.data(), c.length);
        std::vector<uint8_t> expected = data;
        for (const PatchStep& step : c.steps) {
            ASSERT_EQ(ByteWriter_seek(&w, step.offset, 0), step.offset);
            ByteWriter_putLe32(&w, step.value);
            Bytes_putLe32(expected.data() + step.offset, step.value);
            if (step.flushAfter) {
                ByteWriter_flush(&w);
                EXPECT_EQ(ByteWriter_tell(&w), step.offset + 4) << "a flush leaves the position where it was";
            }
        }
        ASSERT_EQ(ByteWriter_seek(&w, c.length, 0), c.length);
        ByteWriter_flush(&w);
        EXPECT_EQ(out.image, expected);
        ByteWriter_close(&w);
    }
}

TEST_F(ByteWriterTest, SeekOriginsAndSkip) {
    const std::vector<uint8_t> data = counting(50);
    ByteWriter_putBytes(&writer, data.data(), 50);
    EXPECT_EQ(ByteWriter_seek(&writer, 5, 2), BYTE_ERR_BAD_ORIGIN);
    EXPECT_EQ(ByteWriter_seek(&writer, 5, -1), BYTE_ERR_BAD_ORIGIN);
    EXPECT_EQ(ByteWriter_tell(&writer), 50) << "a refused seek changes nothing";
    EXPECT_EQ(ByteWriter_seek(&writer, -20, 1), 30);
    ByteWriter_skip(&writer, 5);
    EXPECT_EQ(ByteWriter_tell(&writer), 35);
    ByteWriter_skip(&writer, 0);
    EXPECT_EQ(ByteWriter_tell(&writer), 35);
    EXPECT_TRUE(sink.calls.empty());

    // Without an output seek, a move outside the buffer is refused and skip
    // does nothing at all.
    writer.seekOutput = nullptr;
    EXPECT_EQ(ByteWriter_seek(&writer, 100000, 0), BYTE_ERR_CANNOT_SEEK);
    ByteWriter_skip(&writer, 100000);
    EXPECT_EQ(ByteWriter_tell(&writer), 35);
    EXPECT_EQ(writer.mustFlush, 0);
    EXPECT_TRUE(sink.calls.empty());
}

TEST_F(ByteWriterTest, CloseDropsWhatWasNotFlushedAndZeroesTheWriter) {
    const std::vector<uint8_t> data = counting(10);
    ByteWriter_putBytes(&writer, data.data(), 10);
    EXPECT_EQ(ByteWriter_close(&writer), 0);
    EXPECT_EQ(ops(sink), std::vector<uint32_t>{SINK_CLOSE});
    EXPECT_EQ(sink.calls[0].userPointer, &sink);
    const ByteWriter zero{};
    EXPECT_EQ(std::memcmp(&writer, &zero, sizeof writer), 0);
    // Puts on a closed writer are ignored: there is no buffer to store into.
    ByteWriter_putByte(&writer, 1);
    ByteWriter_putBytes(&writer, data.data(), 10);
    EXPECT_EQ(sink.calls.size(), 1u);
}

// A write that fails or falls short, or a seek the sink refuses, leaves the
// output at an unknown place: nothing more is handed to it but the close,
// while positions go on as if every byte had gone out.
TEST_F(ByteWriterTest, AFailedWriteOrRefusedSeekEndsTheOutputWhilePositionsStayRight) {
    struct Case {
        const char* what;
        uint32_t op;     // the call that fails
        int32_t result;  // what the sink answers
        int32_t error;   // what the writer keeps
    };
    const Case cases[] = {
        {"negative write", SINK_WRITE, -7, -7},
        {"short write", SINK_WRITE, 100, SINK_ERR_WRITE},
        {"refused seek", SINK_SEEK, -1, ZENTAP_ERR_SINK_SEEK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ByteWriter_close(&writer);
        sink.clear();
        ASSERT_EQ(ByteWriter_open(&writer, AVI_PROTOCOL_URL, PROTO_WRITE), 0);
        AviProtocol_bindSink(&writer, &binding);
        sink.result = [&c](const SinkCall& call, size_t) { return call.op == c.op ? c.result : 0; };
        const std::vector<uint8_t> data = counting(40000);
        ByteWriter_putBytes(&writer, data.data(), 20000);
        ByteWriter_seek(&writer, 0, 0);  // behind the buffer: a flush and an output seek
        ByteWriter_putLe32(&writer, 1);
        ByteWriter_seek(&writer, 20000, 0);
        ByteWriter_putBytes(&writer, data.data(), 20000);
        ByteWriter_flush(&writer);
        EXPECT_EQ(ByteWriter_tell(&writer), 40000) << "positions count every byte";
        EXPECT_EQ(ByteWriter_outputError(&writer), c.error);
        EXPECT_EQ(ByteWriter_takeWriteError(&writer), c.error) << "the owner is told";
        EXPECT_EQ(ByteWriter_takeWriteError(&writer), 0) << "taking it clears it";
        EXPECT_EQ(ByteWriter_outputError(&writer), c.error) << "the output stays lost";
        const size_t calls = sink.calls.size();
        ASSERT_GE(calls, 1u);
        EXPECT_EQ(sink.calls.back().op, c.op) << "the failing call is the last one the sink saw";
        ByteWriter_close(&writer);
        ASSERT_EQ(sink.calls.size(), calls + 1);
        EXPECT_EQ(sink.calls.back().op, static_cast<uint32_t>(SINK_CLOSE)) << "but the output is still closed";
    }
}

TEST_F(ByteWriterTest, WithoutABoundSinkTheProtocolReachesNothing) {
    AviProtocol_bindSink(&writer, nullptr);
    ByteWriter_putLe32(&writer, 1);
    ByteWriter_flush(&writer);
    ByteWriter_seek(&writer, 0, 0);
    EXPECT_EQ(ByteWriter_close(&writer), 0);
    EXPECT_TRUE(sink.calls.empty());
}

// Tracks the output position it is told, as a 64-bit file would, without
// keeping any bytes.
struct PositionSink {
    struct Write {
        int64_t position;
        int32_t length;
    };
    int64_t position = 0;
    std::vector<SeekRequest> seeks;
    std::vector<Write> writes;

    static int32_t callback(void* userPointer, uint32_t, void* buffer, int32_t length, uint32_t op) {
        PositionSink* self = static_cast<PositionSink*>(userPointer);
        if (op == SINK_WRITE) {
            self->writes.push_back({self->position, length});
            self->position += length;
        } else if (op == SINK_SEEK) {
            const SeekRequest* request = static_cast<const SeekRequest*>(buffer);
            self->seeks.push_back(*request);
            if (request->whence == 0) self->position = request->offset;
            if (request->whence == 1) self->position += request->offset;
        }
        return 0;
    }
};

TEST(ByteWriterLargeOutput, TargetsBeyond2GiBAreReachedByRelativeSeeks) {
    setUpSubsystem();
    PositionSink sink;
    SinkBinding binding{PositionSink::callback, &sink, 0, nullptr};
    ByteWriter writer{};
    ASSERT_EQ(ByteWriter_open(&writer, "avi:", PROTO_WRITE), 0);
    AviProtocol_bindSink(&writer, &binding);

    // Each step moves the writer beyond its buffer and writes 4 bytes there;
    // the sink must receive them exactly where the writer believes they go.
    struct Step {
        int64_t target;
        bool absolute;  // whether the move may use one absolute seek
    };
    const Step steps[] = {
        {TWO_GIB - 1, true},        // the last target an absolute offset holds
        {TWO_GIB + 100000, false},  // just across 2^31
        {FOUR_GIB + 100, false},    // across 2^32: more than one step of 2^31 - 1
        {TWO_GIB + 5, false},       // back to patch, still beyond 2^31
        {3 * FOUR_GIB, false},      // far ahead: several steps
        {100, true},                // back below 2^31
        {FOUR_GIB + 104, false},    // from the start of the file to beyond 2^32
    };
    ByteWriter_putLe32(&writer, 0);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.target);
        const size_t seeksBefore = sink.seeks.size();
        ASSERT_EQ(ByteWriter_seek(&writer, step.target, 0), step.target);
        EXPECT_EQ(sink.position, step.target) << "the output stands where the writer is";
        ASSERT_GT(sink.seeks.size(), seeksBefore);
        if (step.absolute) {
            ASSERT_EQ(sink.seeks.size(), seeksBefore + 1);
            EXPECT_EQ(sink.seeks.back().whence, 0);
            EXPECT_EQ(sink.seeks.back().offset, step.target);
        } else {
            for (size_t i = seeksBefore; i < sink.seeks.size(); ++i) EXPECT_EQ(sink.seeks[i].whence, 1);
        }
        ByteWriter_putLe32(&writer, 0x01020304);
        ByteWriter_flush(&writer);
        ASSERT_FALSE(sink.writes.empty());
        EXPECT_EQ(sink.writes.back().position, step.target);
        EXPECT_EQ(sink.writes.back().length, 4);
        EXPECT_EQ(ByteWriter_tell(&writer), step.target + 4);
    }
    // Skipping far ahead takes the same road.
    ByteWriter_skip(&writer, 3 * TWO_GIB);
    EXPECT_EQ(ByteWriter_tell(&writer), FOUR_GIB + 108 + 3 * TWO_GIB);
    EXPECT_EQ(sink.position, ByteWriter_tell(&writer));
    ByteWriter_close(&writer);
}

// A protocol of the test's own that records how it was opened.
struct OpenLog {
    int opens = 0;
    const char* lastUrl = nullptr;
    int32_t lastFlags = -1;
};
OpenLog g_fileOpens;

int32_t fileOpen(ByteProtocolContext* context, const char* url, int32_t flags) {
    g_fileOpens.opens++;
    g_fileOpens.lastUrl = url;
    g_fileOpens.lastFlags = flags;
    context->priv = &g_fileOpens;
    return 0;
}
int32_t fileClose(ByteProtocolContext*) { return 9; }
int32_t refusingOpen(ByteProtocolContext*, const char*, int32_t) { return -7; }

ByteProtocol g_fileProtocol = {"file", fileOpen, nullptr, nullptr, nullptr, fileClose, nullptr};
ByteProtocol g_refusingProtocol = {"refuse", refusingOpen, nullptr, nullptr, nullptr, nullptr, nullptr};

TEST(ProtocolOpen, ThePrefixBeforeTheColonChoosesTheProtocol) {
    setUpSubsystem();
    Protocol_register(&g_refusingProtocol);
    struct Case {
        const char* url;
        int32_t result;
        ByteProtocol* protocol;  // expected when the result is 0
    };
    // "file" is not registered yet: URLs that name it fail.
    const Case before[] = {
        {"avi:", 0, AviProtocol_descriptor()},
        {"avi:out/clip.avi", 0, AviProtocol_descriptor()},
        {"AVI:", BYTE_ERR_NO_PROTOCOL, nullptr},   // names compare case-sensitively
        {"c:\\video\\clip.avi", BYTE_ERR_NO_PROTOCOL, nullptr},  // a drive letter names "file"
        {"avi", BYTE_ERR_NO_PROTOCOL, nullptr},    // no colon
        {"clip.avi", BYTE_ERR_NO_PROTOCOL, nullptr},
        {"a1:x", BYTE_ERR_NO_PROTOCOL, nullptr},   // a digit before the colon
        {"", BYTE_ERR_NO_PROTOCOL, nullptr},
        {nullptr, BYTE_ERR_NO_PROTOCOL, nullptr},
        {"refuse:", -7, nullptr},                  // the protocol's own refusal
    };
    for (const Case& c : before) {
        SCOPED_TRACE(c.url != nullptr ? c.url : "(null)");
        ByteProtocolContext* context = reinterpret_cast<ByteProtocolContext*>(&g_fileOpens);
        EXPECT_EQ(Protocol_open(&context, c.url, PROTO_WRITE), c.result);
        if (c.result == 0) {
            ASSERT_NE(context, nullptr);
            EXPECT_EQ(context->protocol, c.protocol);
            EXPECT_STREQ(context->url, c.url);
            EXPECT_EQ(context->flags, PROTO_WRITE);
            EXPECT_EQ(context->streamed, 0);
            EXPECT_EQ(context->maxPacketSize, 0);
            EXPECT_EQ(context->priv, nullptr);
            Mux_free(context);
        } else {
            EXPECT_EQ(context, nullptr);
        }
    }

    // Once a "file" protocol exists, the same URLs reach it.
    Protocol_register(&g_fileProtocol);
    for (const char* url : {"c:\\video\\clip.avi", "avi", "clip.avi", "a1:x"}) {
        SCOPED_TRACE(url);
        ByteWriter writer{};
        const int opensBefore = g_fileOpens.opens;
        ASSERT_EQ(ByteWriter_open(&writer, url, PROTO_READ_WRITE), 0);
        EXPECT_EQ(g_fileOpens.opens, opensBefore + 1);
        EXPECT_EQ(g_fileOpens.lastFlags, PROTO_READ_WRITE);
        EXPECT_STREQ(writer.protocolContext->url, url);
        EXPECT_EQ(writer.writing, 0);
        EXPECT_EQ(writer.bufferEnd, writer.buffer) << "a writer not opened with PROTO_WRITE has no room";
        EXPECT_EQ(ByteWriter_close(&writer), 9) << "close gives the protocol's result";
    }
    ByteWriter refused{};
    EXPECT_EQ(ByteWriter_open(&refused, "refuse:", PROTO_WRITE), -7);
    EXPECT_EQ(refused.buffer, nullptr);
}

TEST(ProtocolAdapters, FlagsDecideWhatReachesTheProtocol) {
    setUpSubsystem();
    RecordingSink sink;
    SinkBinding binding{RecordingSink::callback, &sink, 3, nullptr};
    const uint8_t bytes[4] = {1, 2, 3, 4};
    uint8_t in[4] = {};

    ByteProtocolContext* writeOnly = nullptr;
    ASSERT_EQ(Protocol_open(&writeOnly, "avi:", PROTO_WRITE), 0);
    writeOnly->priv = &binding;
    EXPECT_EQ(Protocol_readAdapter(writeOnly, in, 4), BYTE_ERR_WRITE_ONLY);
    EXPECT_EQ(Protocol_writeAdapter(writeOnly, bytes, 4), 0);
    EXPECT_EQ(sink.count(SINK_WRITE), 1u);
    writeOnly->maxPacketSize = 2;
    Protocol_writeAdapter(writeOnly, bytes, 4);
    EXPECT_EQ(sink.count(SINK_WRITE), 1u) << "a write above maxPacketSize is not passed on";
    sink.result = [](const SinkCall&, size_t) { return -1001; };
    writeOnly->maxPacketSize = 0;
    EXPECT_EQ(Protocol_writeAdapter(writeOnly, bytes, 4), -1001) << "the sink's failure comes back";
    sink.result = nullptr;

    // The "avi" protocol passes the seek request and reports its position.
    sink.reportPosition = true;
    sink.image.resize(64);
    EXPECT_EQ(AviProtocol_seek(writeOnly, 40, 0), 40);
    EXPECT_EQ(sink.calls.back().seek.whence, 0);
    EXPECT_EQ(Protocol_seekAdapter(writeOnly, 10, 1), 0) << "the adapter reports 0 whatever the protocol said";
    EXPECT_EQ(sink.position, 50);
    Mux_free(writeOnly);

    ByteProtocolContext* readOnly = nullptr;
    ASSERT_EQ(Protocol_open(&readOnly, "avi:", 0), 0);
    readOnly->priv = &binding;
    EXPECT_EQ(Protocol_readAdapter(readOnly, in, 4), -1) << "the avi protocol cannot read";
    const size_t calls = sink.calls.size();
    EXPECT_EQ(Protocol_writeAdapter(readOnly, bytes, 4), 0);
    EXPECT_EQ(sink.calls.size(), calls) << "a read-only context writes nothing";
    Mux_free(readOnly);
}

}  // namespace
