/*
 * Replays a recording into another container, and works out a frame rate from frame timestamps.
 * Convert_run() makes its refusals first, scans the input up to the first video to learn the
 * codec, then rewinds and passes each frame through a FrameSender to the output file. The input,
 * the sender and the output share `problem`: when next() returns false, an empty `problem` means
 * the end and a filled one a failure, so it is checked after both loops. FrameIntervals needs its
 * timestamps in recording order, through add(), before frameRate() is asked.
 */
#include "cli/convert.h"

#include "cli/es_reader.h"
#include "cli/frame_sender.h"
#include "cli/messages.h"
#include "cli/output_file.h"
#include "cli/progress.h"
#include "cli/recording_input.h"
#include "cli/system.h"
#include "quoted_name.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace zentap_tool {

namespace {

// One frame per millisecond, the shortest interval that FrameIntervals counts.
constexpr uint32_t kMaxFps = 1000;

}  // namespace

void FrameIntervals::add(uint32_t timestamp) {
    // Steps back (the interval read modulo 2^32 is huge), repeats and steps
    // beyond the largest counted interval are no frame intervals.
    const uint32_t interval = timestamp - last_;
    // The first timestamp has no predecessor and only sets last_. A wrap of the clock still counts
    // right: from 0xFFFFFFF0 to 0x00000011 is 33 ms.
    if (any_ && interval > 0 && interval <= kMaxIntervalMs) {
        ++counts_[interval];
        ++counted_;
    }
    any_ = true;
    // Updated after a rejected step too, so a clock jump costs one interval and counting resumes
    // from the new time.
    last_ = timestamp;
}

// Intervals of 33, 33 and 34 ms have the median 33, so those from 17 to 49 are averaged: 3
// intervals over 100 ms give 30 fps. Intervals of 33 ms alone give 30.3, which is rounded up to
// 31.
uint32_t FrameIntervals::frameRate(uint32_t fallback) const {
    if (counted_ == 0) return fallback;
    uint32_t median = 1;
    // Walks up the histogram until half the intervals are seen. It stops on an interval that
    // occurred, so `count` and `sum` below cannot be zero.
    for (uint64_t seen = 0; median <= kMaxIntervalMs; ++median) {
        seen += counts_[median];
        if (2 * seen >= counted_) break;
    }
    // The mean of the intervals within half the median of it: jitter and
    // alternating whole-millisecond intervals average out.
    uint64_t sum = 0, count = 0;
    for (uint32_t i = median - median / 2; i <= median + median / 2 && i <= kMaxIntervalMs; ++i) {
        sum += uint64_t{counts_[i]} * i;
        count += counts_[i];
    }
    // A rate up to 0.02 above a whole number is that number.
    const double fps = 1000.0 * static_cast<double>(count) / static_cast<double>(sum);
    const double rounded = std::ceil(fps - 0.02);
    if (rounded < 1) return 1;
    return rounded > kMaxFps ? kMaxFps : static_cast<uint32_t>(rounded);
}

