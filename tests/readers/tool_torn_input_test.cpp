// Inputs that end inside a frame: zentap record keeps the whole frames, leaves
// the torn tail out with one warning line, and exits 0; GStreamer demuxes and
// decodes what it wrote (xvidcore the MPEG-4 Part 2 pictures). A WAV file cut
// short gives the audio it holds.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "shell_command.h"
#include "temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

const std::string kSampleVideo = ZENTAP_SOURCE_DIR "/samples/sample.h264";
const std::string kSampleAudio = ZENTAP_SOURCE_DIR "/samples/sample.wav";
const std::string kEncoder = ZENTAP_XVID_ENCODE;
const std::string kDecoder = ZENTAP_XVID_DECODE;
constexpr size_t kWidth = 320;
constexpr size_t kHeight = 240;
constexpr size_t kPictureBytes = kWidth * kHeight * 3 / 2;

struct ShellRun {
    int status;
    std::string out;
    std::string err;
};

ShellRun shell(const TempDir& dir, const std::string& line) {
    const int raw = std::system(("(" + line + ") >" + dir.file("out.txt") + " 2>" + dir.file("err.txt")).c_str());
    const Bytes out = readFileBytes(dir.file("out.txt"));
    const Bytes err = readFileBytes(dir.file("err.txt"));
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, std::string(out.begin(), out.end()),
            std::string(err.begin(), err.end())};
}

// Start codes: position and the value after them.
std::vector<std::pair<size_t, uint8_t>> startCodes(const Bytes& s) {
    std::vector<std::pair<size_t, uint8_t>> codes;
    for (size_t i = 0; i + 3 < s.size(); ++i) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) codes.emplace_back(i, s[i + 3]);
    }
    return codes;
}

// What the tool records of the first `cut` bytes: the frames whose picture
// has begun (its slice or VOP start code and the byte after the unit
// header), and whether bytes after the last of them are left out (units of
// the next frame, a start code cut short; trailing zero bytes are the last
// frame's own).
struct Expected {
    size_t frames = 0;
    bool leftOut = false;
};

Expected expectedOf(const Bytes& stream, size_t cut, bool h264) {
    const auto codes = startCodes(stream);
    Expected e;
    size_t kept = 0;  // the end of the last frame recorded
    for (size_t k = 0; k < codes.size(); ++k) {
        const unsigned type = h264 ? codes[k].second & 0x1Fu : codes[k].second;
        const bool picture = h264 ? type == 1 || type == 5 : type == 0xB6;
        if (picture && codes[k].first + 5 <= cut) {
            ++e.frames;
            kept = k + 1 < codes.size() && codes[k + 1].first < cut ? codes[k + 1].first : cut;
        }
    }
    for (size_t i = kept; i < cut; ++i) e.leftOut = e.leftOut || stream[i] != 0;
    return e;
}

size_t lines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

// Demuxes the avi file: one file per video buffer; their names in order.
std::vector<std::string> demux(const TempDir& dir, const std::string& avi, const std::string& prefix) {
    EXPECT_EQ(Shell_run("timeout 60 gst-launch-1.0 -q filesrc location=" + avi +
                        " ! avidemux ! multifilesink location=" + dir.file(prefix + "_%05d.bin")),
              0)
        << avi;
    std::vector<std::string> names;
    for (unsigned i = 0;; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "%s_%05u.bin", prefix.c_str(), i);
        if (!fileExists(dir.file(name))) break;
        names.push_back(dir.file(name));
    }
    return names;
}

class ToolTornInput : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Shell_haveCommand("gst-launch-1.0")) GTEST_SKIP() << "gst-launch-1.0 is not installed";
        if (kTool.empty()) GTEST_SKIP() << "the zentap tool is not part of this build";
    }

    // Records the first `cut` bytes of `stream` from a pipe into an avi
    // file; checks the exit status, the summary's frame count and that a
    // warning comes exactly when bytes are left out.
    // xvidcore's stream of 30 pictures (an I-VOP every 10th) with a GOV
    // header put before each I-VOP's headers: its path; the stream and the
    // encoder's reconstruction in `stream` and `reconstruction`.
    std::string govStream(Bytes& stream, Bytes& reconstruction) {
        const std::string raw = dir_.file("xvid.m4v");
        EXPECT_EQ(Shell_run(kEncoder + " " + raw + " " + dir_.file("reconstruction.yuv") + " " +
                            dir_.file("frames.txt") + " 320 240 25 30 10"),
                  0);
        const Bytes xvid = readFileBytes(raw);
        reconstruction = readFileBytes(dir_.file("reconstruction.yuv"));
        EXPECT_EQ(reconstruction.size(), 30 * kPictureBytes);
        // 00 00 01 B3, time code 00:00:ss, closed GOV, not broken.
        stream.clear();
        const auto codes = startCodes(xvid);
        for (size_t k = 0; k < codes.size(); ++k) {
            const size_t end = k + 1 < codes.size() ? codes[k + 1].first : xvid.size();
            if (codes[k].second == 0xB0) {
                for (uint8_t b : {0, 0, 1, 0xB3, 0x00, 0x18, 0x60}) stream.push_back(b);
            }
            stream.insert(stream.end(), xvid.begin() + static_cast<long>(codes[k].first),
                          xvid.begin() + static_cast<long>(end));
        }
        const std::string m4v = dir_.file("gov.m4v");
        EXPECT_TRUE(writeFileBytes(m4v, stream));
        return m4v;
    }

    std::string recordCut(const std::string& stream, size_t cut, size_t frames, bool leftOut, const char* what) {
        const std::string avi = dir_.file("cut-" + std::to_string(cut) + ".avi");
        const ShellRun run = shell(dir_, "head -c " + std::to_string(cut) + " " + stream + " | " + kTool +
                                        " record - --force -o " + avi);
        EXPECT_EQ(run.status, 0) << what << " (" << cut << "): " << run.err;
        EXPECT_NE(run.out.find(": avi, " + std::to_string(frames) + " frames"), std::string::npos)
            << what << " (" << cut << "): " << run.out;
        if (leftOut) {
            EXPECT_EQ(lines(run.err), 1u) << what << " (" << cut << "): " << run.err;
            EXPECT_NE(run.err.find("zentap: standard input: warning: the stream ends inside"), std::string::npos)
                << what << ": " << run.err;
        } else {
            EXPECT_EQ(run.err, "") << what << " (" << cut << ")";
        }
        return avi;
    }

    TempDir dir_;
};

