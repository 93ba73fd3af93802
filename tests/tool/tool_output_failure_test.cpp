// zentap record when its output goes wrong: a full file system or a file
// size limit keeps what reached the disk (the complete file, or its partial
// file for repair, named in the message), the final file of every type is
// checked, and segment names already in use never end a recording.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "cli/es_reader.h"
#include "cli/frame_sender.h"
#include "temp_dir.h"
#include "tool_process.h"
#include "zentap/asf_reader.hpp"
#include "zentap/avi_reader.hpp"
#include "zentap/qrf_reader.hpp"

namespace {

const std::string kSampleVideo = ZENTAP_SOURCE_DIR "/samples/sample.h264";
constexpr unsigned kSampleFrames = 250;  // 10 s at 25 fps, a key frame every 25

ToolOutcome zentap(const TempDir& dir, const std::vector<std::string>& args) {
    ToolProcess process(dir, args);
    return process.wait();
}

// The sample `times` times over; three times: 750 frames, about 225 KB of video.
std::string longStream(const TempDir& dir, int times = 3) {
    const std::vector<uint8_t> sample = readFileBytes(kSampleVideo);
    std::vector<uint8_t> stream;
    for (int i = 0; i < times; ++i) stream.insert(stream.end(), sample.begin(), sample.end());
    const std::string path = dir.file("long.h264");
    EXPECT_TRUE(writeFileBytes(path, stream));
    return path;
}

// The frames of a complete recording; -1 when the readers do not take it as one.
long completeFrames(const std::string& path) {
    std::string name = path;
    if (name.size() > 8 && name.compare(name.size() - 8, 8, ".partial") == 0) name.resize(name.size() - 8);
    const std::string type = name.substr(name.rfind('.') + 1);
    if (type == "avi") {
        zentap::avi::Reader reader;
        return reader.open(path).ok() ? long(reader.layout().frames) : -1;
    }
    if (type == "asf") {
        zentap::asf::Reader reader;
        return reader.open(path).ok() ? long(reader.layout().frames) : -1;
    }
    zentap::qrf::Reader reader;
    return reader.open(path).ok() ? long(reader.frameCount()) : -1;
}

// A tmpfs of `kib` KiB mounted for the test's life.
class SmallFileSystem {
public:
    SmallFileSystem(const std::string& path, unsigned kib) : path_(path) {
        ::mkdir(path.c_str(), 0755);
        const std::string options = "size=" + std::to_string(kib) + "k";
        mounted_ = ::mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
        if (!mounted_) why_ = std::strerror(errno);
    }
    ~SmallFileSystem() {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }

private:
    std::string path_;
    bool mounted_ = false;
    std::string why_;
};

// What a failed recording left of `out`, the file named in `err`: either
// `out` itself, complete, or its partial file, named in the message with the
// repair command, which a repair elsewhere turns into a file. Returns the
// frames kept either way (-1: nothing usable).
long framesKept(const TempDir& scratch, const std::string& out, const std::string& err) {
    const std::string partial = out + ".partial";
    if (fileExists(out)) {
        EXPECT_FALSE(fileExists(partial)) << "a complete file and its partial file";
        EXPECT_NE(err.find(out + " is complete with the "), std::string::npos) << err;
        return completeFrames(out);
    }
    if (!fileExists(partial)) {
        ADD_FAILURE() << "neither " << out << " nor its partial file is left; " << err;
        return -1;
    }
    EXPECT_NE(err.find("kept in " + partial + ", for \"zentap repair " + partial + " -o " + out + "\""),
              std::string::npos)
        << err;
    // The full file system has no room for the repaired file.
    const std::string type = out.substr(out.rfind('.'));
    const std::string copy = scratch.file("copy" + type + ".partial");
    const std::string fixed = scratch.file("fixed" + type);
    std::remove(copy.c_str());
    std::remove(fixed.c_str());
    EXPECT_TRUE(writeFileBytes(copy, readFileBytes(partial)));
    const ToolOutcome repaired = zentap(scratch, {"repair", copy, "-o", fixed});
    EXPECT_EQ(repaired.status, 0) << repaired.err;
    return completeFrames(fixed);
}

TEST(ToolOutputFailure, AFullFileSystemKeepsWhatReachedIt) {
    struct Case {
        bool segmented;
        // Of the sample: 3 times (225 KB) fill the disk at stop, as the tool's
        // sink holds back 1 MiB and the qrf type 256 KiB; 16 times (1.2 MB)
        // while frames are sent.
        int times;
    };
    for (const char* type : {"avi", "asf", "qrf"}) {
        for (const Case c : {Case{false, 3}, Case{false, 16}, Case{true, 3}}) {
            const bool segmented = c.segmented;
            SCOPED_TRACE(std::string(type) + (segmented ? " in segments" : "") + ", " + std::to_string(c.times));
            TempDir dir;
            const std::string input = longStream(dir, c.times);
            const SmallFileSystem disk(dir.file("disk"), 100);
            if (!disk.mounted()) GTEST_SKIP() << "no tmpfs could be mounted (" << disk.why() << "); run as root";
            std::vector<std::string> args = {"record", input, "-o"};
            if (segmented) {
                args.insert(args.end(), {dir.file("disk/s-%d.") + type, "--segment-time", "4"});
            } else {
                args.push_back(dir.file("disk/o.") + type);
            }
            const ToolOutcome outcome = zentap(dir, args);
            EXPECT_EQ(outcome.status, 1) << outcome.err;
            EXPECT_NE(outcome.err.find("No space left on device"), std::string::npos) << outcome.err;
            if (!segmented) {
                // 100 KiB hold about 320 of the frames.
                EXPECT_GT(framesKept(dir, dir.file("disk/o.") + type, outcome.err), 200);
                continue;
            }
            // The finished segments of 100 frames stay; the one in progress
            // keeps what it wrote.
            const std::smatch found = [&] {
                std::smatch m;
                std::regex_search(outcome.err, m, std::regex("zentap: (\\S*/s-([0-9]+)\\.[a-z]+): "));
                return m;
            }();
            ASSERT_FALSE(found.empty()) << outcome.err;
            const int failed = std::stoi(found[2]);
            EXPECT_GE(failed, 1);
            for (int k = 0; k < failed; ++k) {
                EXPECT_EQ(completeFrames(dir.file("disk/s-" + std::to_string(k) + ".") + type), 100) << k;
            }
            EXPECT_GT(framesKept(dir, found[1], outcome.err), 0);
        }
    }
}

// Runs the tool under a file size limit, with SIGXFSZ ignored as a shell
// would pass it on, so that a write past the limit fails with EFBIG.
ToolOutcome zentapWithFileSizeLimit(const TempDir& dir, rlim_t bytes, const std::vector<std::string>& args) {
    const std::string outPath = dir.file("limited-stdout.txt");
    const std::string errPath = dir.file("limited-stderr.txt");
    const pid_t child = ::fork();
    if (child == 0) {
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0) ::_exit(126);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{bytes, bytes};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
        std::vector<std::string> words = {ZENTAP_TOOL_PATH};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(&word[0]);
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int raw = 0;
    ::waitpid(child, &raw, 0);
    ToolOutcome outcome;
    outcome.exited = WIFEXITED(raw);
    outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    const std::vector<uint8_t> out = readFileBytes(outPath);
    const std::vector<uint8_t> err = readFileBytes(errPath);
    outcome.out.assign(out.begin(), out.end());
    outcome.err.assign(err.begin(), err.end());
    return outcome;
}

// Every type's final file is checked: a stop that could not write it whole
// is a failure with its cause, never the success line.
TEST(ToolOutputFailure, AFileSizeLimitIsAFailureOfEveryType) {
    for (const char* type : {"avi", "asf", "qrf"}) {
        SCOPED_TRACE(type);
        TempDir dir;
        const std::string out = dir.file(std::string("o.") + type);
        const ToolOutcome outcome = zentapWithFileSizeLimit(dir, 16384, {"record", kSampleVideo, "-o", out});
        EXPECT_EQ(outcome.status, 1) << outcome.out << outcome.err;
        EXPECT_EQ(outcome.out, "");
        EXPECT_NE(outcome.err.find("write error: File too large"), std::string::npos) << outcome.err;
        EXPECT_GT(framesKept(dir, out, outcome.err), 0);
    }
}

// The check of a final file, on recordings of each type and copies whose
// header is put back to what it is while recording, or whose size no longer
// matches it.
TEST(ToolOutputFailure, TheFinalFileCheckTakesOnlyACompleteFile) {
    using zentap_tool::Container;
    struct Case {
        Container type;
        const char* name;
        std::vector<std::pair<size_t, uint8_t>> provisional;  // bytes that make the header the provisional one
    };
    const std::vector<Case> cases = {
        {Container::Avi, "o.avi", {{4, 0}, {5, 0}, {6, 0}, {7, 0}}},  // RIFF size 0
        {Container::Asf, "o.asf", {{304 + 88, 1}}},                    // File Properties flags: broadcast
        {Container::Qrf, "o.qrf", {{8, 0}, {9, 0}, {10, 0}, {11, 0}, {20, 0}, {21, 0}, {22, 0}, {23, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string out = dir.file(c.name);
        ASSERT_EQ(zentap(dir, {"record", "-q", kSampleVideo, "-o", out}).status, 0);
        const std::vector<uint8_t> whole = readFileBytes(out);
        std::string problem;
        EXPECT_TRUE(zentap_tool::Recording_checkFinal(c.type, out, 0, problem)) << problem;

        std::vector<uint8_t> provisional = whole;
        for (const auto& patch : c.provisional) provisional[patch.first] = patch.second;
        std::vector<uint8_t> longer = whole;
        longer.insert(longer.end(), 12, 0);
        const std::vector<uint8_t> shorter(whole.begin(), whole.end() - 12);
        for (const auto& bad : {provisional, longer, shorter}) {
            const std::string copy = dir.file(std::string("bad-") + c.name);
            ASSERT_TRUE(writeFileBytes(copy, bad));
            problem.clear();
            EXPECT_FALSE(zentap_tool::Recording_checkFinal(c.type, copy, 0, problem)) << bad.size();
            EXPECT_FALSE(problem.empty());
        }
    }
    // qrf: the records must end where the last frame sent ends.
    TempDir dir;
    const std::string out = dir.file("o.qrf");
    ASSERT_EQ(zentap(dir, {"record", "-q", kSampleVideo, "-o", out}).status, 0);
    zentap::qrf::Reader reader;
    ASSERT_TRUE(reader.open(out).ok());
    const uint64_t recordsEnd = reader.header().indexOffset;
    std::string problem;
    EXPECT_TRUE(zentap_tool::Recording_checkFinal(Container::Qrf, out, recordsEnd, problem)) << problem;
    EXPECT_FALSE(zentap_tool::Recording_checkFinal(Container::Qrf, out, recordsEnd + 16, problem));
    EXPECT_NE(problem.find("its records end at offset " + std::to_string(recordsEnd)), std::string::npos) << problem;
}

// The summary's segment lines: "PATH: avi, 100 frames (4 key frames), 4.000 s".
std::vector<std::string> segmentNames(const std::string& summary, unsigned& frames) {
    std::vector<std::string> names;
    frames = 0;
    const std::regex line("(\\S+): avi, ([0-9]+) frames [^\\n]*");
    for (std::sregex_iterator it(summary.begin(), summary.end(), line), end; it != end; ++it) {
        names.push_back((*it)[1].str().substr((*it)[1].str().rfind('/') + 1));
        frames += static_cast<unsigned>(std::stoul((*it)[2]));
    }
    return names;
}

TEST(ToolOutputFailure, SegmentNamesInUseArePassedOver) {
    struct Case {
        bool force;
        std::vector<std::string> names;
    };
    // s-1.avi a file, s-3.avi a directory, s-4.avi a partial file left by
    // an interrupted run, s-5.avi a dangling link: with --force only the
    // regular file is replaced.
    const std::vector<Case> cases = {
        {false, {"s-0.avi", "s-2.avi", "s-6.avi", "s-7.avi", "s-8.avi", "s-9.avi", "s-10.avi", "s-11.avi"}},
        {true, {"s-0.avi", "s-1.avi", "s-2.avi", "s-6.avi", "s-7.avi", "s-8.avi", "s-9.avi", "s-10.avi"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.force ? "--force" : "without --force");
        TempDir dir;
        const std::string input = longStream(dir);
        ASSERT_TRUE(writeFileBytes(dir.file("s-1.avi"), {'m', 'i', 'n', 'e'}));
        ASSERT_EQ(::mkdir(dir.file("s-3.avi").c_str(), 0755), 0);
        ASSERT_TRUE(writeFileBytes(dir.file("s-4.avi.partial"), {'c', 'u', 't'}));
        ASSERT_EQ(::symlink(dir.file("nowhere").c_str(), dir.file("s-5.avi").c_str()), 0);
        std::vector<std::string> args = {"record", input, "-o", dir.file("s-%d.avi"), "--segment-time", "4"};
        if (c.force) args.push_back("--force");
        const ToolOutcome outcome = zentap(dir, args);
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        unsigned frames = 0;
        EXPECT_EQ(segmentNames(outcome.out, frames), c.names) << outcome.out;
        EXPECT_EQ(frames, 3 * kSampleFrames);
        for (const std::string& name : c.names) EXPECT_EQ(completeFrames(dir.file(name)), name == c.names.back() ? 50 : 100) << name;
        EXPECT_NE(outcome.err.find("s-3.avi: is a directory; it and the 2 names after it are passed over, this "
                                   "segment is " + dir.file("s-6.avi") + "\n"),
                  std::string::npos)
            << outcome.err;
        EXPECT_EQ(readFileBytes(dir.file("s-1.avi")) == std::vector<uint8_t>({'m', 'i', 'n', 'e'}), !c.force);
        EXPECT_EQ(readFileBytes(dir.file("s-4.avi.partial")), std::vector<uint8_t>({'c', 'u', 't'}));
        struct stat info;
        EXPECT_TRUE(::lstat(dir.file("s-3.avi").c_str(), &info) == 0 && S_ISDIR(info.st_mode));
        EXPECT_TRUE(::lstat(dir.file("s-5.avi").c_str(), &info) == 0 && S_ISLNK(info.st_mode));
        EXPECT_FALSE(fileExists(dir.file("nowhere")));
    }
}

// The tool recording the long stream from a FIFO that the test feeds in
// two parts: up to the end of frame `firstFrames`, and the rest once
// `between` has run.
template <typename Between>
ToolOutcome recordInTwoParts(const TempDir& dir, const std::vector<std::string>& options, unsigned firstFrames,
                             Between between) {
    const std::string input = longStream(dir);
    const std::vector<uint8_t> stream = readFileBytes(input);
    zentap_tool::EsReader reader;
    EXPECT_TRUE(reader.open(input));
    zentap_tool::AccessUnit unit;
    size_t firstPart = 0;
    for (unsigned k = 0; k < firstFrames && reader.next(unit) > 0; ++k) firstPart = size_t(unit.offset + unit.size);
    const std::string fifo = dir.file("camera.h264");
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::string> args = {"record", fifo};
    args.insert(args.end(), options.begin(), options.end());
    ToolProcess process(dir, args);
    // A tool that ends early makes the writes fail instead of ending the test.
    ::signal(SIGPIPE, SIG_IGN);
    const int writer = ::open(fifo.c_str(), O_WRONLY);
    EXPECT_GE(writer, 0);
    auto feed = [writer](const uint8_t* bytes, size_t length) {
        while (length > 0) {
            const ssize_t wrote = ::write(writer, bytes, length);
            if (wrote <= 0) return false;
            bytes += wrote;
            length -= size_t(wrote);
        }
        return true;
    };
    EXPECT_TRUE(feed(stream.data(), firstPart));
    between();
    EXPECT_TRUE(feed(stream.data() + firstPart, stream.size() - firstPart));
    ::close(writer);
    return process.wait();
}

// --max-files removes the segments this run wrote, and not a file that took
// one's name since.
TEST(ToolOutputFailure, MaxFilesLeavesAFileRenamedOverASegment) {
    TempDir dir;
    // 111 frames: past the cut at frame 100 that completes s-0.avi.
    const ToolOutcome outcome = recordInTwoParts(
        dir, {"-o", dir.file("s-%d.avi"), "--segment-time", "4", "--max-files", "2"}, 111, [&] {
            ASSERT_TRUE(waitFor([&] { return fileExists(dir.file("s-0.avi")); }));
            ASSERT_TRUE(writeFileBytes(dir.file("other.avi"), {'o', 't', 'h', 'e', 'r'}));
            ASSERT_EQ(::rename(dir.file("other.avi").c_str(), dir.file("s-0.avi").c_str()), 0);
        });
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(readFileBytes(dir.file("s-0.avi")), std::vector<uint8_t>({'o', 't', 'h', 'e', 'r'}));
    EXPECT_NE(outcome.err.find("s-0.avi: not removed (--max-files): it is no longer the file this run wrote"),
              std::string::npos)
        << outcome.err;
    for (int k = 1; k <= 5; ++k) EXPECT_FALSE(fileExists(dir.file("s-" + std::to_string(k) + ".avi"))) << k;
    EXPECT_EQ(completeFrames(dir.file("s-6.avi")), 100);
    EXPECT_EQ(completeFrames(dir.file("s-7.avi")), 50);
}

// A name taken while its segment is recorded does not end the recording:
// that segment stays, complete, under its partial name.
TEST(ToolOutputFailure, ANameTakenWhileItsSegmentIsRecordedKeepsTheSegmentAsItsPartialFile) {
    TempDir dir;
    const ToolOutcome outcome =
        recordInTwoParts(dir, {"-o", dir.file("s-%d.avi"), "--segment-time", "4"}, 111, [&] {
            ASSERT_TRUE(waitFor([&] { return fileExists(dir.file("s-1.avi.partial")); }));
            ASSERT_EQ(::mkdir(dir.file("s-1.avi").c_str(), 0755), 0);
        });
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_NE(outcome.err.find("s-1.avi: is a directory since this segment began; it is kept, complete, as " +
                               dir.file("s-1.avi.partial") + "\n"),
              std::string::npos)
        << outcome.err;
    unsigned frames = 0;
    const std::vector<std::string> names = segmentNames(outcome.out, frames);
    EXPECT_EQ(frames, 3 * kSampleFrames);
    ASSERT_EQ(names.size(), 8u) << outcome.out;
    EXPECT_EQ(names[1], "s-1.avi.partial");
    EXPECT_EQ(completeFrames(dir.file("s-1.avi.partial")), 100);
    for (int k = 2; k < 8; ++k) EXPECT_GT(completeFrames(dir.file("s-" + std::to_string(k) + ".avi")), 0) << k;
}

}  // namespace
