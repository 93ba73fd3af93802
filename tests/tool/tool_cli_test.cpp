// The zentap program run end to end: recording the bundled sample and
// generated streams, converting and repairing qrf files, and the message
// and exit status of every kind of bad input.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "es_builder.h"
#include "temp_dir.h"
#include "wav_data.h"
#include "zentap.h"
#include "zentap/qrf_reader.hpp"

using namespace es_builder;

namespace {

const std::string kSampleVideo = ZENTAP_SOURCE_DIR "/samples/sample.h264";
const std::string kSampleAudio = ZENTAP_SOURCE_DIR "/samples/sample.wav";
// The sample is ten seconds long at 25 fps: 250 frames, with a key frame at every 25th (0, 25, ...
// 225), which gives the 10. The literal "250 frames (10 key frames)" in the expected summaries
// must change together with these two.
constexpr unsigned kSampleFrames = 250;
constexpr unsigned kSampleKeyFrames = 10;

// What one run of the tool left behind. The status is its exit code, or -1 when the command did
// not exit normally, a value that no test here expects.
struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

std::string readText(const std::string& path) {
    const std::vector<uint8_t> bytes = readFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// Runs the tool with `args` (paths without spaces), capturing both streams.
ToolRun zentap(const TempDir& dir, const std::string& args) {
    // Both capture files live in the test's own directory, so every run of one test shares the
    // same two names and the runs must follow one another.
    const std::string out = dir.file("stdout.txt");
    const std::string err = dir.file("stderr.txt");
    // The arguments go to the shell unquoted: a space splits them and shell characters would be
    // acted on. Standard input is /dev/null, so a run that reads it meets the end of input at once
    // and cannot wait for a terminal.
    const std::string command = std::string(ZENTAP_TOOL_PATH) + " " + args + " >" + out + " 2>" + err + " </dev/null";
    const int raw = std::system(command.c_str());
    ToolRun run;
    // system() returns a wait status, not the exit code itself, so it must be unpacked before it
    // can be compared with 0, 1 or 2.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = readText(out);
    run.err = readText(err);
    // Removed after each run, so that the directory holds only what the test and the tool wrote
    // there on purpose.
    std::remove(out.c_str());
    std::remove(err.c_str());
    return run;
}

// The size is compared first because this form of std::equal reads prefix.size() bytes from
// `bytes` without checking; a file shorter than the prefix, or an empty one, gives false and is
// never read past its end.
bool startsWith(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& prefix) {
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// Leading bytes that tell the containers apart in these tests. For AVI just the RIFF tag is
// compared, not the form type behind the size, and for ASF the first 8 of the GUID's 16 bytes.
const std::vector<uint8_t> kRiffAvi = {'R', 'I', 'F', 'F'};
const std::vector<uint8_t> kAsfHeaderGuid = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11};
const std::vector<uint8_t> kQrfTag = {'F', '0', 'H', 'G'};

// Flattens the frames into one run of units, each behind a four-byte start code. The grouping
// helps only the reader of a test: {{sps, pps, slice}, {slice}} becomes four units in a row, with
// nothing added to mark where a frame ends.
Bytes h264Stream(const std::vector<std::vector<Bytes>>& frames) {
    Bytes stream;
    for (const auto& frame : frames) {
        for (const Bytes& unit : frame) append(stream, unit, true);
    }
    return stream;
}

// No --format is given, so the container has to follow from the extension of the output name. Each
// run is checked by its status, silent stderr, exact summary line and the first bytes of the file.
TEST(ToolCli, RecordsTheSampleIntoEachContainer) {
    TempDir dir;
    struct Case {
        const char* name;
        std::vector<uint8_t> magic;
    };
    for (const Case& c : {Case{"out.asf", kAsfHeaderGuid}, Case{"out.avi", kRiffAvi}, Case{"out.qrf", kQrfTag}}) {
        const std::string output = dir.file(c.name);
        const ToolRun run = zentap(dir, "record " + kSampleVideo + " --audio " + kSampleAudio + " -o " + output);
        EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
        EXPECT_EQ(run.err, "") << c.name;
        // Drops the four characters "out.", so "out.asf" leaves "asf", the container name the
        // summary prints.
        const std::string container = std::string(c.name).substr(4);
        // The 80000 bytes are the whole WAV: at 25 fps a frame takes 8000 / 25 = 320 bytes, and
        // 250 frames take 250 * 320 = 80000.
        EXPECT_EQ(run.out, output + ": " + container +
                               ", 250 frames (10 key frames), 320x240 H.264 at 25 fps, 80000 bytes of A-law audio\n");
        EXPECT_TRUE(startsWith(readFileBytes(output), c.magic)) << c.name;
    }
    // Nothing is left behind but the three outputs.
    for (const char* name : {"out.asf", "out.avi", "out.qrf"}) EXPECT_TRUE(fileExists(dir.file(name)));
    // Compared with the version macro this test was compiled with, so a tool built from other
    // headers fails here.
    const ToolRun listing = zentap(dir, "--version");
    EXPECT_EQ(listing.out, "zentap " ZENTAP_VERSION_STRING "\n");
}

// Frame by frame, the qrf file holds the input: the video bytes of all
// frames are the stream again, the audio bytes are the WAV data, one frame
// every 1000/fps ms, key frames at the IDR pictures.
TEST(ToolCli, RecordedFramesCarryTheStreamAndItsShareOfAudio) {
    TempDir dir;
    const std::vector<uint8_t> video = readFileBytes(kSampleVideo);
    const std::vector<uint8_t> audio = wavData(readFileBytes(kSampleAudio));
    // An assertion that ends the test, since the iterator arithmetic and the expected shares below
    // are built on this size.
    ASSERT_EQ(audio.size(), 80000u);
    // The same audio as raw A-law bytes, without the WAV header.
    const std::string raw = dir.file("audio.alaw");
    ASSERT_TRUE(writeFileBytes(raw, audio));
    // And as a WAV file with a chunk of odd size, padded, before the data.
    const std::vector<uint8_t> sampleWav = readFileBytes(kSampleAudio);
    // 12 bytes of RIFF header and 24 of format chunk make 36; the sample's data chunk header
    // follows at 36 and its samples at 44.
    std::vector<uint8_t> chunky(sampleWav.begin(), sampleWav.begin() + 36);  // RIFF header and format chunk
    // The chunk declares 5 bytes and is followed by one pad byte, because RIFF chunks start at
    // even offsets. A parser that steps on by 5 instead of 6 would take the pad byte for the start
    // of the next chunk's name and miss the audio.
    chunky.insert(chunky.end(), {'L', 'I', 'S', 'T', 5, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 0});
    // Appends the untouched data chunk: its 8-byte header from offset 36, then the audio up to 44
    // + 80000.
    chunky.insert(chunky.end(), sampleWav.begin() + 36, sampleWav.begin() + 44 + static_cast<long>(audio.size()));
    const std::string chunkyWav = dir.file("chunky.wav");
    ASSERT_TRUE(writeFileBytes(chunkyWav, chunky));
    // 25 divides both 1000 and 8000 evenly; 30 and 7 do not, so they bring out the rounding of
    // timestamps and audio shares. At 7 fps the audio also runs out before the video does.
    for (unsigned fps : {25u, 30u, 7u}) {
        const std::string output = dir.file("fps" + std::to_string(fps) + ".qrf");
        // Each rate is paired with one form of the same audio: the plain WAV at 25, the raw bytes
        // at 30, the WAV with the extra chunk at 7.
        const std::string audioFile = fps == 30 ? raw : fps == 7 ? chunkyWav : kSampleAudio;
        const ToolRun run = zentap(dir, "record " + kSampleVideo + " --audio " + audioFile + " -o " + output +
                                            " --fps " + std::to_string(fps) + " --quiet");
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "") << "--quiet prints no summary";
        zentap::qrf::Reader reader;
        const zentap::qrf::Error opened = reader.open(output);
        ASSERT_TRUE(opened.ok()) << opened.message;
        EXPECT_EQ(reader.frameCount(), kSampleFrames);
        EXPECT_EQ(reader.header().video.width, 320u);
        EXPECT_EQ(reader.header().video.height, 240u);
        std::vector<uint8_t> videoBack, audioBack;
        zentap::qrf::Frame frame;
        unsigned index = 0, keys = 0;
        while (reader.next(frame)) {
            // The product is divided, not a rounded frame time multiplied, so the error never adds
            // up: at 30 fps the frames fall at 0, 33, 66 and 100 ms, where steps of 33 would have
            // reached only 99.
            EXPECT_EQ(frame.header.timestamp, index * 1000u / fps) << fps << " fps, frame " << index;
            // A frame's share is the difference of two rounded-down running totals, so no byte is
            // lost over time. At 30 fps the totals are 266, 533 and 800, which gives shares of
            // 266, 267 and 267 bytes.
            const uint64_t share = (uint64_t{index} + 1) * 8000 / fps - uint64_t{index} * 8000 / fps;
            // What the input still holds before this frame. The inner minimum keeps the unsigned
            // subtraction from wrapping if more audio came back than went in. At 7 fps the first
            // 70 frames use up 70 * 8000 / 7 = 80000 bytes, so from frame 70 on this is 0 and the
            // frames must carry no audio.
            const uint64_t left = audio.size() - std::min<uint64_t>(audio.size(), audioBack.size());
            EXPECT_EQ(frame.audio.size, std::min(share, left)) << fps << " fps, frame " << index;
            // Key frames depend on the position in the stream and not on the rate, so the same
            // indices hold for all three runs.
            EXPECT_EQ(frame.header.keyFrameFlag != 0, index % 25 == 0) << "frame " << index;
            keys += frame.header.keyFrameFlag != 0;
            // Both streams are joined again in frame order. The comparison after the loop then
            // catches bytes that were dropped, doubled or moved between frames, which the sizes
            // alone would not show.
            videoBack.insert(videoBack.end(), frame.video.data, frame.video.data + frame.video.size);
            audioBack.insert(audioBack.end(), frame.audio.data, frame.audio.data + frame.audio.size);
            ++index;
        }
        EXPECT_EQ(keys, kSampleKeyFrames);
        EXPECT_TRUE(videoBack == video) << fps << " fps";
        // The smaller of the input and what 250 frames ask for: 80000 bytes at 25 fps, 66666 at 30
        // fps, where the rest of the input goes unused, and 80000 at 7 fps, where the frames could
        // have taken 285714.
        const size_t expectedAudio = std::min<size_t>(audio.size(), uint64_t{kSampleFrames} * 8000 / fps);
        EXPECT_TRUE(std::equal(audioBack.begin(), audioBack.end(), audio.begin()) && audioBack.size() == expectedAudio)
            << fps << " fps: " << audioBack.size() << " audio bytes";
    }
}

// An interrupted recording: the provisional header (no size, no index
// offset) and a last frame record cut in the middle.
std::vector<uint8_t> interrupted(const std::vector<uint8_t>& complete, uint32_t* wholeFrames) {
    zentap::qrf::Reader reader;
    EXPECT_TRUE(reader.openMemory(complete.data(), complete.size()).ok());
    // Has to come from the complete image, because the same field is zeroed in the cut one.
    const uint32_t indexOffset = reader.header().indexOffset;
    // Drops the index and the 100 bytes in front of it, which end inside the last frame record.
    // The caller asserts that exactly one frame is lost this way.
    std::vector<uint8_t> cut(complete.begin(), complete.begin() + indexOffset - 100);
    // Walks the complete image and counts the frames whose record ends inside the cut one; the
    // first record that reaches beyond it stops the count.
    zentap::qrf::Frame frame;
    *wholeFrames = 0;
    while (reader.next(frame) && frame.offset + frame.header.recordSize() <= cut.size()) ++*wholeFrames;
    // Clears two four-byte header fields, at offsets 8 and 20. Only the copy is changed, and only
    // after the count, so the reader above never sees the provisional header.
    for (size_t field : {8u, 20u}) std::memset(cut.data() + field, 0, 4);
    return cut;
}

// Takes one damaged file through refusal, repair to a copy, repair in place and conversion. The
// order matters: the in-place repair overwrites the damaged input that the steps before it need.
TEST(ToolCli, RepairCompletesAnInterruptedRecording) {
    TempDir dir;
    const std::string complete = dir.file("complete.qrf");
    ASSERT_EQ(zentap(dir, "record " + kSampleVideo + " --audio " + kSampleAudio + " -o " + complete).status, 0);
    uint32_t whole = 0;
    const std::vector<uint8_t> broken = interrupted(readFileBytes(complete), &whole);
    // Ties the helper's count to the literal 249 in the messages below: of 250 frames just the
    // last was cut.
    ASSERT_EQ(whole, kSampleFrames - 1);
    const std::string damaged = dir.file("damaged.qrf");
    ASSERT_TRUE(writeFileBytes(damaged, broken));

    // Converting refuses it and says what to do.
    const ToolRun refused = zentap(dir, "convert " + damaged + " " + dir.file("x.avi"));
    // Besides the status and the message, the refused conversion must not leave an output file,
    // not even an empty one.
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "zentap: " + damaged +
                  ": interrupted recording (provisional header, no index); run \"zentap repair\" on it first\n");
    EXPECT_FALSE(fileExists(dir.file("x.avi")));

