/* A library for LD_PRELOAD that logs what a program does to the files it
 * records: every write, positioned or gathered, every sync, truncation and
 * rename, in the order the kernel saw them, with the bytes written kept in a
 * side file. The crash-state test replays the log to build the files a power
 * cut or a crash could leave.
 *
 * Environment (nothing is logged without the first three):
 *   ZENTAP_WRITE_LOG        the log, one line per operation
 *   ZENTAP_WRITE_LOG_DATA   the bytes of the logged writes, one after the other
 *   ZENTAP_WRITE_LOG_WATCH  files whose path begins with this are followed
 *   ZENTAP_WRITE_LOG_INPUT  reads of this file are logged (how far the
 *                           program had got through its input, and when)
 *
 * Log lines, fields separated by one space; TIME is CLOCK_MONOTONIC in ns,
 * SEQ the line's number from 0, FILE a number per followed file (its inode):
 *   SEQ TIME open FILE TRUNCATED
 *   SEQ TIME write FILE OFFSET LENGTH DATA_OFFSET
 *   SEQ TIME truncate FILE LENGTH
 *   SEQ TIME sync FILE COVERS          every line before COVERS is on the disk
 *   SEQ TIME range FILE                sync_file_range: write-out started only
 *   SEQ TIME rename FILE               the file took another name (a followed one)
 *   SEQ TIME close FILE
 *   SEQ TIME read TOTAL                bytes read from the input so far
 *   SEQ TIME mark INDEX VALUE          from the program, see zentap_write_log_mark
 *
 * A file is followed from an open of a name that begins with the prefix
 * (relative names taken from their directory), and then through every
 * descriptor for it: opened again under any name, or duplicated.
 *
 * Reads and writes of the standard C streams reach the kernel from inside the
 * C library, past any preloaded function: a stream opened on a followed file
 * is therefore made a stream of functions (fopencookie) over the same
 * descriptor, with the same buffering, whose writes are logged here.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

enum { MAX_DESCRIPTORS = 4096, MAX_FILES = 64, MAX_STREAMS = 64 };

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static int logFd = -1;
static int dataFd = -1;
static uint64_t dataEnd;
static uint64_t sequence;
static char watch[4096];
static char input[4096];
static uint64_t inputTotal;
/* Per descriptor: the followed file's number + 1, 0 when not followed;
 * whether it appends; whether it reads the input. */
static int followed[MAX_DESCRIPTORS];
static unsigned char appending[MAX_DESCRIPTORS];
static unsigned char reading[MAX_DESCRIPTORS];
static struct {
    dev_t device;
    ino_t inode;
} files[MAX_FILES];
static int fileCount;
static struct {
    FILE* stream;
    int fd;
} streams[MAX_STREAMS];

/* The functions of the C library this one stands in front of. */
#define REAL(name) static __typeof__(name)* real_##name
REAL(open);
REAL(open64);
REAL(openat);
REAL(openat64);
REAL(close);
REAL(dup);
REAL(dup2);
REAL(dup3);
REAL(fcntl);
REAL(fcntl64);
REAL(write);
REAL(pwrite);
REAL(pwrite64);
REAL(writev);
REAL(pwritev);
REAL(pwritev64);
REAL(pwritev2);
REAL(read);
REAL(lseek);
REAL(fsync);
REAL(fdatasync);
REAL(sync_file_range);
REAL(ftruncate);
REAL(ftruncate64);
REAL(rename);
REAL(fopen);
REAL(fopen64);
REAL(fdopen);
REAL(fileno);
REAL(fileno_unlocked);

