// Where the zentap tool's output goes: the visible partial file beside it,
// what --force may replace, outputs that are the inputs, long names, and
// the clean stop on SIGINT, SIGTERM and SIGHUP.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/es_reader.h"
#include "cli/output_file.h"
#include "cli/system.h"
#include "temp_dir.h"
#include "tool_process.h"

using zentap_tool::Output_partialName;

namespace {

const std::string kSampleVideo = ZENTAP_SOURCE_DIR "/samples/sample.h264";

ToolOutcome zentap(const TempDir& dir, const std::vector<std::string>& args) {
    ToolProcess process(dir, args);
    return process.wait();
}

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

bool isFifo(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
}

// Frames the tool takes from the first `length` bytes of `stream` when the
// input stops there: every frame that a start code ends.
unsigned wholeFramesIn(const TempDir& dir, const std::vector<uint8_t>& stream, size_t length) {
    const std::string prefix = dir.file("prefix.h264");
    EXPECT_TRUE(writeFileBytes(prefix, std::vector<uint8_t>(stream.begin(), stream.begin() + long(length))));
    zentap_tool::EsReader reader;
    EXPECT_TRUE(reader.open(prefix));
    zentap_tool::AccessUnit unit;
    unsigned frames = 0;
    uint64_t lastEnd = 0;
    while (reader.next(unit) > 0) {
        ++frames;
        lastEnd = unit.offset + unit.size;
    }
    std::remove(prefix.c_str());
    // The last frame of the prefix has no start code after it (unless the
    // prefix ends right before one, which the lengths used here avoid).
    EXPECT_EQ(lastEnd, length);
    return frames - 1;
}

TEST(ToolOutput, PartialNameStaysWithinTheNameLimit) {
    const std::string e = "\xC3\xA9";  // one two-byte character
    struct Case {
        std::string name;
        size_t nameMax;
        std::string partial;
    };
    const std::vector<Case> cases = {
        {"out.avi", 255, "out.avi.partial"},
        {std::string(247, 'a'), 255, std::string(247, 'a') + ".partial"},  // exactly the limit
        {std::string(250, 'a'), 255, std::string(247, 'a') + ".partial"},
        // Shortened at a character boundary: 246 bytes, not half of the é.
        {std::string(246, 'a') + e + "bbb", 255, std::string(246, 'a') + ".partial"},
        {std::string(245, 'a') + e + "bbb", 255, std::string(245, 'a') + e + ".partial"},
        {"abcdef", 10, "ab.partial"},
    };
    for (const Case& c : cases) {
        const std::string partial = Output_partialName(c.name, c.nameMax);
        EXPECT_EQ(partial, c.partial) << c.name.size() << " bytes";
        EXPECT_LE(partial.size(), c.nameMax);
    }
}

TEST(ToolOutput, ALongLegalNameIsRecordedAndItsPartialNameShortened) {
    TempDir dir;
    const std::string name = std::string(246, 'n') + ".avi";  // 250 bytes
    const std::string output = dir.file(name);
    const ToolOutcome run = zentap(dir, {"record", kSampleVideo, "-o", output, "-q"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(fileExists(output));
    EXPECT_FALSE(fileExists(dir.file(Output_partialName(name, 255))));
}

TEST(ToolOutput, ForceReplacesOnlyARegularFile) {
    TempDir dir;
    const std::string fifo = dir.file("fifo.avi");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const std::string socketPath = dir.file("socket.avi");
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string subdir = dir.file("sub.avi");
    ASSERT_EQ(::mkdir(subdir.c_str(), 0755), 0);
    struct Case {
        std::string output;
        std::string problem;
    };
    std::vector<Case> cases = {
        {fifo, "is a FIFO, not a regular file; only a regular file is replaced"},
        {socketPath, "is a socket, not a regular file; only a regular file is replaced"},
        {subdir, "is a directory"},
    };
    const std::string device = dir.file("null.avi");
    if (::geteuid() == 0 && ::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
        cases.push_back({device, "is a character device, not a regular file; only a regular file is replaced"});
        // A link to a device is refused for what it points to.
        const std::string link = dir.file("link-to-device.avi");
        ASSERT_EQ(::symlink(device.c_str(), link.c_str()), 0);
        cases.push_back({link, cases.back().problem});
    }
    const std::string qrf = dir.file("in.qrf");
    ASSERT_EQ(zentap(dir, {"record", kSampleVideo, "-o", qrf, "-q"}).status, 0);
    for (const Case& c : cases) {
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"record", kSampleVideo, "-o", c.output, "--force"},
              std::vector<std::string>{"convert", qrf, c.output, "--force", "--format", "avi"},
              std::vector<std::string>{"repair", qrf, "-o", c.output, "--force"}}) {
            const ToolOutcome run = zentap(dir, args);
            EXPECT_EQ(run.status, 1) << args[0] << " " << c.output;
            EXPECT_EQ(run.err, "zentap: " + c.output + ": " + c.problem + "\n") << args[0];
        }
    }
    EXPECT_TRUE(isFifo(fifo));
    ::close(sock);
    // Nothing else appeared in the directory: no partial file was made.
    EXPECT_FALSE(fileExists(fifo + ".partial"));
    EXPECT_FALSE(fileExists(socketPath + ".partial"));
}

