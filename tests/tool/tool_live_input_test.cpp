// The pieces of live and segmented recording: frame rates as fractions and
// from the streams' timing information, durations and sizes from the command
// line, the segment name pattern, parameter sets put back in front of a key
// frame, and audio read from a pipe without seeking or waiting.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "es_builder.h"
#include "temp_dir.h"
#include "cli/audio_source.h"
#include "cli/es_reader.h"
#include "cli/frame_rate.h"
#include "cli/live_clock.h"
#include "cli/output_pattern.h"
#include "cli/parameter_sets.h"
#include "cli/quantity.h"

using namespace es_builder;
using namespace zentap_tool;

namespace {

// Calls the tool's parsers and stream helpers directly, without starting the program. Most tests
// walk a table of cases and print the case's text or name on failure. The text parsers return a
// bool and fill a result and a problem text: the result is compared after success, and refusals of
// rates and name patterns must also explain themselves. ParameterSets and LiveClock carry state
// from one call to the next, so their frames are fed in stream order. The audio tests open a pipe
// through its /dev/fd path, which gives them an input that arrives in pieces and cannot seek.
TEST(ToolFrameRate, ParsesWholeDecimalAndFractionalRates) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t num, den, whole;
        const char* shown;
    };
    // Fractions are reduced: 12.5 is 125/10 and becomes 25/2. The nearest whole rate rounds halves
    // up, 12.5 to 13, and does not fall below 1, as 0.01 shows. The text has at most three
    // decimals without trailing zeros, so 24000/1001 reads 23.976. Both 0.01 and 1000 are
    // accepted, while 0.001 and 1001 are refused.
    const std::vector<Case> cases = {
        {"25", true, 25, 1, 25, "25"},
        {"29.97", true, 2997, 100, 30, "29.97"},
        {"30000/1001", true, 30000, 1001, 30, "29.97"},
        {"24000/1001", true, 24000, 1001, 24, "23.976"},
        {"12.5", true, 25, 2, 13, "12.5"},
        {"0.5", true, 1, 2, 1, "0.5"},
        {"0.01", true, 1, 100, 1, "0.01"},
        {"1000", true, 1000, 1, 1000, "1000"},
        {"0", false, 0, 0, 0, ""},
        {"0.001", false, 0, 0, 0, ""},
        {"1001", false, 0, 0, 0, ""},
        {"25/0", false, 0, 0, 0, ""},
        {"25fps", false, 0, 0, 0, ""},
        {"-25", false, 0, 0, 0, ""},
        {"", false, 0, 0, 0, ""},
        {"1.", false, 0, 0, 0, ""},
        {"99999999999999999999", false, 0, 0, 0, ""},
    };
    for (const Case& c : cases) {
        FrameRate rate;
        std::string problem;
        EXPECT_EQ(FrameRate_parse(c.text, rate, problem), c.ok) << c.text;
        if (!c.ok) {
            // A refusal has to say why; the remaining columns mean nothing for it and are skipped.
            EXPECT_FALSE(problem.empty()) << c.text;
            continue;
        }
        EXPECT_EQ(rate.num, c.num) << c.text;
        EXPECT_EQ(rate.den, c.den) << c.text;
        EXPECT_EQ(FrameRate_nearestWhole(rate), c.whole) << c.text;
        EXPECT_EQ(FrameRate_text(rate), c.shown) << c.text;
    }
}

