// Every allocation of a recording refused in turn, in a fresh process each
// time: the client records through the shared library with failing_malloc.so
// preloaded, which refuses the n-th allocation from Zentap_init on (the C
// library's, the C++ runtime's and the library's own), for n = 1, 2, ...
// until a recording makes fewer. No case may end the process (an exception
// through the C interface ends it in std::terminate); a start that fails
// leaves no file of its own behind, and one that existed stays; a recording
// that started ends in a file that inspects consistent, unless a block was
// refused, and even then no index entry names a wrong packet.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "inspect_run.h"
#include "temp_dir.h"
#include "zentap.h"

extern char** environ;

namespace {

struct ClientRun {
    bool exitedCleanly = false;  // exit status 0, no signal
    int started = -100;
    bool fired = false;
    long calls = 0;
    std::vector<int> refused;  // results of the blocks not taken with 0
    std::string err;
};

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

ClientRun runClient(const std::string& type, const std::string& file, long n, const std::string& logs) {
    const std::string out = logs + "/out.txt";
    const std::string err = logs + "/err.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> env = {std::string("LD_PRELOAD=") + ZENTAP_FAILING_MALLOC};
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::string(*e).rfind("LD_PRELOAD=", 0) != 0) env.push_back(*e);
    }
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    const std::string count = std::to_string(n);
    std::string program = ZENTAP_ALLOCATION_CLIENT;
    std::vector<char*> argv = {&program[0], const_cast<char*>(type.c_str()), const_cast<char*>(file.c_str()),
                               const_cast<char*>(count.c_str()), nullptr};
    pid_t pid = -1;
    ClientRun run;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return run;
    int status = 0;
    waitpid(pid, &status, 0);
    run.exitedCleanly = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.err = readText(err);
    std::istringstream lines(readText(out));
    std::string line;
    while (std::getline(lines, line)) {
        int started = 0, fired = 0, frame = 0, result = 0;
        long calls = 0;
        if (std::sscanf(line.c_str(), "start=%d fired=%d calls=%ld", &started, &fired, &calls) == 3) {
            run.started = started;
            run.fired = fired != 0;
            run.calls = calls;
        } else if (std::sscanf(line.c_str(), "send %d=%d", &frame, &result) == 2) {
            run.refused.push_back(result);
        }
    }
    return run;
}

bool hasLine(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class AllocationSweep : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
#if defined(ZENTAP_SANITIZED)
        GTEST_SKIP() << "a sanitizer's runtime replaces the heap; the preloaded one cannot come first";
#endif
    }
    TempDir dir_;
};

TEST_P(AllocationSweep, EveryRefusedAllocationEndsInAResultAndAFileThatReadsRight) {
    const std::string type = GetParam();
    const std::string logs = dir_.file("logs");
    ASSERT_EQ(::mkdir(logs.c_str(), 0700), 0);
    int failedStarts = 0;
    int refusedBlocks = 0;
    long n = 1;
    for (;; ++n) {
        SCOPED_TRACE(testing::Message() << type << ": allocation " << n << " refused");
        const std::string file = dir_.file("rec-" + std::to_string(n) + "." + type);
        const ClientRun run = runClient(type, file, n, logs);
        ASSERT_TRUE(run.exitedCleanly) << run.err;
        ASSERT_NE(run.started, -100) << "the client printed nothing: " << run.err;
        EXPECT_FALSE(hasLine(run.err, "terminate")) << run.err;
        if (!run.fired) {
            // The recording needs fewer allocations: this one is whole.
            EXPECT_EQ(run.started, ZENTAP_STARTED);
            EXPECT_TRUE(run.refused.empty());
            EXPECT_EQ(inspectPath(file).status, 0) << inspectPath(file).err;
            break;
        }
        if (run.started != ZENTAP_STARTED) {
            ++failedStarts;
            EXPECT_FALSE(fileExists(file)) << "a start that failed left its file behind";
            // A file that was there before the start stays (its bytes are
            // the start's to replace: a new recording was asked for).
            const std::string kept = dir_.file("kept-" + std::to_string(n) + "." + type);
            ASSERT_TRUE(writeFileBytes(kept, {1, 2, 3}));
            const ClientRun again = runClient(type, kept, n, logs);
            ASSERT_TRUE(again.exitedCleanly) << again.err;
            if (again.started != ZENTAP_STARTED) {
                EXPECT_TRUE(fileExists(kept)) << "a file that existed was removed";
            }
            continue;
        }
        const InspectOutcome inspected = inspectPath(file);
        if (run.refused.empty()) {
            EXPECT_EQ(inspected.status, 0) << "every block was taken, yet: " << inspected.err;
            continue;
        }
        ++refusedBlocks;
        // A refused block may cost the index, never make it lie.
        EXPECT_FALSE(hasLine(inspected.err, "where no video key frame starts")) << inspected.err;
        EXPECT_FALSE(hasLine(inspected.err, "the key frame to start from")) << inspected.err;
    }
    std::cout << type << ": " << n << " allocations refused in turn, " << failedStarts << " failed starts, "
              << refusedBlocks << " recordings with a refused block\n";
    EXPECT_GT(n, 3);
}

INSTANTIATE_TEST_SUITE_P(AllTypes, AllocationSweep, ::testing::Values("asf", "avi", "qrf"),
                         [](const ::testing::TestParamInfo<const char*>& p) { return std::string(p.param); });

}  // namespace