// End points in each kind of unit of the bundled stream, whose frames are
// a delimiter, then (key frames) SPS, PPS and SEI, then the slice.
TEST_F(ToolTornInput, AnH264StreamCutAnywhereKeepsItsWholeFramesAndDecodes) {
    const Bytes sample = readFileBytes(kSampleVideo);
    const auto codes = startCodes(sample);
    struct Point {
        const char* what;
        size_t cut;
    };
    std::vector<Point> points = {{"the end point of the report, after a delimiter", 28414}};
    // The second key frame's units, and the delimiter of a frame after it.
    unsigned keys = 0;
    for (size_t k = 0; k + 1 < codes.size(); ++k) {
        const size_t at = codes[k].first;
        const unsigned type = codes[k].second & 0x1Fu;
        if (type == 7 && ++keys == 2) {
            points.push_back({"inside a start code", at + 1});
            points.push_back({"after a start code", at + 3});
            points.push_back({"after the SPS", codes[k + 1].first - 1});
            points.push_back({"after the PPS", codes[k + 2].first - 1});
            points.push_back({"after the SEI", codes[k + 3].first - 1});
            points.push_back({"after the IDR slice's header byte", codes[k + 3].first + 4});
            points.push_back({"inside the IDR slice", codes[k + 3].first + 40});
            points.push_back({"at the end of the key frame", codes[k + 4].first - 1});
            points.push_back({"after the delimiter of the next frame", codes[k + 4].first + 5});
        }
    }
    ASSERT_EQ(points.size(), 10u);
    for (const Point& p : points) {
        const Expected expected = expectedOf(sample, p.cut, true);
        const size_t frames = expected.frames;
        const std::string avi = recordCut(kSampleVideo, p.cut, frames, expected.leftOut, p.what);
        const std::string pictures = dir_.file("pictures.yuv");
        ASSERT_EQ(Shell_run("timeout 60 gst-launch-1.0 -q filesrc location=" + avi +
                            " ! avidemux ! h264parse ! openh264dec ! video/x-raw,format=I420 ! filesink location=" +
                            pictures),
                  0)
            << p.what;
        // A slice cut inside its data may decode or not; every whole frame does.
        const size_t decoded = readFileBytes(pictures).size() / kPictureBytes;
        EXPECT_GE(decoded + 1, frames) << p.what;
        EXPECT_LE(decoded, frames) << p.what;
        EXPECT_EQ(demux(dir_, avi, "h264-" + std::to_string(p.cut)).size(), frames) << p.what;
    }
}

