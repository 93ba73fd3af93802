// The zentap tool run by root among other users: links planted by another
// user in a shared directory, the partial file swapped for a link while the
// input pauses, the owner and mode of a file that is replaced or repaired in
// place, and names that would break the tool's lines in two.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "cli/output_pattern.h"
#include "quoted_name.h"
#include "temp_dir.h"
#include "tool_process.h"
#include "zentap/qrf_reader.hpp"

namespace {

const std::string kSampleVideo = ZENTAP_SOURCE_DIR "/samples/sample.h264";
const std::vector<uint8_t> kConfig = {'s', 'e', 'c', 'r', 'e', 't', '=', '1', '\n'};

ToolOutcome zentap(const TempDir& dir, const std::vector<std::string>& args) {
    ToolProcess process(dir, args);
    return process.wait();
}

struct Identity {
    uid_t uid;
    gid_t gid;
};

// Another user than root: "nobody", or its usual numbers where the system
// has no such entry (a link or a file may belong to any number).
Identity otherUser() {
    const struct passwd* entry = ::getpwnam("nobody");
    if (entry != nullptr && entry->pw_uid != 0) return {entry->pw_uid, entry->pw_gid};
    return {65534, 65534};
}

struct stat statOf(const std::string& path) {
    struct stat info{};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

// fs.protected_symlinks set to 1 for the test, and put back afterwards.
class ProtectedSymlinks {
public:
    ProtectedSymlinks() {
        std::ifstream in(kPath);
        if (!(in >> old_)) return;
        if (old_ == "1") {
            active_ = true;
            return;
        }
        {
            std::ofstream out(kPath);
            out << "1\n";
        }
        std::ifstream check(kPath);
        std::string now;
        active_ = static_cast<bool>(check >> now) && now == "1";
        changed_ = active_;
    }
    ~ProtectedSymlinks() {
        if (!changed_) return;
        std::ofstream out(kPath);
        out << old_ << '\n';
    }
    bool active() const { return active_; }

private:
    static constexpr const char* kPath = "/proc/sys/fs/protected_symlinks";
    std::string old_;
    bool active_ = false;
    bool changed_ = false;
};

std::vector<std::string> partialsIn(const std::string& directory) {
    std::vector<std::string> found;
    for (const char* name : {"cam.avi.partial", "cam.asf.partial", "cam.qrf.partial", "cam-00.avi.partial",
                             "planted.avi.partial", "planted.asf.partial", "planted.qrf.partial",
                             "config.avi.partial", "config.asf.partial", "config.qrf.partial"}) {
        if (fileExists(directory + "/" + name)) found.push_back(name);
    }
    return found;
}

// A sticky world-writable directory (as /tmp) where another user planted
// links to files in root's own directory. The system refuses root to follow
// them, and so must the tool, for every way it names an output; root's own
// link there is still written through with --force.
TEST(ToolSecurity, AnotherUsersLinkInASharedDirectoryIsNeitherFollowedNorWrittenThrough) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give a link to another user";
    ProtectedSymlinks protection;
    if (!protection.active()) GTEST_SKIP() << "fs.protected_symlinks is not 1 and cannot be set here";
    TempDir dir;
    const std::string shared = dir.file("shared");
    const std::string home = dir.file("root");
    ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
    const std::string qrf = dir.file("in.qrf");
    ASSERT_EQ(zentap(dir, {"record", kSampleVideo, "-o", qrf, "-q"}).status, 0);
    const Identity other = otherUser();
    zentap_tool::OutputPattern pattern;
    std::string problem;
    ASSERT_TRUE(pattern.parse(shared + "/cam-%02d.avi", problem));

