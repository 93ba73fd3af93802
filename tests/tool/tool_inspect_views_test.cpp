// zentap inspect --frames and --plot, run as a program on recordings the
// library wrote: every frame listed where its bytes are, and a timeline that a
// real browser (Chromium, headless) renders, with as many key frames, gaps
// and segments as the readers count.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "dropout_recording.h"
#include "temp_dir.h"

namespace {

// Runs the built tool through the shell and compares its exit status, its printed text and the
// files it writes with what the recordings are known to hold. The command helpers hand back a
// ProgramRun whose two streams have already been read into memory, and the text helpers cut them
// into rows or count marks. The tests first write a recording with a known number of frames and
// known jumps in time, then check the tool's account against that arithmetic, against the raw
// bytes, or against a second run of the tool. A status is asserted before the output is parsed, so
// a failed command shows its own error text.
struct ProgramRun {
    int status;
    std::string out;
    std::string err;
};

// A file that cannot be opened gives an empty string and no error, so a missing output shows up in
// the caller's next check. Binary mode keeps string positions equal to file offsets, which the
// frame test relies on.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The command is raw shell text with the redirections put at its end, so paths in it must need no
// quoting. The same two files are overwritten by the next call with this directory; reading them
// before returning keeps earlier results valid.
ProgramRun run(const TempDir& dir, const std::string& command) {
    const std::string out = dir.file("run.out"), err = dir.file("run.err");
    const int status = std::system((command + " >" + out + " 2>" + err).c_str());
    // A shell ended by a signal has no exit code; -1 takes its place and equals none of the
    // statuses the tests expect.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
}

ProgramRun zentap(const TempDir& dir, const std::string& args) { return run(dir, std::string(ZENTAP_TOOL_PATH) + " " + args); }

// A newline at the end of the text adds no empty row, and empty text gives no rows, which is why
// callers check before using rows[0].
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

// The search resumes behind each match, so overlapping matches count once. The text sought must
// not be empty, or the position would never advance.
size_t countOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// Every frame of a recording with a 3-s dropout: 250 video lines with the
// bytes that were sent at their offsets, 250 audio lines, the JSON lines
// alike.
TEST(ToolInspectFrames, EveryFrameIsListedWhereItsBytesAre) {
    for (const char* type : {"avi", "asf", "qrf"}) {
        SCOPED_TRACE(type);
        TempDir dir;
        const std::string path = dir.file(std::string("dropout.") + type);
        // The step {100, 3000} makes the timestamps jump by 3000 ms at frame 100, which the stamp
        // formula below repeats.
        ASSERT_TRUE(recordWithSteps(type, path, 250, {{100, 3000}}));
        const std::string file = slurp(path);
        const ProgramRun csv = zentap(dir, "inspect --frames " + path);
        ASSERT_EQ(csv.status, 0) << csv.err;
        const std::vector<std::string> rows = lines(csv.out);
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows[0], "offset,timeMs,stream,size,key");
        const ProgramRun json = zentap(dir, "inspect --frames --json " + path);
        ASSERT_EQ(json.status, 0) << json.err;
        const std::vector<std::string> objects = lines(json.out);
        // The CSV has a header row and the JSON has none, so row i belongs to object i - 1.
        ASSERT_EQ(objects.size() + 1, rows.size());
        uint32_t video = 0, audio = 0, keys = 0, lastVideoTime = 0;
        for (size_t i = 1; i < rows.size(); ++i) {
            unsigned long long offset = 0;
            unsigned timeMs = 0, size = 0;
            int key = 0;
            char stream[8] = {};
            // The stream name stops at the comma and takes at most 7 letters, leaving room for the
            // terminator in stream[8]. Fewer than 5 conversions means a field is missing or
            // malformed.
            ASSERT_EQ(std::sscanf(rows[i].c_str(), "%llu,%u,%7[a-z],%u,%d", &offset, &timeMs, stream, &size, &key), 5)
                << rows[i];
            const auto object = nlohmann::ordered_json::parse(objects[i - 1]);
            // ordered_json keeps the members in the order they were printed; the plain json type
            // would sort them and hide a changed order.
            std::vector<std::string> keysOf;
            for (const auto& item : object.items()) keysOf.push_back(item.key());
            EXPECT_EQ(keysOf, (std::vector<std::string>{"offset", "timeMs", "stream", "size", "key"}));
            EXPECT_EQ(object["offset"], offset);
            EXPECT_EQ(object["timeMs"], timeMs);
            EXPECT_EQ(object["stream"], stream);
            EXPECT_EQ(object["size"], size);
            // The flag is 0 or 1 in the CSV but a boolean in the JSON.
            EXPECT_EQ(object["key"], key == 1);
            // This must hold before the bytes at the offset are read from the file's text below.
            ASSERT_LE(offset + size, file.size());
            if (std::string(stream) == "video") {
                // The frame's video bytes: an H.264 slice header, then byte
                // j is j * 7 plus the frame's timestamp; asf splits a frame
                // over packets, so its first payload holds at least the
                // first byte.
                const uint32_t n = video;
                // Frame 99 was sent with 5000 + 3960 = 8960, frame 100 with 5000 + 4000 + 3000 =
                // 12000. The listed times start at 0 instead, so the last one is expected without
                // the 5000.
                const uint32_t stamp = 5000 + 40 * n + (n >= 100 ? 3000 : 0);
                const bool asf = std::string(type) == "asf";
                ASSERT_EQ(file[offset], 0) << rows[i];
                for (uint32_t j = 0; !asf && j < 16; ++j) {
                    // Bytes 0 to 3 are 00 00 01 and then 65 for a key frame or 41 for another.
                    // Further on the sum is cut to 8 bits: byte 5 of frame 0 is 35 + 5000 = 5035,
                    // which leaves 0xAB.
                    const uint8_t expected = j < 3 ? (j == 2 ? 1 : 0)
                                           : j == 3 ? (n % 25 == 0 ? 0x65 : 0x41)
                                           : j == 4 ? 0x88
                                                    : static_cast<uint8_t>(j * 7 + stamp);
                    ASSERT_EQ(static_cast<uint8_t>(file[offset + j]), expected) << rows[i] << " byte " << j;
                }
                // Sizes vary with the frame number, so a row paired with the wrong frame is likely
                // to show: frame 0 has 4000 bytes, frame 8 has 811, frame 25 has 4044.
                EXPECT_EQ(size, (n % 25 == 0 ? 4000u : 800u) + (n % 7) * 11) << rows[i];
                EXPECT_GE(timeMs, lastVideoTime);
                lastVideoTime = timeMs;
                ++video;
                keys += key;
            } else {
                EXPECT_EQ(std::string(stream), "audio");
                EXPECT_EQ(size, 320u);
                EXPECT_EQ(static_cast<uint8_t>(file[offset]), 0xD5) << rows[i];
                ++audio;
            }
        }
        EXPECT_EQ(video, 250u);
        EXPECT_EQ(audio, 250u);
        // Frames 0, 25 and so on up to 225 are key frames, which makes 10 of 250.
        EXPECT_EQ(keys, 10u);
        EXPECT_EQ(lastVideoTime, 249u * 40 + 3000);
    }
}

