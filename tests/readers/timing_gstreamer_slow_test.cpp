// When frames play, as GStreamer's demuxers time them: cameras with clocks of
// every kind are recorded into avi and asf, and into qrf converted to avi by
// the zentap tool, and every buffer's presentation time is read back with pad
// probes on the demuxer's output. Each must lie within one frame interval of the
// time its frame was sent, and audio and video must end together.
// GStreamer runs inside this program, and a leak checker would report its
// process-lifetime allocations: the "slow" name keeps the table out of the
// sanitizer runs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gst/gst.h>

#include "temp_dir.h"
#include "zentap.h"

namespace {

#ifdef ZENTAP_TOOL_PATH
const std::string kTool = ZENTAP_TOOL_PATH;
#else
const std::string kTool;  // this build leaves the tool out
#endif

constexpr double kFrameMs = 40;  // the recordings' nominal rate, 25 fps
constexpr uint32_t kBytesPerMs = 8;  // 8000 Hz A-law

// A camera: its timestamps, the times it really sent the frames at (in
// milliseconds from the first frame) and the audio bytes of each frame.
struct Camera {
    std::string name;
    std::vector<uint32_t> stamps;
    std::vector<uint32_t> sentAt;
    std::vector<uint16_t> audio;
};

// `frames` frames at `fps` from `first`; from frame `at` on the timestamps are
// off by `step` ms, either because the camera sent nothing for that long (a
// gap) or because its clock was set (a jump, the frames keep coming).
Camera camera(std::string name, uint32_t frames, double fps, uint32_t first, uint32_t at = 0, int64_t step = 0,
              bool jump = false) {
    Camera c{std::move(name), {}, {}, {}};
    for (uint32_t i = 0; i < frames; ++i) {
        const int64_t t = std::llround(i * 1000.0 / fps);
        const int64_t off = at != 0 && i >= at ? step : 0;
        c.stamps.push_back(static_cast<uint32_t>(first + t + off));
        c.sentAt.push_back(static_cast<uint32_t>(t + (jump ? 0 : off)));
        // The samples of one frame period: 8000 a second, shared out exactly.
        const auto samplesBefore = [fps](uint32_t n) { return static_cast<int64_t>(std::floor(n * 8000.0 / fps)); };
        c.audio.push_back(static_cast<uint16_t>(samplesBefore(i + 1) - samplesBefore(i)));
    }
    return c;
}

Camera jittery() {
    Camera c{"+-10 ms jitter", {}, {}, {}};
    auto jitter = [](uint32_t i) { return static_cast<int>((i * 7919u + 3u) % 21u) - 10; };
    for (uint32_t i = 0; i < 250; ++i) {
        const int at = static_cast<int>(i * 40) + jitter(i) - jitter(0);
        c.stamps.push_back(static_cast<uint32_t>(5000 + at));
        c.sentAt.push_back(static_cast<uint32_t>(at));
        c.audio.push_back(320);
    }
    return c;
}

// Records the camera through the exported functions: 8-byte pictures (the
// demuxers do not decode them, so a slice header will do), a key frame each second, and each frame's
// audio.
bool record(const char* type, const std::string& path, const Camera& c) {
    RecordHandle* h = Zentap_create(type);
    if (h == nullptr) return false;
    Zentap_setRecordFileName(h, path.c_str());
    Zentap_setVideoFormat(h, ZENTAP_VIDEO_H264, 320, 240, 25);
    Zentap_setAudioFormat(h, ZENTAP_AUDIO_ALAW, 1, 8000, 8, 64000);
    if (Zentap_start(h, 0, nullptr) != 1) {
        Zentap_destroy(h);
        return false;
    }
    std::vector<uint8_t> block;
    for (size_t i = 0; i < c.stamps.size(); ++i) {
        const uint32_t audio = c.audio[i];
        block.assign(FRAME_HEADER_SIZE + 8 + audio, 0xD5);
        uint8_t* p = block.data();
        const uint32_t fields[3] = {0, 8, c.stamps[i]};
        for (int f = 0; f < 3; ++f) {
            for (int b = 0; b < 4; ++b) p[4 * f + b] = static_cast<uint8_t>(fields[f] >> (8 * b));
        }
        p[12] = static_cast<uint8_t>(audio);
        p[13] = static_cast<uint8_t>(audio >> 8);
        p[14] = i % 25 == 0 ? 1 : 0;
        p[15] = 0;
        // A start code and the NAL header of an H.264 slice, so that the tool
        // recognises the codec when it converts the qrf file.
        const uint8_t picture[8] = {0, 0, 0, 1, static_cast<uint8_t>(i % 25 == 0 ? 0x65 : 0x41), 0x88,
                                    static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)};
        std::memcpy(p + FRAME_HEADER_SIZE, picture, sizeof picture);
        Zentap_sendOneFrame(h, p, static_cast<int32_t>(block.size()));
    }
    Zentap_stop(h);
    Zentap_destroy(h);
    return true;
}

struct Buffer {
    double pts;  // milliseconds
    uint32_t bytes;
};

struct Timing {
    bool ok = false;
    std::vector<Buffer> video, audio;
};

// Buffers seen by a pad probe. avidemux stamps video with its decoding time
// only, which for pictures that are never reordered is the time they show;
// a buffer with neither time is kept with a time no frame can match.
GstPadProbeReturn onBuffer(GstPad*, GstPadProbeInfo* info, gpointer buffers) {
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    const double pts = GST_BUFFER_PTS_IS_VALID(buffer)   ? GST_BUFFER_PTS(buffer) / 1e6
                       : GST_BUFFER_DTS_IS_VALID(buffer) ? GST_BUFFER_DTS(buffer) / 1e6
                                                         : -1e12;
    static_cast<std::vector<Buffer>*>(buffers)->push_back(
        Buffer{pts, static_cast<uint32_t>(gst_buffer_get_size(buffer))});
    return GST_PAD_PROBE_OK;
}

