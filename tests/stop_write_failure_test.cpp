// A write that fails at stop, in every type: the file keeps its provisional
// header (inspect calls the recording not completed) instead of a final one
// over a file that lacks blocks which were answered 0, the library says so
// in one line on standard error that names the file, and `zentap repair`
// completes what reached the file. The failures are real: a file size limit
// (RLIMIT_FSIZE, with SIGXFSZ ignored), a full file system (a small tmpfs),
// and a caller's sink that answers every write of stop with an error. Every
// block goes to the sinks' buffers whole, so the failure comes at stop.
// Each recording runs in a child process of its own, which takes the limit
// and whose standard error is kept.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "avi/writer/avi_mux.h"
#include "cli/repair.h"
#include "frame_builder.h"
#include "inspect_run.h"
#include "temp_dir.h"
#include "zentap.h"

namespace {

constexpr uint32_t kVideo = 70000;
constexpr uint16_t kAudio = 320;

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A caller's sink over memory that answers every write with -5 once
// `failing` is set.
struct FailingSink {
    std::vector<uint8_t> image;
    size_t position = 0;
    bool failing = false;
    static int32_t callback(void* user, uint32_t, void* buffer, int32_t length, uint32_t op) {
        FailingSink* s = static_cast<FailingSink*>(user);
        if (op == SINK_WRITE) {
            if (s->failing) return -5;
            if (s->image.size() < s->position + static_cast<size_t>(length)) s->image.resize(s->position + length);
            std::memcpy(s->image.data() + s->position, buffer, static_cast<size_t>(length));
            s->position += static_cast<size_t>(length);
        } else if (op == SINK_SEEK) {
            const SeekRequest* request = static_cast<const SeekRequest*>(buffer);
            if (request->whence == 0) s->position = static_cast<size_t>(request->offset);
            if (request->whence == 1) s->position += static_cast<size_t>(static_cast<int64_t>(request->offset));
        }
        return 0;
    }
};

struct Recorded {
    bool exited = false;
    std::vector<int32_t> results;  // of each block, then -100 when the child did not get that far
    std::string err;
};

// Records `frames` key frames of kVideo bytes into `path` in a child
// process: with the file size limited to `sizeLimit` bytes (0: none), or
// through a caller's sink that fails from stop on, whose image is then
// written to `path`.
Recorded recordInChild(const std::string& type, const std::string& path, int frames, rlim_t sizeLimit,
                       bool callersSink, int64_t riffSplit, const std::string& errPath) {
    const std::string resultsPath = errPath + ".results";
    const pid_t pid = fork();
    if (pid == 0) {
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(err, 2);
        ::signal(SIGXFSZ, SIG_IGN);
        if (riffSplit > 0) AviMux_setRiffSplitSize(riffSplit);
        FailingSink sink;
        RecordHandle* h = Zentap_create(type.c_str());
        Zentap_setRecordFileName(h, path.c_str());
        if (callersSink) Zentap_setCallBackFun(h, FailingSink::callback, &sink, 0);
        Zentap_setVideoFormat(h, ZENTAP_VIDEO_H264, 320, 240, 25);
        Zentap_setAudioFormat(h, ZENTAP_AUDIO_ALAW, 1, 8000, 8, 64000);
        std::FILE* results = std::fopen(resultsPath.c_str(), "w");
        if (results == nullptr) _exit(3);
        std::fprintf(results, "%d\n", Zentap_start(h, 0, nullptr));
        if (sizeLimit > 0) {
            const rlimit limit{sizeLimit, sizeLimit};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(4);
        }
        for (int k = 0; k < frames; ++k) {
            std::vector<uint8_t> block = makeFrameBlock(kVideo, kAudio, 40u * static_cast<uint32_t>(k), true);
            // An H.264 IDR slice: repair tells key frames by their bytes.
            const uint8_t idr[] = {0, 0, 0, 1, 0x65};
            std::memcpy(block.data() + FRAME_HEADER_SIZE, idr, sizeof idr);
            std::fprintf(results, "%d\n", Zentap_sendOneFrame(h, block.data(), static_cast<int32_t>(block.size())));
        }
        std::fflush(results);
        sink.failing = true;
        Zentap_stop(h);
        Zentap_destroy(h);
        const rlimit none{RLIM_INFINITY, RLIM_INFINITY};
        ::setrlimit(RLIMIT_FSIZE, &none);
        if (callersSink && !writeFileBytes(path, sink.image)) _exit(5);
        std::fclose(results);
        _exit(0);
    }
    Recorded run;
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.err = readText(errPath);
    std::istringstream lines(readText(resultsPath));
    int32_t result = 0;
    while (lines >> result) run.results.push_back(result);
    return run;
}

// Video frames in a file that inspects consistent.
int64_t framesOf(const std::string& path) {
    const InspectOutcome inspected = inspectPath(path, true);
    if (inspected.status != 0) return -1;
    return nlohmann::json::parse(inspected.out)["summary"]["videoFrames"].get<int64_t>();
}

// A tmpfs of `bytes` mounted on a fresh directory for the test's life; not
// mounted where the test may not mount (no root).
class SmallFileSystem {
public:
    explicit SmallFileSystem(const std::string& dir, size_t bytes) : dir_(dir) {
        ::mkdir(dir.c_str(), 0700);
        const std::string options = "size=" + std::to_string(bytes);
        mounted_ = ::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallFileSystem() {
        if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

private:
    std::string dir_;
    bool mounted_ = false;
};

enum class Failure { FileSizeLimit, FullFileSystem, CallersSink };

struct Case {
    const char* name;
    Failure failure;
    int frames;
    size_t room;       // bytes the file may reach
    int64_t riffSplit;  // avi: a new RIFF part past this many bytes (0: 1 GiB)
    int64_t repaired[3];  // frames that repair keeps: asf, avi, qrf
    bool atLeast;         // repair keeps at least these (how the avi readers count frames at a part's start
                          // is theirs to settle)
};

const Case kCases[] = {
    // Two 70000-byte key frames and room for 4 KiB: not even one frame fits.
    {"file size limit of 4 KiB", Failure::FileSizeLimit, 2, 4096, 0, {0, 0, 0}, false},
    // Three frames and room for two of them.
    {"file size limit of 150000 bytes", Failure::FileSizeLimit, 3, 150000, 0, {2, 2, 2}, false},
    {"file system of 160 KiB", Failure::FullFileSystem, 3, 160 * 1024, 0, {2, 2, 2}, false},
    // Every write of stop fails: the last packet with it (asf), or only the
    // index (avi, which hands every frame to the sink when it is sent).
    {"caller's sink failing at stop", Failure::CallersSink, 3, 0, 0, {2, 3, 0}, false},
    // avi in RIFF parts of 100 KB: the last part's indexes are lost, the
    // super indexes in the header keep pointing at the parts before; repair
    // keeps every frame.
    {"caller's sink failing at stop, avi in RIFF parts", Failure::CallersSink, 5, 0, 100000, {4, 5, 0}, true},
};

class StopWriteFailure : public ::testing::TestWithParam<const char*> {
protected:
    static void SetUpTestSuite() { Zentap_init(); }
    TempDir dir_;
};

TEST_P(StopWriteFailure, TheFileKeepsItsProvisionalHeaderAndTheLibrarySaysSo) {
    const std::string type = GetParam();
    const size_t typeIndex = type == "asf" ? 0 : type == "avi" ? 1 : 2;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        if (c.failure == Failure::CallersSink && type == "qrf") continue;  // qrf writes its own file only
        std::string dir = dir_.file(std::to_string(&c - kCases));
        ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
        const SmallFileSystem small(dir + "/small", c.room);
        if (c.failure == Failure::FullFileSystem) {
            if (!small.mounted()) {
                std::cout << "not run (no tmpfs may be mounted here): " << c.name << "\n";
                continue;
            }
            dir += "/small";
        }
        const std::string path = dir + "/cam." + type;
        const Recorded run = recordInChild(type, path, c.frames,
                                           c.failure == Failure::FileSizeLimit ? static_cast<rlim_t>(c.room) : 0,
                                           c.failure == Failure::CallersSink, c.riffSplit, dir_.file("err.txt"));
        ASSERT_TRUE(run.exited) << run.err;
        ASSERT_EQ(run.results.size(), static_cast<size_t>(c.frames) + 1);
        ASSERT_EQ(run.results[0], ZENTAP_STARTED);
        for (int k = 1; k <= c.frames; ++k) EXPECT_EQ(run.results[static_cast<size_t>(k)], 0) << "block " << k;

        // Not a complete file without the frames that were answered 0.
        const InspectOutcome inspected = inspectPath(path);
        EXPECT_NE(inspected.status, 0) << "a final header over a file that lacks taken frames";
        EXPECT_TRUE(inspected.err.find("not completed") != std::string::npos ||
                    inspected.err.find("provisional") != std::string::npos)
            << inspected.err;
        // One line, naming the file (or the caller's sink), with the cause.
        const std::string named = c.failure == Failure::CallersSink ? "caller's sink" : path;
        const std::string head = "zentap: " + named + ": not completed at stop (";
        const std::string tail = "); the file keeps its provisional header, \"zentap repair\" completes it\n";
        EXPECT_EQ(run.err.rfind(head, 0), 0u) << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
        EXPECT_TRUE(run.err.size() > head.size() + tail.size() &&
                    run.err.compare(run.err.size() - tail.size(), tail.size(), tail) == 0)
            << run.err;

        // Repair keeps the whole frames that reached the file.
        const std::string repairedPath = dir_.file("repaired-" + std::to_string(&c - kCases) + "." + type);
        zentap_tool::RepairOptions options;
        options.input = path;
        options.output = repairedPath;
        options.quiet = true;
        std::ostringstream out, err;
        const int repaired = zentap_tool::Repair_run(options, out, err);
        const int64_t kept = c.repaired[typeIndex];
        if (kept == 0 && repaired != 0) continue;  // nothing whole reached the file: nothing to keep
        ASSERT_EQ(repaired, 0) << err.str();
        if (c.atLeast) {
            EXPECT_GE(framesOf(repairedPath), kept);
        } else {
            EXPECT_EQ(framesOf(repairedPath), kept);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllTypes, StopWriteFailure, ::testing::Values("asf", "avi", "qrf"),
                         [](const ::testing::TestParamInfo<const char*>& p) { return std::string(p.param); });

}  // namespace
