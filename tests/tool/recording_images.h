// Recordings made in the test's process from the bundled sample's frames,
// stopped or as the bytes on disk while the recorder still runs.
#ifndef ZENTAP_TESTS_TOOL_RECORDING_IMAGES_H
#define ZENTAP_TESTS_TOOL_RECORDING_IMAGES_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "recording_sink.h"
#include "temp_dir.h"
#include "zentap.h"
#include "zentap/qrf_reader.hpp"

namespace {

const std::string kSampleVideo = ZENTAP_SOURCE_DIR "/samples/sample.h264";
const std::string kSampleAudio = ZENTAP_SOURCE_DIR "/samples/sample.wav";

// The sample's frame blocks, as the tool reads them (through a qrf file).
inline const std::vector<std::vector<uint8_t>>& sampleBlocks() {
    static std::vector<std::vector<uint8_t>> blocks = [] {
        std::vector<std::vector<uint8_t>> out;
        TempDir dir;
        const std::string qrf = dir.file("sample.qrf");
        const std::string command = std::string(ZENTAP_TOOL_PATH) + " record " + kSampleVideo + " --audio " +
                                    kSampleAudio + " -q -o " + qrf;
        if (std::system(command.c_str()) != 0) return out;
        zentap::qrf::Reader reader;
        if (!reader.open(qrf).ok()) return out;
        zentap::qrf::Frame frame;
        while (reader.next(frame)) out.emplace_back(frame.record.data, frame.record.data + frame.record.size);
        return out;
    }();
    return blocks;
}

// Records the first `count` blocks as the tool sets a recorder up for the
// sample; `stop` false gives the bytes on disk while it still runs.
// With `gapMs`, the camera skips that many milliseconds after frame 100.
inline std::vector<uint8_t> record(const char* type, size_t count, bool stop, uint32_t gapMs = 0) {
    Zentap_init();
    RecordingSink sink;
    sink.keepCallData = false;
    RecordHandle* recorder = Zentap_create(type);
    EXPECT_NE(recorder, nullptr);
    Zentap_setCallBackFun(recorder, RecordingSink::callback, &sink, 0);
    Zentap_setVideoFormat(recorder, ZENTAP_VIDEO_H264, 320, 240, 25);
    Zentap_setAudioFormat(recorder, ZENTAP_AUDIO_ALAW, 1, 8000, 8, 64000);
    EXPECT_EQ(Zentap_start(recorder, ZENTAP_STREAM_AUDIO | ZENTAP_STREAM_VIDEO, nullptr), ZENTAP_STARTED);
    const auto& blocks = sampleBlocks();
    for (size_t i = 0; i < count; ++i) {
        std::vector<uint8_t> block = blocks[i];
        if (i > 100) Bytes_putLe32(block.data() + 8, Bytes_getLe32(block.data() + 8) + gapMs);
        Zentap_sendOneFrame(recorder, block.data(), static_cast<int32_t>(block.size()));
    }
    std::vector<uint8_t> image = sink.image;
    if (stop) {
        Zentap_stop(recorder);
        image = sink.image;
    }
    Zentap_destroy(recorder);
    return image;
}

}  // namespace

#endif
