// zentap repair on avi and asf recordings cut at many points: inside chunk
// and packet heads, inside payloads, inside the indexes, inside the header,
// and across the RIFFs of a multi-RIFF avi. The repaired file must be, byte
// for byte, the file a recording of exactly the frames wholly on disk writes
// when it is stopped normally, and an asf file keeps its Creation Date.
//
// Recordings are made in this process with the bundled sample's frames and a
// fixed clock; repair runs in this process too, so that the lowered RIFF
// split size of the multi-RIFF case reaches its recorder.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "avi/writer/avi_mux.h"
#include "platform/byte_order.h"
#include "cli/convert.h"
#include "cli/repair.h"
#include "inspect_run.h"
#include "platform/clock.h"
#include "recording_images.h"
#include "recording_sink.h"
#include "shell_command.h"
#include "temp_dir.h"
#include "zentap.h"
#include "zentap/asf_reader.hpp"
#include "zentap/avi_reader.hpp"
#include "zentap/qrf_reader.hpp"

namespace {

uint64_t recordingClock() { return Platform_unixToFileTime(1798014615, 1234567); }
uint64_t repairClock() { return Platform_unixToFileTime(1800000000, 42); }

// Where each frame of a stopped recording ends, and where its parts begin.
struct FramePlace {
    uint64_t offset, end, audioAt;
};

struct Cut {
    uint64_t at;
    bool fromStopped;  // cut the stopped file (its index), else the running one
    const char* where;
};

class RepairCut : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(sampleBlocks().size(), 250u);
        Platform_setUtcClock(recordingClock);
    }
    void TearDown() override {
        Platform_setUtcClock(nullptr);
        AviMux_setRiffSplitSize(AVI_RIFF_SPLIT_SIZE);
    }

    // Repairs `bytes` (written to a file) in this process with another clock;
    // returns the repaired bytes, empty when repair refused the file. The
    // same bytes repaired in place must come out the same (there only what
    // differs is written into the file).
    std::vector<uint8_t> repair(const std::vector<uint8_t>& bytes, const char* type, std::string& message) {
        const std::string cut = dir_.file(std::string("cut.") + type);
        const std::string out = dir_.file(std::string("out.") + type);
        std::remove(out.c_str());
        EXPECT_TRUE(writeFileBytes(cut, bytes));
        zentap_tool::RepairOptions options;
        options.input = cut;
        options.output = out;
        options.quiet = true;
        std::ostringstream o, e;
        Platform_setUtcClock(repairClock);
        const int status = zentap_tool::Repair_run(options, o, e);
        options.output.clear();
        std::ostringstream inPlaceOut, inPlaceErr;
        const int inPlaceStatus = zentap_tool::Repair_run(options, inPlaceOut, inPlaceErr);
        Platform_setUtcClock(recordingClock);
        message = e.str();
        EXPECT_EQ(inPlaceStatus, status) << inPlaceErr.str();
        if (status != 0) return {};
        std::vector<uint8_t> repaired = readFileBytes(out);
        EXPECT_TRUE(readFileBytes(cut) == repaired) << "repaired in place, the file differs from the one repair wrote";
        return repaired;
    }

    // Cuts `running` or `stopped` at each point and checks repair against a
    // normal recording of the frames wholly before the cut.
    void checkCuts(const char* type, const std::vector<uint8_t>& running, const std::vector<uint8_t>& stopped,
                   const std::vector<FramePlace>& places, const std::vector<Cut>& cuts, uint64_t headerEnd,
                   uint32_t gapMs = 0) {
        for (const Cut& cut : cuts) {
            SCOPED_TRACE(std::string(type) + " cut at " + std::to_string(cut.at) + " (" + cut.where + ")");
            const std::vector<uint8_t>& source = cut.fromStopped ? stopped : running;
            ASSERT_LT(cut.at, source.size());
            const std::vector<uint8_t> bytes(source.begin(), source.begin() + static_cast<long>(cut.at));
            std::string message;
            const std::vector<uint8_t> repaired = repair(bytes, type, message);
            if (cut.at < headerEnd) {
                EXPECT_TRUE(repaired.empty());
                EXPECT_NE(message.find("[truncated]"), std::string::npos) << message;
                EXPECT_EQ(message.find("zentap repair"), std::string::npos)
                    << "repair must not send the user to repair: " << message;
                EXPECT_EQ(message.back(), '\n') << message;
                continue;
            }
            size_t whole = 0;
            while (whole < places.size() && places[whole].end <= cut.at) ++whole;
            ASSERT_FALSE(repaired.empty()) << message;
            const std::vector<uint8_t> expected = record(type, whole, true, gapMs);
            EXPECT_EQ(repaired.size(), expected.size()) << whole << " frames whole";
            size_t differ = 0;
            while (differ < repaired.size() && differ < expected.size() && repaired[differ] == expected[differ]) ++differ;
            EXPECT_TRUE(repaired == expected) << whole << " frames whole; first difference at " << differ;
        }
    }

    TempDir dir_;
};

