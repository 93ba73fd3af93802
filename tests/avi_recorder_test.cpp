// The "avi" recorder: stream set-up from the caller's type codes, which
// frame blocks it takes, how start reacts to its sink, the default file sink,
// and how it reports failures without ending the host.
#include <gtest/gtest.h>

#include <string>

#include "api/registry.h"
#include "avi/byte_writer.h"
#include "avi_test_support.h"
#include "avi_read.h"
#include "temp_dir.h"

using namespace avitest;

namespace {

class AviRecorderTest : public RecorderFixture {
protected:
    AviSummary summary() {
        AviSummary s;
        verifyAvi(VectorBytes(bytes()), &s);
        return s;
    }
    size_t writes() const { return sink.count(SINK_WRITE); }
};

TEST_F(AviRecorderTest, TakesBlocksFromTheFirstKeyFrameUntilStop) {
    videoAndAudio();
    EXPECT_EQ(send(100, 32, true), -1);  // not started
    EXPECT_TRUE(sink.calls.empty());
    ASSERT_EQ(AviFileRecord_start(recorder, 0, nullptr), 1);
    const size_t afterHeader = sink.calls.size();
    EXPECT_EQ(send(100, 32, false), -1);
    EXPECT_EQ(send(100, 32, false), -1);
    EXPECT_EQ(sink.calls.size(), afterHeader);  // refused blocks write nothing
    EXPECT_EQ(send(101, 32, true), 0);
    EXPECT_EQ(send(102, 32, false), 0);
    EXPECT_EQ(send(0, 0, false), 0);  // an empty block still gives a video chunk
    AviFileRecord_stop(recorder);
    EXPECT_EQ(send(100, 32, true), -1);

    const AviSummary s = summary();
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(s.chunks[0].size(), 3u);
    EXPECT_EQ(s.chunks[0][0].size, 101u);
    EXPECT_TRUE(s.chunks[0][0].keyFrame);
    EXPECT_FALSE(s.chunks[0][1].keyFrame);
    EXPECT_EQ(s.chunks[0][2].size, 0u);
    EXPECT_EQ(s.chunks[1].size(), 2u);  // no audio chunk for an audio length of 0
    // Video precedes audio within a block.
    EXPECT_EQ(s.firstRiffChunks[0].stream, 0);
    EXPECT_EQ(s.firstRiffChunks[1].stream, 1);
}

// A client's sink that also notes where each write's bytes were.
struct PlacesSink {
    RecordingSink inner;
    std::vector<std::pair<const void*, int32_t>> writes;
    static int32_t callback(void* userPointer, uint32_t userValue, void* buffer, int32_t length, uint32_t op) {
        PlacesSink* self = static_cast<PlacesSink*>(userPointer);
        if (op == SINK_WRITE) self->writes.emplace_back(buffer, length);
        return RecordingSink::callback(&self->inner, userValue, buffer, length, op);
    }
};

// A client's sink gets a payload of a buffer's worth or more in one write
// straight from the caller's block, not copied, and the writer's own bytes
// in writes no larger than its buffer: installed before start, or in the
// middle of a recording that began with the default sink. Payloads just
// below the buffer's size are copied as before; the file is the same.
TEST_F(AviRecorderTest, AClientSinkGetsLargePayloadsFromTheCallersBlock) {
    TempDir dir;
    const uint32_t videoSizes[] = {BYTE_WRITER_BUFFER_SIZE - 1, BYTE_WRITER_BUFFER_SIZE, 40000};
    for (const bool fromTheMiddle : {false, true}) {
        for (const uint32_t video : videoSizes) {
            SCOPED_TRACE(std::string(fromTheMiddle ? "installed while recording" : "installed before start") +
                         ", video " + std::to_string(video));
            PlacesSink places;
            AviFileRecord_destroy(recorder);
            recorder = static_cast<AviRecorder*>(AviFileRecord_create());
            ASSERT_NE(recorder, nullptr);
            videoAndAudio();
            if (fromTheMiddle) {
                ASSERT_EQ(AviFileRecord_setRecordFileName(recorder, dir.file("head.avi").c_str()), 0);
            } else {
                AviFileRecord_setCallBackFun(recorder, PlacesSink::callback, &places, 0);
            }
            ASSERT_EQ(AviFileRecord_start(recorder, 0, nullptr), 1);
            if (fromTheMiddle) {
                EXPECT_EQ(send(40000, 320, true), 0);
                AviFileRecord_setCallBackFun(recorder, PlacesSink::callback, &places, 0);
            }
            std::vector<std::vector<uint8_t>> blocks;
            for (int n = 0; n < 8; ++n) blocks.push_back(makeFrameBlock(video, 320, 0, n % 4 == 0, n));
            for (const std::vector<uint8_t>& block : blocks) {
                EXPECT_EQ(AviFileRecord_sendOneFrame(recorder, block.data(), static_cast<int32_t>(block.size())), 0);
            }
            AviFileRecord_stop(recorder);
            ASSERT_FALSE(places.writes.empty());
            const bool passed = video >= static_cast<uint32_t>(BYTE_WRITER_BUFFER_SIZE);
            for (const std::vector<uint8_t>& block : blocks) {
                const void* videoBytes = block.data() + FRAME_HEADER_SIZE;
                size_t fromBlock = 0;
                for (const auto& write : places.writes) {
                    if (write.first == videoBytes && write.second == static_cast<int32_t>(video)) ++fromBlock;
                }
                EXPECT_EQ(fromBlock, passed ? 1u : 0u);
            }
            for (const auto& write : places.writes) {
                if (write.second != static_cast<int32_t>(video)) {
                    EXPECT_LE(write.second, BYTE_WRITER_BUFFER_SIZE);
                }
            }
            if (!fromTheMiddle) {
                AviSummary s;
                verifyAvi(VectorBytes(places.inner.image), &s);
                ASSERT_EQ(s.chunks[0].size(), 8u);
                for (size_t n = 0; n < 8; ++n) {
                    const std::vector<uint8_t> expected(blocks[n].begin() + FRAME_HEADER_SIZE,
                                                        blocks[n].begin() + FRAME_HEADER_SIZE + video);
                    const std::vector<uint8_t> stored(places.inner.image.begin() + static_cast<long>(s.chunks[0][n].position + 8),
                                                      places.inner.image.begin() + static_cast<long>(s.chunks[0][n].position + 8 + video));
                    EXPECT_EQ(stored, expected) << "frame " << n;
                }
            }
        }
    }
}

TEST_F(AviRecorderTest, AudioOnlyRecorderAlsoWaitsForAKeyFrame) {
    AviFileRecord_setAudioFormat(recorder, ZENTAP_AUDIO_ALAW, 1, 8000, 8, 64000);
    ASSERT_EQ(AviFileRecord_start(recorder, 0, nullptr), 1);
    EXPECT_EQ(send(0, 320, false), -1);
    EXPECT_EQ(send(0, 320, true), 0);
    EXPECT_EQ(send(0, 320, false), 0);
    AviFileRecord_stop(recorder);
    const AviSummary s = summary();
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(s.chunks[0].size(), 2u);
    EXPECT_EQ(s.streamLengths[0], 640u);
}

// A type code as the file shows it: the video's fourcc in the stream header
// (zero for a code without a video codec), the audio's format tag in the wave
// format; an audio code without a format tag fails the start. Codes count by
// their low 16 bits.
struct TypeCase {
    uint32_t type;
    const char* videoFourcc;  // null: no codec, a zero handler
    int32_t startWithTheCodeForAudio;
    bool alawTag;  // the audio stream's format tag is A-law's 6
};

class AviTypeCodeTest : public ::testing::TestWithParam<TypeCase> {
protected:
    static void SetUpTestSuite() { initLibrary(); }
    // Records one block with the given codes; returns the start's result and
    // the file's stream headers and formats, video first.
    int32_t record(uint32_t videoType, uint32_t audioType, std::vector<std::vector<Chunk>>* streams) {
        RecordHandle* handle = Zentap_create("avi");
        Zentap_setCallBackFun(handle, RecordingSink::callback, &sink_, 0);
        Zentap_setVideoFormat(handle, videoType, 352, 288, 25);
        Zentap_setAudioFormat(handle, audioType, 1, 8000, 8, 64000);
        const int32_t started = Zentap_start(handle, 0, nullptr);
        const std::vector<uint8_t> block = makeFrameBlock(100, 320, 0, true);
        Zentap_sendOneFrame(handle, block.data(), static_cast<int32_t>(block.size()));
        Zentap_destroy(handle);
        const std::vector<uint8_t>& b = sink_.image;
        if (started == 1 && b.size() > 12) {
            const std::vector<Chunk> riff = childrenOf(b, chunksIn(b, 0, b.size())[0]);
            for (const Chunk& list : childrenOf(b, riff[0])) {
                if (list.listType == "strl") streams->push_back(childrenOf(b, list));
            }
        }
        return started;
    }
    RecordingSink sink_;
};

TEST_P(AviTypeCodeTest, TypeCodesShowInTheStreamHeadersOfTheFile) {
    const TypeCase& c = GetParam();
    std::vector<std::vector<Chunk>> streams;
    ASSERT_EQ(record(c.type, ZENTAP_AUDIO_ALAW, &streams), 1);
    ASSERT_EQ(streams.size(), 2u);
    const std::vector<uint8_t>& b = sink_.image;
    ASSERT_GE(streams[0].size(), 2u);
    EXPECT_EQ(fourcc(b, streams[0][0].dataPos()), "vids");
    if (c.videoFourcc != nullptr) {
        EXPECT_EQ(fourcc(b, streams[0][0].dataPos() + 4), c.videoFourcc);
    } else {
        EXPECT_EQ(le32(b, streams[0][0].dataPos() + 4), 0u);
    }
    EXPECT_EQ(le16(b, streams[1][1].dataPos()), 6u);

    sink_.clear();
    streams.clear();
    EXPECT_EQ(record(ZENTAP_VIDEO_MPEG4, c.type, &streams), c.startWithTheCodeForAudio);
    if (c.startWithTheCodeForAudio != 1) return;
    ASSERT_EQ(streams.size(), 2u);
    ASSERT_GE(streams[1].size(), 2u);
    EXPECT_EQ(fourcc(b, streams[1][0].dataPos()), "auds");
    EXPECT_EQ(le16(b, streams[1][1].dataPos()) == 6u, c.alawTag);
}

INSTANTIATE_TEST_SUITE_P(Cases, AviTypeCodeTest,
                         ::testing::Values(TypeCase{1, "MP4S", 1, false}, TypeCase{2, "H264", 1, false},
                                           TypeCase{3, nullptr, 1, true}, TypeCase{0, nullptr, 0, false},
                                           TypeCase{4, nullptr, 0, false}, TypeCase{0x10001, "MP4S", 1, false},
                                           TypeCase{0x10003, nullptr, 1, true}),
                         [](const ::testing::TestParamInfo<TypeCase>& p) { return "code" + std::to_string(p.param.type); });

// What each set-up call leaves in the file: the video's size, rate (low 16
// bits), codec and bit rate; each audio call a stream of its own, with the
// bit rate and block alignment of its sample format for A-law and the given
// bit rate (low 16 bits) for another type; the block's audio goes to the
// stream configured last.
TEST_F(AviRecorderTest, StreamParametersFollowTheArguments) {
    AviFileRecord_setVideoFormat(recorder, ZENTAP_VIDEO_H264, 70000, 480, 65561);
    AviFileRecord_setAudioFormat(recorder, ZENTAP_AUDIO_ALAW, 1, 8000, 8, 1234);
    AviFileRecord_setAudioFormat(recorder, ZENTAP_AUDIO_ALAW, 2, 8000, 8, 1234);
    AviFileRecord_setAudioFormat(recorder, ZENTAP_VIDEO_MPEG4, 1, 8000, 8, 0x1F400);
    ASSERT_EQ(AviFileRecord_start(recorder, 0, nullptr), 1);
    ASSERT_EQ(send(100, 32, true), 0);
    ASSERT_EQ(send(90, 32, false), 0);
    AviFileRecord_stop(recorder);

    const std::vector<uint8_t>& b = bytes();
    const std::vector<StreamChunks> streams = streamChunksOf(b);
    ASSERT_EQ(streams.size(), 4u);
    // avih: 1000000 / 25 microseconds a frame, the streams' bit rates over 8
    // (400000 for the video), the video's width.
    EXPECT_EQ(le32(b, 32), 40000u);
    EXPECT_EQ(le32(b, 36), (400000u + 64000u + 128000u + 0xF400u) / 8u);
    EXPECT_EQ(le32(b, 64), 70000u);

    const size_t vh = streams[0].header.dataPos();
    const size_t vf = streams[0].format.dataPos();
    EXPECT_EQ(fourcc(b, vh), "vids");
    EXPECT_EQ(fourcc(b, vh + 4), "H264") << "the handler comes from the codec, no tag being preset";
    EXPECT_EQ(le32(b, vh + 20), 1u);
    EXPECT_EQ(le32(b, vh + 24), 25u) << "65561 taken as its low 16 bits";
    EXPECT_EQ(le32(b, vf + 4), 70000u);
    EXPECT_EQ(le32(b, vf + 8), 480u);

    struct AudioExpectation {
        uint16_t channels;
        uint32_t bytesPerSecond;
        uint16_t blockAlign;
        uint32_t rate;  // of the stream header, over scale 1
    };
    const AudioExpectation audio[] = {
        {1, 8000, 1, 8000},
        {2, 16000, 2, 8000},
        // Not A-law: the bit rate 0xF400 as given, no block alignment of its
        // own (the format's one is 2 bytes of a 16-bit sample).
        {1, 0xF400 / 8, 2, 0xF400 / 8},
    };
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE("audio stream " + std::to_string(i + 1));
        const size_t ah = streams[i + 1].header.dataPos();
        const size_t af = streams[i + 1].format.dataPos();
        EXPECT_EQ(fourcc(b, ah), "auds");
        EXPECT_EQ(le32(b, ah + 20), 1u);
        EXPECT_EQ(le32(b, ah + 24), audio[i].rate);
        EXPECT_EQ(le32(b, ah + 44), i < 2 ? audio[i].blockAlign : 0u) << "sample size: the stream's block alignment";
        EXPECT_EQ(le16(b, af + 2), audio[i].channels);
        EXPECT_EQ(le32(b, af + 4), 8000u);
        EXPECT_EQ(le32(b, af + 8), audio[i].bytesPerSecond);
        EXPECT_EQ(le16(b, af + 12), audio[i].blockAlign);
    }

