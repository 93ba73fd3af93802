// What the tool needs from the operating system beyond the C++ library:
// stop requests from signals, and the file operations that put an output in
// place safely. system_posix.cpp implements it for POSIX systems; a port to
// another system replaces that one file.
#ifndef ZENTAP_TOOL_SYSTEM_H
#define ZENTAP_TOOL_SYSTEM_H

#include <cstddef>
#include <string>

namespace zentap_tool {

// --- Stop requests ---------------------------------------------------------
// After Stop_watchSignals(), the first SIGINT, SIGTERM or SIGHUP sets a
// process-wide flag and nothing else: the command polls Stop_requested()
// between frames, treats the input as ended there and completes its output.
// A blocking read of the input returns early (the handler does not restart
// it), and the readers then report the end of their input. The first signal
// also restores the default action of all three, so a second one ends the
// process at once.
void Stop_watchSignals();
bool Stop_requested();
// "SIGINT", "SIGTERM" or "SIGHUP"; empty while no stop was requested.
std::string Stop_signalName();
// A read that failed with errno `error` was cut short by a stop request:
// the input is to be taken as ended rather than as unreadable.
bool Stop_interruptedRead(int error);

// --- Files ---------------------------------------------------------------
enum class FileKind {
    Missing,
    Regular,
    Directory,
    CharacterDevice,
    BlockDevice,
    Fifo,
    Socket,
    Other,
};

// Kind of what `path` names, symbolic links followed.
FileKind File_kind(const std::string& path);
// "a character device", "a FIFO", ... for messages.
const char* FileKind_description(FileKind kind);

bool File_exists(const std::string& path);
// True when both paths name the same existing file.
bool File_same(const std::string& a, const std::string& b);

// The path that writing to `path` would reach: symbolic links along the
// last component followed (also a dangling one, to the file it would
// create). False with `problem` set for a loop of links.
bool File_resolveLinks(const std::string& path, std::string& resolved, std::string& problem);

// Longest file name the directory `directory` ("" for the current one) takes.
size_t Directory_nameMax(const std::string& directory);

// Creates `path` as a new empty file with the permissions a new file gets;
// fails (errno EEXIST) when anything is there already.
bool File_createNew(const std::string& path, std::string& problem);

// Flushes the file's data to the storage device.
bool File_sync(const std::string& path, std::string& problem);
// Flushes a directory, so that a rename inside it survives a power loss.
bool Directory_sync(const std::string& directory, std::string& problem);

// Renames `from` to `to` in one step. With `replace`, an existing `to` is
// replaced atomically; without, the rename fails (problem "exists") if `to`
// exists by then.
bool File_rename(const std::string& from, const std::string& to, bool replace, std::string& problem);

void File_remove(const std::string& path);

}  // namespace zentap_tool

#endif
