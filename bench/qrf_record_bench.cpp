// Recording qrf files against writing the same bytes with plain buffered
// stdio: the staging buffer should cost next to nothing over the plain write.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "api/frame_block.h"
#include "qrf/qrf_recorder.h"

namespace {

// Times two ways of writing the same run of frame blocks to a file in a temporary directory that
// is removed when the program exits. A block source restamps one buffer for each frame and hands
// it to either writer. The first benchmark keeps one recorder across iterations and starts and
// stops it in each; the second opens a stdio stream anew each time. Both report throughput from
// the block bytes alone, so file header and index cost time but are not counted.
constexpr size_t kBytesPerRecording = 64u << 20;  // 64 MiB of frame blocks per iteration
constexpr uint16_t kStartTime[7] = {2026, 12, 23, 3, 10, 20, 30};

class BenchDir {
public:
    BenchDir() {
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        path_ = std::filesystem::temp_directory_path() / ("zentap-bench-" + std::to_string(stamp));
        std::filesystem::create_directories(path_);
    }
    ~BenchDir() {
        // The error_code overload reports a failed removal there instead of throwing out of the
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string file(const char* name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

const BenchDir& benchDir() {
    static BenchDir dir;
    return dir;
}

// One block of `size` bytes, header included; every 25th is a key frame.
struct BlockSource {
    // The division drops any remainder: 1 KiB blocks give 65536 per recording, 256 KiB blocks give
    // 256. The size must not be below FRAME_HEADER_SIZE, which at() subtracts from it unsigned.
    explicit BlockSource(size_t size) : block(size, 0x5A), count(kBytesPerRecording / size) {}
    // Returns the one shared buffer, so a block must be used before the next call rewrites its
    // header; the payload stays as filled. Block 25 gets timestamp 1000 and the key flag.
    const uint8_t* at(size_t i) {
        FrameBlock_writeHeader(block.data(), 0, static_cast<uint32_t>(block.size() - FRAME_HEADER_SIZE),
                               static_cast<uint32_t>(i * 40), 0, i % 25 == 0 ? 1 : 0, 0);
        return block.data();
    }
    std::vector<uint8_t> block;
    size_t count;
};

void BM_QrfRecorder(benchmark::State& state) {
    BlockSource source(static_cast<size_t>(state.range(0)));
    const std::string path = benchDir().file("recorder.qrf");
    QrfRecorder* recorder = static_cast<QrfRecorder*>(QrfFileRecord_create());
    FileRecord_setRecordFileName(recorder, path.c_str());
    for (auto _ : state) {
        QrfFileRecord_setVideoFormat(recorder, 2, 1280, 720, 25);
        QrfFileRecord_setAudioFormat(recorder, 3, 1, 8000, 16, 64000);
        QrfFileRecord_start(recorder, 0, kStartTime);
        for (size_t i = 0; i < source.count; ++i) {
            QrfFileRecord_putOneFrame(recorder, source.at(i), static_cast<int32_t>(source.block.size()));
        }
        QrfFileRecord_stop(recorder);
    }
    QrfFileRecord_destroy(recorder);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.count * source.block.size()));
}

// The same file written with fwrite on a default-buffered stream.
void BM_PlainStdio(benchmark::State& state) {
    BlockSource source(static_cast<size_t>(state.range(0)));
    const std::string path = benchDir().file("plain.qrf");
    std::vector<uint8_t> header(QRF_HEADER_SIZE, 0);
    // Room for one entry per key frame: 256 blocks give 256 / 25 + 1 = 11, matching blocks 0, 25,
    // up to 250.
    std::vector<uint8_t> index(QRF_INDEX_HEAD_SIZE + QRF_INDEX_ENTRY_SIZE * (source.count / 25 + 1), 0);
    for (auto _ : state) {
        std::FILE* file = std::fopen(path.c_str(), "w+b");
        std::fwrite(header.data(), 1, header.size(), file);
        for (size_t i = 0; i < source.count; ++i) std::fwrite(source.at(i), 1, source.block.size(), file);
        std::fwrite(index.data(), 1, index.size(), file);
        // Going back to the start makes the second header write replace the first rather than
        // extend the file.
        std::fseek(file, 0, SEEK_SET);
        std::fwrite(header.data(), 1, header.size(), file);
        std::fclose(file);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.count * source.block.size()));
}

BENCHMARK(BM_QrfRecorder)->Arg(1 << 10)->Arg(16 << 10)->Arg(256 << 10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainStdio)->Arg(1 << 10)->Arg(16 << 10)->Arg(256 << 10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
