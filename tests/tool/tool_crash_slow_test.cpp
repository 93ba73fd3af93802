// Recordings killed midway: a client of the library writing through the
// default file output, and `zentap record` reading a FIFO, each killed with
// SIGKILL at ten points. `zentap repair` must then give a file that inspects
// consistent, holds every frame that had reached the file, each equal to the
// one recorded, and that GStreamer decodes to the pictures and sound of the
// source. The frames lost per kill are printed.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "checksum_lines.h"
#include "cli/es_reader.h"
#include "stored_frames.h"
#include "temp_dir.h"
#include "tool_process.h"
#include "wav_data.h"

namespace {

const std::string kSampleVideo = ZENTAP_SOURCE_DIR "/samples/sample.h264";
const std::string kSampleAudio = ZENTAP_SOURCE_DIR "/samples/sample.wav";
constexpr unsigned kCopies = 30;  // of the 10-second sample: 7500 frames, 4.6 MB with audio
constexpr unsigned kKillPoints = 10;

struct Captured {
    int status = -1;
    std::string out;
};

// Runs a shell command, keeping its standard output (standard error is dropped).
Captured capture(const std::string& command) {
    Captured result;
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, got);
    const int raw = ::pclose(pipe);
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return result;
}

bool haveCommand(const char* name) { return capture(std::string("command -v ") + name).status == 0; }

