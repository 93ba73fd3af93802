// The elements' properties, caps and stream cases in real pipelines: the
// format property as an enum, zentapsink's format from the file's
// extension, a new picture size, audio without timestamps, asf audio at its
// own time up to its end, NULL without EOS, and files that decode on their
// own when the camera sends its parameter sets once.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "gst_run.h"
#include "inspect_run.h"
#include "temp_dir.h"
#include "zentap.h"

using namespace gsttest;

namespace {

constexpr size_t PICTURE = 160 * 120 * 3 / 2;

std::string video(int frames, const std::string& encoder = "x264enc key-int-max=25 bframes=0") {
    return "videotestsrc pattern=ball num-buffers=" + std::to_string(frames) +
           " ! video/x-raw,format=I420,width=160,height=120,framerate=25/1 ! " + encoder +
           " ! h264parse ! video/x-h264,stream-format=byte-stream,alignment=au";
}

std::string audio(int buffers, int samples) {
    return "audiotestsrc wave=ticks num-buffers=" + std::to_string(buffers) +
           " samplesperbuffer=" + std::to_string(samples) + " ! audio/x-raw,rate=8000,channels=1 ! alawenc";
}

size_t decodedPictures(TempDir& dir, const std::string& file, const std::string& format) {
    const std::string yuv = dir.file("decoded.yuv");
    std::remove(yuv.c_str());
    if (format == "h264") {
        decodeH264(file, yuv);
    } else {
        decodeContainer(file, format, yuv, "");
    }
    return readFileBytes(yuv).size() / PICTURE;
}

std::string head(const std::string& file, size_t n) {
    const std::vector<uint8_t> bytes = readFileBytes(file);
    return std::string(bytes.begin(), bytes.begin() + static_cast<long>(std::min(n, bytes.size())));
}

class GstElementCases : public ::testing::Test {
protected:
    void SetUp() override { usePlugin(); }
    TempDir dir;
};

// gst-launch refuses a format that is not one of the element's values, and
// gst-inspect lists the values.
TEST_F(GstElementCases, FormatIsAnEnumOfTheElementsContainers) {
    const struct {
        const char* element;
        const char* value;
        bool taken;
    } cases[] = {
        {"zentapmux", "asf", true},  {"zentapmux", "avi", true},   {"zentapmux", "qrf", false},
        {"zentapmux", "mp4", false}, {"zentapmux", "ASF", false},  {"zentapsink", "qrf", true},
        {"zentapsink", "Qrf", false}, {"zentapsink", "mp4", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.element) + " format=" + c.value);
        const std::string out = dir.file("f.out");
        const std::string recorder = std::string(c.element) + " format=" + c.value +
                                     (std::string(c.element) == "zentapmux" ? " ! filesink location=" + out
                                                                             : " location=" + out);
        std::string output;
        const int status = run("gst-launch-1.0 -q " + video(5) + " ! " + recorder, &output);
        EXPECT_EQ(status == 0, c.taken) << output;
        if (!c.taken) {
            EXPECT_NE(output.find("could not set property \"format\""), std::string::npos) << output;
        }
    }
    const std::string mux = runOk("gst-inspect-1.0 zentapmux");
    EXPECT_NE(mux.find("Enum \"ZentapMuxFormat\""), std::string::npos) << mux;
    EXPECT_EQ(mux.find("): qrf"), std::string::npos) << mux;
    const std::string sink = runOk("gst-inspect-1.0 zentapsink");
    for (const char* value : {"): asf", "): avi", "): qrf"}) EXPECT_NE(sink.find(value), std::string::npos) << sink;
}

