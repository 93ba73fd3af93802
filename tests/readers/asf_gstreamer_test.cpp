// Files of the asf recorder read back by independent readers: GStreamer's
// ASF demuxer and decoders must give back every frame and every sample that
// was sent, decoded exactly as the source streams decode, discoverer and
// mediainfo must see H.264 and A-law with the right duration, and a
// GStreamer seek into the middle of a recording must land on a key frame at
// or shortly before the target.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "asf/asf_recorder.h"
#include "asf_read.h"
#include "frame_builder.h"
#include "temp_dir.h"

namespace {

constexpr uint32_t kFrames = 1500;         // 60 s at 25 frames per second
constexpr uint32_t kFrameMs = 40;
constexpr uint32_t kAudioPerFrame = 320;   // 40 ms of 8 kHz A-law
constexpr uint32_t kKeyIntervalMs = 2000;  // x264 key-int-max=50
constexpr uint32_t kFirstTimestamp = 1000;
constexpr size_t kPictureBytes = 320 * 240 * 3 / 2;  // one I420 picture

bool haveCommand(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

uint64_t fileSize(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return 0;
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fclose(f);
    return size < 0 ? 0 : static_cast<uint64_t>(size);
}

std::string output(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        pclose(p);
    }
    return out;
}

// What gst-discoverer-1.0 prints behind "video #N: " (or "audio #N: "), or
// "" when it lists no such stream.
std::string streamLine(const std::string& text, const std::string& kind) {
    const size_t at = text.find(kind + " #");
    if (at == std::string::npos) return "";
    const size_t colon = text.find(": ", at);
    const size_t end = text.find('\n', at);
    if (colon == std::string::npos || colon > end) return "";
    return text.substr(colon + 2, end - colon - 2);
}

struct AccessUnit {
    std::vector<uint8_t> bytes;
    bool idr;
};

// Splits an H.264 Annex B stream into access units. A new unit begins at an
// access unit delimiter, SPS, PPS or SEI, or at a slice whose first_mb_in_slice
// is 0, once the current unit holds a slice; so parameter sets and SEI stay
// with the picture that follows them.
std::vector<AccessUnit> splitAccessUnits(const std::vector<uint8_t>& s) {
    std::vector<size_t> starts;  // positions of start codes (the first zero)
    for (size_t i = 0; i + 3 <= s.size(); ++i) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            starts.push_back(i > 0 && s[i - 1] == 0 ? i - 1 : i);
            i += 2;
        }
    }
    std::vector<AccessUnit> units;
    AccessUnit current{{}, false};
    bool hasSlice = false;
    for (size_t n = 0; n < starts.size(); ++n) {
        const size_t begin = starts[n];
        const size_t end = n + 1 < starts.size() ? starts[n + 1] : s.size();
        size_t header = begin;
        while (s[header] == 0) ++header;
        ++header;  // past the 01
        if (header >= end) continue;
        const int type = s[header] & 0x1F;
        const bool slice = type >= 1 && type <= 5;
        const bool firstSlice = slice && header + 1 < end && (s[header + 1] & 0x80) != 0;  // ue(v) 0
        const bool opensUnit = type == 6 || type == 7 || type == 8 || type == 9 || firstSlice;
        if (opensUnit && hasSlice) {
            units.push_back(current);
            current = AccessUnit{{}, false};
            hasSlice = false;
        }
        current.bytes.insert(current.bytes.end(), s.begin() + static_cast<long>(begin), s.begin() + static_cast<long>(end));
        if (slice) hasSlice = true;
        if (type == 5) current.idr = true;
    }
    if (hasSlice) units.push_back(current);
    return units;
}

// GStreamer's development headers are not needed: the few functions of its
// C interface used for one seek are looked up at run time. The seek runs in a
// child process (this program started again with ZENTAP_ASF_SEEK_FILE set),
// so the library's process-lifetime allocations stay out of leak checks.
struct SeekResult {
    bool ok;
    double pts;  // seconds, of the first video buffer after the seek
    bool deltaUnit;
};

