// Throughput of the avi recorder against a plain copy of the same bytes.
// Each frame block carries `size` bytes of video and 320 bytes of A-law; the
// recorder writes them to a sink that discards everything, the copy moves
// them with memcpy. Compare the bytes_per_second of the two at each size.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "api/frame_block.h"
#include "avi/avi_recorder.h"
#include "frame_builder.h"
#include "zentap.h"

namespace {

constexpr uint16_t AUDIO_BYTES = 320;

int32_t discardingSink(void*, uint32_t, void*, int32_t, uint32_t) { return 0; }

void BM_AviRecord(benchmark::State& state) {
    Zentap_init();
    const uint32_t size = static_cast<uint32_t>(state.range(0));
    const std::vector<uint8_t> key = makeFrameBlock(size, AUDIO_BYTES, 0, true);
    const std::vector<uint8_t> delta = makeFrameBlock(size, AUDIO_BYTES, 0, false);
    void* recorder = AviFileRecord_create();
    AviFileRecord_setCallBackFun(recorder, discardingSink, nullptr, 0);
    AviFileRecord_setVideoFormat(recorder, ZENTAP_VIDEO_H264, 1920, 1080, 25);
    AviFileRecord_setAudioFormat(recorder, ZENTAP_AUDIO_ALAW, 1, 8000, 8, 64000);
    if (AviFileRecord_start(recorder, 0, nullptr) != 1) {
        state.SkipWithError("start failed");
        AviFileRecord_destroy(recorder);
        return;
    }
    int64_t n = 0;
    for (auto _ : state) {
        const std::vector<uint8_t>& block = (n++ % 25 == 0) ? key : delta;
        benchmark::DoNotOptimize(AviFileRecord_sendOneFrame(recorder, block.data(), static_cast<int32_t>(block.size())));
    }
    AviFileRecord_destroy(recorder);  // outside the timed loop
    state.SetBytesProcessed(state.iterations() * (static_cast<int64_t>(size) + AUDIO_BYTES));
}

void BM_Memcpy(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0)) + AUDIO_BYTES;
    const std::vector<uint8_t> source = makeFrameBlock(static_cast<uint32_t>(state.range(0)), AUDIO_BYTES, 0, true);
    std::vector<uint8_t> target(size);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data() + FRAME_HEADER_SIZE, size);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}

BENCHMARK(BM_AviRecord)->Arg(1024)->Arg(16 * 1024)->Arg(256 * 1024);
BENCHMARK(BM_Memcpy)->Arg(1024)->Arg(16 * 1024)->Arg(256 * 1024);

}  // namespace

BENCHMARK_MAIN();