uint64_t fileSize(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

// The leading frames of the complete recording `reference` whose bytes all
// reached the cut file.
size_t framesOnDisk(const std::vector<StoredFrame>& reference, const std::vector<uint8_t>& referenceBytes,
                    const std::vector<uint8_t>& cut) {
    size_t count = 0;
    for (const StoredFrame& frame : reference) {
        if (frame.end > cut.size() ||
            !std::equal(cut.begin() + long(frame.offset), cut.begin() + long(frame.end),
                        referenceBytes.begin() + long(frame.offset))) {
            break;
        }
        ++count;
    }
    return count;
}

struct Loss {
    std::vector<long> lost;  // frames fed minus frames kept, per kill
};

class ToolCrash : public ::testing::TestWithParam<const char*> {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        const std::vector<uint8_t> sample = readFileBytes(kSampleVideo);
        const std::vector<uint8_t> sampleAudio = wavData(readFileBytes(kSampleAudio));
        for (unsigned i = 0; i < kCopies; ++i) {
            video_.insert(video_.end(), sample.begin(), sample.end());
            audio_.insert(audio_.end(), sampleAudio.begin(), sampleAudio.end());
        }
        ASSERT_TRUE(writeFileBytes(videoPath(), video_));
        ASSERT_TRUE(writeFileBytes(audioPath(), audio_));
        // Where each frame of the stream ends: the tool can take a frame once
        // the start code after it (and the byte that tells its kind) is in.
        zentap_tool::EsReader reader;
        ASSERT_TRUE(reader.open(videoPath()));
        zentap_tool::AccessUnit unit;
        while (reader.next(unit) > 0) frameEnds_.push_back(unit.offset + unit.size);
        // The blocks the library client replays.
        ToolProcess record(*dir_, {"record", videoPath(), "--audio", audioPath(), "-o", dir_->file("source.qrf"), "-q"});
        ASSERT_EQ(record.wait().status, 0);
        if (haveCommand("gst-launch-1.0")) {
            const Captured pictures = capture("gst-launch-1.0 -q filesrc location=" + videoPath() +
                                              " ! h264parse ! openh264dec ! checksumsink");
            sourcePictures_ = checksums(pictures.out);
            capture("gst-launch-1.0 -q filesrc location=" + audioPath() +
                    " ! rawaudioparse use-sink-caps=false format=alaw sample-rate=8000 num-channels=1"
                    " ! alawdec ! filesink location=" + dir_->file("source.pcm"));
            sourceSound_ = readFileBytes(dir_->file("source.pcm"));
        }
    }
    static void TearDownTestSuite() {
        for (const auto& entry : losses_) {
            std::vector<long> lost = entry.second.lost;
            if (lost.empty()) continue;
            std::sort(lost.begin(), lost.end());
            std::printf("frames lost, %s: median %ld, worst %ld (of %u kills)\n", entry.first.c_str(),
                        lost[lost.size() / 2], lost.back(), static_cast<unsigned>(lost.size()));
        }
        delete dir_;
        dir_ = nullptr;
    }

    static std::string videoPath() { return dir_->file("long.h264"); }
    static std::string audioPath() { return dir_->file("long.alaw"); }

    // Frames the tool had been given once `bytes` of the stream were fed.
    static long framesFed(uint64_t bytes) {
        return std::count_if(frameEnds_.begin(), frameEnds_.end(), [&](uint64_t end) { return end + 5 <= bytes; });
    }

    // Repairs the cut file and checks the result against the complete
    // recording made the same way; returns the frames kept.
    size_t expectRepairKeepsWhatWasOnDisk(const std::string& cut, const std::string& referencePath,
                                          const std::string& label) {
        const std::string type = GetParam();
        std::vector<StoredFrame> reference;
        std::string problem;
        EXPECT_TRUE(StoredFrames_read(type, referencePath, reference, problem)) << problem;
        const std::vector<uint8_t> referenceBytes = readFileBytes(referencePath);
        const std::vector<uint8_t> cutBytes = readFileBytes(cut);
        const size_t onDisk = framesOnDisk(reference, referenceBytes, cutBytes);
        if (onDisk == 0) {
            // Not one whole frame reached the file: there is nothing to keep,
            // and repair may say so or write an empty recording.
            ToolProcess repair(*dir_, {"repair", cut, "-o", dir_->file("repaired-empty." + type)});
            const ToolOutcome repairRun = repair.wait();
            EXPECT_TRUE(repairRun.exited && repairRun.status <= 1) << label << ": " << repairRun.err;
            return 0;
        }

        const std::string repaired = dir_->file("repaired." + type);
        std::remove(repaired.c_str());
        ToolProcess repair(*dir_, {"repair", cut, "-o", repaired});
        const ToolOutcome repairRun = repair.wait();
        EXPECT_EQ(repairRun.status, 0) << label << ": " << repairRun.err;
        std::vector<StoredFrame> kept;
        EXPECT_TRUE(StoredFrames_read(type, repaired, kept, problem)) << label << ": " << problem;
        // Every frame whose bytes are on disk as in the complete file, and
        // perhaps those of an asf packet written before it was full (its
        // header and padding differ from the final packet's).
        EXPECT_GE(kept.size(), onDisk) << label << ": " << cutBytes.size() << " bytes cut, " << repairRun.out;
        EXPECT_LE(kept.size(), reference.size()) << label;
        for (size_t i = 0; i < std::min(kept.size(), reference.size()); ++i) {
            if (!(kept[i] == reference[i])) {
                ADD_FAILURE() << label << ": frame " << i << " differs from the recorded one";
                break;
            }
        }
        ToolProcess inspect(*dir_, {"inspect", repaired});
        const ToolOutcome inspected = inspect.wait();
        EXPECT_EQ(inspected.status, 0) << label << ":\n" << inspected.out;
        if (!sourcePictures_.empty() && !kept.empty()) expectGStreamerDecodes(repaired, kept, label);
        return kept.size();
    }

    // GStreamer decodes the repaired file (a qrf file through its conversion
    // to avi) to the first pictures and samples of the source.
    void expectGStreamerDecodes(const std::string& repaired, const std::vector<StoredFrame>& kept,
                                const std::string& label) {
        const std::string type = GetParam();
        std::string file = repaired;
        if (type == "qrf") {
            file = dir_->file("repaired-qrf.avi");
            std::remove(file.c_str());
            ToolProcess convert(*dir_, {"convert", repaired, file, "-q"});
            ASSERT_EQ(convert.wait().status, 0) << label;
        }
        size_t audioBytes = 0;
        for (const StoredFrame& frame : kept) audioBytes += frame.audio.size();
        const std::string sound = dir_->file("repaired.pcm");
        std::remove(sound.c_str());
        const bool asf = type == "asf";
        // GStreamer demuxes the video into a stream file and the audio into
        // samples, then decodes the stream. The asf demuxer ends its segment
        // at the last frame's time: identity single-segment=true keeps that
        // frame from being clipped. Unbounded queues: one branch must not
        // wait on the other while the demuxer feeds both.
        const std::string stream = dir_->file("repaired-video.h264");
        std::remove(stream.c_str());
        const std::string queue = " ! queue max-size-buffers=0 max-size-bytes=0 max-size-time=0";
        const std::string pass = asf ? " ! identity single-segment=true" : "";
        const Captured demuxed = capture("timeout 120 gst-launch-1.0 -q filesrc location=" + file +
                                         (asf ? " ! asfdemux" : " ! avidemux") + " name=d d.video_0" + queue + pass +
                                         " ! filesink location=" + stream + " d.audio_0" + queue + pass +
                                         " ! alawdec ! filesink location=" + sound);
        EXPECT_EQ(demuxed.status, 0) << label;
        const Captured decoded =
            capture("timeout 120 gst-launch-1.0 -q filesrc location=" + stream + " ! h264parse ! openh264dec ! checksumsink");
        EXPECT_EQ(decoded.status, 0) << label;
        const std::vector<std::string> pictures = checksums(decoded.out);
        EXPECT_EQ(pictures.size(), kept.size()) << label;
        EXPECT_TRUE(std::equal(pictures.begin(), pictures.end(), sourcePictures_.begin()))
            << label << ": the pictures are not the source's";
        const std::vector<uint8_t> samples = readFileBytes(sound);
        EXPECT_TRUE(samples.size() == 2 * audioBytes && std::equal(samples.begin(), samples.end(), sourceSound_.begin()))
            << label << ": " << samples.size() << " bytes of sound for " << audioBytes << " A-law bytes";
    }

    static TempDir* dir_;
    static std::vector<uint8_t> video_;
    static std::vector<uint8_t> audio_;
    static std::vector<uint64_t> frameEnds_;
    static std::vector<std::string> sourcePictures_;
    static std::vector<uint8_t> sourceSound_;
    static std::map<std::string, Loss> losses_;
};

