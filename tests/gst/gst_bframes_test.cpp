// B-frame streams through every path into every container: x264enc with
// bframes 0, 2 and 3 (high profile), recorded by zentapmux and zentapsink
// in one pipeline, by the tool from the encoded stream, and by a client of
// the library that sends the encoder's access units with decoding times.
// GStreamer reads each file back: every frame is there, in decoding order
// and with the encoder's bytes; an asf frame is presented at the encoder's
// presentation time (within 1 ms), and avi chunk n, in slot n, plays at
// n frame intervals, with the audio beginning where the video does.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "gst_run.h"
#include "inspect_run.h"
#include "temp_dir.h"
#include "zentap.h"

using namespace gsttest;

namespace {

constexpr int FRAMES = 50;  // two groups of pictures at 25 fps
constexpr int64_t INTERVAL_NS = 40000000;

// One buffer as a verbose fakesink reports it.
struct Seen {
    int64_t pts = -1;  // nanoseconds; -1: none
    int64_t dts = -1;
    size_t size = 0;
    bool delta = false;
};

// The buffers that reached the fakesink named `sink`, in order, as
// buffer_times reports them for a pipeline.
std::vector<Seen> buffersAt(const std::string& output, const std::string& sink) {
    std::vector<Seen> seen;
    std::istringstream lines(output);
    std::string name;
    Seen s;
    int delta = 0;
    while (lines >> name >> s.pts >> s.dts >> s.size >> delta) {
        s.delta = delta != 0;
        if (name == sink) seen.push_back(s);
    }
    return seen;
}

std::string verbose(const std::string& pipeline) {
    return runOk(std::string(ZENTAP_BUFFER_TIMES) + " '" + pipeline + "' 2>/dev/null");
}

// The video buffers a demuxer gives for a file, and its audio buffers when
// `audio` is given (the file must then have audio).
void demux(const std::string& file, const std::string& format, std::vector<Seen>* video, std::vector<Seen>* audio) {
    const std::string out = verbose("filesrc location=" + file + " ! " + demuxerOf(format) +
                                    " name=d d.video_0 ! queue ! fakesink name=v" +
                                    (audio != nullptr ? " d.audio_0 ! queue ! fakesink name=a" : ""));
    if (audio == nullptr) {
        *video = buffersAt(out, "v");
        return;
    }
    *video = buffersAt(out, "v");
    *audio = buffersAt(out, "a");
}

class GstBFrames : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { usePlugin(); }
    TempDir dir;
    std::vector<Seen> encoded;  // the encoder's access units, in decoding order

    // The asf file holds every access unit in decoding order, each presented
    // at the encoder's presentation time, relative to the first frame's.
    void expectAsf(const std::string& file) {
        SCOPED_TRACE(file);
        std::vector<Seen> video;
        demux(file, "asf", &video, nullptr);
        ASSERT_EQ(video.size(), encoded.size()) << "frames in the file";
        for (size_t i = 0; i < video.size(); ++i) {
            EXPECT_EQ(video[i].size, encoded[i].size) << "frame " << i;
            const int64_t want = encoded[i].pts - encoded[0].pts;
            const int64_t got = video[i].pts - video[0].pts;
            EXPECT_LE(std::llabs(got - want), 1000000) << "frame " << i << ": presented at " << got << " ns, encoder "
                                                       << want;
        }
    }

    // The avi file holds every access unit in decoding order, chunk n in
    // slot n (no empty chunk), and its audio, if any, begins with the video.
    void expectAvi(const std::string& file, bool withAudio) {
        SCOPED_TRACE(file);
        std::vector<Seen> video, audio;
        demux(file, "avi", &video, withAudio ? &audio : nullptr);
        ASSERT_EQ(video.size(), encoded.size()) << "chunks in the file";
        for (size_t i = 0; i < video.size(); ++i) {
            EXPECT_EQ(video[i].size, encoded[i].size) << "chunk " << i;
            // avidemux gives a delta unit of H.264 its decoding time only.
            const int64_t slot = video[i].dts >= 0 ? video[i].dts : video[i].pts;
            EXPECT_LE(std::llabs(slot - static_cast<int64_t>(i) * INTERVAL_NS), 1000000) << "chunk " << i;
        }
        if (withAudio) {
            ASSERT_FALSE(audio.empty());
            EXPECT_EQ(audio[0].pts, video[0].pts) << "audio and video begin together";
            EXPECT_EQ(audio.size(), encoded.size()) << "audio buffers, one a frame";
        }
    }

