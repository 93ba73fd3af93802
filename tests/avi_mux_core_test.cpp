// The muxing core through a small format of the test's own: format lookup,
// private state, stream creation and the 1/90000 s clocks that hand each
// packet its timestamp.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "avi/alloc_lock.h"
#include "avi/mux.h"

namespace {

// Drives the muxing core with probe formats whose callbacks log what they receive and return
// whatever result the test has set. A test creates streams, writes the header, which starts the
// clocks, and then writes frames; each frame reaches the format with the clock's current value,
// and the clock moves on afterwards. The log is global because the format callbacks carry no test
// pointer, so it is reset before each fixture test. The last test works on the clock fraction
// directly, without a format.
struct Packet {
    int32_t streamIndex;
    int32_t size;
    int64_t timestamp;
};

// What the probe format saw and what it answers.
struct ProbeLog {
    int headers = 0;
    int32_t headerResult = 0;
    int32_t packetResult = 0;
    int configures = 0;
    // Starts as a non-null marker, so that a null seen later proves that configure really was
    // called with null.
    void* configureParameters = reinterpret_cast<void*>(1);
    int32_t configureResult = 0;
    std::vector<Packet> packets;
};
ProbeLog g_log;

int32_t probeHeader(MuxContext*) {
    g_log.headers++;
    return g_log.headerResult;
}
// Never touches the payload, which lets tests pass a size larger than their buffer.
int32_t probePacket(MuxContext*, int32_t streamIndex, const uint8_t*, int32_t size, int64_t timestamp) {
    g_log.packets.push_back({streamIndex, size, timestamp});
    return g_log.packetResult;
}
int32_t probeTrailer(MuxContext*) { return 0; }
int32_t probeConfigure(MuxContext*, void* parameters) {
    g_log.configures++;
    g_log.configureParameters = parameters;
    return g_log.configureResult;
}

// The 64 is the size of the private state that Mux_initPrivate allocates. The formats are globals
// because the core links them into its list through their own last field, so they must outlive
// every lookup.
MuxFormat g_probe = {"probe", "probe format", "application/x-probe", "prb", 64, CID_MP2, CID_MPEG4,
                     probeHeader, probePacket, probeTrailer, 0, nullptr, nullptr};
// Same name, registered later: lookups must keep finding the first.
MuxFormat g_probeTwin = {"probe", "second probe", "", "", 0, 0, 0,
                         probeHeader, probePacket, probeTrailer, 0, nullptr, nullptr};
MuxFormat g_configured = {"configured", "", "", "", 0, 0, 0,
                          probeHeader, probePacket, probeTrailer, 0, probeConfigure, nullptr};

class MuxCoreTest : public ::testing::Test {
protected:
    // Runs again for the derived clock suite. That is harmless: the lock is created only when
    // absent, and registering a listed format changes nothing.
    static void SetUpTestSuite() {
        if (AllocLock == nullptr) AllocLock_create();
        Mux_registerFormat(&g_probe);
        Mux_registerFormat(&g_probeTwin);
        Mux_registerFormat(&g_configured);
    }
    void SetUp() override {
        g_log = ProbeLog{};
        // TearDown relies on this: with a zero stream count and a null private pointer it frees
        // nothing for tests that never created any.
        std::memset(&context, 0, sizeof context);
        context.format = &g_probe;
    }
    void TearDown() override {
        // The test owns the streams and the private state, and both are released with the core's
        // own Mux_free.
        for (int32_t i = 0; i < context.streamCount; ++i) Mux_free(context.streams[i]);
        if (context.privateData != nullptr) Mux_free(context.privateData);
    }

    // Rate and base must be set before Mux_writeHeader, because the clock takes its denominator
    // from the frame rate at that point.
    MuxStream* video(int32_t frameRate, int32_t frameRateBase = 1) {
        MuxStream* s = Mux_newStream(&context, 0);
        s->codec.mediaType = MEDIA_VIDEO;
        s->codec.frameRate = frameRate;
        s->codec.frameRateBase = frameRateBase;
        return s;
    }
    MuxStream* audio(CodecId id, int32_t sampleRate, int32_t channels, int32_t frameSize = 0) {
        MuxStream* s = Mux_newStream(&context, 1);
        s->codec.mediaType = MEDIA_AUDIO;
        s->codec.codecId = id;
        s->codec.sampleRate = sampleRate;
        s->codec.channels = channels;
        s->codec.frameSize = frameSize;
        return s;
    }
    // Timestamps the format receives for `count` packets of `size` bytes.
    std::vector<int64_t> timestamps(const MuxStream* s, int32_t size, int count) {
        std::vector<int64_t> result;
        const uint8_t data[1] = {0};
        for (int i = 0; i < count; ++i) {
            // Only the size matters here; the buffer holds a single byte. The timestamp logged is
            // the clock before this packet advances it, so a sequence begins at 0.
            EXPECT_GE(Mux_writeFrame(&context, s->index, data, size), 0);
            result.push_back(g_log.packets.back().timestamp);
        }
        return result;
    }