    struct Case {
        std::vector<std::string> args;  // the output is the last word before the options
        std::string link;               // in the shared directory
        std::string ext;
    };
    const std::vector<Case> cases = {
        {{"record", kSampleVideo, "-o", shared + "/cam.avi"}, shared + "/cam.avi", "avi"},
        {{"record", kSampleVideo, "-o", shared + "/cam.asf"}, shared + "/cam.asf", "asf"},
        {{"record", kSampleVideo, "-o", shared + "/cam.qrf"}, shared + "/cam.qrf", "qrf"},
        {{"convert", qrf, shared + "/cam.avi"}, shared + "/cam.avi", "avi"},
        {{"repair", qrf, "-o", shared + "/cam.qrf"}, shared + "/cam.qrf", "qrf"},
        {{"record", kSampleVideo, "-o", shared + "/cam-%02d.avi", "--segment-time", "2"}, pattern.name(0), "avi"},
    };
    for (const Case& c : cases) {
        for (bool force : {false, true}) {
            // Without --force a link to a file that does not exist (the tool
            // would create it); with it, a link to root's configuration file.
            const std::string target = home + (force ? "/config." : "/planted.") + c.ext;
            if (force) {
                ASSERT_TRUE(writeFileBytes(target, kConfig));
                ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
            }
            ASSERT_EQ(::symlink(target.c_str(), c.link.c_str()), 0);
            ASSERT_EQ(::lchown(c.link.c_str(), other.uid, other.gid), 0);
            std::vector<std::string> args = c.args;
            args.push_back("-q");
            if (force) args.push_back("--force");
            const ToolOutcome run = zentap(dir, args);
            const std::string what = args[0] + " " + c.link + (force ? " --force" : "");
            if (c.link == pattern.name(0)) {
                // A segment name that is taken, by a link too, is passed over
                // and the recording goes on under the next free name.
                EXPECT_EQ(run.status, 0) << what << ": " << run.err;
                EXPECT_NE(run.err.find("passed over, this segment is " + pattern.name(1)), std::string::npos)
                    << what << ": " << run.err;
                EXPECT_TRUE(fileExists(pattern.name(1))) << what;
                for (uint32_t i = 1; i < 20; ++i) ::unlink(pattern.name(i).c_str());
            } else {
                EXPECT_EQ(run.status, 1) << what;
                EXPECT_NE(run.err.find("cannot follow the symbolic link: Permission denied"), std::string::npos)
                    << what << ": " << run.err;
            }
            if (force) {
                EXPECT_TRUE(readFileBytes(target) == kConfig) << what << ": the file the link names was written";
            } else {
                EXPECT_FALSE(fileExists(target)) << what << ": the file the link names was created";
            }
            EXPECT_EQ(partialsIn(shared), std::vector<std::string>()) << what;
            EXPECT_EQ(partialsIn(home), std::vector<std::string>()) << what;
            EXPECT_TRUE(S_ISLNK(statOf(c.link).st_mode)) << what;
            ::unlink(c.link.c_str());
            ::unlink(target.c_str());
        }
    }

