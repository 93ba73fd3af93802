#include "cli/record.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "cli/audio_source.h"
#include "cli/events.h"
#include "cli/frame_sender.h"
#include "cli/live_clock.h"
#include "cli/messages.h"
#include "cli/parameter_sets.h"
#include "cli/progress.h"
#include "cli/segment_names.h"
#include "cli/segments.h"
#include "cli/system.h"
#include "quoted_name.h"
#if defined(ZENTAP_WITH_UPLOAD)
#include "cli/uploads.h"
#endif

namespace zentap_tool {

namespace {

constexpr uint32_t kMillisecondsPerSecond = 1000;
// The block length travels as a signed 32-bit count.
constexpr size_t kMaxVideoLength = 0x7FFFFFFF - FRAME_HEADER_SIZE - EsReader::kTailroom;
static_assert(FRAME_HEADER_SIZE == EsReader::kHeadroom, "the reader leaves room for one frame block header");

std::string inputName(const std::string& path) { return path == "-" ? "standard input" : path; }

enum class EndedBy { Input, Duration, Size, FileLimit };

std::string seconds(uint32_t milliseconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%u.%03u s", milliseconds / kMillisecondsPerSecond,
                  milliseconds % kMillisecondsPerSecond);
    return text;
}

// The frame rate of the recording: the one given, else the stream's own
// (from the headers read so far), else 25.
FrameRate chooseRate(const RecordOptions& options, const EsReader& video) {
    if (options.fps.known()) return options.fps;
    if (FrameRate_usable(video.frameRate())) return video.frameRate();
    return FrameRate{kDefaultFps, 1};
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
    if ((options.width == 0) != (options.height == 0)) {
        return Report_failure(err, options.video, "give both --width and --height, or neither");
    }
    const bool segmented = options.segmentMs != 0 || options.segmentBytes != 0;
    RetentionRules retention;
    retention.maxFiles = options.maxFiles;
    retention.keepBytes = options.keepBytes;
    retention.keepMs = options.keepMs;
    retention.minFreeBytes = options.minFreeBytes;
    if (retention.any() && !segmented) {
        const char* rule = options.maxFiles != 0 ? "--max-files"
                           : options.keepBytes != 0 ? "--keep-size"
                           : options.keepMs != 0    ? "--keep-time"
                                                    : "--min-free";
        return Report_failure(err, options.output, std::string(rule) + " needs --segment-time or --segment-size");
    }
    if (!options.upload.empty() && !segmented) {
        return Report_failure(err, options.output, "--upload needs --segment-time or --segment-size");
    }
    if (options.upload.empty() && (options.uploadThenDelete || !options.s3Endpoint.empty())) {
        return Report_failure(err, options.output, "--upload-then-delete and --s3-endpoint need --upload");
    }
#if defined(ZENTAP_WITH_UPLOAD)
    UploadSettings uploadSettings;
    if (!options.upload.empty()) {
        std::string why;
        if (!zentap_upload::S3Location_parse(options.upload, uploadSettings.location, why)) {
            // A location that is none is a wrong command line.
            Report_failure(err, "--upload", why);
            return EXIT_USAGE;
        }
        if (!zentap_upload::S3Config_fromEnvironment(options.s3Endpoint, uploadSettings.config, why)) {
            return Report_failure(err, "--upload", why);
        }
        uploadSettings.thenDelete = options.uploadThenDelete;
        uploadSettings.waitMs = options.uploadWaitMs;
    }
#else
    if (!options.upload.empty()) return Report_failure(err, "--upload", "this build of zentap has no uploads");
#endif
    if (options.preRollMs == 0 && (options.postRollMs != 0 || !options.events.empty() || !options.trigger.empty())) {
        return Report_failure(err, options.output, "--post-roll, --events and --trigger need --pre-roll");
    }
    if (options.preRollMs != 0 && options.events.empty() && (segmented || options.maxBytes != 0)) {
        return Report_failure(err, options.output,
                              "with --pre-roll alone -o names the event files; give the continuous recording's "
                              "segments with --events beside it");
    }
    if (options.preRollMs > UINT32_MAX / 2 || options.postRollMs > UINT32_MAX / 2) {
        return Report_failure(err, options.output, "--pre-roll and --post-roll take at most 24 days");
    }
    if (options.video == "-" && options.audio == "-") {
        return Report_failure(err, "standard input", "it can feed the video or the audio, not both");
    }
    SegmentNames pattern;
    std::string problem;
    if (segmented && !pattern.parse(options.output, options.localTime, problem)) {
        return Report_failure(err, options.output, problem);
    }

    if (File_same(options.output, options.video)) {
        return Report_failure(err, options.output, "is the video input itself; choose another output");
    }
    if (!options.audio.empty() && File_same(options.output, options.audio)) {
        return Report_failure(err, options.output, "is the audio input itself; choose another output");
    }

    Stop_watchSignals();
#if defined(SIGXFSZ)
    // A write past the file size limit then fails with EFBIG, which ends the
    // recording like a full disk and keeps what was written, instead of
    // killing the process.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    EsReader video(static_cast<size_t>(std::min<uint64_t>(options.maxFrameBytes, EsReader::kMaxFrameSize)));
    if (options.live) video.trackArrival();
    // The input is read on this thread, as every type's output of a file
    // input is written on it: reading ahead on a thread of its own saved a
    // seventh of the qrf type's time but cost a fifth more CPU, its blocks
    // reaching this thread from another core's cache, and the recording
    // stays faster than a copy made as durable.
    const std::string videoName = inputName(options.video);
    std::unique_ptr<AudioSource> audio;
    if (!options.audio.empty()) audio = std::make_unique<AudioSource>();
    // Every input is open before any is read: a writer may open both FIFOs
    // before it writes to either.
    if (!video.openInput(options.video)) return Report_failure(err, videoName, video.problem());
    if (audio && !audio->openInput(options.audio)) {
        return Report_failure(err, inputName(options.audio), audio->problem());
    }
    if (!video.readHead()) {
        if (Stop_requested()) {
            return Report_failure(err, videoName,
                                  "interrupted by " + Stop_signalName() + " before any input; nothing recorded");
        }
        return Report_failure(err, videoName, video.problem());
    }
    if (audio && !audio->readHead()) return Report_failure(err, inputName(options.audio), audio->problem());
    Segments segments = segmented ? Segments(pattern, options.force, retention, err)
                                  : Segments(options.output, options.force);
#if defined(ZENTAP_WITH_UPLOAD)
    // The recording never waits for them: a thread of their own, polled
    // as the frames go by.
    std::unique_ptr<Uploads> uploads;
    if (!options.upload.empty()) {
        uploads = std::make_unique<Uploads>(uploadSettings, err);
        segments.setUploads(uploads.get());
    }
#endif
    // The wall-clock time of stream time 0: the start time given, else now
    // (live: set again at the first frame's arrival).
    segments.setClock(options.startTimeGiven ? options.startTimeMs : Clock_wallMs());
    // With --pre-roll alone the recording is event-only: -o names the events.
    const bool continuous = options.preRollMs == 0 || !options.events.empty();
    std::unique_ptr<EventRecorder> events;
    if (options.preRollMs != 0) {
        const std::string& eventPattern = continuous ? options.events : options.output;
        SegmentNames eventNames;
        if (!eventNames.parse(eventPattern, options.localTime, problem)) return Report_failure(err, eventPattern, problem);
        EventSettings settings;
        settings.preRollMs = static_cast<uint32_t>(options.preRollMs);
        settings.postRollMs = static_cast<uint32_t>(options.postRollMs);
        settings.trigger = options.trigger;
        events = std::make_unique<EventRecorder>(eventNames, settings, video.codec(), err);
        if (!events->open(problem)) return Report_failure(err, options.trigger, problem);
    }
    if (continuous && !segments.prepare(problem)) return Report_failure(err, segments.current().path, problem);

    Progress progress("recording", video.fileSize(), options.quiet);
    auto failWith = [&progress](std::ostream& stream, const std::string& subject, const std::string& why) {
        progress.finish();
        return Report_failure(stream, subject, why);
    };
    // A block the recorder did not take ends the recording; the segment in
    // progress keeps what reached the disk.
    auto failKeeping = [&](std::string why) {
        progress.finish();
        segments.keepAfterFailure(why);
        return Report_failure(err, segments.current().path, why);
    };
    FrameRate rate = chooseRate(options, video);
    bool started = false;
    uint64_t frames = 0;   // frames read, skipped ones included
    uint64_t skipped = 0;  // frames before the first key frame
    // qrf segments: a segment cut at the file limit of the format away from
    // a key frame waits for the next one, and the frames between are left out.
    bool awaitKey = false;
    uint64_t leftOut = 0;
    uint64_t groupBytes = 0;    // the blocks since the last key frame, that one included
    uint64_t largestGroup = 0;  // the largest such run so far
    uint64_t audioTaken = 0;
    LiveClock liveClock;
    uint32_t firstTimestamp = 0;
    uint32_t lastTimestamp = 0;
    EndedBy endedBy = EndedBy::Input;
    StreamSetup setup;
    ParameterSets parameterSets(video.codec());
    AccessUnit unit;
    std::vector<uint8_t> stash(EsReader::kTailroom);  // the bytes the audio of a block covers for a while
    std::vector<uint8_t> withHeaders;                 // a block whose frame gets the parameter sets again

    // The audio of a frame. From the frame count: its share at the frame
    // rate. Live: what brings the audio up to the frame's time plus one frame
    // interval, taken from a pipe without waiting, so that audio that stalls
    // does not hold up the pictures' arrival clock.
    auto audioWanted = [&](uint64_t index, uint32_t timestamp) -> size_t {
        if (!audio) return 0;
        if (!options.live) return Audio_shareOfFrame(index, rate);
        const uint64_t target = uint64_t{timestamp} * kAlawSampleRate / kMillisecondsPerSecond +
                                Audio_shareOfFrame(0, rate);
        return target > audioTaken ? static_cast<size_t>(std::min<uint64_t>(target - audioTaken, EsReader::kTailroom))
                                   : 0;
    };
    auto readAudio = [&](uint8_t* to, size_t count) -> uint16_t {
        if (!audio || count == 0) return 0;
        const size_t got = options.live ? audio->readArrived(to, count) : audio->read(to, count);
        audioTaken += got;
        return static_cast<uint16_t>(got);
    };

    int more = 0;
    // A stop request ends the video input where it was read up to (see
    // EsReader::next), as its end would.
    while ((more = video.next(unit)) > 0) {
        if (!started) rate = chooseRate(options, video);
        const uint32_t timestamp =
            options.live ? liveClock.stamp(unit.read, rate)
                         : static_cast<uint32_t>(FrameRate_timeOfFrame(rate, frames, kMillisecondsPerSecond));
        const size_t share = audioWanted(frames, timestamp);
        if (started && unit.keyFrame) {
            largestGroup = std::max(largestGroup, groupBytes);
            groupBytes = 0;
        }
        if (started) {
            if (options.durationMs != 0 && uint64_t{timestamp - firstTimestamp} >= options.durationMs) {
                endedBy = EndedBy::Duration;
                break;
            }
            if (options.maxBytes != 0 && segments.bytesWritten() + FRAME_HEADER_SIZE + unit.size > options.maxBytes) {
                endedBy = EndedBy::Size;
                break;
            }
        }
        if (started && continuous) {
            Segment& segment = segments.current();
            // A qrf file cannot grow past 4 GiB: a segment also ends at the
            // last key frame where twice the largest group of pictures so
            // far still fits.
            const bool nearLimit =
                !segments.sender().fits(2 * largestGroup + FRAME_HEADER_SIZE + unit.size + share, true);
            const bool full =
                (options.segmentMs != 0 && uint64_t{timestamp - segment.firstTimestamp} >= options.segmentMs) ||
                (options.segmentBytes != 0 && segments.sender().bytesWritten() >= options.segmentBytes) || nearLimit;
            // A segment waiting for its first key frame is not cut again.
            if (segmented && unit.keyFrame && full && segment.frames > 0) {
                segment.endedAtFileLimit = nearLimit;
                if (!segments.next(timestamp, problem)) return failWith(err, segments.current().path, problem);
            }
            if (awaitKey && !unit.keyFrame) {
                readAudio(stash.data(), share);
                ++frames;
                ++leftOut;
                continue;
            }
            if (awaitKey) segments.current().firstTimestamp = timestamp;
            awaitKey = false;
        }
        if (!started && !unit.keyFrame) {
            // The recorders wait for a key frame anyway; the audio of these
            // frames is passed over so that sound and picture stay together.
            readAudio(stash.data(), share);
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
                        err, videoName,
                        "picture size unknown (" + why + " before the first key frame); give --width and --height");
                }
                setup.width = video.pictureSize().width;
                setup.height = video.pictureSize().height;
            }
            setup.fps = FrameRate_nearestWhole(rate);
            setup.audio = audio != nullptr;
            // A pipe, FIFO or device (no size), or a live camera: bytes wait
            // at most a second of wall time, not until a buffer is full.
            setup.boundByWallTime = options.live || video.fileSize() == 0;
            setup.syncSeconds = options.syncSeconds;
            if (options.live && !options.startTimeGiven) {
                segments.setClock(Clock_wallMs() - static_cast<int64_t>(Clock_monotonicMs() - liveClock.originMs()));
            }
            if (continuous && !segments.begin(setup, timestamp, problem)) {
                return failWith(err, segments.current().path, problem);
            }
            if (events) {
                events->setStreams(setup);
                events->setClock(segments.utcMs(0));
            }
            started = true;
            firstTimestamp = timestamp;
            // Live, the duration is the arrival clock's: it ends the
            // recording also when the camera stops sending.
            if (options.live && options.durationMs != 0) video.setDeadline(unit.arrivalMs + options.durationMs);
        }
        // A segment opens with a key frame that carries the parameter sets:
        // those the camera sent once are put in front of it again.
        const bool carries = !unit.keyFrame || parameterSets.observe(unit.data, unit.size);
        size_t missing =
            continuous && segments.current().frames == 0 && !carries ? parameterSets.missingSize(unit.data, unit.size)
                                                                     : 0;
        if (continuous && !segments.sender().fits(FRAME_HEADER_SIZE + unit.size + missing + share, unit.keyFrame)) {
            // The block would take a qrf file past 4 GiB, which the recorder
            // refuses: the file ends here as at --max-size, or the next
            // segment begins.
            if (!segmented) {
                endedBy = EndedBy::FileLimit;
                break;
            }
            segments.current().endedAtFileLimit = true;
            if (!segments.next(timestamp, problem)) return failWith(err, segments.current().path, problem);
            if (!unit.keyFrame) {
                awaitKey = true;
                readAudio(stash.data(), share);
                ++frames;
                ++leftOut;
                continue;
            }
            missing = !carries ? parameterSets.missingSize(unit.data, unit.size) : 0;
        }
        if (unit.size + missing > kMaxVideoLength) {
            return failWith(err, videoName,
                            "frame " + std::to_string(frames) + " at offset " + std::to_string(unit.offset) +
                                " is too large for a frame block");
        }
        FrameSender* sender = continuous ? &segments.sender() : nullptr;
        int32_t result = 0;
        uint16_t audioLength = 0;
        if (missing == 0) {
            // The block is formed where the frame lies in the reader's buffer:
            // the header before it, the audio after it in place of the bytes
            // that follow, which are put back once the recorder has taken it.
            uint8_t* block = unit.data - FRAME_HEADER_SIZE;
            uint8_t* tail = unit.data + unit.size;
            std::memcpy(stash.data(), tail, share);
            audioLength = readAudio(tail, share);
            if (sender) result = sender->sendBlock(block, unit.size, audioLength, timestamp, unit.keyFrame);
            if (events) events->frame(block, unit.size, audioLength, timestamp, unit.keyFrame);
            std::memcpy(tail, stash.data(), share);
        } else {
            withHeaders.resize(FRAME_HEADER_SIZE + unit.size + missing + share);
            const size_t videoLength =
                parameterSets.insertInto(unit.data, unit.size, withHeaders.data() + FRAME_HEADER_SIZE);
            audioLength = readAudio(withHeaders.data() + FRAME_HEADER_SIZE + videoLength, share);
            result = sender->sendBlock(withHeaders.data(), videoLength, audioLength, timestamp, unit.keyFrame);
            if (events) events->frame(withHeaders.data(), videoLength, audioLength, timestamp, unit.keyFrame);
        }
        if (sender && sender->sendFailed(result, frames, problem)) return failKeeping(problem);
        groupBytes += FRAME_HEADER_SIZE + unit.size + missing + audioLength;
        if (continuous) {
            Segment& segment = segments.current();
            ++segment.frames;
            if (unit.keyFrame) ++segment.keyFrames;
            segment.audioBytes += audioLength;
        }
        ++frames;
        lastTimestamp = timestamp;
        segments.checkRetention(timestamp);
        progress.update(video.bytesConsumed(), frames - skipped);
    }
    progress.finish();
    if (video.reachedDeadline()) endedBy = EndedBy::Duration;
    if (more < 0) return Report_failure(err, videoName, video.problem());
    if (!started && Stop_requested()) {
        return Report_failure(err, videoName,
                              "interrupted by " + Stop_signalName() + " before the first key frame (" +
                                  std::to_string(frames) + " frames read); nothing recorded");
    }
    if (!started) {
        return Report_failure(err, videoName, "no key frame in the stream (" + std::to_string(frames) + " frames read)");
    }
    const uint32_t endTimestamp =
        options.live ? lastTimestamp + static_cast<uint32_t>(FrameRate_timeOfFrame(rate, 1, kMillisecondsPerSecond))
                     : static_cast<uint32_t>(FrameRate_timeOfFrame(rate, frames, kMillisecondsPerSecond));
    if (continuous && !segments.finish(endTimestamp, problem)) {
        return Report_failure(err, segments.current().path, problem);
    }
    if (events) events->finish();
    size_t pendingUploads = 0;
