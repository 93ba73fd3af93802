/*
 * Keeps the list of a recording's segments in a text journal that survives a crash, one line per
 * change, where a later line for a name overrides the earlier one. Opening takes a lock, reads the
 * lines, drops entries whose file no longer matches and writes the journal anew. After that each
 * change goes into the list in memory first and then to the end of the file, flushed before the
 * call returns. When history outweighs the live entries, the whole file is replaced by a fresh
 * one. Appending works only after a successful open, since the rewrite is what opens the
 * descriptor it uses.
 */
#include "cli/segment_journal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "cli/posix_io.h"

#if defined(_WIN32)
#include <share.h>
#include <windows.h>
#else
#include <sys/file.h>
#endif

namespace zentap_tool {

namespace {

constexpr const char* kHeader = "zentap-journal 1";
constexpr const char* kRemovedState = "removed";
// Keeps a short journal from being rewritten at every change. With 10 entries the limit is 2 * 10
// + 64 = 84 lines: a rewrite leaves 11, and the 74th update after it brings the next one.
constexpr size_t kSlackLines = 64;

bool wordChar(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'; }

// Lines are split at white space, so blanks, control bytes and the escape sign itself become % and
// two hex digits: "a b" is written as "a%20b". Bytes above 0x7F pass unchanged, so UTF-8 names
// stay readable; the cast keeps them from comparing as negative where char is signed.
std::string encode(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F || c == '%') {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        } else {
            out += c;
        }
    }
    return out;
}

// Undoes encode, and takes upper case digits only, as encode writes them. "%41" gives 4, then 4 *
// 16 + 1 = 0x41. An escape cut off at the end, such as "%4", fails; `out` may then hold a part of
// the text.
bool decodeBytes(const std::string& text, std::string& out) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return false;
        unsigned value = 0;
        for (size_t k = 1; k <= 2; ++k) {
            const char h = text[i + k];
            value <<= 4;
            if (h >= '0' && h <= '9') value |= static_cast<unsigned>(h - '0');
            else if (h >= 'A' && h <= 'F') value |= static_cast<unsigned>(h - 'A' + 10);
            else return false;
        }
        out += static_cast<char>(value);
        i += 2;
    }
    return true;
}

// A file name in the segments' directory, nothing outside it.
bool decodeName(const std::string& text, std::string& out) {
    // Tested after decoding, so that a separator written as %2F is caught too.
    return decodeBytes(text, out) && !out.empty() && out.find('/') == std::string::npos &&
           out.find('\\') == std::string::npos && out != "." && out != "..";
}

bool unsignedValue(const std::string& text, uint64_t& value) {
    // Nineteen digits at most, because the largest such number is still below 2^64 and the sum
    // below cannot overflow. Longer text is refused even where its value would fit.
    if (text.empty() || text.size() > 19) return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

// Whether the file at `path` is still the one the entry names.
bool stillWritten(const std::string& path, const JournalEntry& entry) {
    // The size must match in any case; a time or inode of 0 in the entry means it is not known and
    // is not compared. A file written to or swapped since its line was made therefore no longer
    // counts as the segment.
    struct stat info;
    if (Posix_statName(path, info) != 0 || !S_ISREG(info.st_mode)) return false;
    if (static_cast<uint64_t>(info.st_size) != entry.size) return false;
    if (entry.mtimeNs != 0 && File_mtimeNs(info) != entry.mtimeNs) return false;
    return entry.inode == 0 || static_cast<uint64_t>(info.st_ino) == entry.inode;
}

// Whether this user owns the file at `path`: a forged journal line can give
// another user's file its very inode, size and time.
bool ownFile(const std::string& path) {
#if defined(_WIN32)
    (void)path;
    return true;
#else
    struct stat info;
    return Posix_statName(path, info) == 0 && info.st_uid == ::geteuid();
#endif
}

// On POSIX systems a rename is certain to outlast a power cut only once the directory itself is
// flushed.
bool syncDirectory(const std::string& directory) {
#if defined(_WIN32)
    (void)directory;
    return true;
#else
    const int fd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // EINVAL comes from file systems that cannot flush a directory; that is no reason to fail the
    // journal.
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL;
    ::close(fd);
    return ok;
#endif
}

}  // namespace

// Nanoseconds since the epoch. Windows gives whole seconds here, so two writes within one second
// look alike there.
uint64_t File_mtimeNs(const struct stat& info) {
#if defined(_WIN32)
    return static_cast<uint64_t>(info.st_mtime) * 1000000000u;
#elif defined(__APPLE__)
    return static_cast<uint64_t>(info.st_mtimespec.tv_sec) * 1000000000u + static_cast<uint64_t>(info.st_mtimespec.tv_nsec);
#else
    return static_cast<uint64_t>(info.st_mtim.tv_sec) * 1000000000u + static_cast<uint64_t>(info.st_mtim.tv_nsec);
#endif
}

