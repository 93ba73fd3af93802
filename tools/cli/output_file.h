// An output file written under a visible partial name beside its final one
// ("OUT.partial") and renamed into place only once complete and flushed to
// disk. A failed run removes the partial file and replaces nothing; a run
// killed midway leaves it for "zentap repair".
#ifndef ZENTAP_TOOL_OUTPUT_FILE_H
#define ZENTAP_TOOL_OUTPUT_FILE_H

#include <cstddef>
#include <string>

#include "cli/system.h"

namespace zentap_tool {

class OutputFile {
public:
    static constexpr const char* kPartialSuffix = ".partial";

    OutputFile() = default;
    ~OutputFile();  // removes the partial file unless committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Checks `path` and creates the partial file beside it. Refused: a
    // directory or anything else that is not a regular file, and an existing
    // file unless `force`. A symbolic link is followed where the system lets
    // this process follow it: the file it names is what gets written (with
    // `force` replaced, keeping the link). Refused too when the partial name
    // is taken (a leftover of an interrupted run is never overwritten),
    // unless it is `input`, the file the command reads ("zentap repair
    // OUT.partial -o OUT"): the partial name is then that name's own partial
    // name. A file that is replaced passes its owner, group and permission
    // bits on to the new one.
    bool prepare(const std::string& path, bool force, std::string& problem, const std::string& input = std::string());
    // The partial file's name, for messages; its descriptor, open for reading
    // and writing from its creation to the rename, for everything written to
    // it. The descriptor stays this object's.
    const std::string& temporaryPath() const { return temporary_; }
    int descriptor() const { return descriptor_; }
    // A name that opens this very partial file, for code that opens its file
    // by name itself (the qrf type); empty with `problem` set when there is none.
    std::string reopenName(std::string& problem) const;
    // True while the partial name still holds the file written here.
    bool holdsPartial() const;
    // Flushes the partial file, checks that its name still holds it, renames
    // it to the final name (replacing the old file in one step with --force)
    // and flushes the directory.
    bool commit(std::string& problem);
    // Leaves the partial file in place when this object goes: what a failed
    // recording wrote stays for "zentap repair".
    void keep() { kept_ = true; }

private:
    OutputPlace place_;          // the directory of both names
    std::string partialName_;    // in that directory
    std::string temporary_;      // the partial file's path, for messages
    int descriptor_ = -1;
    bool force_ = false;
    bool committed_ = false;
    bool kept_ = false;
};

// The partial file's name for an output named `name` in a directory whose
// names hold at most `nameMax` bytes: `name` + ".partial", or when that is
// too long, `name` shortened at its end (never inside a UTF-8 character) so
// that the whole is `nameMax` bytes at most.
std::string Output_partialName(const std::string& name, size_t nameMax);

}  // namespace zentap_tool

#endif