TEST(ToolOutput, ASymbolicLinkIsWrittenThroughToItsTarget) {
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("real").c_str(), 0755), 0);
    const std::string target = dir.file("real/target.avi");
    const std::string link = dir.file("link.avi");
    ASSERT_EQ(::symlink("real/target.avi", link.c_str()), 0);  // relative, dangling for now
    const ToolOutcome created = zentap(dir, {"record", kSampleVideo, "-o", link, "-q"});
    EXPECT_EQ(created.status, 0) << created.err;
    const std::vector<uint8_t> recorded = readFileBytes(target);
    EXPECT_GT(recorded.size(), 1000u);

    const ToolOutcome refused = zentap(dir, {"record", kSampleVideo, "-o", link, "-q"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "zentap: " + link + ": exists; use --force to replace it\n");

    const ToolOutcome replaced = zentap(dir, {"record", kSampleVideo, "-o", link, "-q", "--force", "--fps", "30"});
    EXPECT_EQ(replaced.status, 0) << replaced.err;
    struct stat info;
    ASSERT_EQ(::lstat(link.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link stays a link";
    const std::vector<uint8_t> again = readFileBytes(target);
    EXPECT_GT(again.size(), 1000u);
    EXPECT_FALSE(again == recorded) << "the target holds the new recording";
    EXPECT_FALSE(fileExists(dir.file("real/target.avi.partial")));
}

TEST(ToolOutput, AnOutputThatIsAnInputIsRefused) {
    TempDir dir;
    const std::string video = dir.file("in.h264");
    ASSERT_TRUE(writeFileBytes(video, readFileBytes(kSampleVideo)));
    const std::string audio = dir.file("in.alaw");
    ASSERT_TRUE(writeFileBytes(audio, std::vector<uint8_t>(8000, 0xD5)));
    const std::string qrf = dir.file("in.qrf");
    ASSERT_EQ(zentap(dir, {"record", video, "-o", qrf, "-q"}).status, 0);
    const std::string videoLink = dir.file("video-link.avi");
    ASSERT_EQ(::symlink(video.c_str(), videoLink.c_str()), 0);
    const std::string qrfLink = dir.file("qrf-link.asf");
    ASSERT_EQ(::symlink(qrf.c_str(), qrfLink.c_str()), 0);
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"record", video, "-o", video, "--format", "avi", "--force"},
         video + ": is the video input itself; choose another output"},
        {{"record", video, "-o", videoLink, "--force"}, videoLink + ": is the video input itself; choose another output"},
        {{"record", video, "--audio", audio, "-o", audio, "--format", "qrf", "--force"},
         audio + ": is the audio input itself; choose another output"},
        {{"convert", qrf, qrfLink, "--force"}, qrfLink + ": is the input itself; choose another output"},
    };
    const std::vector<uint8_t> videoBytes = readFileBytes(video);
    const std::vector<uint8_t> audioBytes = readFileBytes(audio);
    const std::vector<uint8_t> qrfBytes = readFileBytes(qrf);
    for (const Case& c : cases) {
        const ToolOutcome run = zentap(dir, c.args);
        EXPECT_EQ(run.status, 1) << c.err;
        EXPECT_EQ(run.err, "zentap: " + c.err + "\n");
    }
    EXPECT_TRUE(readFileBytes(video) == videoBytes);
    EXPECT_TRUE(readFileBytes(audio) == audioBytes);
    EXPECT_TRUE(readFileBytes(qrf) == qrfBytes);
}

