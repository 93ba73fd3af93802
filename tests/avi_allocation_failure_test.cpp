// The AVI writer when the heap refuses: opening protocols and writers,
// creating recorders, configuring streams, private state, and index memory
// in the middle of a recording. Every case must release what it took, leave
// the recorder usable and, where a recording runs, end in a valid file.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "avi_test_support.h"
#include "avi_read.h"
#include "platform/fault_injection.h"

using namespace avitest;

namespace {

// Disarms the countdown after every case, so that a failed case cannot
// refuse allocations of the next.
class AllocationFaults : public ::testing::Test {
protected:
    // GoogleTest runs this for each fixture derived from this class as well, so initLibrary is
    // called several times in one process and has to bear that.
    static void SetUpTestSuite() { initLibrary(); }
    void TearDown() override { Platform_failNextAllocations(0); }
};

// A protocol that only counts what it is asked to do.
struct ProbeCounts {
    int opens = 0;
    int closes = 0;
    ByteProtocolContext* opened = nullptr;
    ByteProtocolContext* closed = nullptr;
};
// A global, because the protocol's callbacks are plain functions and the open and close calls
// carry nothing that could lead back to the test.
ProbeCounts g_probe;

// Keeps the context's address so that a test can tell whether the context closed later is the one
// opened here.
int32_t probeOpen(ByteProtocolContext* context, const char*, int32_t) {
    g_probe.opens++;
    g_probe.opened = context;
    return 0;
}
int32_t probeClose(ByteProtocolContext* context) {
    g_probe.closes++;
    g_probe.closed = context;
    return 0;
}
// The name is what the prefix of "probe:x" selects. Only open and close are filled in, because
// these tests never read, write or seek through the probe.
ByteProtocol g_probeProtocol = {"probe", probeOpen, nullptr, nullptr, nullptr, probeClose, nullptr};

class ProtocolFaults : public AllocationFaults {
protected:
    // Runs before each test and so registers the same descriptor again, which registration has to
    // tolerate. The counts start from zero because g_probe outlives a single test.
    void SetUp() override {
        Protocol_register(&g_probeProtocol);
        g_probe = ProbeCounts{};
    }
};

TEST_F(ProtocolFaults, NoMemoryForTheContextOpensNothing) {
    // The start value is deliberately not null, so that a null afterwards proves the failed open
    // wrote it. The pointer is only compared, never followed.
    ByteProtocolContext* context = reinterpret_cast<ByteProtocolContext*>(&g_probe);  // must be cleared
    Platform_failNextAllocations(1);
    EXPECT_EQ(Protocol_open(&context, "probe:x", PROTO_WRITE), BYTE_ERR_NO_MEMORY);
    EXPECT_EQ(context, nullptr);
    EXPECT_EQ(g_probe.opens, 0) << "the protocol is not opened without a context";

    // The fault was used up by the refused allocation, so no disarming is needed before this
    // attempt.
    ASSERT_EQ(Protocol_open(&context, "probe:x", PROTO_WRITE), 0);  // the next attempt goes through
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(g_probe.opens, 1);
    // There is no writer here to do the cleanup, so the test closes the protocol and then frees
    // the context, which belongs to the caller after a successful open.
    probeClose(context);
    Mux_free(context);
}

// Opening a writer takes two allocations, the protocol context and then the buffer. Refusing the
// second one is the harder case, because by then the protocol is already open and must be closed
// again before the context is given up.
TEST_F(ProtocolFaults, AWriterWithoutMemoryClosesWhatItOpenedAndKeepsNothing) {
    struct Case {
        int skip;  // allocations let through before the refused one
        int opens;
        int closes;
    };
    const Case cases[] = {
        {0, 0, 0},  // the context
        {1, 1, 1},  // the buffer: the open protocol is closed again
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("skip " + std::to_string(c.skip));
        g_probe = ProbeCounts{};
        ByteWriter writer{};
        // The second argument lets that many allocations pass first: with skip 1 the context is
        // granted and the buffer refused.
        Platform_failNextAllocations(1, c.skip);
        EXPECT_EQ(ByteWriter_open(&writer, "probe:x", PROTO_WRITE), BYTE_ERR_NO_MEMORY);
        EXPECT_EQ(g_probe.opens, c.opens);
        EXPECT_EQ(g_probe.closes, c.closes);
        // In the first case both pointers are null; in the second they must be the same context.
        // Only addresses are compared, as the context no longer belongs to the test.
        EXPECT_EQ(g_probe.closed, g_probe.opened);
        EXPECT_EQ(writer.protocolContext, nullptr);
        EXPECT_EQ(writer.buffer, nullptr);
    }
}

// Drives the recorder through its own functions instead of a RecordHandle, so that allocations of
// the public layer do not shift the countdown.
class RecorderFaults : public AllocationFaults {
protected:
    void SetUp() override {
        recorder = static_cast<AviRecorder*>(AviFileRecord_create());
        ASSERT_NE(recorder, nullptr);
        AviFileRecord_setCallBackFun(recorder, RecordingSink::callback, &sink, 7);
    }
    // The fault is disarmed first, so a case that ended early cannot disturb the destruction of
    // its recorder. The base version must be called by hand because this one overrides it.
    void TearDown() override {
        AllocationFaults::TearDown();
        AviFileRecord_destroy(recorder);
    }
    int32_t send(uint32_t videoLength, uint16_t audioLength, bool key) {
        const std::vector<uint8_t> block = makeFrameBlock(videoLength, audioLength, 0, key);
        return AviFileRecord_sendOneFrame(recorder, block.data(), static_cast<int32_t>(block.size()));
    }
    // Stops the recording and checks the whole image. The checks may fail part of the way and
    // leave the summary incomplete, so callers test HasFailure() before they rely on it.
    AviSummary finish() {
        AviFileRecord_stop(recorder);
        AviSummary s;
        verifyAvi(VectorBytes(sink.image), &s);
        return s;
    }

