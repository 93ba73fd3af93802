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
    SymbolicLink,  // only where links are not followed
    Other,
};

// Kind of what `path` names, symbolic links followed.
FileKind File_kind(const std::string& path);
// "a character device", "a FIFO", ... for messages.
const char* FileKind_description(FileKind kind);

bool File_exists(const std::string& path);
// True when both paths name the same existing file.
bool File_same(const std::string& a, const std::string& b);

// --- Outputs ---------------------------------------------------------------
// An output is created, written, flushed and renamed into place through
// descriptors: its directory, opened once, in which every name is looked up
// from then on, and the new file's own descriptor, from its creation to the
// rename. The system follows symbolic links itself, with its own checks (on
// Linux fs.protected_symlinks refuses another user's link in a sticky
// world-writable directory); the tool never resolves one by hand.

// Owner and permission bits of an existing file.
struct FileOwnership {
    bool known = false;
    unsigned long owner = 0;
    unsigned long group = 0;
    unsigned mode = 0;  // the permission bits (0777)
};

struct OutputPlace {
    int directory = -1;          // the directory that holds the output (POSIX)
    std::string directoryPath;   // the path it was reached by ("" for the current one)
    std::string name;            // the output's name in it
    FileKind kind = FileKind::Missing;  // what is there now
    bool throughLink = false;    // the path given is a symbolic link, followed to `name`
    FileOwnership ownership;     // of the regular file there
};

// Finds where writing `path` leads: the directory and name of the file there,
// a symbolic link followed as far as the system lets this process follow it
// (to the file it names, also one that does not exist yet). False with
// `problem` set when the system refuses a link or a directory on the way.
bool Output_locate(const std::string& path, OutputPlace& place, std::string& problem);
// Closes the directory of a place.
void Output_release(OutputPlace& place);
// The path of `name` in the place's directory, for messages and for code
// that takes paths.
std::string Output_pathOf(const OutputPlace& place, const std::string& name);
// Kind of what `name` in the place's directory is, a link not followed.
FileKind Output_kindAt(const OutputPlace& place, const std::string& name);
// Longest file name the place's directory takes.
size_t Output_nameMax(const OutputPlace& place);

// Creates `name` in the place's directory as a new empty file, readable and
// writable, never through a link; returns its descriptor, or -1 with
// `problem` "exists" when anything is there already, else the reason.
int Output_createNew(const OutputPlace& place, const std::string& name, std::string& problem);
// Gives the new file `descriptor` the permission bits of `from`, limited to
// the owner's while `final` is false (others get no access before the file
// is theirs), and with `final` the owner and group as well, where this
// process may set them.
void File_copyOwnership(int descriptor, const FileOwnership& from, bool final);
// True while `name` in the place's directory is still the file open as
// `descriptor` (same device and inode), not something put in its place.
bool Output_isStill(const OutputPlace& place, const std::string& name, int descriptor);
// Renames `from` to `to` within the place's directory in one step. With
// `replace`, an existing `to` is replaced atomically; without, the rename
// fails (problem "exists") if `to` exists by then.
bool Output_rename(const OutputPlace& place, const std::string& from, const std::string& to, bool replace,
                   std::string& problem);
// Flushes the place's directory, so that a rename inside it survives a power loss.
bool Output_syncDirectory(const OutputPlace& place, std::string& problem);
// Removes `name` from the place's directory (a link there is removed, not
// followed).
void Output_remove(const OutputPlace& place, const std::string& name);
// Whether a file may be renamed or removed while the tool holds it open: not
// on Windows, where the tool's descriptors keep every other handle from
// doing so (the name cannot be taken from it meanwhile).
#if defined(_WIN32)
constexpr bool kRenameWhileOpen = false;
#else
constexpr bool kRenameWhileOpen = true;
#endif
// A name that opens the very file open as `descriptor`, whatever happens to
// `name` in the place's directory meanwhile, for code that can only open
// files by name; empty when there is none (the problem says why).
std::string File_nameOfDescriptor(int descriptor, const OutputPlace& place, const std::string& name,
                                  std::string& problem);

// Flushes the file's data to the storage device.
bool File_syncDescriptor(int descriptor, std::string& problem);
// A second descriptor of the same open file; -1 when none can be had.
int File_duplicate(int descriptor);
// Closes a descriptor; false with `problem` set when the close reports an error.
bool File_close(int descriptor, std::string& problem);
// Size of the open file; -1 when unknown.
long long File_size(int descriptor);

void File_remove(const std::string& path);

}  // namespace zentap_tool

#endif
