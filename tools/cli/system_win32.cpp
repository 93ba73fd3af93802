// The tool's system layer on Windows (see system.h). Paths are UTF-8: the
// program runs with the UTF-8 code page (its manifest, windows/zentap.manifest),
// and the wide-character calls used here are given the same names converted.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include "cli/posix_io.h"
#include "cli/system.h"

namespace zentap_tool {

namespace {

// Set once, by the first stop request; read by the recording loops.
std::atomic<int> stopSignal{0};

constexpr int kWatchedSignals[] = {SIGINT, SIGTERM, SIGBREAK};
constexpr size_t kNameMax = 255;  // NTFS and FAT long names

extern "C" void onStopSignal(int number) {
    int none = 0;
    stopSignal.compare_exchange_strong(none, number);
    // The next one takes the default action: the process ends at once.
    for (int watched : kWatchedSignals) std::signal(watched, SIG_DFL);
}

std::wstring wide(const std::string& text) {
    if (text.empty()) return std::wstring();
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0) {
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], length);
    }
    return out;
}

std::string errorText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

std::string lastErrorText(const char* what) {
    const DWORD code = GetLastError();
    char message[256] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, message,
                   sizeof message, nullptr);
    std::string text(message);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) text.pop_back();
    return std::string(what) + ": " + text;
}

bool statPath(const std::string& path, struct _stat64* info) { return ::_wstat64(wide(path).c_str(), info) == 0; }

// Volume and file index of an existing file, which name it on Windows as the
// device and inode numbers do on POSIX systems.
bool fileIdentity(const std::string& path, BY_HANDLE_FILE_INFORMATION* identity) {
    HANDLE file = CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool ok = GetFileInformationByHandle(file, identity) != 0;
    CloseHandle(file);
    return ok;
}

}  // namespace

void Stop_watchSignals() {
    for (int number : kWatchedSignals) std::signal(number, onStopSignal);
}

bool Stop_requested() { return stopSignal.load(std::memory_order_relaxed) != 0; }

std::string Stop_signalName() {
    switch (stopSignal.load(std::memory_order_relaxed)) {
        case 0: return std::string();
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        case SIGBREAK: return "SIGBREAK";
        default: return "signal " + std::to_string(stopSignal.load());
    }
}

bool Stop_interruptedRead(int error) { return error == EINTR && Stop_requested(); }

FileKind File_kind(const std::string& path) {
    struct _stat64 info;
    if (!statPath(path, &info)) return FileKind::Missing;
    switch (info.st_mode & _S_IFMT) {
        case _S_IFREG: return FileKind::Regular;
        case _S_IFDIR: return FileKind::Directory;
        case _S_IFCHR: return FileKind::CharacterDevice;
        case _S_IFIFO: return FileKind::Fifo;
        default: break;
    }
    return FileKind::Other;
}

const char* FileKind_description(FileKind kind) {
    switch (kind) {
        case FileKind::Missing: return "missing";
        case FileKind::Regular: return "a regular file";
        case FileKind::Directory: return "a directory";
        case FileKind::CharacterDevice: return "a character device";
        case FileKind::BlockDevice: return "a block device";
        case FileKind::Fifo: return "a pipe";
        case FileKind::Socket: return "a socket";
        case FileKind::SymbolicLink: return "a symbolic link";
        case FileKind::Other: break;
    }
    return "not a regular file";
}

bool File_exists(const std::string& path) {
    struct _stat64 info;
    return statPath(path, &info);
}

bool File_same(const std::string& a, const std::string& b) {
    BY_HANDLE_FILE_INFORMATION first, second;
    return fileIdentity(a, &first) && fileIdentity(b, &second) &&
           first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
}

std::string Output_pathOf(const OutputPlace& place, const std::string& name) {
    if (place.directoryPath.empty()) return name;
    const char last = place.directoryPath.back();
    return last == '/' || last == '\\' || last == ':' ? place.directoryPath + name : place.directoryPath + "\\" + name;
}

namespace {

std::string joined(const OutputPlace& place, const std::string& name) { return Output_pathOf(place, name); }

}  // namespace

// The tool's descriptors come from the C library's _wopen, which shares a
// file for reading and writing but not for deleting: while one is open no
// other handle can remove or rename the file, so its name keeps naming it.
// Windows follows its links itself when a file is opened.
bool Output_locate(const std::string& path, OutputPlace& place, std::string& /*problem*/) {
    const size_t slash = path.find_last_of("/\\:");
    place.directoryPath = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    place.name = slash == std::string::npos ? path : path.substr(slash + 1);
    place.throughLink = false;
    place.ownership = FileOwnership();
    place.kind = place.name.empty() || place.name == "." || place.name == ".." ? FileKind::Directory : File_kind(path);
    return true;
}

