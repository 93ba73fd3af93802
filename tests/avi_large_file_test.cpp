// A recording past 4 GiB through a sink that keeps only what is not payload:
// every payload byte has one fill value, and the sink stores only the small
// pages that hold something else (headers, chunk headers, indexes). The whole
// file is then checked as if it had been written out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "avi_test_support.h"
#include "avi_read.h"

using namespace avitest;

namespace {

// Records 18000 blocks through the recorder's public calls, then parses the resulting image and
// compares sizes, key flags and frame counts with what was sent. The recorder drives the sink by
// callback: a seek moves a cursor, and a write lands in 512-byte pages that are created once a
// byte other than the fill value arrives. A read answers the fill value wherever no page exists,
// so the verifier sees a file of full length. Payload must consist of this fill value, or the page
// map would grow to the size of the recording.
constexpr uint8_t FILL = 0xAB;
constexpr uint64_t PAGE = 512;

class SparseSink : public AviBytes {
public:
    // Reports success whatever happens, so a bad seek does not stop the recorder; it shows up as a
    // test failure instead.
    static int32_t callback(void* userPointer, uint32_t, void* buffer, int32_t length, uint32_t op) {
        SparseSink* self = static_cast<SparseSink*>(userPointer);
        if (op == SINK_WRITE) {
            self->write(static_cast<const uint8_t*>(buffer), static_cast<uint64_t>(length));
        } else if (op == SINK_SEEK) {
            const SeekRequest* request = static_cast<const SeekRequest*>(buffer);
            if (request->whence == 0) {
                self->position_ = static_cast<uint64_t>(static_cast<int64_t>(request->offset));
            } else if (request->whence == 1) {
                // The offset may be negative, so the sum is formed in signed 64-bit arithmetic
                // before it goes back into the unsigned cursor.
                self->position_ = static_cast<uint64_t>(static_cast<int64_t>(self->position_) + request->offset);
                self->relativeSeeks++;
            } else {
                ADD_FAILURE() << "seek from the end";
            }
            // The cursor is unsigned, so a position before the start would look like a huge one;
            // the signed view exposes it.
            if (static_cast<int64_t>(self->position_) < 0) ADD_FAILURE() << "seek before the start";
        }
        return 0;
    }

    uint64_t size() const override { return size_; }
    void read(uint64_t pos, void* out, size_t n) const override {
        if (pos + n > size_) {
            ADD_FAILURE() << "read past the end at " << pos;
            std::memset(out, 0, n);
            return;
        }
        uint8_t* o = static_cast<uint8_t*>(out);
        for (size_t i = 0; i < n; ++i) {
            const auto page = pages_.find((pos + i) / PAGE);
            o[i] = page == pages_.end() ? FILL : page->second[(pos + i) % PAGE];
        }
    }

    int relativeSeeks = 0;

private:
    void write(const uint8_t* bytes, uint64_t length) {
        while (length > 0) {
            const uint64_t index = position_ / PAGE;
            const uint64_t at = position_ % PAGE;
            // Each pass stays within one page: 10 bytes at position 508 become 4 bytes in page 0
            // and 6 bytes in page 1.
            const uint64_t n = std::min(length, PAGE - at);
            auto page = pages_.find(index);
            if (page == pages_.end() && !std::all_of(bytes, bytes + n, [](uint8_t b) { return b == FILL; })) {
                std::unique_ptr<uint8_t[]> fresh(new uint8_t[PAGE]);
                std::memset(fresh.get(), FILL, PAGE);
                page = pages_.emplace(index, std::move(fresh)).first;
            }
            // Once a page exists, fill bytes must be copied too, because they may replace other
            // bytes written there earlier. Without a page there is nothing to store, but the
            // cursor and size below still advance.
            if (page != pages_.end()) std::memcpy(page->second.get() + at, bytes, n);
            bytes += n;
            length -= n;
            position_ += n;
            size_ = std::max(size_, position_);
        }
    }

    std::unordered_map<uint64_t, std::unique_ptr<uint8_t[]>> pages_;
    uint64_t position_ = 0;
    uint64_t size_ = 0;
};

TEST(AviLargeFileTest, RecordingPastFourGibIsCompleteAndIndexed) {
    initLibrary();
    AviRecorder* recorder = static_cast<AviRecorder*>(AviFileRecord_create());
    ASSERT_NE(recorder, nullptr);
    SparseSink sink;
    AviFileRecord_setCallBackFun(recorder, SparseSink::callback, &sink, 0);
    AviFileRecord_setVideoFormat(recorder, ZENTAP_VIDEO_H264, 1920, 1080, 25);
    AviFileRecord_setAudioFormat(recorder, ZENTAP_AUDIO_ALAW, 1, 8000, 8, 64000);
    ASSERT_EQ(AviFileRecord_start(recorder, 0, nullptr), 1);

    // Odd and even video sizes, a key frame every 25th block, 320 bytes of audio.
    const uint32_t sizes[2] = {256 * 1024 + 1, 256 * 1024};
    std::vector<uint8_t> blocks[2][2];
    for (int odd = 0; odd < 2; ++odd) {
        // Index 0 holds the odd size 262145 and index 1 the even size 262144, the same order that
        // k % 2 selects below.
        for (int key = 0; key < 2; ++key) blocks[odd][key] = makeFrameBlock(sizes[odd], 320, 0, key != 0, FILL, FILL);
    }
    const int count = 18000;  // about 4.4 GiB
    for (int k = 0; k < count; ++k) {
        // Since 25 is odd, key frames alternate between both sizes: block 0 is an odd-sized key
        // frame, block 25 an even-sized one.
        const std::vector<uint8_t>& block = blocks[k % 2][k % 25 == 0 ? 1 : 0];
        ASSERT_EQ(AviFileRecord_sendOneFrame(recorder, block.data(), static_cast<int32_t>(block.size())), 0) << k;
    }
    // No separate stop call is made, so destroying the recorder has to leave a finished file. The
    // sink must still be alive here.
    AviFileRecord_destroy(recorder);

    EXPECT_GT(sink.size(), uint64_t{1} << 32);
    EXPECT_GT(sink.relativeSeeks, 0);  // patches beyond 2 GiB were reached by relative seeks
    AviSummary summary;
    verifyAvi(sink, &summary);
    // Stops here if the sink or the verifier reported anything, before the summary is indexed.
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(summary.riffCount, 5);
    ASSERT_EQ(summary.chunks[0].size(), static_cast<size_t>(count));
    ASSERT_EQ(summary.chunks[1].size(), static_cast<size_t>(count));
    for (int k = 0; k < count; ++k) {
        ASSERT_EQ(summary.chunks[0][static_cast<size_t>(k)].size, sizes[k % 2]) << k;
        ASSERT_EQ(summary.chunks[0][static_cast<size_t>(k)].keyFrame, k % 25 == 0) << k;
    }
    EXPECT_EQ(summary.odmlTotalFrames, static_cast<uint32_t>(count));
    EXPECT_EQ(summary.mainTotalFrames, summary.streamLengths[0]);
    // The main header and the stream length agree on a count smaller than 18000, while the OpenDML
    // total covers all five RIFF lists.
    EXPECT_LT(summary.mainTotalFrames, static_cast<uint32_t>(count));
}

}  // namespace
