// One recording through the library's C interface: creates the recorder,
// describes the streams, starts, and sends frame blocks that lie in the
// caller's input buffer (16-byte header, video bytes, audio bytes).
#ifndef ZENTAP_TOOL_FRAME_SENDER_H
#define ZENTAP_TOOL_FRAME_SENDER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "zentap.h"
#include "cli/es_reader.h"
#include "cli/file_sink.h"

namespace zentap_tool {

enum class Container { Unknown, Asf, Avi, Qrf };

const char* Container_name(Container container);        // "asf", "avi", "qrf"
Container Container_fromName(const std::string& name);  // case ignored
// From the extension of a file name: ".avi" and so on, case ignored.
Container Container_fromPath(const std::string& path);

// Video type code the container declares for a codec.
uint32_t Container_videoType(Container container, VideoCodec codec);

struct AudioFormat {
    uint32_t type = ZENTAP_AUDIO_ALAW;
    uint32_t channels = 1;
    uint32_t sampleRate = 8000;
    uint32_t bitsPerSample = 8;
    uint32_t bitRate = 64000;
};

struct StreamSetup {
    Container container = Container::Unknown;
    uint32_t videoType = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t fps = 25;
    bool audio = false;
    AudioFormat audioFormat;
    // asf: the Creation Date to give the header instead of the current time
    // (a repaired file keeps the date of the recording it completes).
    bool keepCreationDate = false;
    uint64_t creationDate = 0;
    // The output's bytes wait at most a second of wall time (a live input)
    // rather than until a buffer is full.
    bool boundByWallTime = false;
    // The file in progress is made durable this often (seconds; 0: only at
    // its end).
    double syncSeconds = 0;
};

class FrameSender {
public:
    FrameSender() = default;
    ~FrameSender();  // stops and destroys a recorder still held
    FrameSender(const FrameSender&) = delete;
    FrameSender& operator=(const FrameSender&) = delete;

    // False with `problem` set when the recorder cannot be made or started.
    bool begin(const std::string& outputPath, const StreamSetup& setup, std::string& problem);

    // Hands on a frame block that is complete already, header included.
    int32_t sendComplete(const uint8_t* block, size_t length);
    // Writes the header of a block the caller laid out itself and hands the
    // block to the recorder: FRAME_HEADER_SIZE bytes for the header, then the
    // video bytes, then the audio bytes. Returns the library's result
    // (negative: refused).
    int32_t sendBlock(uint8_t* block, size_t videoLength, uint16_t audioLength, uint32_t timestamp, bool keyFrame,
                      uint32_t prefix = 0, uint8_t spare = 0);

    // True with `problem` set when the block was refused or the output failed.
    bool sendFailed(int32_t result, uint64_t frame, std::string& problem) const;

    // Completes the file; false when the output did not come out.
    bool finish(std::string& problem);

    // About the size of the file so far: the bytes the recorder has put out
    // (the asf and avi types hold back at most a packet or a buffer of them).
    uint64_t bytesWritten() const;

private:
    // Returns false with `problem` set once the output sink has failed.
    bool outputFailed(std::string& problem) const;
    // Zentap_sendOneFrame, keeping the cause of a failed qrf file write.
    int32_t send(const uint8_t* block, size_t length);

    std::unique_ptr<FileSink> sink_;  // asf and avi; the qrf type writes its file itself
    Writeback writeback_;             // of the qrf type's file
    RecordHandle* recorder_ = nullptr;
    std::string output_;
    uint64_t qrfBytes_ = 0;  // the qrf file: its header and every record taken
    // The qrf type writes its file itself: the system's reason (errno) for
    // the write that made the start or a block fail, 0 when none is known.
    int qrfWriteErrno_ = 0;
};

}  // namespace zentap_tool

#endif