    const AviSummary s = summary();
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(s.firstRiffChunks.size(), 4u);
    EXPECT_EQ(s.firstRiffChunks[0].stream, 0);
    EXPECT_EQ(s.firstRiffChunks[1].stream, 3) << "the audio stream configured last receives the audio";
    ASSERT_EQ(s.chunks[0].size(), 2u);
    EXPECT_TRUE(s.chunks[0][0].keyFrame) << "the block's key-frame flag reaches the index";
    EXPECT_FALSE(s.chunks[0][1].keyFrame);
}

// An A-law sample is one byte whatever a client declares: fewer bits record
// the file that 8 bits record, with an audio stream that has a length (a
// block alignment of 0 left it with none, and every frame reported written).
TEST_F(AviRecorderTest, AlawDeclaredWithFewerBitsIsRecordedAsEightBits) {
    const auto record = [](uint32_t channels, uint32_t bits) {
        AviRecorder* r = static_cast<AviRecorder*>(AviFileRecord_create());
        RecordingSink out;
        AviFileRecord_setCallBackFun(r, RecordingSink::callback, &out, 7);
        AviFileRecord_setVideoFormat(r, ZENTAP_VIDEO_H264, 352, 288, 25);
        AviFileRecord_setAudioFormat(r, ZENTAP_AUDIO_ALAW, channels, 8000, bits, 64000);
        EXPECT_EQ(AviFileRecord_start(r, 0, nullptr), 1);
        for (uint32_t n = 0; n < 5; ++n) {
            const std::vector<uint8_t> block = makeFrameBlock(100, 320, n * 40, n == 0);
            EXPECT_EQ(AviFileRecord_sendOneFrame(r, block.data(), static_cast<int32_t>(block.size())), 0);
        }
        AviFileRecord_stop(r);
        AviFileRecord_destroy(r);
        return out.image;
    };
    const std::vector<uint8_t> sound = record(1, 8);
    const std::vector<StreamChunks> streams = streamChunksOf(sound);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(le32(sound, streams[1].header.dataPos() + 32), 5u * 320u) << "audio length in one-byte samples";
    for (uint32_t bits : {0u, 4u, 7u}) {
        SCOPED_TRACE("bits " + std::to_string(bits));
        EXPECT_TRUE(record(1, bits) == sound);
    }
    EXPECT_EQ(record(2, 4), record(2, 8)) << "two channels keep two";
}

