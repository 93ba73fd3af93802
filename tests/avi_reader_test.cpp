// The avi reader on a recording cut while it ran: no index covers its
// frames, so their key flags come from the video bytes. A picture may sit
// far into its chunk (a camera's SEI before the slice); the reader must find
// it whether it reads a file or bytes in memory, and both must agree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "recording_sink.h"
#include "temp_dir.h"
#include "zentap.h"
#include "zentap/avi_reader.hpp"

namespace {

struct Picture {
    size_t seiBytes;  // supplemental data before the slice
    bool key;
};

// An H.264 access unit: an SEI NAL of `seiBytes` when asked, then an IDR or
// a non-IDR slice; no byte pattern in the payloads looks like a start code.
std::vector<uint8_t> accessUnit(const Picture& picture, size_t sliceBytes) {
    std::vector<uint8_t> unit;
    if (picture.seiBytes > 0) {
        unit.insert(unit.end(), {0, 0, 0, 1, 0x06});
        unit.insert(unit.end(), picture.seiBytes, 0x55);
    }
    unit.insert(unit.end(), {0, 0, 0, 1, static_cast<uint8_t>(picture.key ? 0x65 : 0x41)});
    unit.insert(unit.end(), sliceBytes, 0xA7);
    return unit;
}

TEST(AviReaderCutFile, KeyFlagsComeFromTheFirstPictureOfEachChunkHoweverFarIn) {
    // A slice 4 KiB or more into the chunk, and one across the boundary of
    // the reader's 4 KiB scan windows.
    const std::vector<Picture> pictures = {{0, true},    {5000, false}, {5000, true},  {4090, true},
                                           {4093, true}, {0, false},    {20000, true}, {100, false},
                                           {4096, true}, {0, false},    {0, false},    {0, false}};
    Zentap_init();
    RecordingSink sink;
    sink.keepCallData = false;
    RecordHandle* recorder = Zentap_create("avi");
    ASSERT_NE(recorder, nullptr);
    Zentap_setCallBackFun(recorder, RecordingSink::callback, &sink, 0);
    Zentap_setVideoFormat(recorder, ZENTAP_VIDEO_H264, 320, 240, 25);
    ASSERT_EQ(Zentap_start(recorder, ZENTAP_STREAM_VIDEO, nullptr), ZENTAP_STARTED);
    for (size_t i = 0; i < pictures.size(); ++i) {
        const std::vector<uint8_t> video = accessUnit(pictures[i], 30000);
        std::vector<uint8_t> block(FRAME_HEADER_SIZE, 0);
        Bytes_putLe32(block.data() + 4, static_cast<uint32_t>(video.size()));
        Bytes_putLe32(block.data() + 8, static_cast<uint32_t>(i * 40));
        block[14] = pictures[i].key ? 1 : 0;
        block.insert(block.end(), video.begin(), video.end());
        ASSERT_EQ(Zentap_sendOneFrame(recorder, block.data(), static_cast<int32_t>(block.size())), 0) << i;
    }
    // The bytes out so far: a recording cut while it ran.
    const std::vector<uint8_t> cut = sink.image;
    Zentap_destroy(recorder);

    TempDir dir;
    const std::string path = dir.file("cut.avi");
    ASSERT_TRUE(writeFileBytes(path, cut));
    zentap::avi::ReadOptions options;
    options.acceptCut = true;
    zentap::avi::Reader fromFile, fromMemory;
    ASSERT_TRUE(fromFile.open(path, options).ok());
    ASSERT_TRUE(fromMemory.openMemory(cut.data(), cut.size(), options).ok());
    ASSERT_FALSE(fromFile.layout().complete);
    const uint32_t frames = fromFile.layout().frames;
    ASSERT_GE(frames, 9u) << "the frames with their slice past 4 KiB reached the sink";
    EXPECT_EQ(fromMemory.layout().frames, frames);
    uint32_t keys = 0;
    for (uint32_t i = 0; i < frames; ++i) keys += pictures[i].key ? 1 : 0;
    EXPECT_EQ(fromFile.layout().keyFrames, keys);
    EXPECT_EQ(fromMemory.layout().keyFrames, keys);
    zentap::avi::Frame a, b;
    for (uint32_t i = 0; i < frames; ++i) {
        ASSERT_TRUE(fromFile.next(a));
        ASSERT_TRUE(fromMemory.next(b));
        EXPECT_EQ(a.keyFrame, pictures[i].key) << "file, frame " << i;
        EXPECT_EQ(b.keyFrame, pictures[i].key) << "memory, frame " << i;
    }
}

}  // namespace