// The state and the field keys go out as they are, so they must consist of the characters wordChar
// accepts, or Journal_parseLine refuses the line. Name and field values are encoded and may hold
// any bytes.
std::string Journal_formatLine(const JournalEntry& entry) {
    std::string line = entry.state + " " + encode(entry.name) + " size=" + std::to_string(entry.size) +
                       " first=" + Time_isoUtc(entry.firstMs) + " last=" + Time_isoUtc(entry.lastMs) +
                       " inode=" + std::to_string(entry.inode) + " mtime=" + std::to_string(entry.mtimeNs);
    for (const auto& field : entry.fields) line += " " + field.first + "=" + encode(field.second);
    return line;
}

// Fills a local entry and hands it over only when the whole line is good, so `entry` is unchanged
// on false.
bool Journal_parseLine(const std::string& line, JournalEntry& entry) {
    std::istringstream words(line);
    std::string state, name, word;
    if (!(words >> state >> name)) return false;
    for (const char c : state) {
        if (!wordChar(c)) return false;
    }
    JournalEntry parsed;
    parsed.state = state;
    if (!decodeName(name, parsed.name)) return false;
    bool size = false, first = false, last = false;
    std::string problem;
    while (words >> word) {
        // Split at the first equals sign; a value may contain more of them.
        const size_t equals = word.find('=');
        if (equals == std::string::npos || equals == 0) return false;
        const std::string key = word.substr(0, equals);
        const std::string value = word.substr(equals + 1);
        for (const char c : key) {
            if (!wordChar(c)) return false;
        }
        if (key == "size") {
            size = unsignedValue(value, parsed.size);
            if (!size) return false;
        } else if (key == "first") {
            first = Time_parseIso(value, parsed.firstMs, problem);
            if (!first) return false;
        } else if (key == "last") {
            last = Time_parseIso(value, parsed.lastMs, problem);
            if (!last) return false;
        } else if (key == "inode") {
            if (!unsignedValue(value, parsed.inode)) return false;
        } else if (key == "mtime") {
            if (!unsignedValue(value, parsed.mtimeNs)) return false;
        } else {
            // A key not known here is kept with its value, in order, so a rewrite of the journal
            // does not lose it.
            std::string decoded;
            if (!decodeBytes(value, decoded)) return false;
            parsed.fields.emplace_back(key, decoded);
        }
    }
    // Size and both times are required, while inode and mtime may be missing.
    if (!size || !first || !last) return false;
    entry = parsed;
    return true;
}

// SegmentJournal::openAt takes the segments' directory from this path again, so the journal has to
// lie beside the segments it names.
std::string Journal_pathFor(const SegmentNames& names) {
    return names.directory() + "." + names.fileNamePattern() + ".journal";
}

namespace {

// Applies one line to the entries: a "removed" line drops the entry of its
// name, any other replaces it in place (a new state) or comes last (a new
// segment). False for a line that is not a whole entry.
bool applyLine(const std::string& line, std::vector<JournalEntry>& entries) {
    // Names stay unique in `entries`, as a known one is replaced where it stands and keeps its
    // place in the order. A "removed" line for an unknown name changes nothing and still counts as
    // good.
    JournalEntry entry;
    if (!Journal_parseLine(line, entry)) return false;
    for (size_t k = 0; k < entries.size(); ++k) {
        if (entries[k].name != entry.name) continue;
        if (entry.state == kRemovedState) entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(k));
        else entries[k] = entry;
        return true;
    }
    if (entry.state != kRemovedState) entries.push_back(entry);
    return true;
}

// Reads the journal at `path` into `entries`; the lines that did not apply
// are counted in `damaged`, all lines in `lines`. False when it cannot be
// opened.
bool readJournal(const std::string& path, std::vector<JournalEntry>& entries, size_t& damaged, size_t& lines) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        ++lines;
        if (line == kHeader || line.empty()) continue;
        if (!applyLine(line, entries)) ++damaged;
    }
    return true;
}

}  // namespace

// Takes no lock and does not compare the entries with the files on disk, unlike
// SegmentJournal::openAt. Lines that do not parse are skipped without a word to the caller.
bool Journal_read(const std::string& path, std::vector<JournalEntry>& entries, std::string& problem) {
    entries.clear();
    size_t damaged = 0, lines = 0;
    if (!readJournal(path, entries, damaged, lines)) {
        problem = std::string("cannot be read: ") + std::strerror(errno);
        return false;
    }
    return true;
}

// Closing the lock's descriptor is what lets another recording use the pattern; the lock file
// itself stays on disk.
SegmentJournal::~SegmentJournal() {
    if (append_ >= 0) ::close(append_);
    if (lock_ >= 0) ::close(lock_);
}

