#include "cli/record.h"

#include <cstring>
#include <memory>
#include <vector>

#include "cli/audio_source.h"
#include "cli/es_reader.h"
#include "cli/frame_sender.h"
#include "cli/messages.h"
#include "cli/output_file.h"
#include "cli/progress.h"
#include "cli/system.h"

namespace zentap_tool {

namespace {

constexpr uint32_t kMillisecondsPerSecond = 1000;
// The block length travels as a signed 32-bit count.
constexpr size_t kMaxVideoLength = 0x7FFFFFFF - FRAME_HEADER_SIZE - EsReader::kTailroom;
static_assert(FRAME_HEADER_SIZE == EsReader::kHeadroom, "the reader leaves room for one frame block header");

uint32_t timestampOfFrame(uint64_t index, uint32_t fps) {
    return static_cast<uint32_t>(index * kMillisecondsPerSecond / fps);
}

}  // namespace

int Record_run(const RecordOptions& options, std::ostream& out, std::ostream& err) {
    const Container container =
        options.format.empty() ? Container_fromPath(options.output) : Container_fromName(options.format);
    if (container == Container::Unknown) {
        return Report_failure(err, options.output,
                              options.format.empty()
                                  ? "unknown output format; name it .asf, .avi or .qrf or give --format"
                                  : "unknown format \"" + options.format + "\"; use asf, avi or qrf");
    }
    if (options.fps == 0) return Report_failure(err, options.video, "the frame rate must be at least 1");
    if ((options.width == 0) != (options.height == 0)) {
        return Report_failure(err, options.video, "give both --width and --height, or neither");
    }

    if (File_same(options.output, options.video)) {
        return Report_failure(err, options.output, "is the video input itself; choose another output");
    }
    if (!options.audio.empty() && File_same(options.output, options.audio)) {
        return Report_failure(err, options.output, "is the audio input itself; choose another output");
    }

    Stop_watchSignals();
    EsReader video;
    if (!video.open(options.video)) {
        if (Stop_requested()) {
            return Report_failure(err, options.video,
                                  "interrupted by " + Stop_signalName() + " before any input; nothing recorded");
        }
        return Report_failure(err, options.video, video.problem());
    }
    std::unique_ptr<AudioSource> audio;
    if (!options.audio.empty()) {
        audio = std::make_unique<AudioSource>();
        if (!audio->open(options.audio)) return Report_failure(err, options.audio, audio->problem());
    }
    OutputFile output;
    std::string problem;
    if (!output.prepare(options.output, options.force, problem)) return Report_failure(err, options.output, problem);

    Progress progress("recording", video.fileSize(), options.quiet);
    auto failWith = [&progress](std::ostream& stream, const std::string& subject, const std::string& why) {
        progress.finish();
        return Report_failure(stream, subject, why);
    };
    FrameSender sender;
    bool started = false;
    uint64_t frames = 0;   // frames read, skipped ones included
    uint64_t skipped = 0;  // frames before the first key frame
    uint64_t keyFrames = 0;
    uint64_t audioBytes = 0;
    StreamSetup setup;
    AccessUnit unit;
    std::vector<uint8_t> stash(EsReader::kTailroom);  // the bytes the audio of a block covers for a while
    int more = 0;
    // A stop request ends the video input where it was read up to (see
    // EsReader::next), as its end would.
    while ((more = video.next(unit)) > 0) {
        const uint32_t share = audio ? Audio_shareOfFrame(frames, options.fps) : 0;
        if (!started && !unit.keyFrame) {
            // The recorders wait for a key frame anyway; the audio of these
            // frames is passed over so that sound and picture stay together.
            if (audio) audio->read(stash.data(), share);
            ++frames;
            ++skipped;
            continue;
        }
        if (!started) {
            setup.container = container;
            setup.videoType = Container_videoType(container, video.codec());
            setup.width = options.width;
            setup.height = options.height;
            if (setup.width == 0) {
                if (!video.pictureSize().known()) {
                    const std::string why =
                        video.headerProblem().empty()
                            ? std::string(video.codec() == VideoCodec::H264 ? "no sequence parameter set"
                                                                            : "no video object layer header")
                            : video.headerProblem();
                    return failWith(
                        err, options.video,
                        "picture size unknown (" + why + " before the first key frame); give --width and --height");
                }
                setup.width = video.pictureSize().width;
                setup.height = video.pictureSize().height;
            }
            setup.fps = options.fps;
            setup.audio = audio != nullptr;
            if (!sender.begin(output.temporaryPath(), setup, problem)) {
                return failWith(err, options.output, problem);
            }
            started = true;
        }
        if (unit.size > kMaxVideoLength) {
            return failWith(err, options.video,
                            "frame " + std::to_string(frames) + " at offset " + std::to_string(unit.offset) +
                                " is too large for a frame block");
        }
        // The block is formed where the frame lies in the reader's buffer: the
        // header before it, the audio after it in place of the bytes that
        // follow, which are put back once the recorder has taken the block.
        uint8_t* block = unit.data - FRAME_HEADER_SIZE;
        uint8_t* tail = unit.data + unit.size;
        std::memcpy(stash.data(), tail, share);
        const uint16_t audioLength = audio ? static_cast<uint16_t>(audio->read(tail, share)) : 0;
        const int32_t result =
            sender.sendBlock(block, unit.size, audioLength, timestampOfFrame(frames, options.fps), unit.keyFrame);
        std::memcpy(tail, stash.data(), share);
        if (sender.sendFailed(result, frames, problem)) return failWith(err, options.output, problem);
        ++frames;
        if (unit.keyFrame) ++keyFrames;
        audioBytes += audioLength;
        progress.update(video.bytesConsumed(), frames);
    }
    progress.finish();
    if (more < 0) return Report_failure(err, options.video, video.problem());
    if (!started && Stop_requested()) {
        return Report_failure(err, options.video,
                              "interrupted by " + Stop_signalName() + " before the first key frame (" +
                                  std::to_string(frames) + " frames read); nothing recorded");
    }
    if (!started) {
        return Report_failure(err, options.video,
                              "no key frame in the stream (" + std::to_string(frames) + " frames read)");
    }
    if (!sender.finish(problem) || !output.commit(problem)) return Report_failure(err, options.output, problem);

    if (!options.quiet) {
        const uint64_t recorded = frames - skipped;
        out << options.output << ": " << Container_name(container) << ", " << recorded << " frames (" << keyFrames
            << " key frames), " << setup.width << "x" << setup.height << " " << VideoCodec_name(video.codec()) << " at "
            << options.fps << " fps";
        if (audio) out << ", " << audioBytes << " bytes of A-law audio";
        if (skipped > 0) out << "; " << skipped << " frames before the first key frame left out";
        if (Stop_requested()) out << "; interrupted by " << Stop_signalName();
        out << '\n';
    }
    return EXIT_OK;
}

}  // namespace zentap_tool