// An MPEG-4 Part 2 stream of xvidcore with a GOV header put before each
// I-VOP's headers, cut after each header and inside a VOP.
TEST_F(ToolTornInput, AnMpeg4StreamCutAfterItsHeadersKeepsItsWholeFramesAndDecodes) {
    Bytes stream, reconstruction;
    const std::string m4v = govStream(stream, reconstruction);
    ASSERT_EQ(reconstruction.size(), 30 * kPictureBytes);
    const auto units = startCodes(stream);
    struct Point {
        const char* what;
        size_t cut;
    };
    std::vector<Point> points;
    unsigned keys = 0;
    for (size_t k = 0; k + 1 < units.size(); ++k) {
        if (units[k].second != 0xB3 || ++keys != 2) continue;
        points.push_back({"after the GOV header", units[k + 1].first});
        points.push_back({"inside the VOS start code", units[k + 1].first + 2});
        points.push_back({"after the VOS header", units[k + 2].first});
        for (size_t j = k + 2; j < units.size(); ++j) {
            if (units[j].second >= 0x20 && units[j].second <= 0x2F) {
                points.push_back({"after the VOL header", units[j + 1].first});
            }
            if (units[j].second == 0xB6) {
                points.push_back({"after the I-VOP's start code", units[j].first + 4});
                points.push_back({"inside the I-VOP", units[j].first + 100});
                points.push_back({"at the end of the I-VOP", units[j + 1].first});
                break;
            }
        }
    }
    ASSERT_EQ(points.size(), 7u);
    for (const Point& p : points) {
        const Expected expected = expectedOf(stream, p.cut, false);
        const size_t frames = expected.frames;
        const std::string avi = recordCut(m4v, p.cut, frames, expected.leftOut, p.what);
        const std::vector<std::string> vops = demux(dir_, avi, "m4v-" + std::to_string(p.cut));
        ASSERT_EQ(vops.size(), frames) << p.what;
        // The whole frames decode to the encoder's own pictures: all but a
        // VOP cut inside its data.
        const bool lastWhole = std::string(p.what) != "inside the I-VOP";
        const size_t whole = lastWhole ? frames : frames - 1;
        std::string command = kDecoder + " " + dir_.file("decoded.yuv");
        for (size_t i = 0; i < whole; ++i) command += " " + vops[i];
        ASSERT_EQ(Shell_run(command), 0) << p.what << ": " << command;
        const Bytes pictures = readFileBytes(dir_.file("decoded.yuv"));
        ASSERT_EQ(pictures.size(), whole * kPictureBytes) << p.what;
        EXPECT_TRUE(std::equal(pictures.begin(), pictures.end(), reconstruction.begin())) << p.what;
    }
}

// Every end point from 0 to 5 bytes into each unit after the first frame,
// in both streams: exit status 0, the frames whose picture has begun, and
// one warning line exactly when bytes are left out.
TEST_F(ToolTornInput, EveryEndPointAfterTheFirstFrameGivesItsWholeFrames) {
    Bytes mpeg4, reconstruction;
    const std::string m4v = govStream(mpeg4, reconstruction);
    struct Case {
        const char* name;
        std::string path;
        Bytes stream;
        bool h264;
    };
    unsigned points = 0;
    for (const Case& c : {Case{"H.264", kSampleVideo, readFileBytes(kSampleVideo), true},
                          Case{"MPEG-4 Part 2", m4v, mpeg4, false}}) {
        const auto codes = startCodes(c.stream);
        // The first frame ends at the unit after its picture; 20 units on.
        size_t first = 0;
        while (first < codes.size() && !(c.h264 ? (codes[first].second & 0x1F) == 5 : codes[first].second == 0xB6)) {
            ++first;
        }
        ASSERT_LT(first + 21, codes.size()) << c.name;
        for (size_t k = first + 1; k <= first + 20; ++k) {
            for (size_t into = 0; into <= 5; ++into, ++points) {
                const size_t cut = codes[k].first + into;
                const Expected expected = expectedOf(c.stream, cut, c.h264);
                recordCut(c.path, cut, expected.frames, expected.leftOut, c.name);
            }
        }
    }
    EXPECT_EQ(points, 240u);
}

// A WAV file whose data chunk is cut short, from a file and from a pipe:
// the audio it holds is recorded, with one warning line.
TEST_F(ToolTornInput, AWavFileCutShortGivesTheAudioItHolds) {
    const Bytes wav = readFileBytes(kSampleAudio);
    ASSERT_TRUE(writeFileBytes(dir_.file("cut.wav"), Bytes(wav.begin(), wav.begin() + 30044)));
    struct Case {
        const char* name;
        std::string line;
        std::string warning;
    };
    const std::string out = dir_.file("audio.avi");
    const std::vector<Case> cases = {
        {"a file", kTool + " record " + kSampleVideo + " --audio " + dir_.file("cut.wav") + " -o " + out + " --force",
         "zentap: " + dir_.file("cut.wav") +
             ": warning: the WAV data chunk declares 80000 bytes, 30000 are present; the audio ends there\n"},
        {"a pipe", "cat " + dir_.file("cut.wav") + " | " + kTool + " record " + kSampleVideo + " --audio - -o " + out +
                       " --force",
         "zentap: standard input: warning: the WAV data chunk declares 80000 bytes; the input ended after 30000, "
         "where the audio ends\n"},
    };
    for (const Case& c : cases) {
        const ShellRun run = shell(dir_, c.line);
        EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
        EXPECT_EQ(run.err, c.warning) << c.name;
        EXPECT_NE(run.out.find("250 frames (10 key frames), 320x240 H.264 at 25 fps, 30000 bytes of A-law audio"),
                  std::string::npos)
            << c.name << ": " << run.out;
        ASSERT_EQ(Shell_run("timeout 60 gst-launch-1.0 -q filesrc location=" + out +
                            " ! avidemux ! alawdec ! filesink location=" + dir_.file("audio.s16")),
                  0)
            << c.name;
        EXPECT_EQ(readFileBytes(dir_.file("audio.s16")).size(), 2u * 30000) << c.name;
    }
}

}  // namespace
