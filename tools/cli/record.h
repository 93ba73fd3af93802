// `zentap record`: an elementary stream (and optional A-law audio) into an
// asf, avi or qrf file.
#ifndef ZENTAP_TOOL_RECORD_H
#define ZENTAP_TOOL_RECORD_H

#include <cstdint>
#include <ostream>
#include <string>

namespace zentap_tool {

struct RecordOptions {
    std::string video;
    std::string audio;  // empty: no audio
    std::string output;
    std::string format;  // empty: from the output's extension
    uint32_t fps = 25;
    uint32_t width = 0;  // 0: from the stream
    uint32_t height = 0;
    bool force = false;
    bool quiet = false;
};

// Returns the exit status; one summary line on `out`, problems on `err`.
int Record_run(const RecordOptions& options, std::ostream& out, std::ostream& err);

}  // namespace zentap_tool

#endif
