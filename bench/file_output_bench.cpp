// The three record types writing real files through their default sinks,
// through the exported functions, as a camera server would drive them:
//
//   BM_Files/<type>/<recorders>/<threads n>
//       `recorders` recorders (1 or 64) spread over n threads, each thread
//       sending one frame to each of its recorders in turn, every recorder
//       into a new file. bytes_per_second counts the bytes of the files.
//   BM_Yardstick/<type>/<recorders>/<threads n>
//       the same number of new files of the same sizes, written on the same
//       threads with one write(2) of 1 MiB at a time: what the disk path
//       gives at best. Compare each BM_Files row with the yardstick row of
//       the same arguments.
//   BM_BufferedYardstick/<type>/<recorders>/<threads n>/<buffer KiB>
//       the same files written as a writer that buffers must: each file
//       with a buffer of its own (256 KiB in the rows beside each BM_Files
//       row; 64 KiB and 1 MiB too for 64 recorders on 1 and 4 threads), the
//       frames copied into it as they come and the buffer written out each
//       time it is full. The buffers are made and touched once, before the
//       first iteration: the best a buffering writer can do. What buffering
//       alone costs beside the yardstick, with 64 files most of all (64
//       buffers stay no longer in the caches).
//   BM_DurableYardstick/<type>/<recorders>/<threads n>/<buffer KiB>
//       the buffering writer whose files are then made durable (fdatasync),
//       as the recorders make theirs before the final header goes in (for
//       64 recorders on 1 and 4 threads). On a disk that sync is most of a
//       BM_Files row's time, and the row compares with this one; on tmpfs
//       it costs nothing and both compare with BM_BufferedYardstick.
//   BM_FrameWrites/<type>/<recorders>/<threads n>
//       the same files with one write(2) of each frame as it comes, straight
//       from the frame: no copy in user space, 50 writes per MB with these
//       frames. What a writer that does not buffer gets.
//   BM_Discard/<type>/<video bytes>/threads:<n>
//       one recorder per thread with a sink that discards its bytes (the qrf
//       type, which always writes through its file sink, into /dev/null):
//       how the library's own work scales over threads (1, 2, 4, 7 and 14:
//       7 shows the scaling on 7 cores kept free for it, `taskset -c 8-14`).
//       bytes_per_second is the aggregate.
//   BM_IdleRecorders/<type>
//       256 recorders started into files and left idle: heap bytes and
//       resident memory per recorder (counters heap_per_recorder and
//       rss_per_recorder).
//   BM_OneRecording/<type>/<kbps>
//       one recording of 64 MiB of frames into a file, of the 4 Mbit/s
//       frames below (kbps 0) or of a stream of that rate (its timestamps
//       40 ms apart, sent as fast as they go); bench/write-calls.sh runs it
//       under strace to count the system writes per MB.
//
// Type index: 0 asf, 1 avi, 2 qrf. Frames: 20000 video bytes (a key frame
// every 25) and 320 bytes of A-law audio, the size of a 4 Mbit/s camera,
// the video begun as an H.264 access unit is (bench/camera_frame.h).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camera_frame.h"
#include "platform/block_cache.h"
#include "zentap.h"