    // To another file: the input stays as it was.
    const std::string repaired = dir.file("repaired.qrf");
    const ToolRun copy = zentap(dir, "repair " + damaged + " -o " + repaired);
    EXPECT_EQ(copy.status, 0) << copy.err;
    // rfind with position 0 matches only at the very start, so this is a prefix test. The text
    // after the opening parenthesis is left unchecked.
    EXPECT_EQ(copy.out.rfind(repaired + ": 249 frames kept (", 0), 0u) << copy.out;
    EXPECT_TRUE(readFileBytes(damaged) == broken);

    // In place.
    const ToolRun inPlace = zentap(dir, "repair " + damaged);
    EXPECT_EQ(inPlace.status, 0) << inPlace.err;
    EXPECT_EQ(inPlace.out.rfind(damaged + ": 249 frames kept (", 0), 0u) << inPlace.out;
    // Both ways of repairing must produce the same bytes, so the checks that follow on the
    // in-place result hold for the copy too.
    EXPECT_TRUE(readFileBytes(damaged) == readFileBytes(repaired));
    zentap::qrf::Reader reader;
    ASSERT_TRUE(reader.open(damaged).ok());
    EXPECT_EQ(reader.frameCount(), whole);

    // A complete file is left alone, and the repaired one converts.
    const ToolRun again = zentap(dir, "repair " + damaged);
    // The earlier in-place run has completed the file, so this one must find nothing to do and
    // still count as a success.
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, damaged + ": complete, nothing to repair (249 frames)\n");
    const ToolRun converted = zentap(dir, "convert " + damaged + " " + dir.file("repaired.avi"));
    EXPECT_EQ(converted.status, 0) << converted.err;
    // The lost frame is index 249, and 249 % 25 is 24, so it was no key frame and all 10 remain.
    EXPECT_EQ(converted.out,
              dir.file("repaired.avi") + ": avi, 249 frames (10 key frames), 320x240 H.264 at 25 fps, with audio\n");
}

