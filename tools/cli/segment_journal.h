// The journal of a segmented recording: the segments the tool wrote and
// still keeps, one entry each, in a file beside them, so that retention removes only
// those and a restarted recording with the same pattern goes on managing
// them. For the pattern "dir/cam-%Y%m%d-%H%M%S.avi" it is
// "dir/.cam-%Y%m%d-%H%M%S.avi.journal":
//
//   zentap-journal 1
//   recorded cam-20270328-005950.avi size=1048576 first=2027-03-28T00:59:50Z last=2027-03-28T01:00:50Z inode=1234 mtime=1806195650123456789
//
// A line is a state word, the file name (bytes below 0x21, 0x7F and '%'
// written as %XX), then key=value fields: size, first and last frame time in
// UTC, and the inode and modification time of the file written. Fields the
// tool does not know are kept as they are, so that a later state
// ("pending", "uploaded etag=...") travels with its own fields.
//
// A line is added for each change: a new segment, a new state (the last
// line of a name wins), and "removed NAME ..." when retention took one; each
// is appended and flushed (fsync), so a power cut costs at most the line
// being written, which then does not parse and is left out. The journal is
// written whole when a recording opens it and once most of its lines are
// history: into ".journal.new", flushed, renamed over the journal and the
// directory flushed, so that a power cut leaves the old journal or the new
// one. When read, a line that does not parse is left out, and so is an
// entry whose file is gone or is no longer the one written (another inode,
// size or modification time): the journal is rebuilt from the segments it
// names that still exist, never from names that match the pattern.
//
// Two recordings with one pattern would remove each other's segments: the
// journal is held with flock(2) on ".journal.lock", taken without waiting;
// the second recording is refused, with the first one's process id, which
// the lock file holds. The kernel lets go of the lock when the process
// ends, however it ends; the lock file stays. A lock or journal that is a
// link, or another user's, is refused (in a directory others can write to
// it may lead to a file the tool did not write), and retention removes only
// this user's files.
#ifndef ZENTAP_TOOL_SEGMENT_JOURNAL_H
#define ZENTAP_TOOL_SEGMENT_JOURNAL_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cli/posix_io.h"
#include "cli/segment_names.h"

namespace zentap_tool {

struct JournalEntry {
    std::string state = "recorded";
    std::string name;    // the file's name in the segments' directory
    uint64_t size = 0;
    int64_t firstMs = 0;  // UTC milliseconds of the first frame
    int64_t lastMs = 0;   // and of the end of the last one
    uint64_t inode = 0;
    uint64_t mtimeNs = 0;  // its modification time: an inode number can be reused by a file put in its place
    std::vector<std::pair<std::string, std::string>> fields;  // others, as read
};

std::string Journal_formatLine(const JournalEntry& entry);
// The modification time of a file, nanoseconds since 1970.
uint64_t File_mtimeNs(const struct stat& info);
// False for a line that is not a whole entry.
bool Journal_parseLine(const std::string& line, JournalEntry& entry);
// The journal's path for a pattern.
std::string Journal_pathFor(const SegmentNames& names);
// Reads the entries of the journal at `path` without locking it or checking
// the files (for export); false with `problem` set when it cannot be read.
bool Journal_read(const std::string& path, std::vector<JournalEntry>& entries, std::string& problem);

class SegmentJournal {
public:
    SegmentJournal() = default;
    ~SegmentJournal();
    SegmentJournal(const SegmentJournal&) = delete;
    SegmentJournal& operator=(const SegmentJournal&) = delete;

    // Locks the journal of `names` and reads it, keeping the entries whose
    // files are still the ones written. False with `problem` set when
    // another recording holds it or it cannot be read or made.
    bool open(const SegmentNames& names, std::string& problem);
    // The same for the journal at `journalPath` (zentap upload --journal).
    bool openAt(const std::string& journalPath, std::string& problem);
    const std::string& path() const { return path_; }
    const std::string& directory() const { return directory_; }
    // Oldest first.
    const std::vector<JournalEntry>& entries() const { return entries_; }
    // Lines of the journal that were left out when it was read.
    size_t leftOut() const { return leftOut_; }

    // Adds a segment put in place and saves the journal.
    bool add(const JournalEntry& entry, std::string& problem);
    enum class Removal { Removed, Gone, Replaced };
    // Removes the oldest entry's file, when it is still the one written
    // (else it is Gone, or Replaced by a file that took its name), and its
    // line. False with `problem` set when the file could not be removed or
    // the journal not saved (its line is gone from `entries` all the same).
    bool removeOldest(Removal& removal, std::string& problem) { return remove(0, removal, problem); }
    // The same for the entry at `index` (of entries()).
    bool remove(size_t index, Removal& removal, std::string& problem);
    // A new state of the entry of the same name (an upload's), appended.
    // False with `problem` set when there is no such entry or the journal
    // cannot be written.
    bool update(const JournalEntry& entry, std::string& problem);
    // Writes the journal whole (see above).
    bool save(std::string& problem);

private:
    // Appends a line and flushes it.
    bool append(const JournalEntry& entry, std::string& problem);

    std::string path_;
    std::string directory_;
    int lock_ = -1;
    int append_ = -1;   // the journal, open for appending
    size_t lines_ = 0;  // in the journal file
    std::vector<JournalEntry> entries_;
    size_t leftOut_ = 0;
};

}  // namespace zentap_tool

#endif