std::vector<FramePlace> aviPlaces(const std::vector<uint8_t>& stopped) {
    zentap::avi::Reader reader;
    EXPECT_TRUE(reader.openMemory(stopped.data(), stopped.size()).ok());
    EXPECT_TRUE(reader.layout().complete);
    std::vector<FramePlace> places;
    zentap::avi::Frame f;
    while (reader.next(f)) places.push_back({f.offset, f.end, f.offset + 8 + f.video.size + (f.video.size & 1)});
    return places;
}

// Offsets of the chunks with fourcc `tag` in a RIFF image.
std::vector<uint64_t> findTag(const std::vector<uint8_t>& bytes, const char* tag) {
    std::vector<uint64_t> at;
    for (size_t i = 0; i + 4 <= bytes.size(); ++i) {
        if (std::memcmp(bytes.data() + i, tag, 4) == 0) at.push_back(i);
    }
    return at;
}

std::vector<Cut> aviCuts(const std::vector<FramePlace>& p, const std::vector<uint8_t>& running,
                         const std::vector<uint8_t>& stopped) {
    const uint64_t idx1 = findTag(stopped, "idx1").back();
    return {
        {100, false, "the header list"},
        {p[0].offset + 3, false, "the first video chunk head"},
        {p[1].offset + 8 + 100, false, "a video payload"},
        {p[7].audioAt + 2, false, "an audio chunk fourcc"},
        {p[60].audioAt, false, "between a video chunk and its audio chunk"},
        {p[7].audioAt + 6, false, "an audio chunk size"},
        {p[40].audioAt + 8 + 160, false, "an audio payload"},
        {p[100].offset + 5, false, "a video chunk size"},
        {p[150].end, false, "between two frames"},
        {running.size() - 1, false, "the last byte of the running file"},
        {idx1 + 4, true, "the idx1 head"},
        {idx1 + 8 + 16 * 300 + 5, true, "an idx1 entry"},
    };
}

TEST_F(RepairCut, AviKeepsTheWholeFramesByteForByte) {
    const std::vector<uint8_t> running = record("avi", 250, false);
    const std::vector<uint8_t> stopped = record("avi", 250, true);
    const std::vector<FramePlace> places = aviPlaces(stopped);
    ASSERT_EQ(places.size(), 250u);
    checkCuts("avi", running, stopped, places, aviCuts(places, running, stopped), places[0].offset - 12);
}

// The camera skips 400 ms: the file holds empty video chunks (and silence)
// for the slots it skipped, and repair writes them again.
TEST_F(RepairCut, AviWithAGapKeepsTheWholeFramesByteForByte) {
    const uint32_t gap = 400;
    const std::vector<uint8_t> running = record("avi", 250, false, gap);
    const std::vector<uint8_t> stopped = record("avi", 250, true, gap);
    zentap::avi::Reader reader;
    ASSERT_TRUE(reader.openMemory(stopped.data(), stopped.size()).ok());
    ASSERT_GT(reader.layout().slots, 250u) << "the gap's slots";
    std::vector<FramePlace> places;
    zentap::avi::Frame f;
    // Frames with video are the blocks sent; the gap's slots come with them.
    while (reader.next(f)) {
        if (f.video.size > 0) places.push_back({f.offset, f.end, 0});
        else if (!places.empty()) places.back().end = f.end;
    }
    ASSERT_EQ(places.size(), 250u);
    const std::vector<Cut> cuts = {
        {places[100].end + 11, false, "the empty video chunks of the gap"},
        {places[101].offset + 3, false, "the video chunk after the gap"},
        {places[101].end - 100, false, "the audio of the first frame after the gap"},
        {places[150].offset + 20, false, "a video payload after the gap"},
        {running.size() - 2, false, "the end of the running file"},
    };
    checkCuts("avi", running, stopped, places, cuts, 0, gap);
}