#if defined(ZENTAP_WITH_UPLOAD)
    if (uploads) pendingUploads = uploads->finish();
#endif
    // An event file that failed fails the command, once the rest is in place.
    int status = events && events->failures() > 0
                           ? Report_failure(err, "event recording",
                                            std::to_string(events->failures()) +
                                                " event files failed (see the warnings above)")
                           : EXIT_OK;
    if (pendingUploads > 0) {
        const std::string journal = Journal_pathFor(pattern);
        err << "zentap: " << pendingUploads << " segments not uploaded to " << options.upload
            << " yet: they stay pending in " << Name_quoted(journal)
            << ", for the next recording of this pattern or \"zentap upload --journal " << journal << " --to "
            << options.upload << "\"\n";
        if (status == EXIT_OK) status = EXIT_UPLOADS_PENDING;
    }
    if (leftOut > 0) {
        err << "zentap: warning: " << leftOut
            << " frames left out where a qrf segment reached its 4 GiB limit between key frames\n";
    }
    // What the inputs' ends left out: the recording is complete without it.
    if (!video.warning().empty()) err << "zentap: " << videoName << ": warning: " << video.warning() << '\n';
    if (audio && !audio->warning().empty()) {
        err << "zentap: " << inputName(options.audio) << ": warning: " << audio->warning() << '\n';
    }
    if (options.quiet) return status;

    uint64_t recorded = 0, keyFrames = 0, audioBytes = 0;
    for (const Segment& segment : segments.list()) {
        recorded += segment.frames;
        keyFrames += segment.keyFrames;
        audioBytes += segment.audioBytes;
        if (!segmented) continue;
        out << Name_quoted(segment.path) << ": " << Container_name(container) << ", " << segment.frames << " frames ("
            << segment.keyFrames << " key frames), " << seconds(segment.endTimestamp - segment.firstTimestamp);
        if (segment.endedAtFileLimit) out << ", ended at the 4 GiB limit of a qrf file";
        if (segment.removed) out << ", removed (" << segment.removedBy << ")";
#if defined(ZENTAP_WITH_UPLOAD)
        if (uploads) {
            if (!uploads->uploaded(segment.path)) out << ", not uploaded yet";
            else if (options.uploadThenDelete) out << ", uploaded and removed here (--upload-then-delete)";
            else out << ", uploaded";
        }
#endif
        out << '\n';
    }
