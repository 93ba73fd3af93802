/*
 * Compares, replaces, cuts and positions files through Win32 and the Microsoft C runtime on
 * Windows and through POSIX calls elsewhere; each function keeps no state and reports any failure
 * as a plain false.
 */
#include "qrf/reader/named_file.h"

#if defined(_WIN32)
#include <windows.h>
#include <io.h>
#else
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#endif

namespace zentap {
namespace qrf {

namespace {

#if defined(_WIN32)
// Volume and file index, which name a file on Windows as device and inode
// numbers do on POSIX systems.
bool identity(const std::string& path, BY_HANDLE_FILE_INFORMATION* info) {
    // Access 0 asks for attributes only, and the three share flags let the open succeed beside
    // other handles that read, write or delete; FILE_FLAG_BACKUP_SEMANTICS lets directories open
    // too.
    HANDLE file = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool ok = GetFileInformationByHandle(file, info) != 0;
    CloseHandle(file);
    return ok;
}
#endif

}  // namespace

// False also covers a name that cannot be examined, such as a file not yet created, so it does not
// prove that the two differ.
bool NamedFile_same(const std::string& a, const std::string& b) {
#if defined(_WIN32)
    BY_HANDLE_FILE_INFORMATION first, second;
    return identity(a, &first) && identity(b, &second) && first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
#else
    struct stat first, second;
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
#endif
}

bool NamedFile_replace(const std::string& from, const std::string& to) {
#if defined(_WIN32)
    // Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of becoming a copy, as
    // rename does across file systems.
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
    return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

bool NamedFile_truncate(std::FILE* file, uint64_t length) {
    // The flush must come before the cut: bytes still in the stream's buffer would otherwise be
    // written later and could lengthen the file again.
    if (file == nullptr || length > static_cast<uint64_t>(INT64_MAX) || std::fflush(file) != 0) return false;
#if defined(_WIN32)
    return _chsize_s(_fileno(file), static_cast<__int64>(length)) == 0;
#else
    return ::ftruncate(fileno(file), static_cast<off_t>(length)) == 0;
#endif
}

bool seekFile(std::FILE* file, uint64_t offset) {
#if defined(_WIN32)
    return _fseeki64(file, static_cast<long long>(offset), SEEK_SET) == 0;
#else
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

}  // namespace qrf
}  // namespace zentap