// The products of 16-bit arguments are taken in 32 bits as signed numbers:
// 65535 x 65535 is -131071, so the block alignment is -131071 / 8 = -16383,
// and the bit rate is 65535^3 modulo 2^32.
TEST_F(AviRecorderTest, AudioArgumentsWhoseProductsOverflowWrapAsSigned32Bits) {
    AviFileRecord_setAudioFormat(recorder, ZENTAP_AUDIO_ALAW, 0xFFFF, 0xFFFF, 0xFFFF, 0);
    ASSERT_EQ(AviFileRecord_start(recorder, 0, nullptr), 1);
    AviFileRecord_stop(recorder);
    const std::vector<uint8_t>& b = bytes();
    const std::vector<StreamChunks> streams = streamChunksOf(b);
    ASSERT_EQ(streams.size(), 1u);
    const size_t ah = streams[0].header.dataPos();
    const size_t af = streams[0].format.dataPos();
    EXPECT_EQ(le32(b, ah + 44), static_cast<uint32_t>(-16383));
    EXPECT_EQ(le16(b, af + 2), 0xFFFFu);
    EXPECT_EQ(le32(b, af + 8), (0xFFFFu * 0xFFFFu * 0xFFFFu) / 8u);
    EXPECT_EQ(le16(b, af + 12), static_cast<uint16_t>(-16383));
}