TEST(ToolOutput, APartialFileLeftBehindIsNeverOverwritten) {
    TempDir dir;
    const std::string output = dir.file("out.qrf");
    const std::string partial = output + ".partial";
    const std::vector<uint8_t> leftover = {'k', 'e', 'e', 'p'};
    ASSERT_TRUE(writeFileBytes(partial, leftover));
    for (bool force : {false, true}) {
        std::vector<std::string> args = {"record", kSampleVideo, "-o", output};
        if (force) args.push_back("--force");
        const ToolOutcome run = zentap(dir, args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "zentap: " + output + ": " + partial +
                               " exists, left by an interrupted run; run \"zentap repair\" on it or remove it\n");
    }
    EXPECT_TRUE(readFileBytes(partial) == leftover);
    EXPECT_FALSE(fileExists(output));
}

// The order of the file operations, seen by strace: the partial file is
// created new, never through a link, and never opened again by name (the
// qrf type's file too); it is flushed before the rename and the directory
// after it; an old output is replaced by the rename itself, never removed
// first. The names are looked up in the directory opened at the start.
TEST(ToolOutput, ThePartialFileIsWrittenThroughItsOwnDescriptorAndFlushedBeforeTheRename) {
    TempDir dir;
    const char* strace = "/usr/bin/strace";
    if (std::system((std::string(strace) + " -o /dev/null true >/dev/null 2>&1").c_str()) != 0) {
        GTEST_SKIP() << strace << " cannot run here";
    }
    // The leak checker of a sanitizer build cannot run under ptrace; the
    // traced tool goes without it (the other tests run it with it).
    ::setenv("LSAN_OPTIONS", "detect_leaks=0", 1);
    // Each command that writes an output: record (each type, new and with
    // --force), convert, repair to a new name and over an existing one
    // (repair in place writes into the file itself, see
    // tool_repair_in_place_test).
    const std::string qrf = dir.file("in.qrf");
    ASSERT_EQ(zentap(dir, {"record", kSampleVideo, "-o", qrf, "-q"}).status, 0);
    const std::string cut = dir.file("cut.avi");
    ASSERT_EQ(zentap(dir, {"record", kSampleVideo, "-o", cut, "-q"}).status, 0);
    std::vector<uint8_t> cutBytes = readFileBytes(cut);
    cutBytes.resize(cutBytes.size() / 2);
    ASSERT_TRUE(writeFileBytes(cut, cutBytes));
    struct Run {
        std::vector<std::string> command;
        std::string name;  // of the output, in dir
        bool force;
    };
    std::vector<Run> runs;
    for (const char* type : {"avi", "asf", "qrf"}) {
        const std::string name = std::string("out.") + type;
        runs.push_back({{"record", kSampleVideo, "-o", dir.file(name)}, name, false});
        runs.push_back({{"record", kSampleVideo, "-o", dir.file(name), "--force"}, name, true});
    }
    runs.push_back({{"convert", qrf, dir.file("converted.asf")}, "converted.asf", false});
    runs.push_back({{"repair", qrf, "-o", dir.file("copy.qrf")}, "copy.qrf", false});
    ASSERT_TRUE(writeFileBytes(dir.file("repaired.avi"), cutBytes));
    runs.push_back({{"repair", cut, "-o", dir.file("repaired.avi"), "--force"}, "repaired.avi", true});
    for (const Run& run : runs) {
        const std::string& name = run.name;
        const std::string partial = name + ".partial";
        const bool force = run.force;
        const std::string& type = run.command[0];
        const std::string trace = dir.file("trace.txt");
        // LeakSanitizer cannot work in a traced process: a sanitizer build
        // leaves it out for this run.
        std::vector<std::string> args = {"-f", "-E", "ASAN_OPTIONS=detect_leaks=0", "-o", trace, "-e",
                                         "trace=openat,open,fsync,fdatasync,rename,renameat,renameat2,link,linkat,"
                                         "unlink,unlinkat",
                                         ZENTAP_TOOL_PATH};
        args.insert(args.end(), run.command.begin(), run.command.end());
        args.push_back("-q");
        ToolProcess traced(dir, args, strace);
        ASSERT_EQ(traced.wait().status, 0);
        const std::vector<uint8_t> bytes = readFileBytes(trace);
        const std::string log(bytes.begin(), bytes.end());
        std::vector<std::string> lines;
        std::string line;
        for (uint8_t c : bytes) {
            if (c != '\n') {
                line += static_cast<char>(c);
                continue;
            }
            lines.push_back(line);
            line.clear();
        }
        auto find = [&](size_t from, auto match) {
            for (size_t i = from; i < lines.size(); ++i) {
                if (match(lines[i])) return i;
            }
            return lines.size();
        };
        auto has = [](const std::string& text, const std::string& part) {
            return text.find(part) != std::string::npos;
        };
        const std::string quoted = "\"" + partial + "\"";
        const size_t directory = find(0, [&](const std::string& l) { return has(l, "O_DIRECTORY"); });
        const size_t created = find(directory + 1, [&](const std::string& l) {
            return has(l, quoted) && has(l, "O_EXCL") && has(l, "O_NOFOLLOW");
        });
        const size_t flushed = find(created + 1, [&](const std::string& l) { return has(l, "fsync("); });
        const size_t renamed = find(flushed + 1, [&](const std::string& l) {
            return has(l, "rename") && has(l, quoted + ", ") && has(l, "\"" + name + "\"") && has(l, ") = 0");
        });
        const size_t directoryFlushed = find(renamed + 1, [&](const std::string& l) { return has(l, "fsync("); });
        EXPECT_LT(directoryFlushed, lines.size()) << type << " " << name << " force " << force << ":\n" << log;
        EXPECT_EQ(has(lines[std::min(renamed, lines.size() - 1)], "RENAME_NOREPLACE"), !force);
        for (size_t i = 0; i < lines.size(); ++i) {
            const std::string& l = lines[i];
            EXPECT_FALSE(has(l, "open") && has(l, partial) && i != created) << type << ": opened again: " << l;
            EXPECT_FALSE(has(l, "unlink") && has(l, "\"" + name + "\"")) << l;
            EXPECT_FALSE(has(l, "O_TRUNC") && !has(l, "/proc/self/fd/")) << l;
        }
    }
}

