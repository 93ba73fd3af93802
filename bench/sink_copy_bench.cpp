// What a recorder costs per frame with a caller's sink that discards its
// bytes, beside a memcpy of the frame, for frames placed at every offset
// from a 64-byte line: the copy routines of the C library slow down badly
// at some placements on some machines, so a path that copies a large
// payload shows a cliff at those offsets, and one that passes it through
// does not.
//
//   BM_CallerSink/type/video/offset
//       one recorder (0 asf, 1 avi; 2 qrf, which always writes through its
//       file sink, into /dev/null) taking blocks of `video` bytes of video
//       and 320 bytes of A-law (a key frame every 25) that begin `offset`
//       bytes past a 64-byte line.
//   BM_FrameMemcpy/video/offset
//       a memcpy of the same block's video and audio bytes, from the same
//       place, to a buffer that begins on a line: the yardstick.
//
// Compare the time of each BM_CallerSink row with the BM_FrameMemcpy row of
// the same video size and offset.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "camera_frame.h"
#include "zentap.h"

namespace {

const char* const kTypes[] = {"asf", "avi", "qrf"};
constexpr uint16_t kAudioBytes = 320;
constexpr size_t kLine = 64;

int32_t discardingSink(void*, uint32_t, void* buffer, int32_t, uint32_t) {
    benchmark::DoNotOptimize(buffer);
    return 0;
}

// A key and a delta block of `video` bytes, each `offset` bytes past a line.
struct PlacedBlocks {
    PlacedBlocks(uint32_t video, size_t offset) {
        for (int k = 0; k < 2; ++k) {
            const std::vector<uint8_t> block = makeCameraFrameBlock(video, kAudioBytes, k == 0);
            size = block.size();
            storage[k] = static_cast<uint8_t*>(std::aligned_alloc(4096, (size + offset + 4095) / 4096 * 4096));
            data[k] = storage[k] + offset;
            std::memcpy(data[k], block.data(), size);
        }
    }
    ~PlacedBlocks() {
        std::free(storage[0]);
        std::free(storage[1]);
    }
    PlacedBlocks(const PlacedBlocks&) = delete;
    PlacedBlocks& operator=(const PlacedBlocks&) = delete;
    // Block n of a recording, with its timestamp.
    const uint8_t* at(uint32_t n) {
        uint8_t* block = data[n % 25 == 0 ? 0 : 1];
        const uint32_t timestamp = n * 40;
        std::memcpy(block + 8, &timestamp, 4);
        return block;
    }
    uint8_t* storage[2];
    uint8_t* data[2];
    size_t size = 0;
};

RecordHandle* startRecorder(int type) {
    RecordHandle* handle = Zentap_create(kTypes[type]);
    if (handle == nullptr) return nullptr;
    Zentap_setVideoFormat(handle, ZENTAP_VIDEO_H264, 1280, 720, 25);
    Zentap_setAudioFormat(handle, ZENTAP_AUDIO_ALAW, 1, 8000, 8, 64000);
    if (type == 2) {
        Zentap_setRecordFileName(handle, "/dev/null");
    } else {
        Zentap_setCallBackFun(handle, discardingSink, nullptr, 0);
    }
    if (Zentap_start(handle, 0, nullptr) != 1) {
        Zentap_destroy(handle);
        return nullptr;
    }
    return handle;
}

// range(0) type, range(1) video bytes, range(2) offset.
void BM_CallerSink(benchmark::State& state) {
    Zentap_init();
    const int type = static_cast<int>(state.range(0));
    PlacedBlocks blocks(static_cast<uint32_t>(state.range(1)), static_cast<size_t>(state.range(2)));
    RecordHandle* handle = startRecorder(type);
    if (handle == nullptr) {
        state.SkipWithError("start failed");
        return;
    }
    // A new recording now and then, well before any type's 32-bit sizes end.
    const uint32_t framesPerRecording = static_cast<uint32_t>((uint64_t{1} << 30) / blocks.size);
    uint32_t n = 0;
    for (auto _ : state) {
        if (n == framesPerRecording) {
            state.PauseTiming();
            Zentap_stop(handle);
            Zentap_destroy(handle);
            handle = startRecorder(type);
            n = 0;
            state.ResumeTiming();
            if (handle == nullptr) {
                state.SkipWithError("start failed");
                return;
            }
        }
        benchmark::DoNotOptimize(Zentap_sendOneFrame(handle, blocks.at(n++), static_cast<int32_t>(blocks.size)));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(blocks.size));
    Zentap_stop(handle);
    Zentap_destroy(handle);
}

// range(0) video bytes, range(1) offset.
void BM_FrameMemcpy(benchmark::State& state) {
    PlacedBlocks blocks(static_cast<uint32_t>(state.range(0)), static_cast<size_t>(state.range(1)));
    const size_t payload = blocks.size - FRAME_HEADER_SIZE;
    uint8_t* target = static_cast<uint8_t*>(std::aligned_alloc(kLine, (payload + kLine - 1) / kLine * kLine));
    uint32_t n = 0;
    for (auto _ : state) {
        std::memcpy(target, blocks.at(n++) + FRAME_HEADER_SIZE, payload);
        benchmark::DoNotOptimize(target);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(blocks.size));
    std::free(target);
}

BENCHMARK(BM_CallerSink)
    ->ArgNames({"type", "video", "offset"})
    ->ArgsProduct({{0, 1, 2}, {20000, 200000}, benchmark::CreateDenseRange(0, 63, 1)});
BENCHMARK(BM_FrameMemcpy)
    ->ArgNames({"video", "offset"})
    ->ArgsProduct({{20000, 200000}, benchmark::CreateDenseRange(0, 63, 1)});

}  // namespace

BENCHMARK_MAIN();
