// Shell commands for the tests that run the zentap tool and independent
// readers (GStreamer, mediainfo) as programs of their own.
#ifndef ZENTAP_TESTS_SHELL_COMMAND_H
#define ZENTAP_TESTS_SHELL_COMMAND_H

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// The zentap tool of this build; empty when the build leaves it out.
#ifdef ZENTAP_TOOL_PATH
inline const std::string kTool = ZENTAP_TOOL_PATH;
#else
inline const std::string kTool;
#endif

// Exit status of a shell command whose output is thrown away; -1 when it
// did not exit.
inline int Shell_run(const std::string& command) {
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What a shell command prints on its standard output.
inline std::string Shell_output(const std::string& command) {
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, got);
        pclose(pipe);
    }
    return text;
}

inline bool Shell_haveCommand(const char* name) { return Shell_run(std::string("command -v ") + name) == 0; }

#endif