TempDir* ToolCrash::dir_ = nullptr;
std::vector<uint8_t> ToolCrash::video_;
std::vector<uint8_t> ToolCrash::audio_;
std::vector<uint64_t> ToolCrash::frameEnds_;
std::vector<std::string> ToolCrash::sourcePictures_;
std::vector<uint8_t> ToolCrash::sourceSound_;
std::map<std::string, Loss> ToolCrash::losses_;

// A file that ends where a frame's video ends and its audio has not begun:
// that frame is not whole, and repair leaves it out. (The crash points above
// meet this only by chance.)
TEST_P(ToolCrash, ACutBetweenAFramesVideoAndItsAudioLeavesThatFrameOut) {
    const std::string type = GetParam();
    if (type == "qrf") GTEST_SKIP() << "a qrf record holds the video and audio of a frame in one piece";
    const std::string reference = dir_->file("split-reference." + type);
    ToolProcess whole(*dir_, {"record", videoPath(), "--audio", audioPath(), "-o", reference, "-q"});
    ASSERT_EQ(whole.wait().status, 0);
    std::vector<StoredFrame> frames;
    std::string problem;
    ASSERT_TRUE(StoredFrames_read(type, reference, frames, problem)) << problem;
    const std::vector<uint8_t> bytes = readFileBytes(reference);
    unsigned cuts = 0;
    for (size_t i = 1; i < frames.size() && cuts < 3; ++i) {
        // avi: right before the audio chunk; asf: at the end of the packet
        // with the video, when the audio begins in a later one.
        const uint64_t at = type == "avi" ? frames[i].audioFrom : frames[i].videoTo;
        if (type == "asf" && !(frames[i].videoTo != 0 && frames[i].audioFrom >= frames[i].videoTo)) continue;
        if (type == "avi" && i % 2000 != 1) continue;
        ++cuts;
        const std::string cut = dir_->file("split-cut." + type);
        ASSERT_TRUE(writeFileBytes(cut, std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(at))));
        const size_t kept = expectRepairKeepsWhatWasOnDisk(cut, reference, type + " cut at " + std::to_string(at));
        EXPECT_EQ(kept, i) << "frame " << i << " has its video on disk, not its audio";
    }
    EXPECT_GT(cuts, 0u) << "no frame has its audio after the packet of its video";
}