    MuxContext context;
};

TEST_F(MuxCoreTest, FindsTheFirstFormatWithExactlyThatName) {
    EXPECT_EQ(Mux_findFormat("probe"), &g_probe);
    EXPECT_EQ(Mux_findFormat("configured"), &g_configured);
    EXPECT_EQ(Mux_findFormat("PROBE"), nullptr);
    EXPECT_EQ(Mux_findFormat("prob"), nullptr);
    EXPECT_EQ(Mux_findFormat(nullptr), nullptr);
    Mux_registerFormat(&g_probe);  // already listed: the list stays as it is
    // Linking the format in a second time would overwrite this pointer and could cut off or loop
    // the list behind it.
    EXPECT_EQ(g_probe.next, &g_probeTwin);
    EXPECT_EQ(Mux_findFormat("configured"), &g_configured);
}

TEST_F(MuxCoreTest, PrivateStateIsZeroFilledAndConfigureRunsOnce) {
    ASSERT_EQ(Mux_initPrivate(&context), 0);
    ASSERT_NE(context.privateData, nullptr);
    const std::vector<uint8_t> zeros(64, 0);
    EXPECT_EQ(std::memcmp(context.privateData, zeros.data(), 64), 0);
    EXPECT_EQ(g_log.configures, 0);

    MuxContext other{};
    other.format = &g_configured;
    // A non-null marker shows that the core itself clears the pointer, rather than leaving a null
    // that was there already.
    other.privateData = reinterpret_cast<void*>(1);
    EXPECT_EQ(Mux_initPrivate(&other), 0);
    EXPECT_EQ(other.privateData, nullptr) << "a format without private state gets none";
    EXPECT_EQ(g_log.configures, 1);
    EXPECT_EQ(g_log.configureParameters, nullptr);
    g_log.configureResult = -9;
    EXPECT_EQ(Mux_initPrivate(&other), -9);
}

TEST_F(MuxCoreTest, NewStreamsGetTheDefaultsAndStopAtTwenty) {
    for (int32_t i = 0; i < MUX_MAX_STREAMS; ++i) {
        MuxStream* s = Mux_newStream(&context, 100 + i);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->index, i);
        EXPECT_EQ(s->id, 100 + i);
        EXPECT_EQ(context.streams[i], s);
    }
    EXPECT_EQ(Mux_newStream(&context, 7), nullptr);
    EXPECT_EQ(context.streamCount, MUX_MAX_STREAMS);

    CodecParams expected{};
    expected.bitRate = 800000;
    expected.frameRate = 25;
    expected.frameRateBase = 1;
    const CodecParams& c = context.streams[3]->codec;
    // Comparing the whole struct also covers fields added later; a new non-zero default has to be
    // added to the expected value above.
    EXPECT_EQ(std::memcmp(&c, &expected, sizeof c), 0) << "everything but the three defaults is zero";
    const TimestampFraction& clock = context.streams[3]->clock;
    EXPECT_EQ(clock.value | clock.num | clock.den, 0);
}

TEST_F(MuxCoreTest, HeaderSetsTheTimeBaseAndStartsTheClocks) {
    MuxStream* v = video(25);
    MuxStream* a = audio(CID_ALAW, 8000, 1);
    ASSERT_EQ(Mux_writeHeader(&context), 0);
    EXPECT_EQ(g_log.headers, 1);
    EXPECT_EQ(context.timestampBits, 33);
    EXPECT_EQ(context.timeBaseNum, 1);
    EXPECT_EQ(context.timeBaseDen, 90000);
    EXPECT_EQ(v->clock.den, 25);
    // The numerator starts at half the denominator, 25 / 2 = 12, so that the truncating division
    // in each advance rounds to the nearest unit.
    EXPECT_EQ(v->clock.num, 12);
    EXPECT_EQ(a->clock.den, 8000);
    EXPECT_EQ(a->clock.num, 4000);
}

