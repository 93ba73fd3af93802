#include "api/stop_report.h"

#include <cstdio>
#include <cstring>

#include "zentap.h"

void StopReport_notCompleted(const char* fileName, int32_t error) {
    // One write of one line, so that lines of recorders on other threads
    // do not mix with it; a longer name is cut.
    char line[1024];
    size_t used = 0;
    auto append = [&line, &used](const char* text) {
        const size_t room = sizeof line - 2 - used;  // the newline and the NUL stay
        const size_t length = std::strlen(text) < room ? std::strlen(text) : room;
        std::memcpy(line + used, text, length);
        used += length;
    };
    append("zentap: ");
    if (fileName == nullptr) {
        append("caller's sink");
    } else {
        for (const char* c = fileName; *c != '\0'; ++c) {
            const unsigned char byte = static_cast<unsigned char>(*c);
            char piece[5] = {*c, '\0'};
            if (byte < 0x20 || byte == 0x7F || byte == '\\') std::snprintf(piece, sizeof piece, "\\x%02X", byte);
            append(piece);
        }
    }
    char cause[64];
    const char* name = Zentap_resultName(error);
    if (std::strcmp(name, "ZENTAP_RESULT_UNKNOWN") == 0) {
        std::snprintf(cause, sizeof cause, "%d", static_cast<int>(error));
    } else {
        std::snprintf(cause, sizeof cause, "%s", name);
    }
    append(": not completed at stop (");
    append(cause);
    append("); the file keeps its provisional header, \"zentap repair\" completes it");
    line[used++] = '\n';
    line[used] = '\0';
    std::fputs(line, stderr);
    std::fflush(stderr);
}