// Frame times are exact for fractional rates, also far into a recording
// (an hour at 29.97 fps holds 107892 frames).
TEST(ToolFrameRate, FrameTimesFollowTheFractionExactly) {
    // The last argument of FrameRate_timeOfFrame is the number of units per second, 1000 for
    // milliseconds and 8000 for a finer clock. 1000 * 1001 / 30000 shortens to 1001 / 30, and the
    // division drops the remainder: frame 1 is at 33 ms, frame 3 at 100 ms, frame 107892 at
    // 3599996 ms. Adding up a rounded 33 ms per frame would drift away from these values.
    const FrameRate ntsc{30000, 1001};
    for (uint64_t index : {0ull, 1ull, 3ull, 30ull, 107892ull, 4000000000ull}) {
        EXPECT_EQ(FrameRate_timeOfFrame(ntsc, index, 1000), index * 1001 / 30) << index;
        EXPECT_EQ(FrameRate_timeOfFrame(ntsc, index, 8000), index * 8008 / 30) << index;
    }
    // Terms too large for the exact arithmetic are approximated, not overflowed.
    const FrameRate odd = FrameRate_make(4294967291ull, 171798691ull);  // about 25
    // 4294967291 / 171798691 is about 25.0000001, so the smaller terms must still round to 25.
    EXPECT_LT(odd.num, kFrameRateTermLimit);
    EXPECT_EQ(FrameRate_nearestWhole(odd), 25u);
}

TEST(ToolFrameRate, ComesFromTheStreamsTimingInformation) {
    struct Case {
        const char* name;
        uint32_t numUnitsInTick, timeScale;
        uint32_t num, den;  // 0/0: unknown
    };
    // H.264 counts two ticks to a frame, so the rate is timeScale / (2 * numUnitsInTick): 50 / 2
    // gives 25, and 60000 / 2002 reduces to 30000/1001. When timing is absent or zero the rate is
    // 0/0, but parsing still succeeds and the picture size is still delivered.
    const std::vector<Case> cases = {
        {"25 fps, as x264 writes it", 1, 50, 25, 1},
        {"29.97 fps", 1001, 60000, 30000, 1001},
        {"no VUI", 0, 0, 0, 0},
        {"zero ticks", 0, 50, 0, 0},
    };
    for (const Case& c : cases) {
        SpsFields fields;
        fields.numUnitsInTick = c.numUnitsInTick;
        fields.timeScale = c.timeScale;
        const Bytes nal = sps(fields);
        PictureSize picture;
        FrameRate rate;
        std::string problem;
        ASSERT_TRUE(H264_parseSps(nal.data(), nal.size(), picture, problem, &rate)) << c.name << ": " << problem;
        EXPECT_EQ(picture.width, 320u) << c.name;
        EXPECT_EQ(rate.num, c.num) << c.name;
        EXPECT_EQ(rate.den, c.den) << c.name;
    }
    struct VolCase {
        uint32_t resolution, increment;
        uint32_t num, den;
    };
    // Here the rate is resolution / increment without the factor of two. An increment of 0 gives
    // the unknown rate 0/0 and not a division by zero.
    for (const VolCase& c : std::vector<VolCase>{{25, 1, 25, 1}, {30000, 1001, 30000, 1001}, {30, 0, 0, 0}}) {
        const Bytes header = vol(176, 144, c.resolution, c.increment);
        PictureSize picture;
        FrameRate rate;
        std::string problem;
        // The first four bytes are the start code; the parser takes what follows it.
        ASSERT_TRUE(Mpeg4_parseVol(header.data() + 4, header.size() - 4, picture, problem, &rate)) << problem;
        EXPECT_EQ(picture.width, 176u);
        EXPECT_EQ(rate.num, c.num) << c.resolution << "/" << c.increment;
        EXPECT_EQ(rate.den, c.den) << c.resolution << "/" << c.increment;
    }
}