#if defined(ZENTAP_WITH_UPLOAD)
    if (uploads) {
        size_t ours = 0;
        for (const Segment& segment : segments.list()) ours += uploads->uploaded(segment.path) ? 1 : 0;
        if (uploads->uploadedCount() > ours) {
            out << uploads->uploadedCount() - ours << " pending segments of earlier runs uploaded to " << options.upload
                << '\n';
        }
    }
#endif
    if (events) {
        for (const EventFile& file : events->files()) {
            out << Name_quoted(file.path) << ": event, " << Container_name(events->container()) << ", " << file.frames
                << " frames from " << Time_isoUtc(segments.utcMs(file.firstTimestamp)) << " to "
                << Time_isoUtc(segments.utcMs(file.lastTimestamp)) << '\n';
        }
    }
    if (!continuous) {
        out << events->files().size() << " events";
    } else if (segmented) {
        out << segments.list().size() << " segments";
    } else {
        out << Name_quoted(options.output) << ": " << Container_name(container);
    }
    if (!continuous) {
        out << " from " << frames - skipped << " frames";
    } else {
        out << ", " << recorded << " frames (" << keyFrames << " key frames)";
    }
    out << ", " << setup.width << "x" << setup.height
        << " " << VideoCodec_name(video.codec()) << " at " << FrameRate_text(rate) << " fps";
    if (audio) out << ", " << audioBytes << " bytes of A-law audio";
    if (skipped > 0) out << "; " << skipped << " frames before the first key frame left out";
    if (endedBy == EndedBy::Duration) out << "; ended at the --duration limit";
    if (endedBy == EndedBy::Size) out << "; ended at the --max-size limit";
    if (endedBy == EndedBy::FileLimit) {
        out << "; ended at the 4 GiB limit of a qrf file (frame " << frames << " would not fit)";
    }
    if (Stop_requested()) out << "; interrupted by " << Stop_signalName();
    out << '\n';
    return status;
}

}  // namespace zentap_tool