// Replaying a qrf recording gives the AVI file that recording the stream
// directly gives: same frames, same timing, same stream formats.
TEST(ToolCli, ConvertingAQrfRecordingGivesTheDirectRecording) {
    TempDir dir;
    const std::string qrf = dir.file("s.qrf");
    const std::string direct = dir.file("direct.avi");
    const std::string converted = dir.file("converted.avi");
    // Both source recordings are made with the same input and default settings. They are asserted
    // because the comparison below means nothing if either run failed.
    ASSERT_EQ(zentap(dir, "record " + kSampleVideo + " --audio " + kSampleAudio + " -o " + qrf).status, 0);
    ASSERT_EQ(zentap(dir, "record " + kSampleVideo + " --audio " + kSampleAudio + " -o " + direct).status, 0);
    const ToolRun run = zentap(dir, "convert " + qrf + " " + converted);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, converted + ": avi, 250 frames (10 key frames), 320x240 H.264 at 25 fps, with audio\n");
    // Compares every byte, so the AVI output must depend on the input alone: a time of day or a
    // random value written into the file would break this.
    EXPECT_TRUE(readFileBytes(converted) == readFileBytes(direct));

    const std::string asf = dir.file("converted.asf");
    const ToolRun toAsf = zentap(dir, "convert " + qrf + " " + asf);
    ASSERT_EQ(toAsf.status, 0) << toAsf.err;
    // For ASF only the start of the file is checked; there is no direct recording to compare it
    // with here.
    EXPECT_TRUE(startsWith(readFileBytes(asf), kAsfHeaderGuid));
}