void probe(GstElement* pipeline, const char* sinkName, std::vector<Buffer>* buffers) {
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), sinkName);
    GstPad* pad = gst_element_get_static_pad(sink, "sink");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, onBuffer, buffers, nullptr);
    gst_object_unref(pad);
    gst_object_unref(sink);
}

// The video and audio buffers the demuxer gives, as probes on the sinks'
// pads see them, in order.
Timing demux(const std::string& path, const char* demuxer) {
    Timing t;
    const std::string description = "filesrc location=" + path + " ! " + demuxer +
                                    " name=d d.video_0 ! queue max-size-buffers=0 max-size-bytes=0 max-size-time=0"
                                    " ! fakesink name=vid sync=false d.audio_0 ! queue max-size-buffers=0"
                                    " max-size-bytes=0 max-size-time=0 ! fakesink name=aud sync=false";
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (pipeline == nullptr || error != nullptr) {
        if (error != nullptr) g_error_free(error);
        if (pipeline != nullptr) gst_object_unref(pipeline);
        return t;
    }
    probe(pipeline, "vid", &t.video);
    probe(pipeline, "aud", &t.audio);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* message = gst_bus_timed_pop_filtered(bus, 300 * GST_SECOND,
                                                     static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    t.ok = message != nullptr && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
    if (message != nullptr) gst_message_unref(message);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return t;
}

class TimingTable : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        gst_init(nullptr, nullptr);
        for (const char* element : {"avidemux", "asfdemux"}) {
            GstElementFactory* factory = gst_element_factory_find(element);
            if (factory == nullptr) GTEST_SKIP() << "GStreamer has no " << element;
            gst_object_unref(factory);
        }
        Zentap_init();
    }

    // Records the camera into the type under test and reads its timing back.
    Timing recordAndDemux(const Camera& c, uint64_t* fileSize) {
        const std::string type = GetParam();
        const std::string recorded = dir_.file("rec." + type);
        EXPECT_TRUE(record(type.c_str(), recorded, c));
        std::string played = recorded;
        if (type == "qrf") {
            played = dir_.file("conv.avi");
            std::remove(played.c_str());
            EXPECT_EQ(std::system((kTool + " convert --quiet " + recorded + " " + played + " >/dev/null 2>&1").c_str()),
                      0);
        }
        *fileSize = readFileBytes(played).size();
        const Timing t = demux(played, type == "asf" ? "asfdemux" : "avidemux");
        std::remove(recorded.c_str());
        return t;
    }

    TempDir dir_;
};

TEST_P(TimingTable, EveryFrameAtItsTimeAndAudioAndVideoEndTogether) {
    if (std::string(GetParam()) == "qrf" && kTool.empty()) GTEST_SKIP() << "the zentap tool is not part of this build";
    const uint32_t hour = 3600000, day = 86400000;
    const Camera cameras[] = {
        camera("timestamps from 0", 250, 25, 0),
        camera("timestamps from 123456", 250, 25, 123456),
        jittery(),
        camera("24.7 fps for an hour", 88920, 24.7, 1000),
        camera("a 3 s gap", 250, 25, 1000, 125, 3000),
        camera("a 32-bit wrap", 250, 25, 4294962296u),
        camera("a clock step back of 1 s", 250, 25, 1000000, 125, -1000, true),
        camera("a clock step forward of 1 h", 250, 25, 1000000, 125, hour, true),
        camera("a clock step forward of 24 days", 250, 25, 1000000, 125, 24ll * day, true),
    };
    for (const Camera& c : cameras) {
        SCOPED_TRACE(c.name);
        uint64_t fileSize = 0;
        const Timing t = recordAndDemux(c, &fileSize);
        ASSERT_TRUE(t.ok);
        // Only what the camera sent: empty chunks that keep avi slots carry no picture.
        std::vector<Buffer> pictures;
        for (const Buffer& b : t.video) {
            if (b.bytes > 0) pictures.push_back(b);
        }
        ASSERT_EQ(pictures.size(), c.sentAt.size()) << "every frame is played";
        size_t late = 0;
        double worst = 0;
        for (size_t i = 0; i < pictures.size(); ++i) {
            const double off = std::fabs(pictures[i].pts - c.sentAt[i]);
            if (off >= kFrameMs) ++late;
            worst = std::max(worst, off);
        }
        EXPECT_EQ(late, 0u) << "frames more than one frame interval from their send time; worst " << worst << " ms";
        ASSERT_FALSE(t.audio.empty());
        const double videoEnd = pictures.back().pts + kFrameMs;
        const double audioEnd = t.audio.back().pts + t.audio.back().bytes / static_cast<double>(kBytesPerMs);
        EXPECT_LT(std::fabs(videoEnd - audioEnd), kFrameMs) << "video ends at " << videoEnd << " ms, audio at " << audioEnd;
        // Nothing is filled across a clock jump: a few kilobytes a frame at most.
        EXPECT_LT(fileSize, c.stamps.size() * 2000 + 100000) << "file of " << fileSize << " bytes";
    }
}

INSTANTIATE_TEST_SUITE_P(Types, TimingTable, ::testing::Values("avi", "asf", "qrf"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                             return std::string(p.param) == "qrf" ? std::string("qrfConvertedToAvi") : std::string(p.param);
                         });

}  // namespace