int runSeekChild(const char* file, double target) {
    void* gst = dlopen("libgstreamer-1.0.so.0", RTLD_NOW | RTLD_GLOBAL);
    void* gobject = dlopen("libgobject-2.0.so.0", RTLD_NOW | RTLD_GLOBAL);
    if (gst == nullptr || gobject == nullptr) return 2;
    using Init = void (*)(int*, char***);
    using ParseLaunch = void* (*)(const char*, void**);
    using SetState = int (*)(void*, int);
    using GetState = int (*)(void*, int*, int*, uint64_t);
    using SeekSimple = int (*)(void*, int, int, int64_t);
    using ByName = void* (*)(void*, const char*);
    using ObjectGet = void (*)(void*, const char*, ...);
    auto init = reinterpret_cast<Init>(dlsym(gst, "gst_init"));
    auto parseLaunch = reinterpret_cast<ParseLaunch>(dlsym(gst, "gst_parse_launch"));
    auto setState = reinterpret_cast<SetState>(dlsym(gst, "gst_element_set_state"));
    auto getState = reinterpret_cast<GetState>(dlsym(gst, "gst_element_get_state"));
    auto seekSimple = reinterpret_cast<SeekSimple>(dlsym(gst, "gst_element_seek_simple"));
    auto byName = reinterpret_cast<ByName>(dlsym(gst, "gst_bin_get_by_name"));
    auto objectGet = reinterpret_cast<ObjectGet>(dlsym(gobject, "g_object_get"));
    if (!init || !parseLaunch || !setState || !getState || !seekSimple || !byName || !objectGet) return 2;
    enum { kStateNull = 1, kStatePaused = 3, kFormatTime = 3, kChangeFailure = 0 };
    enum { kSeekFlush = 1, kSeekKeyUnit = 4, kSeekSnapBefore = 32 };
    constexpr uint64_t kWait = 10000000000ull;  // 10 s in nanoseconds
    init(nullptr, nullptr);
    const std::string description = std::string("filesrc location=") + file +
                                    " ! asfdemux name=d d.video_0 ! queue ! identity name=probe silent=false"
                                    " ! fakesink sync=false d.audio_0 ! queue ! fakesink sync=false";
    void* pipeline = parseLaunch(description.c_str(), nullptr);
    if (pipeline == nullptr) return 3;
    int state = 0, pending = 0;
    setState(pipeline, kStatePaused);
    if (getState(pipeline, &state, &pending, kWait) == kChangeFailure) return 4;
    if (!seekSimple(pipeline, kFormatTime, kSeekFlush | kSeekKeyUnit | kSeekSnapBefore,
                    static_cast<int64_t>(target * 1e9))) {
        return 5;
    }
    if (getState(pipeline, &state, &pending, kWait) == kChangeFailure) return 6;
    // The video sink holds the first buffer after the seek (preroll), so the
    // probe's last message describes exactly that buffer.
    char* message = nullptr;
    objectGet(byName(pipeline, "probe"), "last-message", &message, nullptr);
    std::printf("LAST %s\n", message != nullptr ? message : "");
    setState(pipeline, kStateNull);
    return 0;
}

const int kSeekChild = [] {
    const char* file = std::getenv("ZENTAP_ASF_SEEK_FILE");
    const char* target = std::getenv("ZENTAP_ASF_SEEK_TARGET");
    if (file == nullptr || target == nullptr) return 0;
    const int result = runSeekChild(file, std::atof(target));
    std::fflush(stdout);
    std::_Exit(result);
}();

SeekResult seekWithGStreamer(const std::string& file, double target) {
    SeekResult r{false, 0, false};
    const std::string text = output("ZENTAP_ASF_SEEK_FILE=" + file + " ZENTAP_ASF_SEEK_TARGET=" +
                                    std::to_string(target) + " ASAN_OPTIONS=detect_leaks=0 /proc/" +
                                    std::to_string(getpid()) + "/exe 2>/dev/null");
    const size_t pts = text.find("pts: ");
    const size_t flags = text.find("flags: ");
    if (text.find("LAST chain") == std::string::npos || pts == std::string::npos || flags == std::string::npos) {
        return r;
    }
    unsigned hours = 0, minutes = 0;
    double seconds = 0;
    if (std::sscanf(text.c_str() + pts + 5, "%u:%u:%lf", &hours, &minutes, &seconds) != 3) return r;
    r.pts = hours * 3600.0 + minutes * 60.0 + seconds;
    r.deltaUnit = (std::strtoul(text.c_str() + flags + 7, nullptr, 16) & 0x2000u) != 0;  // GST_BUFFER_FLAG_DELTA_UNIT
    r.ok = true;
    return r;
}

