// zentap inspect --plot: the timeline of one file or of many segments on one
// wall-clock axis, as SVG. Three panels share the axis: the bit rate of
// video and audio per second, the sizes of the video frames with the key
// frames marked, and the audio-to-video offset; gaps, clock jumps and the
// boundaries between segments run across all three.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "inspect.h"
#include "quoted_name.h"
#include "report.h"
#include "svg_writer.h"
#include "timeline.h"

namespace zentap {
namespace inspect {

namespace {

// Totals of one second of a segment. A second without frames has no bin at all, which is how the
// drawing finds where to break its lines. hasOffset stays false when the audio byte rate is
// unknown or the second has no video.
struct SecondBin {
    uint64_t videoBytes = 0;
    uint64_t audioBytes = 0;
    uint32_t largestFrame = 0;
    bool hasOffset = false;
    int64_t avOffsetMs = 0;  // at the last frame of the second
};

// wallMs holds the time from the segment's first frame as gather fills it; Inspect_plot adds
// wallStartMs when it draws.
struct KeyFrame {
    int64_t wallMs;
    uint32_t size;
};

// gather fills this with times relative to the first frame; wallStartMs is set later, because a
// segment without a start time is placed after the one before it. The map keeps the seconds in
// rising order, negative ones included when the clock went back.
struct Segment {
    std::string name;
    std::string format;
    Timeline timeline;
    int64_t wallStartMs = 0;            // where its first frame stands on the axis
    std::map<int64_t, SecondBin> bins;  // seconds from its first frame
    std::vector<KeyFrame> keyFrames;
};

// The frames of one file, gathered by the second.
bool gather(const std::string& path, Segment& segment, std::string& problem) {
    ByteSource source;
    if (!Inspect_openSource(path, source, segment.format, problem)) return false;
    segment.name = path;
    bool first = true;
    uint32_t firstMs = 0;
    uint64_t audioSoFar = 0;
    // Gathered relative to the first frame; placed on the axis afterwards.
    std::vector<std::pair<int64_t, uint32_t>> keys;
    Timeline_read(source, segment.format, segment.timeline, [&](const TimelineFrame& frame) {
        if (first) firstMs = frame.timeMs;
        first = false;
        // Times are unsigned and may step back: relative, signed.
        const int64_t relative = static_cast<int64_t>(frame.timeMs) - static_cast<int64_t>(firstMs);
        // Rounds down for negative times as well, where plain division would round towards 0 and
        // put -1 ms into second 0: (-1 - 999) / 1000 = -1, and -1000 stays in second -1.
        const int64_t second = relative >= 0 ? relative / 1000 : (relative - 999) / 1000;
        SecondBin& bin = segment.bins[second];
        bin.videoBytes += frame.videoSize;
        bin.audioBytes += frame.audioSize;
        bin.largestFrame = std::max(bin.largestFrame, frame.videoSize);
        if (frame.videoSize > 0 && frame.keyFrame) keys.emplace_back(relative, frame.videoSize);
        audioSoFar += frame.audioSize;
        // Read here and not before the call because the rate is set in the Timeline while the file
        // is opened, after this lambda was made.
        const uint32_t bytesPerSecond = segment.timeline.audioBytesPerSecond;
        if (bytesPerSecond != 0 && frame.videoSize > 0) {
            // The audio delivered with the frames up to this one, as time,
            // against the time of the video up to its end.
            const int64_t audioMs = static_cast<int64_t>(audioSoFar * 1000 / bytesPerSecond);
            // At 8000 bytes per second, 16000 bytes are 2000 ms of audio. With a frame at 1960 ms,
            // whose video ends at 2000, the offset is 0; a positive value means more audio than
            // video so far. Later frames of the same second overwrite it.
            bin.hasOffset = true;
            bin.avOffsetMs = audioMs - (relative + 40);
        }
    });
    if (!segment.timeline.read) {
        problem = segment.timeline.error;
        return false;
    }
    // The interval is known once all frames are read: the offsets used 40 ms.
    const int64_t interval = segment.timeline.frameIntervalMs != 0 ? segment.timeline.frameIntervalMs : 40;
    // Puts the real interval in place of the assumed 40: with 33 ms each offset grows by 7. Bins
    // without an offset change too, but hasOffset keeps them from being drawn.
    for (auto& entry : segment.bins) entry.second.avOffsetMs += 40 - interval;
    for (const auto& key : keys) segment.keyFrames.push_back({key.first, key.second});
    segment.timeline.firstMs = firstMs;
    return true;
}

std::string wallText(int64_t ms, bool wallClock, bool withDate) {
    // Without a wall clock the front of Report_clock's text is used: 7 characters for h:mm:ss, 8
    // from 36000000 ms (10 hours) on. A negative time is shown as 0, and withDate has no effect.
    if (!wallClock) return Report_clock(static_cast<uint64_t>(std::max<int64_t>(ms, 0))).substr(0, 7 + (ms >= 36000000 ? 1 : 0));
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
#if defined(_WIN32)
    local = *std::localtime(&seconds);
#else
    localtime_r(&seconds, &local);
#endif
    char text[40];
    std::strftime(text, sizeof text, withDate ? "%Y-%m-%d %H:%M:%S" : "%H:%M:%S", &local);
    return text;
}

// A step for about `count` ticks over `span` units, of 1, 2 or 5 times a
// power of ten (or, for time, a whole number of seconds, minutes or hours).
double niceStep(double span, int count) {
    // A span of 1200 for 4 ticks gives raw 300 and power 100; 100 and 200 are too small, so the
    // step is 500. A span of 0 or less falls back to a power of 1 because log10 needs a positive
    // number.
    const double raw = span / count;
    const double power = std::pow(10.0, std::floor(std::log10(raw > 0 ? raw : 1)));
    for (const double m : {1.0, 2.0, 5.0, 10.0}) {
        if (m * power >= raw) return m * power;
    }
    return 10 * power;
}

int64_t timeStep(int64_t spanMs) {
    static const int64_t kSteps[] = {1000,    2000,    5000,    10000,    15000,    30000,    60000,
                                     120000,  300000,  600000,  900000,   1800000,  3600000,  7200000,
                                     10800000, 21600000, 43200000, 86400000, 172800000, 604800000};
    for (const int64_t step : kSteps) {
        // Whole division, so 10.9 steps still pass as 10. A span of 95000 ms gives 19 steps of
        // 5000 but 9 of 10000, so 10000 is taken. The list must stay in rising order.
        if (spanMs / step <= 10) return step;
    }
    return 604800000;
}

struct Panel {
    double top, height;
    double low, high;  // values at the bottom and the top
    std::string label;
    // SVG's y grows downwards, so the value is taken off the bottom edge: with top 70, height 170
    // and a scale of 0 to 2000, 500 lands at 240 - 42.5 = 197.5. A span of 1 avoids a division by
    // 0 when low and high are equal.
    double y(double value) const {
        const double span = high > low ? high - low : 1;
        return top + height - (value - low) / span * height;
    }
};

const char* const kVideoColour = "#1f77b4";
const char* const kAudioColour = "#2ca02c";
const char* const kKeyColour = "#d62728";
const char* const kSizeColour = "#7f7f7f";
const char* const kOffsetColour = "#9467bd";
const char* const kJumpColour = "#ff7f0e";

}  // namespace

}  // namespace inspect
}  // namespace zentap

