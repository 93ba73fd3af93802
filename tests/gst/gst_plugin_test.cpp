// The GStreamer plugin in real pipelines: zentapmux behind x264enc and
// alawenc, pushing into filesink and splitmuxsink, and zentapsink writing its
// own file. GStreamer decodes what they write, and the pictures and samples
// are compared with a decode of the very streams that went in (a tee keeps a
// copy of the encoded bytes).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gst_run.h"
#include "inspect_run.h"
#include "temp_dir.h"

using namespace gsttest;

namespace {

constexpr int FRAMES = 100;            // 4 s at 25 fps, a key frame every second
constexpr int AUDIO_BUFFERS = 100;     // 320 samples each: 40 ms, one per frame
constexpr size_t PICTURE = 160 * 120 * 3 / 2;

const std::string kVideoSource =
    "videotestsrc pattern=ball num-buffers=" + std::to_string(FRAMES) +
    " ! video/x-raw,format=I420,width=160,height=120,framerate=25/1 ! x264enc key-int-max=25 bframes=0"
    " ! video/x-h264,profile=constrained-baseline ! h264parse";
const std::string kAudioSource = "audiotestsrc wave=ticks num-buffers=" + std::to_string(AUDIO_BUFFERS) +
                                 " samplesperbuffer=320 ! audio/x-raw,rate=8000,channels=1 ! alawenc";

class GstPlugin : public ::testing::Test {
protected:
    void SetUp() override { usePlugin(); }
    TempDir dir;

    // Records the test sources through `recorder` (an element named m with
    // video and audio pads) and keeps the encoded streams beside it.
    void record(const std::string& recorder, const std::string& audioPad = "audio", bool live = false) {
        const std::string video = live ? "videotestsrc is-live=true " + kVideoSource.substr(13) : kVideoSource;
        const std::string audio = live ? "audiotestsrc is-live=true " + kAudioSource.substr(13) : kAudioSource;
        const std::string pipeline = video + " ! tee name=vt ! queue ! m.video vt. ! queue ! filesink location=" +
                                     dir.file("ref.h264") + " " + audio + " ! tee name=at ! queue ! m." + audioPad +
                                     " at. ! queue ! " + "filesink location=" + dir.file("ref.alaw") + " " + recorder;
        if (recorder.rfind("splitmuxsink", 0) == 0) runSplitmux("gst-launch-1.0 -q " + pipeline);
        else launch(pipeline);
        decodeH264(dir.file("ref.h264"), dir.file("ref.yuv"));
        decodeAlaw(dir.file("ref.alaw"), dir.file("ref.pcm"));
    }