// A cut file: inspect counts the frames that repair keeps and names the
// command, which then completes it with just those frames.
TEST(ToolInspectCut, TheWholeFramesAreThoseRepairKeeps) {
    for (const char* type : {"avi", "asf", "qrf"}) {
        SCOPED_TRACE(type);
        TempDir dir;
        const std::string path = dir.file(std::string("whole.") + type), cut = dir.file(std::string("cut.") + type);
        ASSERT_TRUE(recordWithSteps(type, path, 250, {{100, 3000}}));
        const std::string bytes = slurp(path);
        // The unnamed stream is destroyed at the end of the statement, which flushes and closes
        // the file before the tool opens it.
        std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() * 3 / 5);
        const ProgramRun inspected = zentap(dir, "inspect --json " + cut);
        // A cut file gives status 1, yet the JSON is still complete enough to parse.
        ASSERT_EQ(inspected.status, 1) << inspected.err;
        const auto summary = nlohmann::json::parse(inspected.out)["summary"];
        ASSERT_EQ(summary["cut"], true);
        EXPECT_NE(summary["repair"].get<std::string>().find("\"zentap repair " + cut + "\" completes it"), std::string::npos);
        const ProgramRun repaired = zentap(dir, "repair " + cut + " -o " + dir.file(std::string("fixed.") + type));
        ASSERT_EQ(repaired.status, 0) << repaired.err;
        const ProgramRun fixed = zentap(dir, "inspect --json " + dir.file(std::string("fixed.") + type));
        ASSERT_EQ(fixed.status, 0) << fixed.err;
        const auto after = nlohmann::json::parse(fixed.out)["summary"];
        // The counts taken from the cut file must equal those of the repaired one, so a frame lost
        // or invented by repair shows here.
        EXPECT_EQ(after["wholeFrames"], summary["wholeFrames"]);
        EXPECT_EQ(after["videoFrames"], summary["videoFrames"]);
        EXPECT_EQ(after["gaps"], summary["gaps"]);
        EXPECT_EQ(after["cut"], false);
    }
}