// Without format, zentapsink writes the container its location names.
TEST_F(GstElementCases, SinkTakesTheFormatFromTheExtension) {
    const struct {
        const char* name;
        std::string magic;
    } cases[] = {
        {"a.asf", std::string("\x30\x26\xB2\x75", 4)},
        {"b.AVI", "RIFF"},
        {"c.qrf", ""},
        {"d.mkv", "RIFF"},
        {"e", "RIFF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir.file(c.name);
        launch(video(10) + " ! zentapsink location=" + out);
        const InspectOutcome inspected = inspectPath(out, true);
        EXPECT_EQ(inspected.status, 0) << inspected.out << inspected.err;
        const std::string name = c.name;
        const std::string type = name.find(".asf") != std::string::npos   ? "\"format\": \"asf\""
                                 : name.find(".qrf") != std::string::npos ? "\"format\": \"qrf\""
                                                                          : "\"format\": \"avi\"";
        EXPECT_NE(inspected.out.find(type), std::string::npos) << inspected.out;
        if (!c.magic.empty()) {
            EXPECT_EQ(head(out, c.magic.size()), c.magic);
        }
    }
    // An explicit format wins over the extension.
    const std::string out = dir.file("f.avi");
    launch(video(10) + " ! zentapsink format=asf location=" + out);
    EXPECT_EQ(head(out, 4), std::string("\x30\x26\xB2\x75", 4));
}

// A new picture size: zentapsink completes the file and begins the next one
// with the new size; zentapmux, whose output is one file, fails.
TEST_F(GstElementCases, NewPictureSizeIsANewFileInTheSinkAndAnErrorInTheMuxer) {
    const std::string sizes =
        " videotestsrc num-buffers=25 ! video/x-raw,format=I420,width=160,height=120,framerate=25/1 ! c."
        " videotestsrc num-buffers=25 ! video/x-raw,format=I420,width=320,height=240,framerate=25/1 ! c.";
    const std::string encode = "concat name=c ! x264enc key-int-max=25 bframes=0 ! h264parse ! ";
    for (const char* format : {"avi", "asf"}) {
        SCOPED_TRACE(format);
        const std::string first = dir.file(std::string("size.") + format);
        const std::string second = dir.file(std::string("size-1.") + format);
        launch(encode + "zentapsink location=" + first + sizes);
        const struct {
            std::string file;
            int width;
        } files[] = {{first, 160}, {second, 320}};
        for (const auto& f : files) {
            const InspectOutcome inspected = inspectPath(f.file, true);
            EXPECT_EQ(inspected.status, 0) << inspected.out << inspected.err;
            EXPECT_NE(inspected.out.find("\"width\": " + std::to_string(f.width)), std::string::npos)
                << inspected.out;
            const std::string yuv = dir.file("size.yuv");
            decodeContainer(f.file, format, yuv, "");
            EXPECT_EQ(readFileBytes(yuv).size(), 25u * f.width * f.width * 3 / 4 * 3 / 2) << f.file;
        }
        std::string output;
        const int status = run("gst-launch-1.0 " + encode + "zentapmux format=" + format +
                                   " ! filesink location=" + dir.file("mux.out") + sizes,
                               &output);
        EXPECT_NE(status, 0) << output;
        EXPECT_NE(output.find("picture size changed from 160x120 to 320x240"), std::string::npos) << output;
    }
}

// Audio buffers without timestamps (a raw file) follow one another: all of
// the audio is recorded.
TEST_F(GstElementCases, AudioWithoutTimestampsFollowsTheAudioBefore) {
    const std::string raw = dir.file("audio.alaw");
    launch(audio(100, 320) + " ! filesink location=" + raw);
    for (const char* format : {"avi", "asf"}) {
        SCOPED_TRACE(format);
        const std::string out = dir.file(std::string("untimed.") + format);
        launch(video(100) + " ! zentapmux name=m format=" + format + " ! filesink location=" + out +
               " filesrc location=" + raw + " blocksize=320 ! audio/x-alaw,rate=8000,channels=1 ! m.audio");
        const std::string pcm = dir.file("untimed.pcm");
        decodeContainer(out, format, "", pcm);
        const std::string ref = dir.file("ref.pcm");
        decodeAlaw(raw, ref);
        EXPECT_TRUE(readFileBytes(pcm) == readFileBytes(ref)) << readFileBytes(pcm).size() << " bytes of "
                                                              << readFileBytes(ref).size();
    }
}

// In asf each audio payload carries the time of its own first sample, and
// the audio after the last frame is recorded to its end within the play
// duration: 512-ms buffers beside 4 s of video.
TEST_F(GstElementCases, AsfAudioCarriesItsOwnTimeToItsEnd) {
    const std::string out = dir.file("audio.asf");
    launch(video(100) + " ! zentapmux name=m format=asf ! filesink location=" + out + " " + audio(10, 4096) +
           " ! m.audio");
    const std::string times = runOk(std::string(ZENTAP_BUFFER_TIMES) + " 'filesrc location=" + out +
                                    " ! asfdemux name=d d.audio_0 ! queue ! fakesink name=a" +
                                    " d.video_0 ! queue ! fakesink name=v' 2>/dev/null");
    std::istringstream lines(times);
    std::string name;
    int64_t pts = 0, dts = 0;
    size_t size = 0;
    int delta = 0;
    std::vector<int64_t> audioTimes;
    while (lines >> name >> pts >> dts >> size >> delta) {
        if (name == "a") audioTimes.push_back(pts);
    }
    ASSERT_EQ(audioTimes.size(), 10u) << times;
    for (size_t i = 0; i < audioTimes.size(); ++i)
        EXPECT_LE(std::llabs(audioTimes[i] - audioTimes[0] - static_cast<int64_t>(i) * 512000000), 1000000)
            << "audio buffer " << i;
    const std::string pcm = dir.file("audio.pcm");
    decodeContainer(out, "asf", "", pcm);
    EXPECT_EQ(readFileBytes(pcm).size(), 10u * 4096 * 2) << "decoded samples";
}

// Set to NULL without EOS (gst-launch-1.0 interrupted without -e),
// zentapsink still completes its file.
TEST_F(GstElementCases, SinkCompletesItsFileAtNullWithoutEos) {
    std::string sinks;
    for (const char* format : {"avi", "asf", "qrf"})
        sinks += std::string(" t. ! queue ! zentapsink location=") + dir.file(std::string("null.") + format);
    std::string output;
    run("timeout -s INT 3 gst-launch-1.0 videotestsrc is-live=true pattern=ball"
        " ! video/x-raw,format=I420,width=160,height=120,framerate=25/1 ! x264enc key-int-max=25 bframes=0"
        " tune=zerolatency ! h264parse ! tee name=t" + sinks,
        &output);
    for (const char* format : {"avi", "asf", "qrf"}) {
        SCOPED_TRACE(format);
        const InspectOutcome inspected = inspectPath(dir.file(std::string("null.") + format), true);
        EXPECT_EQ(inspected.status, 0) << output << inspected.out << inspected.err;
        EXPECT_NE(inspected.out.find("\"videoFrames\": "), std::string::npos) << inspected.out;
        EXPECT_EQ(inspected.out.find("\"videoFrames\": 0,"), std::string::npos) << "frames recorded\n" << inspected.out;
    }
}

// A camera that sends its parameter sets once, with the first key frame:
// every file of splitmuxsink and of the tool's segments decodes on its own,
// and so does every file a library client rotates at key frames.
TEST_F(GstElementCases, RotatedFilesDecodeOnTheirOwnWithParameterSetsSentOnce) {
    // The encoder repeats its sets at every IDR picture: the stream keeps
    // them in its first access unit only.
    const std::string encoded = dir.file("encoded.h264");
    const std::string stream = dir.file("once.h264");
    const std::string au = runOk(
        std::string(ZENTAP_BUFFER_TIMES) + " '" + video(100, "x264enc key-int-max=25 bframes=2") +
        " ! tee name=t t. ! queue ! fakesink name=au t. ! queue ! filesink location=" + encoded + "' 2>/dev/null");
    struct Unit {
        size_t at, size;
        bool key;
    };
    std::vector<Unit> units;
    std::vector<uint8_t> bytes;
    {
        const std::vector<uint8_t> all = readFileBytes(encoded);
        std::istringstream lines(au);
        std::string name;
        int64_t pts = 0, dts = 0;
        size_t size = 0, at = 0;
        int delta = 0;
        while (lines >> name >> pts >> dts >> size >> delta) {
            ASSERT_LE(at + size, all.size());
            const size_t begin = bytes.size();
            // NAL units from start code to start code; SPS (7) and PPS (8)
            // are left out after the first access unit.
            size_t nal = at;
            while (nal < at + size) {
                size_t next = nal + 3;
                while (next + 3 <= at + size && !(all[next] == 0 && all[next + 1] == 0 && all[next + 2] == 1)) ++next;
                if (next + 3 > at + size) next = at + size;
                size_t code = nal;
                while (all[code] == 0) ++code;
                const unsigned type = all[code + 1] & 0x1Fu;
                if (units.empty() || (type != 7 && type != 8))
                    bytes.insert(bytes.end(), all.begin() + static_cast<long>(nal),
                                 all.begin() + static_cast<long>(next));
                nal = next;
            }
            units.push_back({begin, bytes.size() - begin, delta == 0});
            at += size;
        }
        ASSERT_EQ(at, all.size());
        ASSERT_EQ(units.size(), 100u);
        FILE* f = std::fopen(stream.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    size_t spsCount = 0;
    for (size_t i = 0; i + 4 < bytes.size(); ++i)
        spsCount += bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && (bytes[i + 3] & 0x1F) == 7 ? 1 : 0;
    ASSERT_EQ(spsCount, 1u) << "the stream carries its sets once";
    ASSERT_EQ(decodedPictures(dir, encoded, "h264"), 100u);

    for (const char* format : {"avi", "asf"}) {
        SCOPED_TRACE(std::string("splitmuxsink ") + format);
        runSplitmux("gst-launch-1.0 -q filesrc location=" + stream +
                    " ! h264parse ! splitmuxsink async-finalize=true muxer-factory=zentapmux"
               " muxer-properties=\"properties,format=" + std::string(format) +
               "\" max-size-time=1000000000 location=" + dir.file(std::string("split%02d.") + format));
        for (int i = 0; i < 4; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "split%02d.%s", i, format);
            EXPECT_EQ(decodedPictures(dir, dir.file(name), format), 25u) << name;
        }
    }
    // The same with the first muxer's thread held at its start until the
    // second file's muxer has started, its queue taking the first file's
    // frames meanwhile: the first muxer handles them after splitmuxsink
    // has moved the stream on, as a busy machine may have it do.
    for (const char* format : {"avi", "asf"}) {
        SCOPED_TRACE(std::string("splitmuxsink, first muxer late, ") + format);
        runSplitmux(std::string(ZENTAP_LATE_MUXER) + " 'filesrc location=" + stream +
              " ! h264parse ! splitmuxsink async-finalize=true muxer-factory=zentapmux"
              " muxer-properties=\"properties,format=" + std::string(format) +
              ",latency=(guint64)2000000000\" max-size-time=1000000000 location=" +
              dir.file(std::string("late%02d.") + format) + "'");
        for (int i = 0; i < 4; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "late%02d.%s", i, format);
            EXPECT_EQ(decodedPictures(dir, dir.file(name), format), 25u) << name;
        }
    }
    for (const char* format : {"avi", "asf", "qrf"}) {
        SCOPED_TRACE(std::string("tool ") + format);
        runOk(std::string(ZENTAP_TOOL_PATH) + " record --quiet --fps 25 --segment-time 1 " + stream + " -o " +
              dir.file(std::string("tool%02d.") + format));
        for (int i = 0; i < 4; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "tool%02d.%s", i, format);
            std::string file = dir.file(name);
            std::string container = format;
            if (container == "qrf") {
                runOk(std::string(ZENTAP_TOOL_PATH) + " convert --quiet " + file + " " + file + ".avi");
                file += ".avi";
                container = "avi";
            }
            EXPECT_EQ(decodedPictures(dir, file, container), 25u) << name;
        }
    }

    // A library client rotating at every key frame. asf and qrf go on in
    // the running recorder (its start completes the file); avi records once
    // per handle, and the next handle is given the frame that carried the
    // sets as a block without the key-frame flag, which it drops and keeps
    // the sets of.
    Zentap_init();
    for (const char* format : {"avi", "asf", "qrf"}) {
        SCOPED_TRACE(std::string("client ") + format);
        const std::string type = format;
        RecordHandle* h = nullptr;
        int files = 0;
        std::vector<uint8_t> block;
        auto blockOf = [&](const Unit& u, size_t n, bool key) {
            block.assign(FRAME_HEADER_SIZE, 0);
            const uint32_t fields[3] = {0, static_cast<uint32_t>(u.size), static_cast<uint32_t>(n * 40)};
            for (int f = 0; f < 3; ++f)
                for (int b = 0; b < 4; ++b) block[4 * f + b] = static_cast<uint8_t>(fields[f] >> (8 * b));
            block[14] = key ? 1 : 0;
            block.insert(block.end(), bytes.begin() + static_cast<long>(u.at),
                         bytes.begin() + static_cast<long>(u.at + u.size));
            return static_cast<int32_t>(block.size());
        };
        for (size_t n = 0; n < units.size(); ++n) {
            if (units[n].key) {
                const std::string name = dir.file("client" + std::to_string(files++) + "." + type);
                if (h == nullptr || type == "avi") {
                    if (h != nullptr) {
                        Zentap_stop(h);
                        Zentap_destroy(h);
                    }
                    h = Zentap_create(format);
                    Zentap_setVideoFormat(h, ZENTAP_VIDEO_H264, 160, 120, 25);
                    Zentap_setRecordFileName(h, name.c_str());
                    ASSERT_EQ(Zentap_start(h, ZENTAP_STREAM_VIDEO, nullptr), 1);
                    const int32_t length = blockOf(units[0], 0, false);
                    Zentap_sendOneFrame(h, block.data(), length);  // dropped: before the first key frame
                } else {
                    Zentap_setRecordFileName(h, name.c_str());
                    ASSERT_EQ(Zentap_start(h, ZENTAP_STREAM_VIDEO, nullptr), 1);
                }
            }
            const int32_t length = blockOf(units[n], n, units[n].key);
            EXPECT_EQ(Zentap_sendOneFrame(h, block.data(), length), 0) << "frame " << n;
        }
        Zentap_stop(h);
        Zentap_destroy(h);
        ASSERT_EQ(files, 4);
        for (int i = 0; i < files; ++i) {
            std::string file = dir.file("client" + std::to_string(i) + "." + type);
            std::string container = type;
            if (container == "qrf") {
                runOk(std::string(ZENTAP_TOOL_PATH) + " convert --quiet " + file + " " + file + ".avi");
                file += ".avi";
                container = "avi";
            }
            EXPECT_EQ(decodedPictures(dir, file, container), 25u) << file;
        }
    }
}

}  // namespace

