// An output file written under a temporary name beside its final one and
// renamed into place only once complete, so a failed run leaves no partial
// file and replaces nothing.
#ifndef ZENTAP_TOOL_OUTPUT_FILE_H
#define ZENTAP_TOOL_OUTPUT_FILE_H

#include <string>

namespace zentap_tool {

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();  // removes the temporary file unless committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Refuses an existing `path` unless `force`; creates the temporary file.
    bool prepare(const std::string& path, bool force, std::string& problem);
    const std::string& temporaryPath() const { return temporary_; }
    // Moves the temporary file to the final name.
    bool commit(std::string& problem);

private:
    std::string final_;
    std::string temporary_;
    bool committed_ = false;
};

bool File_exists(const std::string& path);
// True when both paths name the same existing file.
bool File_same(const std::string& a, const std::string& b);

}  // namespace zentap_tool

#endif