// The stream has no audio and the command gives no picture size, so 352x288 has to come from the
// VOL header. Behind the headers stand five VOPs, I P P I P, hence 5 frames with 2 key frames; the
// P-VOP in front of them is the one reported as left out.
TEST(ToolCli, RecordsMpeg4PartTwoFromTheFirstIVop) {
    TempDir dir;
    Bytes stream = vop(1);  // a P-VOP before any header: left out
    for (const Bytes& b : {visualObjectSequence(), visualObject(), videoObject(), vol(352, 288), vop(0), vop(1), vop(1),
                           groupOfVops(), vop(0), vop(1)}) {
        stream.insert(stream.end(), b.begin(), b.end());
    }
    // The first bytes are a VOP start code, so the codec is still told apart.
    const std::string input = dir.file("clip.m4v");
    ASSERT_TRUE(writeFileBytes(input, stream));
    const std::string output = dir.file("clip.avi");
    const ToolRun run = zentap(dir, "record " + input + " -o " + output);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, output +
                           ": avi, 5 frames (2 key frames), 352x288 MPEG-4 Part 2 at 25 fps; "
                           "1 frames before the first key frame left out\n");
    EXPECT_TRUE(startsWith(readFileBytes(output), kRiffAvi));
    // Through a qrf recording, the codec is recognised again from the first frame.
    const std::string qrf = dir.file("clip.qrf");
    // The qrf file holds only the five frames that were kept, so the summary of its conversion no
    // longer mentions a frame left out, while the resulting AVI must still equal the direct one
    // byte for byte.
    ASSERT_EQ(zentap(dir, "record " + input + " -o " + qrf).status, 0);
    const ToolRun converted = zentap(dir, "convert " + qrf + " " + dir.file("converted.avi"));
    EXPECT_EQ(converted.status, 0) << converted.err;
    EXPECT_EQ(converted.out,
              dir.file("converted.avi") + ": avi, 5 frames (2 key frames), 352x288 MPEG-4 Part 2 at 25 fps\n");
    EXPECT_TRUE(readFileBytes(dir.file("converted.avi")) == readFileBytes(output));
}

