// The summary counts alike in every format, from the frames each format's
// reader reads: frames with video, empty slots and gaps apart, clock jumps
// with their times, and a cut file's whole frames with the repair that
// completes it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>

#include "dropout_recording.h"
#include "inspect_run.h"
#include "temp_dir.h"

namespace {

struct Case {
    const char* type;
    uint64_t emptySlots;  // what a 3-s dropout leaves in the format
};

class InspectTimelineTest : public ::testing::TestWithParam<Case> {};

TEST_P(InspectTimelineTest, ADropoutIsOneGapAndNoFrameOfVideo) {
    const Case& c = GetParam();
    TempDir dir;
    const std::string path = dir.file(std::string("dropout.") + c.type);
    // 250 frames, the 101st (at 4 s) and those after it 3 s late.
    ASSERT_TRUE(recordWithSteps(c.type, path, 250, {{100, 3000}}));
    const InspectOutcome r = inspectPath(path, true);
    ASSERT_EQ(r.status, INSPECT_CONSISTENT) << r.err;
    const auto summary = nlohmann::json::parse(r.out)["summary"];
    EXPECT_EQ(summary["videoFrames"], 250);
    EXPECT_EQ(summary["keyFrames"], 10);
    EXPECT_EQ(summary["emptySlots"], c.emptySlots);
    EXPECT_EQ(summary["frameIntervalMs"], 40);
    EXPECT_EQ(summary["cut"], false);
    EXPECT_TRUE(summary["repair"].is_null());
    ASSERT_EQ(summary["gaps"].size(), 1u) << summary.dump();
    EXPECT_EQ(summary["gaps"][0]["fromMs"], 99 * 40);
    EXPECT_EQ(summary["gaps"][0]["toMs"], 100 * 40 + 3000);
    EXPECT_TRUE(summary["clockJumps"].empty()) << summary.dump();

    // The text says the same.
    const InspectOutcome text = inspectPath(path);
    EXPECT_NE(text.out.find("  videoFrames: 250\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("    0:00:03.960 .. 0:00:07.000: 3040 ms without video"), std::string::npos) << text.out;
}

TEST_P(InspectTimelineTest, ACutFileCountsItsWholeFramesAndNamesTheRepair) {
    const Case& c = GetParam();
    TempDir dir;
    const std::string path = dir.file(std::string("whole.") + c.type);
    ASSERT_TRUE(recordWithSteps(c.type, path, 250, {}));
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bytes.resize(bytes.size() / 2);
    const std::string cutName = std::string("cut.") + c.type;
    const InspectOutcome r = inspectBytes(bytes, cutName, true);
    ASSERT_EQ(r.status, INSPECT_INCONSISTENT) << r.out;
    const auto summary = nlohmann::json::parse(r.out)["summary"];
    EXPECT_EQ(summary["cut"], true);
    const uint64_t whole = summary["wholeFrames"];
    EXPECT_GT(whole, 100u);
    EXPECT_LT(whole, 130u);
    EXPECT_EQ(summary["videoFrames"], whole);
    EXPECT_NE(summary["repair"].get<std::string>().find("\"zentap repair " + cutName + "\" completes it"),
              std::string::npos)
        << summary["repair"];
    const InspectOutcome text = inspectBytes(bytes, cutName);
    EXPECT_NE(text.out.find("cut: " + std::to_string(whole) + " whole frames"), std::string::npos) << text.out;
}

// A file of more than 8 MiB is walked by the structure check and the reader
// side by side: the same counts and verdict.
TEST_P(InspectTimelineTest, ALargeFileCountsAlike) {
    const Case& c = GetParam();
    TempDir dir;
    const std::string path = dir.file(std::string("large.") + c.type);
    ASSERT_TRUE(recordWithSteps(c.type, path, 600, {{100, 3000}}, 9 * 3600, 20000));
    const InspectOutcome r = inspectPath(path, true);
    ASSERT_EQ(r.status, INSPECT_CONSISTENT) << r.err;
    const auto document = nlohmann::json::parse(r.out);
    ASSERT_GT(document["fileSize"].get<uint64_t>(), uint64_t{8} << 20);
    const auto summary = document["summary"];
    EXPECT_EQ(summary["videoFrames"], 600);
    EXPECT_EQ(summary["keyFrames"], 24);
    EXPECT_EQ(summary["emptySlots"], c.emptySlots);
    EXPECT_EQ(summary["gaps"].size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Formats, InspectTimelineTest,
                         ::testing::Values(Case{"avi", 75}, Case{"asf", 0}, Case{"qrf", 0}),
                         [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.type); });

// A clock that steps back a second, then forward by a day. qrf keeps the
// camera's times: two jumps with their times and no gap; the asf and avi
// recorders take a jump for a discontinuity and go on from the frame before.
TEST(InspectTimeline, ClockJumpsAreListedWithTheirTimes) {
    for (const char* type : {"asf", "avi", "qrf"}) {
        TempDir dir;
        const std::string path = dir.file(std::string("jumps.") + type);
        ASSERT_TRUE(recordWithSteps(type, path, 150, {{50, -1000}, {100, 86400000}}));
        const InspectOutcome r = inspectPath(path, true);
        const auto summary = nlohmann::json::parse(r.out)["summary"];
        EXPECT_EQ(summary["videoFrames"], 150) << type;
        EXPECT_TRUE(summary["gaps"].empty()) << type << summary.dump();
        if (std::string(type) != "qrf") {
            EXPECT_TRUE(summary["clockJumps"].empty()) << type << summary.dump();
            continue;
        }
        ASSERT_EQ(summary["clockJumps"].size(), 2u) << type << summary.dump();
        EXPECT_EQ(summary["clockJumps"][0]["fromMs"], 49 * 40);
        EXPECT_EQ(summary["clockJumps"][0]["toMs"], 50 * 40 - 1000);
        EXPECT_EQ(summary["clockJumps"][1]["toMs"], 100 * 40 - 1000 + 86400000);
    }
}

}  // namespace
