// The tool's system layer on POSIX systems (see system.h).
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cli/system.h"

namespace zentap_tool {

namespace {

constexpr int kWatchedSignals[] = {SIGINT, SIGTERM, SIGHUP};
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

FileKind kindOf(mode_t mode) {
    if (S_ISREG(mode)) return FileKind::Regular;
    if (S_ISDIR(mode)) return FileKind::Directory;
    if (S_ISCHR(mode)) return FileKind::CharacterDevice;
    if (S_ISBLK(mode)) return FileKind::BlockDevice;
    if (S_ISFIFO(mode)) return FileKind::Fifo;
    if (S_ISSOCK(mode)) return FileKind::Socket;
    if (S_ISLNK(mode)) return FileKind::SymbolicLink;
    return FileKind::Other;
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
    return ::stat(path.c_str(), &info) != 0 ? FileKind::Missing : kindOf(info.st_mode);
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
        case FileKind::SymbolicLink: return "a symbolic link";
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

namespace {

FileOwnership ownershipOf(const struct stat& info) {
    FileOwnership ownership;
    ownership.known = true;
    ownership.owner = info.st_uid;
    ownership.group = info.st_gid;
    ownership.mode = static_cast<unsigned>(info.st_mode & 0777);
    return ownership;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Splits a path into its directory ("" for the current one) and last name.
void split(const std::string& path, std::string& directory, std::string& name) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        directory.clear();
        name = path;
        return;
    }
    directory = slash == 0 ? std::string("/") : path.substr(0, slash);
    name = path.substr(slash + 1);
}

int openDirectory(int at, const std::string& path) {
    const char* name = path.empty() ? "." : path.c_str();
    const int directory = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#ifdef O_PATH
    // A directory this user may write to but not list: held without reading
    // it (it cannot be flushed then).
    if (directory < 0 && errno == EACCES) return ::openat(at, name, O_PATH | O_DIRECTORY | O_CLOEXEC);
#endif
    return directory;
}

// Sets the place to `name` in the directory `path` (opened from `at`).
// `what` says what failed when the directory cannot be opened.
bool enter(OutputPlace& place, int at, const std::string& path, const std::string& name, const char* what,
           std::string& problem) {
    const int directory = openDirectory(at, path);
    if (directory < 0) {
        problem = errorText(what);
        return false;
    }
    if (place.directory >= 0) ::close(place.directory);
    place.directory = directory;
    place.directoryPath = path;
    place.name = name;
    return true;
}

// The place a symbolic link at `place` leads to, the system deciding whether
// this process may follow it.
bool followLink(OutputPlace& place, std::string& problem) {
    place.throughLink = true;
#ifdef O_PATH
    const int flags = O_PATH | O_CLOEXEC;
#else
    const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
#endif
    const int target = ::openat(place.directory, place.name.c_str(), flags);
    if (target < 0 && errno != ENOENT) {
        problem = errorText("cannot follow the symbolic link");
        return false;
    }
    if (target < 0) {
        // A link to a file that does not exist yet, which the system let
        // this process follow: it is created where the link names, unless
        // that is a link again.
        std::vector<char> text(PATH_MAX + 1);
        const ssize_t length = ::readlinkat(place.directory, place.name.c_str(), text.data(), text.size());
        if (length <= 0 || static_cast<size_t>(length) >= text.size()) {
            problem = errorText("cannot follow the symbolic link");
            return false;
        }
        std::string directory, name;
        split(std::string(text.data(), static_cast<size_t>(length)), directory, name);
        if (!enter(place, place.directory, directory, name, "cannot follow the symbolic link", problem)) return false;
        struct stat info;
        if (::fstatat(place.directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
            problem = S_ISLNK(info.st_mode)
                          ? "is a symbolic link to a symbolic link to nothing; give the file's own name"
                          : "changed while it was checked";
            return false;
        }
        place.kind = FileKind::Missing;
        return true;
    }
    struct stat reached;
    if (::fstat(target, &reached) != 0) {
        problem = errorText("cannot follow the symbolic link");
        ::close(target);
        return false;
    }
    place.kind = kindOf(reached.st_mode);
    if (place.kind != FileKind::Regular) {
        ::close(target);
        return true;  // refused for what it is
    }
    // Where the file is: the system's own name for what it reached, checked
    // against it (the name must still hold that very file).
    std::string real;
    char procName[64];
    std::snprintf(procName, sizeof procName, "/proc/self/fd/%d", target);
    std::vector<char> text(PATH_MAX + 1);
    const ssize_t length = ::readlink(procName, text.data(), text.size());
    if (length > 0 && static_cast<size_t>(length) < text.size() && text[0] == '/') {
        real.assign(text.data(), static_cast<size_t>(length));
    } else {
        char* resolved = ::realpath((place.directoryPath.empty() ? place.name
                                                                 : place.directoryPath + "/" + place.name).c_str(),
                                    nullptr);
        if (resolved != nullptr) real = resolved;
        std::free(resolved);
    }
    ::close(target);
    std::string directory, name;
    split(real, directory, name);
    if (real.empty() || !enter(place, AT_FDCWD, directory, name, "cannot follow the symbolic link", problem)) {
        if (problem.empty()) problem = errorText("cannot follow the symbolic link");
        return false;
    }
    struct stat there;
    if (::fstatat(place.directory, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(there, reached)) {
        problem = "changed while it was checked";
        return false;
    }
    place.ownership = ownershipOf(there);
    return true;
}

}  // namespace

bool Output_locate(const std::string& path, OutputPlace& place, std::string& problem) {
    std::string directory, name;
    split(path, directory, name);
    if (!enter(place, AT_FDCWD, directory, name, "cannot be created", problem)) return false;
    place.throughLink = false;
    place.ownership = FileOwnership();
    if (name.empty() || name == "." || name == "..") {
        place.kind = FileKind::Directory;
        return true;
    }
    struct stat info;
    if (::fstatat(place.directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) {
            problem = errorText("cannot be checked");
            return false;
        }
        place.kind = FileKind::Missing;
        return true;
    }
    if (S_ISLNK(info.st_mode)) return followLink(place, problem);
    place.kind = kindOf(info.st_mode);
    if (place.kind == FileKind::Regular) place.ownership = ownershipOf(info);
    return true;
}

void Output_release(OutputPlace& place) {
    if (place.directory >= 0) ::close(place.directory);
    place.directory = -1;
}

std::string Output_pathOf(const OutputPlace& place, const std::string& name) {
    const std::string& directory = place.directoryPath;
    if (directory.empty()) return name;
    return directory.back() == '/' ? directory + name : directory + "/" + name;
}

FileKind Output_kindAt(const OutputPlace& place, const std::string& name) {
    struct stat info;
    return ::fstatat(place.directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ? FileKind::Missing
                                                                                       : kindOf(info.st_mode);
}

size_t Output_nameMax(const OutputPlace& place) {
    const long most = ::fpathconf(place.directory, _PC_NAME_MAX);
    return most > 0 ? static_cast<size_t>(most) : kDefaultNameMax;
}

int Output_createNew(const OutputPlace& place, const std::string& name, std::string& problem) {
    // O_EXCL: never an existing file, so nothing is ever truncated (which on
    // some file systems makes the close flush the new data at once), and with
    // it no link is followed.
    const int descriptor =
        ::openat(place.directory, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (descriptor < 0) problem = errno == EEXIST ? std::string("exists") : errorText("cannot be created");
    return descriptor;
}

void File_copyOwnership(int descriptor, const FileOwnership& from, bool final) {
    if (!from.known) return;
    if (final) {
        // As root the owner too; else the group where the caller is a member.
        if (::fchown(descriptor, static_cast<uid_t>(from.owner), static_cast<gid_t>(from.group)) != 0) {
            (void)::fchown(descriptor, static_cast<uid_t>(-1), static_cast<gid_t>(from.group));
        }
        (void)::fchmod(descriptor, static_cast<mode_t>(from.mode));
    } else {
        (void)::fchmod(descriptor, static_cast<mode_t>((from.mode & 0700) | S_IRUSR | S_IWUSR));
    }
}

bool Output_isStill(const OutputPlace& place, const std::string& name, int descriptor) {
    struct stat there, open;
    return ::fstat(descriptor, &open) == 0 &&
           ::fstatat(place.directory, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(there, open);
}

bool Output_rename(const OutputPlace& place, const std::string& from, const std::string& to, bool replace,
                   std::string& problem) {
    const int at = place.directory;
    if (replace) {
        if (::renameat(at, from.c_str(), at, to.c_str()) == 0) return true;
        problem = errorText("cannot be put in place");
        return false;
    }
#ifdef RENAME_NOREPLACE
    if (::renameat2(at, from.c_str(), at, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) {
        problem = errno == EEXIST ? std::string("exists") : errorText("cannot be put in place");
        return false;
    }
#endif
    // A hard link fails on an existing name in one step too.
    if (::linkat(at, from.c_str(), at, to.c_str(), 0) == 0) {
        ::unlinkat(at, from.c_str(), 0);
        return true;
    }
    if (errno == EEXIST) {
        problem = "exists";
        return false;
    }
    // A file system without hard links: check, then rename.
    struct stat info;
    if (::fstatat(at, to.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        problem = "exists";
        return false;
    }
    if (::renameat(at, from.c_str(), at, to.c_str()) == 0) return true;
    problem = errorText("cannot be put in place");
    return false;
}

bool Output_syncDirectory(const OutputPlace& place, std::string& problem) {
    // Some file systems cannot flush a directory, nor can a directory held
    // without read access be flushed (EBADF); the rename stands anyway.
    if (::fsync(place.directory) == 0 || errno == EINVAL || errno == EROFS || errno == EBADF) return true;
    problem = errorText("cannot flush the directory");
    return false;
}

void Output_remove(const OutputPlace& place, const std::string& name) { ::unlinkat(place.directory, name.c_str(), 0); }

std::string File_nameOfDescriptor(int descriptor, const OutputPlace& place, const std::string& name,
                                  std::string& problem) {
    // Linux: the descriptor's entry in /proc opens the same file again.
    char procName[64];
    std::snprintf(procName, sizeof procName, "/proc/self/fd/%d", descriptor);
    struct stat open, named;
    if (::fstat(descriptor, &open) == 0 && ::stat(procName, &named) == 0 && sameFile(open, named)) return procName;
    // Elsewhere the file's own name, where only this user can change the
    // directory's names.
    struct stat directory;
    if (::fstat(place.directory, &directory) == 0 && directory.st_uid == ::geteuid() &&
        (directory.st_mode & (S_IWGRP | S_IWOTH)) == 0) {
        return Output_pathOf(place, name);
    }
    problem = "cannot be reopened safely here (no /proc/self/fd, and others may write to its directory)";
    return std::string();
}

bool File_syncDescriptor(int descriptor, std::string& problem) {
    if (::fsync(descriptor) == 0) return true;
    problem = errorText("cannot be written");
    return false;
}

int File_duplicate(int descriptor) { return ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0); }

bool File_close(int descriptor, std::string& problem) {
    if (::close(descriptor) == 0) return true;
    problem = errorText("cannot be written");
    return false;
}

long long File_size(int descriptor) {
    struct stat info;
    return ::fstat(descriptor, &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

// The result is dropped, so removing a name that is already gone is no error.
void File_remove(const std::string& path) { ::unlink(path.c_str()); }

}  // namespace zentap_tool