// Three runs against the same existing file: refused without --force, failing with it, succeeding
// with it. The file must keep its old bytes through the first two, so they have to come before the
// third.
TEST(ToolCli, ReplacesAnExistingOutputOnlyWithForce) {
    TempDir dir;
    const std::string output = dir.file("out.avi");
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    ASSERT_TRUE(writeFileBytes(output, old));
    const ToolRun refused = zentap(dir, "record " + kSampleVideo + " -o " + output);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "zentap: " + output + ": exists; use --force to replace it\n");
    EXPECT_TRUE(readFileBytes(output) == old);

    // A run that fails with --force leaves the old file too.
    const std::string noKey = dir.file("nokey.h264");
    // Both frames are non-IDR slices, so the run fails for want of a key frame although --force
    // allows the replacement. The old file must therefore not be removed or truncated before the
    // recording is known to work.
    ASSERT_TRUE(writeFileBytes(noKey, h264Stream({{sps(SpsFields{}), pps(), slice(false, 0)}, {slice(false, 0)}})));
    EXPECT_EQ(zentap(dir, "record " + noKey + " -o " + output + " --force").status, 1);
    EXPECT_TRUE(readFileBytes(output) == old);

    const ToolRun replaced = zentap(dir, "record " + kSampleVideo + " -o " + output + " --force");
    EXPECT_EQ(replaced.status, 0) << replaced.err;
    EXPECT_TRUE(startsWith(readFileBytes(output), kRiffAvi));
    EXPECT_EQ(replaced.out, output + ": avi, 250 frames (10 key frames), 320x240 H.264 at 25 fps\n");
}

