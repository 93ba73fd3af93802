// Recording video blocks with the asf recorder into a sink that discards
// everything, beside a plain memcpy of the same bytes: the recorder copies
// each byte once into its packet buffer, so memcpy is the bound to compare.
//
// Both benchmarks read the block from a page-aligned buffer and the memcpy
// writes to a page-aligned target: on some processors the string-copy
// instructions behind memcpy slow down by an order of magnitude for some
// relative page offsets of source and target, and a baseline that happened
// to hit one would make the comparison meaningless.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "asf/asf_recorder.h"
#include "frame_builder.h"

namespace {

struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
};
using PageBuffer = std::unique_ptr<uint8_t, FreeDeleter>;

PageBuffer pageAligned(size_t size) {
    return PageBuffer(static_cast<uint8_t*>(std::aligned_alloc(4096, (size + 4095) / 4096 * 4096)));
}

// A frame block of `length` video bytes in a page-aligned buffer.
PageBuffer alignedBlock(uint32_t length) {
    const std::vector<uint8_t> block = makeFrameBlock(length, 0, 0, true);
    PageBuffer out = pageAligned(block.size());
    std::memcpy(out.get(), block.data(), block.size());
    return out;
}

int32_t discardingSink(void*, uint32_t, void* buffer, int32_t length, uint32_t) {
    benchmark::DoNotOptimize(buffer);
    return length;
}

void BM_AsfRecordVideo(benchmark::State& state) {
    const uint32_t length = static_cast<uint32_t>(state.range(0));
    PageBuffer block = alignedBlock(length);
    const int32_t blockLength = static_cast<int32_t>(FRAME_HEADER_SIZE + length);
    void* recorder = AsfFileRecord_create();
    AsfFileRecord_setVideoFormat(recorder, 1, 1920, 1080, 25);
    AsfFileRecord_setCallBackFun(recorder, discardingSink, nullptr, 0);
    AsfFileRecord_start(recorder, 0, nullptr);
    uint32_t frame = 0;
    for (auto _ : state) {
        // 25 frames a second, a key frame every 2 seconds.
        FrameBlock_writeHeader(block.get(), 0, length, 1000 + 40 * frame, 0, frame % 50 == 0 ? 1 : 0, 0);
        benchmark::DoNotOptimize(AsfFileRecord_sendOneFrame(recorder, block.get(), blockLength));
        ++frame;
    }
    AsfFileRecord_destroy(recorder);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * length);
}

void BM_MemcpySameBytes(benchmark::State& state) {
    const size_t length = static_cast<size_t>(state.range(0));
    PageBuffer source = alignedBlock(static_cast<uint32_t>(length));
    PageBuffer target = pageAligned(length);
    std::memset(target.get(), 0, length);
    for (auto _ : state) {
        std::memcpy(target.get(), source.get() + FRAME_HEADER_SIZE, length);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(length));
}

}  // namespace

BENCHMARK(BM_AsfRecordVideo)->Arg(1 << 10)->Arg(16 << 10)->Arg(256 << 10);
BENCHMARK(BM_MemcpySameBytes)->Arg(1 << 10)->Arg(16 << 10)->Arg(256 << 10);
BENCHMARK_MAIN();
