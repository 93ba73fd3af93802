// `zentap repair`: completes an interrupted or damaged qrf recording.
#ifndef ZENTAP_TOOL_REPAIR_H
#define ZENTAP_TOOL_REPAIR_H

#include <ostream>
#include <string>

namespace zentap_tool {

struct RepairOptions {
    std::string input;
    std::string output;  // empty: repair in place
    bool force = false;
    bool quiet = false;
};

int Repair_run(const RepairOptions& options, std::ostream& out, std::ostream& err);

}  // namespace zentap_tool

#endif
