// zentap inspect and repair on recordings followed by a long run of zeros, as
// a file extended without its bytes or a cut one filled up leaves them:
// 32 MiB of zeros written out, then a hole up to a terabyte. Each inspection,
// as text and as JSON, runs under a 256 MiB address-space limit and a
// generous time limit, and ends with the verdict "inconsistent" (exit status
// 1), neither killed nor out of memory; repair, under the same limits, writes
// a file that inspects consistent.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "recording_images.h"
#include "temp_dir.h"

namespace {

// AddressSanitizer reserves terabytes of address space: under it the limit
// is left to the time the commands take.
#if defined(__SANITIZE_ADDRESS__)
#define ZENTAP_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZENTAP_TEST_ASAN 1
#endif
#endif
#if defined(ZENTAP_TEST_ASAN)
const std::string kLimits = "timeout 120 ";
#else
const std::string kLimits = "prlimit --as=268435456 timeout 120 ";
#endif

constexpr uint64_t kWrittenZeros = uint64_t{32} << 20;
constexpr uint64_t kSparseSize = uint64_t{1} << 40;

TEST(InspectBounds, ZerosUpToATerabyteTakeBoundedMemoryAndTime) {
    TempDir dir;
    auto errText = [&dir] {
        const std::vector<uint8_t> bytes = readFileBytes(dir.file("err"));
        return std::string(bytes.begin(), bytes.end());
    };
    // The qrf recorder writes a file of its own: the tool's recording of the
    // sample, and the same without its index as a cut one leaves it.
    const std::string qrf = dir.file("sample.qrf");
    ASSERT_EQ(std::system((std::string(ZENTAP_TOOL_PATH) + " record " + kSampleVideo + " --audio " + kSampleAudio +
                           " -q -o " + qrf).c_str()),
              0);
    const std::vector<uint8_t> qrfStopped = readFileBytes(qrf);
    ASSERT_GT(qrfStopped.size(), 24u);
    const std::vector<uint8_t> qrfCut(qrfStopped.begin(), qrfStopped.begin() + Bytes_getLe32(&qrfStopped[20]));
    for (const char* type : {"avi", "asf", "qrf"}) {
        for (const bool stopped : {true, false}) {
            SCOPED_TRACE(std::string(type) + (stopped ? " stopped" : " still running"));
            const bool isQrf = std::string(type) == "qrf";
            const std::vector<uint8_t> recording =
                isQrf ? (stopped ? qrfStopped : qrfCut) : record(type, 120, stopped);
            ASSERT_GT(recording.size(), 10000u);
            const std::string path = dir.file(std::string("zeros.") + type);
            std::vector<uint8_t> bytes = recording;
            bytes.resize(recording.size() + kWrittenZeros, 0);
            ASSERT_TRUE(writeFileBytes(path, bytes));
            ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(kSparseSize)), 0);
            // Repair keeps every frame of the recording (a cut qrf file its
            // records), within the same limits.
            const std::string repaired = dir.file(std::string("repaired.") + type);
            const int repairStatus = std::system((kLimits + std::string(ZENTAP_TOOL_PATH) +
                                                  " repair -q --force " + path + " -o " + repaired + " 2>" + dir.file("err"))
                                                     .c_str());
            ASSERT_TRUE(WIFEXITED(repairStatus)) << repairStatus;
            EXPECT_EQ(WEXITSTATUS(repairStatus), 0) << errText();
            const std::string check = std::string(ZENTAP_TOOL_PATH) + " inspect " + repaired + " >/dev/null 2>&1";
            EXPECT_EQ(std::system(check.c_str()), 0);
            for (const char* json : {"", " --json"}) {
                SCOPED_TRACE(json);
                const std::string command = kLimits + std::string(ZENTAP_TOOL_PATH) +
                                            " inspect" + json + " " + path + " >/dev/null 2>" + dir.file("err");
                const int status = std::system(command.c_str());
                ASSERT_TRUE(WIFEXITED(status)) << status;
                EXPECT_EQ(WEXITSTATUS(status), 1) << errText().substr(0, 2000);
            }
        }
    }
}


// A stopped avi recording whose legacy index claims 512 MiB (and its RIFF
// the room for them), in a sparse file that holds them: the readers take the index a window at a time, so
// repair keeps every frame and inspect gives its verdict within the limits.
TEST(InspectBounds, AnIndexClaimingHundredsOfMegabytesIsReadInPieces) {
    TempDir dir;
    std::vector<uint8_t> bytes = record("avi", 120, true);
    const auto idx1 = std::search(bytes.begin(), bytes.end(), "idx1", "idx1" + 4);
    ASSERT_NE(idx1, bytes.end());
    Bytes_putLe32(&*(idx1 + 4), uint32_t{512} << 20);
    // The RIFF holds it, so that inspect reads its entries too.
    Bytes_putLe32(&bytes[4], uint32_t{768} << 20);
    const std::string path = dir.file("index.avi");
    ASSERT_TRUE(writeFileBytes(path, bytes));
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(uint64_t{1} << 30)), 0);
    const std::string repaired = dir.file("repaired.avi");
    EXPECT_EQ(std::system((kLimits + ZENTAP_TOOL_PATH + " repair " + path + " -o " + repaired + " >" +
                           dir.file("out") + " 2>&1")
                              .c_str()),
              0);
    const std::vector<uint8_t> said = readFileBytes(dir.file("out"));
    EXPECT_NE(std::string(said.begin(), said.end()).find(", 120 frames kept"), std::string::npos)
        << std::string(said.begin(), said.end());
    const int status = std::system((kLimits + ZENTAP_TOOL_PATH + " inspect " + path + " >/dev/null 2>&1").c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

// A recording followed by 32 MiB of the smallest chunks or objects there are
// (an empty "JUNK" chunk, an object that is only its head): inspect lists a
// bounded number of them and keeps within the limits.
TEST(InspectBounds, MillionsOfTinyChunksAfterARecordingTakeBoundedMemory) {
    TempDir dir;
    const uint8_t junk[8] = {'J', 'U', 'N', 'K', 0, 0, 0, 0};
    const uint8_t object[24] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC,
                                0xDD, 0xEE, 0xFF, 0x01, 24, 0, 0, 0, 0, 0, 0, 0};
    struct Case {
        const char* type;
        const uint8_t* unit;
        size_t size;
    };
    for (const Case& c : {Case{"avi", junk, sizeof junk}, Case{"asf", object, sizeof object}}) {
        SCOPED_TRACE(c.type);
        std::vector<uint8_t> bytes = record(c.type, 120, true);
        const size_t units = (size_t{32} << 20) / c.size;
        bytes.reserve(bytes.size() + units * c.size);
        for (size_t i = 0; i < units; ++i) bytes.insert(bytes.end(), c.unit, c.unit + c.size);
        const std::string path = dir.file(std::string("tiny.") + c.type);
        ASSERT_TRUE(writeFileBytes(path, bytes));
        for (const char* json : {"", " --json"}) {
            SCOPED_TRACE(json);
            const int status =
                std::system((kLimits + ZENTAP_TOOL_PATH + " inspect" + json + " " + path + " >/dev/null 2>&1").c_str());
            ASSERT_TRUE(WIFEXITED(status)) << status;
            EXPECT_EQ(WEXITSTATUS(status), 1);
        }
    }
}

}  // namespace
