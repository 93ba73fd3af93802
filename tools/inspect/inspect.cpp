#include "inspect.h"

#include <cstring>
#include <filesystem>
#include <sstream>
#include <system_error>
#include <thread>

#include "cursor.h"
#include "formats.h"
#include "quoted_name.h"
#include "report.h"

using namespace zentap::inspect;
using zentap::ByteSource;

namespace {

struct FormatEntry {
    const char* name;
    const char* extension;
    bool (*recognise)(const uint8_t* head, size_t length);
    void (*inspect)(ByteSource& source, Report& report);
};

const FormatEntry FORMATS[] = {
    {"asf", ".asf", Asf_recognise, Asf_inspect},
    {"avi", ".avi", Avi_recognise, Avi_inspect},
    {"qrf", ".qrf", Qrf_recognise, Qrf_inspect},
};

constexpr size_t SIGNATURE_LENGTH = 16;

bool endsWith(const std::string& text, const char* suffix) {
    const size_t n = std::strlen(suffix);
    if (text.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        char c = text[text.size() - n + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

// The format named by the file's signature, or failing that by its extension
// (a damaged signature is then one of the inconsistencies reported).
const FormatEntry* findFormat(ByteSource& source, const std::string& name) {
    uint8_t head[SIGNATURE_LENGTH] = {};
    const size_t length = source.size() < SIGNATURE_LENGTH ? static_cast<size_t>(source.size()) : SIGNATURE_LENGTH;
    if (source.readAt(0, head, length)) {
        for (const FormatEntry& format : FORMATS) {
            if (format.recognise(head, length)) return &format;
        }
    }
    for (const FormatEntry& format : FORMATS) {
        if (endsWith(name, format.extension)) return &format;
    }
    return nullptr;
}

// The structure walk of the format and the frames as its reader reads them;
// a file that the reader (the one convert and repair read with) refuses is
// never called consistent. The two walks go through the file side by side,
// on two threads with a source each, so that inspecting takes about the
// time of one read of the file (one after the other where the bytes come
// from a read function, the file is small, or no thread can be started).
void inspectFormat(const FormatEntry& format, ByteSource& source, Report& report) {
    constexpr uint64_t kSideBySideFrom = uint64_t{8} << 20;
    ByteSource alongside;
    bool together = false;
    if (source.size() >= kSideBySideFrom && alongside.openAlongside(source)) {
        try {
            std::thread reading([&alongside, &format, &report] { Timeline_read(alongside, format.name, report.timeline); });
            format.inspect(source, report);
            reading.join();
            together = true;
        } catch (const std::system_error&) {
            together = false;
        }
    }
    if (!together) {
        format.inspect(source, report);
        Timeline_read(source, format.name, report.timeline);
    }
    if (report.problemCount() == 0 && !report.timeline.verdict.empty()) report.problem("%s", report.timeline.verdict.c_str());
}

// A file that cannot be inspected: one line on err, and with JSON also a
// document that says so, so that a caller reading JSON always gets one.
int unreadable(const std::string& name, const std::string& error, const InspectOptions& options, std::ostream& out,
               std::ostream& err) {
    err << Name_quoted(name) << ": " << Text_oneLine(error) << '\n';
    if (options.json) Report_printUnreadableJson(name, "", error, out);
    return INSPECT_UNREADABLE;
}

int inspectSource(ByteSource& source, const std::string& name, const InspectOptions& options, std::ostream& out,
                  std::ostream& err) {
    const FormatEntry* format = findFormat(source, name);
    if (format == nullptr) return unreadable(name, "unknown format (not an asf, avi or qrf file)", options, out, err);
    Report report;
    report.file = name;
    report.format = format->name;
    report.fileSize = source.size();
    inspectFormat(*format, source, report);
    if (options.json) {
        Report_printJson(report, out);
    } else {
        Report_printText(report, out);
    }
    Report_printProblems(report, err);
    return report.problemCount() == 0 ? INSPECT_CONSISTENT : INSPECT_INCONSISTENT;
}

}  // namespace

int Inspect_file(const std::string& path, const InspectOptions& options, std::ostream& out, std::ostream& err) {
    std::error_code error;
    if (std::filesystem::exists(path, error) && !std::filesystem::is_regular_file(path, error)) {
        return unreadable(path, "not a regular file", options, out, err);
    }
    ByteSource source;
    if (!source.openFile(path)) return unreadable(path, "cannot open the file for reading", options, out, err);
    return inspectSource(source, path, options, out, err);
}

int Inspect_check(const std::string& path, std::string& problem) {
    problem.clear();
    std::error_code error;
    ByteSource source;
    if (std::filesystem::exists(path, error) && !std::filesystem::is_regular_file(path, error)) {
        problem = "not a regular file";
        return INSPECT_UNREADABLE;
    }
    if (!source.openFile(path)) {
        problem = "cannot open the file for reading";
        return INSPECT_UNREADABLE;
    }
    const FormatEntry* format = findFormat(source, path);
    if (format == nullptr) {
        problem = "unknown format (not an asf, avi or qrf file)";
        return INSPECT_UNREADABLE;
    }
    Report report;
    report.file = path;
    report.format = format->name;
    report.fileSize = source.size();
    inspectFormat(*format, source, report);
    if (report.problemCount() == 0) return INSPECT_CONSISTENT;
    if (!report.problems().empty()) problem = report.problems().front().message;
    return INSPECT_INCONSISTENT;
}

bool Inspect_openSource(const std::string& path, ByteSource& source, std::string& format, std::string& problem) {
    std::error_code error;
    if (std::filesystem::exists(path, error) && !std::filesystem::is_regular_file(path, error)) {
        problem = "not a regular file";
        return false;
    }
    if (!source.openFile(path)) {
        problem = "cannot open the file for reading";
        return false;
    }
    const FormatEntry* entry = findFormat(source, path);
    if (entry == nullptr) {
        problem = "unknown format (not an asf, avi or qrf file)";
        return false;
    }
    format = entry->name;
    return true;
}

int Inspect_files(const std::vector<std::string>& paths, const InspectOptions& options, std::ostream& out,
                  std::ostream& err) {
    if (options.frames) return Inspect_listFrames(paths, options, out, err);
    if (!options.plot.empty()) return Inspect_plot(paths, options.plot, out, err);
    if (paths.size() == 1) return Inspect_file(paths.front(), options, out, err);
    int status = INSPECT_CONSISTENT;
    if (options.json) out << "[\n";
    for (size_t i = 0; i < paths.size(); ++i) {
        if (i > 0) out << (options.json ? ",\n" : "\n");
        std::ostringstream one;
        const int result = Inspect_file(paths[i], options, one, err);
        std::string text = one.str();
        // Each document ends its line; inside the array the comma follows it.
        if (options.json && !text.empty() && text.back() == '\n') text.pop_back();
        out << text;
        if (result > status) status = result;
    }
    if (options.json) out << "\n]\n";
    return status;
}

int Inspect_buffer(const uint8_t* data, size_t size, const std::string& name, const InspectOptions& options,
                   std::ostream& out, std::ostream& err) {
    ByteSource source;
    source.openMemory(data, data == nullptr ? 0 : size);
    return inspectSource(source, name, options, out, err);
}
