#include "cli/repair.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "cli/frame_sender.h"
#include "cli/messages.h"
#include "cli/output_file.h"
#include "cli/patch_sink.h"
#include "cli/posix_io.h"
#include "cli/recording_input.h"
#include "inspect.h"
#include "platform/byte_order.h"
#include "zentap/asf_reader.hpp"
#include "zentap/qrf_reader.hpp"
#include "quoted_name.h"

namespace zentap_tool {

namespace {

// Copies the file `from` into the partial file of `to`, through its descriptor.
bool copyFile(const std::string& from, const OutputFile& to, std::string& problem) {
    std::FILE* in = std::fopen(from.c_str(), "rb");
    bool ok = in != nullptr;
    std::vector<char> buffer(size_t{1} << 20);
    int64_t offset = 0;
    while (ok) {
        const size_t got = std::fread(buffer.data(), 1, buffer.size(), in);
        for (size_t done = 0; ok && done < got;) {
            const auto wrote = Posix_pwrite(to.descriptor(), buffer.data() + done, got - done, offset);
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) {
                if (wrote == 0) errno = ENOSPC;
                ok = false;
                break;
            }
            done += static_cast<size_t>(wrote);
            offset += wrote;
        }
        if (got < buffer.size()) {
            ok = ok && !std::ferror(in);
            break;
        }
    }
    if (in != nullptr) std::fclose(in);
    if (!ok) problem = "cannot be written: " + std::string(std::strerror(errno));
    return ok;
}

// A file is complete only when inspect finds nothing wrong with it: the
// readers' verdict alone would take a file whose index or header counts lie
// for one. Returns inspect's first inconsistency, empty for none.
std::string inspectProblem(const std::string& path) {
    std::string problem;
    if (Inspect_check(path, problem) != INSPECT_CONSISTENT && problem.empty()) problem = "inspect finds it inconsistent";
    return problem;
}

// What repair wrote must inspect consistent before it takes the file's place.
// It is read back through a name of the very file written, not by its
// partial name, which others may have changed meanwhile.
bool checkWritten(const OutputFile& output, std::string& problem) {
    const std::string path = output.reopenName(problem);
    if (path.empty()) return false;
    const std::string left = inspectProblem(path);
    if (left.empty()) return true;
    problem = "written again, it is still inconsistent (" + left + "); nothing was replaced";
    return false;
}

// Sends every frame of `input` to `sender`, or those up to where `abandon`
// (when given) turns true; false with `problem` set, and `inputFailed` when
// the fault lies in the input rather than the output.
bool replay(RecordingInput& input, FrameSender& sender, uint64_t& frames, std::string& problem, bool& inputFailed,
            const std::function<bool()>& abandon = nullptr) {
    InputFrame frame;
    std::vector<uint8_t> block;
    frames = 0;
    inputFailed = true;
    while ((abandon == nullptr || !abandon()) && input.next(frame, problem)) {
        if (frame.audioSize > UINT16_MAX) {
            problem = "frame " + std::to_string(frames) + " carries more audio than one frame block holds";
            return false;
        }
        block.resize(FRAME_HEADER_SIZE + frame.videoSize + frame.audioSize);
        if (frame.videoSize > 0) std::memcpy(block.data() + FRAME_HEADER_SIZE, frame.video, frame.videoSize);
        if (frame.audioSize > 0) std::memcpy(block.data() + FRAME_HEADER_SIZE + frame.videoSize, frame.audio, frame.audioSize);
        const int32_t result = sender.sendBlock(block.data(), frame.videoSize, static_cast<uint16_t>(frame.audioSize),
                                                frame.timestamp, frame.keyFrame);
        // The avi type refuses the blocks before its first key frame (-1);
        // a cut file whose first frame lacks the flag loses those as a
        // recording would have.
        if (result < 0 && frames == 0 && !frame.keyFrame) continue;
        if (sender.sendFailed(result, frames, problem)) {
            inputFailed = false;
            return false;
        }
        ++frames;
    }
    return problem.empty();
}

// In place, where the recorder lays the kept frames out as the file holds
// them (a file it wrote, cut short): the file is written again through a
// sink that keeps only what differs from its bytes, and only that is
// written into it: the tail from the first damaged byte, the index, the
// sizes of the header. Returns the exit status, or -1 with `whyNot` set when
// the file is to be written anew instead (nothing was written to it then).
int repairByPatching(const RepairOptions& options, RecordingInput& input, const StreamSetup& setup,
                     const std::string& rejected, std::string& whyNot, std::ostream& out, std::ostream& err) {
    const InputStreams& streams = input.streams();
    std::string problem;
    PatchSink sink;
    if (!sink.open(options.input, whyNot)) return -1;  // a new file beside it may still take its name
    if (setup.keepCreationDate) {
        uint8_t date[8];
        Bytes_putLe64(date, setup.creationDate);
        sink.setOverride(zentap::asf::kFilePropertiesOffset + zentap::asf::kCreationDateField, date);
    }
    FrameSender sender;
    if (!sender.beginThrough(PatchSink::callback, &sink, options.input, setup, problem)) {
        return Report_failure(err, options.input, problem);
    }
    uint64_t frames = 0;
    bool inputFailed = false;
    const bool replayed = replay(input, sender, frames, problem, inputFailed, [&sink] { return sink.overflowed(); });
    sender.stop();  // the index and the final header, through the sink
    if (sink.overflowed()) {
        whyNot = "more than " + std::to_string(PatchSink::kMostHeld >> 20) +
                 " MiB would change (the recorder lays the frames out otherwise from offset " +
                 std::to_string(sink.overflowOffset()) + " on)";
        return -1;
    }
    if (!sink.problem().empty()) return Report_failure(err, options.input, sink.problem());
    if (!replayed) return Report_failure(err, options.input, problem);
    if (!sink.apply(streams.wholeEnd, problem)) {
        return Report_failure(err, options.input, problem + " (while writing the repair into the file)");
    }
    std::string why;
    if (!Recording_checkFinal(streams.container, options.input, 0, why)) {
        return Report_failure(err, options.input, "repaired in place, it is not complete: " + why);
    }
    const std::string left = inspectProblem(options.input);
    if (!left.empty()) return Report_failure(err, options.input, "repaired in place, it is still inconsistent (" + left + ")");
    if (!options.quiet) {
        out << Name_quoted(options.input) << ": " << Container_name(streams.container) << ", " << frames
            << " frames kept (" << streams.keyFrames << " key frames), " << streams.wholeEnd << " of " << streams.size
            << " bytes whole";
        if (!streams.complete && !streams.cutReason.empty()) out << " (" << streams.cutReason << ")";
        if (!rejected.empty()) out << " (written again: " << rejected << ")";
        out << "; " << sink.bytesWritten() << " bytes written in place, " << sink.outputSize() << " bytes now\n";
    }
    return EXIT_OK;
}

// avi and asf: the frames wholly on disk are sent again through a recorder
// set up as the cut file's header says, which then writes what stop would
// have written for exactly those frames. An asf file keeps its Creation Date.
int repairByReplay(const RepairOptions& options, std::ostream& out, std::ostream& err) {
    RecordingInput input;
    std::string problem;
    if (!input.open(options.input, true, problem)) return Report_failure(err, options.input, problem);
    const InputStreams& streams = input.streams();
    const bool inPlace = options.output.empty() || File_same(options.input, options.output);
    const std::string& written = inPlace ? options.input : options.output;
    const std::string rejected = streams.complete ? inspectProblem(options.input) : std::string();
    if (streams.complete && rejected.empty()) {
        if (!inPlace) {
            OutputFile output;
            if (!output.prepare(options.output, options.force, problem, options.input) ||
                !copyFile(options.input, output, problem) || !output.commit(problem)) {
                return Report_failure(err, options.output, problem);
            }
        }
        if (!options.quiet) {
            out << Name_quoted(options.input) << ": complete, nothing to repair (" << streams.frames << " frames)";
            if (!inPlace) out << "; copied to " << Name_quoted(written);
            out << '\n';
        }
        return EXIT_OK;
    }

    // The tool's recordings always carry video; a file without a video
    // stream is not one it can write again.
    if (!streams.hasVideo) return Report_failure(err, options.input, "no video stream; repair takes recordings with video");
    StreamSetup setup = streams.setup;
    setup.keepCreationDate = streams.container == Container::Asf;
    setup.creationDate = streams.asfCreationDate;
    std::string rewriteReason;
    if (inPlace) {
        const int patched = repairByPatching(options, input, setup, rejected, rewriteReason, out, err);
        if (patched >= 0) return patched;
        input.rewind();
    }
    OutputFile output;
    // In place, the repaired file is written beside the cut one and then
    // takes its name.
    if (!output.prepare(written, inPlace || options.force, problem, options.input)) {
        return Report_failure(err, written, problem);
    }
    FrameSender sender;
    if (!sender.begin(output, setup, problem)) return Report_failure(err, written, problem);
    uint64_t frames = 0;
    bool inputFailed = false;
    if (!replay(input, sender, frames, problem, inputFailed)) {
        return Report_failure(err, inputFailed ? options.input : written, problem);
    }
    // Every frame has been read: the input is closed before the repaired
    // file takes its name (Windows refuses to replace a file still open).
    input.close();
    if (!sender.finish(problem)) return Report_failure(err, written, problem);
    if (!checkWritten(output, problem)) return Report_failure(err, options.input, problem);
    if (!output.commit(problem)) return Report_failure(err, written, problem);
    if (!options.quiet) {
        out << Name_quoted(written) << ": " << Container_name(streams.container) << ", " << frames << " frames kept ("
            << streams.keyFrames << " key frames), " << streams.wholeEnd << " of " << streams.size << " bytes whole";
        if (!streams.complete && !streams.cutReason.empty()) out << " (" << streams.cutReason << ")";
        if (!rejected.empty()) out << " (written again: " << rejected << ")";
        if (!rewriteReason.empty()) out << "; the whole file was written anew: " << rewriteReason;
        out << '\n';
    }
    return EXIT_OK;
}

// A qrf file whose header and index read complete, and which inspect still
// rejects: repair writes a qrf file again only from its records and index, so
// it has nothing to rebuild from and says so rather than call it complete.
std::string unmendable(const std::string& rejected) {
    return "its records and index read complete, but it is inconsistent (" + rejected + "); repair cannot rebuild it";
}

}  // namespace