    // Root's own link in the same directory: the system follows it, and
    // --force writes the file it names.
    const std::string own = shared + "/own.avi";
    const std::string config = home + "/config.avi";
    ASSERT_TRUE(writeFileBytes(config, kConfig));
    ASSERT_EQ(::symlink(config.c_str(), own.c_str()), 0);
    const ToolOutcome run = zentap(dir, {"record", kSampleVideo, "-o", own, "-q", "--force"});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<uint8_t> written = readFileBytes(config);
    ASSERT_GE(written.size(), 4u);
    EXPECT_EQ(std::string(written.begin(), written.begin() + 4), "RIFF");
    EXPECT_TRUE(S_ISLNK(statOf(own).st_mode));
}

bool writeAll(int descriptor, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(descriptor, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        done += static_cast<size_t>(wrote);
    }
    return true;
}

// The tool's input pauses after the partial file was created; meanwhile
// someone who may write to the directory puts a link in its place, to a file
// of root's. Whatever the tool writes goes to the file it created, never to
// the link's target, and it does not rename the link into place.
TEST(ToolSecurity, APartialFileSwappedForALinkWhileTheInputPausesIsNotWrittenThrough) {
    ::signal(SIGPIPE, SIG_IGN);
    // The sample with its parameter sets three times more in front (bytes 6
    // to 45: a sequence and a picture parameter set): the tool tells the
    // codec from the first eight start codes, which then come before the
    // first frame, so that the input can pause after the partial file is
    // created and before any frame is whole.
    const std::vector<uint8_t> sample = readFileBytes(kSampleVideo);
    ASSERT_GT(sample.size(), 45u);
    std::vector<uint8_t> stream(sample.begin(), sample.begin() + 6);
    for (int i = 0; i < 3; ++i) stream.insert(stream.end(), sample.begin() + 6, sample.begin() + 45);
    stream.insert(stream.end(), sample.begin() + 6, sample.end());
    const size_t head = 6 + 4 * 39;
    for (const char* type : {"avi", "asf", "qrf"}) {
        TempDir dir;
        const std::string fifo = dir.file("camera.h264");
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const std::string output = dir.file(std::string("out.") + type);
        const std::string partial = output + ".partial";
        const std::string victim = dir.file("victim.conf");
        ASSERT_TRUE(writeFileBytes(victim, kConfig));

        ToolProcess tool(dir, {"record", fifo, "-o", output, "-q"});
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        ASSERT_TRUE(writeAll(writer, std::vector<uint8_t>(stream.begin(), stream.begin() + head)));
        ASSERT_TRUE(waitFor([&] { return fileExists(partial); })) << type;
        const std::string link = dir.file("swap");
        ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
        ASSERT_EQ(::rename(link.c_str(), partial.c_str()), 0);
        writeAll(writer, std::vector<uint8_t>(stream.begin() + head, stream.end()));
        ::close(writer);
        const ToolOutcome run = tool.wait();

        EXPECT_TRUE(readFileBytes(victim) == kConfig) << type << ": the link's target was written";
        EXPECT_EQ(run.status, 1) << type << ": " << run.err;
        EXPECT_EQ(run.err, "zentap: " + output + ": " + partial +
                               " is no longer the file written; it was replaced meanwhile\n")
            << type;
        EXPECT_FALSE(fileExists(output)) << type << ": something was put in place";
        EXPECT_TRUE(S_ISLNK(statOf(partial).st_mode)) << type << ": what is not the tool's is left alone";
    }
}

// A qrf file whose records have a hole is repaired in place through a new
// file beside it, NAME.repair; a link someone put at that name is not
// followed, and the repair still comes out.
TEST(ToolSecurity, AnInPlaceRepairDoesNotWriteThroughALinkAtItsTemporaryName) {
    TempDir dir;
    const std::string path = dir.file("holed.qrf");
    ASSERT_EQ(zentap(dir, {"record", kSampleVideo, "-o", path, "-q"}).status, 0);
    std::vector<uint8_t> file = readFileBytes(path);
    ASSERT_GT(file.size(), 60000u);
    std::fill(file.begin() + 30000, file.begin() + 40000, 0);
    ASSERT_TRUE(writeFileBytes(path, file));
    const std::string victim = dir.file("victim.conf");
    ASSERT_TRUE(writeFileBytes(victim, kConfig));
    ASSERT_EQ(::symlink(victim.c_str(), (path + ".repair").c_str()), 0);

    const ToolOutcome run = zentap(dir, {"repair", path});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("unreadable stretch"), std::string::npos) << run.out;
    EXPECT_TRUE(readFileBytes(victim) == kConfig) << "the link's target was written";
    EXPECT_FALSE(fileExists(path + ".repair"));
    zentap::qrf::Reader reader;
    EXPECT_TRUE(reader.open(path).ok());
}

// A recording cut short, as a kill leaves it.
std::string cutRecording(const TempDir& dir, const std::string& name) {
    const std::string path = dir.file(name);
    EXPECT_EQ(zentap(dir, {"record", kSampleVideo, "-o", path, "-q"}).status, 0);
    std::vector<uint8_t> bytes = readFileBytes(path);
    bytes.resize(bytes.size() * 6 / 10);
    EXPECT_TRUE(writeFileBytes(path, bytes));
    return path;
}

// Another user's file, replaced by root with --force or repaired in place,
// stays that user's with its permission bits: the new file takes them over.
TEST(ToolSecurity, AFileReplacedOrRepairedInPlaceKeepsItsOwnerAndMode) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give a file to another user";
    TempDir dir;
    const Identity other = otherUser();
    const std::string qrf = dir.file("in.qrf");
    ASSERT_EQ(zentap(dir, {"record", kSampleVideo, "-o", qrf, "-q"}).status, 0);
    struct Case {
        std::string file;
        std::vector<std::string> args;
        mode_t mode;
    };
    std::vector<Case> cases;
    for (const char* type : {"avi", "asf", "qrf"}) {
        const std::string cut = cutRecording(dir, std::string("cut.") + type);
        cases.push_back({cut, {"repair", cut}, 0600});
        const std::string old = dir.file(std::string("old.") + type);
        ASSERT_TRUE(writeFileBytes(old, kConfig));
        cases.push_back({old, {"record", kSampleVideo, "-o", old, "--force"}, 0640});
    }
    const std::string converted = dir.file("converted.avi");
    ASSERT_TRUE(writeFileBytes(converted, kConfig));
    cases.push_back({converted, {"convert", qrf, converted, "--force"}, 0604});
    // A qrf file with a hole is rewritten beside itself, not cut in place.
    const std::string holed = dir.file("holed.qrf");
    std::vector<uint8_t> bytes = readFileBytes(qrf);
    std::fill(bytes.begin() + 30000, bytes.begin() + 40000, 0);
    ASSERT_TRUE(writeFileBytes(holed, bytes));
    cases.push_back({holed, {"repair", holed}, 0600});

    for (const Case& c : cases) {
        ASSERT_EQ(::chown(c.file.c_str(), other.uid, other.gid), 0);
        ASSERT_EQ(::chmod(c.file.c_str(), c.mode), 0);
        std::vector<std::string> args = c.args;
        args.push_back("-q");
        const ToolOutcome run = zentap(dir, args);
        ASSERT_EQ(run.status, 0) << c.args[0] << " " << c.file << ": " << run.err;
        const struct stat after = statOf(c.file);
        EXPECT_EQ(after.st_uid, other.uid) << c.args[0] << " " << c.file;
        EXPECT_EQ(after.st_gid, other.gid) << c.args[0] << " " << c.file;
        EXPECT_EQ(after.st_mode & 07777, c.mode) << c.args[0] << " " << c.file;
        EXPECT_FALSE(readFileBytes(c.file) == kConfig) << c.file;
    }
}

