// Event recording: files that begin a pre-roll before a trigger and end a
// post-roll after the last one. Every frame of the recording passes through
// here: it goes into the ring of the last pre-roll (event_ring.h) and, while
// an event is open, into the event's file. A trigger opens an event, whose
// file begins with the ring's frames from the last key frame at or before
// trigger - pre-roll, or extends the open one; the event ends before the
// first frame later than post-roll after its last trigger.
//
// Triggers: each SIGUSR1, and each line "event" read from the trigger FIFO
// or file (read without waiting, between frames; a regular file is read
// from its beginning and followed as it grows). A line "event TIME" (ISO
// 8601) triggers at that time of the recording instead of at the frame
// being recorded, for a detector that reports when it saw the event: a time
// already passed reaches back into the ring, a later one waits for its
// frame.
#ifndef ZENTAP_TOOL_EVENTS_H
#define ZENTAP_TOOL_EVENTS_H

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cli/es_reader.h"
#include "cli/event_ring.h"
#include "cli/frame_sender.h"
#include "cli/output_file.h"
#include "cli/parameter_sets.h"
#include "cli/segment_names.h"

namespace zentap_tool {

struct EventSettings {
    uint32_t preRollMs = 0;
    uint32_t postRollMs = 0;
    std::string trigger;  // a FIFO or file of trigger lines; empty: SIGUSR1 alone
    bool force = false;
};

struct EventFile {
    std::string path;
    uint64_t frames = 0;
    uint32_t firstTimestamp = 0;
    uint32_t lastTimestamp = 0;
};

class EventRecorder {
public:
    EventRecorder(const SegmentNames& names, const EventSettings& settings, VideoCodec codec, std::ostream& warnings);
    ~EventRecorder();
    EventRecorder(const EventRecorder&) = delete;
    EventRecorder& operator=(const EventRecorder&) = delete;

    // Watches SIGUSR1 and opens the trigger source. False with `problem` set.
    bool open(std::string& problem);
    // The streams of the event files (in the type their pattern's extension
    // names, else the recording's), and the UTC milliseconds of stream time 0.
    void setStreams(const StreamSetup& setup);
    Container container() const { return setup_.container; }
    void setClock(int64_t utcMsAtZero) { clockMs_ = utcMsAtZero; }
    // One frame of the recording, as a block laid out for FrameSender::sendBlock.
    // An event file that fails (a full disk) is told on the warnings, its
    // partial file kept for "zentap repair", and the recording goes on: a
    // later trigger begins a new one.
    void frame(const uint8_t* block, size_t videoLength, uint16_t audioLength, uint32_t timestamp, bool keyFrame);
    // Completes an event still open.
    void finish();
    // The event files that failed.
    size_t failures() const { return failures_; }

    const std::vector<EventFile>& files() const { return files_; }
    size_t ringBytes() const { return ring_.bytesAllocated(); }

private:
    // Triggers that came since the last frame: their stream times.
    void takeTriggers(uint32_t now, std::vector<uint32_t>& times);
    bool begin(uint32_t trigger, std::string& problem);
    bool send(uint8_t* block, size_t videoLength, uint16_t audioLength, uint32_t timestamp, bool keyFrame,
              std::string& problem);
    bool end(std::string& problem);
    bool step(const uint8_t* block, size_t videoLength, uint16_t audioLength, uint32_t timestamp, bool keyFrame,
              std::string& problem);
    // After a failure: stops the event's recorder, keeps its partial file
    // and warns.
    void abandon(const std::string& problem);

    SegmentNames names_;
    EventSettings settings_;
    VideoCodec codec_;
    std::ostream* warnings_;
    StreamSetup setup_;
    int64_t clockMs_ = 0;
    EventRing ring_;
    ParameterSets parameterSets_;
    int triggerFd_ = -1;
    std::string pendingText_;               // a trigger line not yet ended
    std::vector<int64_t> pendingTimes_;     // "event TIME" lines still ahead, UTC ms
    std::vector<uint32_t> triggered_;       // scratch
    std::vector<uint8_t> withHeaders_;      // the first frame of an event, given the parameter sets
    std::unique_ptr<OutputFile> output_;
    std::unique_ptr<FrameSender> sender_;
    uint32_t lastTrigger_ = 0;
    uint64_t number_ = 0;
    std::vector<EventFile> files_;
    size_t failures_ = 0;
};

}  // namespace zentap_tool

#endif