class AsfReaders : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!haveCommand("gst-launch-1.0")) return;
        dir_ = new TempDir;
        const std::string h264 = dir_->file("v.h264");
        const std::string alaw = dir_->file("a.alaw");
        const std::string frames = std::to_string(kFrames);
        if (run("gst-launch-1.0 -q videotestsrc num-buffers=" + frames +
                " ! video/x-raw,width=320,height=240,framerate=25/1"
                " ! x264enc key-int-max=50 bframes=0 bitrate=300 speed-preset=ultrafast option-string=scenecut=0"
                " ! video/x-h264,stream-format=byte-stream,alignment=au,profile=constrained-baseline"
                " ! filesink location=" + h264) != 0 ||
            run("gst-launch-1.0 -q audiotestsrc num-buffers=" + frames + " samplesperbuffer=320"
                " ! audio/x-raw,rate=8000,channels=1 ! alawenc ! filesink location=" + alaw) != 0) {
            return;
        }
        units_ = splitAccessUnits(readFileBytes(h264));
        audio_ = readFileBytes(alaw);
        if (units_.size() != kFrames || audio_.size() != kFrames * kAudioPerFrame) return;

        // The source streams as GStreamer decodes them.
        if (run("gst-launch-1.0 -q filesrc location=" + h264 + " ! h264parse ! openh264dec"
                " ! video/x-raw,format=I420 ! filesink location=" + dir_->file("ref.yuv")) != 0 ||
            run("gst-launch-1.0 -q filesrc location=" + alaw +
                " ! rawaudioparse format=alaw sample-rate=8000 num-channels=1 ! alawdec ! filesink location=" +
                dir_->file("ref.pcm")) != 0) {
            return;
        }
        pictures_ = dir_->file("ref.yuv");
        samples_ = dir_->file("ref.pcm");
        if (fileSize(pictures_) != kFrames * kPictureBytes || fileSize(samples_) != audio_.size() * 2) return;

        // Video type 2 (H.264) and audio type 3 (A-law), one block per access
        // unit: both streams from 1000 ms, and each stream alone from 0 ms.
        asfPath_ = dir_->file("rec.asf");
        videoOnlyPath_ = dir_->file("video.asf");
        audioOnlyPath_ = dir_->file("audio.asf");
        ready_ = record(asfPath_, true, true, kFirstTimestamp) && record(videoOnlyPath_, true, false, 0) &&
                 record(audioOnlyPath_, false, true, 0);
    }
    static bool record(const std::string& path, bool video, bool audio, uint32_t first) {
        AsfRecorder* r = static_cast<AsfRecorder*>(AsfFileRecord_create());
        FileRecord_setRecordFileName(r, path.c_str());
        if (video) AsfFileRecord_setVideoFormat(r, ZENTAP_VIDEO_H264, 320, 240, 25);
        if (audio) AsfFileRecord_setAudioFormat(r, ZENTAP_AUDIO_ALAW, 1, 8000, 8, 64000);
        if (AsfFileRecord_start(r, 0, nullptr) != 1) {
            AsfFileRecord_destroy(r);
            return false;
        }
        for (uint32_t i = 0; i < kFrames; ++i) {
            const AccessUnit& u = units_[i];
            std::vector<uint8_t> block(FRAME_HEADER_SIZE + u.bytes.size() + kAudioPerFrame);
            FrameBlock_writeHeader(block.data(), 0, static_cast<uint32_t>(u.bytes.size()), first + i * kFrameMs,
                                   kAudioPerFrame, u.idr ? 1 : 0, 0);
            std::copy(u.bytes.begin(), u.bytes.end(), block.begin() + FRAME_HEADER_SIZE);
            std::copy(audio_.begin() + i * kAudioPerFrame, audio_.begin() + (i + 1) * kAudioPerFrame,
                      block.begin() + FRAME_HEADER_SIZE + static_cast<long>(u.bytes.size()));
            AsfFileRecord_sendOneFrame(r, block.data(), static_cast<int32_t>(block.size()));
        }
        AsfFileRecord_destroy(r);
        return true;
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (!haveCommand("gst-launch-1.0")) GTEST_SKIP() << "gst-launch-1.0 is not installed";
        ASSERT_TRUE(ready_) << "could not generate and record the test streams";
    }

    static TempDir* dir_;
    static std::vector<AccessUnit> units_;
    static std::vector<uint8_t> audio_;
    static std::string pictures_;  // the source's decoded pictures, I420
    static std::string samples_;   // the source's decoded samples, 16-bit
    static std::string asfPath_, videoOnlyPath_, audioOnlyPath_;
    static bool ready_;
};

