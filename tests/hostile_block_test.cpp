// Blocks whose length argument does not cover what their header claims. Each
// is handed over in a heap allocation of exactly `length` bytes, so that a
// recorder reading past it is caught by the address sanitizer, and the file
// must come out byte for byte as if the block had never been sent.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frame_builder.h"
#include "platform/clock.h"
#include "recording_sink.h"
#include "temp_dir.h"
#include "zentap.h"

namespace {

uint64_t fixedUtc() { return Platform_unixToFileTime(1767225600); }
PlatformLocalTime fixedLocal() { return PlatformLocalTime{2026, 1, 1, 4, 0, 0, 0}; }

struct Hostile {
    const char* what;
    uint32_t videoLength;  // claimed by the header
    uint16_t audioLength;  // claimed by the header
    int32_t length;        // the length argument; also the bytes really there (at least 16)
};

const Hostile HOSTILE[] = {
    {"video claim past the block", 4000, 0, 100},
    {"huge video claim", 100000000, 0, 100},
    {"claim wrapping 32 bits", 0xFFFFFFF0u, 0x20, 64},
    {"audio claim past the block", 10, 2000, 100},
    {"one byte short", 50, 10, 16 + 50 + 10 - 1},
    {"shorter than the header", 0, 0, 15},
    {"zero length", 0, 0, 0},
    {"negative length", 0, 0, -1},
    {"most negative length", 0, 0, INT32_MIN},
};

struct TypeCase {
    const char* type;
    int32_t refused;  // result for a hostile block
};

class HostileBlockTest : public ::testing::TestWithParam<TypeCase> {
protected:
    void SetUp() override {
        Platform_setUtcClock(fixedUtc);
        Platform_setLocalClock(fixedLocal);
        Zentap_init();
    }
    void TearDown() override {
        Platform_setUtcClock(nullptr);
        Platform_setLocalClock(nullptr);
    }

    // Records three good blocks; with `hostile`, every hostile block is sent
    // between them. Returns the bytes of the output.
    std::vector<uint8_t> record(bool hostile) {
        const std::string type = GetParam().type;
        const bool toFile = type == "qrf";
        RecordHandle* h = Zentap_create(type.c_str());
        EXPECT_NE(h, nullptr);
        RecordingSink sink;
        const std::string path = dir_.file(std::string("out.") + type);
        if (toFile) {
            Zentap_setRecordFileName(h, path.c_str());
        } else {
            Zentap_setCallBackFun(h, RecordingSink::callback, &sink, 0);
        }
        Zentap_setVideoFormat(h, ZENTAP_VIDEO_H264, 320, 240, 25);
        Zentap_setAudioFormat(h, ZENTAP_AUDIO_ALAW, 1, 8000, 8, 64000);
        EXPECT_EQ(Zentap_start(h, 0, nullptr), 1);
        for (int k = 0; k < 3; ++k) {
            const std::vector<uint8_t> good = makeFrameBlock(300 + k, 320, 40 * k, k == 0);
            EXPECT_EQ(Zentap_sendOneFrame(h, good.data(), static_cast<int32_t>(good.size())), 0);
            if (!hostile) continue;
            for (const Hostile& c : HOSTILE) {
                const size_t size = c.length < 16 ? size_t{16} : static_cast<size_t>(c.length);
                uint8_t* block = static_cast<uint8_t*>(std::malloc(size));
                std::memset(block, 0xAB, size);
                FrameBlock_writeHeader(block, 0, c.videoLength, 40 * k + 20, c.audioLength, 1, 0);
                EXPECT_EQ(Zentap_sendOneFrame(h, block, c.length), GetParam().refused) << type << ": " << c.what;
                std::free(block);
            }
        }
        Zentap_stop(h);
        Zentap_destroy(h);
        return toFile ? readFileBytes(path) : sink.image;
    }

    TempDir dir_;
};

TEST_P(HostileBlockTest, IsRefusedWithoutReadingPastTheBlockAndLeavesNoTrace) {
    const std::vector<uint8_t> clean = record(false);
    ASSERT_FALSE(clean.empty());
    EXPECT_EQ(record(true), clean);
}

TEST_P(HostileBlockTest, ANullBlockIsRefused) {
    RecordHandle* h = Zentap_create(GetParam().type);
    RecordingSink sink;
    Zentap_setCallBackFun(h, RecordingSink::callback, &sink, 0);
    Zentap_setRecordFileName(h, dir_.file("null.out").c_str());
    Zentap_setVideoFormat(h, ZENTAP_VIDEO_H264, 320, 240, 25);
    ASSERT_EQ(Zentap_start(h, 0, nullptr), 1);
    EXPECT_LT(Zentap_sendOneFrame(h, nullptr, 100), 0);
    Zentap_destroy(h);
}

// asf and avi name the fault; qrf keeps its length-mismatch result.
INSTANTIATE_TEST_SUITE_P(AllTypes, HostileBlockTest,
                         ::testing::Values(TypeCase{"asf", ZENTAP_ERR_BLOCK_LENGTH},
                                           TypeCase{"avi", ZENTAP_ERR_BLOCK_LENGTH},
                                           TypeCase{"qrf", ZENTAP_ERR_QRF_LENGTH}),
                         [](const ::testing::TestParamInfo<TypeCase>& p) { return std::string(p.param.type); });

}  // namespace