TEST_F(AviRecorderTest, StreamsAreNumberedInTheOrderConfigured) {
    AviFileRecord_setAudioFormat(recorder, ZENTAP_AUDIO_ALAW, 1, 8000, 8, 64000);
    AviFileRecord_setVideoFormat(recorder, ZENTAP_VIDEO_MPEG4, 352, 288, 25);
    AviFileRecord_setVideoFormat(recorder, ZENTAP_VIDEO_MPEG4, 176, 144, 25);
    ASSERT_EQ(AviFileRecord_start(recorder, 0, nullptr), 1);
    ASSERT_EQ(send(50, 20, true), 0);
    AviFileRecord_stop(recorder);
    const AviSummary s = summary();
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(s.streamCount, 3);
    ASSERT_EQ(s.firstRiffChunks.size(), 2u);
    EXPECT_EQ(s.firstRiffChunks[0].stream, 2);      // the last video stream receives video
    EXPECT_EQ(s.chunks[0].size(), 1u);              // audio is stream 0
    EXPECT_TRUE(s.chunks[1].empty());               // the first video stream stays empty
    EXPECT_EQ(s.chunks[2].size(), 1u);
}

TEST_F(AviRecorderTest, AudioTypeWithoutFormatTagFailsStartAndClosesTheOutput) {
    AviFileRecord_setVideoFormat(recorder, ZENTAP_VIDEO_MPEG4, 352, 288, 25);
    AviFileRecord_setAudioFormat(recorder, 5, 1, 8000, 8, 64000);
    EXPECT_EQ(AviFileRecord_start(recorder, 0, nullptr), 0);
    EXPECT_EQ(sink.opens, 1);
    EXPECT_EQ(sink.closes, 1);
    EXPECT_EQ(send(10, 10, true), -1);
    EXPECT_EQ(AviFileRecord_start(recorder, 0, nullptr), 0);  // and again
    EXPECT_EQ(sink.closes, 2);
}