int Convert_run(const ConvertOptions& options, std::ostream& out, std::ostream& err) {
    const Container container =
        options.format.empty() ? Container_fromPath(options.output) : Container_fromName(options.format);
    // With Unknown ruled out here, an input whose container is not recognised cannot pass for the
    // output's container in the comparison below.
    if (container == Container::Unknown) {
        return Report_failure(err, options.output, "convert writes .asf, .avi or .qrf files (or give --format)");
    }
    if (File_same(options.output, options.input)) {
        return Report_failure(err, options.output, "is the input itself; choose another output");
    }
    if (!File_exists(options.input)) return Report_failure(err, options.input, "no such file");
    if (Recording_detect(options.input) == container) {
        return Report_failure(err, options.output, std::string(container == Container::Qrf ? "the input is a " : "the input is an ") +
                                                       Container_name(container) +
                                                       " file already; convert writes one of the other containers");
    }
    Stop_watchSignals();
    RecordingInput input;
    std::string problem;
    if (!input.open(options.input, false, problem)) return Report_failure(err, options.input, problem);
    const InputStreams& streams = input.streams();

    // The codec is recognised from the first frame that carries video.
    InputFrame frame;
    VideoCodec codec = VideoCodec::Unknown;
    // Covers only the frames up to the first one with video, where the scan stops. It adds to what
    // the input's own setup says about audio.
    bool anyAudio = false;
    while (codec == VideoCodec::Unknown && input.next(frame, problem)) {
        anyAudio = anyAudio || frame.audioSize > 0;
        if (frame.videoSize > 0) {
            codec = Es_detectCodec(frame.video, frame.videoSize);
            if (codec == VideoCodec::Unknown) {
                return Report_failure(err, options.input,
                                      "the video of the first frame is neither H.264 nor MPEG-4 Part 2");
            }
        }
    }
    // Checked before the codec, or a failed read would be reported as a recording without video.
    if (!problem.empty()) return Report_failure(err, options.input, problem);
    if (codec == VideoCodec::Unknown) return Report_failure(err, options.input, "no frame carries video");

    // Prepared only now, so an input refused above does not get as far as the output.
    OutputFile output;
    if (!output.prepare(options.output, options.force, problem, options.input)) {
        return Report_failure(err, options.output, problem);
    }

    // A copy, because the input's own setup is const. The container, video type, frame rate and
    // audio flag are adapted for the output.
    StreamSetup setup = streams.setup;
    setup.container = container;
    setup.videoType = Container_videoType(container, codec);
    if (options.fps != 0) setup.fps = options.fps;
    setup.audio = setup.audio || anyAudio;
    FrameSender sender;
    if (!sender.begin(output, setup, problem)) return Report_failure(err, options.output, problem);

    Progress progress("converting", streams.size, options.quiet);
    // The codec scan has consumed the frames up to the first video. Without the rewind they would
    // be missing from the output.
    input.rewind();
    uint64_t frames = 0;
    uint64_t keyFrames = 0;
    std::vector<uint8_t> block;
    // A stop request ends the input between two frames, as its end would.
    while (!Stop_requested() && input.next(frame, problem)) {
        int32_t result = 0;
        if (frame.block != nullptr) {
            // A qrf record is a frame block as it was sent: it goes to the
            // recorder from the reader's buffer as it is.
            result = sender.sendComplete(frame.block, frame.blockSize);
        } else {
            // The size is narrowed to 16 bits for sendBlock() below, where 65536 would turn into
            // 0.
            if (frame.audioSize > UINT16_MAX) {
                progress.finish();
                return Report_failure(err, options.input, "frame " + std::to_string(frames) +
                                                              " carries more audio than one frame block holds");
            }
            // Laid out as room for the header, then video, then audio. The header room is not
            // filled in here; its values go to sendBlock() as arguments. The vector is reused, so
            // its memory carries over from frame to frame.
            block.resize(FRAME_HEADER_SIZE + frame.videoSize + frame.audioSize);
            if (frame.videoSize > 0) std::memcpy(block.data() + FRAME_HEADER_SIZE, frame.video, frame.videoSize);
            if (frame.audioSize > 0) {
                std::memcpy(block.data() + FRAME_HEADER_SIZE + frame.videoSize, frame.audio, frame.audioSize);
            }
            result = sender.sendBlock(block.data(), frame.videoSize, static_cast<uint16_t>(frame.audioSize),
                                      frame.timestamp, frame.keyFrame, frame.prefix, frame.spare);
        }
        // `frames` is still the index of this frame, counted from 0, as it is raised only after
        // the check.
        if (sender.sendFailed(result, frames, problem)) {
            progress.finish();
            return Report_failure(err, options.output, problem);
        }
        ++frames;
        if (frame.keyFrame) ++keyFrames;
        progress.update(frame.end, frames);
    }
    progress.finish();
    // A failed read returns before finish() and commit(). A stop request leaves `problem` alone,
    // so the frames sent until then are still finished and committed.
    if (!problem.empty()) return Report_failure(err, options.input, problem);
    // The order matters: commit() is called only once finish() has succeeded.
    if (!sender.finish(problem) || !output.commit(problem)) return Report_failure(err, options.output, problem);
    // Reports from `setup`, not from the input's streams, so the rate shown is the one given to
    // the sender, including an fps option.
    if (!options.quiet) {
        out << Name_quoted(options.output) << ": " << Container_name(container) << ", " << frames << " frames ("
            << keyFrames
            << " key frames), " << setup.width << "x" << setup.height << " " << VideoCodec_name(codec) << " at "
            << setup.fps << " fps" << (setup.audio ? ", with audio" : "");
        if (Stop_requested()) out << "; interrupted by " << Stop_signalName();
        out << '\n';
    }
    return EXIT_OK;
}

}  // namespace zentap_tool