    RecordingSink sink;
    AviRecorder* recorder = nullptr;
};

TEST_F(RecorderFaults, StartWithoutMemoryForTheWriterTouchesNoSinkAndCanBeRetried) {
    AviFileRecord_setVideoFormat(recorder, ZENTAP_VIDEO_MPEG4, 352, 288, 25);
    // Each pass arms the fault anew on the same recorder, so the second failure also shows that
    // the first left it ready to start.
    for (int skip = 0; skip < 2; ++skip) {  // the protocol context, then the buffer
        Platform_failNextAllocations(1, skip);
        EXPECT_EQ(AviFileRecord_start(recorder, 0, nullptr), 0) << "skip " << skip;
        EXPECT_TRUE(sink.calls.empty()) << "skip " << skip;
    }
    // A writer kept from a failed start would leak under the next one, which
    // the address sanitizer's run reports.
    ASSERT_EQ(AviFileRecord_start(recorder, 0, nullptr), 1);
    ASSERT_EQ(send(100, 0, true), 0);
    const AviSummary s = finish();
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(s.chunks.size(), 1u);
    // Exactly one chunk shows that the two failed starts left no trace in the recording that
    // followed.
    EXPECT_EQ(s.chunks[0].size(), 1u);
}

// Creation needs two allocations, and the refusal of either must give null. When the second is
// refused, the instance already taken has to be released.
TEST_F(AllocationFaults, CreateWithoutMemoryReturnsNull) {
    for (int skip = 0; skip < 2; ++skip) {  // the instance, then the format's private state
        Platform_failNextAllocations(1, skip);
        EXPECT_EQ(AviFileRecord_create(), nullptr) << "skip " << skip;
    }
    void* recorder = AviFileRecord_create();
    EXPECT_NE(recorder, nullptr);
    AviFileRecord_destroy(recorder);
}

int g_configureCalls = 0;
int32_t countConfigure(MuxContext*, void*) {
    g_configureCalls++;
    return 0;
}

// Mux_initPrivate must allocate the state before it calls configure, since a configure function
// would otherwise work on a null pointer. The probe format counts its configure calls to show the
// order; the AVI format then has to report the same error.
TEST_F(AllocationFaults, PrivateStateWithoutMemoryIsReportedBeforeConfiguring) {
    MuxFormat format{};
    format.name = "probe";
    format.privateDataSize = 64;
    format.configure = countConfigure;
    MuxContext context{};
    context.format = &format;
    g_configureCalls = 0;
    Platform_failNextAllocations(1);
    EXPECT_EQ(Mux_initPrivate(&context), MUX_ERR_NO_MEMORY);
    EXPECT_EQ(context.privateData, nullptr);
    EXPECT_EQ(g_configureCalls, 0);

    context.format = AviMux_format();
    Platform_failNextAllocations(1);
    EXPECT_EQ(Mux_initPrivate(&context), MUX_ERR_NO_MEMORY);
    EXPECT_EQ(context.privateData, nullptr);
}

TEST_F(RecorderFaults, NoMemoryForTheAudioStreamIsReportedAndLeavesAudioUnconfigured) {
    AviFileRecord_setVideoFormat(recorder, ZENTAP_VIDEO_MPEG4, 352, 288, 25);
    // Armed only after the video format is set, so the refused allocation belongs to the audio
    // stream.
    Platform_failNextAllocations(1);
    testing::internal::CaptureStderr();
    AviFileRecord_setAudioFormat(recorder, ZENTAP_AUDIO_ALAW, 1, 8000, 8, 64000);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Could not alloc stream\n");

    ASSERT_EQ(AviFileRecord_start(recorder, 0, nullptr), 1);
    // The block still carries 320 bytes of audio. Without a stream for them they are left out, and
    // that is no error: the result is 0.
    ASSERT_EQ(send(100, 320, true), 0);
    const AviSummary s = finish();
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(s.streamCount, 1);
    const std::vector<StreamChunks> streams = streamChunksOf(sink.image);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(fourcc(sink.image, streams[0].header.dataPos()), "vids");
    ASSERT_EQ(s.firstRiffChunks.size(), 1u);  // the block's audio went nowhere
    EXPECT_EQ(s.firstRiffChunks[0].size, 100u);
}

TEST_F(RecorderFaults, NoMemoryForTheVideoStreamWritesNoVideo) {
    // Armed before the first format call, so this time the video stream is lost and audio becomes
    // the only stream.
    Platform_failNextAllocations(1);
    AviFileRecord_setVideoFormat(recorder, ZENTAP_VIDEO_MPEG4, 352, 288, 25);
    AviFileRecord_setAudioFormat(recorder, ZENTAP_AUDIO_ALAW, 1, 8000, 8, 64000);

    ASSERT_EQ(AviFileRecord_start(recorder, 0, nullptr), 1);
    ASSERT_EQ(send(100, 320, true), 0);
    const AviSummary s = finish();
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(s.streamCount, 1);
    const std::vector<StreamChunks> streams = streamChunksOf(sink.image);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(fourcc(sink.image, streams[0].header.dataPos()), "auds");
    // Offset 64 is the width in the main header: 12 bytes of RIFF head, 12 of LIST head, 8 of
    // chunk head, then 32 bytes into the data.
    EXPECT_EQ(le32(sink.image, 64), 0u) << "no video stream gives the main header a width";
    ASSERT_EQ(s.firstRiffChunks.size(), 1u);
    EXPECT_EQ(s.firstRiffChunks[0].size, 320u);  // the audio chunk, as stream 0
}

// Index memory refused while recording through the public functions: the
// refused packet is not written, the frame's result says so, and the
// recording goes on into a valid file.
class PacketFaults : public AllocationFaults {
protected:
    void TearDown() override {
        AllocationFaults::TearDown();
        Zentap_destroy(handle);
    }
    // A fresh recorder for each recording: a stopped one has given up its
    // streams.
    void open() {
        // The old recorder goes before the sink is cleared, so calls made during its destruction
        // cannot end up in the next recording. On the first call the handle is still null.
        Zentap_destroy(handle);
        sink.clear();
        handle = Zentap_create("avi");
        ASSERT_NE(handle, nullptr);
        Zentap_setCallBackFun(handle, RecordingSink::callback, &sink, 3);
    }
    int32_t send(uint32_t videoLength, uint16_t audioLength, bool key) {
        const std::vector<uint8_t> block = makeFrameBlock(videoLength, audioLength, 0, key);
        return Zentap_sendOneFrame(handle, block.data(), static_cast<int32_t>(block.size()));
    }
    AviSummary finish() {
        Zentap_stop(handle);
        AviSummary s;
        verifyAvi(VectorBytes(sink.image), &s);
        return s;
    }
    static std::vector<uint32_t> sizes(const std::vector<PacketChunk>& chunks) {
        std::vector<uint32_t> result;
        for (const PacketChunk& c : chunks) result.push_back(c.size);
        return result;
    }