TEST_F(AviRecorderTest, VideoTypesOnTheAudioOperationStillRecord) {
    AviFileRecord_setAudioFormat(recorder, ZENTAP_VIDEO_H264, 1, 8000, 8, 64000);
    EXPECT_EQ(AviFileRecord_start(recorder, 0, nullptr), 1);
}

TEST_F(AviRecorderTest, DefaultSinkWritesTheNamedFile) {
    AviFileRecord_setCallBackFun(recorder, nullptr, nullptr, 0);
    videoAndAudio();
    TempDir dir;
    const std::string path = dir.file("out.avi");
    ASSERT_EQ(AviFileRecord_setRecordFileName(recorder, path.c_str()), 0);
    ASSERT_EQ(AviFileRecord_start(recorder, 0, nullptr), 1);
    for (int k = 0; k < 30; ++k) ASSERT_EQ(send(3001 + k, 320, k % 10 == 0), 0);
    AviFileRecord_stop(recorder);
    const std::vector<uint8_t> file = readFileBytes(path);
    AviSummary s;
    verifyAvi(VectorBytes(file), &s);
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(s.chunks[0].size(), 30u);
    EXPECT_EQ(s.chunks[0][29].size, 3030u);
    EXPECT_EQ(s.mainTotalFrames, 30u);
}