TEST(ToolQuantity, ParsesTimesAndSizes) {
    struct Case {
        const char* text;
        bool ok;
        uint64_t value;
    };
    // Times come out in milliseconds and a bare number means seconds: 1.5m is 1.5 * 60 * 1000 =
    // 90000. A time that is zero or under one millisecond, such as 0.0001 s, is refused and not
    // rounded to 0. Signs and exponents are refused too.
    const std::vector<Case> times = {
        {"10", true, 10000},  {"10s", true, 10000},    {"1.5m", true, 90000}, {"2h", true, 7200000},
        {"0.25", true, 250},  {"0.0001", false, 0},    {"0", false, 0},       {"10x", false, 0},
        {"m", false, 0},      {"-1", false, 0},        {"1e3", false, 0},     {"9999999999999999", false, 0},
    };
    for (const Case& c : times) {
        uint64_t ms = 0;
        std::string problem;
        EXPECT_EQ(Quantity_parseTime(c.text, ms, problem), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(ms, c.value) << c.text;
        }
    }
    // The units are powers of 1024 and K may be written in either case: 1.5M is 1.5 * 1048576 =
    // 1572864. 99999999999G would not fit in 64 bits and is refused.
    const std::vector<Case> sizes = {
        {"500000", true, 500000}, {"64K", true, 65536},       {"64k", true, 65536}, {"1.5M", true, 1572864},
        {"2G", true, 2147483648}, {"0", false, 0},            {"10X", false, 0},    {"K", false, 0},
        {"1KB", false, 0},        {"99999999999G", false, 0},
    };
    for (const Case& c : sizes) {
        uint64_t bytes = 0;
        std::string problem;
        EXPECT_EQ(Quantity_parseSize(c.text, bytes, problem), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(bytes, c.value) << c.text;
        }
    }
}

// Names are made here, never by printf with the user's text as the format.
TEST(ToolOutputPattern, TakesOneIntegerConversionAndNothingElse) {
    struct Case {
        const char* pattern;
        const char* name7;  // the name of segment 7; null: refused
    };
    // A width pads with spaces, or with zeros if it starts with 0, and %% becomes one percent
    // sign. Exactly one of %d, %i or %u is required. Other conversions, the - flag, a precision, a
    // * width, a length modifier and a width of 21 are refused.
    const std::vector<Case> cases = {
        {"cam-%05d.avi", "cam-00007.avi"},
        {"cam-%d.avi", "cam-7.avi"},
        {"cam-%3u.qrf", "cam-  7.qrf"},
        {"%i", "7"},
        {"100%%-%02d.asf", "100%-07.asf"},
        {"cam.avi", nullptr},
        {"%d-%d.avi", nullptr},
        {"%s.avi", nullptr},
        {"%n%d.avi", nullptr},
        {"%x.avi", nullptr},
        {"%ld.avi", nullptr},
        {"%-5d.avi", nullptr},
        {"%.3d.avi", nullptr},
        {"%*d.avi", nullptr},
        {"%21d.avi", nullptr},
        {"cam-%", nullptr},
    };
    for (const Case& c : cases) {
        OutputPattern pattern;
        std::string problem;
        const bool ok = pattern.parse(c.pattern, problem);
        EXPECT_EQ(ok, c.name7 != nullptr) << c.pattern << ": " << problem;
        if (ok) {
            EXPECT_EQ(pattern.name(7), c.name7) << c.pattern;
        } else {
            EXPECT_FALSE(problem.empty()) << c.pattern;
        }
    }
    OutputPattern wide;
    std::string problem;
    // Width 20 is accepted and is also the number of digits of the largest 64-bit value, so that
    // number fills the field without padding or loss.
    ASSERT_TRUE(wide.parse("%020d", problem));
    EXPECT_EQ(wide.name(18446744073709551615ull), "18446744073709551615");
}

// Joins the units in the order given into the single buffer that ParameterSets works on.
Bytes annexB(const std::vector<Bytes>& units) {
    Bytes stream;
    for (const Bytes& unit : units) append(stream, unit, true);
    return stream;
}