// A process that watches for stop signals: the first one is only noted, a
// second one ends the process by its default action.
TEST(ToolStop, TheFirstSignalIsNotedAndASecondOneEndsTheProcess) {
    for (int first : {SIGINT, SIGTERM, SIGHUP}) {
        const pid_t child = ::fork();
        if (child == 0) {
            zentap_tool::Stop_watchSignals();
            if (zentap_tool::Stop_requested()) ::_exit(10);
            ::raise(first);
            if (!zentap_tool::Stop_requested()) ::_exit(11);
            ::raise(SIGTERM);
            ::_exit(12);  // not reached: the second signal ends the process
        }
        int raw = 0;
        ASSERT_EQ(::waitpid(child, &raw, 0), child);
        EXPECT_TRUE(WIFSIGNALED(raw)) << "exit status " << (WIFEXITED(raw) ? WEXITSTATUS(raw) : -1);
        EXPECT_EQ(WIFSIGNALED(raw) ? WTERMSIG(raw) : 0, SIGTERM) << strsignal(first);
    }
}

// The sample stream several times over: long enough that the tool reads it
// from a pipe in more than one go.
std::vector<uint8_t> longStream(unsigned copies) {
    const std::vector<uint8_t> sample = readFileBytes(kSampleVideo);
    std::vector<uint8_t> stream;
    for (unsigned i = 0; i < copies; ++i) stream.insert(stream.end(), sample.begin(), sample.end());
    return stream;
}

bool writeAll(int descriptor, const uint8_t* bytes, size_t length) {
    while (length > 0) {
        const ssize_t wrote = ::write(descriptor, bytes, length);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        bytes += wrote;
        length -= static_cast<size_t>(wrote);
    }
    return true;
}

// `zentap record` reading a FIFO, stopped by a signal while it waits for
// more input: the frames it had are a complete file at the output path.
TEST(ToolStop, ASignalDuringARecordingFromAFifoLeavesACompleteFile) {
    TempDir dir;
    const std::vector<uint8_t> stream = longStream(40);  // 3 MB
    const size_t fed = 3'000'000 + 11;                      // inside a frame
    const unsigned expected = wholeFramesIn(dir, stream, fed);
    struct Case {
        int signal;
        const char* name;
        const char* output;
    };
    for (const Case& c : {Case{SIGINT, "SIGINT", "int.avi"}, Case{SIGTERM, "SIGTERM", "term.asf"},
                          Case{SIGHUP, "SIGHUP", "hup.qrf"}}) {
        const std::string fifo = dir.file(std::string(c.output) + ".fifo");
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
        const std::string output = dir.file(c.output);
        ToolProcess tool(dir, {"record", fifo, "-o", output});
        ASSERT_TRUE(tool.started());
        const int writer = ::open(fifo.c_str(), O_WRONLY);
        ASSERT_GE(writer, 0);
        ASSERT_TRUE(writeAll(writer, stream.data(), fed));
        // The tool has taken every byte and records into the partial file,
        // under its visible name, while it waits for more.
        EXPECT_TRUE(waitFor([&] {
            int unread = -1;
            return ::ioctl(writer, FIONREAD, &unread) == 0 && unread == 0 && fileExists(output + ".partial");
        }));
        EXPECT_FALSE(fileExists(output)) << "nothing at the output path before the end";
        tool.signal(c.signal);
        const ToolOutcome run = tool.wait();
        ::close(writer);
        EXPECT_TRUE(run.exited) << c.name << " killed it";
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        const std::string container = std::string(c.output).substr(std::string(c.output).size() - 3);
        EXPECT_EQ(run.out, output + ": " + container + ", " + std::to_string(expected) + " frames (" +
                               std::to_string((expected + 24) / 25) + " key frames), 320x240 H.264 at 25 fps; " +
                               "interrupted by " + c.name + "\n");
        EXPECT_FALSE(fileExists(output + ".partial"));
        const ToolOutcome inspected = zentap(dir, {"inspect", output});
        EXPECT_EQ(inspected.status, 0) << inspected.out;
        EXPECT_EQ(firstLine(inspected.out.substr(inspected.out.rfind('\n', inspected.out.size() - 2) + 1)),
                  "consistent");
    }
}

