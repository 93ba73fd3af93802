// The files of one recording: a single output, or a run of segments named
// by a pattern. Each segment is a recording of its own, written under a
// temporary name and put in place whole before the next one begins, so that
// a crash costs at most the segment in progress; with a limit on the number
// of files, the oldest this run wrote is removed as each new one begins.
//
// A segment never takes a name that is in use: a number whose name, or
// whose partial name, something already holds (a file, unless --force lets
// a regular file be replaced; a directory, a link, a partial file left by
// an interrupted run) is passed over, with a warning, for the next free one.
// With a journal the numbers begin after the highest one it lists, so that a
// restarted recording's numbers follow those of the runs before.
// A name taken while its segment is recorded leaves that segment, complete,
// under its partial name, and the recording goes on.
//
// When the output fails, what reached the disk is kept: the file is put in
// place when it came out complete with the frames that fit, else its
// partial file stays for "zentap repair"; the problem says which.
#ifndef ZENTAP_TOOL_SEGMENTS_H
#define ZENTAP_TOOL_SEGMENTS_H

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cli/frame_sender.h"
#include "cli/output_file.h"
#include "cli/retention.h"
#include "cli/segment_journal.h"
#include "cli/segment_names.h"
#include "cli/segment_uploads.h"

namespace zentap_tool {

struct Segment {
    std::string path;
    uint64_t frames = 0;
    uint64_t keyFrames = 0;
    uint64_t audioBytes = 0;
    uint64_t bytes = 0;  // its size on disk once finished
    uint32_t firstTimestamp = 0;
    uint32_t endTimestamp = 0;  // where the next segment takes over, or the end of the last frame
    bool removed = false;       // by retention
    std::string removedBy;      // the rule that removed it
    bool endedAtFileLimit = false;  // cut where a qrf file would have passed 4 GiB
    // The file this run put in place, so that the limit on the number of
    // files removes that one and never another that took its name since.
    bool identified = false;
    uint64_t device = 0;
    uint64_t inode = 0;
};

class Segments {
public:
    // One file at `path`.
    Segments(const std::string& path, bool force);
    // Segments named by `names`, kept by `rules` (with any rule, through the
    // journal of the pattern); names passed over are told on `warnings`.
    Segments(const SegmentNames& names, bool force, const RetentionRules& rules, std::ostream& warnings);

    // Uploads of the finished segments (before prepare); they need the journal.
    void setUploads(SegmentUploads* uploads) { uploads_ = uploads; }
    // The UTC milliseconds of stream time 0, for the names and the journal.
    void setClock(int64_t utcMsAtZero) { clockMs_ = utcMsAtZero; }
    int64_t utcMs(uint32_t timestamp) const { return clockMs_ + timestamp; }
    // Applies retention at stream time `timestamp`, at most every 10 s of it
    // (and as each segment begins).
    void checkRetention(uint32_t timestamp);

    // Creates the temporary file of the first output, so that an output that
    // cannot be written is found before any input is read.
    bool prepare(std::string& problem);
    // Starts the recorder of the current segment on its temporary file.
    bool begin(const StreamSetup& setup, uint32_t firstTimestamp, std::string& problem);
    // Completes the current segment and puts it in place, then begins the
    // next one with the same streams; `timestamp` is where one ends and the
    // other begins.
    bool next(uint32_t timestamp, std::string& problem);
    // Completes the last segment and puts it in place.
    bool finish(uint32_t endTimestamp, std::string& problem);
    // After a block the current segment's recorder did not take: stops it
    // and keeps what reached the disk, adding to `problem` where it is.
    void keepAfterFailure(std::string& problem);

    FrameSender& sender() { return *sender_; }
    Segment& current() { return list_.back(); }
    const std::vector<Segment>& list() const { return list_; }
    // Bytes of the finished segments and of the current one so far.
    uint64_t bytesWritten() const { return finishedBytes_ + (sender_ ? sender_->bytesWritten() : 0); }

private:
    bool close(uint32_t endTimestamp, std::string& problem);
    // Why the name `path` (or, `orItsPartial`, its partial name) cannot be
    // a segment's; empty when it can.
    std::string takenBy(const std::string& path, bool orItsPartial) const;
    void retain(uint32_t timestamp);
    // The name of the next segment, from its number and the time it begins.
    std::string nextName(uint32_t clash) const;

    bool segmented_;
    std::string path_;
    SegmentNames names_;
    bool force_;
    RetentionRules rules_;
    std::unique_ptr<SegmentJournal> journal_;  // with any retention rule, or uploads
    SegmentUploads* uploads_ = nullptr;
    int64_t clockMs_ = 0;
    uint32_t nameTimestamp_ = 0;     // the stream time the next name is made for
    uint64_t preparedNumber_ = 0;    // the number the current segment's name was made with
    uint32_t lastRetention_ = 0;     // stream time of the last check
    bool warnedShort_ = false;
    uint32_t lastShortWarning_ = 0;  // stream time of the last warning that retention falls short
    std::ostream* warnings_ = nullptr;
    uint64_t number_ = 0;  // the next segment number to try
    StreamSetup setup_;
    std::unique_ptr<OutputFile> output_;
    std::unique_ptr<FrameSender> sender_;
    std::vector<Segment> list_;
    uint64_t finishedBytes_ = 0;
};

}  // namespace zentap_tool

#endif