TEST(ToolNames, AreQuotedWhenTheyHoldControlCharacters) {
    struct Case {
        std::string name;
        std::string printed;
    };
    const std::vector<Case> cases = {
        {"cam-01.avi", "cam-01.avi"},
        {"/srv/caméra 2/a\"b\\c.avi", "/srv/caméra 2/a\"b\\c.avi"},  // printable: as it is
        {"", ""},
        {"cam\nconsistent", "\"cam\\nconsistent\""},
        {"a\rb\tc", "\"a\\rb\\tc\""},
        {"x\x1B[2Jy\x7F", "\"x\\x1B[2Jy\\x7F\""},
        {"c1\xC2\x9B" "31m", "\"c1\\xC2\\x9B31m\""},  // CSI as a UTF-8 C1 control
        {"\"quoted\"", "\"\\\"quoted\\\"\""},           // would pass for a quoted name
        {"a\\b\n\"c\"", "\"a\\\\b\\n\\\"c\\\"\""},
    };
    for (const Case& c : cases) EXPECT_EQ(Name_quoted(c.name), c.printed) << c.printed;
}

// A name with a newline in it must not fake a line of its own in anything
// the tool prints ("consistent.avi: avi, ..." or "consistent").
TEST(ToolNames, ANewlineInANameDoesNotMakeALineOfItsOwn) {
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("d").c_str(), 0755), 0);
    const std::string name = dir.file("d/cam\nconsistent.avi");
    const std::string qrf = dir.file("d/in\nconsistent.qrf");
    ASSERT_EQ(zentap(dir, {"record", kSampleVideo, "-o", qrf, "-q"}).status, 0);
    const std::string cut = dir.file("d/cut\nconsistent.avi");

    struct Run {
        std::vector<std::string> args;
        int status;
    };
    const std::vector<Run> runs = {
        {{"record", kSampleVideo, "-o", name}, 0},
        {{"record", kSampleVideo, "-o", name}, 1},  // exists
        {{"record", kSampleVideo, "-o", name + "/x.avi"}, 1},
        {{"inspect", name}, 0},
        {{"convert", qrf, cut}, 0},
        {{"repair", qrf, "-o", dir.file("d/copy\nconsistent.qrf")}, 0},
        {{"inspect", qrf + ".missing"}, 2},
    };
    for (const Run& r : runs) {
        const ToolOutcome run = zentap(dir, r.args);
        EXPECT_EQ(run.status, r.status) << Name_quoted(r.args.back()) << ": " << run.err;
        const std::string all = run.out + run.err;
        EXPECT_NE(all.find(Name_quoted(r.args[0] == "convert" ? cut : r.args.back())), std::string::npos) << all;
        size_t start = 0;
        while (start < all.size()) {
            const size_t end = all.find('\n', start);
            const std::string line = all.substr(start, end - start);
            EXPECT_NE(line.rfind("consistent.", 0), 0u) << r.args[0] << ": a line begins with a name's tail: " << all;
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    // The repair of a cut file names it quoted too.
    std::vector<uint8_t> bytes = readFileBytes(cut);
    bytes.resize(bytes.size() / 2);
    ASSERT_TRUE(writeFileBytes(cut, bytes));
    const ToolOutcome repaired = zentap(dir, {"repair", cut});
    EXPECT_EQ(repaired.status, 0) << repaired.err;
    EXPECT_EQ(repaired.out.rfind(Name_quoted(cut) + ": avi, ", 0), 0u) << repaired.out;
}

}  // namespace