void Output_release(OutputPlace& /*place*/) {}

FileKind Output_kindAt(const OutputPlace& place, const std::string& name) { return File_kind(joined(place, name)); }

size_t Output_nameMax(const OutputPlace& /*place*/) { return kNameMax; }

int Output_createNew(const OutputPlace& place, const std::string& name, std::string& problem) {
    const int descriptor = ::_wopen(wide(joined(place, name)).c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY,
                                    _S_IREAD | _S_IWRITE);
    if (descriptor < 0) problem = errno == EEXIST ? std::string("exists") : errorText("cannot be created");
    return descriptor;
}

void File_copyOwnership(int /*descriptor*/, const FileOwnership& /*from*/, bool /*final*/) {
    // A new file takes its permissions from its folder's inherited ACL.
}

bool Output_isStill(const OutputPlace& place, const std::string& name, int descriptor) {
    const HANDLE file = reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor));
    BY_HANDLE_FILE_INFORMATION open, named;
    return file != INVALID_HANDLE_VALUE && GetFileInformationByHandle(file, &open) != 0 &&
           fileIdentity(joined(place, name), &named) && open.dwVolumeSerialNumber == named.dwVolumeSerialNumber &&
           open.nFileIndexHigh == named.nFileIndexHigh && open.nFileIndexLow == named.nFileIndexLow;
}

bool Output_rename(const OutputPlace& place, const std::string& from, const std::string& to, bool replace,
                   std::string& problem) {
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    if (MoveFileExW(wide(joined(place, from)).c_str(), wide(joined(place, to)).c_str(), flags) != 0) return true;
    const DWORD error = GetLastError();
    if (!replace && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)) {
        problem = "exists";
        return false;
    }
    problem = lastErrorText("cannot be put in place");
    return false;
}

bool Output_syncDirectory(const OutputPlace& /*place*/, std::string& /*problem*/) {
    // MOVEFILE_WRITE_THROUGH already waits for the rename to reach the disk.
    return true;
}

void Output_remove(const OutputPlace& place, const std::string& name) { ::_wunlink(wide(joined(place, name)).c_str()); }

std::string File_nameOfDescriptor(int /*descriptor*/, const OutputPlace& place, const std::string& name,
                                  std::string& /*problem*/) {
    // The file stays open without delete sharing until it is renamed: its
    // name cannot be given to another file meanwhile.
    return joined(place, name);
}

bool File_syncDescriptor(int descriptor, std::string& problem) {
    if (::_commit(descriptor) == 0) return true;
    problem = errorText("cannot be written");
    return false;
}

int File_duplicate(int descriptor) { return ::_dup(descriptor); }

bool File_close(int descriptor, std::string& problem) {
    if (::_close(descriptor) == 0) return true;
    problem = errorText("cannot be written");
    return false;
}

long long File_size(int descriptor) { return ::_filelengthi64(descriptor); }

void File_remove(const std::string& path) { ::_wunlink(wide(path).c_str()); }

namespace {

// The handle of a descriptor (errno EBADF when it has none), and the
// explicit offset of an OVERLAPPED read or write: every positioned call
// names its offset, so the handle's own position does not matter. One call
// moves at most 1 GiB.
HANDLE positionedCall(int descriptor, int64_t offset, size_t length, OVERLAPPED& at, DWORD& chunk) {
    const HANDLE file = reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor));
    if (file == INVALID_HANDLE_VALUE) errno = EBADF;
    at = OVERLAPPED{};
    at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
    chunk = length > 0x40000000u ? 0x40000000u : static_cast<DWORD>(length);
    return file;
}

}  // namespace

long long Posix_pwrite(int descriptor, const void* bytes, size_t length, int64_t offset) {
    OVERLAPPED at;
    DWORD chunk = 0;
    const HANDLE file = positionedCall(descriptor, offset, length, at, chunk);
    if (file == INVALID_HANDLE_VALUE) return -1;
    DWORD wrote = 0;
    if (WriteFile(file, bytes, chunk, &wrote, &at) == 0) {
        errno = GetLastError() == ERROR_DISK_FULL ? ENOSPC : EIO;
        return -1;
    }
    return static_cast<long long>(wrote);
}

long long Posix_pread(int descriptor, void* bytes, size_t length, int64_t offset) {
    OVERLAPPED at;
    DWORD chunk = 0;
    const HANDLE file = positionedCall(descriptor, offset, length, at, chunk);
    if (file == INVALID_HANDLE_VALUE) return -1;
    DWORD got = 0;
    if (ReadFile(file, bytes, chunk, &got, &at) == 0) {
        if (GetLastError() == ERROR_HANDLE_EOF) return 0;
        errno = EIO;
        return -1;
    }
    return static_cast<long long>(got);
}

}  // namespace zentap_tool
