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
#include "cli/output_file.h"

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

// Checks that the file a recorder left at `path` is the one its stop should
// have written, from its header and size alone: the final header, not the
// provisional one, whose sizes close the file; for qrf, `qrfRecordsEnd`
// (when not 0) is where the index block must begin, behind the last record
// sent. These are conditions the readers require of a complete file too, so
// a file refused here is one they refuse; the readers' own walk over every
// chunk or packet costs about 2 s a gigabyte of avi, this a few reads.
// False with `problem` saying what is wrong.
bool Recording_checkFinal(Container container, const std::string& path, uint64_t qrfRecordsEnd,
                          std::string& problem);

class FrameSender {
public:
    FrameSender() = default;
    ~FrameSender();  // stops and destroys a recorder still held
    FrameSender(const FrameSender&) = delete;
    FrameSender& operator=(const FrameSender&) = delete;

    // False with `problem` set when the recorder cannot be made or started.
    // The recording goes into the partial file of `output` through its
    // descriptor (the qrf type, which opens its file by name, gets a name
    // that reaches that very file); `output` outlives this object.
    bool begin(const OutputFile& output, const StreamSetup& setup, std::string& problem);
    // The same for the file at `outputPath`, opened by name.
    bool begin(const std::string& outputPath, const StreamSetup& setup, std::string& problem);
    // asf and avi: the recording goes through the caller's sink `callback`
    // (named `fileName` to the library); stop() ends it, and the caller
    // checks what its sink made of it.
    bool beginThrough(SinkCallback callback, void* user, const std::string& fileName, const StreamSetup& setup,
                      std::string& problem);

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

    // qrf: whether a block of `length` bytes is still taken, by the rule the
    // recorder applies: the sizes and offsets of the format are 32-bit, so
    // the block and the index that stop writes behind it must end below
    // 4 GiB. Always true for the other types.
    bool fits(uint64_t length, bool keyFrame) const;

    // Completes the file and checks what came out: false with `problem` set
    // when the output failed or the file is not the complete one it should
    // be (a provisional header, sizes that do not close it, fewer records).
    bool finish(std::string& problem);
    // Stops the recorder after a failure, so that it completes what it still
    // can; the file is left as it is, unchecked.
    void stop();

    // About the size of the file so far: the bytes the recorder has put out
    // (the asf and avi types hold back at most a packet or a buffer of them).
    uint64_t bytesWritten() const;

private:
    // Creates and starts the recorder on the file the library names
    // `fileName`, written through `sink` (null for the qrf type).
    bool start(const std::string& fileName, std::unique_ptr<FileSink> sink, const StreamSetup& setup,
               std::string& problem, SinkCallback callback = nullptr, void* user = nullptr);
    // Returns false with `problem` set once the output sink has failed.
    bool outputFailed(std::string& problem) const;
    // Zentap_sendOneFrame, keeping the cause of a failed qrf file write.
    int32_t send(const uint8_t* block, size_t length);

    std::unique_ptr<FileSink> sink_;  // asf and avi; the qrf type writes its file itself
    Writeback writeback_;             // of the qrf type's file
    RecordHandle* recorder_ = nullptr;
    std::string output_;
    Container container_ = Container::Unknown;
    int outputDescriptor_ = -1;  // the output's own descriptor (not ours), -1 when opened by name
    uint64_t qrfBytes_ = 0;  // the qrf file: its header and every record taken
    uint32_t qrfIndexed_ = 0;  // the qrf file: key frames its index lists
    // The qrf type writes its file itself: the system's reason (errno) for
    // the write that made the start or a block fail, 0 when none is known.
    int qrfWriteErrno_ = 0;
};

}  // namespace zentap_tool

#endif