TEST_F(RepairCut, MultiRiffAviKeepsTheWholeFramesByteForByte) {
    AviMux_setRiffSplitSize(50000);
    const std::vector<uint8_t> running = record("avi", 250, false);
    const std::vector<uint8_t> stopped = record("avi", 250, true);
    const std::vector<uint64_t> riffs = findTag(stopped, "AVIX");
    ASSERT_GE(riffs.size(), 2u);
    const std::vector<uint64_t> ix = findTag(stopped, "ix00");
    const std::vector<uint64_t> ixAudio = findTag(stopped, "ix01");
    ASSERT_GE(ix.size(), 2u);
    const std::vector<FramePlace> p = aviPlaces(stopped);
    ASSERT_EQ(p.size(), 250u);
    const std::vector<Cut> cuts = {
        {ix[0] + 6, false, "the first standard index head"},
        {ix[0] + 40, false, "the first standard index entries"},
        {ixAudio[0] + 30, false, "the first audio standard index"},
        {findTag(stopped, "idx1")[0] + 100, false, "idx1 of the first RIFF"},
        {riffs[0] - 8 + 2, false, "the head of the second RIFF"},
        {riffs[0] + 4 + 6, false, "the movie list head of the second RIFF"},
        {riffs[0] + 20, false, "the first chunk of the second RIFF"},
        {ix[1] + 50, false, "the second RIFF's standard index"},
        {riffs.back() + 5000, false, "a payload in the last RIFF"},
        {ix.back() + 20, true, "the last standard index"},
    };
    checkCuts("avi", running, stopped, p, cuts, 0);
}

// The recorder begins a RIFF before any chunk, so a frame's audio chunk can
// open the next RIFF's movie list. It is that frame's audio: the readers keep
// one frame per block sent, convert writes as many records with the key
// frames sent, and repair of a file cut after it writes no empty video chunk
// there (the video would run a slot late from there on).
TEST_F(RepairCut, MultiRiffAviWhoseRiffBeginsWithAFramesAudio) {
    std::vector<uint8_t> stopped, running;
    uint64_t avix = 0;
    for (int64_t split = 40000; avix == 0 && split < 60000; split += 701) {
        AviMux_setRiffSplitSize(split);
        stopped = record("avi", 250, true);
        for (uint64_t at : findTag(stopped, "AVIX")) {
            if (avix == 0 && std::memcmp(&stopped[at + 16], "01wb", 4) == 0) avix = at;
        }
    }
    ASSERT_NE(avix, 0u) << "no split size tried puts a frame's audio at the start of a RIFF";
    running = record("avi", 250, false);
    size_t keyBlocks = 0;
    for (size_t i = 0; i < 250; ++i) keyBlocks += sampleBlocks()[i][14] != 0;

    const std::vector<FramePlace> p = aviPlaces(stopped);
    EXPECT_EQ(p.size(), 250u);
    zentap::avi::Reader reader;
    ASSERT_TRUE(reader.openMemory(stopped.data(), stopped.size()).ok());
    EXPECT_EQ(reader.layout().frames, 250u);
    EXPECT_EQ(reader.layout().keyFrames, keyBlocks);
    zentap::avi::Frame frame;
    while (reader.next(frame)) {
        EXPECT_GT(frame.video.size, 0u) << "slot " << frame.slot;
        EXPECT_GT(frame.audio.size, 0u) << "slot " << frame.slot;
    }

    const std::string input = dir_.file("split.avi");
    const std::string converted = dir_.file("split.qrf");
    ASSERT_TRUE(writeFileBytes(input, stopped));
    zentap_tool::ConvertOptions convert;
    convert.input = input;
    convert.output = converted;
    std::ostringstream out, err;
    ASSERT_EQ(zentap_tool::Convert_run(convert, out, err), 0) << err.str();
    EXPECT_NE(out.str().find(": qrf, 250 frames (" + std::to_string(keyBlocks) + " key frames)"), std::string::npos)
        << out.str();
    zentap::qrf::Reader qrf;
    ASSERT_TRUE(qrf.open(converted).ok());
    EXPECT_EQ(qrf.frameCount(), 250u);
    zentap_tool::RepairOptions whole;
    whole.input = input;
    std::ostringstream said, complained;
    ASSERT_EQ(zentap_tool::Repair_run(whole, said, complained), 0) << complained.str();
    EXPECT_NE(said.str().find("complete, nothing to repair (250 frames)"), std::string::npos) << said.str();

    const std::vector<Cut> cuts = {
        {avix + 16 + 8 + 20, false, "the audio that opens the RIFF"},
        {avix + 16 + 8 + Bytes_getLe32(&stopped[avix + 20]) + 10, false, "after the audio that opens the RIFF"},
        {running.size() - 1, false, "the last byte of the running file"},
    };
    checkCuts("avi", running, stopped, p, cuts, 0);
}

