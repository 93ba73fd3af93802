// A recording read back as frames, whatever its container: the asf, avi and
// qrf readers behind one interface, for convert and repair.
#ifndef ZENTAP_TOOL_RECORDING_INPUT_H
#define ZENTAP_TOOL_RECORDING_INPUT_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "cli/frame_sender.h"
#include "zentap/asf_reader.hpp"
#include "zentap/avi_reader.hpp"
#include "zentap/qrf_reader.hpp"

namespace zentap_tool {

struct InputFrame {
    const uint8_t* video = nullptr;
    size_t videoSize = 0;
    const uint8_t* audio = nullptr;
    size_t audioSize = 0;
    uint32_t timestamp = 0;
    bool keyFrame = false;
    uint32_t prefix = 0;  // qrf only
    uint8_t spare = 0;    // qrf only
    uint64_t end = 0;     // file offset after the frame
    // A qrf record is the frame block as it was sent; null for the others.
    const uint8_t* block = nullptr;
    size_t blockSize = 0;
};

// What the container says about its streams, and how its recording was
// set up: enough to start a recorder that writes the same header.
struct InputStreams {
    Container container = Container::Unknown;
    StreamSetup setup;        // container, video type, size, rate, audio as declared
    bool hasVideo = true;     // a video stream is declared
    bool rateDeclared = false;  // setup.fps is the container's own (avi), not derived
    uint64_t asfCreationDate = 0;
    bool complete = false;    // stopped normally
    uint32_t frames = 0;
    uint32_t keyFrames = 0;
    uint64_t wholeEnd = 0;    // file offset after the last whole frame
    uint64_t size = 0;
    std::string cutReason;
};

// The container of a file from its first bytes, else from its extension.
Container Recording_detect(const std::string& path);

class RecordingInput {
public:
    // Opens `path`. With `acceptCut`, a recording cut short or still being
    // written opens with the frames wholly on disk (a qrf file with the
    // records its recovery keeps). False
    // with `problem` set (the reader's message and the name of its error).
    bool open(const std::string& path, bool acceptCut, std::string& problem);
    const InputStreams& streams() const { return streams_; }
    void rewind();
    // False after the last frame, or with `problem` set on a read error.
    bool next(InputFrame& frame, std::string& problem);
    // Closes the file: on Windows a file open for reading cannot be replaced
    // by a rename, so repair in place closes its input before it puts the
    // repaired file in its place. The frames handed out go with
    // it; streams() stays.
    void close();

private:
    bool openReader(const std::string& path, bool acceptCut, std::string& problem);

    InputStreams streams_;
    zentap::avi::Reader avi_;
    zentap::asf::Reader asf_;
    zentap::qrf::Reader qrf_;
};

}  // namespace zentap_tool

#endif
