// What an inspection found: the structure of the file (objects or chunks with
// their offsets and sizes and the fields read from them), the streams, the
// counts, the indexes, and the inconsistencies. The format parsers fill it;
// the printers turn it into text or JSON.
#ifndef ZENTAP_INSPECT_REPORT_H
#define ZENTAP_INSPECT_REPORT_H

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "timeline.h"

namespace zentap {
namespace inspect {

struct Value {
    enum class Kind { Unsigned, Signed, Text, Flag };
    Kind kind = Kind::Unsigned;
    uint64_t unsignedValue = 0;
    int64_t signedValue = 0;
    std::string text;
    bool flag = false;
};

struct Field {
    std::string name;
    Value value;
};

// A list of named values, in the order they were added.
struct FieldList {
    std::vector<Field> fields;

    FieldList& add(const std::string& name, uint64_t value);
    FieldList& addSigned(const std::string& name, int64_t value);
    FieldList& add(const std::string& name, const std::string& value);
    FieldList& add(const std::string& name, const char* value);
    FieldList& addFlag(const std::string& name, bool value);
};

// One object, chunk or list of the file.
struct Node : FieldList {
    std::string type;   // object or chunk name: "RIFF", "avih", "File Properties", ...
    std::string label;  // what the container holds, e.g. a list type "movi"; may be empty
    uint64_t offset = 0;
    uint64_t size = 0;  // as its size field says: asf objects count their header, RIFF chunks do not
    std::vector<Node> children;

    Node() = default;
    Node(std::string nodeType, uint64_t nodeOffset, uint64_t nodeSize)
        : type(std::move(nodeType)), offset(nodeOffset), size(nodeSize) {}
};

// A named group of fields: a stream description or an index summary.
struct Section : FieldList {
    std::string name;
    explicit Section(std::string sectionName = "") : name(std::move(sectionName)) {}
};

// One inconsistency: a stable code (the format and the words of the
// message's template, e.g. "qrf.header-tag-is-expected-f0hg"), the file
// offset the message names (when it names one) and the message itself.
struct Problem {
    std::string code;
    bool hasOffset = false;
    uint64_t offset = 0;
    std::string message;
};

class Report {
public:
    static constexpr size_t MAX_PROBLEMS = 100;

    std::string file;
    std::string format;  // "asf", "avi" or "qrf"
    uint64_t fileSize = 0;
    std::vector<Node> structure;
    std::vector<Section> streams;
    FieldList summary;
    std::vector<Section> indexes;
    Timeline timeline;  // the frames as the format's reader reads them

    // Records one inconsistency (a printf format). Beyond MAX_PROBLEMS only
    // the count grows.
    void problem(const char* message, ...)
#if defined(__MINGW32__)
        // The C99 formats (%zu, %llu) of the mingw stdio the inspector is
        // built with, not those of the Microsoft C library.
        __attribute__((format(gnu_printf, 2, 3)))
#elif defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;
    size_t problemCount() const { return problemCount_; }
    const std::vector<Problem>& problems() const { return problems_; }

private:
    std::vector<Problem> problems_;
    size_t problemCount_ = 0;
};

// Version of the JSON document that Report_printJson writes; the schema is
// tools/inspect/inspect.schema.json. Raise it when a member changes meaning
// or goes away.
constexpr int INSPECT_JSON_SCHEMA_VERSION = 2;

void Report_printText(const Report& report, std::ostream& out);
// A time from the start of a recording as people read it: "0:01:04.320".
std::string Report_clock(uint64_t ms);
// For a cut file, the line that says what it holds and how to complete it.
std::string Report_cutNote(const Report& report);
// One JSON object: schemaVersion, file, format, fileSize, consistent, error
// (null), summary (the same keys for every format: durationMs, videoFrames,
// keyFrames, audioBytes, width, height, videoCodec, audioCodec; null where the
// file does not tell; videoFrames counts the frames with video bytes, and
// emptySlots, frameIntervalMs, gaps, clockJumps, cut and repair follow),
// details (the format's own counts), streams (named
// "video" and "audio" in every format), structure, indexes, problemCount and
// problems (objects with code, offset and message).
void Report_printJson(const Report& report, std::ostream& out);
// The same document for a file that could not be inspected at all:
// consistent false, format null when unknown, and the error.
void Report_printUnreadableJson(const std::string& file, const std::string& format, const std::string& error,
                                std::ostream& out);
// One line per inconsistency, each naming the file; a last line counts those
// that were not listed.
void Report_printProblems(const Report& report, std::ostream& err);

}  // namespace inspect
}  // namespace zentap

#endif