TEST_F(RepairCut, AsfKeepsTheWholeFramesAndItsCreationDateByteForByte) {
    const std::vector<uint8_t> running = record("asf", 250, false);
    const std::vector<uint8_t> stopped = record("asf", 250, true);
    zentap::asf::Reader reader;
    ASSERT_TRUE(reader.openMemory(stopped.data(), stopped.size()).ok());
    const zentap::asf::Layout layout = reader.layout();
    ASSERT_TRUE(layout.complete);
    EXPECT_EQ(layout.creationDate, recordingClock());
    std::vector<FramePlace> places;
    zentap::asf::Frame f;
    while (reader.next(f)) places.push_back({f.offset, f.end, 0});
    ASSERT_EQ(places.size(), 250u);
    const uint64_t header = layout.headerSize;
    const uint64_t packet = layout.packetSize;
    const uint64_t indexAt = header + layout.packets * packet;
    const std::vector<Cut> cuts = {
        {300, false, "the header"},
        {header - 10, false, "the Data Object head"},
        {header + 5, false, "the first packet head"},
        {header + 20, false, "the first payload head"},
        {header + 6000, false, "a payload of the first packet"},
        {header + packet + 11990, false, "the padding of the second packet"},
        {header + 3 * packet + 7001, false, "the fourth packet"},
        {header + 5 * packet + 14, false, "the first payload head of the sixth packet"},
        {header + 8 * packet + 9000, false, "the ninth packet"},
        {indexAt + 30, true, "the Simple Index head"},
        {stopped.size() - 3, true, "the last index entry"},
    };
    checkCuts("asf", running, stopped, places, cuts, header);
}

// The frames of a recording, in order, as its reader gives them.
struct ReadFrame {
    uint64_t end;
    std::vector<uint8_t> video, audio;
};

template <typename Reader, typename Frame>
std::vector<ReadFrame> readFrames(const std::vector<uint8_t>& bytes) {
    Reader reader;
    std::vector<ReadFrame> frames;
    if (!reader.openMemory(bytes.data(), bytes.size()).ok()) return frames;
    Frame f;
    while (reader.next(f)) {
        frames.push_back({f.end, std::vector<uint8_t>(f.video.data, f.video.data + f.video.size),
                          std::vector<uint8_t>(f.audio.data, f.audio.data + f.audio.size)});
    }
    return frames;
}

std::vector<ReadFrame> framesOf(const char* type, const std::vector<uint8_t>& bytes) {
    return std::string(type) == "asf" ? readFrames<zentap::asf::Reader, zentap::asf::Frame>(bytes)
                                      : readFrames<zentap::avi::Reader, zentap::avi::Frame>(bytes);
}

// A recording cut at many points and filled up to its length with zeros (as
// a file system leaves a file whose last blocks never reached the disk) or
// with random bytes: repair keeps exactly the frames whole before the cut
// (each with the bytes it was recorded with), the result inspects
// consistent, and GStreamer decodes it. The first cut falls exactly at the
// end of the first frame.
TEST_F(RepairCut, ATornTailOfZerosOrRandomBytesKeepsTheWholeFramesBeforeIt) {
    const bool gstreamer = Shell_haveCommand("gst-launch-1.0");
    for (const char* type : {"asf", "avi"}) {
        const std::vector<uint8_t> running = record(type, 120, false);
        const std::vector<ReadFrame> original = framesOf(type, record(type, 120, true));
        ASSERT_EQ(original.size(), 120u);
        const uint64_t first = original[0].end;
        std::mt19937 random(7);
        int decoded = 0;
        for (int k = 0; k < 24; ++k) {
            const uint64_t cut = first + (running.size() - first) * static_cast<uint64_t>(k) / 24 + 37 * k % 101;
            for (const bool zeros : {true, false}) {
                SCOPED_TRACE(std::string(type) + " cut at " + std::to_string(cut) + (zeros ? ", zeros" : ", random bytes"));
                std::vector<uint8_t> torn(running.begin(), running.begin() + static_cast<std::ptrdiff_t>(cut));
                while (torn.size() < running.size()) torn.push_back(zeros ? 0 : static_cast<uint8_t>(random()));
                std::string message;
                const std::vector<uint8_t> repaired = repair(torn, type, message);
                ASSERT_FALSE(repaired.empty()) << message;
                const InspectOutcome inspected = inspectBytes(repaired, std::string("out.") + type);
                EXPECT_EQ(inspected.status, 0) << inspected.err;
                size_t whole = 0;
                while (whole < original.size() && original[whole].end <= cut) ++whole;
                // Random bytes right after a whole frame cannot be told from
                // a torn one whose size runs into them: an avi frame that
                // ends exactly at the cut goes with them.
                const bool unverifiable = !zeros && std::string(type) == "avi" && whole > 0 && original[whole - 1].end == cut;
                const std::vector<ReadFrame> kept = framesOf(type, repaired);
                EXPECT_EQ(kept.size(), unverifiable ? whole - 1 : whole);
                for (size_t i = 0; i < kept.size() && i < original.size(); ++i) {
                    ASSERT_TRUE(kept[i].video == original[i].video && kept[i].audio == original[i].audio) << "frame " << i;
                }
                if (gstreamer && k % 8 == 3) {
                    const std::string path = dir_.file(std::string("decode.") + type);
                    ASSERT_TRUE(writeFileBytes(path, repaired));
                    const std::string demux = std::string(type) == "asf" ? "asfdemux" : "avidemux";
                    EXPECT_EQ(Shell_run("gst-launch-1.0 -q filesrc location=" + path + " ! " + demux +
                                        " name=d d.video_0 ! queue ! h264parse ! openh264dec ! fakesink"
                                        " d.audio_0 ! queue ! alawdec ! fakesink"),
                              0);
                    ++decoded;
                }
            }
        }
        EXPECT_TRUE(!gstreamer || decoded > 0);
    }
    // An avi file cut inside its header list past the video stream's format
    // still tells how it was recorded: repair writes a recording of no frames.
    const std::vector<uint8_t> running = record("avi", 120, false);
    for (const uint64_t cut : {findTag(running, "strf")[0] + 60, findTag(running, "movi")[0] - 10}) {
        for (const uint8_t fill : {0, 0x5A}) {
            SCOPED_TRACE("avi cut at " + std::to_string(cut) + " in its header, filled with " + std::to_string(fill));
            std::vector<uint8_t> torn(running.begin(), running.begin() + static_cast<std::ptrdiff_t>(cut));
            torn.resize(running.size(), fill);
            std::string message;
            const std::vector<uint8_t> repaired = repair(torn, "avi", message);
            ASSERT_FALSE(repaired.empty()) << message;
            EXPECT_EQ(inspectBytes(repaired, "out.avi").status, 0);
            EXPECT_TRUE(framesOf("avi", repaired).empty());
        }
    }
}