int Repair_run(const RepairOptions& options, std::ostream& out, std::ostream& err) {
    if (!File_exists(options.input)) return Report_failure(err, options.input, "no such file");
    const Container container = Recording_detect(options.input);
    if (container == Container::Avi || container == Container::Asf) return repairByReplay(options, out, err);
    zentap::qrf::RecoveryReport report;
    zentap::qrf::Error error;
    const bool inPlace = options.output.empty() || File_same(options.input, options.output);
    const std::string& written = inPlace ? options.input : options.output;
    if (inPlace) {
        error = zentap::qrf::repairInPlace(options.input, &report);
        if (!error.ok()) {
            return Report_failure(err, options.input, error.message + " [" + zentap::qrf::errorName(error.code) + "]");
        }
        const std::string rejected = report.wasComplete ? inspectProblem(options.input) : std::string();
        if (!rejected.empty()) return Report_failure(err, options.input, unmendable(rejected));
    } else {
        OutputFile output;
        std::string problem;
        if (!output.prepare(options.output, options.force, problem, options.input)) {
            return Report_failure(err, options.output, problem);
        }
        // The recovery opens its output by name: one that reaches the very
        // partial file created.
        const std::string partial = output.reopenName(problem);
        if (partial.empty()) return Report_failure(err, options.output, problem);
        error = zentap::qrf::recoverFile(options.input, partial, &report);
        if (!error.ok()) {
            const std::string& subject =
                error.code == zentap::qrf::ErrorCode::WriteFailed ? options.output : options.input;
            return Report_failure(err, subject, error.message + " [" + zentap::qrf::errorName(error.code) + "]");
        }
        const std::string rejected = report.wasComplete ? inspectProblem(options.input) : std::string();
        if (!rejected.empty()) return Report_failure(err, options.input, unmendable(rejected));
        if (!report.wasComplete && !checkWritten(output, problem)) {
            return Report_failure(err, options.input, problem);
        }
        if (!output.commit(problem)) return Report_failure(err, options.output, problem);
    }
    if (options.quiet) return EXIT_OK;
    if (report.wasComplete) {
        out << Name_quoted(options.input) << ": complete, nothing to repair (" << report.recordsKept << " frames)";
        if (!inPlace) out << "; copied to " << Name_quoted(written);
        out << '\n';
        return EXIT_OK;
    }
    out << Name_quoted(written) << ": " << report.recordsKept << " frames kept (" << report.recordBytesKept
        << " bytes), " << report.indexEntries << " index entries, " << report.fileSize << " bytes";
    if (report.bytesDropped > 0) {
        out << "; " << report.bytesDropped << " bytes dropped";
        if (!report.dropReason.empty()) out << " (" << report.dropReason << ")";
    }
    if (report.gaps > 0) out << "; resumed at the next key frame after " << report.gaps << " unreadable stretch(es)";
    out << '\n';
    return EXIT_OK;
}

}  // namespace zentap_tool
