#include "platform/created_file.h"

#include <sys/stat.h>

#include <cstdio>

#if !defined(_WIN32)
#include <unistd.h>
#endif

CreatedFile CreatedFile_note(const char* path) {
    if (path == nullptr || path[0] == '\0') return {nullptr, true};
#if defined(_WIN32)
    struct _stat64 info;
    const bool existed = _stat64(path, &info) == 0;
#else
    struct stat info;
    const bool existed = ::lstat(path, &info) == 0;
#endif
    return {path, existed};
}

void CreatedFile_removeIfEmpty(const CreatedFile& note) {
    if (note.path == nullptr || note.existed) return;
#if defined(_WIN32)
    struct _stat64 info;
    if (_stat64(note.path, &info) != 0 || (info.st_mode & _S_IFREG) == 0 || info.st_size != 0) return;
    std::remove(note.path);
#else
    // Not followed: a link put in its place is not ours to remove, nor
    // is a file of another owner or with other names.
    struct stat info;
    if (::lstat(note.path, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != 0 || info.st_nlink != 1 ||
        info.st_uid != ::geteuid()) {
        return;
    }
    ::unlink(note.path);
#endif
}