// The calls go in a fixed order: observe remembers the sets a frame carries and returns true if
// the frame has them itself; missingSize tells how many bytes it lacks; insertInto writes the
// completed frame to a buffer with room for both and returns its length.
TEST(ToolParameterSets, PutsTheLastSetsSeenInFrontOfAKeyFrameWithoutThem) {
    SpsFields first;
    SpsFields second;
    // The different width makes the second SPS differ from the first, so inserting the outdated
    // one would be noticed.
    second.widthInMbs = 40;
    // A key frame with its sets, then a later one with different sets, then
    // key frames without any.
    ParameterSets sets(VideoCodec::H264);
    // Data and size come from two equal temporaries, which both live until the whole expression
    // has been evaluated.
    EXPECT_TRUE(sets.observe(annexB({aud(), sps(first), pps(), sei(), slice(true, 0)}).data(),
                             annexB({aud(), sps(first), pps(), sei(), slice(true, 0)}).size()));
    const Bytes withSets = annexB({sps(second), pps(), slice(true, 0)});
    EXPECT_TRUE(sets.observe(withSets.data(), withSets.size()));
    EXPECT_EQ(sets.missingSize(withSets.data(), withSets.size()), 0u);

    struct Case {
        const char* name;
        std::vector<Bytes> frame;
        std::vector<Bytes> expected;
    };
    // The sets go behind an access unit delimiter, which has to stay first, but ahead of the SEI
    // and the slice. In the last case the frame has its own PPS, so just the SPS is added, in
    // front of it.
    const std::vector<Case> cases = {
        {"bare key frame", {slice(true, 0)}, {sps(second), pps(), slice(true, 0)}},
        {"after its delimiter", {aud(), sei(), slice(true, 0)}, {aud(), sps(second), pps(), sei(), slice(true, 0)}},
        {"only the set it lacks", {pps(), slice(true, 0)}, {sps(second), pps(), slice(true, 0)}},
    };
    for (const Case& c : cases) {
        const Bytes frame = annexB(c.frame);
        EXPECT_FALSE(sets.observe(frame.data(), frame.size())) << c.name;
        Bytes out(frame.size() + sets.missingSize(frame.data(), frame.size()));
        // Cutting the buffer to the returned length makes a wrong length fail the comparison below
        // as well.
        out.resize(sets.insertInto(frame.data(), frame.size(), out.data()));
        EXPECT_TRUE(out == annexB(c.expected)) << c.name;
    }
    // Nothing remembered: nothing to add.
    ParameterSets none(VideoCodec::H264);
    const Bytes bare = annexB({slice(true, 0)});
    EXPECT_FALSE(none.observe(bare.data(), bare.size()));
    EXPECT_EQ(none.missingSize(bare.data(), bare.size()), 0u);
}

// In MPEG-4 the four headers are kept and put back as one block, in their original order. The
// later frame starts with a group-of-VOPs header, and the block has to come before that too, not
// just before the VOP.
TEST(ToolParameterSets, PutsTheVolHeadersInFrontOfAnIVopWithoutThem) {
    Bytes headers;
    for (const Bytes& b : {visualObjectSequence(), visualObject(), videoObject(), vol(352, 288)}) {
        headers.insert(headers.end(), b.begin(), b.end());
    }
    Bytes first = headers;
    const Bytes iVop = vop(0);
    first.insert(first.end(), iVop.begin(), iVop.end());
    ParameterSets sets(VideoCodec::Mpeg4Part2);
    EXPECT_TRUE(sets.observe(first.data(), first.size()));
    Bytes later = groupOfVops();
    later.insert(later.end(), iVop.begin(), iVop.end());
    EXPECT_FALSE(sets.observe(later.data(), later.size()));
    // An assertion and not an expectation, because the output buffer below is sized on the
    // strength of it.
    ASSERT_EQ(sets.missingSize(later.data(), later.size()), headers.size());
    Bytes out(later.size() + headers.size());
    out.resize(sets.insertInto(later.data(), later.size(), out.data()));
    Bytes expected = headers;
    expected.insert(expected.end(), later.begin(), later.end());
    EXPECT_TRUE(out == expected);
}

