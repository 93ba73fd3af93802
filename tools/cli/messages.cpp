#include "cli/messages.h"

#include "zentap.h"

namespace zentap_tool {

namespace {

struct ResultName {
    int32_t code;
    const char* name;
};

constexpr ResultName kResultNames[] = {
    {ZENTAP_ERR_REFUSED, "ZENTAP_ERR_REFUSED"},
    {ZENTAP_ERR_SINK_WRITE, "ZENTAP_ERR_SINK_WRITE"},
    {ZENTAP_ERR_QRF_LENGTH, "ZENTAP_ERR_QRF_LENGTH"},
    {ZENTAP_ERR_QRF_INVALID, "ZENTAP_ERR_QRF_INVALID"},
    {ZENTAP_ERR_QRF_NO_MEMORY, "ZENTAP_ERR_QRF_NO_MEMORY"},
    {ZENTAP_ERR_QRF_NOT_STARTED, "ZENTAP_ERR_QRF_NOT_STARTED"},
};

}  // namespace

std::string Result_name(int32_t result) {
    for (const ResultName& entry : kResultNames) {
        if (entry.code == result) return std::string(entry.name) + " (" + std::to_string(result) + ")";
    }
    return "result " + std::to_string(result);
}

int Report_failure(std::ostream& err, const std::string& subject, const std::string& problem) {
    err << "zentap: " << subject << ": " << problem << '\n';
    return EXIT_FAILED;
}

}  // namespace zentap_tool