#define RESOLVE(name)                                                   \
    do {                                                                \
        if (real_##name == NULL) *(void**)&real_##name = dlsym(RTLD_NEXT, #name); \
    } while (0)

static int64_t now(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

static void put(int fd, const void* bytes, size_t count) {
    const char* at = bytes;
    while (count > 0) {
        const long wrote = syscall(SYS_write, fd, at, count);
        if (wrote <= 0) {
            if (wrote < 0 && errno == EINTR) continue;
            return;
        }
        at += wrote;
        count -= (size_t)wrote;
    }
}

/* One log line; called with the lock held. */
static void logLine(int64_t time, const char* format, ...) {
    char line[512];
    int used = snprintf(line, sizeof line, "%llu %lld ", (unsigned long long)sequence++, (long long)time);
    va_list args;
    va_start(args, format);
    used += vsnprintf(line + used, sizeof line - (size_t)used, format, args);
    va_end(args);
    line[used++] = '\n';
    put(logFd, line, (size_t)used);
}

__attribute__((constructor)) static void setUp(void) {
    const char* logPath = getenv("ZENTAP_WRITE_LOG");
    const char* dataPath = getenv("ZENTAP_WRITE_LOG_DATA");
    const char* watchPrefix = getenv("ZENTAP_WRITE_LOG_WATCH");
    const char* inputPath = getenv("ZENTAP_WRITE_LOG_INPUT");
    if (logPath == NULL || dataPath == NULL || watchPrefix == NULL || strlen(watchPrefix) >= sizeof watch) return;
    if (inputPath != NULL && strlen(inputPath) < sizeof input) strcpy(input, inputPath);
    strcpy(watch, watchPrefix);
    logFd = (int)syscall(SYS_openat, AT_FDCWD, logPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    dataFd = (int)syscall(SYS_openat, AT_FDCWD, dataPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (logFd < 0 || dataFd < 0) {
        fprintf(stderr, "write log: cannot open %s or %s\n", logPath, dataPath);
        _exit(125);
    }
    /* A program this one starts would open the log again, from its start:
     * it is not followed. */
    unsetenv("ZENTAP_WRITE_LOG");
    unsetenv("ZENTAP_WRITE_LOG_DATA");
    unsetenv("ZENTAP_WRITE_LOG_WATCH");
    unsetenv("ZENTAP_WRITE_LOG_INPUT");
}

static int active(void) { return logFd >= 0; }

static int fileOf(int fd) { return fd >= 0 && fd < MAX_DESCRIPTORS ? followed[fd] - 1 : -1; }

/* The followed file's number for this descriptor's inode, a new one if need
 * be; with the lock held. */
static int numberFor(int fd) {
    struct stat info;
    if (fstat(fd, &info) != 0) return -1;
    for (int i = 0; i < fileCount; ++i) {
        if (files[i].device == info.st_dev && files[i].inode == info.st_ino) return i;
    }
    if (fileCount == MAX_FILES) return -1;
    files[fileCount].device = info.st_dev;
    files[fileCount].inode = info.st_ino;
    return fileCount++;
}

/* The followed file with this descriptor's inode, or -1; with the lock held. */
static int knownNumber(int fd) {
    struct stat info;
    if (fstat(fd, &info) != 0) return -1;
    for (int i = 0; i < fileCount; ++i) {
        if (files[i].device == info.st_dev && files[i].inode == info.st_ino) return i;
    }
    return -1;
}

/* `path` as opened from `directory`, whole: a name relative to a directory
 * descriptor or to the working directory gets that directory in front. */
static const char* wholePath(int directory, const char* path, char* buffer, size_t size) {
    if (path[0] == '/') return path;
    char base[4096];
    ssize_t length;
    if (directory == AT_FDCWD) {
        if (getcwd(base, sizeof base) == NULL) return path;
        length = (ssize_t)strlen(base);
    } else {
        char link[64];
        snprintf(link, sizeof link, "/proc/self/fd/%d", directory);
        length = readlink(link, base, sizeof base - 1);
        if (length < 0) return path;
        base[length] = '\0';
    }
    snprintf(buffer, size, "%s/%s", base, path);
    return buffer;
}

static void opened(int directory, int fd, const char* path, int flags, int64_t time) {
    if (!active() || fd < 0 || fd >= MAX_DESCRIPTORS || path == NULL) return;
    char buffer[8192];
    const char* whole = wholePath(directory, path, buffer, sizeof buffer);
    pthread_mutex_lock(&lock);
    /* What the descriptor's number was before (closed where this library
     * did not see it) is forgotten. */
    followed[fd] = 0;
    appending[fd] = 0;
    reading[fd] = 0;
    if (input[0] != '\0' && strcmp(whole, input) == 0) {
        reading[fd] = 1;
    } else {
        /* A file whose name begins with the prefix, or one followed already
         * (opened again under another name). */
        const int number = strncmp(whole, watch, strlen(watch)) == 0 ? numberFor(fd) : knownNumber(fd);
        if (number >= 0) {
            followed[fd] = number + 1;
            appending[fd] = (flags & O_APPEND) != 0;
            logLine(time, "open %d %d", number, (flags & O_TRUNC) != 0 && (flags & O_ACCMODE) != O_RDONLY);
        }
    }
    pthread_mutex_unlock(&lock);
}

/* A new descriptor for the same open file: it is followed as the old one. */
static void duplicated(int fd, int copy) {
    if (!active() || fd < 0 || fd >= MAX_DESCRIPTORS || copy < 0 || copy >= MAX_DESCRIPTORS || fd == copy) return;
    pthread_mutex_lock(&lock);
    followed[copy] = followed[fd];
    appending[copy] = appending[fd];
    reading[copy] = reading[fd];
    pthread_mutex_unlock(&lock);
}

int dup(int fd) {
    RESOLVE(dup);
    const int copy = real_dup(fd);
    duplicated(fd, copy);
    return copy;
}

int dup2(int fd, int copy) {
    RESOLVE(dup2);
    const int result = real_dup2(fd, copy);
    duplicated(fd, result);
    return result;
}

int dup3(int fd, int copy, int flags) {
    RESOLVE(dup3);
    const int result = real_dup3(fd, copy, flags);
    duplicated(fd, result);
    return result;
}

/* fcntl passes its third argument through as it came: an int or a pointer,
 * which the calling convention passes alike. */
static int control(int (*real)(int, int, ...), int fd, int command, va_list args) {
    void* argument = va_arg(args, void*);
    const int result = real(fd, command, argument);
    if (command == F_DUPFD || command == F_DUPFD_CLOEXEC) duplicated(fd, result);
    return result;
}

int fcntl(int fd, int command, ...) {
    RESOLVE(fcntl);
    va_list args;
    va_start(args, command);
    const int result = control(real_fcntl, fd, command, args);
    va_end(args);
    return result;
}

int fcntl64(int fd, int command, ...) {
    RESOLVE(fcntl64);
    if (real_fcntl64 == NULL) RESOLVE(fcntl);
    va_list args;
    va_start(args, command);
    const int result = control(real_fcntl64 != NULL ? real_fcntl64 : real_fcntl, fd, command, args);
    va_end(args);
    return result;
}

static int isInput(int fd) { return fd >= 0 && fd < MAX_DESCRIPTORS && reading[fd]; }

static int modeOf(int flags, va_list args) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, int) : 0;
}

int open(const char* path, int flags, ...) {
    RESOLVE(open);
    va_list args;
    va_start(args, flags);
    const int mode = modeOf(flags, args);
    va_end(args);
    const int64_t time = now();
    const int fd = real_open(path, flags, mode);
    opened(AT_FDCWD, fd, path, flags, time);
    return fd;
}

int open64(const char* path, int flags, ...) {
    RESOLVE(open64);
    va_list args;
    va_start(args, flags);
    const int mode = modeOf(flags, args);
    va_end(args);
    const int64_t time = now();
    const int fd = real_open64(path, flags, mode);
    opened(AT_FDCWD, fd, path, flags, time);
    return fd;
}

int openat(int directory, const char* path, int flags, ...) {
    RESOLVE(openat);
    va_list args;
    va_start(args, flags);
    const int mode = modeOf(flags, args);
    va_end(args);
    const int64_t time = now();
    const int fd = real_openat(directory, path, flags, mode);
    opened(directory, fd, path, flags, time);
    return fd;
}

int openat64(int directory, const char* path, int flags, ...) {
    RESOLVE(openat64);
    va_list args;
    va_start(args, flags);
    const int mode = modeOf(flags, args);
    va_end(args);
    const int64_t time = now();
    const int fd = real_openat64(directory, path, flags, mode);
    opened(directory, fd, path, flags, time);
    return fd;
}

int creat(const char* path, mode_t mode) { return open(path, O_WRONLY | O_CREAT | O_TRUNC, mode); }

int __open_2(const char* path, int flags) { return open(path, flags); }
int __open64_2(const char* path, int flags) { return open64(path, flags); }

int close(int fd) {
    RESOLVE(close);
    if (!active() || fd < 0 || fd >= MAX_DESCRIPTORS || (followed[fd] == 0 && !reading[fd])) return real_close(fd);
    pthread_mutex_lock(&lock);
    const int file = fileOf(fd);
    const int64_t time = now();
    const int result = real_close(fd);
    if (file >= 0) logLine(time, "close %d", file);
    followed[fd] = 0;
    appending[fd] = 0;
    reading[fd] = 0;
    pthread_mutex_unlock(&lock);
    return result;
}

/* Logs `done` bytes of the pieces written at `offset` (-1: at the
 * descriptor's position before the write, `before`). With the lock held. */
static void logWrite(int file, int64_t time, int64_t offset, const struct iovec* pieces, int count, ssize_t done) {
    if (done <= 0) return;
    logLine(time, "write %d %lld %lld %llu", file, (long long)offset, (long long)done, (unsigned long long)dataEnd);
    size_t left = (size_t)done;
    for (int i = 0; i < count && left > 0; ++i) {
        const size_t take = pieces[i].iov_len < left ? pieces[i].iov_len : left;
        put(dataFd, pieces[i].iov_base, take);
        left -= take;
    }
    dataEnd += (uint64_t)done;
}

/* Where a write at the descriptor's position lands; with the lock held. */
static int64_t positionOf(int fd) {
    RESOLVE(lseek);
    if (appending[fd]) {
        struct stat info;
        return fstat(fd, &info) == 0 ? (int64_t)info.st_size : -1;
    }
    return (int64_t)real_lseek(fd, 0, SEEK_CUR);
}

ssize_t write(int fd, const void* bytes, size_t count) {
    RESOLVE(write);
    const int file = active() ? fileOf(fd) : -1;
    if (file < 0) return real_write(fd, bytes, count);
    pthread_mutex_lock(&lock);
    const int64_t time = now();
    const int64_t offset = positionOf(fd);
    const ssize_t done = real_write(fd, bytes, count);
    const struct iovec piece = {(void*)bytes, count};
    logWrite(file, time, offset, &piece, 1, done);
    pthread_mutex_unlock(&lock);
    return done;
}

ssize_t pwrite(int fd, const void* bytes, size_t count, off_t offset) {
    RESOLVE(pwrite);
    const int file = active() ? fileOf(fd) : -1;
    if (file < 0) return real_pwrite(fd, bytes, count, offset);
    pthread_mutex_lock(&lock);
    const int64_t time = now();
    const ssize_t done = real_pwrite(fd, bytes, count, offset);
    const struct iovec piece = {(void*)bytes, count};
    logWrite(file, time, offset, &piece, 1, done);
    pthread_mutex_unlock(&lock);
    return done;
}

ssize_t pwrite64(int fd, const void* bytes, size_t count, off64_t offset) {
    RESOLVE(pwrite64);
    const int file = active() ? fileOf(fd) : -1;
    if (file < 0) return real_pwrite64(fd, bytes, count, offset);
    pthread_mutex_lock(&lock);
    const int64_t time = now();
    const ssize_t done = real_pwrite64(fd, bytes, count, offset);
    const struct iovec piece = {(void*)bytes, count};
    logWrite(file, time, offset, &piece, 1, done);
    pthread_mutex_unlock(&lock);
    return done;
}

ssize_t writev(int fd, const struct iovec* pieces, int count) {
    RESOLVE(writev);
    const int file = active() ? fileOf(fd) : -1;
    if (file < 0) return real_writev(fd, pieces, count);
    pthread_mutex_lock(&lock);
    const int64_t time = now();
    const int64_t offset = positionOf(fd);
    const ssize_t done = real_writev(fd, pieces, count);
    logWrite(file, time, offset, pieces, count, done);
    pthread_mutex_unlock(&lock);
    return done;
}

ssize_t pwritev(int fd, const struct iovec* pieces, int count, off_t offset) {
    RESOLVE(pwritev);
    const int file = active() ? fileOf(fd) : -1;
    if (file < 0) return real_pwritev(fd, pieces, count, offset);
    pthread_mutex_lock(&lock);
    const int64_t time = now();
    const ssize_t done = real_pwritev(fd, pieces, count, offset);
    logWrite(file, time, offset, pieces, count, done);
    pthread_mutex_unlock(&lock);
    return done;
}

ssize_t pwritev64(int fd, const struct iovec* pieces, int count, off64_t offset) {
    RESOLVE(pwritev64);
    const int file = active() ? fileOf(fd) : -1;
    if (file < 0) return real_pwritev64(fd, pieces, count, offset);
    pthread_mutex_lock(&lock);
    const int64_t time = now();
    const ssize_t done = real_pwritev64(fd, pieces, count, offset);
    logWrite(file, time, offset, pieces, count, done);
    pthread_mutex_unlock(&lock);
    return done;
}

ssize_t pwritev2(int fd, const struct iovec* pieces, int count, off_t offset, int flags) {
    RESOLVE(pwritev2);
    const int file = active() ? fileOf(fd) : -1;
    if (file < 0) return real_pwritev2(fd, pieces, count, offset, flags);
    pthread_mutex_lock(&lock);
    const int64_t time = now();
    const int64_t at = offset == -1 ? positionOf(fd) : offset;
    const ssize_t done = real_pwritev2(fd, pieces, count, offset, flags);
    logWrite(file, time, at, pieces, count, done);
    pthread_mutex_unlock(&lock);
    return done;
}

ssize_t read(int fd, void* bytes, size_t count) {
    RESOLVE(read);
    const ssize_t done = real_read(fd, bytes, count);
    if (done > 0 && active() && isInput(fd)) {
        pthread_mutex_lock(&lock);
        inputTotal += (uint64_t)done;
        logLine(now(), "read %llu", (unsigned long long)inputTotal);
        pthread_mutex_unlock(&lock);
    }
    return done;
}

off_t lseek(int fd, off_t offset, int whence) {
    RESOLVE(lseek);
    return real_lseek(fd, offset, whence);
}

/* A sync covers what the kernel had been given when it was called; it is
 * logged when it returns, with the first line it does not cover. */
static int synced(int fd, int (*call)(int)) {
    const int file = active() ? fileOf(fd) : -1;
    if (file < 0) return call(fd);
    pthread_mutex_lock(&lock);
    const uint64_t covers = sequence;
    pthread_mutex_unlock(&lock);
    const int result = call(fd);
    if (result == 0) {
        pthread_mutex_lock(&lock);
        logLine(now(), "sync %d %llu", file, (unsigned long long)covers);
        pthread_mutex_unlock(&lock);
    }
    return result;
}

int fsync(int fd) {
    RESOLVE(fsync);
    return synced(fd, real_fsync);
}

int fdatasync(int fd) {
    RESOLVE(fdatasync);
    return synced(fd, real_fdatasync);
}

int sync_file_range(int fd, off64_t offset, off64_t count, unsigned int flags) {
    RESOLVE(sync_file_range);
    const int file = active() ? fileOf(fd) : -1;
    const int result = real_sync_file_range(fd, offset, count, flags);
    if (file >= 0 && result == 0) {
        pthread_mutex_lock(&lock);
        logLine(now(), "range %d", file);
        pthread_mutex_unlock(&lock);
    }
    return result;
}

static int truncated(int fd, int64_t length, int result) {
    const int file = active() ? fileOf(fd) : -1;
    if (file >= 0 && result == 0) logLine(now(), "truncate %d %lld", file, (long long)length);
    return result;
}

int ftruncate(int fd, off_t length) {
    RESOLVE(ftruncate);
    pthread_mutex_lock(&lock);
    const int result = truncated(fd, length, real_ftruncate(fd, length));
    pthread_mutex_unlock(&lock);
    return result;
}

int ftruncate64(int fd, off64_t length) {
    RESOLVE(ftruncate64);
    pthread_mutex_lock(&lock);
    const int result = truncated(fd, length, real_ftruncate64(fd, length));
    pthread_mutex_unlock(&lock);
    return result;
}

/* The followed file that `path` names before a rename, or -1. */
static int fileAt(int directory, const char* path) {
    struct stat info;
    if (!active() || fstatat(directory, path, &info, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    for (int i = 0; i < fileCount; ++i) {
        if (files[i].device == info.st_dev && files[i].inode == info.st_ino) return i;
    }
    return -1;
}

static int renamed(int directory, const char* from, int toDirectory, const char* to, unsigned int flags) {
    pthread_mutex_lock(&lock);
    const int file = fileAt(directory, from);
    const int64_t time = now();
    const int result = flags == 0 && directory == AT_FDCWD && toDirectory == AT_FDCWD
                           ? real_rename(from, to)
                           : (int)syscall(SYS_renameat2, directory, from, toDirectory, to, flags);
    if (file >= 0 && result == 0) logLine(time, "rename %d", file);
    pthread_mutex_unlock(&lock);
    return result;
}

int rename(const char* from, const char* to) {
    RESOLVE(rename);
    return renamed(AT_FDCWD, from, AT_FDCWD, to, 0);
}

int renameat(int directory, const char* from, int toDirectory, const char* to) {
    RESOLVE(rename);
    return renamed(directory, from, toDirectory, to, 0);
}

int renameat2(int directory, const char* from, int toDirectory, const char* to, unsigned int flags) {
    RESOLVE(rename);
    return renamed(directory, from, toDirectory, to, flags);
}

/* Streams over followed descriptors: the cookie is the descriptor. */
static ssize_t streamRead(void* cookie, char* bytes, size_t count) {
    RESOLVE(read);
    return real_read((int)(intptr_t)cookie, bytes, count);
}

static ssize_t streamWrite(void* cookie, const char* bytes, size_t count) {
    const ssize_t done = write((int)(intptr_t)cookie, bytes, count);
    /* A stream of functions takes 0 as a failure. */
    return done < 0 ? 0 : done;
}

static int streamSeek(void* cookie, off64_t* offset, int whence) {
    RESOLVE(lseek);
    const off_t at = real_lseek((int)(intptr_t)cookie, (off_t)*offset, whence);
    if (at < 0) return -1;
    *offset = at;
    return 0;
}

static int streamClose(void* cookie) {
    const int fd = (int)(intptr_t)cookie;
    pthread_mutex_lock(&lock);
    for (int i = 0; i < MAX_STREAMS; ++i) {
        if (streams[i].stream != NULL && streams[i].fd == fd) streams[i].stream = NULL;
    }
    pthread_mutex_unlock(&lock);
    return close(fd);
}

/* A stream of functions over `fd` in place of the C library's own, with its
 * buffer: the file's block size, as the C library gives its streams. */
static FILE* streamOver(int fd, const char* mode) {
    static const cookie_io_functions_t functions = {streamRead, streamWrite, streamSeek, streamClose};
    FILE* stream = fopencookie((void*)(intptr_t)fd, mode, functions);
    if (stream == NULL) return NULL;
    struct stat info;
    if (fstat(fd, &info) == 0 && info.st_blksize > 0) setvbuf(stream, NULL, _IOFBF, (size_t)info.st_blksize);
    pthread_mutex_lock(&lock);
    for (int i = 0; i < MAX_STREAMS; ++i) {
        if (streams[i].stream == NULL) {
            streams[i].stream = stream;
            streams[i].fd = fd;
            break;
        }
    }
    pthread_mutex_unlock(&lock);
    return stream;
}

static int writable(const char* mode) { return strpbrk(mode, "wa+") != NULL; }

FILE* fdopen(int fd, const char* mode) {
    RESOLVE(fdopen);
    if (!active() || fileOf(fd) < 0 || !writable(mode)) return real_fdopen(fd, mode);
    return streamOver(fd, mode);
}

static FILE* openStream(FILE* (*real)(const char*, const char*), const char* path, const char* mode) {
    char buffer[8192];
    if (!active() || path == NULL || !writable(mode) ||
        strncmp(wholePath(AT_FDCWD, path, buffer, sizeof buffer), watch, strlen(watch)) != 0) {
        return real(path, mode);
    }
    int flags = strchr(mode, '+') != NULL ? O_RDWR : O_WRONLY;
    if (mode[0] == 'w') flags |= O_CREAT | O_TRUNC;
    if (mode[0] == 'a') flags |= O_CREAT | O_APPEND;
    if (strchr(mode, 'x') != NULL) flags |= O_EXCL;
    if (strchr(mode, 'e') != NULL) flags |= O_CLOEXEC;
    const int fd = open(path, flags, 0666);
    if (fd < 0) return NULL;
    FILE* stream = streamOver(fd, mode);
    if (stream == NULL) close(fd);
    return stream;
}

FILE* fopen(const char* path, const char* mode) {
    RESOLVE(fopen);
    return openStream(real_fopen, path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
    RESOLVE(fopen64);
    return openStream(real_fopen64, path, mode);
}

/* The descriptor under a stream of functions made here. */
static int streamDescriptor(FILE* stream) {
    int fd = -1;
    pthread_mutex_lock(&lock);
    for (int i = 0; i < MAX_STREAMS; ++i) {
        if (streams[i].stream == stream) fd = streams[i].fd;
    }
    pthread_mutex_unlock(&lock);
    return fd;
}

int fileno(FILE* stream) {
    RESOLVE(fileno);
    const int fd = streamDescriptor(stream);
    return fd >= 0 ? fd : real_fileno(stream);
}

int fileno_unlocked(FILE* stream) {
    RESOLVE(fileno_unlocked);
    const int fd = streamDescriptor(stream);
    return fd >= 0 ? fd : real_fileno_unlocked(stream);
}

/* Lets the program put a line of its own in the log (the crash-state
 * client: each frame it has handed over, with its timestamp); found with
 * dlsym, so a program runs the same without this library. */
void zentap_write_log_mark(uint64_t index, int64_t value) {
    if (!active()) return;
    pthread_mutex_lock(&lock);
    logLine(now(), "mark %llu %lld", (unsigned long long)index, (long long)value);
    pthread_mutex_unlock(&lock);
}