bool SegmentJournal::open(const SegmentNames& names, std::string& problem) {
    return openAt(Journal_pathFor(names), problem);
}

bool SegmentJournal::openAt(const std::string& journalPath, std::string& problem) {
    path_ = journalPath;
    const size_t slash = path_.find_last_of("/\\");
    // Keeps the trailing separator, so that a segment's path is simply directory_ + name; empty
    // means the current directory.
    directory_ = slash == std::string::npos ? std::string() : path_.substr(0, slash + 1);
    const std::string lockPath = path_ + ".lock";
    const std::string shared = "uses this output pattern and its journal " + path_ + "; give each recording its own pattern";
#if defined(_WIN32)
    // Held open without sharing while the recording runs: another
    // recording's open of it is refused until this process ends.
    lock_ = ::_sopen(lockPath.c_str(), _O_RDWR | _O_CREAT | _O_BINARY, _SH_DENYRW, _S_IREAD | _S_IWRITE);
    if (lock_ < 0) {
        problem = errno == EACCES ? "another recording " + shared
                                  : "the journal's lock " + lockPath + " cannot be opened: " + std::strerror(errno);
        return false;
    }
#else
    // A file of its own is locked, not the journal: save replaces the journal by rename, and a
    // lock on the old file would not cover the new one. O_CLOEXEC matters because a flock lives as
    // long as any descriptor sharing it, so a child program that inherited it would keep the
    // pattern locked.
    lock_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (lock_ < 0) {
        problem = "the journal's lock " + lockPath + " cannot be opened: " + std::strerror(errno);
        return false;
    }
    // Does not wait: a second recording is refused at once, with the process id its holder wrote
    // into the file.
    if (::flock(lock_, LOCK_EX | LOCK_NB) != 0) {
        char pid[32] = {};
        const ssize_t got = ::pread(lock_, pid, sizeof pid - 1, 0);
        std::string holder = got > 0 ? std::string(pid, static_cast<size_t>(got)) : std::string();
        while (!holder.empty() && (holder.back() == '\n' || holder.back() == ' ')) holder.pop_back();
        problem = "another recording (process " + (holder.empty() ? std::string("unknown") : holder) + ") " + shared;
        return false;
    }
    // In a directory others can write to, the lock's name may be a hard link
    // to a file of someone else's, which the process id below would
    // overwrite; and the journal's a link to a file to be read as one.
    const std::string planted = " is not a file this tool wrote (a link, or another user's); remove it";
    // These checks must come before the ftruncate below, which empties whatever file the
    // descriptor refers to.
    struct stat info;
    if (::fstat(lock_, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1 || info.st_uid != ::geteuid()) {
        problem = "the journal's lock " + lockPath + planted;
        return false;
    }
    // No journal yet is fine: the test applies only if something has that name.
    if (Posix_statName(path_, info) == 0 &&
        (!S_ISREG(info.st_mode) || info.st_nlink != 1 || info.st_uid != ::geteuid())) {
        problem = "the journal " + path_ + planted;
        return false;
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    // Emptied first, or a shorter id would leave digits of a longer one behind: "99" over "12345"
    // would read 99 and then 45.
    if (::ftruncate(lock_, 0) != 0 || ::pwrite(lock_, pid.data(), pid.size(), 0) < 0) {
        // The process id only makes the message of a refused recording clearer.
    }
#endif
    // On a first run there is no journal; the list stays empty and save creates the file. leftOut_
    // adds up the damaged lines and, below, the entries whose file is gone or changed.
    std::vector<JournalEntry> read;
    size_t lines = 0;
    readJournal(path_, read, leftOut_, lines);
    for (const JournalEntry& entry : read) {
        if (stillWritten(directory_ + entry.name, entry)) entries_.push_back(entry);
        else ++leftOut_;
    }
    // Written again whole: the lines that were left out go, and appends
    // begin behind a whole line.
    return save(problem);
}

// Callers change entries_ before they come here, so the rewrite at the end already contains this
// change. True means the line is flushed to disk.
bool SegmentJournal::append(const JournalEntry& entry, std::string& problem) {
    const std::string line = Journal_formatLine(entry) + "\n";
    auto fail = [&](const std::string& what) {
        problem = "the journal " + path_ + " cannot be written (" + what + "): " + std::strerror(errno);
        return false;
    };
    if (append_ < 0) return fail("not open");
    size_t done = 0;
    while (done < line.size()) {
        const auto wrote = ::write(append_, line.data() + done, static_cast<unsigned>(line.size() - done));
        if (wrote <= 0) {
            if (wrote < 0 && errno == EINTR) continue;
            return fail("write");
        }
        done += static_cast<size_t>(wrote);
    }
    if (Posix_fsync(append_) != 0) return fail("flush");
    ++lines_;
    // Rewritten whole once most of its lines are history.
    if (lines_ > 2 * entries_.size() + kSlackLines) return save(problem);
    return true;
}

// For a name the journal does not have yet; nothing here looks for a duplicate. If the write fails
// the entry stays in memory, and the next rewrite includes it.
bool SegmentJournal::add(const JournalEntry& entry, std::string& problem) {
    entries_.push_back(entry);
    return append(entry, problem);
}

// Replaces the whole entry, not just its state, so the caller passes all fields it wants kept. An
// unknown name fails and nothing is written.
bool SegmentJournal::update(const JournalEntry& entry, std::string& problem) {
    for (JournalEntry& known : entries_) {
        if (known.name != entry.name) continue;
        known = entry;
        return append(entry, problem);
    }
    problem = "the journal " + path_ + " has no segment " + entry.name;
    return false;
}

// `removal` tells what became of the file: deleted, already gone, or left alone because something
// else now has its name; the entry is dropped in all three cases. Entries behind `index` move down
// by one, so a caller with several indexes must allow for that: after removing 0, the former 2 is
// at 1.
bool SegmentJournal::remove(size_t index, Removal& removal, std::string& problem) {
    removal = Removal::Gone;
    if (index >= entries_.size()) return true;
    // A copy, since the erase below would leave a reference pointing at another entry.
    const JournalEntry oldest = entries_[index];
    const std::string path = directory_ + oldest.name;
    // The file goes before its line: a power cut between the two leaves a
    // line whose file is gone, which the next reading leaves out.
    if (stillWritten(path, oldest) && ownFile(path)) {
        // On failure the entry stays, so the removal can be tried again. A file that vanished just
        // before the call counts as removed.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            problem = path + " cannot be removed: " + std::strerror(errno);
            return false;
        }
        removal = Removal::Removed;
    } else {
        struct stat info;
        if (Posix_statName(path, info) == 0) removal = Removal::Replaced;
    }
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
    // The size and times go along because Journal_parseLine requires them; only the extra fields
    // are dropped.
    JournalEntry gone = oldest;
    gone.state = kRemovedState;
    gone.fields.clear();
    return append(gone, problem);
}

// Writes the live entries to a new file beside the journal, flushes it, renames it over the old
// one and flushes the directory, in that order. A crash in between leaves either the old journal
// or the new one whole, never a half-written mix.
bool SegmentJournal::save(std::string& problem) {
    std::string text = std::string(kHeader) + "\n";
    for (const JournalEntry& entry : entries_) text += Journal_formatLine(entry) + "\n";
    const std::string fresh = path_ + ".new";
    auto fail = [&](const std::string& what) {
        problem = "the journal " + path_ + " cannot be written (" + what + "): " + std::strerror(errno);
        return false;
    };
    // A fresh file every time, never one that something left or linked there.
    ::unlink(fresh.c_str());
    const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_BINARY
#if !defined(_WIN32)
                                             | O_NOFOLLOW
#endif
                          , 0644);
    if (fd < 0) return fail("open");
    size_t done = 0;
    while (done < text.size()) {
        const auto wrote = ::write(fd, text.data() + done, static_cast<unsigned>(text.size() - done));
        if (wrote <= 0) {
            if (wrote < 0 && errno == EINTR) continue;
            ::close(fd);
            ::unlink(fresh.c_str());
            return fail("write");
        }
        done += static_cast<size_t>(wrote);
    }
    // Flushed before the rename; otherwise the new name could reach the disk ahead of the
    // contents.
    if (Posix_fsync(fd) != 0) {
        ::close(fd);
        ::unlink(fresh.c_str());
        return fail("flush");
    }
    if (::close(fd) != 0) return fail("close");
#if defined(_WIN32)
    // Replaced in one step, as rename does on POSIX systems, and on the disk
    // when it returns.
    if (MoveFileExA(fresh.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
        // MoveFileExA does not report through errno, which `fail` puts into its message.
        errno = EACCES;
        return fail("rename");
    }
#else
    if (std::rename(fresh.c_str(), path_.c_str()) != 0) return fail("rename");
#endif
    if (!syncDirectory(directory_)) return fail("directory flush");
    // The header and one line for each entry, the count append measures its limit against.
    lines_ = entries_.size() + 1;
    // The old descriptor still belongs to the file just replaced, and lines appended through it
    // would not show up in the new journal.
    if (append_ >= 0) ::close(append_);
    append_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_BINARY
#if !defined(_WIN32)
                                        | O_NOFOLLOW
#endif
    );
    if (append_ < 0) return fail("open for appending");
    return true;
}

}  // namespace zentap_tool
