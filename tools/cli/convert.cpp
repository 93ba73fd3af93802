#include "cli/convert.h"


#include "cli/es_reader.h"
#include "cli/frame_sender.h"
#include "cli/messages.h"
#include "cli/output_file.h"
#include "cli/progress.h"
#include "cli/system.h"
#include "zentap/qrf_reader.hpp"

namespace zentap_tool {

namespace {

constexpr uint32_t kDefaultFps = 25;
constexpr uint32_t kMaxFps = 1000;

std::string readerProblem(const zentap::qrf::Error& error) {
    if (error.code == zentap::qrf::ErrorCode::Incomplete) {
        return "interrupted recording (provisional header, no index); run \"zentap repair\" on it first";
    }
    std::string text = error.message + " [" + zentap::qrf::errorName(error.code) + "]";
    switch (error.code) {
        case zentap::qrf::ErrorCode::SizeMismatch:
        case zentap::qrf::ErrorCode::BadIndexOffset:
        case zentap::qrf::ErrorCode::BadIndexHead:
        case zentap::qrf::ErrorCode::BadIndexCount:
        case zentap::qrf::ErrorCode::RecordOverrun:
        case zentap::qrf::ErrorCode::BadIndexEntry: text += "; \"zentap repair\" may recover it"; break;
        default: break;
    }
    return text;
}

}  // namespace

uint32_t Convert_frameRate(uint32_t frames, uint32_t durationMs, uint32_t fallback) {
    if (frames < 2 || durationMs == 0) return fallback;
    const uint64_t fps = (uint64_t{frames - 1} * 1000 + durationMs / 2) / durationMs;
    if (fps < 1) return 1;
    return fps > kMaxFps ? kMaxFps : static_cast<uint32_t>(fps);
}

int Convert_run(const ConvertOptions& options, std::ostream& out, std::ostream& err) {
    const Container container =
        options.format.empty() ? Container_fromPath(options.output) : Container_fromName(options.format);
    if (container != Container::Avi && container != Container::Asf) {
        return Report_failure(err, options.output, "convert writes .avi or .asf files (or give --format avi|asf)");
    }
    if (File_same(options.output, options.input)) {
        return Report_failure(err, options.output, "is the input itself; choose another output");
    }
    Stop_watchSignals();
    zentap::qrf::Reader reader;
    const zentap::qrf::Error opened = reader.open(options.input);
    if (!opened.ok()) {
        if (opened.code == zentap::qrf::ErrorCode::OpenFailed)
            return Report_failure(err, options.input, opened.message);
        return Report_failure(err, options.input, readerProblem(opened));
    }

    // The codec is recognised from the first frame that carries video.
    zentap::qrf::Frame frame;
    zentap::qrf::Error readError;
    VideoCodec codec = VideoCodec::Unknown;
    bool anyAudio = false;
    while (codec == VideoCodec::Unknown && reader.next(frame, &readError)) {
        anyAudio = anyAudio || frame.audio.size > 0;
        if (frame.video.size > 0) {
            codec = Es_detectCodec(frame.video.data, frame.video.size);
            if (codec == VideoCodec::Unknown) {
                return Report_failure(err, options.input,
                                      "the video of the first frame is neither H.264 nor MPEG-4 Part 2");
            }
        }
    }
    if (!readError.ok()) return Report_failure(err, options.input, readerProblem(readError));
    if (codec == VideoCodec::Unknown) return Report_failure(err, options.input, "no frame carries video");

    OutputFile output;
    std::string problem;
    if (!output.prepare(options.output, options.force, problem)) return Report_failure(err, options.output, problem);

    const zentap::qrf::Header& header = reader.header();
    StreamSetup setup;
    setup.container = container;
    setup.videoType = Container_videoType(container, codec);
    setup.width = header.video.width;
    setup.height = header.video.height;
    setup.fps = options.fps != 0 ? options.fps : Convert_frameRate(reader.frameCount(), header.duration, kDefaultFps);
    setup.audio = header.audio.sampleRate != 0 || anyAudio;
    if (setup.audio) {
        setup.audioFormat.channels = header.audio.channels;
        setup.audioFormat.sampleRate = header.audio.sampleRate;
        setup.audioFormat.bitsPerSample = header.audio.bitsPerSample;
        setup.audioFormat.bitRate = header.audio.bitRate;
    }
    FrameSender sender;
    if (!sender.begin(output.temporaryPath(), setup, problem)) return Report_failure(err, options.output, problem);

    Progress progress("converting", reader.size(), options.quiet);
    reader.rewind();
    uint64_t frames = 0;
    uint64_t keyFrames = 0;
    // A stop request ends the input between two frames, as its end would.
    while (!Stop_requested() && reader.next(frame, &readError)) {
        // A qrf record is a frame block as it was sent: it goes to the
        // recorder from the reader's buffer as it is.
        const int32_t result = sender.sendComplete(frame.record.data, frame.record.size);
        if (sender.sendFailed(result, frames, problem)) {
            progress.finish();
            return Report_failure(err, options.output, problem);
        }
        ++frames;
        if (frame.header.keyFrameFlag != 0) ++keyFrames;
        progress.update(frame.offset, frames);
    }
    progress.finish();
    if (!readError.ok()) return Report_failure(err, options.input, readerProblem(readError));
    if (!sender.finish(problem) || !output.commit(problem)) return Report_failure(err, options.output, problem);
    if (!options.quiet) {
        out << options.output << ": " << Container_name(container) << ", " << frames << " frames (" << keyFrames
            << " key frames), " << setup.width << "x" << setup.height << " " << VideoCodec_name(codec) << " at "
            << setup.fps << " fps" << (setup.audio ? ", with audio" : "");
        if (Stop_requested()) out << "; interrupted by " << Stop_signalName();
        out << '\n';
    }
    return EXIT_OK;
}

}  // namespace zentap_tool