TempDir* AsfReaders::dir_ = nullptr;
std::vector<AccessUnit> AsfReaders::units_;
std::vector<uint8_t> AsfReaders::audio_;
std::string AsfReaders::pictures_;
std::string AsfReaders::samples_;
std::string AsfReaders::asfPath_;
std::string AsfReaders::videoOnlyPath_;
std::string AsfReaders::audioOnlyPath_;
bool AsfReaders::ready_ = false;

TEST_F(AsfReaders, TheStreamsHaveTheExpectedShape) {
    size_t idr = 0;
    for (const AccessUnit& u : units_) idr += u.idr ? 1 : 0;
    EXPECT_EQ(idr, kFrames * kFrameMs / kKeyIntervalMs) << "one IDR picture every 2 s";
    EXPECT_TRUE(units_[0].idr);
}

// The demuxer's segment ends at Play Duration - Preroll, which runs to the
// end of the last frame: every buffer the demuxer gives reaches the sinks.
TEST_F(AsfReaders, GStreamerDemuxesEveryVideoFrameAndAllAudioBytes) {
    const std::string videoPattern = dir_->file("v_%05d.bin");
    const std::string audioOut = dir_->file("audio.bin");
    ASSERT_EQ(run("gst-launch-1.0 -q filesrc location=" + asfPath_ + " ! asfdemux name=d"
                  " d.video_0 ! queue ! multifilesink location=" + videoPattern +
                  " d.audio_0 ! queue ! filesink location=" + audioOut), 0);
    std::vector<std::vector<uint8_t>> got;
    for (uint32_t i = 0;; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "v_%05u.bin", i);
        if (!fileExists(dir_->file(name))) break;
        got.push_back(readFileBytes(dir_->file(name)));
    }
    ASSERT_EQ(got.size(), units_.size()) << "one buffer per frame sent";
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], units_[i].bytes) << "frame " << i;
    EXPECT_EQ(readFileBytes(audioOut), audio_);
}

// Decoded through the codecs the header names, every picture and every
// sample equals the source's own decode; each stream alone too.
TEST_F(AsfReaders, GStreamerDecodesEveryPictureAndSampleAsTheSourceDecodes) {
    struct Case {
        const std::string* path;
        bool video, audio;
    };
    for (const Case& c : {Case{&asfPath_, true, true}, Case{&videoOnlyPath_, true, false},
                          Case{&audioOnlyPath_, false, true}}) {
        const std::string pictures = dir_->file("dec.yuv");
        const std::string samples = dir_->file("dec.pcm");
        std::remove(pictures.c_str());
        std::remove(samples.c_str());
        std::string pipeline = "gst-launch-1.0 -q filesrc location=" + *c.path + " ! asfdemux name=d";
        if (c.video) {
            pipeline += " d.video_0 ! queue ! h264parse ! openh264dec ! video/x-raw,format=I420 ! filesink location=" +
                        pictures;
        }
        if (c.audio) pipeline += " d.audio_0 ! queue ! alawdec ! filesink location=" + samples;
        ASSERT_EQ(run(pipeline), 0) << *c.path;
        if (c.video) {
            EXPECT_EQ(fileSize(pictures), kFrames * kPictureBytes) << *c.path;
            EXPECT_EQ(run("cmp -s " + pictures + " " + pictures_), 0) << *c.path << ": the pictures differ";
        }
        if (c.audio) {
            EXPECT_EQ(fileSize(samples), fileSize(samples_)) << *c.path;
            EXPECT_EQ(run("cmp -s " + samples + " " + samples_), 0) << *c.path << ": the samples differ";
        }
    }
}