// Two avi segments, the first with a 3-s dropout, drawn and rendered by
// Chromium: the picture is not blank and shows the series' colours, and the
// SVG marks as many key frames, gaps and segments as the readers count.
TEST(ToolInspectPlot, ChromiumRendersTheTimelineOfSegmentsWithADropout) {
    TempDir dir;
    if (run(dir, "command -v chromium").status != 0) GTEST_SKIP() << "no chromium (Debian package chromium)";
    const std::string first = dir.file("camera-1.avi"), second = dir.file("camera-2.avi");
    ASSERT_TRUE(recordWithSteps("avi", first, 250, {{100, 3000}}));
    ASSERT_TRUE(recordWithSteps("avi", second, 150, {}));
    uint64_t keyFrames = 0, gaps = 0;
    for (const std::string& path : {first, second}) {
        const ProgramRun inspected = zentap(dir, "inspect --json " + path);
        ASSERT_EQ(inspected.status, 0) << inspected.err;
        const auto summary = nlohmann::json::parse(inspected.out)["summary"];
        keyFrames += summary["keyFrames"].get<uint64_t>();
        gaps += summary["gaps"].size();
    }
    // 250 frames hold 10 key frames and 150 hold 6. Fixing the sums here keeps the SVG comparisons
    // below from passing on two wrong but equal counts.
    ASSERT_EQ(keyFrames, 16u);
    ASSERT_EQ(gaps, 1u);

    const std::string svgPath = dir.file("timeline.svg"), pngPath = dir.file("timeline.png");
    const ProgramRun plotted = zentap(dir, "inspect --plot " + svgPath + " " + first + " " + second);
    ASSERT_EQ(plotted.status, 0) << plotted.err;
    EXPECT_NE(plotted.out.find("2 segments, 16 key frames, 1 gap, 0 clock jumps"), std::string::npos) << plotted.out;
    const std::string svg = slurp(svgPath);
    EXPECT_EQ(countOf(svg, "class=\"keyframe\""), keyFrames);
    EXPECT_EQ(countOf(svg, "class=\"gap\""), gaps);
    EXPECT_EQ(countOf(svg, "class=\"segment\""), 2u);
    for (const char* words : {"bit rate (kbit/s)", "video frame size (bytes)", "audio - video (ms)", "video bit rate",
                              "key frame", "gap (", "segment start", "camera-1.avi", "camera-2.avi"}) {
        EXPECT_NE(svg.find(words), std::string::npos) << words;
    }

    const ProgramRun rendered = run(dir, "HOME=" + dir.path() + " chromium --headless --no-sandbox --disable-gpu --hide-scrollbars "
                                  "--screenshot=" + pngPath + " --window-size=1200,760 file://" + svgPath);
    ASSERT_EQ(rendered.status, 0) << rendered.err;
    // Video blue, audio green, key-frame red and the gap's pale red.
    const ProgramRun checked = run(dir, "python3 " ZENTAP_PNG_CHECK " " + pngPath + " 1f77b4 2ca02c d62728 f2d3d3");
    ASSERT_EQ(checked.status, 0) << checked.err;
    double drawn = 0;
    unsigned blue = 0, green = 0, red = 0, pale = 0, width = 0, height = 0;
    // The four counts come in the order in which the colours were passed to the script; with
    // width, height and the drawn share that makes 7 values.
    ASSERT_EQ(std::sscanf(checked.out.c_str(), "size %ux%u drawn %lf %u %u %u %u", &width, &height, &drawn, &blue, &green,
                          &red, &pale),
              7)
        << checked.out;
    EXPECT_EQ(width, 1200u);
    // These are lower bounds, not exact counts, so small differences in rendering do not fail the
    // test.
    EXPECT_GT(drawn, 0.02) << checked.out;
    EXPECT_GT(blue, 200u) << checked.out;
    EXPECT_GT(green, 200u) << checked.out;
    EXPECT_GT(red, 50u) << checked.out;
    EXPECT_GT(pale, 1000u) << checked.out;
}

}  // namespace