using namespace zentap::inspect;

int Inspect_plot(const std::vector<std::string>& paths, const std::string& outputPath, std::ostream& out,
                 std::ostream& err) {
    std::vector<Segment> segments;
    int status = INSPECT_CONSISTENT;
    for (const std::string& path : paths) {
        Segment segment;
        std::string problem;
        // One bad file does not stop the plot: it is reported and skipped, but the returned status
        // stays unreadable even though the others are drawn.
        if (!gather(path, segment, problem)) {
            err << Name_quoted(path) << ": " << Text_oneLine(problem) << '\n';
            status = INSPECT_UNREADABLE;
            continue;
        }
        segments.push_back(std::move(segment));
    }
    // Returns before the output is opened, so an existing file of that name is not emptied.
    if (segments.empty()) return status;

    // On the axis: at its start time where the file tells it, else right
    // after the segment before it.
    bool wallClock = false;
    // One known start time is enough to label the axis with wall-clock times.
    for (const Segment& s : segments) wallClock = wallClock || s.timeline.startKnown;
    int64_t previousEnd = 0;
    for (Segment& s : segments) {
        const int64_t length = static_cast<int64_t>(s.timeline.lastMs) - static_cast<int64_t>(s.timeline.firstMs);
        if (s.timeline.startKnown) {
            s.wallStartMs = s.timeline.startUnixMs;
        } else {
            s.wallStartMs = previousEnd;
        }
        // The interval is the duration of the last frame: a segment from 0 to 59960 ms at 40 ms
        // per frame ends at 60000, where a following one without a start time begins. A length
        // below 0, from a clock that went back, counts as 0.
        previousEnd = s.wallStartMs + std::max<int64_t>(length, 0) + s.timeline.frameIntervalMs;
        if (!wallClock && &s == &segments.front()) s.wallStartMs = 0;
    }
    // axisTo starts a second after axisFrom and the two only move apart, so x() below never
    // divides by 0.
    int64_t axisFrom = segments.front().wallStartMs, axisTo = axisFrom + 1000;
    double peakRate = 1, peakFrame = 1, lowOffset = 0, highOffset = 0;
    for (const Segment& s : segments) {
        for (const auto& entry : s.bins) {
            const int64_t at = s.wallStartMs + entry.first * 1000;
            axisFrom = std::min(axisFrom, at);
            axisTo = std::max(axisTo, at + 1000);
            // Bytes of one second times 8 over 1000 are kbit/s: 250000 bytes give 2000. The peaks
            // start at 1 so that their scales are not empty.
            peakRate = std::max({peakRate, entry.second.videoBytes * 8 / 1000.0, entry.second.audioBytes * 8 / 1000.0});
            peakFrame = std::max(peakFrame, static_cast<double>(entry.second.largestFrame));
            if (entry.second.hasOffset) {
                lowOffset = std::min(lowOffset, static_cast<double>(entry.second.avOffsetMs));
                highOffset = std::max(highOffset, static_cast<double>(entry.second.avOffsetMs));
            }
        }
    }
    if (highOffset - lowOffset < 100) highOffset = lowOffset + 100;

    const double width = 1200, height = 760;
    const double left = 90, right = 30, plotWidth = width - left - right;
    auto x = [&](int64_t wallMs) {
        return left + static_cast<double>(wallMs - axisFrom) / static_cast<double>(axisTo - axisFrom) * plotWidth;
    };
    // The top is the peak rounded up to a whole step: a peak of 1200 has step 500 and gives 1500,
    // so the topmost grid line is on the panel's edge.
    const Panel rate{70, 170, 0, niceStep(peakRate, 4) * std::ceil(peakRate / niceStep(peakRate, 4)), "bit rate (kbit/s)"};
    const Panel sizes{280, 170, 0, niceStep(peakFrame, 4) * std::ceil(peakFrame / niceStep(peakFrame, 4)),
                      "video frame size (bytes)"};
    const Panel offset{490, 120, lowOffset, highOffset, "audio - video (ms)"};
    const double bottom = offset.top + offset.height;

    std::ofstream file(outputPath, std::ios::binary | std::ios::trunc);
    if (!file) {
        err << Name_quoted(outputPath) << ": cannot be written\n";
        return INSPECT_UNREADABLE;
    }
    std::string title = segments.size() == 1 ? Name_quoted(segments.front().name) + " (" + segments.front().format + ")"
                                             : std::to_string(segments.size()) + " segments";
    title += ": " + wallText(axisFrom, wallClock, true) + " .. " + wallText(axisTo, wallClock, wallClock);
    {
        // Lives in this block alone so that its destructor writes the closing tag before the flush
        // below is checked.
        SvgWriter svg(file, width, height, "zentap inspect --plot " + title);
        svg.text(width / 2, 30, title, "middle", "font-size:18px;font-weight:bold");

        // Panels: frame, grid, value axis with its unit.
        for (const Panel* p : {&rate, &sizes, &offset}) {
            svg.rect(left, p->top, plotWidth, p->height, "panel", "fill:#fafafa;stroke:#999999");
            const double step = niceStep(p->high - p->low, 4);
            // Starts at the first multiple of step not below low. The added step / 1000 lets the
            // top line through when repeated adding has pushed v slightly above high.
            for (double v = std::ceil(p->low / step) * step; v <= p->high + step / 1000; v += step) {
                svg.line(left, p->y(v), left + plotWidth, p->y(v), "grid", "stroke:#e0e0e0");
                char label[32];
                std::snprintf(label, sizeof label, "%.0f", v);
                svg.text(left - 6, p->y(v) + 4, label, "end", "font-size:11px");
            }
            svg.text(20, p->top + p->height / 2, p->label, "middle", "font-size:12px", -90);
        }
        // The time axis under the last panel.
        const int64_t tick = timeStep(axisTo - axisFrom);
        // Ticks are multiples of tick, not counted from the axis start: from 12300 with a tick of
        // 5000 the loop begins at 10000, skips it and draws 15000 first.
        for (int64_t t = (axisFrom / tick) * tick; t <= axisTo; t += tick) {
            if (t < axisFrom) continue;
            for (const Panel* p : {&rate, &sizes, &offset}) svg.line(x(t), p->top, x(t), p->top + p->height, "grid", "stroke:#e0e0e0");
            svg.text(x(t), bottom + 16, wallText(t, wallClock, false), "middle", "font-size:11px");
        }
        svg.text(left + plotWidth / 2, bottom + 36,
                 wallClock ? "wall-clock time (local, hh:mm:ss)" : "time from the start of the first segment (h:mm:ss)",
                 "middle", "font-size:12px");

        for (const Segment& s : segments) {
            // Gaps and clock jumps, behind the series.
            for (const TimeStep& gap : s.timeline.gaps) {
                const int64_t from = s.wallStartMs + gap.fromMs - s.timeline.firstMs;
                const int64_t to = s.wallStartMs + gap.toMs - s.timeline.firstMs;
                svg.beginGroup("gap", "gap of " + std::to_string(gap.toMs - gap.fromMs) + " ms without video after " +
                                          Report_clock(gap.fromMs) + " in " + s.name);
                for (const Panel* p : {&rate, &sizes, &offset}) {
                    // At least 2 pixels wide, or a short gap on a long axis would vanish. One
                    // group holds the three bands, so they share the tooltip.
                    svg.rect(x(from), p->top, std::max(x(to) - x(from), 2.0), p->height, "", "fill:#d62728;fill-opacity:0.18");
                }
                svg.endGroup();
            }
            for (const TimeStep& jump : s.timeline.clockJumps) {
                const int64_t at = s.wallStartMs + static_cast<int64_t>(jump.toMs) - s.timeline.firstMs;
                svg.line(x(at), rate.top, x(at), bottom, "clockjump",
                         std::string("stroke:") + kJumpColour + ";stroke-width:2;stroke-dasharray:6,3");
            }
            // Bit rate per second, video and audio, and the largest frame:
            // one line for each run of seconds with frames, none across a gap.
            std::vector<std::pair<double, double>> video, audio, largest, av;
            auto flush = [&]() {
                svg.polyline(video, "video-rate", std::string("fill:none;stroke-width:1.5;stroke:") + kVideoColour);
                svg.polyline(audio, "audio-rate", std::string("fill:none;stroke-width:1.5;stroke:") + kAudioColour);
                svg.polyline(largest, "frame-size", std::string("fill:none;stroke-width:1;stroke:") + kSizeColour);
                svg.polyline(av, "av-offset", std::string("fill:none;stroke-width:1.5;stroke:") + kOffsetColour);
                video.clear();
                audio.clear();
                largest.clear();
                av.clear();
            };
            int64_t previous = 0;
            for (const auto& entry : s.bins) {
                // Seconds 0, 1, 2 and 5 make two runs: at 5 the previous second is 2, not 4, so
                // the first three are drawn before 5 is added. The test on video skips the flush
                // for the first bin.
                if (!video.empty() && entry.first != previous + 1) flush();
                previous = entry.first;
                // The point sits in the middle of its second.
                const double at = x(s.wallStartMs + entry.first * 1000 + 500);
                video.emplace_back(at, rate.y(entry.second.videoBytes * 8 / 1000.0));
                audio.emplace_back(at, rate.y(entry.second.audioBytes * 8 / 1000.0));
                largest.emplace_back(at, sizes.y(entry.second.largestFrame));
                if (entry.second.hasOffset) av.emplace_back(at, offset.y(static_cast<double>(entry.second.avOffsetMs)));
            }
            // The last run has no later bin to end it.
            flush();
            for (const KeyFrame& key : s.keyFrames) {
                const double at = x(s.wallStartMs + key.wallMs);
                svg.line(at, sizes.y(0), at, sizes.y(key.size), "keyframe", std::string("stroke-width:1.5;stroke:") + kKeyColour);
            }
            // Where the segment begins, with its name.
            const double at = x(s.wallStartMs);
            svg.beginGroup("segment", s.name + " (" + s.format + "), " + std::to_string(s.timeline.videoFrames) +
                                          " video frames from " + wallText(s.wallStartMs, wallClock, wallClock));
            svg.line(at, rate.top - 8, at, bottom, "", "stroke:#000000;stroke-width:1.5");
            std::string label = s.name;
            // The label is the part after the last slash; the tooltip above has the full name.
            const size_t slash = label.find_last_of('/');
            if (slash != std::string::npos) label = label.substr(slash + 1);
            svg.text(at + 3, rate.top - 10, label, "start", "font-size:11px");
            svg.endGroup();
        }

        // The legend.
        struct Entry {
            const char* label;
            std::string style;
            bool area;
        };
        const Entry legend[] = {
            {"video bit rate", std::string("stroke-width:2;stroke:") + kVideoColour, false},
            {"audio bit rate", std::string("stroke-width:2;stroke:") + kAudioColour, false},
            {"largest video frame per second", std::string("stroke-width:2;stroke:") + kSizeColour, false},
            {"key frame (its size)", std::string("stroke-width:2;stroke:") + kKeyColour, false},
            {"audio delivered - video time", std::string("stroke-width:2;stroke:") + kOffsetColour, false},
            {"gap (> 2 frame intervals)", "fill:#d62728;fill-opacity:0.18", true},
            {"clock jump", std::string("stroke-width:2;stroke-dasharray:6,3;stroke:") + kJumpColour, false},
            {"segment start", "stroke-width:1.5;stroke:#000000", false},
        };
        const double legendTop = bottom + 56;
        for (size_t i = 0; i < sizeof legend / sizeof legend[0]; ++i) {
            // Four entries to a row, 270 pixels apart: entry 5 goes to column 1 of row 1, at left
            // + 270 and 22 below the first row.
            const double lx = left + static_cast<double>(i % 4) * (plotWidth / 4);
            const double ly = legendTop + static_cast<double>(i / 4) * 22;
            if (legend[i].area) {
                svg.rect(lx, ly - 8, 24, 12, "legend", legend[i].style);
            } else {
                svg.line(lx, ly - 2, lx + 24, ly - 2, "legend", legend[i].style);
            }
            svg.text(lx + 30, ly + 2, legend[i].label, "start", "font-size:12px");
        }
    }
    // The writes above are not checked one by one; a failed one leaves the stream in a failed
    // state that shows here.
    if (!file.flush()) {
        err << Name_quoted(outputPath) << ": writing failed\n";
        return INSPECT_UNREADABLE;
    }
    uint64_t keyFrames = 0, gaps = 0, jumps = 0;
    for (const Segment& s : segments) {
        keyFrames += s.keyFrames.size();
        gaps += s.timeline.gaps.size();
        jumps += s.timeline.clockJumps.size();
    }
    out << Name_quoted(outputPath) << ": " << segments.size() << (segments.size() == 1 ? " segment, " : " segments, ")
        << keyFrames << " key frames, " << gaps << (gaps == 1 ? " gap, " : " gaps, ") << jumps
        << (jumps == 1 ? " clock jump\n" : " clock jumps\n");
    return status;
}