// After a lost write the output takes nothing more: the block and every
// later one are refused with the error, and stop writes no trailer, so the
// file stays an interrupted recording with its provisional header.
TEST_F(AviRecorderTest, ALostWriteIsReportedAndEndsTheOutput) {
    for (const int32_t failure : {-1001, -7, 3}) {
        SCOPED_TRACE(failure);
        TearDown();
        SetUp();
        videoAndAudio();
        ASSERT_EQ(AviFileRecord_start(recorder, 0, nullptr), 1);
        ASSERT_EQ(send(10, 10, true), 0);
        const size_t before = sink.calls.size();
        bool failed = false;
        sink.result = [&failed, failure](const SinkCall& call, size_t) {
            if (call.op != SINK_WRITE || failed) return 0;
            failed = true;
            return failure;
        };
        const int32_t expected = failure < 0 ? failure : SINK_ERR_WRITE;  // 3 bytes of 18: short
        EXPECT_EQ(send(10, 10, false), expected);
        EXPECT_EQ(send(10, 10, false), expected);
        sink.result = nullptr;
        EXPECT_EQ(send(10, 10, true), expected) << "not even a key frame starts it again";
        AviFileRecord_stop(recorder);
        ASSERT_EQ(sink.calls.size(), before + 2) << "the failed write, then the close";
        EXPECT_EQ(sink.calls.back().op, static_cast<uint32_t>(SINK_CLOSE));
    }
}

TEST_F(AviRecorderTest, AudioWithoutChannelsIsWrittenButReported) {
    AviFileRecord_setVideoFormat(recorder, ZENTAP_VIDEO_MPEG4, 352, 288, 25);
    AviFileRecord_setAudioFormat(recorder, ZENTAP_AUDIO_ALAW, 0, 8000, 8, 64000);
    ASSERT_EQ(AviFileRecord_start(recorder, 0, nullptr), 1);
    EXPECT_EQ(send(10, 10, true), -1);
    EXPECT_EQ(send(10, 10, false), -1);
    AviFileRecord_stop(recorder);
    const AviSummary s = summary();
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(s.chunks[1].size(), 2u);
}