// An asf recording with two packets zeroed in the middle: repair keeps the
// frames wholly before them and reads on from the first key frame that
// begins after them, the result inspecting consistent.
TEST_F(RepairCut, AsfReadsOnAtTheNextKeyFrameAfterTornPackets) {
    const std::vector<uint8_t> stopped = record("asf", 250, true);
    zentap::asf::Reader reader;
    ASSERT_TRUE(reader.openMemory(stopped.data(), stopped.size()).ok());
    const uint64_t from = reader.layout().headerSize + 3 * uint64_t{reader.layout().packetSize};
    const uint64_t to = from + 2 * uint64_t{reader.layout().packetSize};
    std::vector<ReadFrame> expected;
    zentap::asf::Frame f;
    bool resumed = false;
    while (reader.next(f)) {
        resumed = resumed || (f.offset >= to && f.keyFrame);
        if (f.end <= from || resumed) {
            expected.push_back({f.end, std::vector<uint8_t>(f.video.data, f.video.data + f.video.size),
                                std::vector<uint8_t>(f.audio.data, f.audio.data + f.audio.size)});
        }
    }
    ASSERT_TRUE(resumed);
    std::vector<uint8_t> holed = stopped;
    std::fill(holed.begin() + static_cast<std::ptrdiff_t>(from), holed.begin() + static_cast<std::ptrdiff_t>(to), 0);
    std::string message;
    const std::vector<uint8_t> repaired = repair(holed, "asf", message);
    ASSERT_FALSE(repaired.empty()) << message;
    const InspectOutcome inspected = inspectBytes(repaired, "out.asf");
    EXPECT_EQ(inspected.status, 0) << inspected.err;
    const std::vector<ReadFrame> kept = framesOf("asf", repaired);
    ASSERT_EQ(kept.size(), expected.size());
    for (size_t i = 0; i < kept.size(); ++i) {
        ASSERT_TRUE(kept[i].video == expected[i].video && kept[i].audio == expected[i].audio) << "frame " << i;
    }
}

// Offset of the Simple Index Object in an asf image.
size_t simpleIndexAt(const std::vector<uint8_t>& bytes) {
    static const uint8_t guid[16] = {0x90, 0x08, 0x00, 0x33, 0xB1, 0xE5, 0xCF, 0x11,
                                     0x89, 0xF4, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xCB};
    return static_cast<size_t>(std::search(bytes.begin(), bytes.end(), guid, guid + 16) - bytes.begin());
}

