/*
 * Copies the frames of a time range out of one or more segments into a single file. Export_run
 * lists the sources, brings both limits onto one time line and reads the segments twice: the first
 * pass finds the key frame to start from and its codec, the second copies from there up to the end
 * limit. Both passes run a TimeLine from the first segment, so a frame has the same time in each.
 * The output is prepared only after the first pass has succeeded, and committed only after the
 * sender has finished.
 */
#include "cli/export.h"

#include <cstring>
#include <memory>

#include "cli/es_reader.h"
#include "cli/frame_sender.h"
#include "cli/messages.h"
#include "cli/output_file.h"
#include "cli/parameter_sets.h"
#include "cli/quantity.h"
#include "cli/recording_input.h"
#include "cli/segment_journal.h"
#include "cli/segment_names.h"
#include "cli/system.h"
#include "quoted_name.h"

namespace zentap_tool {

namespace {

struct Source {
    std::string path;
    bool haveUtc = false;
    int64_t firstUtcMs = 0;  // the first frame's time, from the journal
};

// Maps the frames of the segments, one after the other, to one time line:
// UTC milliseconds with a journal, else milliseconds from the first frame.
class TimeLine {
public:
    explicit TimeLine(bool utc) : utc_(utc) {}
    // Keeps a pointer to `source`, which must stay in place while its frames are timed. Has to be
    // called before the segment's first timeOf().
    void beginSegment(const Source& source) {
        source_ = &source;
        first_ = true;
    }
    // Settles an offset at a segment's first frame and adds it to the rest. Without a journal,
    // timestamps 500, 540, 580 become 0, 40, 80. A next segment starting at 620 keeps the offset
    // and lands on 120; one starting at 0 would land on -500, so its offset becomes 80 + 40 and it
    // lands on 120 too.
    int64_t timeOf(uint32_t timestamp) {
        if (first_) {
            first_ = false;
            if (utc_ && source_->haveUtc) {
                offset_ = source_->firstUtcMs - timestamp;
            } else if (!any_) {
                offset_ = -static_cast<int64_t>(timestamp);
            } else if (static_cast<int64_t>(timestamp) + offset_ <= last_) {
                // Timestamps that go back: a segment of another run follows
                // the one before directly.
                offset_ = last_ + interval_ - timestamp;
            }
        }
        const int64_t time = static_cast<int64_t>(timestamp) + offset_;
        // The last forward step serves as the gap where segments are joined. A step of zero is not
        // taken, as it would put two frames on one time.
        if (any_ && time > last_) interval_ = time - last_;
        any_ = true;
        last_ = time;
        return time;
    }

private:
    bool utc_;
    const Source* source_ = nullptr;
    bool first_ = true;
    bool any_ = false;
    int64_t offset_ = 0;
    int64_t last_ = 0;
    int64_t interval_ = 40;
};

// Keeps the slash, so "rec/a" gives "rec/" and a name can be appended directly. A path without one
// gives an empty string, meaning the current directory.
std::string directoryOf(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

// Tries ISO 8601, then zero, then a duration; `absolute` tells the caller whether `ms` is still
// relative to the first frame. The texts of the failed tries are dropped for one message that
// names both forms.
bool Export_parseTime(const std::string& text, bool& absolute, int64_t& ms, std::string& problem) {
    std::string ignored;
    if (Time_parseIso(text, ms, ignored)) {
        absolute = true;
        return true;
    }
    absolute = false;
    if (!text.empty() && text.find_first_not_of("0.") == std::string::npos && text.find_first_of('0') == 0) {
        ms = 0;
        return true;
    }
    uint64_t value = 0;
    // A value above INT64_MAX would turn negative in the cast, so it is refused.
    if (Quantity_parseTime(text, value, ignored) && value <= static_cast<uint64_t>(INT64_MAX)) {
        ms = static_cast<int64_t>(value);
        return true;
    }
    problem = "\"" + text + "\" is not a time (give ISO 8601 UTC such as 2027-03-28T00:59:50Z, or seconds from the "
              "first segment's first frame: 12, 1.5m)";
    return false;
}

int Export_run(const ExportOptions& options, std::ostream& out, std::ostream& err) {
    const Container container =
        options.format.empty() ? Container_fromPath(options.output) : Container_fromName(options.format);
    if (container == Container::Unknown) {
        return Report_failure(err, options.output, "export writes .asf, .avi or .qrf files (or give --format)");
    }
    std::vector<Source> sources;
    std::string problem;
    if (!options.journal.empty()) {
        std::vector<JournalEntry> entries;
        if (!Journal_read(options.journal, entries, problem)) return Report_failure(err, options.journal, problem);
        for (const JournalEntry& entry : entries) {
            Source source;
            // Names in the journal are taken relative to the journal's own directory, not the
            // current one.
            source.path = directoryOf(options.journal) + entry.name;
            source.haveUtc = true;
            source.firstUtcMs = entry.firstMs;
            sources.push_back(source);
        }
        if (sources.empty()) return Report_failure(err, options.journal, "the journal names no segment");
        // Segments given beside the journal follow its last one directly
        // (the segment in progress, which the journal lists once it is
        // finished): the first begins where that one ended, each later one
        // right after the one before.
        for (const std::string& path : options.segments) {
            // With three entries, the first path added sees a size of 3 and gets the UTC start.
            // The next sees 4, so its lastMs goes unused and timeOf() joins it to the one before.
            sources.push_back(Source{path, sources.size() == entries.size(), entries.back().lastMs});
        }
    } else {
        for (const std::string& path : options.segments) sources.push_back(Source{path, false, 0});
        if (sources.empty()) return Report_failure(err, options.output, "give the segments, or --journal");
    }
    // Checked before the output is prepared, so a mistaken name cannot replace an input.
    if (!options.journal.empty() && File_same(options.output, options.journal)) {
        return Report_failure(err, options.output, "is the journal; choose another output");
    }
    for (const Source& source : sources) {
        if (File_same(options.output, source.path)) {
            return Report_failure(err, options.output, "is one of the segments; choose another output");
        }
    }
    const bool utc = !options.journal.empty();
    bool fromAbsolute = false, toAbsolute = false;
    int64_t from = 0, to = 0;
    if (!Export_parseTime(options.from, fromAbsolute, from, problem) ||
        !Export_parseTime(options.to, toAbsolute, to, problem)) {
        return Report_failure(err, options.output, problem);
    }
    if ((fromAbsolute || toAbsolute) && !utc) {
        return Report_failure(err, options.output,
                              "times of day need the segments' journal (--journal); without it give seconds from the "
                              "first segment's first frame");
    }
    // Moves a relative limit to UTC: 12 s with a first frame at 1,000,000 gives 1,012,000. The
    // limits can then be compared even when just one was a time of day.
    if (utc && !fromAbsolute) from += sources.front().firstUtcMs;
    if (utc && !toAbsolute) to += sources.front().firstUtcMs;
    if (to <= from) return Report_failure(err, options.output, "--to must come after --from");

    Stop_watchSignals();
    // First pass: the key frame the range begins at, and the streams.
    size_t startSource = sources.size();
    uint64_t startFrame = 0;
    int64_t startTime = 0;
    InputStreams streams;
    VideoCodec codec = VideoCodec::Unknown;
    bool anyInRange = false;  // a frame at or after --from, before --to
    // The last segment the first pass opened stays open for the second: a
    // segment still being written keeps its frames when the recording puts
    // it in place under its final name meanwhile.
    RecordingInput last;
    size_t lastIndex = sources.size();
    {
        TimeLine line(utc);
        bool done = false;
        for (size_t k = 0; k < sources.size() && !done; ++k) {
            RecordingInput& input = last;
            // A segment still being written is taken up to its last whole frame.
            if (!input.open(sources[k].path, true, problem)) return Report_failure(err, sources[k].path, problem);
            lastIndex = k;
            line.beginSegment(sources[k]);
            InputFrame frame;
            for (uint64_t index = 0; input.next(frame, problem); ++index) {
                const int64_t time = line.timeOf(frame.timestamp);
                if (time >= to) {
                    done = true;
                    break;
                }
                anyInRange = anyInRange || time >= from;
                // Each key frame up to `from` replaces the one before; a later one is taken only
                // if there was none. With key frames at 0, 2000 and 4000, a `from` of 3000 starts
                // at 2000.
                if (frame.keyFrame && (time <= from || startSource == sources.size())) {
                    startSource = k;
                    startFrame = index;
                    startTime = time;
                    streams = input.streams();
                    if (frame.videoSize > 0) codec = Es_detectCodec(frame.video, frame.videoSize);
                }
                // Frames past `from` cannot give a better start, so the remaining segments are not
                // read in this pass.
                if (time > from && startSource != sources.size()) {
                    done = true;
                    break;
                }
            }
            // The loop also ends at the plain end of a segment; a text in `problem` tells a
            // failure from that.
            if (!problem.empty()) return Report_failure(err, sources[k].path, problem);
        }
    }
    // A start key frame alone is not enough: it may lie before `from` with no frame between the
    // limits.
    if (startSource == sources.size() || !anyInRange) {
        return Report_failure(err, options.output,
                              anyInRange ? "no key frame in the range; nothing exported"
                                         : "no frame in the range; nothing exported");
    }
    if (codec == VideoCodec::Unknown) {
        return Report_failure(err, sources[startSource].path, "the key frame the range begins at is not H.264 or MPEG-4 Part 2");
    }

    OutputFile output;
    if (!output.prepare(options.output, options.force, problem)) return Report_failure(err, options.output, problem);
    StreamSetup setup = streams.setup;
    setup.container = container;
    setup.videoType = Container_videoType(container, codec);
    FrameSender sender;
    if (!sender.begin(output, setup, problem)) return Report_failure(err, options.output, problem);

    // Second pass: the frames of the range, their times from the key frame
    // it begins at; the first one gets the parameter sets it lacks.
    ParameterSets parameterSets(codec);
    std::vector<uint8_t> block;
    uint64_t frames = 0, keyFrames = 0;
    int64_t lastTime = startTime;
    // Starts again at the first segment, even if the range begins later, because a segment's
    // offset can depend on those before it.
    TimeLine line(utc);
    bool done = false;
    // A stop request ends the copying but not the export: the code goes on to finish() and
    // commit() with the frames sent so far.
    for (size_t k = 0; k < sources.size() && !done && !Stop_requested(); ++k) {
        RecordingInput other;
        RecordingInput& input = k == lastIndex ? last : other;
        if (k == lastIndex) input.rewind();
        else if (!input.open(sources[k].path, true, problem)) return Report_failure(err, sources[k].path, problem);
        // The type is compared with that of the segment the range starts in, not with `setup`,
        // whose type was changed to suit the output's container.
        if (k > startSource && (input.streams().setup.width != setup.width ||
                                input.streams().setup.height != setup.height ||
                                input.streams().setup.videoType != streams.setup.videoType)) {
            return Report_failure(err, sources[k].path, "its video is not that of the segments before it");
        }
        line.beginSegment(sources[k]);
        InputFrame frame;
        for (uint64_t index = 0; input.next(frame, problem) && !Stop_requested(); ++index) {
            const int64_t time = line.timeOf(frame.timestamp);
            if (k < startSource || (k == startSource && index < startFrame)) {
                // Parameter sets may have been sent only once, before the range, and the first
                // exported frame may need them.
                if (frame.keyFrame && frame.videoSize > 0) parameterSets.observe(frame.video, frame.videoSize);
                continue;
            }
            if (time >= to) {
                done = true;
                break;
            }
            // The audio length is passed on in 16 bits, so the cast below would cut off anything
            // above 65535.
            if (frame.audioSize > UINT16_MAX) {
                return Report_failure(err, sources[k].path, "a frame carries more audio than one frame block holds");
            }
            size_t missing = 0;
            // Decoding begins at the first exported frame, so only that one is completed. When
            // observe() returns true, `missing` stays 0 and the frame is copied as it is.
            if (frames == 0 && frame.videoSize > 0 && !parameterSets.observe(frame.video, frame.videoSize)) {
                missing = parameterSets.missingSize(frame.video, frame.videoSize);
            }
            block.resize(FRAME_HEADER_SIZE + frame.videoSize + missing + frame.audioSize);
            size_t videoLength = frame.videoSize;
            if (missing > 0) {
                videoLength = parameterSets.insertInto(frame.video, frame.videoSize, block.data() + FRAME_HEADER_SIZE);
            } else if (frame.videoSize > 0) {
                std::memcpy(block.data() + FRAME_HEADER_SIZE, frame.video, frame.videoSize);
            }
            if (frame.audioSize > 0) {
                std::memcpy(block.data() + FRAME_HEADER_SIZE + videoLength, frame.audio, frame.audioSize);
            }
            // Times restart at the key frame: with a startTime of 2000, a frame at 2040 is sent as
            // 40.
            const int32_t result =
                sender.sendBlock(block.data(), videoLength, static_cast<uint16_t>(frame.audioSize),
                                 static_cast<uint32_t>(time - startTime), frame.keyFrame, frame.prefix, frame.spare);
            if (sender.sendFailed(result, frames, problem)) return Report_failure(err, options.output, problem);
            ++frames;
            if (frame.keyFrame) ++keyFrames;
            lastTime = time;
        }
        if (!problem.empty()) return Report_failure(err, sources[k].path, problem);
    }
    // The sender must be done with the output before it is committed, and commit() is not reached
    // if finish() fails.
    if (!sender.finish(problem) || !output.commit(problem)) return Report_failure(err, options.output, problem);
    if (!options.quiet) {
        out << Name_quoted(options.output) << ": " << Container_name(container) << ", " << frames << " frames ("
            << keyFrames << " key frames) from ";
        // Without a journal the times count from the first segment's first frame, so 1500 prints
        // as 1.5 s.
        if (utc) out << Time_isoUtc(startTime) << " to " << Time_isoUtc(lastTime);
        else out << startTime / 1000.0 << " s to " << lastTime / 1000.0 << " s";
        if (Stop_requested()) out << "; interrupted by " << Stop_signalName();
        out << '\n';
    }
    return EXIT_OK;
}

}  // namespace zentap_tool
