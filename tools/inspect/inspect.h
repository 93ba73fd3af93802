// zentap inspect: the structure of an asf, avi or qrf file and a check of its
// consistency. The file is untrusted input: every read is bounds-checked, and
// large files are read piecewise (headers, indexes, chunk headers), never whole.
#ifndef ZENTAP_INSPECT_INSPECT_H
#define ZENTAP_INSPECT_INSPECT_H

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "reader/byte_source.h"

struct InspectOptions {
    bool json = false;
    bool frames = false;   // list the frames instead (Inspect_listFrames)
    std::string plot;      // draw the files' timeline into this SVG file instead (Inspect_plot)
};

// Exit statuses of an inspection.
enum InspectStatus {
    INSPECT_CONSISTENT = 0,    // structure printed, nothing wrong found
    INSPECT_INCONSISTENT = 1,  // structure printed, one message line per inconsistency on err
    INSPECT_UNREADABLE = 2,    // the file cannot be read or is not asf, avi or qrf
};

// Output on `out`: the structure (each object or chunk with its offset, its
// size field and the fields read from it; movie chunks and data packets are
// counted, not listed), the streams, a summary of counts and durations, the
// indexes (entries, key frames, where they point), then "consistent" or the
// number of inconsistencies. With `json`, the same as one JSON object described
// by tools/inspect/inspect.schema.json (see Report_printJson); a file that
// cannot be read gives a JSON object too, with consistent false and the error. Each inconsistency is also one line
// "FILE: message" on `err`; past 100 of them, a last line counts the rest.
//
// Prints the structure of an asf, avi or qrf file and checks its consistency. Returns the exit status:
// 0 consistent, 1 inconsistencies found (one message line each on err), 2 unreadable or unknown format.
int Inspect_file(const std::string& path, const InspectOptions& options, std::ostream& out, std::ostream& err);

// Several files in order, each as Inspect_file does it. With JSON, one file
// gives its object and several files an array of them. Returns the worst
// status: 2 if any file is unreadable, else 1 if any is inconsistent, else 0.
int Inspect_files(const std::vector<std::string>& paths, const InspectOptions& options, std::ostream& out,
                  std::ostream& err);

// The checks of Inspect_file alone, nothing printed: the status, and for a
// file that is not consistent its first inconsistency (or why it cannot be
// read) in `problem`. Repair takes a file for complete only when this finds
// it consistent.
int Inspect_check(const std::string& path, std::string& problem);

// The same for bytes in memory; `name` stands for the file in messages, and
// its extension serves as a hint when the bytes carry no known signature.
int Inspect_buffer(const uint8_t* data, size_t size, const std::string& name, const InspectOptions& options,
                   std::ostream& out, std::ostream& err);

// Opens a file to inspect and names its format ("asf", "avi", "qrf") from
// its signature or its extension; false with the reason in `problem`.
bool Inspect_openSource(const std::string& path, zentap::ByteSource& source, std::string& format,
                        std::string& problem);

// zentap inspect --frames: for every frame of each file, in file order, a
// line for its video and one for its audio: CSV with the columns offset
// (of the bytes in the file), timeMs (from the start of the recording),
// stream ("video" or "audio"), size (bytes) and key (1 for a video key
// frame), after a line naming them; with `json` one JSON object a line with
// the keys offset, timeMs, stream, size and key. With several files each
// line begins with the file (a "file" column, a "file" key). A cut file
// lists its whole frames and says on err that repair completes it. Returns
// 0, or 2 when a file cannot be read.
int Inspect_listFrames(const std::vector<std::string>& paths, const InspectOptions& options, std::ostream& out,
                       std::ostream& err);

// zentap inspect --plot OUT.svg: one SVG timeline of the files (segments in
// order) on one axis, at the start time each file gives (asf Creation Date,
// qrf start time), else right after the segment before; the bit rate of
// video and audio per second, the video frame sizes with key frames (class
// "keyframe", one a key frame), gaps (class "gap", one a gap), clock jumps
// (class "clockjump"), segment starts (class "segment", one a file) and the
// audio delivered against the video's time. Prints one line of counts on
// `out`; returns 0, or 2 when a file cannot be read or the SVG not written.
int Inspect_plot(const std::vector<std::string>& paths, const std::string& outputPath, std::ostream& out,
                 std::ostream& err);

#endif