// Stopped recordings with one field made to lie: the readers take each for
// complete, inspect does not. Repair writes the file again from its frames
// (inspect then finds it consistent and it holds the same frames), and never
// calls it complete.
TEST_F(RepairCut, AFileThatInspectRejectsIsWrittenAgainNotCalledComplete) {
    struct Mutant {
        const char* type;
        const char* what;
        void (*apply)(std::vector<uint8_t>& bytes);
    };
    const Mutant mutants[] = {
        {"asf", "a Simple Index entry pointing at packet 100000",
         [](std::vector<uint8_t>& b) { Bytes_putLe32(&b[simpleIndexAt(b) + 56], 100000); }},
        {"asf", "a Simple Index entry pointing at a packet without a key frame",
         [](std::vector<uint8_t>& b) { Bytes_putLe32(&b[simpleIndexAt(b) + 56 + 6 * 3], 1); }},
        {"asf", "a Simple Index maximum packet count of 0",
         [](std::vector<uint8_t>& b) { Bytes_putLe32(&b[simpleIndexAt(b) + 48], 0); }},
        {"avi", "a video strh length of 5",
         [](std::vector<uint8_t>& b) { Bytes_putLe32(&b[findTag(b, "strh")[0] + 8 + 32], 5); }},
        {"avi", "an audio strh length of 1",
         [](std::vector<uint8_t>& b) { Bytes_putLe32(&b[findTag(b, "strh")[1] + 8 + 32], 1); }},
        {"avi", "main header total frames one too many",
         [](std::vector<uint8_t>& b) {
             const size_t at = findTag(b, "avih")[0] + 8 + 16;
             Bytes_putLe32(&b[at], Bytes_getLe32(&b[at]) + 1);
         }},
        {"avi", "an idx1 entry with a size one byte short",
         [](std::vector<uint8_t>& b) {
             const size_t at = findTag(b, "idx1").back() + 8 + 16 * 7 + 12;
             Bytes_putLe32(&b[at], Bytes_getLe32(&b[at]) - 1);
         }},
    };
    for (const Mutant& m : mutants) {
        SCOPED_TRACE(std::string(m.type) + ": " + m.what);
        const std::vector<uint8_t> stopped = record(m.type, 250, true);
        std::vector<uint8_t> mutant = stopped;
        m.apply(mutant);
        const std::string name = std::string("mutant.") + m.type;
        ASSERT_NE(inspectBytes(mutant, name).status, 0) << "inspect takes the mutant";

        const std::string input = dir_.file(name);
        const std::string output = dir_.file(std::string("repaired.") + m.type);
        std::remove(output.c_str());
        ASSERT_TRUE(writeFileBytes(input, mutant));
        zentap_tool::RepairOptions options;
        options.input = input;
        options.output = output;
        std::ostringstream out, err;
        const int status = zentap_tool::Repair_run(options, out, err);
        EXPECT_EQ(out.str().find("complete, nothing to repair"), std::string::npos) << out.str();
        ASSERT_EQ(status, 0) << err.str();
        const InspectOutcome inspected = inspectPath(output);
        EXPECT_EQ(inspected.status, 0) << inspected.err;
        // The frames are those of the recording.
        EXPECT_TRUE(readFileBytes(output) == stopped) << "not the bytes of the recording stopped normally";
    }
}

