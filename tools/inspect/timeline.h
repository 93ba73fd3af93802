// The frames of a recording as the one reader of its format reads them, and
// what they add up to: the counts that read the same in every format, the
// gaps, the clock jumps, and for a file that was cut off the frames that are
// whole. The readers are opened to accept a cut file, and frames are read by
// their places alone (no payload bytes), so that this costs the reader's walk
// and nothing more.
#ifndef ZENTAP_INSPECT_TIMELINE_H
#define ZENTAP_INSPECT_TIMELINE_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "reader/byte_source.h"

namespace zentap {
namespace inspect {

// One frame: the video with the audio that came with it.
struct TimelineFrame {
    uint64_t offset = 0;       // file offset of the frame (its first chunk, packet or record)
    uint64_t videoOffset = 0;  // file offset of its video bytes (0 without)
    uint64_t audioOffset = 0;  // ... of its audio bytes
    uint32_t timeMs = 0;       // from the start of the recording
    uint32_t videoSize = 0;
    uint32_t audioSize = 0;
    bool keyFrame = false;
};

// A stretch without video: from the frame at `fromMs` to the next at `toMs`.
struct TimeStep {
    uint32_t fromMs = 0;
    uint32_t toMs = 0;
    uint64_t offset = 0;  // of the frame after the stretch
};

struct Timeline {
    bool read = false;     // the reader read the file (perhaps as a cut one)
    std::string error;     // why it did not
    // Why the reader refuses the file as a complete recording (its message
    // and "[code]"): the rules convert and repair apply too. Empty when it
    // accepts it (or, for asf, refuses only a packet form of other writers).
    std::string verdict;
    bool hasVideo = false, hasAudio = false;
    bool cut = false;      // not a complete file: its frames are those whole on disk
    std::string cutReason;
    uint64_t wholeEnd = 0;  // file offset after the last whole frame
    bool startKnown = false;       // the file tells when the recording began (asf Creation Date, qrf start time)
    int64_t startUnixMs = 0;       // then that, in ms since 1970 (a qrf file's local time taken as local)
    uint32_t audioBytesPerSecond = 0;  // the audio format's byte rate (0: not known)
    uint32_t frameIntervalMs = 0;  // the stream's: from the header, else the usual step between frames
    uint64_t frames = 0;       // every frame the reader gives, with or without video
    uint64_t videoFrames = 0;  // frames with video bytes
    uint64_t keyFrames = 0;    // of them, key frames
    uint64_t emptySlots = 0;   // frame places without video bytes (an avi slot of 0 bytes, a frame of audio alone)
    uint64_t videoBytes = 0, audioBytes = 0;
    uint32_t firstMs = 0, lastMs = 0;  // times of the first and last frame
    std::vector<TimeStep> gaps;        // more than two frame intervals without video
    std::vector<TimeStep> clockJumps;  // the clock going back, or forward by more than kClockJumpMs
};

// A step forward larger than this is a jump of the clock, not a dropout.
constexpr uint32_t kClockJumpMs = 10 * 60 * 1000;

// Reads the frames of `source` (a file of `format`: "asf", "avi" or "qrf")
// into `timeline`, calling `each` for every frame when given. The reader
// opens the file as a complete recording first (which gives the verdict), and
// only when it refuses it a second time as a cut one.
void Timeline_read(ByteSource& source, const std::string& format, Timeline& timeline,
                   const std::function<void(const TimelineFrame&)>& each = nullptr);

}  // namespace inspect
}  // namespace zentap

#endif
