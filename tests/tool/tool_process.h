// Runs the zentap program as a child process that the test can signal:
// arguments passed as they are (no shell), standard output and error kept in
// files of the test's directory, standard input from /dev/null.
#ifndef ZENTAP_TESTS_TOOL_TOOL_PROCESS_H
#define ZENTAP_TESTS_TOOL_TOOL_PROCESS_H

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.h"

// Constructing a ToolProcess starts the child at once; the test may then signal or poll it, and
// collects a ToolOutcome through wait(). Both ended() and wait() can reap the child, and both go
// through record(), so the exit state is taken once and kept. Output is read back from the files
// only in wait(). The file names are fixed, so a second process in the same directory truncates
// the first one's output: call wait() on one before starting the next.
struct ToolOutcome {
    bool exited = false;  // else killed by `signal`
    int status = -1;
    int signal = 0;
    std::string out;
    std::string err;
};

class ToolProcess {
public:
    ToolProcess(const TempDir& dir, const std::vector<std::string>& args, const std::string& program = ZENTAP_TOOL_PATH)
        : outPath_(dir.file("child-stdout.txt")), errPath_(dir.file("child-stderr.txt")) {
        std::vector<std::string> words = {program};
        words.insert(words.end(), args.begin(), args.end());
        pid_ = ::fork();
        if (pid_ == 0) {
            const int in = ::open("/dev/null", O_RDONLY);
            const int out = ::open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            // Failures before the program runs show up as ordinary exit statuses: 126 when a
            // redirection cannot be opened, 127 when execv returns.
            if (in < 0 || out < 0 || err < 0) ::_exit(126);
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(err, 2);
            std::vector<char*> argv;
            // The pointers refer into `words`, which must stay unchanged until execv; the list
            // ends with a null pointer.
            for (std::string& word : words) argv.push_back(&word[0]);
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~ToolProcess() {
        // Without this, a test that returns early would leave its child running. After a reap the
        // pid may belong to another process, so it is left alone.
        if (pid_ > 0 && !waited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // A copy would kill and reap the same child a second time.
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    void signal(int number) const { ::kill(pid_, number); }
    // True once the child ended, without waiting for it.
    bool ended() {
        if (waited_) return true;
        int raw = 0;
        // WNOHANG gives 0 while the child runs. Once it gives the pid, the status cannot be
        // fetched again, so it is recorded here for wait().
        if (::waitpid(pid_, &raw, WNOHANG) != pid_) return false;
        record(raw);
        return true;
    }

    ToolOutcome wait() {
        if (!waited_) {
            int raw = 0;
            ::waitpid(pid_, &raw, 0);
            record(raw);
        }
        const std::vector<uint8_t> out = readFileBytes(outPath_);
        const std::vector<uint8_t> err = readFileBytes(errPath_);
        outcome_.out.assign(out.begin(), out.end());
        outcome_.err.assign(err.begin(), err.end());
        return outcome_;
    }

private:
    void record(int raw) {
        waited_ = true;
        outcome_.exited = WIFEXITED(raw);
        // Exit code 3 gives status 3 and signal 0; death by SIGTERM gives status -1 and signal
        // SIGTERM.
        outcome_.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        outcome_.signal = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
    }

    std::string outPath_;
    std::string errPath_;
    pid_t pid_ = -1;
    bool waited_ = false;
    ToolOutcome outcome_;
};

// Waits up to `seconds` for `condition`; returns its last value.
template <typename Condition>
bool waitFor(Condition condition, double seconds = 20) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        // One more check after the deadline catches a condition that came true during the last
        // sleep.
        if (std::chrono::steady_clock::now() > until) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

#endif
