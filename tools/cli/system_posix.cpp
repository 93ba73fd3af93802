// The tool's system layer on POSIX systems (see system.h).
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cli/system.h"

namespace zentap_tool {

namespace {

// Both the installation and the reset loop over this list, so a signal added here also needs a
// name in Stop_signalName().
constexpr int kWatchedSignals[] = {SIGINT, SIGTERM, SIGHUP};
// Beyond this many links in a row the resolution gives up, as the kernel does.
constexpr int kMaxLinkDepth = 40;
constexpr size_t kDefaultNameMax = 255;

// Set once, by the first watched signal; read by the recording loops.
std::atomic<int> stopSignal{0};
// An atomic built on a lock could hang the process if the signal arrived while the interrupted
// code held that lock.
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler may only touch a lock-free atomic");

// Runs inside the signal handler, so it must keep to async-signal-safe calls such as sigaction: no
// allocation, no streams.
void restoreDefaults() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int number : kWatchedSignals) sigaction(number, &action, nullptr);
}

extern "C" void onStopSignal(int number) {
    int none = 0;
    // Succeeds only while 0 is stored, so the first signal's number stays and is the one
    // Stop_signalName() reports.
    stopSignal.compare_exchange_strong(none, number);
    // The next one takes the default action: the process ends at once.
    restoreDefaults();
}

// Reads errno, so it must be called before any other call that could change it, such as close().
std::string errorText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// The part before the last slash: "a/b" gives "a", "/b" gives "/", and a bare "b" gives an empty
// string, which stands for the current directory.
std::string directoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return std::string();
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

void Stop_watchSignals() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // Holds back the other watched signals while the handler runs, so that none interrupts it
    // before the defaults are restored. One that arrives meanwhile is delivered afterwards, with
    // the default action.
    for (int number : kWatchedSignals) sigaddset(&action.sa_mask, number);
    // No SA_RESTART: a read blocked on a quiet pipe returns with EINTR, so
    // that the stop takes effect without waiting for more input.
    action.sa_flags = 0;
    for (int number : kWatchedSignals) sigaction(number, &action, nullptr);
}

// Relaxed order is enough: the flag stands alone and publishes no other data.
bool Stop_requested() { return stopSignal.load(std::memory_order_relaxed) != 0; }

std::string Stop_signalName() {
    switch (stopSignal.load(std::memory_order_relaxed)) {
        case 0: return std::string();
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        default: return "signal " + std::to_string(stopSignal.load());
    }
}

// EINTR alone does not mean a stop, since other handled signals can interrupt a read too; the flag
// decides.
bool Stop_interruptedRead(int error) { return error == EINTR && Stop_requested(); }

FileKind File_kind(const std::string& path) {
    struct stat info;
    // stat follows links, so a dangling link counts as Missing, as does a path that cannot be
    // examined.
    if (::stat(path.c_str(), &info) != 0) return FileKind::Missing;
    if (S_ISREG(info.st_mode)) return FileKind::Regular;
    if (S_ISDIR(info.st_mode)) return FileKind::Directory;
    if (S_ISCHR(info.st_mode)) return FileKind::CharacterDevice;
    if (S_ISBLK(info.st_mode)) return FileKind::BlockDevice;
    if (S_ISFIFO(info.st_mode)) return FileKind::Fifo;
    if (S_ISSOCK(info.st_mode)) return FileKind::Socket;
    return FileKind::Other;
}

const char* FileKind_description(FileKind kind) {
    switch (kind) {
        case FileKind::Missing: return "missing";
        case FileKind::Regular: return "a regular file";
        case FileKind::Directory: return "a directory";
        case FileKind::CharacterDevice: return "a character device";
        case FileKind::BlockDevice: return "a block device";
        case FileKind::Fifo: return "a FIFO";
        case FileKind::Socket: return "a socket";
        case FileKind::Other: break;
    }
    return "not a regular file";
}

