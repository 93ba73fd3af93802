// Helpers shared by the AVI writer tests: a recorder wired to a RecordingSink,
// a muxing context wired the same way for header-level cases, and the avi
// reader's chunk listing of the bytes the sink received.
#ifndef ZENTAP_TESTS_AVI_TEST_SUPPORT_H
#define ZENTAP_TESTS_AVI_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "api/sink.h"
#include "avi/alloc_lock.h"
#include "avi/avi_protocol.h"
#include "avi/avi_recorder.h"
#include "avi/mux.h"
#include "avi/writer/avi_mux.h"
#include "frame_builder.h"
#include "platform/byte_order.h"
#include "recording_sink.h"
#include "zentap.h"
#include "zentap/avi_reader.hpp"

namespace avitest {

inline uint32_t le32(const std::vector<uint8_t>& b, size_t at) { return Bytes_getLe32(b.data() + at); }
inline uint16_t le16(const std::vector<uint8_t>& b, size_t at) { return Bytes_getLe16(b.data() + at); }
inline uint64_t le64(const std::vector<uint8_t>& b, size_t at) { return Bytes_getLe64(b.data() + at); }
inline std::string fourcc(const std::vector<uint8_t>& b, size_t at) {
    return std::string(reinterpret_cast<const char*>(b.data() + at), 4);
}

// The chunks of the bytes the sink received, as the avi reader's structure
// view lists them.
using Chunk = zentap::avi::ChunkHead;

inline zentap::avi::Reader::ReadFunction readerOf(const std::vector<uint8_t>& b) {
    return [&b](uint64_t offset, void* out, size_t length) {
        if (offset > b.size() || length > b.size() - offset) return false;
        std::memcpy(out, b.data() + offset, length);
        return true;
    };
}

// The chunks between `from` and `to`, in order, following sizes (pad bytes
// included). Stops early at a chunk that runs past `to`.
inline std::vector<Chunk> chunksIn(const std::vector<uint8_t>& b, size_t from, size_t to) {
    return zentap::avi::chunksIn(readerOf(b), from, to);
}

// Children of a RIFF or LIST chunk.
inline std::vector<Chunk> childrenOf(const std::vector<uint8_t>& b, const Chunk& list) {
    return zentap::avi::childrenOf(readerOf(b), list);
}

inline std::vector<Chunk> chunksNamed(const std::vector<Chunk>& chunks, const std::string& id) {
    std::vector<Chunk> found;
    for (const Chunk& c : chunks) {
        if (c.id == id) found.push_back(c);
    }
    return found;
}

// The "strh" and "strf" chunks of each stream list of a recording, in stream
// order: what the file says about every stream.
struct StreamChunks {
    Chunk header;
    Chunk format;
};
inline std::vector<StreamChunks> streamChunksOf(const std::vector<uint8_t>& b) {
    std::vector<StreamChunks> streams;
    const std::vector<Chunk> top = chunksIn(b, 0, b.size());
    if (top.empty() || top[0].listType != "AVI ") return streams;
    const std::vector<Chunk> riff = childrenOf(b, top[0]);
    if (riff.empty() || riff[0].listType != "hdrl") return streams;
    for (const Chunk& list : childrenOf(b, riff[0])) {
        if (list.listType != "strl") continue;
        const std::vector<Chunk> parts = childrenOf(b, list);
        if (parts.size() >= 2) streams.push_back({parts[0], parts[1]});
    }
    return streams;
}

// Lowers the RIFF split threshold for one scope.
struct SplitSizeGuard {
    explicit SplitSizeGuard(int64_t size) { AviMux_setRiffSplitSize(size); }
    ~SplitSizeGuard() { AviMux_setRiffSplitSize(AVI_RIFF_SPLIT_SIZE); }
    SplitSizeGuard(const SplitSizeGuard&) = delete;
    SplitSizeGuard& operator=(const SplitSizeGuard&) = delete;
};

// Zentap_init once per process: it registers the "avi" format, protocol and type.
inline void initLibrary() { Zentap_init(); }

// A recorder whose sink is a RecordingSink; stopped and destroyed at the end.
class RecorderFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { initLibrary(); }
    void SetUp() override {
        recorder = static_cast<AviRecorder*>(AviFileRecord_create());
        ASSERT_NE(recorder, nullptr);
        AviFileRecord_setCallBackFun(recorder, RecordingSink::callback, &sink, 7);
    }
    void TearDown() override { AviFileRecord_destroy(recorder); }

