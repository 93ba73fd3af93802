// Exit statuses and the names of the library's result codes.
#ifndef ZENTAP_TOOL_MESSAGES_H
#define ZENTAP_TOOL_MESSAGES_H

#include <cstdint>
#include <ostream>
#include <string>

namespace zentap_tool {

enum ExitStatus {
    EXIT_OK = 0,
    EXIT_FAILED = 1,  // bad input, or the output could not be written
    EXIT_USAGE = 2,   // the command line itself is wrong
    EXIT_UPLOADS_PENDING = 3,  // a recording complete, some of its segments not uploaded yet (pending)
};

// "ZENTAP_ERR_REFUSED (-1)", "ZENTAP_ERR_QRF_LENGTH (-1002)"; "result 0" for a start
// that did not begin and for codes of no name
std::string Result_name(int32_t result);

// Prints "zentap: SUBJECT: PROBLEM" as one line on `err` and returns EXIT_FAILED:
// SUBJECT, a name, quoted as Name_quoted does it, and any control character
// in PROBLEM escaped.
int Report_failure(std::ostream& err, const std::string& subject, const std::string& problem);

}  // namespace zentap_tool

#endif
