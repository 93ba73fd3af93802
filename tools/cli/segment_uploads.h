// What a segmented recording asks of its uploads (uploads.h, when the tool
// is built with them): each finished segment enters the journal "pending"
// and is handed over; what the store confirmed comes back into the journal
// as "uploaded" when the recording polls, on its own thread, so that the
// journal has one writer. Retention keeps every pending segment.
#ifndef ZENTAP_TOOL_SEGMENT_UPLOADS_H
#define ZENTAP_TOOL_SEGMENT_UPLOADS_H

#include <string>

#include "cli/segment_journal.h"

namespace zentap_tool {

constexpr const char* kPendingState = "pending";
constexpr const char* kUploadedState = "uploaded";

class SegmentUploads {
public:
    virtual ~SegmentUploads() = default;
    // The journal is open: its pending segments go first.
    virtual void attach(SegmentJournal& journal) = 0;
    // A segment entered the journal as pending.
    virtual void added(const JournalEntry& entry) = 0;
    // Takes what the uploads did into the journal; cheap when nothing happened.
    virtual void poll() = 0;
    // Whether retention must keep the segment: it is not uploaded yet.
    virtual bool holds(const JournalEntry& entry) const { return entry.state == kPendingState; }
    // The segment at `path` was uploaded by this run (and, with
    // --upload-then-delete, removed here).
    virtual bool uploaded(const std::string& path) const = 0;
};

}  // namespace zentap_tool

#endif