    void videoAndAudio() {
        AviFileRecord_setVideoFormat(recorder, ZENTAP_VIDEO_MPEG4, 352, 288, 25);
        AviFileRecord_setAudioFormat(recorder, ZENTAP_AUDIO_ALAW, 1, 8000, 8, 64000);
    }
    int32_t send(uint32_t videoLength, uint16_t audioLength, bool key, int videoFill = -1) {
        const std::vector<uint8_t> block = makeFrameBlock(videoLength, audioLength, 0, key, videoFill);
        return AviFileRecord_sendOneFrame(recorder, block.data(), static_cast<int32_t>(block.size()));
    }
    const std::vector<uint8_t>& bytes() const { return sink.image; }

    RecordingSink sink;
    AviRecorder* recorder = nullptr;
};

// A bare muxing context on the "avi" format for header-level cases: streams
// are added and filled in by the test before writeHeader().
class MuxFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { initLibrary(); }
    void SetUp() override {
        context.format = AviMux_format();
        ASSERT_EQ(Mux_initPrivate(&context), 0);
        ASSERT_EQ(ByteWriter_open(&context.writer, AVI_PROTOCOL_URL, PROTO_WRITE), 0);
        binding.sink = RecordingSink::callback;
        binding.userPointer = &sink;
        AviProtocol_bindSink(&context.writer, &binding);
    }
    void TearDown() override {
        AviMux_releaseIndexes(state());
        Mux_free(context.privateData);
        for (int32_t i = 0; i < context.streamCount; ++i) Mux_free(context.streams[i]);
        ByteWriter_close(&context.writer);
    }

    AviMuxState* state() { return static_cast<AviMuxState*>(context.privateData); }
    MuxStream* video(int32_t width = 352, int32_t height = 288, int32_t frameRate = 25) {
        MuxStream* s = Mux_newStream(&context, 0);
        s->codec.mediaType = MEDIA_VIDEO;
        s->codec.codecId = CID_MPEG4;
        s->codec.width = width;
        s->codec.height = height;
        s->codec.frameRate = frameRate;
        s->codec.bitRate = AVI_VIDEO_BIT_RATE;
        s->codec.frameInfo = &frameInfo;
        return s;
    }
    MuxStream* alaw(int32_t channels = 1) {
        MuxStream* s = Mux_newStream(&context, 1);
        s->codec.mediaType = MEDIA_AUDIO;
        s->codec.codecId = CID_ALAW;
        s->codec.sampleRate = 8000;
        s->codec.channels = channels;
        s->codec.bitRate = 64000 * channels;
        s->codec.blockAlign = channels;
        return s;
    }
    int32_t writeHeader() { return Mux_writeHeader(&context); }
    // Writes everything out and returns the file's bytes.
    const std::vector<uint8_t>& finish() {
        AviMux_writeTrailer(&context);
        return sink.image;
    }
    int32_t packet(const MuxStream* s, int32_t size, bool key = true) {
        frameInfo.keyFrame = key ? 1 : 0;
        std::vector<uint8_t> data(static_cast<size_t>(size), static_cast<uint8_t>(size));
        return Mux_writeFrame(&context, s->index, data.data(), size);
    }

    MuxContext context{};
    RecordingSink sink;
    SinkBinding binding{};
    FrameInfo frameInfo{};
};

}  // namespace avitest

#endif