// Live timestamps: the stream's cadence where frames waited in the pipe, the
// arrival clock where the tool waited for them and they came late.
TEST(ToolLiveClock, KeepsTheCadenceOfFramesThatWaitedAndTheGapsOfACameraThatPaused) {
    // A read: when it returned (ms), how long it waited (-1: it did not), and
    // the frames it brought; the times expected for them.
    struct Read {
        // Read times are on an arbitrary clock; the expected times count from the first frame, so
        // a read at 1041 after a first one at 1000 gives 41.
        uint64_t ms;
        int64_t waitedMs;
        std::vector<uint32_t> expected;
    };
    struct Case {
        const char* name;
        FrameRate rate;
        std::vector<Read> reads;
    };
    // Lists evenly spaced times: run(50, 80, 40) is 80, 120 and so on up to 2040.
    auto run = [](unsigned count, uint32_t firstTime, uint32_t step) {
        std::vector<uint32_t> times;
        for (unsigned i = 0; i < count; ++i) times.push_back(firstTime + i * step);
        return times;
    };
    const FrameRate pal{25, 1};
    // In the busy case 21 waiting frames continue from 40 at 80 and end at 880, though the read
    // came at 920. Five frames after a pause are counted back from the read: 2080, 2040 down to
    // 1920. When the cadence would run past the read, it is capped at 75, and the next frames
    // follow 1 ms apart so that times still increase. In the last case the tenth frame, at 360,
    // belongs to the read at 5000, so zero lies at 4640 and the read at 5400 gives 760.
    const std::vector<Case> cases = {
        {"on time, each frame waited for: the arrival clock", pal,
         {{1000, 5, {0}}, {1041, 38, {41}}, {1079, 35, {79}}, {1122, 40, {122}}}},
        {"the tool stopped 2 s while it waited: 50 frames in one read keep the cadence", pal,
         {{1000, 5, {0}}, {1040, 35, {40}}, {3040, 1995, run(50, 80, 40)}, {3080, 38, {2080}}}},
        {"the tool busy 840 ms: the frames waiting keep the cadence", pal,
         {{1000, 5, {0}}, {1040, 35, {40}}, {1920, -1, run(21, 80, 40)}, {1961, 20, {961}}}},
        {"the camera paused 2 s: the frame after the pause comes when it came", pal,
         {{1000, 5, {0}}, {1040, 35, {40}}, {3080, 2030, {2080}}, {3120, 35, {2120}}}},
        {"the camera paused 2 s and sent 5 frames at once: they end at the read", pal,
         {{1000, 5, {0}}, {1040, 35, {40}}, {3080, 2030, {1920, 1960, 2000, 2040, 2080}}, {3120, 35, {2120}}}},
        {"a backlog is never later than its read: the camera runs faster than its rate", pal,
         {{1000, 5, {0}}, {1030, -1, {30}}, {1060, -1, {60}}, {1075, -1, {75, 76, 77}}}},
        {"29.97 fps: the cadence follows the fraction", FrameRate{30000, 1001},
         {{1000, 5, {0}}, {2000, -1, {33, 66, 100, 133, 166, 200, 233}}}},
        {"a first read of many frames: time 0 is when the first came, at the cadence before the read", pal,
         {{5000, -1, run(10, 0, 40)}, {5400, 20, {760}}}},
    };
    for (const Case& c : cases) {
        // One clock serves the whole case because each stamp depends on those before it; a new
        // case needs a fresh one.
        LiveClock clock;
        for (const Read& read : c.reads) {
            for (size_t i = 0; i < read.expected.size(); ++i) {
                ReadTiming timing;
                timing.ms = read.ms;
                timing.waited = read.waitedMs >= 0;
                timing.waitedMs = read.waitedMs >= 0 ? static_cast<uint64_t>(read.waitedMs) : 0;
                // The frames of one read share its time and are told apart by their index and the
                // total, which lets the clock count back from the last frame.
                timing.frames = static_cast<uint32_t>(read.expected.size());
                timing.index = static_cast<uint32_t>(i);
                EXPECT_EQ(clock.stamp(timing, c.rate), read.expected[i])
                    << c.name << ": read at " << read.ms << ", frame " << i;
            }
        }
    }
}

