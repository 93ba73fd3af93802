// The uploads of a segmented recording (--upload s3://BUCKET/PREFIX/): the
// journal's pending segments and each new one go to an upload queue on a
// thread of its own (tools/upload), which the recording never waits for; a
// full queue leaves the segment pending in the journal, offered again when
// a place frees. What the store confirmed becomes the segment's "uploaded"
// line (with the ETag and the object's name); with --upload-then-delete the
// local copy then goes. At the end the recording waits for the queue at
// most --upload-wait; what is left stays pending for the next recording of
// the pattern or for "zentap upload --journal".
//
// A failure that may pass (the store unreachable or failing) is retried
// without end while the recording runs, and said once, in one line, until
// an upload succeeds again; a refusal (no such bucket, access denied, wrong
// credentials) is said once and the segment stays pending.
#ifndef ZENTAP_TOOL_UPLOADS_H
#define ZENTAP_TOOL_UPLOADS_H

#include <cstdint>
#include <memory>
#include <ostream>
#include <set>
#include <string>

#include "cli/segment_uploads.h"
#include "s3_target.h"
#include "upload_queue.h"

namespace zentap_tool {

struct UploadSettings {
    zentap_upload::S3Config config;
    zentap_upload::S3Location location;
    zentap_upload::UploadPolicy policy;
    bool thenDelete = false;
    uint64_t waitMs = 300000;
    size_t queueCapacity = 4;  // the journal holds the rest, offered as places free
};

class Uploads : public SegmentUploads {
public:
    Uploads(const UploadSettings& settings, std::ostream& messages);
    ~Uploads() override;

    void attach(SegmentJournal& journal) override;
    void added(const JournalEntry& entry) override;
    void poll() override;
    bool uploaded(const std::string& path) const override { return uploaded_.count(path) != 0; }

    // At the end: waits for the queue at most the settings' time, then
    // gives up what is in progress. Returns the segments still pending in
    // the journal.
    size_t finish();
    size_t uploadedCount() const { return uploaded_.size(); }
    size_t deletedCount() const { return deleted_; }

private:
    void offerPending();
    void apply(const zentap_upload::UploadEvent& event);

    UploadSettings settings_;
    std::ostream& messages_;
    SegmentJournal* journal_ = nullptr;
    std::unique_ptr<zentap_upload::UploadQueue> queue_;
    std::set<std::string> inFlight_;  // names offered and not done
    std::set<std::string> refused_;   // names the store refused in this run
    std::set<std::string> uploaded_;  // paths
    std::set<std::string> said_;      // failure messages already given
    bool backlog_ = false;            // a pending segment the queue had no place for
    bool retrying_ = false;           // a retried failure was said
    size_t deleted_ = 0;
};

}  // namespace zentap_tool

#endif
