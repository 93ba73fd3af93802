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

struct InspectOptions {
    bool json = false;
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

#endif