    void expectSameDecode(const std::string& yuv, const std::string& pcm) {
        const std::vector<uint8_t> refYuv = readFileBytes(dir.file("ref.yuv"));
        ASSERT_EQ(refYuv.size(), FRAMES * PICTURE);
        const std::vector<uint8_t> gotYuv = readFileBytes(yuv);
        EXPECT_EQ(gotYuv.size() / PICTURE, static_cast<size_t>(FRAMES)) << "pictures decoded";
        EXPECT_TRUE(gotYuv == refYuv) << "decoded pictures differ from the source's";
        const std::vector<uint8_t> refPcm = readFileBytes(dir.file("ref.pcm"));
        ASSERT_EQ(refPcm.size(), AUDIO_BUFFERS * 320u * 2u);
        EXPECT_TRUE(readFileBytes(pcm) == refPcm) << "decoded samples differ from the source's";
    }
};

TEST_F(GstPlugin, InspectListsThePadsAndProperties) {
    const std::string mux = runOk("gst-inspect-1.0 zentapmux");
    for (const char* text : {"SINK template: 'video'", "SINK template: 'audio'", "SRC template: 'src'",
                             "video/x-h264", "video/mpeg", "audio/x-alaw", "format", "location"})
        EXPECT_NE(mux.find(text), std::string::npos) << text << "\n" << mux;
    const std::string sink = runOk("gst-inspect-1.0 zentapsink");
    for (const char* text : {"SINK template: 'video'", "SINK template: 'audio'", "location", "format"})
        EXPECT_NE(sink.find(text), std::string::npos) << text << "\n" << sink;
}

// zentapmux into filesink, and zentapsink, for each container: the file
// decodes to the pictures and samples of the encoded streams and inspects
// consistent. qrf is read back through the tool's conversion to avi.
struct Route {
    const char* name;
    const char* format;
    bool muxer;  // zentapmux ! filesink, else zentapsink
};

void PrintTo(const Route& route, std::ostream* os) { *os << route.name; }

class GstPluginRoutes : public GstPlugin, public ::testing::WithParamInterface<Route> {};

TEST_P(GstPluginRoutes, FileDecodesToTheSourcePicturesAndSamples) {
    const Route& route = GetParam();
    const std::string format = route.format;
    const std::string out = dir.file(std::string("out.") + format);
    record(route.muxer ? "zentapmux name=m format=" + format + " ! filesink location=" + out
                       : "zentapsink name=m format=" + format + " location=" + out);
    const InspectOutcome inspected = inspectPath(out);
    EXPECT_EQ(inspected.status, 0) << inspected.out << inspected.err;

    std::string playable = out;
    std::string container = format;
    if (format == "qrf") {
        playable = dir.file("out.avi");
        container = "avi";
        runOk(std::string(ZENTAP_TOOL_PATH) + " convert --quiet " + out + " " + playable);
    }
    decodeContainer(playable, container, dir.file("out.yuv"), dir.file("out.pcm"));
    expectSameDecode(dir.file("out.yuv"), dir.file("out.pcm"));
}

INSTANTIATE_TEST_SUITE_P(, GstPluginRoutes,
                         ::testing::Values(Route{"MuxAvi", "avi", true}, Route{"MuxAsf", "asf", true},
                                           Route{"SinkAvi", "avi", false}, Route{"SinkAsf", "asf", false},
                                           Route{"SinkQrf", "qrf", false}),
                         [](const ::testing::TestParamInfo<Route>& p) { return std::string(p.param.name); });

// splitmuxsink drives zentapmux as any muxer: every 2-s segment plays on
// its own, and the segments' pictures, one after another, are the stream's.
// The sources are live: splitmuxsink of this GStreamer version can miss the
// end of a stream that finishes before the pipeline is playing, with its
// own muxers too.
TEST_F(GstPlugin, SplitmuxsinkSegmentsEachPlayAndAddUpToTheStream) {
    for (const char* format : {"avi", "asf"}) {
        SCOPED_TRACE(format);
        const std::string pattern = dir.file(std::string("seg%05d.") + format);
        record("splitmuxsink name=m async-finalize=true muxer-factory=zentapmux "
               "muxer-properties=\"properties,format=" +
               std::string(format) + "\" max-size-time=2000000000 location=" + pattern,
               "audio_0", true);
        std::vector<uint8_t> pictures;
        int segments = 0;
        for (; segments < 10; ++segments) {
            char name[32];
            std::snprintf(name, sizeof name, "seg%05d.%s", segments, format);
            const std::string segment = dir.file(name);
            if (!fileExists(segment)) break;
            const InspectOutcome inspected = inspectPath(segment);
            EXPECT_EQ(inspected.status, 0) << name << "\n" << inspected.out << inspected.err;
            const std::string yuv = dir.file("segment.yuv");
            decodeContainer(segment, format, yuv, "");
            const std::vector<uint8_t> decoded = readFileBytes(yuv);
            EXPECT_GT(decoded.size(), 0u) << name << " decodes to no picture";
            pictures.insert(pictures.end(), decoded.begin(), decoded.end());
        }
        EXPECT_EQ(segments, 2);
        EXPECT_TRUE(pictures == readFileBytes(dir.file("ref.yuv")))
            << "segments hold " << pictures.size() / PICTURE << " pictures of " << FRAMES;
    }
}

// MPEG-4 Part 2 from a real encoder (xvidcore) through mpeg4videoparse and
// zentapmux: every VOP comes back out of the demuxer as it went in, and
// xvidcore decodes them to the encoder's own reconstruction.
TEST_F(GstPlugin, Mpeg4Part2DecodesToTheEncodersPictures) {
    const std::string stream = dir.file("source.m4v");
    const std::string reconstruction = dir.file("source.yuv");
    runOk(std::string(ZENTAP_XVID_ENCODE) + " " + stream + " " + reconstruction + " " + dir.file("vops.txt") +
          " 320 240 25 50 25");
    for (const char* format : {"avi", "asf"}) {
        SCOPED_TRACE(format);
        const std::string out = dir.file(std::string("mpeg4.") + format);
        launch("filesrc location=" + stream + " ! mpeg4videoparse ! zentapmux format=" + format +
               " ! filesink location=" + out);
        const InspectOutcome inspected = inspectPath(out);
        EXPECT_EQ(inspected.status, 0) << inspected.out << inspected.err;
        const std::string frames = dir.file(std::string(format) + "-vop");
        launch("filesrc location=" + out + " ! " + demuxerOf(format) + " ! multifilesink location=" + frames + "%05d");
        std::string list;
        for (int i = 0; i < 50; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "%05d", i);
            list += " " + frames + name;
        }
        const std::string pictures = dir.file(std::string(format) + ".yuv");
        runOk(std::string(ZENTAP_XVID_DECODE) + " " + pictures + list);
        EXPECT_TRUE(readFileBytes(pictures) == readFileBytes(reconstruction)) << "pictures differ from the encoder's";
    }
}

// Failures reach the pipeline as errors, never as a silent success.
TEST_F(GstPlugin, FailuresAreErrorMessages) {
    struct Case {
        const char* name;
        std::string recorder;
        const char* message;
    };
    const Case cases[] = {
        {"unwritable directory", "zentapsink name=m format=avi location=/nonexistent/dir/x.avi",
         "could not start recording"},
        {"disk full", "zentapmux name=m format=avi ! filesink location=/dev/full", "ERROR"},
        {"qrf is no format of the muxer", "zentapmux name=m format=qrf ! fakesink", "could not set property"},
        {"no location", "zentapsink name=m format=qrf", "no file name given"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string output;
        const int status = run("gst-launch-1.0 " + kVideoSource + " ! m.video " + c.recorder, &output);
        EXPECT_NE(status, 0) << output;
        EXPECT_NE(output.find(c.message), std::string::npos) << output;
    }
}

}  // namespace