TEST_F(AviRecorderTest, NoFreeStreamForAudioLeavesAudioUnconfigured) {
    for (int k = 0; k < MUX_MAX_STREAMS; ++k) AviFileRecord_setVideoFormat(recorder, ZENTAP_VIDEO_MPEG4, 64, 64, 25);
    testing::internal::CaptureStderr();
    AviFileRecord_setAudioFormat(recorder, ZENTAP_AUDIO_ALAW, 1, 8000, 8, 64000);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Could not alloc stream\n");
    ASSERT_EQ(AviFileRecord_start(recorder, 0, nullptr), 1);
    ASSERT_EQ(send(10, 320, true), 0);
    AviFileRecord_stop(recorder);
    const AviSummary s = summary();
    ASSERT_FALSE(HasFailure());
    const std::vector<StreamChunks> streams = streamChunksOf(bytes());
    ASSERT_EQ(streams.size(), size_t{MUX_MAX_STREAMS});
    for (const StreamChunks& stream : streams) EXPECT_EQ(fourcc(bytes(), stream.header.dataPos()), "vids");
    ASSERT_EQ(s.firstRiffChunks.size(), 1u);  // the block's audio went nowhere
    EXPECT_EQ(s.firstRiffChunks[0].stream, MUX_MAX_STREAMS - 1);
}

TEST_F(AviRecorderTest, VideoFlagWithoutAStreamWritesNoVideo) {
    for (int k = 0; k < MUX_MAX_STREAMS; ++k) AviFileRecord_setAudioFormat(recorder, ZENTAP_AUDIO_ALAW, 1, 8000, 8, 64000);
    AviFileRecord_setVideoFormat(recorder, ZENTAP_VIDEO_MPEG4, 352, 288, 25);
    ASSERT_EQ(AviFileRecord_start(recorder, 0, nullptr), 1);
    ASSERT_EQ(send(100, 320, true), 0);
    AviFileRecord_stop(recorder);
    const AviSummary s = summary();
    ASSERT_FALSE(HasFailure());
    const std::vector<StreamChunks> streams = streamChunksOf(bytes());
    ASSERT_EQ(streams.size(), size_t{MUX_MAX_STREAMS});
    for (const StreamChunks& stream : streams) EXPECT_EQ(fourcc(bytes(), stream.header.dataPos()), "auds");
    EXPECT_EQ(le32(bytes(), 64), 0u) << "no video stream gives the main header a width";
    ASSERT_EQ(s.firstRiffChunks.size(), 1u);
    EXPECT_EQ(s.firstRiffChunks[0].stream, MUX_MAX_STREAMS - 1);
    EXPECT_EQ(s.firstRiffChunks[0].size, 320u);
}

TEST(AviRecorderPublicTest, ExportedFunctionsReachTheMatchingOperations) {
    initLibrary();
    RecordHandle* handle = Zentap_create("avi");
    ASSERT_NE(handle, nullptr);
    RecordingSink sink;
    Zentap_setCallBackFun(handle, RecordingSink::callback, &sink, 3);
    Zentap_setVideoFormat(handle, ZENTAP_VIDEO_MPEG4, 352, 288, 25);
    Zentap_setAudioFormat(handle, ZENTAP_AUDIO_ALAW, 1, 8000, 8, 64000);
    EXPECT_EQ(Zentap_setRecordFileName(handle, std::string(600, 'x').c_str()), -1);
    ASSERT_EQ(Zentap_start(handle, 0, nullptr), 1);
    const std::vector<uint8_t> block = makeFrameBlock(100, 320, 0, true);
    EXPECT_EQ(Zentap_sendOneFrame(handle, block.data(), static_cast<int32_t>(block.size())), 0);
    EXPECT_EQ(sink.closes, 0);
    Zentap_stop(handle);
    EXPECT_EQ(sink.closes, 1);
    Zentap_destroy(handle);
    AviSummary s;
    verifyAvi(VectorBytes(sink.image), &s);
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(s.mainTotalFrames, 1u);
    EXPECT_EQ(s.chunks[1].size(), 1u);
}

}  // namespace
