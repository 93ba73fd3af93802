// `zentap export`: the frames of a time range out of a run of segments (or
// any asf, avi and qrf recordings, also one still being written), into one
// file of any of the three types. The range begins at the last key frame at
// or before --from and takes every frame that begins before --to, across
// segment boundaries; the time between segments that do not meet stays
// between their frames.
//
// A frame's time: with a journal, the segment's first frame time from its
// line plus the frame's offset in the segment, so that --from and --to can
// be times of day (ISO 8601); segments given beside the journal follow its
// last one directly (the one still being written begins where the last
// finished one ended). Without one, times are seconds from the first
// segment's first frame; a segment whose timestamps begin before the end of
// the one before (another run) follows it directly.
#ifndef ZENTAP_TOOL_EXPORT_H
#define ZENTAP_TOOL_EXPORT_H

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace zentap_tool {

struct ExportOptions {
    std::vector<std::string> segments;
    std::string journal;  // stands for the segments when given; `segments` then follow its last one
    std::string from;     // ISO 8601, or seconds from the first segment's first frame
    std::string to;
    std::string output;
    std::string format;  // empty: from the output's extension
    bool force = false;
    bool quiet = false;
};

// A time of the range: true with `utcMs` set for an ISO 8601 time (`absolute`)
// or with `ms` set for seconds (90, 12.5, 1.5m). False with `problem` set.
bool Export_parseTime(const std::string& text, bool& absolute, int64_t& ms, std::string& problem);

int Export_run(const ExportOptions& options, std::ostream& out, std::ostream& err);

}  // namespace zentap_tool

#endif
