#include "cli/output_file.h"

#include <cstring>

#include "quoted_name.h"

namespace zentap_tool {

namespace {

bool isUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Why an existing file of this kind is not written over; empty when it may be.
std::string refusal(FileKind kind) {
    if (kind == FileKind::Missing || kind == FileKind::Regular) return std::string();
    if (kind == FileKind::Directory) return "is a directory";
    return std::string("is ") + FileKind_description(kind) + ", not a regular file; only a regular file is replaced";
}

}  // namespace

std::string Output_partialName(const std::string& name, size_t nameMax) {
    const size_t suffix = std::strlen(OutputFile::kPartialSuffix);
    std::string stem = name;
    if (stem.size() + suffix > nameMax) {
        // With a limit of 255 and the 8 bytes of ".partial", 247 bytes are kept. stem[keep] is the
        // first byte dropped: if it continues a character, the cut moves back to where that
        // character begins.
        size_t keep = nameMax > suffix ? nameMax - suffix : 0;
        while (keep > 0 && isUtf8Continuation(stem[keep])) --keep;
        stem.resize(keep);
    }
    return stem + OutputFile::kPartialSuffix;
}

OutputFile::~OutputFile() {
    std::string ignored;
    if (descriptor_ >= 0) {
        // Removed only while the name still holds the file written here.
        const bool ours = !committed_ && !kept_ && Output_isStill(place_, partialName_, descriptor_);
        File_close(descriptor_, ignored);
        if (ours) Output_remove(place_, partialName_);
    } else if (!committed_ && !kept_ && !partialName_.empty()) {
        Output_remove(place_, partialName_);  // closed for the rename that failed (Windows)
    }
    Output_release(place_);
}

bool OutputFile::prepare(const std::string& path, bool force, std::string& problem, const std::string& input) {
    if (!Output_locate(path, place_, problem)) return false;
    problem = refusal(place_.kind);
    if (!problem.empty()) return false;
    if (place_.kind == FileKind::Regular && !force) {
        problem = "exists; use --force to replace it";
        return false;
    }
    const size_t nameMax = Output_nameMax(place_);
    std::string partial = Output_partialName(place_.name, nameMax);
    if (!input.empty() && File_same(Output_pathOf(place_, partial), input)) {
        partial = Output_partialName(partial, nameMax);
    }
    descriptor_ = Output_createNew(place_, partial, problem);
    if (descriptor_ < 0) {
        if (problem == "exists") {
            problem = Name_quoted(Output_pathOf(place_, partial)) +
                      " exists, left by an interrupted run; run \"zentap repair\" on it or remove it";
        }
        return false;
    }
    // Until it replaces the old file the new one is this user's, open to
    // nobody the old one was closed to.
    if (place_.kind == FileKind::Regular) File_copyOwnership(descriptor_, place_.ownership, false);
    partialName_ = partial;
    temporary_ = Output_pathOf(place_, partial);
    force_ = force;
    return true;
}

std::string OutputFile::reopenName(std::string& problem) const {
    return File_nameOfDescriptor(descriptor_, place_, partialName_, problem);
}

bool OutputFile::holdsPartial() const { return descriptor_ >= 0 && Output_isStill(place_, partialName_, descriptor_); }

bool OutputFile::commit(std::string& problem) {
    if (!File_syncDescriptor(descriptor_, problem)) return false;
    // The names are checked again: the partial name must still hold the file
    // written (not something put in its place), and something else may have
    // appeared at the final name while recording.
    if (!Output_isStill(place_, partialName_, descriptor_)) {
        problem = Name_quoted(temporary_) + " is no longer the file written; it was replaced meanwhile";
        return false;
    }
    problem = refusal(Output_kindAt(place_, place_.name));
    if (!problem.empty()) return false;
    if (place_.kind == FileKind::Regular) File_copyOwnership(descriptor_, place_.ownership, true);
    if (!kRenameWhileOpen) {
        const int descriptor = descriptor_;
        descriptor_ = -1;
        if (!File_close(descriptor, problem)) return false;
    }
    if (!Output_rename(place_, partialName_, place_.name, force_, problem)) {
        if (problem == "exists") problem = "exists now; use --force to replace it";
        return false;
    }
    committed_ = true;
    return Output_syncDirectory(place_, problem);
}

}  // namespace zentap_tool