bool File_exists(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

bool File_same(const std::string& a, const std::string& b) {
    struct stat first, second;
    // An inode number is unique only within its device, so both must match. Two hard links to one
    // file therefore count as the same.
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// Follows one link per pass, replacing `resolved` by the link's target until it names something
// that is not a link.
bool File_resolveLinks(const std::string& path, std::string& resolved, std::string& problem) {
    resolved = path;
    for (int depth = 0; depth < kMaxLinkDepth; ++depth) {
        struct stat info;
        // A name that does not exist is a valid answer: it is the file that writing would create.
        if (::lstat(resolved.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return true;
        // Some file systems report size 0 for a link, hence the PATH_MAX fallback. The extra byte
        // makes truncation visible: a result that fills the buffer may have been cut.
        std::vector<char> target(static_cast<size_t>(info.st_size > 0 ? info.st_size : PATH_MAX) + 1);
        const ssize_t length = ::readlink(resolved.c_str(), target.data(), target.size());
        if (length < 0 || static_cast<size_t>(length) >= target.size()) {
            problem = errorText("cannot follow the symbolic link");
            return false;
        }
        // readlink writes no terminating zero, so the length must be passed.
        const std::string link(target.data(), static_cast<size_t>(length));
        const std::string directory = directoryOf(resolved);
        // A relative target counts from the directory of the link, not from the current one:
        // "out/last" pointing to "a.qrf" becomes "out/a.qrf".
        if (link[0] == '/' || directory.empty()) {
            resolved = link;
        } else {
            resolved = (directory == "/" ? directory : directory + "/") + link;
        }
    }
    // No system call has failed here, so errno is set by hand for errorText() to report a loop.
    errno = ELOOP;
    problem = errorText("cannot follow the symbolic link");
    return false;
}

size_t Directory_nameMax(const std::string& directory) {
    const long most = ::pathconf(directory.empty() ? "." : directory.c_str(), _PC_NAME_MAX);
    // pathconf returns -1 both for an error and for "no limit"; either way the default applies.
    return most > 0 ? static_cast<size_t>(most) : kDefaultNameMax;
}

bool File_createNew(const std::string& path, std::string& problem) {
    // O_EXCL: never an existing file, so nothing is ever truncated (which on
    // some file systems makes the close flush the new data at once).
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        // The bare word "exists" is a fixed result, also used by File_rename(), that tells a taken
        // name from other failures.
        problem = errno == EEXIST ? std::string("exists") : errorText("cannot be created");
        return false;
    }
    ::close(descriptor);
    return true;
}

bool File_sync(const std::string& path, std::string& problem) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0 || ::fsync(descriptor) != 0) {
        // The text is built before close(), which could overwrite errno.
        problem = errorText("cannot be written");
        if (descriptor >= 0) ::close(descriptor);
        return false;
    }
    ::close(descriptor);
    return true;
}

bool Directory_sync(const std::string& directory, std::string& problem) {
    const int descriptor = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        problem = errorText("cannot flush the directory");
        return false;
    }
    // Some file systems cannot flush a directory; the rename stands anyway.
    const bool ok = ::fsync(descriptor) == 0 || errno == EINVAL || errno == EROFS;
    if (!ok) problem = errorText("cannot flush the directory");
    ::close(descriptor);
    return ok;
}

// Without `replace`, tries the methods in turn: a rename that refuses an existing target, then a
// hard link followed by removing the old name, then a check and a plain rename.
bool File_rename(const std::string& from, const std::string& to, bool replace, std::string& problem) {
    if (replace) {
        if (std::rename(from.c_str(), to.c_str()) == 0) return true;
        problem = errorText("cannot be put in place");
        return false;
    }
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // EINVAL means that the file system does not support the flag, ENOSYS that the kernel lacks
    // the call. Only these two go on to the hard link; other errors are final.
    if (errno != EINVAL && errno != ENOSYS) {
        problem = errno == EEXIST ? std::string("exists") : errorText("cannot be put in place");
        return false;
    }
#endif
    // A hard link fails on an existing name in one step too.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return true;
    }
    // Any other link error leads to the last method, whose own error is then the one reported.
    if (errno == EEXIST) {
        problem = "exists";
        return false;
    }
    // A file system without hard links: check, then rename.
    if (File_exists(to)) {
        problem = "exists";
        return false;
    }
    if (std::rename(from.c_str(), to.c_str()) == 0) return true;
    problem = errorText("cannot be put in place");
    return false;
}

// The result is dropped, so removing a name that is already gone is no error.
void File_remove(const std::string& path) { ::unlink(path.c_str()); }

}  // namespace zentap_tool