    RecordingSink sink;
    RecordHandle* handle = nullptr;
};

// The first packet of each stream needs two index allocations, and a block's video is handled
// before its audio. Skips 0 and 1 therefore hit the video packet, 2 and 3 the audio packet. All
// sizes differ, so the lists show exactly which packets reached the file.
TEST_F(PacketFaults, ARefusedFirstIndexBlockDropsOnlyThatPacket) {
    struct Case {
        int skip;                     // allocations let through in the first block
        const char* refused;          // what is refused
        std::vector<uint32_t> video;  // video chunk sizes in the file
        std::vector<uint32_t> audio;
    };
    const Case cases[] = {
        {0, "video block array", {102, 104}, {42, 44}},
        {1, "video entry block", {102, 104}, {42, 44}},
        {2, "audio block array", {100, 102, 104}, {42, 44}},
        {3, "audio entry block", {100, 102, 104}, {42, 44}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refused);
        open();
        Zentap_setVideoFormat(handle, ZENTAP_VIDEO_MPEG4, 352, 288, 25);
        Zentap_setAudioFormat(handle, ZENTAP_AUDIO_ALAW, 1, 8000, 8, 64000);
        ASSERT_EQ(Zentap_start(handle, 0, nullptr), 1);
        // Taken after start, so the header is already counted and only the bytes of the next block
        // show up as growth.
        const size_t before = sink.image.size();
        const size_t writesBefore = sink.count(SINK_WRITE);
        Platform_failNextAllocations(1, c.skip);
        // The result is -1 in all four cases, even where the video was written and only the audio
        // was lost.
        EXPECT_EQ(send(100, 40, true), -1);
        // When the video packet is refused the block is abandoned, so its audio is not written
        // either, although memory would be there for it again.
        if (c.skip < 2) {
            EXPECT_EQ(sink.image.size(), before) << "nothing of the block is written";
            EXPECT_EQ(sink.count(SINK_WRITE), writesBefore);
        } else {
            // Eight bytes of chunk head and 100 of data; the size is even, so no padding byte
            // follows.
            EXPECT_EQ(sink.image.size(), before + 8 + 100) << "the video chunk alone is written";
        }
        EXPECT_EQ(send(102, 42, false), 0) << "later packets try again";
        EXPECT_EQ(send(104, 44, true), 0);
        const AviSummary s = finish();
        ASSERT_FALSE(HasFailure());
        ASSERT_EQ(s.streamCount, 2);
        EXPECT_EQ(sizes(s.chunks[0]), c.video);
        EXPECT_EQ(sizes(s.chunks[1]), c.audio);
        // Video length counts frames while audio length counts bytes. With skip 0 that gives 2 for
        // video and 42 + 44 = 86 for audio.
        EXPECT_EQ(s.streamLengths[0], c.video.size());
        EXPECT_EQ(s.streamLengths[1], 42u + 44u) << "the audio length counts written bytes only";
        EXPECT_EQ(s.mainTotalFrames, c.video.size());
    }
}

// Growing the index takes two steps, and a refusal in either must leave the entries already stored
// reachable. Losing the old array while growing it would drop a whole block of entries from the
// file.
TEST_F(PacketFaults, ARefusedSecondIndexBlockKeepsTheIndexBuiltSoFar) {
    for (int skip = 0; skip < 2; ++skip) {  // the grown block array, then the new entry block
        SCOPED_TRACE("skip " + std::to_string(skip));
        open();
        // Thousands of small writes follow, and only the finished image is examined, so the sink
        // need not keep the data of each call.
        sink.keepCallData = false;
        Zentap_setVideoFormat(handle, ZENTAP_VIDEO_MPEG4, 64, 64, 25);
        ASSERT_EQ(Zentap_start(handle, 0, nullptr), 1);
        const std::vector<uint8_t> block = makeFrameBlock(2, 0, 0, true);
        // Fills the first entry block exactly to its end, so that the very next packet is the one
        // that has to grow the index.
        for (int k = 0; k < AVI_INDEX_BLOCK_ENTRIES; ++k) {
            ASSERT_EQ(Zentap_sendOneFrame(handle, block.data(), static_cast<int32_t>(block.size())), 0);
        }
        const size_t before = sink.image.size();
        Platform_failNextAllocations(1, skip);
        // The size 3 is used only for the refused packet, so its absence from the chunk list can
        // be seen.
        EXPECT_EQ(send(3, 0, true), -1);
        EXPECT_EQ(sink.image.size(), before);
        EXPECT_EQ(send(4, 0, false), 0);
        EXPECT_EQ(send(6, 0, true), 0);
        const AviSummary s = finish();
        ASSERT_FALSE(HasFailure());
        ASSERT_EQ(s.chunks.size(), 1u);
        ASSERT_EQ(s.chunks[0].size(), static_cast<size_t>(AVI_INDEX_BLOCK_ENTRIES + 2));
        EXPECT_EQ(s.legacyEntries, static_cast<uint32_t>(AVI_INDEX_BLOCK_ENTRIES + 2));
        // The last entry of the full block must survive the failed growth; the entry right after
        // it is the packet of 4 bytes, with no gap where the one of 3 was refused.
        EXPECT_EQ(s.chunks[0][AVI_INDEX_BLOCK_ENTRIES - 1].size, 2u);
        EXPECT_EQ(s.chunks[0][AVI_INDEX_BLOCK_ENTRIES].size, 4u);
        // This packet was sent as a non-key frame, between key frames. A flag left over from the
        // refused packet, which was a key frame, would show here.
        EXPECT_FALSE(s.chunks[0][AVI_INDEX_BLOCK_ENTRIES].keyFrame);
        EXPECT_EQ(s.chunks[0][AVI_INDEX_BLOCK_ENTRIES + 1].size, 6u);
        EXPECT_EQ(s.streamLengths[0], static_cast<uint32_t>(AVI_INDEX_BLOCK_ENTRIES + 2));
    }
}

}  // namespace