TEST_P(ToolCrash, ALibraryClientKilledMidwayIsRepairedWithEveryFrameOnDisk) {
    const std::string type = GetParam();
    const std::string reference = dir_->file("client-reference." + type);
    ToolProcess whole(*dir_, {type, dir_->file("source.qrf"), reference}, ZENTAP_CRASH_CLIENT_PATH);
    const ToolOutcome completed = whole.wait();
    ASSERT_EQ(completed.status, 0) << completed.err;
    const long blocks = long(frameEnds_.size());
    for (unsigned point = 0; point < kKillPoints; ++point) {
        // Spread over the recording, and off any multiple of a buffer size.
        const long killAfter = blocks * (2 * point + 1) / (2 * kKillPoints) + 37 * point;
        const std::string cut = dir_->file("client-cut." + type);
        std::remove(cut.c_str());
        ToolProcess client(*dir_, {type, dir_->file("source.qrf"), cut, std::to_string(killAfter)},
                           ZENTAP_CRASH_CLIENT_PATH);
        const ToolOutcome killed = client.wait();
        ASSERT_EQ(killed.signal, SIGKILL) << killed.err;
        const std::string label = type + " client killed after " + std::to_string(killAfter) + " blocks";
        const size_t kept = expectRepairKeepsWhatWasOnDisk(cut, reference, label);
        losses_[type + " library client"].lost.push_back(killAfter - long(kept));
    }
}

TEST_P(ToolCrash, TheToolKilledWhileRecordingFromAFifoLeavesAPartialFileThatRepairs) {
    const std::string type = GetParam();
    const std::string reference = dir_->file("tool-reference." + type);
    ToolProcess whole(*dir_, {"record", videoPath(), "--audio", audioPath(), "-o", reference, "-q"});
    ASSERT_EQ(whole.wait().status, 0);
    for (unsigned point = 0; point < kKillPoints; ++point) {
        const uint64_t fed = video_.size() * (2 * point + 1) / (2 * kKillPoints) + 4099 * point;
        const std::string fifo = dir_->file("video.fifo");
        std::remove(fifo.c_str());
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
        const std::string output = dir_->file("tool-cut." + type);
        const std::string partial = output + ".partial";
        std::remove(partial.c_str());
        ToolProcess tool(*dir_, {"record", fifo, "--audio", audioPath(), "-o", output, "-q"});
        const int writer = ::open(fifo.c_str(), O_WRONLY);
        ASSERT_GE(writer, 0);
        for (uint64_t done = 0; done < fed;) {
            const ssize_t wrote = ::write(writer, video_.data() + done, fed - done);
            ASSERT_GT(wrote, 0);
            done += uint64_t(wrote);
        }
        // Killed once it has taken every byte and its file stopped growing.
        EXPECT_TRUE(waitFor([&] {
            int unread = -1;
            return ::ioctl(writer, FIONREAD, &unread) == 0 && unread == 0;
        }));
        uint64_t size = fileSize(partial);
        for (int still = 0; still < 5;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const uint64_t now = fileSize(partial);
            still = now == size ? still + 1 : 0;
            size = now;
        }
        tool.signal(SIGKILL);
        const ToolOutcome killed = tool.wait();
        ::close(writer);
        ASSERT_EQ(killed.signal, SIGKILL);
        EXPECT_FALSE(fileExists(output)) << "nothing at the output path";
        const std::string label = type + " tool killed after " + std::to_string(fed) + " bytes of video";
        // The partial file appears when the first read of the input is done,
        // and is then what repair takes.
        const size_t kept = fileExists(partial) ? expectRepairKeepsWhatWasOnDisk(partial, reference, label) : 0;
        losses_[type + " tool from a FIFO"].lost.push_back(framesFed(fed) - long(kept));
    }
}

INSTANTIATE_TEST_SUITE_P(Types, ToolCrash, ::testing::Values("qrf", "avi", "asf"),
                         [](const ::testing::TestParamInfo<const char*>& param) { return std::string(param.param); });

}  // namespace