// GStreamer's discoverer and mediainfo name the codecs and give the
// duration of what was sent: 60 s, within one frame.
TEST_F(AsfReaders, DiscovererAndMediainfoSeeH264AndALawAndTheDuration) {
    if (!haveCommand("gst-discoverer-1.0")) GTEST_SKIP() << "gst-discoverer-1.0 is not installed";
    if (!haveCommand("mediainfo")) GTEST_SKIP() << "mediainfo is not installed";
    struct Case {
        const std::string* path;
        bool video, audio;
    };
    for (const Case& c : {Case{&asfPath_, true, true}, Case{&videoOnlyPath_, true, false},
                          Case{&audioOnlyPath_, false, true}}) {
        const std::string found = output("gst-discoverer-1.0 " + *c.path);
        EXPECT_EQ(found.find("error"), std::string::npos) << found;
        EXPECT_EQ(streamLine(found, "video"), c.video ? "ITU H.264 (Constrained Baseline Profile)" : "") << found;
        EXPECT_EQ(streamLine(found, "audio"), c.audio ? "A-Law" : "") << found;
        EXPECT_NE(found.find("Duration: 0:01:00.0"), std::string::npos) << found;

        const std::string info = output("mediainfo --Inform='General;%Format%|%Duration%' " + *c.path);
        const size_t bar = info.find('|');
        ASSERT_NE(bar, std::string::npos) << info;
        EXPECT_EQ(info.substr(0, bar), "Windows Media");
        EXPECT_NEAR(std::atof(info.c_str() + bar + 1), kFrames * kFrameMs, kFrameMs) << info;
        EXPECT_EQ(output("mediainfo --Inform='Video;%Format%' " + *c.path), c.video ? "AVC\n" : "\n") << *c.path;
        EXPECT_EQ(output("mediainfo --Inform='Audio;%Format_Profile%|%SamplingRate%|%BitRate%' " + *c.path),
                  c.audio ? "A-Law|8000|64000\n" : "\n")
            << *c.path;
    }
}

// A key-unit seek through GStreamer. asfdemux looks the target up in our
// Simple Index (entry floor((target + preroll) / 1 s)) and starts at the
// packet it names. This proves that the index leads a real reader to a key
// frame at or before the target; with entries one second apart, a target up
// to 1 s past a key frame may still be served by the key frame before it.
TEST_F(AsfReaders, AGStreamerSeekLandsOnAKeyFrameAtOrShortlyBeforeTheTarget) {
    std::set<long> keyTimesMs;
    for (uint32_t i = 0; i < kFrames; ++i) {
        if (units_[i].idr) keyTimesMs.insert(static_cast<long>(i * kFrameMs));
    }
    struct Target {
        double seconds;
        double maxDistance;
    };
    const double interval = kKeyIntervalMs / 1000.0;
    for (const Target& t : {Target{30.0, interval}, Target{31.0, interval}, Target{47.5, interval},
                            Target{10.1, interval + 1.0}}) {
        const SeekResult r = seekWithGStreamer(asfPath_, t.seconds);
        ASSERT_TRUE(r.ok) << "seek to " << t.seconds << " failed";
        const long landedMs = static_cast<long>(r.pts * 1000.0 + 0.5);
        EXPECT_EQ(keyTimesMs.count(landedMs), 1u) << t.seconds << " landed at " << r.pts;
        EXPECT_FALSE(r.deltaUnit) << t.seconds;
        EXPECT_LE(r.pts, t.seconds + 1e-6);
        EXPECT_GE(r.pts, t.seconds - t.maxDistance - 1e-6) << t.seconds;
    }
}

// The index itself, checked on the recorded file: entry k names the packet
// where the latest key frame presented by k seconds (preroll included) begins.
TEST_F(AsfReaders, EachIndexEntryNamesTheLatestKeyFrameOfItsSecond) {
    const std::vector<uint8_t> file = readFileBytes(asfPath_);
    const AsfFile a = parseAsf(file);
    ASSERT_TRUE(a.ok) << a.error;
    std::vector<AsfMediaObject> keys;
    for (const AsfMediaObject& m : asfMediaObjects(a, file)) {
        if (m.stream == 2 && m.keyFrame) keys.push_back(m);
    }
    ASSERT_EQ(a.indexEntries.size(), (kFrames * kFrameMs + 200) / 1000 + 1) << "entries cover the play duration";
    for (size_t k = 0; k < a.indexEntries.size(); ++k) {
        const AsfMediaObject* expected = &keys[0];
        for (const AsfMediaObject& m : keys) {
            if (m.presentationTime <= k * 1000) expected = &m;
        }
        EXPECT_EQ(a.indexEntries[k].first, expected->firstPacket) << k;
        EXPECT_EQ(a.indexEntries[k].second, expected->packetSpan) << k;
    }
}

}  // namespace
