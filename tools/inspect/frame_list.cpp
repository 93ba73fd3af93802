// zentap inspect --frames: every frame of a file, one line for its video and
// one for its audio, as CSV or as one JSON object a line.
#include <cstdio>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "inspect.h"
#include "quoted_name.h"
#include "report.h"
#include "timeline.h"

namespace zentap {
namespace inspect {

namespace {

void printLine(std::ostream& out, bool json, const std::string* file, const std::string& prefix, uint64_t offset,
               uint32_t timeMs, const char* stream, uint32_t size, bool key) {
    if (!json) {
        out << prefix;
        // The longest line fits: 20 digits of offset, 10 each of time and size, a five-letter
        // stream name, the key digit, four commas, the newline and the terminator make 52 bytes.
        char line[96];
        std::snprintf(line, sizeof line, "%llu,%u,%s,%u,%d\n", static_cast<unsigned long long>(offset), timeMs, stream,
                      size, key ? 1 : 0);
        out << line;
        return;
    }
    nlohmann::ordered_json object;
    if (file != nullptr) object["file"] = *file;
    object["offset"] = offset;
    object["timeMs"] = timeMs;
    object["stream"] = stream;
    object["size"] = size;
    object["key"] = key;
    // With its default handler dump() throws on a string that is not valid UTF-8, which a file
    // name may be; replace substitutes the bad bytes instead.
    out << object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
}

}  // namespace
}  // namespace inspect
}  // namespace zentap

using namespace zentap::inspect;

int Inspect_listFrames(const std::vector<std::string>& paths, const InspectOptions& options, std::ostream& out,
                       std::ostream& err) {
    // Rises to unreadable and never falls back, so one bad file decides the result while the
    // others are still listed. A cut file leaves it as it is.
    int status = INSPECT_CONSISTENT;
    const bool several = paths.size() > 1;
    for (const std::string& path : paths) {
        zentap::ByteSource source;
        std::string format;
        std::string problem;
        if (!Inspect_openSource(path, source, format, problem)) {
            err << Name_quoted(path) << ": " << Text_oneLine(problem) << '\n';
            status = INSPECT_UNREADABLE;
            continue;
        }
        // Written inside the loop, so the column names come again before the lines of each file
        // that opens.
        if (!options.json) out << (several ? "file,offset,timeMs,stream,size,key\n" : "offset,timeMs,stream,size,key\n");
        // With several files each line begins with its file.
        const std::string prefix = several ? Name_quoted(path) + "," : "";
        Timeline timeline;
        // Lines go out as frames arrive, before timeline.read is known; those already written stay
        // when the read fails afterwards.
        Timeline_read(source, format, timeline, [&](const TimelineFrame& frame) {
            const std::string* file = several ? &path : nullptr;
            // A frame with both parts gives two lines with the same time; an empty part gives
            // none.
            if (frame.videoSize > 0) {
                printLine(out, options.json, file, prefix, frame.videoOffset, frame.timeMs, "video", frame.videoSize,
                          frame.keyFrame);
            }
            if (frame.audioSize > 0) {
                printLine(out, options.json, file, prefix, frame.audioOffset, frame.timeMs, "audio", frame.audioSize, false);
            }
        });
        if (!timeline.read) {
            err << Name_quoted(path) << ": " << Text_oneLine(timeline.error) << '\n';
            status = INSPECT_UNREADABLE;
        } else if (timeline.cut) {
            // Just the file name and the timeline are filled in for the note; no structure walk is
            // done here.
            Report report;
            report.file = path;
            report.timeline = timeline;
            err << Name_quoted(path) << ": " << Report_cutNote(report) << '\n';
        }
    }
    return status;
}