TEST_F(MuxCoreTest, AFailingHeaderLeavesTheClocksStopped) {
    MuxStream* v = video(25);
    g_log.headerResult = -3;
    EXPECT_EQ(Mux_writeHeader(&context), -3);
    EXPECT_EQ(v->clock.den, 0);
}

// One row of the clock table. For video rows only the rate and packet size have an effect; codec,
// channels and frame size are not passed on.
struct ClockCase {
    const char* name;
    int32_t mediaType;
    CodecId codecId;
    int32_t rate;  // frame rate or sample rate
    int32_t channels;
    int32_t frameSize;
    int32_t packetSize;
    std::vector<int64_t> expected;
};

class MuxClockTest : public MuxCoreTest, public ::testing::WithParamInterface<ClockCase> {};

TEST_P(MuxClockTest, TimestampsAreTheExactTimeRoundedToTheNearestUnit) {
    const ClockCase& c = GetParam();
    MuxStream* s = c.mediaType == MEDIA_VIDEO ? video(c.rate) : audio(c.codecId, c.rate, c.channels, c.frameSize);
    ASSERT_EQ(Mux_writeHeader(&context), 0);
    // The number of expected values also decides how many packets are written.
    EXPECT_EQ(timestamps(s, c.packetSize, static_cast<int>(c.expected.size())), c.expected);
}

// An audio packet advances its clock by samples * 90000 / rate. For A-law, 320 bytes are 320
// samples, giving 3600; codec ids 49 to 52 take two bytes per sample, so 640 mono bytes give 3600
// as well, while unsigned 8-bit gives 7200. A frame size above 1 replaces the byte count: 1024
// samples at 11025 Hz are 8359.18 units, and the third step, 25077.55, rounds to 25078. A zero
// rate leaves the denominator 0, so time stands still.
INSTANTIATE_TEST_SUITE_P(
    Sequences, MuxClockTest,
    ::testing::Values(
        ClockCase{"video25", MEDIA_VIDEO, CID_MPEG4, 25, 0, 0, 1000, {0, 3600, 7200, 10800}},
        ClockCase{"video30", MEDIA_VIDEO, CID_H264, 30, 0, 0, 1000, {0, 3000, 6000, 9000}},
        ClockCase{"video7", MEDIA_VIDEO, CID_H264, 7, 0, 0, 1000, {0, 12857, 25714, 38571, 51429, 64286}},
        ClockCase{"alaw", MEDIA_AUDIO, CID_ALAW, 8000, 1, 0, 320, {0, 3600, 7200, 10800}},
        ClockCase{"pcm49", MEDIA_AUDIO, 49, 8000, 1, 0, 640, {0, 3600, 7200}},
        ClockCase{"pcm50", MEDIA_AUDIO, 50, 8000, 1, 0, 640, {0, 3600, 7200}},
        ClockCase{"pcm51", MEDIA_AUDIO, 51, 8000, 1, 0, 640, {0, 3600, 7200}},
        ClockCase{"pcm52", MEDIA_AUDIO, 52, 8000, 1, 0, 640, {0, 3600, 7200}},
        ClockCase{"pcm16stereo", MEDIA_AUDIO, 49, 8000, 2, 0, 1280, {0, 3600, 7200}},
        ClockCase{"u8NotHalved", MEDIA_AUDIO, CID_PCM_U8, 8000, 1, 0, 640, {0, 7200, 14400}},
        ClockCase{"fixedFrame", MEDIA_AUDIO, CID_MP2, 11025, 2, 1024, 417, {0, 8359, 16718, 25078, 33437}},
        ClockCase{"frameSizeOneIsPerPacket", MEDIA_AUDIO, CID_ALAW, 8000, 1, 1, 320, {0, 3600, 7200}},
        ClockCase{"frozenVideo", MEDIA_VIDEO, CID_H264, 0, 0, 0, 1000, {0, 0, 0}},
        ClockCase{"frozenAudio", MEDIA_AUDIO, CID_ALAW, 0, 1, 0, 320, {0, 0, 0}}),
    [](const ::testing::TestParamInfo<ClockCase>& param) { return std::string(param.param.name); });

TEST_F(MuxCoreTest, AVideoClockAdvancesByTheFrameRateBase) {
    MuxStream* s = video(30000, 1001);
    ASSERT_EQ(Mux_writeHeader(&context), 0);
    // Each frame lasts 90000 * 1001 / 30000 = 3003 units, with no remainder to carry.
    EXPECT_EQ(timestamps(s, 10, 4), (std::vector<int64_t>{0, 3003, 6006, 9009}));
}