    // A client of the library: the encoder's access units, cut from the
    // stream it wrote, sent with decoding times (frame n at n intervals).
    void recordAsClient(const std::string& type, const std::string& stream, const std::string& out) {
        const std::vector<uint8_t> bytes = readFileBytes(stream);
        RecordHandle* h = Zentap_create(type.c_str());
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(Zentap_setRecordFileName(h, out.c_str()), 0);
        Zentap_setVideoFormat(h, ZENTAP_VIDEO_H264, 160, 120, 25);
        ASSERT_EQ(Zentap_start(h, ZENTAP_STREAM_VIDEO, nullptr), 1);
        size_t at = 0;
        std::vector<uint8_t> block;
        for (size_t i = 0; i < encoded.size(); ++i) {
            ASSERT_LE(at + encoded[i].size, bytes.size());
            block.assign(FRAME_HEADER_SIZE, 0);
            const uint32_t fields[3] = {0, static_cast<uint32_t>(encoded[i].size), static_cast<uint32_t>(i * 40)};
            for (int f = 0; f < 3; ++f)
                for (int b = 0; b < 4; ++b) block[4 * f + b] = static_cast<uint8_t>(fields[f] >> (8 * b));
            block[14] = encoded[i].delta ? 0 : 1;
            block.insert(block.end(), bytes.begin() + static_cast<long>(at),
                         bytes.begin() + static_cast<long>(at + encoded[i].size));
            at += encoded[i].size;
            EXPECT_EQ(Zentap_sendOneFrame(h, block.data(), static_cast<int32_t>(block.size())), 0) << "frame " << i;
        }
        EXPECT_EQ(at, bytes.size()) << "the access units make up the stream";
        Zentap_stop(h);
        Zentap_destroy(h);
    }

    std::string toAvi(const std::string& qrf) {
        const std::string avi = qrf + ".avi";
        runOk(std::string(ZENTAP_TOOL_PATH) + " convert --quiet " + qrf + " " + avi);
        return avi;
    }
};

TEST_P(GstBFrames, EveryPathKeepsEveryFrameAtItsTime) {
    Zentap_init();
    const int bframes = GetParam();
    const std::string stream = dir.file("ref.h264");
    std::string pipeline =
        "videotestsrc pattern=ball num-buffers=" + std::to_string(FRAMES) +
        " ! video/x-raw,format=I420,width=160,height=120,framerate=25/1 ! x264enc key-int-max=25 bframes=" +
        std::to_string(bframes) + " ! video/x-h264,profile=high ! h264parse ! tee name=vt"
        " vt. ! queue ! fakesink name=ref vt. ! queue ! filesink location=" + stream +
        " audiotestsrc wave=ticks num-buffers=" + std::to_string(FRAMES) +
        " samplesperbuffer=320 ! audio/x-raw,rate=8000,channels=1 ! alawenc ! tee name=at";
    struct Element {
        const char* name;
        std::string recorder;
    };
    const Element elements[] = {
        {"mux.asf", "zentapmux name=mux_asf format=asf ! filesink location=" + dir.file("mux.asf")},
        {"mux.avi", "zentapmux name=mux_avi format=avi ! filesink location=" + dir.file("mux.avi")},
        {"sink.asf", "zentapsink name=sink_asf location=" + dir.file("sink.asf")},
        {"sink.avi", "zentapsink name=sink_avi location=" + dir.file("sink.avi")},
        {"sink.qrf", "zentapsink name=sink_qrf location=" + dir.file("sink.qrf")},
    };
    for (const Element& e : elements) {
        std::string name = e.name;
        name[name.find('.')] = '_';
        pipeline += " " + e.recorder + " vt. ! queue ! " + name + ".video at. ! queue ! " + name + ".audio";
    }
    encoded = buffersAt(verbose(pipeline), "ref");
    ASSERT_EQ(encoded.size(), static_cast<size_t>(FRAMES));
    if (bframes > 0) {
        size_t reordered = 0;
        for (size_t i = 1; i < encoded.size(); ++i) reordered += encoded[i].pts < encoded[i - 1].pts ? 1 : 0;
        ASSERT_GT(reordered, 0u) << "the encoder made no B-frames";
        ASSERT_LT(encoded[0].dts, encoded[0].pts) << "the first decoding time lies before the presentation";
    }

    for (const char* type : {"asf", "avi", "qrf"}) {
        const std::string t = type;
        runOk(std::string(ZENTAP_TOOL_PATH) + " record --quiet --fps 25 " + stream + " -o " + dir.file("tool." + t));
        recordAsClient(t, stream, dir.file("client." + t));
    }

    expectAsf(dir.file("mux.asf"));
    expectAsf(dir.file("sink.asf"));
    expectAsf(dir.file("tool.asf"));
    expectAsf(dir.file("client.asf"));
    expectAvi(dir.file("mux.avi"), true);
    expectAvi(dir.file("sink.avi"), true);
    expectAvi(toAvi(dir.file("sink.qrf")), true);
    expectAvi(dir.file("tool.avi"), false);
    expectAvi(dir.file("client.avi"), false);
    expectAvi(toAvi(dir.file("tool.qrf")), false);
    expectAvi(toAvi(dir.file("client.qrf")), false);
}

INSTANTIATE_TEST_SUITE_P(, GstBFrames, ::testing::Values(0, 2, 3),
                         [](const ::testing::TestParamInfo<int>& p) { return "BFrames" + std::to_string(p.param); });

}  // namespace