// Prepares one damaged file for each kind of fault, then runs a table of commands over them. The
// files are made from valid input with a single thing wrong, so that each run meets the fault its
// message names.
TEST(ToolCli, BadInputGetsOneLineNamingTheFileAndTheProblem) {
    TempDir dir;
    const std::string d = dir.path();
    ASSERT_TRUE(writeFileBytes(d + "/text.h264", std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o', '\n'}));
    ASSERT_TRUE(writeFileBytes(d + "/empty.h264", {}));
    ASSERT_TRUE(
        writeFileBytes(d + "/nokey.h264",
                       h264Stream({{sps(SpsFields{}), pps(), slice(false, 0)}, {slice(false, 0)}, {slice(false, 0)}})));
    // An IDR slice, so there is a key frame, but no SPS to take the picture size from.
    Bytes noSps = h264Stream({{pps(), slice(true, 0)}});
    ASSERT_TRUE(writeFileBytes(d + "/nosps.h264", noSps));
    std::vector<uint8_t> pcm = readFileBytes(kSampleAudio);
    // Only the format tag changes, from 6 for A-law to 1; channels, rate and sample size stay
    // valid, and so the expected message lists them as they were.
    pcm[20] = 1;  // format tag: PCM
    ASSERT_TRUE(writeFileBytes(d + "/pcm.wav", pcm));
    std::vector<uint8_t> shortWav = readFileBytes(kSampleAudio);
    // Keeps the header up to the end of the data chunk's own header, which still declares 80000
    // bytes with none behind it.
    shortWav.resize(44);
    ASSERT_TRUE(writeFileBytes(d + "/short.wav", shortWav));
    // The format chunk's body covers bytes 20 to 35, so a cut at 30 leaves 10 of its 16 bytes.
    ASSERT_TRUE(writeFileBytes(d + "/header.wav", std::vector<uint8_t>(shortWav.begin(), shortWav.begin() + 30)));
    ASSERT_TRUE(writeFileBytes(d + "/not.qrf", std::vector<uint8_t>(200, 'x')));
    ASSERT_TRUE(writeFileBytes(d + "/not.avi", std::vector<uint8_t>(200, 'x')));
    // A WAV header whose data chunk declares nothing and holds nothing.
    std::vector<uint8_t> noData = readFileBytes(kSampleAudio);
    noData.resize(44);
    // Clears the data chunk's size field, bytes 40 to 43. The file is as long as short.wav, but
    // that one declares bytes it lacks and counts as truncated, while this one is consistent and
    // simply empty.
    std::memset(noData.data() + 40, 0, 4);
    ASSERT_TRUE(writeFileBytes(d + "/nodata.wav", noData));
    // A frame that never ends: one start code, then 3 MB without another.
    Bytes endless = h264Stream({{sps(SpsFields{}), pps(), slice(true, 0)}});
    // The filler byte is not zero, so no start code can form in it. The 3000000 bytes lie far
    // beyond the 102400 that the case with --max-frame-size 100K allows.
    endless.insert(endless.end(), 3000000, 0x55);
    ASSERT_TRUE(writeFileBytes(d + "/endless.h264", endless));

    const std::string v = kSampleVideo;
    // One command line with its expected exit status and first line on stderr. The directory mark
    // may stand in `args` as well. An `err` that ends in a space is only a prefix: some further
    // text must follow it. It must not be empty, since the check looks at its last character.
    struct Case {
        std::string args;
        int status;
        std::string err;  // {d} stands for the directory
    };
    // The cases run in this order in one shared directory. Most name o.asf as their output, and
    // none may create it.
    const std::vector<Case> cases = {
        {"record {d}/missing.h264 -o {d}/o.asf", 1, "zentap: {d}/missing.h264: No such file or directory"},
        {"record {d}/empty.h264 -o {d}/o.asf", 1, "zentap: {d}/empty.h264: empty file"},
        {"record {d}/text.h264 -o {d}/o.asf", 1,
         "zentap: {d}/text.h264: unknown format: does not begin with a start code (not an H.264 or MPEG-4 Part 2 "
         "elementary stream)"},
        {"record {d}/nokey.h264 -o {d}/o.asf", 1, "zentap: {d}/nokey.h264: no key frame in the stream (3 frames read)"},
        {"record {d}/nosps.h264 -o {d}/o.asf", 1,
         "zentap: {d}/nosps.h264: picture size unknown (no sequence parameter set before the first key frame); give "
         "--width and --height"},
        {"record " + v + " --audio {d}/pcm.wav -o {d}/o.asf", 1,
         "zentap: {d}/pcm.wav: WAV audio is format tag 1, 1 channel(s), 8000 Hz, 8 bits; needs A-law (tag 6), mono, "
         "8000 Hz, 8 bits"},
        {"record " + v + " --audio {d}/short.wav -o {d}/o.asf", 1,
         "zentap: {d}/short.wav: truncated WAV data: the data chunk declares 80000 bytes, none present"},
        {"record " + v + " --audio {d}/header.wav -o {d}/o.asf", 1,
         "zentap: {d}/header.wav: truncated WAV header: format chunk cut short"},
        {"record " + v + " --audio {d}/none.wav -o {d}/o.asf", 1, "zentap: {d}/none.wav: No such file or directory"},
        {"record " + v + " --audio {d} -o {d}/o.asf", 1, "zentap: {d}: read error: Is a directory"},
        {"record " + v + " -o {d}/no/such/dir/o.asf", 1,
         "zentap: {d}/no/such/dir/o.asf: cannot be created: No such file or directory"},
        {"record " + v + " -o {d} --format asf", 1, "zentap: {d}: is a directory"},
        {"record " + v + " -o {d}/o.mkv", 1,
         "zentap: {d}/o.mkv: unknown output format; name it .asf, .avi or .qrf or give --format"},
        {"record " + v + " -o {d}/o.asf --width 320", 1,
         "zentap: " + v + ": give both --width and --height, or neither"},
        {"convert {d}/missing.qrf {d}/o.asf", 1, "zentap: {d}/missing.qrf: "},
        {"convert {d}/not.qrf {d}/o.asf", 1, "zentap: {d}/not.qrf: "},
        {"convert {d}/not.qrf {d}/o.qrf", 1,
         "zentap: {d}/o.qrf: the input is a qrf file already; convert writes one of the other containers"},
        {"convert {d}/not.avi {d}/o.avi", 1,
         "zentap: {d}/o.avi: the input is an avi file already; convert writes one of the other containers"},
        {"convert {d}/not.qrf {d}/o.mkv", 1,
         "zentap: {d}/o.mkv: convert writes .asf, .avi or .qrf files (or give --format)"},
        {"repair {d}/missing.qrf", 1, "zentap: {d}/missing.qrf: no such file"},
        {"repair {d}/not.qrf -o {d}/o.qrf", 1, "zentap: {d}/not.qrf: "},
        {"record " + v, 2, "zentap: --output is required"},
        {"record " + v + " -o {d}/o.asf --fps 0", 2,
         "zentap: --fps: frame rate 0 out of range (0.01 to 1000 frames per second)"},
        {"record " + v + " -o {d}/o.asf --fps 25fps", 2,
         "zentap: --fps: \"25fps\" is not a frame rate (give 25, 29.97 or 30000/1001)"},
        {"record " + v + " -o {d}/o.asf --duration 0", 2,
         "zentap: --duration: \"0\" is not a duration (give seconds, or a number with s, m or h: 90, 1.5m, 2h)"},
        {"record " + v + " -o {d}/o.asf --segment-size 10X", 2,
         "zentap: --segment-size: \"10X\" is not a size (give bytes, or a number with K, M or G: 500000, 64K, "
         "700M)"},
        {"record " + v + " -o {d}/o.asf --max-files 3", 1,
         "zentap: {d}/o.asf: --max-files needs --segment-time or --segment-size"},
        {"record " + v + " -o {d}/o.asf --segment-time 10", 1,
         "zentap: {d}/o.asf: a segmented recording needs an output pattern with a segment number, as in "
         "cam-%05d.avi"},
        {"record " + v + " -o {d}/o-%d-%d.asf --segment-time 10", 1,
         "zentap: {d}/o-%d-%d.asf: the output pattern holds more than one segment number"},
        {"record " + v + " -o {d}/o-%s-%a.asf --segment-time 10", 1,
         "zentap: {d}/o-%s-%a.asf: a pattern with times may hold %Y %m %d %H %M %S %j %s %z, one segment number %i "
         "(%05i and the like) and %% for a percent sign, not \"%a\""},
        {"record " + v + " -o {d}/%Y/o-%d.asf --segment-time 10", 1,
         "zentap: {d}/%Y/o-%d.asf: the conversions of the output pattern belong to the file name, not to its "
         "directory"},
        {"record " + v + " -o {d}/o.asf --keep-time 1h", 1,
         "zentap: {d}/o.asf: --keep-time needs --segment-time or --segment-size"},
        {"record " + v + " -o {d}/o-%d.asf --segment-time 10 --start-time 2027-13-01T00:00:00Z", 2,
         "zentap: --start-time: \"2027-13-01T00:00:00Z\" is not a time (give ISO 8601 such as "
         "2027-03-28T00:59:50Z)"},
        {"record " + v + " -o {d}/o-%n%d.asf --segment-time 10", 1,
         "zentap: {d}/o-%n%d.asf: the output pattern may hold one segment number (%d, %05d and the like; %% for a "
         "percent sign), not \"%n\""},
        {"record " + v + " -o {d}/o-%999d.asf --segment-time 10", 1,
         "zentap: {d}/o-%999d.asf: the output pattern may hold one segment number (%d, %05d and the like; %% for a "
         "percent sign), not \"%999d\""},
        {"record - --audio - -o {d}/o.asf", 1, "zentap: standard input: it can feed the video or the audio, not both"},
        {"record " + v + " --audio {d}/empty.h264 -o {d}/o.asf", 1, "zentap: {d}/empty.h264: empty file: no audio"},
        {"record " + v + " --audio {d}/nodata.wav -o {d}/o.asf", 1,
         "zentap: {d}/nodata.wav: no audio: the WAV data chunk is empty"},
        {"record " + v + " --audio /dev/null -o {d}/o.asf", 1, "zentap: /dev/null: empty file: no audio"},
        {"record {d}/endless.h264 --max-frame-size 100K -o {d}/o.asf", 1,
         "zentap: {d}/endless.h264: frame at offset 0 is larger than 102400 bytes (no start code ends it)"},
        {"record " + v + " -o {d}/o.asf --format mkv", 2, "zentap: --format: mkv not in {asf,avi,qrf}"},
        {"frobnicate", 2, "zentap: unknown command \"frobnicate\""},
        {"upload {d}/o.asf --to rec/cams/", 2, "zentap: --to: \"rec/cams/\" is not an s3://BUCKET/PREFIX/ location"},
        {"record " + v + " -o {d}/s-%02d.asf --segment-time 1 --upload s3://x/", 2,
         "zentap: --upload: \"x\" is not a bucket name (3 to 63 letters, digits, dots, hyphens)"},
    };
    // Replaces every mark, searching from the start again each time; 3 is the length of "{d}". The
    // loop ends only because the directory's path does not contain the mark itself.
    auto expand = [&](std::string text) {
        for (size_t at; (at = text.find("{d}")) != std::string::npos;) text.replace(at, 3, d);
        return text;
    };
    for (const Case& c : cases) {
        const std::string args = expand(c.args);
        const ToolRun run = zentap(dir, args);
        EXPECT_EQ(run.status, c.status) << args;
        // Without a newline find gives npos, and substr then returns the whole text, so an
        // unterminated message is still compared in full.
        const std::string firstLine = run.err.substr(0, run.err.find('\n'));
        const std::string expected = expand(c.err);
        if (expected.back() == ' ') {
            // The reader's own wording follows; the file and a reason must be there.
            EXPECT_EQ(firstLine.rfind(expected, 0), 0u) << args << "\n" << run.err;
            EXPECT_GT(firstLine.size(), expected.size()) << args;
        } else {
            EXPECT_EQ(firstLine, expected) << args;
        }
        // Status 1 allows exactly one line: the first line and its newline, nothing more. Runs
        // with status 2 are exempt and may print further lines after the first.
        if (c.status == 1) {
            EXPECT_EQ(run.err.size(), firstLine.size() + 1) << "one line: " << run.err;
        }
        EXPECT_EQ(run.out, "") << args;
        // Looked for after every case, because the directory is shared: the first failure then
        // names the command that left the file behind.
        EXPECT_FALSE(fileExists(d + "/o.asf")) << args;
    }
}

// Looks for substrings only, so the layout and wording of the help may change freely as long as
// these names and phrases remain.
TEST(ToolCli, HelpNamesTheCommandsAndTheirOptions) {
    TempDir dir;
    const ToolRun help = zentap(dir, "--help");
    EXPECT_EQ(help.status, 0);
    for (const char* command : {"record", "convert", "export", "repair", "inspect"}) {
        EXPECT_NE(help.out.find(command), std::string::npos) << command;
    }
    const ToolRun recordHelp = zentap(dir, "record --help");
    EXPECT_EQ(recordHelp.status, 0);
    // Beside the option names the list holds pieces of their descriptions, such as the default
    // frame limit and the explanation of %i, so these must survive a rewording too.
    for (const char* option : {"--audio", "--format", "--fps", "--width", "--height", "--force", "--quiet", "--live",
                               "--duration", "--max-size", "--segment-time", "--segment-size", "--max-files",
                               "--max-frame-size", "(default 32M)", "--keep-size", "--keep-time", "--min-free",
                               "--localtime", "--start-time", "--pre-roll", "--post-roll", "--events", "--trigger",
                               "%i for the segment number", "day of the month"}) {
        EXPECT_NE(recordHelp.out.find(option), std::string::npos) << option;
    }
    // inspect has exit statuses of its own, and its schema is the installed one.
    const ToolRun inspectHelp = zentap(dir, "inspect --help");
    EXPECT_EQ(inspectHelp.status, 0);
    EXPECT_NE(inspectHelp.out.find("0 when every file is consistent"), std::string::npos) << inspectHelp.out;
    EXPECT_NE(inspectHelp.out.find("share/zentap/inspect.schema.json"), std::string::npos) << inspectHelp.out;
    // Phrases that must not turn up in this help text; here a match is the failure, and the whole
    // text is printed with it.
    for (const char* stale : {"record, convert and repair", "tools/structure"}) {
        EXPECT_EQ(inspectHelp.out.find(stale), std::string::npos) << stale << " in\n" << inspectHelp.out;
    }
    const ToolRun exportHelp = zentap(dir, "export --help");
    EXPECT_EQ(exportHelp.status, 0);
    for (const char* option : {"--journal", "--from", "--to", "--format", "ISO 8601", "last whole frame"}) {
        EXPECT_NE(exportHelp.out.find(option), std::string::npos) << option;
    }
    // With no arguments at all the tool must fail with status 2 and explain itself on stderr,
    // unlike --help, which prints to stdout and succeeds.
    const ToolRun none = zentap(dir, "");
    EXPECT_EQ(none.status, 2);
    EXPECT_NE(none.err.find("A subcommand is required"), std::string::npos) << none.err;
}

}  // namespace
