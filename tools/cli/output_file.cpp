#include "cli/output_file.h"

#include <cstring>

namespace zentap_tool {

namespace {

std::string directoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return std::string();
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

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
        size_t keep = nameMax > suffix ? nameMax - suffix : 0;
        while (keep > 0 && isUtf8Continuation(stem[keep])) --keep;
        stem.resize(keep);
    }
    return stem + OutputFile::kPartialSuffix;
}

OutputFile::~OutputFile() {
    if (!temporary_.empty() && !committed_ && !kept_) File_remove(temporary_);
}

bool OutputFile::prepare(const std::string& path, bool force, std::string& problem, const std::string& input) {
    std::string target;
    if (!File_resolveLinks(path, target, problem)) return false;
    const FileKind kind = File_kind(target);
    problem = refusal(kind);
    if (!problem.empty()) return false;
    if (kind == FileKind::Regular && !force) {
        problem = "exists; use --force to replace it";
        return false;
    }
    const std::string name = nameOf(target);
    if (name.empty() || name == "." || name == "..") {
        problem = "is a directory";
        return false;
    }
    const std::string directory = directoryOf(target);
    const std::string prefix = directory.empty() ? std::string() : directory == "/" ? directory : directory + "/";
    const size_t nameMax = Directory_nameMax(directory);
    std::string partial = prefix + Output_partialName(name, nameMax);
    if (!input.empty() && File_same(partial, input)) {
        partial = prefix + Output_partialName(Output_partialName(name, nameMax), nameMax);
    }
    if (!File_createNew(partial, problem)) {
        if (problem == "exists") {
            problem = partial + " exists, left by an interrupted run; run \"zentap repair\" on it or remove it";
        }
        return false;
    }
    final_ = target;
    temporary_ = partial;
    force_ = force;
    return true;
}

bool OutputFile::commit(std::string& problem) {
    if (!File_sync(temporary_, problem)) return false;
    // The final name is checked again: something else may have appeared there
    // while recording.
    problem = refusal(File_kind(final_));
    if (!problem.empty()) return false;
    if (!File_rename(temporary_, final_, force_, problem)) {
        if (problem == "exists") problem = "exists now; use --force to replace it";
        return false;
    }
    committed_ = true;
    return Directory_sync(directoryOf(final_), problem);
}

}  // namespace zentap_tool