namespace {

// A key-unit seek in GStreamer lands on a key frame at or before the asked
// time, never after it (which would skip what was asked for), and within
// two index intervals (asf's Simple Index times include the 200-ms preroll,
// as its presentation times do; asfdemux looks them up without it and so may
// take the entry before) or one key-frame interval (avi).
TEST_F(GstElementCases, KeyFrameSeeksLandAtOrBeforeTheAskedTime) {
    for (const char* format : {"asf", "avi"}) {
        SCOPED_TRACE(format);
        const std::string out = dir.file(std::string("seek.") + format);
        launch(video(250) + " ! zentapmux format=" + format + " ! filesink location=" + out);
        for (int asked : {500, 1000, 1100, 2500, 3900, 5000, 7300, 9900}) {
            const std::string landed = runOk(std::string(ZENTAP_SEEK_KEY_FRAME) + " " + out + " " +
                                             demuxerOf(format) + " " + std::to_string(asked));
            const int at = std::atoi(landed.c_str());
            EXPECT_LE(at, asked) << "seek to " << asked << " ms";
            EXPECT_GE(at, asked - (std::string(format) == "asf" ? 2000 : 1000)) << "seek to " << asked << " ms";
            EXPECT_EQ(at % 1000, 0) << "a key frame every second";
        }
    }
}

}  // namespace