TEST_F(MuxCoreTest, TimestampsReachTheFormatWithTheirLow33Bits) {
    MuxStream* s = video(25);
    ASSERT_EQ(Mux_writeHeader(&context), 0);
    const int64_t wrap = int64_t{1} << 33;
    // Setting the value directly leaves the fraction alone, which is fine at 25 fps: 90000 divides
    // evenly by 25, so the numerator stays 12 after each frame.
    s->clock.value = wrap - 1;
    EXPECT_EQ(timestamps(s, 10, 1), std::vector<int64_t>{wrap - 1});
    s->clock.value = wrap;
    EXPECT_EQ(timestamps(s, 10, 1), std::vector<int64_t>{0});
    EXPECT_EQ(s->clock.value, wrap + 3600) << "the clock itself keeps counting";
    s->clock.value = wrap * 3 + 42;
    EXPECT_EQ(timestamps(s, 10, 1), std::vector<int64_t>{42});
}

// Clocks are started only by Mux_writeHeader, so a later stream keeps its zero denominator and
// each of its packets is stamped 0.
TEST_F(MuxCoreTest, AStreamCreatedAfterTheHeaderHasAFrozenClock) {
    video(25);
    ASSERT_EQ(Mux_writeHeader(&context), 0);
    MuxStream* late = audio(CID_ALAW, 8000, 1);
    EXPECT_EQ(timestamps(late, 320, 3), (std::vector<int64_t>{0, 0, 0}));
}

TEST_F(MuxCoreTest, AudioWithoutChannelsIsWrittenButRefusedAndItsClockStays) {
    MuxStream* s = audio(CID_ALAW, 8000, 0);
    ASSERT_EQ(Mux_writeHeader(&context), 0);
    const uint8_t data[1] = {0};
    // Without a channel count, bytes cannot be turned into samples. The error arises after the
    // format has taken the packet, so a caller seeing it must not assume that nothing was written.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Mux_writeFrame(&context, s->index, data, 320), MUX_ERR_NO_AUDIO_SAMPLES);
    EXPECT_EQ(g_log.packets.size(), 3u) << "every packet still reaches the format";
    EXPECT_EQ(s->clock.value, 0);
    EXPECT_EQ(s->clock.num, 4000);

    // A fixed frame size needs no channel count.
    s->codec.frameSize = 160;
    EXPECT_EQ(Mux_writeFrame(&context, s->index, data, 320), 0);
    // The 160 samples count, not the 320 bytes: 160 * 90000 / 8000 = 1800.
    EXPECT_EQ(s->clock.value, 1800);
}

TEST_F(MuxCoreTest, AFailingPacketIsReturnedAndTheClockStays) {
    MuxStream* s = video(25);
    ASSERT_EQ(Mux_writeHeader(&context), 0);
    const uint8_t data[1] = {0};
    g_log.packetResult = -4;
    EXPECT_EQ(Mux_writeFrame(&context, s->index, data, 1), -4);
    // Since the clock did not move, the next packet gets the same timestamp as the failed one.
    EXPECT_EQ(s->clock.value, 0);
    g_log.packetResult = 1;
    EXPECT_EQ(Mux_writeFrame(&context, s->index, data, 1), 1) << "a positive result is passed on";
    EXPECT_EQ(s->clock.value, 3600);
}

// Traces the carry by hand with denominator 7. The numerator starts at 3; adding 3 gives 6, still
// below 7, so the value stays 0. Adding 15 gives 21, which is 3 whole units with remainder 0.
TEST(MuxTimestamp, FractionsCarryExactlyAndFreezeWithoutADenominator) {
    TimestampFraction f{};
    Mux_initTimestamp(&f, 7);
    EXPECT_EQ(f.value, 0);
    EXPECT_EQ(f.num, 3);
    EXPECT_EQ(f.den, 7);
    Mux_advanceTimestamp(&f, 3);
    EXPECT_EQ(f.value, 0);
    EXPECT_EQ(f.num, 6);
    Mux_advanceTimestamp(&f, 15);
    EXPECT_EQ(f.value, 3);
    EXPECT_EQ(f.num, 0);

    TimestampFraction frozen{5, 2, 0};
    // A zero denominator must be caught before the division, and before the increment is added to
    // the numerator.
    Mux_advanceTimestamp(&frozen, 90000);
    EXPECT_EQ(frozen.value, 5);
    EXPECT_EQ(frozen.num, 2) << "nothing changes, not even the numerator";
    Mux_initTimestamp(&frozen, 0);
    EXPECT_EQ(frozen.value | frozen.num | frozen.den, 0);
}

}  // namespace