// A WAV file from a streaming writer, through a pipe: the data size says 0
// or 0xFFFFFFFF and the audio runs to the end of the input; nothing seeks.
TEST(ToolAudioSource, ReadsAStreamingWavFileFromAPipe) {
    for (uint32_t declared : {0xFFFFFFFFu, 0u, 5000u}) {
        // The LIST chunk has an odd size of 3 and therefore a padding byte, which the reader must
        // skip to find the next chunk. The format chunk declares format 6, one channel, 8000 Hz
        // (0x1F40, low byte first) and 8 bits.
        Bytes wav = {'R', 'I', 'F', 'F', 0xFF, 0xFF, 0xFF, 0xFF, 'W', 'A', 'V', 'E', 'L', 'I', 'S', 'T', 3, 0, 0, 0,
                     'a', 'b', 'c', 0,   'f',  'm',  't',  ' ',  18,  0,   0,   0,   6,   0,   1,   0,   0x40, 0x1F,
                     0,   0,   0x40, 0x1F, 0, 0,   1,   0,   8,   0,   0,   0,   'd', 'a', 't', 'a'};
        // The size is written low byte first: 5000 is 0x1388 and becomes 88 13 00 00.
        for (int i = 0; i < 4; ++i) wav.push_back(static_cast<uint8_t>(declared >> (8 * i)));
        Bytes samples(8000);
        for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint8_t>(i * 13);
        wav.insert(wav.end(), samples.begin(), samples.end());
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        // Writing from a second thread lets the audio arrive while it is being read. Closing the
        // write end afterwards is what ends the input for the two cases without a real size.
        std::thread writer([&] {
            size_t done = 0;
            while (done < wav.size()) {
                // A write may take fewer bytes than offered, so the position advances by what was
                // really written.
                const ssize_t wrote = ::write(ends[1], wav.data() + done, std::min<size_t>(700, wav.size() - done));
                if (wrote <= 0) break;
                done += static_cast<size_t>(wrote);
            }
            ::close(ends[1]);
        });
        AudioSource audio;
        const std::string path = "/dev/fd/" + std::to_string(ends[0]);
        ASSERT_TRUE(audio.open(path)) << audio.problem();
        EXPECT_TRUE(audio.isWav());
        EXPECT_TRUE(audio.streaming());
        Bytes back;
        uint8_t share[320];
        // read may fill less than the buffer, so just the bytes it reports are kept; 0 means the
        // end.
        for (size_t got; (got = audio.read(share, sizeof share)) > 0;) back.insert(back.end(), share, share + got);
        // The test's own read end stays open until the writer has finished, because writing to a
        // pipe without a reader raises SIGPIPE. With 5000 declared, the reader stops before the
        // last 3000 bytes.
        writer.join();
        ::close(ends[0]);
        // A real size limits the audio even though more bytes follow; with 0 or 0xFFFFFFFF the
        // full 8000 are expected.
        const size_t expected = declared == 5000u ? 5000u : samples.size();
        EXPECT_TRUE(back == Bytes(samples.begin(), samples.begin() + static_cast<long>(expected))) << declared;
    }
}

// Live audio takes what has arrived and does not wait for the rest.
TEST(ToolAudioSource, TakesWhatHasArrivedWithoutWaiting) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    // 500 bytes fit in the pipe's buffer, so this thread can write them before anything reads.
    const Bytes first(500, 0xD5);
    ASSERT_EQ(::write(ends[1], first.data(), first.size()), static_cast<ssize_t>(first.size()));
    AudioSource audio;
    ASSERT_TRUE(audio.open("/dev/fd/" + std::to_string(ends[0]))) << audio.problem();
    EXPECT_FALSE(audio.isWav());
    uint8_t out[2000];
    // Whatever open read to tell raw audio from WAV must be handed out here too, or fewer than 500
    // bytes would come back.
    EXPECT_EQ(audio.readArrived(out, sizeof out), first.size());
    // The write end is still open, so this 0 means nothing has arrived yet, not that the input is
    // over.
    EXPECT_EQ(audio.readArrived(out, sizeof out), 0u) << "nothing more has come";
    ASSERT_EQ(::write(ends[1], first.data(), 300), 300);
    EXPECT_EQ(audio.readArrived(out, sizeof out), 300u);
    ::close(ends[1]);
    EXPECT_EQ(audio.readArrived(out, sizeof out), 0u);
    // readArrived returns 0 in both situations; a 0 from read, which may wait for data, marks the
    // end. It returns at once here because the write end is closed.
    EXPECT_EQ(audio.read(out, sizeof out), 0u) << "the end of the input";
    ::close(ends[0]);
}

}  // namespace
