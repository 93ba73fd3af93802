#include "cli/messages.h"

#include "zentap.h"
#include "quoted_name.h"

namespace zentap_tool {

std::string Result_name(int32_t result) {
    const char* name = Zentap_resultName(result);
    // Without a known error name the number stands alone, as in "result 5".
    if (result == ZENTAP_OK || result == ZENTAP_STARTED || std::string(name) == "ZENTAP_RESULT_UNKNOWN") {
        return "result " + std::to_string(result);
    }
    return std::string(name) + " (" + std::to_string(result) + ")";
}

int Report_failure(std::ostream& err, const std::string& subject, const std::string& problem) {
    err << "zentap: " << Name_quoted(subject) << ": " << Text_oneLine(problem) << '\n';
    return EXIT_FAILED;
}

}  // namespace zentap_tool
