// The pre-roll ring of event recording (tools/cli/event_ring.h):
//
//   BM_EventRing/<pre-roll s>/<key frame interval s>
//       a 4 Mbit/s camera at 25 fps (20000 video bytes and 320 bytes of
//       A-law audio a frame) pushed through the ring for 60 s of stream per
//       iteration. Counters: kept_bytes, the most the ring held at once;
//       allocated_bytes, its buffers as allocated at the end; the time is
//       that of a push (items_per_second: frames).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "cli/event_ring.h"
#include "zentap.h"

namespace {

constexpr size_t kVideoBytes = 20000;
constexpr uint16_t kAudioBytes = 320;
constexpr uint32_t kFrameMs = 40;

void BM_EventRing(benchmark::State& state) {
    const auto preRollMs = static_cast<uint32_t>(state.range(0) * 1000);
    const auto keyEvery = static_cast<uint32_t>(state.range(1) * 1000 / kFrameMs);
    std::vector<uint8_t> block(FRAME_HEADER_SIZE + kVideoBytes + kAudioBytes, 0x5A);
    size_t kept = 0, allocated = 0;
    uint64_t frames = 0;
    for (auto _ : state) {
        zentap_tool::EventRing ring(preRollMs);
        for (uint32_t k = 0; k < 60000 / kFrameMs; ++k) {
            ring.push(block.data(), kVideoBytes, kAudioBytes, k * kFrameMs, k % keyEvery == 0);
            kept = std::max(kept, ring.bytesKept());
        }
        allocated = ring.bytesAllocated();
        frames += 60000 / kFrameMs;
        benchmark::DoNotOptimize(ring.size());
    }
    state.counters["kept_bytes"] = static_cast<double>(kept);
    state.counters["allocated_bytes"] = static_cast<double>(allocated);
    state.SetItemsProcessed(static_cast<int64_t>(frames));
}

}  // namespace

BENCHMARK(BM_EventRing)->Args({10, 2})->Args({10, 1})->Args({5, 4})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