namespace {

const char* const kTypes[] = {"asf", "avi", "qrf"};
constexpr uint32_t kVideoBytes = 20000;
constexpr uint16_t kAudioBytes = 320;
constexpr size_t kFileBytesPerIteration = size_t{128} << 20;  // spread over the recorders
constexpr size_t kYardstickWrite = size_t{1} << 20;

class BenchDir {
public:
    BenchDir() {
        const char* base = std::getenv("ZENTAP_BENCH_DIR");
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        path_ = std::filesystem::path(base != nullptr ? base : std::filesystem::temp_directory_path().string()) /
                ("zentap-file-bench-" + std::to_string(stamp));
        std::filesystem::create_directories(path_);
    }
    ~BenchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    // A name no file has had in this run.
    std::string fresh(const char* extension) {
        return (path_ / ("f" + std::to_string(counter_++) + "." + extension)).string();
    }

private:
    std::filesystem::path path_;
    std::atomic<uint64_t> counter_{0};
};

BenchDir& benchDir() {
    static BenchDir dir;
    return dir;
}

// Key and delta blocks, page-aligned.
struct Blocks {
    explicit Blocks(uint32_t videoBytes = kVideoBytes, uint16_t audioBytes = kAudioBytes) {
        for (int k = 0; k < 2; ++k) {
            const std::vector<uint8_t> block = makeCameraFrameBlock(videoBytes, audioBytes, k == 0);
            size = block.size();
            data[k] = static_cast<uint8_t*>(std::aligned_alloc(4096, (size + 4095) / 4096 * 4096));
            std::memcpy(data[k], block.data(), size);
        }
    }
    // Block n of a recording, with its timestamp.
    const uint8_t* at(uint32_t n) {
        uint8_t* block = data[n % 25 == 0 ? 0 : 1];
        const uint32_t timestamp = n * 40;
        std::memcpy(block + 8, &timestamp, 4);
        return block;
    }
    uint8_t* data[2];
    size_t size = 0;
};

int32_t discardingSink(void*, uint32_t, void* buffer, int32_t, uint32_t) {
    benchmark::DoNotOptimize(buffer);
    return 0;
}

RecordHandle* startRecorder(const char* type, const std::string& path, bool discard) {
    RecordHandle* handle = Zentap_create(type);
    if (handle == nullptr) return nullptr;
    Zentap_setVideoFormat(handle, 2, 1280, 720, 25);
    Zentap_setAudioFormat(handle, 3, 1, 8000, 8, 64000);
    if (discard && std::strcmp(type, "qrf") != 0) {
        Zentap_setCallBackFun(handle, discardingSink, nullptr, 0);
    } else {
        Zentap_setRecordFileName(handle, discard ? "/dev/null" : path.c_str());
    }
    if (Zentap_start(handle, 0, nullptr) != 1) {
        Zentap_destroy(handle);
        return nullptr;
    }
    return handle;
}

int64_t fileSize(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : 0;
}

// `count` names no file has had, for new files of one iteration.
std::vector<std::string> freshPaths(int count, const char* extension) {
    std::vector<std::string> paths;
    for (int r = 0; r < count; ++r) paths.push_back(benchDir().fresh(extension));
    return paths;
}

// The bytes of the files an iteration wrote, which then go.
int64_t takeFiles(const std::vector<std::string>& paths) {
    int64_t bytes = 0;
    for (const std::string& path : paths) {
        bytes += fileSize(path);
        ::unlink(path.c_str());
    }
    return bytes;
}

// Frames each recorder records in one iteration.
uint32_t framesPerRecorder(int recorders) {
    const size_t blockBytes = kVideoBytes + kAudioBytes + 16;
    return static_cast<uint32_t>(kFileBytesPerIteration / static_cast<size_t>(recorders) / blockBytes);
}

// Size of the file one recorder of `frames` frames gives, per type; measured
// once with a recording of its own.
int64_t recordingSize(int type, uint32_t frames) {
    static std::mutex lock;
    static std::vector<std::pair<std::pair<int, uint32_t>, int64_t>> known;
    std::lock_guard<std::mutex> guard(lock);
    for (const auto& entry : known) {
        if (entry.first == std::make_pair(type, frames)) return entry.second;
    }
    Blocks blocks;
    const std::string path = benchDir().fresh(kTypes[type]);
    RecordHandle* handle = startRecorder(kTypes[type], path, false);
    if (handle == nullptr) return 0;
    for (uint32_t n = 0; n < frames; ++n) Zentap_sendOneFrame(handle, blocks.at(n), static_cast<int32_t>(blocks.size));
    Zentap_stop(handle);
    Zentap_destroy(handle);
    const int64_t size = fileSize(path);
    ::unlink(path.c_str());
    known.push_back({{type, frames}, size});
    return size;
}

// Runs `work(thread, first, count)` on `threads` threads, each given its
// share of `recorders`, and returns the seconds from the first start to the
// last end.
template <typename Work>
double onThreads(int threads, int recorders, Work work) {
    const auto begin = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    int first = 0;
    for (int t = 0; t < threads; ++t) {
        const int count = recorders / threads + (t < recorders % threads ? 1 : 0);
        pool.emplace_back(work, t, first, count);
        first += count;
    }
    for (std::thread& thread : pool) thread.join();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

// range(0) type, range(1) recorders, range(2) threads.
void BM_Files(benchmark::State& state) {
    Zentap_init();
    const int type = static_cast<int>(state.range(0));
    const int recorders = static_cast<int>(state.range(1));
    const int threads = static_cast<int>(state.range(2));
    const uint32_t frames = framesPerRecorder(recorders);
    int64_t bytes = 0;
    std::atomic<bool> failed{false};
    for (auto _ : state) {
        const std::vector<std::string> paths = freshPaths(recorders, kTypes[type]);
        const double seconds = onThreads(threads, recorders, [&](int, int first, int count) {
            Blocks blocks;  // each thread its own, as each camera's frames are
            std::vector<RecordHandle*> handles;
            for (int r = first; r < first + count; ++r) {
                handles.push_back(startRecorder(kTypes[type], paths[static_cast<size_t>(r)], false));
                if (handles.back() == nullptr) {
                    failed = true;
                    handles.pop_back();
                }
            }
            // One frame to each recorder in turn.
            for (uint32_t n = 0; n < frames; ++n) {
                const uint8_t* block = blocks.at(n);
                for (RecordHandle* handle : handles) {
                    Zentap_sendOneFrame(handle, block, static_cast<int32_t>(blocks.size));
                }
            }
            for (RecordHandle* handle : handles) {
                Zentap_stop(handle);
                Zentap_destroy(handle);
            }
        });
        state.SetIterationTime(seconds);
        bytes += takeFiles(paths);
    }
    if (failed) state.SkipWithError("a recorder did not start");
    state.SetBytesProcessed(bytes);
}

// Runs a writer that is not ours over the files an iteration of BM_Files
// writes (range(0) type, range(1) recorders, range(2) threads): each thread
// opens new files for its share of the recorders and calls
// `write(descriptors, first, size)`, which writes every one to `size` bytes;
// `first` is the index of the first recorder.
template <typename Write>
void runFileWriter(benchmark::State& state, Write write) {
    Zentap_init();  // for the recording that gives the file size
    const int type = static_cast<int>(state.range(0));
    const int recorders = static_cast<int>(state.range(1));
    const int threads = static_cast<int>(state.range(2));
    const int64_t size = recordingSize(type, framesPerRecorder(recorders));
    int64_t bytes = 0;
    for (auto _ : state) {
        const std::vector<std::string> paths = freshPaths(recorders, "yard");
        const double seconds = onThreads(threads, recorders, [&](int, int first, int count) {
            std::vector<int> descriptors;
            for (int r = first; r < first + count; ++r) {
                descriptors.push_back(::open(paths[static_cast<size_t>(r)].c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));
            }
            write(descriptors, first, size);
            for (int fd : descriptors) ::close(fd);
        });
        state.SetIterationTime(seconds);
        bytes += takeFiles(paths);
    }
    state.SetBytesProcessed(bytes);
}

// Calls `use(frame, bytes)` for the frames that make up a file of `size`
// bytes, the last one cut to what is left.
template <typename Use>
void forEachFrame(Blocks& blocks, int64_t size, Use use) {
    const int64_t frameBytes = static_cast<int64_t>(blocks.size);
    for (int64_t done = 0; done < size; done += frameBytes) {
        use(blocks.at(static_cast<uint32_t>(done / frameBytes)), static_cast<size_t>(std::min(size - done, frameBytes)));
    }
}

void BM_Yardstick(benchmark::State& state) {
    runFileWriter(state, [](const std::vector<int>& descriptors, int, int64_t size) {
        std::vector<uint8_t> buffer(kYardstickWrite, 0x5A);
        // The files grow side by side, as the recorders' files do.
        for (int64_t done = 0; done < size; done += static_cast<int64_t>(kYardstickWrite)) {
            const size_t chunk = static_cast<size_t>(std::min<int64_t>(size - done, kYardstickWrite));
            for (int fd : descriptors) benchmark::DoNotOptimize(::write(fd, buffer.data(), chunk));
        }
    });
}

// `durable`: each file's data is made durable (fdatasync) once it is all
// written, as the recorders do before they write their final header.
void runBufferedYardstick(benchmark::State& state, bool durable) {
    const size_t kBuffer = static_cast<size_t>(state.range(3)) << 10;
    std::vector<std::vector<uint8_t>> buffers(static_cast<size_t>(state.range(1)), std::vector<uint8_t>(kBuffer, 0));
    runFileWriter(state, [&](const std::vector<int>& descriptors, int first, int64_t size) {
        Blocks blocks;
        struct File {
            int fd;
            uint8_t* buffer;
            size_t held;
        };
        std::vector<File> files;
        for (size_t i = 0; i < descriptors.size(); ++i) {
            files.push_back({descriptors[i], buffers[static_cast<size_t>(first) + i].data(), 0});
        }
        // One frame to each file in turn, as the recorders get them.
        forEachFrame(blocks, size, [&](const uint8_t* frame, size_t chunk) {
            for (File& file : files) {
                const size_t fits = std::min(chunk, kBuffer - file.held);
                std::memcpy(file.buffer + file.held, frame, fits);
                file.held += fits;
                if (file.held == kBuffer) {
                    benchmark::DoNotOptimize(::write(file.fd, file.buffer, kBuffer));
                    std::memcpy(file.buffer, frame + fits, chunk - fits);
                    file.held = chunk - fits;
                }
            }
        });
        for (File& file : files) benchmark::DoNotOptimize(::write(file.fd, file.buffer, file.held));
        if (durable) {
            for (File& file : files) benchmark::DoNotOptimize(::fdatasync(file.fd));
        }
    });
}

void BM_BufferedYardstick(benchmark::State& state) { runBufferedYardstick(state, false); }
void BM_DurableYardstick(benchmark::State& state) { runBufferedYardstick(state, true); }

void BM_FrameWrites(benchmark::State& state) {
    runFileWriter(state, [](const std::vector<int>& descriptors, int, int64_t size) {
        Blocks blocks;
        // One frame to each file in turn, each in a write of its own.
        forEachFrame(blocks, size, [&](const uint8_t* frame, size_t chunk) {
            for (int fd : descriptors) benchmark::DoNotOptimize(::write(fd, frame, chunk));
        });
    });
}

void BM_Discard(benchmark::State& state) {
    Zentap_init();
    const int type = static_cast<int>(state.range(0));
    Blocks blocks(static_cast<uint32_t>(state.range(1)));
    RecordHandle* handle = startRecorder(kTypes[type], std::string(), true);
    if (handle == nullptr) {
        state.SkipWithError("start failed");
        return;
    }
    // A new recording now and then, before any type's file would pass 2 GiB
    // (the qrf type refuses frames beyond its 32-bit sizes).
    const uint32_t framesPerRecording = static_cast<uint32_t>((uint64_t{1} << 31) / blocks.size);
    uint32_t n = 0;
    for (auto _ : state) {
        if (n == framesPerRecording) {
            Zentap_stop(handle);
            Zentap_destroy(handle);
            handle = startRecorder(kTypes[type], std::string(), true);
            if (handle == nullptr) {
                state.SkipWithError("start failed");
                return;
            }
            n = 0;
        }
        benchmark::DoNotOptimize(Zentap_sendOneFrame(handle, blocks.at(n++), static_cast<int32_t>(blocks.size)));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(blocks.size));
    Zentap_stop(handle);  // after the timed loop
    Zentap_destroy(handle);
}

// Resident pages of the process, in bytes.
int64_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    int64_t total = 0, resident = 0;
    statm >> total >> resident;
    return resident * static_cast<int64_t>(::sysconf(_SC_PAGESIZE));
}

int64_t heapBytes() {
    const struct mallinfo2 info = ::mallinfo2();
    return static_cast<int64_t>(info.uordblks + info.hblkhd);
}

void BM_IdleRecorders(benchmark::State& state) {
    Zentap_init();
    const int type = static_cast<int>(state.range(0));
    constexpr int kRecorders = 256;
    for (auto _ : state) {
        const std::vector<std::string> paths = freshPaths(kRecorders, kTypes[type]);
        // Memory that earlier rows freed would otherwise still be resident,
        // and recorders placed there would seem to cost no pages; the kept
        // blocks go back to the heap for the same reason.
        BlockCache_drain();
        ::malloc_trim(0);
        const int64_t heapBefore = heapBytes();
        const int64_t residentBefore = residentBytes();
        std::vector<RecordHandle*> handles;
        for (const std::string& path : paths) handles.push_back(startRecorder(kTypes[type], path, false));
        const int64_t heapAfter = heapBytes();
        const int64_t residentAfter = residentBytes();
        state.counters["heap_per_recorder"] = static_cast<double>(heapAfter - heapBefore) / kRecorders;
        state.counters["rss_per_recorder"] = static_cast<double>(residentAfter - residentBefore) / kRecorders;
        for (RecordHandle* handle : handles) {
            if (handle == nullptr) continue;
            Zentap_stop(handle);
            Zentap_destroy(handle);
        }
        for (const std::string& path : paths) ::unlink(path.c_str());
    }
}

// The blocks of a stream of `kbps` kbit/s in all at 25 frames a second
// (2000 and up: 320 bytes of A-law audio in each), or the 4 Mbit/s frames
// of the other rows for 0.
Blocks blocksOfRate(int64_t kbps) {
    if (kbps == 0) return Blocks();
    const uint32_t blockBytes = static_cast<uint32_t>(kbps * 1000 / 8 / 25);
    const uint16_t audio = kbps >= 2000 ? kAudioBytes : 0;
    return Blocks(blockBytes - FRAME_HEADER_SIZE - audio, audio);
}

void BM_OneRecording(benchmark::State& state) {
    Zentap_init();
    const int type = static_cast<int>(state.range(0));
    Blocks blocks = blocksOfRate(state.range(1));
    const uint32_t frames = static_cast<uint32_t>((size_t{64} << 20) / blocks.size);
    int64_t bytes = 0;
    for (auto _ : state) {
        const std::string path = benchDir().fresh(kTypes[type]);
        RecordHandle* handle = startRecorder(kTypes[type], path, false);
        if (handle == nullptr) {
            state.SkipWithError("start failed");
            return;
        }
        for (uint32_t n = 0; n < frames; ++n) Zentap_sendOneFrame(handle, blocks.at(n), static_cast<int32_t>(blocks.size));
        Zentap_stop(handle);
        Zentap_destroy(handle);
        bytes += fileSize(path);
        state.counters["file_bytes"] = static_cast<double>(fileSize(path));
        ::unlink(path.c_str());
    }
    state.SetBytesProcessed(bytes);
}

BENCHMARK(BM_Discard)
    ->ArgNames({"type", "video"})
    ->ArgsProduct({{0, 1, 2}, {kVideoBytes, 256 << 10}})
    ->UseRealTime()
    ->Threads(1)
    ->Threads(2)
    ->Threads(4)
    ->Threads(7)
    ->Threads(14);
BENCHMARK(BM_IdleRecorders)->ArgName("type")->DenseRange(0, 2)->Iterations(1);
BENCHMARK(BM_OneRecording)
    ->ArgNames({"type", "kbps"})
    ->ArgsProduct({{0, 1, 2}, {0, 2000, 64}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// One row of the file benchmarks: `args` are the type, recorders and threads
// and any more the row takes, `names` their names.
void registerFileRow(const char* name, void (*run)(benchmark::State&), std::vector<int64_t> args,
                     std::vector<std::string> names) {
    benchmark::RegisterBenchmark(name, run)
        ->ArgNames(names)
        ->Args(args)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(16);
}

// Each file row right after its yardsticks, so that all see the same state
// of the disk and the page cache. With 64 recorders on 1 and 4 threads, where
// buffering costs most, the writers with other buffers and without one follow.
void registerFileBenchmarks() {
    const int shapes[][2] = {{1, 1}, {64, 1}, {64, 4}, {64, 8}, {64, 14}};  // recorders, threads
    const std::vector<std::string> names = {"type", "recorders", "threads"};
    const std::vector<std::string> bufferedNames = {"type", "recorders", "threads", "buffer_kib"};
    for (int64_t type = 0; type < 3; ++type) {
        for (const auto& shape : shapes) {
            const int64_t recorders = shape[0], threads = shape[1];
            registerFileRow("BM_Yardstick", BM_Yardstick, {type, recorders, threads}, names);
            registerFileRow("BM_BufferedYardstick", BM_BufferedYardstick, {type, recorders, threads, 256}, bufferedNames);
            if (recorders == 64 && threads <= 4) {
                registerFileRow("BM_DurableYardstick", BM_DurableYardstick, {type, recorders, threads, 256},
                                bufferedNames);
            }
            registerFileRow("BM_Files", BM_Files, {type, recorders, threads}, names);
            if (recorders == 64 && threads <= 4) {
                for (int64_t kib : {64, 1024}) {
                    registerFileRow("BM_BufferedYardstick", BM_BufferedYardstick, {type, recorders, threads, kib},
                                    bufferedNames);
                }
                registerFileRow("BM_FrameWrites", BM_FrameWrites, {type, recorders, threads}, names);
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    registerFileBenchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
