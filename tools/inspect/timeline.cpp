/*
 * Walks a recording frame by frame through the reader of its format and sums up what it finds in a
 * Timeline. Timeline_read clears the result and picks the function for the format, which opens the
 * source, a second time more leniently if the first try is refused, then converts the frames and
 * hands them to a shared Tally. Facts from the header must be in the Timeline before the first
 * frame goes in, because Tally and the caller's callback may look at them. Tally::finish comes
 * last, as gaps can be judged only once the frame interval is known.
 */
#include "timeline.h"

#include <algorithm>
#include <ctime>

#include "zentap/asf_reader.hpp"
#include "zentap/avi_reader.hpp"
#include "zentap/qrf_reader.hpp"

namespace zentap {
namespace inspect {

namespace {

bool readSource(ByteSource& source, uint64_t offset, void* out, size_t length) {
    return source.readAt(offset, out, length);
}

// Counts, gaps and jumps over the frames in order. The frame interval of a
// format whose header gives none is the most common step between video
// frames, which needs them all: their times are kept (4 bytes a frame).
class Tally {
public:
    Tally(Timeline& timeline, const std::function<void(const TimelineFrame&)>& each)
        : timeline_(timeline), each_(each) {}

    void add(const TimelineFrame& frame) {
        Timeline& t = timeline_;
        if (t.frames == 0) t.firstMs = frame.timeMs;
        t.lastMs = frame.timeMs;
        ++t.frames;
        t.videoBytes += frame.videoSize;
        t.audioBytes += frame.audioSize;
        // Only frames with video leave a time behind, so audio alone does not end a gap. hasVideo
        // must be set by now, or frames of audio alone would not be counted as empty slots.
        if (frame.videoSize > 0) {
            ++t.videoFrames;
            if (frame.keyFrame) ++t.keyFrames;
            times_.push_back(frame.timeMs);
            offsets_.push_back(frame.offset);
        } else if (t.hasVideo) {
            ++t.emptySlots;
        }
        if (each_) each_(frame);
    }

    void finish(uint32_t headerIntervalMs) {
        Timeline& t = timeline_;
        t.frameIntervalMs = headerIntervalMs != 0 ? headerIntervalMs : usualStep();
        // With neither a header value nor a usable step, 40 ms serves for the gap test alone;
        // frameIntervalMs stays 0.
        const uint32_t interval = t.frameIntervalMs != 0 ? t.frameIntervalMs : 40;
        for (size_t i = 1; i < times_.size(); ++i) {
            const uint32_t from = times_[i - 1], to = times_[i];
            const TimeStep step{from, to, offsets_[i]};
            // A step back is tested first, since the unsigned difference would wrap. With an
            // interval of 40 ms a step of 80 is normal, 81 is a gap, and more than 600000 is a
            // clock jump and not also a gap.
            if (to < from || to - from > kClockJumpMs) {
                t.clockJumps.push_back(step);
            } else if (to - from > 2 * interval) {
                t.gaps.push_back(step);
            }
        }
    }

private:
    // Takes the median of the forward steps, the upper of the two middle ones for an even count:
    // 40, 40, 80, 40 gives 40. Repeated times and steps back are left out, and with no forward
    // step the result is 0. nth_element finds the middle without a full sort.
    uint32_t usualStep() const {
        std::vector<uint32_t> steps;
        steps.reserve(times_.size());
        for (size_t i = 1; i < times_.size(); ++i) {
            if (times_[i] > times_[i - 1]) steps.push_back(times_[i] - times_[i - 1]);
        }
        if (steps.empty()) return 0;
        const auto middle = steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2);
        std::nth_element(steps.begin(), middle, steps.end());
        return *middle;
    }