// A cut avi file from another writer: a video rate that is no whole number
// of frames a second, and an A-law stream that declares fewer than 8 bits
// per sample. Repair writes the rate rounded up (at least 1) and an A-law
// stream of 8 bits, 8000 bytes a second; every frame keeps its video and
// audio bytes and its time to within a slot, the recorder adding empty slots
// where frames fall behind its grid, and A-law silence only where such a
// step goes further than the audio reaches. A stream with more channels or
// a higher rate than A-law recordings have is refused.
TEST_F(RepairCut, AviWithARateTheRecorderCannotTakeKeepsEveryFrameAndItsTime) {
    struct Case {
        uint32_t scale, rate, fps;
        uint16_t bits;
        bool silence;  // 40 ms of audio a frame lags a clock of 3.4 s a frame
    };
    const Case cases[] = {
        {1001, 30000, 30, 0, false}, {85, 25, 1, 1, true}, {2, 51, 26, 4, false}, {10, 244, 25, 16, false}};
    const std::vector<uint8_t> running = record("avi", 120, false);
    const std::vector<uint64_t> strh = findTag(running, "strh");
    const std::vector<uint64_t> strf = findTag(running, "strf");
    ASSERT_GE(strh.size(), 2u);
    ASSERT_GE(strf.size(), 2u);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + "/" + std::to_string(c.scale));
        std::vector<uint8_t> foreign = running;
        Bytes_putLe32(&foreign[strh[0] + 8 + 20], c.scale);
        Bytes_putLe32(&foreign[strh[0] + 8 + 24], c.rate);
        Bytes_putLe16(&foreign[strf[1] + 8 + 14], c.bits);
        zentap::avi::ReadOptions cutOptions;
        cutOptions.acceptCut = true;
        zentap::avi::Reader input;
        ASSERT_TRUE(input.openMemory(foreign.data(), foreign.size(), cutOptions).ok());
        ASSERT_EQ(input.layout().audio.bitsPerSample, c.bits);
        ASSERT_GT(input.layout().frames, 100u);

        std::string message;
        const std::vector<uint8_t> repaired = repair(foreign, "avi", message);
        ASSERT_FALSE(repaired.empty()) << message;
        const InspectOutcome inspected = inspectBytes(repaired, "out.avi");
        EXPECT_EQ(inspected.status, 0) << inspected.err;
        zentap::avi::Reader output;
        ASSERT_TRUE(output.openMemory(repaired.data(), repaired.size()).ok());
        const zentap::avi::Layout& layout = output.layout();
        EXPECT_EQ(layout.video.rate, c.fps);
        EXPECT_EQ(layout.video.scale, 1u);
        EXPECT_EQ(layout.audio.bitsPerSample, 8);
        EXPECT_EQ(layout.audio.bytesPerSecond, 8000u);
        EXPECT_EQ(layout.frames, input.layout().frames);
        zentap::avi::Frame in, out;
        uint64_t audioBytes = 0;
        const uint32_t slotMs = 1000 / c.fps;
        while (input.next(in)) {
            audioBytes += in.audio.size;
            ASSERT_TRUE(output.next(out));
            EXPECT_LE(out.timestamp, in.timestamp + slotMs) << "slot " << in.slot;
            EXPECT_LE(in.timestamp, out.timestamp + slotMs) << "slot " << in.slot;
            ASSERT_EQ(std::vector<uint8_t>(out.video.data, out.video.data + out.video.size),
                      std::vector<uint8_t>(in.video.data, in.video.data + in.video.size));
            ASSERT_GE(out.audio.size, in.audio.size);
            const size_t fill = out.audio.size - in.audio.size;
            EXPECT_TRUE(std::all_of(out.audio.data, out.audio.data + fill, [](uint8_t b) { return b == 0xD5; }));
            EXPECT_EQ(std::memcmp(out.audio.data + fill, in.audio.data, in.audio.size), 0) << "slot " << in.slot;
        }
        EXPECT_FALSE(output.next(out));
        // The audio stream's length (bytes, one a block) counts the silence.
        const uint32_t audioLength = Bytes_getLe32(&repaired[findTag(repaired, "strh")[1] + 8 + 32]);
        EXPECT_EQ(audioLength > audioBytes, c.silence) << audioLength << " bytes of audio for " << audioBytes;
    }
    // More than A-law recordings hold would be written again with silence
    // by the gigabyte: refused.
    for (const auto& [channels, sampleRate] : {std::pair<uint16_t, uint32_t>{3, 8000}, {1, 48001}}) {
        std::vector<uint8_t> foreign = running;
        Bytes_putLe16(&foreign[strf[1] + 8 + 2], channels);
        Bytes_putLe32(&foreign[strf[1] + 8 + 4], sampleRate);
        std::string message;
        EXPECT_TRUE(repair(foreign, "avi", message).empty());
        EXPECT_NE(message.find("A-law stream declares " + std::to_string(channels) + " channels at " +
                               std::to_string(sampleRate) + " Hz"),
                  std::string::npos)
            << message;
    }
}

// A qrf recording with a stretch zeroed in the middle: repair keeps the
// frames before it and every frame from the next key frame on, says how many,
// and the result inspects consistent and reads back with exactly those.
TEST(RepairQrf, AHoleOfZerosIsSteppedOverToTheNextKeyFrame) {
    TempDir dir;
    const std::string recorded = dir.file("sample.qrf");
    const std::string command = std::string(ZENTAP_TOOL_PATH) + " record " + kSampleVideo + " --audio " +
                                kSampleAudio + " -q -o " + recorded;
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::vector<uint8_t> file = readFileBytes(recorded);
    const auto& blocks = sampleBlocks();
    ASSERT_EQ(blocks.size(), 250u);
    std::vector<size_t> starts;
    size_t at = zentap::qrf::kHeaderSize;
    for (const auto& block : blocks) {
        starts.push_back(at);
        at += block.size();
    }
    ASSERT_EQ(at, Bytes_getLe32(&file[20])) << "the records end where the index begins";
    // Zeros from record 40 to the middle of record 43; the frames kept after
    // them start at the first key frame from record 44 on.
    std::fill(file.begin() + static_cast<std::ptrdiff_t>(starts[40]),
              file.begin() + static_cast<std::ptrdiff_t>(starts[43] + blocks[43].size() / 2), 0);
    size_t resume = 44;
    while (resume < blocks.size() && blocks[resume][14] == 0) ++resume;
    ASSERT_LT(resume, blocks.size() - 1);
    std::vector<std::vector<uint8_t>> kept(blocks.begin(), blocks.begin() + 40);
    kept.insert(kept.end(), blocks.begin() + static_cast<std::ptrdiff_t>(resume), blocks.end());

    const std::string path = dir.file("holed.qrf");
    ASSERT_TRUE(writeFileBytes(path, file));
    zentap_tool::RepairOptions options;
    options.input = path;
    std::ostringstream out, err;
    ASSERT_EQ(zentap_tool::Repair_run(options, out, err), 0) << err.str();
    EXPECT_NE(out.str().find(": " + std::to_string(kept.size()) + " frames kept"), std::string::npos) << out.str();

    const InspectOutcome inspected = inspectPath(path);
    EXPECT_EQ(inspected.status, 0) << inspected.err;
    zentap::qrf::Reader reader;
    ASSERT_TRUE(reader.open(path).ok());
    ASSERT_EQ(reader.frameCount(), kept.size());
    zentap::qrf::Frame frame;
    for (size_t i = 0; i < kept.size() && reader.next(frame); ++i) {
        ASSERT_EQ(std::vector<uint8_t>(frame.record.data, frame.record.data + frame.record.size), kept[i]) << i;
    }
}

}  // namespace