// `zentap convert` stopped midway: the frames converted so far make a
// complete file. The tool is held stopped as soon as its partial file
// appears, so that the signal comes while frames remain.
TEST(ToolStop, ASignalDuringAConversionLeavesACompleteFile) {
    TempDir dir;
    const std::string video = dir.file("long.h264");
    ASSERT_TRUE(writeFileBytes(video, longStream(100)));
    const std::string qrf = dir.file("long.qrf");
    ASSERT_EQ(zentap(dir, {"record", video, "-o", qrf, "-q"}).status, 0);
    const std::string output = dir.file("out.avi");
    ToolProcess tool(dir, {"convert", qrf, output});
    EXPECT_TRUE(waitFor([&] { return fileExists(output + ".partial") || tool.ended(); }));
    tool.signal(SIGSTOP);
    tool.signal(SIGINT);
    tool.signal(SIGCONT);
    const ToolOutcome run = tool.wait();
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string summary = output + ": avi, ";
    ASSERT_EQ(run.out.rfind(summary, 0), 0u) << run.out;
    EXPECT_NE(run.out.find("; interrupted by SIGINT\n"), std::string::npos) << run.out;
    const unsigned frames = unsigned(std::stoul(run.out.substr(summary.size())));
    EXPECT_LT(frames, 25000u);
    EXPECT_FALSE(fileExists(output + ".partial"));
    const ToolOutcome inspected = zentap(dir, {"inspect", output});
    EXPECT_EQ(inspected.status, 0) << inspected.out;
    EXPECT_NE(inspected.out.find("totalFrames: " + std::to_string(frames) + "\n"), std::string::npos) << inspected.out;
}

// A second signal while the first one's stop is under way ends the tool at
// once: the tool is held stopped while both arrive, so that the second comes
// right after the first one's handler.
TEST(ToolStop, ASecondSignalEndsTheRecordingAtOnceAndLeavesThePartialFile) {
    TempDir dir;
    const std::vector<uint8_t> stream = longStream(40);
    const std::string fifo = dir.file("video.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const std::string output = dir.file("out.qrf");
    ToolProcess tool(dir, {"record", fifo, "-o", output});
    const int writer = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    ASSERT_TRUE(writeAll(writer, stream.data(), 3'000'000));
    EXPECT_TRUE(waitFor([&] {
        int unread = -1;
        return ::ioctl(writer, FIONREAD, &unread) == 0 && unread == 0 && fileExists(output + ".partial");
    }));
    tool.signal(SIGSTOP);
    tool.signal(SIGINT);
    tool.signal(SIGTERM);
    tool.signal(SIGCONT);
    const ToolOutcome run = tool.wait();
    ::close(writer);
    EXPECT_FALSE(run.exited) << "exit status " << run.status << ": " << run.out;
    EXPECT_EQ(run.signal, SIGTERM);
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(fileExists(output));
    ASSERT_TRUE(fileExists(output + ".partial"));
    // What it holds is what repair takes.
    const ToolOutcome repaired = zentap(dir, {"repair", output + ".partial", "-o", output});
    EXPECT_EQ(repaired.status, 0) << repaired.err;
    const ToolOutcome inspected = zentap(dir, {"inspect", output});
    EXPECT_EQ(inspected.status, 0) << repaired.out << inspected.out << inspected.err;
}

}  // namespace