    Timeline& timeline_;
    const std::function<void(const TimelineFrame&)>& each_;
    std::vector<uint32_t> times_;
    std::vector<uint64_t> offsets_;
};

template <typename Error, typename Name>
std::string verdictOf(const Error& error, Name name) {
    return error.message + " [" + name(error.code) + "]";
}

// What the avi and asf readers' layouts say alike of a file.
template <typename Layout>
void takeLayout(const Layout& layout, Timeline& t) {
    t.read = true;
    t.hasVideo = layout.video.present;
    t.hasAudio = layout.audio.present;
    t.cut = !layout.complete;
    t.cutReason = layout.cutReason;
    t.wholeEnd = layout.wholeEnd;
    t.audioBytesPerSecond = layout.audio.bytesPerSecond;
}

// A frame of the avi or asf reader, as the timeline takes it.
template <typename Frame>
TimelineFrame timelineFrame(const Frame& frame) {
    TimelineFrame f;
    f.offset = frame.offset;
    f.videoOffset = frame.videoOffset;
    f.audioOffset = frame.audioOffset;
    f.timeMs = frame.timestamp;
    f.videoSize = static_cast<uint32_t>(frame.video.size);
    f.audioSize = static_cast<uint32_t>(frame.audio.size);
    f.keyFrame = frame.keyFrame;
    return f;
}

void readAvi(ByteSource& source, Timeline& t, Tally& tally) {
    avi::Reader reader;
    const auto read = [&source](uint64_t offset, void* out, size_t length) {
        return readSource(source, offset, out, length);
    };
    avi::Error error = reader.openReadFunction(read, source.size());
    if (!error.ok()) {
        // The verdict of the strict attempt is kept even when the second attempt succeeds; error
        // is set only when both fail.
        t.verdict = verdictOf(error, avi::errorName);
        avi::ReadOptions options;
        options.acceptCut = true;
        error = reader.openReadFunction(read, source.size(), options);
    }
    if (!error.ok()) {
        t.error = error.message;
        return;
    }
    const avi::Layout& layout = reader.layout();
    takeLayout(layout, t);
    avi::Frame frame;
    // Slots 0, 1 and 4 with video give 5 places and 3 video frames, hence 2 empty slots. The slot
    // is widened first so that the sum is made in 64 bits.
    uint64_t places = 0;  // slots up to the last frame, empty ones included
    while (reader.nextPlace(frame)) {
        places = uint64_t{frame.slot} + 1;
        tally.add(timelineFrame(frame));
    }
    // Slots of 0 bytes without audio are no frames of the reader's; they
    // are places all the same.
    if (t.hasVideo && places > t.videoFrames) t.emptySlots = places - t.videoFrames;
    const avi::VideoStream& v = layout.video;
    // Milliseconds per frame, rounded down: rate 25 and scale 1 give 40, rate 30000 and scale 1001
    // give 33. A scale of 0 counts as 1, and a rate of 0 passes 0 on, which makes finish work the
    // interval out from the frames.
    tally.finish(v.rate != 0 ? static_cast<uint32_t>(uint64_t{1000} * (v.scale != 0 ? v.scale : 1) / v.rate) : 0);
}

void readAsf(ByteSource& source, Timeline& t, Tally& tally) {
    asf::Reader reader;
    const auto read = [&source](uint64_t offset, void* out, size_t length) {
        return readSource(source, offset, out, length);
    };
    asf::Error error = reader.openReadFunction(read, source.size());
    if (!error.ok()) {
        // Packets of other writers' forms are the inspector's to judge alone.
        if (error.code != asf::ErrorCode::Unsupported) t.verdict = verdictOf(error, asf::errorName);
        asf::ReadOptions options;
        options.acceptCut = true;
        error = reader.openReadFunction(read, source.size(), options);
    }
    if (!error.ok()) {
        t.error = error.message;
        return;
    }
    const asf::Layout& layout = reader.layout();
    takeLayout(layout, t);
    // FILETIME: 100 ns since 1601.
    constexpr uint64_t kUnixEpochFiletimeMs = 11644473600000ull;
    // The comparison keeps the unsigned subtraction from wrapping and leaves a creation date of 0
    // as an unknown start. Division by 10000 turns 100 ns units into milliseconds.
    if (layout.creationDate / 10000 > kUnixEpochFiletimeMs) {
        t.startKnown = true;
        t.startUnixMs = static_cast<int64_t>(layout.creationDate / 10000 - kUnixEpochFiletimeMs);
    }
    asf::Frame frame;
    while (reader.nextPlace(frame)) {
        tally.add(timelineFrame(frame));
    }
    tally.finish(0);
}

void readQrf(ByteSource& source, Timeline& t, Tally& tally) {
    qrf::Reader reader;
    const auto read = [&source](uint64_t offset, void* out, size_t length) {
        return readSource(source, offset, out, length);
    };
    qrf::ReadOptions options;
    options.keepFrameHeaders = true;  // the frames are listed from the walk at open
    qrf::Error error = reader.openReadFunction(read, source.size(), options);
    if (!error.ok()) {
        t.verdict = verdictOf(error, qrf::errorName);
        options.acceptCut = true;
        options.acceptUntagged = true;
        error = reader.openReadFunction(read, source.size(), options);
    }
    if (!error.ok()) {
        t.error = error.message;
        return;
    }
    const qrf::Header& h = reader.header();
    t.read = true;
    t.hasVideo = h.video.width != 0 || h.frameHeaderSize != 0;
    t.hasAudio = h.audio.sampleRate != 0;
    t.cut = !reader.cutReason().empty();
    t.cutReason = reader.cutReason();
    // Stands for a file without one whole record; the loop below moves it to the end of each
    // record it reads.
    t.wholeEnd = qrf::kHeaderSize;
    t.audioBytesPerSecond = h.audio.bitRate / 8;
    const qrf::StartTime& start = h.startTime;
    // A date out of range leaves the start unknown. tm counts years from 1900 and months from 0,
    // and tm_isdst of -1 lets mktime decide whether summer time applied.
    if (start.year >= 1970 && start.month >= 1 && start.month <= 12 && start.day >= 1 && start.day <= 31) {
        std::tm local{};
        local.tm_year = start.year - 1900;
        local.tm_mon = start.month - 1;
        local.tm_mday = start.day;
        local.tm_hour = start.hour;
        local.tm_min = start.minute;
        local.tm_sec = start.second;
        local.tm_isdst = -1;
        const std::time_t when = std::mktime(&local);
        if (when != static_cast<std::time_t>(-1)) {
            t.startKnown = true;
            t.startUnixMs = static_cast<int64_t>(when) * 1000;
        }
    }
    qrf::Frame frame;
    // Subtracted from each timestamp in 32 bits, so a counter that wraps runs on: first 4294967000
    // and then 200 gives 296 + 200 = 496 ms.
    uint32_t first = 0;
    bool any = false;
    while (reader.nextPlace(frame)) {
        if (!any) first = frame.header.timestamp;
        any = true;
        TimelineFrame f;
        f.offset = frame.offset;
        f.videoOffset = frame.header.videoLength > 0 ? frame.videoOffset : 0;
        f.audioOffset = frame.header.audioLength > 0 ? frame.audioOffset : 0;
        // Times from the first record, modulo 2^32 as the format counts them.
        f.timeMs = frame.header.timestamp - first;
        f.videoSize = frame.header.videoLength;
        f.audioSize = frame.header.audioLength;
        f.keyFrame = frame.header.keyFrameFlag != 0;
        t.wholeEnd = frame.offset + frame.record.size;
        tally.add(f);
    }
    tally.finish(0);
}

}  // namespace

void Timeline_read(ByteSource& source, const std::string& format, Timeline& timeline,
                   const std::function<void(const TimelineFrame&)>& each) {
    // Drops what an earlier call left, as Tally adds to the counts instead of setting them.
    timeline = Timeline{};
    Tally tally(timeline, each);
    if (format == "avi") {
        readAvi(source, timeline, tally);
    } else if (format == "asf") {
        readAsf(source, timeline, tally);
    } else if (format == "qrf") {
        readQrf(source, timeline, tally);
    } else {
        timeline.error = "unknown format";
    }
}

}  // namespace inspect
}  // namespace zentap