// Damage over the sample's records, zeros or other bytes, at every 4 KiB
// page, at stretches shorter than a record and at ones that end or begin
// inside a header: recovery keeps only the
// recording's records, as they lie in the damaged file, in order, and among
// them at least each whose header and first video bytes (a start code) lie
// before the damage and every one from the first key frame after it.
TEST(RepairQrf, DamageAnywhereKeepsOnlyTheRecordingsRecords) {
    TempDir dir;
    const std::string recorded = dir.file("sample.qrf");
    const std::string command = std::string(ZENTAP_TOOL_PATH) + " record " + kSampleVideo + " --audio " +
                                kSampleAudio + " -q -o " + recorded;
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::vector<uint8_t> file = readFileBytes(recorded);
    const size_t recordsEnd = Bytes_getLe32(&file[20]);
    struct Record {
        size_t start, end;
        bool key;
    };
    std::vector<Record> records;
    for (size_t at = zentap::qrf::kHeaderSize; at < recordsEnd;) {
        const zentap::qrf::FrameHeader h = zentap::qrf::decodeFrameHeader(&file[at]);
        records.push_back(Record{at, static_cast<size_t>(at + h.recordSize()), h.keyFrameFlag != 0});
        at = records.back().end;
    }
    ASSERT_EQ(records.size(), 250u);

    struct Stretch {
        size_t start, length;
        bool zerosOnly = false;
    };
    std::vector<Stretch> stretches{{zentap::qrf::kHeaderSize, 40}};
    for (size_t page = 4096; page < recordsEnd; page += 4096) {
        stretches.push_back({page, std::min<size_t>(4096, recordsEnd - page)});
        if (page + 1234 + 300 < recordsEnd) stretches.push_back({page + 1234, 300});
    }
    // Zeros that end and that begin inside a record's header, in its video
    // length. (Other bytes there can give it other lengths that read as a
    // record of the stream: nothing tells those apart.)
    for (size_t i : {8, 59, 200}) {
        stretches.push_back({records[i].start - 300, 306, true});
        stretches.push_back({records[i].start + 6, 4096, true});
    }
    std::mt19937 random(20270104);
    for (const bool zeros : {true, false}) {
        for (const Stretch& s : stretches) {
            if (s.zerosOnly && !zeros) continue;
            SCOPED_TRACE((zeros ? "zeros at " : "other bytes at ") + std::to_string(s.start) + ", " +
                         std::to_string(s.length) + " bytes");
            std::vector<uint8_t> damaged = file;
            for (size_t i = s.start; i < s.start + s.length; ++i) {
                damaged[i] = zeros ? 0 : static_cast<uint8_t>(random());
            }
            const size_t damageEnd = s.start + s.length;
            auto bytesOf = [&](const Record& r) {
                return std::vector<uint8_t>(damaged.begin() + static_cast<std::ptrdiff_t>(r.start),
                                            damaged.begin() + static_cast<std::ptrdiff_t>(r.end));
            };

            std::vector<uint8_t> out;
            zentap::qrf::RecoveryReport report;
            const zentap::qrf::Error error = zentap::qrf::recoverMemory(damaged.data(), damaged.size(), out, &report);
            ASSERT_TRUE(error.ok()) << error.message;
            zentap::qrf::Reader reader;
            ASSERT_TRUE(reader.openMemory(out.data(), out.size()).ok());
            std::vector<bool> kept(records.size(), false);
            size_t next = 0;
            zentap::qrf::Frame frame;
            for (size_t n = 0; reader.next(frame); ++n) {
                const std::vector<uint8_t> record(frame.record.data, frame.record.data + frame.record.size);
                while (next < records.size() && bytesOf(records[next]) != record) ++next;
                if (next == records.size()) {
                    ADD_FAILURE() << "kept record " << n << " (" << frame.header.videoLength << " bytes of video, "
                                  << frame.header.audioLength << " of audio, timestamp " << frame.header.timestamp
                                  << ") is not one of the recording's, in order";
                    break;
                }
                kept[next++] = true;
            }
            bool resumed = false;
            for (size_t i = 0; i < records.size(); ++i) {
                resumed |= records[i].key && records[i].start >= damageEnd;
                if (records[i].start + 16 + 4 <= s.start || resumed) {
                    EXPECT_TRUE(kept[i]) << "record " << i;
                }
            }
        }
    }
}
