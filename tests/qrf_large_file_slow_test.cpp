// A qrf recording that reaches the 32-bit limit of the format: the block
// that would take the file past 4 GiB - 1 bytes is refused, smaller blocks
// that still fit are taken, and stop leaves a complete file of under 4 GiB.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "qrf_test_helpers.h"
#include "zentap/qrf_reader.hpp"

namespace {

TEST(QrfLargeFile, TheBlockThatWouldPassFourGibIsRefusedAndTheFileStaysComplete) {
    TempDir dir;
    const std::string path = dir.file("big.qrf");
    qrftest::Recorder recorder;
    recorder.configure(path);
    ASSERT_EQ(recorder.start(), 1);

    constexpr uint32_t kBig = (256u << 20) - FRAME_HEADER_SIZE;  // 256 MiB blocks
    std::vector<uint8_t> big = makeFrameBlock(kBig, 0, 0, true, 0x11);
    uint32_t taken = 0;
    int32_t result = 0;
    for (uint32_t k = 0; k < 17 && result == 0; ++k) {
        Bytes_putLe32(big.data() + 8, 40 * k);  // timestamp
        result = recorder.put(big);
        if (result == 0) ++taken;
    }
    EXPECT_EQ(result, QRF_ERR_FILE_FULL);
    EXPECT_EQ(taken, 15u) << "128 + 15 x 256 MiB and the index fit below 4 GiB; a 16th does not";
    big.clear();
    big.shrink_to_fit();
    const std::vector<uint8_t> small = makeFrameBlock(1000, 320, 40 * 15, false);
    EXPECT_EQ(recorder.put(small), 0) << "a block that still fits is taken";
    EXPECT_EQ(recorder.stop(), 0);

    zentap::qrf::Reader reader;
    const zentap::qrf::Error opened = reader.open(path);
    ASSERT_TRUE(opened.ok()) << opened.message;
    EXPECT_EQ(reader.frameCount(), taken + 1);
    EXPECT_EQ(reader.header().fileSize, std::filesystem::file_size(path));
    EXPECT_GT(std::filesystem::file_size(path), 15ull << 28);
}

}  // namespace
