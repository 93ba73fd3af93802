#include "cli/repair.h"

#include "cli/messages.h"
#include "cli/output_file.h"
#include "zentap/qrf_reader.hpp"

namespace zentap_tool {

int Repair_run(const RepairOptions& options, std::ostream& out, std::ostream& err) {
    if (!File_exists(options.input)) return Report_failure(err, options.input, "no such file");
    zentap::qrf::RecoveryReport report;
    zentap::qrf::Error error;
    const bool inPlace = options.output.empty() || File_same(options.input, options.output);
    const std::string& written = inPlace ? options.input : options.output;
    if (inPlace) {
        error = zentap::qrf::repairInPlace(options.input, &report);
        if (!error.ok()) {
            return Report_failure(err, options.input, error.message + " [" + zentap::qrf::errorName(error.code) + "]");
        }
    } else {
        OutputFile output;
        std::string problem;
        if (!output.prepare(options.output, options.force, problem, options.input)) {
            return Report_failure(err, options.output, problem);
        }
        error = zentap::qrf::recoverFile(options.input, output.temporaryPath(), &report);
        if (!error.ok()) {
            const std::string& subject =
                error.code == zentap::qrf::ErrorCode::WriteFailed ? options.output : options.input;
            return Report_failure(err, subject, error.message + " [" + zentap::qrf::errorName(error.code) + "]");
        }
        if (!output.commit(problem)) return Report_failure(err, options.output, problem);
    }
    if (options.quiet) return EXIT_OK;
    if (report.wasComplete) {
        out << options.input << ": complete, nothing to repair (" << report.recordsKept << " frames)";
        if (!inPlace) out << "; copied to " << written;
        out << '\n';
        return EXIT_OK;
    }
    out << written << ": " << report.recordsKept << " frames kept (" << report.recordBytesKept << " bytes), "
        << report.indexEntries << " index entries, " << report.fileSize << " bytes";
    if (report.bytesDropped > 0) {
        out << "; " << report.bytesDropped << " bytes dropped";
        if (!report.dropReason.empty()) out << " (" << report.dropReason << ")";
    }
    out << '\n';
    return EXIT_OK;
}

}  // namespace zentap_tool
