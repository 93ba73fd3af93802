// Runs the inspector on bytes in memory and keeps what it printed.
#ifndef ZENTAP_TESTS_INSPECT_RUN_H
#define ZENTAP_TESTS_INSPECT_RUN_H

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "inspect.h"

struct InspectOutcome {
    int status;
    std::string out;
    std::string err;
};

// The streams live only for the call, so their text is copied into the outcome; `json` asks for
// the report in JSON.
inline InspectOutcome inspectBytes(const std::vector<uint8_t>& bytes, const std::string& name, bool json = false) {
    InspectOptions options;
    options.json = json;
    std::ostringstream out, err;
    const int status = Inspect_buffer(bytes.data(), bytes.size(), name, options, out, err);
    return {status, out.str(), err.str()};
}

inline InspectOutcome inspectPath(const std::string& path, bool json = false) {
    InspectOptions options;
    options.json = json;
    std::ostringstream out, err;
    const int status = Inspect_file(path, options, out, err);
    return {status, out.str(), err.str()};
}

// Every line of `err` names the file first.
inline bool everyLineNames(const std::string& err, const std::string& name) {
    std::istringstream lines(err);
    std::string line;
    while (std::getline(lines, line)) {
        // rfind from position 0 can match only at the start, so this is a prefix test. An empty
        // `err` has no lines and gives true, so a test that expects a message must look for it
        // too.
        if (line.rfind(name + ": ", 0) != 0) return false;
    }
    return true;
}

#endif
