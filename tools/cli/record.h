// `zentap record`: an elementary stream (and optional A-law audio) into an
// asf, avi or qrf file, or into a run of segments of bounded length.
#ifndef ZENTAP_TOOL_RECORD_H
#define ZENTAP_TOOL_RECORD_H

#include <cstdint>
#include <ostream>
#include <string>

#include "cli/es_reader.h"
#include "cli/frame_rate.h"

namespace zentap_tool {

constexpr uint32_t kDefaultFps = 25;
// A power cut costs about as much as the output's time bound (1 s) and this.
constexpr double kDefaultSyncSeconds = 1.0;

struct RecordOptions {
    std::string video;   // "-": standard input
    std::string audio;   // empty: no audio; "-": standard input
    std::string output;  // a file name, or with segments a pattern such as cam-%05d.avi
    std::string format;  // empty: from the output's extension
    FrameRate fps;       // unknown: from the stream's timing information, else 25
    uint32_t width = 0;  // 0: from the stream
    uint32_t height = 0;
    bool force = false;
    bool quiet = false;
    // Timestamps from the arrival clock instead of the frame count.
    bool live = false;
    uint64_t durationMs = 0;  // 0: no limit
    uint64_t maxBytes = 0;    // 0: no limit
    uint64_t segmentMs = 0;   // 0: not cut by time
    uint64_t segmentBytes = 0;  // 0: not cut by size
    uint32_t maxFiles = 0;      // 0: keep every segment
    uint64_t keepBytes = 0;     // retention, 0: no limit (see retention.h)
    uint64_t keepMs = 0;
    uint64_t minFreeBytes = 0;
    uint64_t preRollMs = 0;     // event recording (see events.h); 0: none
    uint64_t postRollMs = 0;
    std::string events;         // with pre-roll: the events' pattern beside the continuous -o; empty: events only
    std::string trigger;        // a FIFO or file of trigger lines
    bool localTime = false;     // segment names in local time instead of UTC
    bool startTimeGiven = false;
    int64_t startTimeMs = 0;    // UTC milliseconds of the first frame (default: now)
    uint64_t maxFrameBytes = EsReader::kDefaultFrameLimit;
    // The file in progress is made durable (fdatasync) every this many
    // seconds; 0: only when it is complete.
    double syncSeconds = kDefaultSyncSeconds;
    // Uploads of the finished segments (see uploads.h): empty, none.
    std::string upload;          // s3://BUCKET/PREFIX/
    std::string s3Endpoint;      // in place of AWS_ENDPOINT_URL
    bool uploadThenDelete = false;
    uint64_t uploadWaitMs = 300000;
};


// Returns the exit status; the summary on `out`, problems on `err`.
int Record_run(const RecordOptions& options, std::ostream& out, std::ostream& err);

}  // namespace zentap_tool

#endif
