// Raw A-law audio for the frames: a headerless file of 8000 Hz mono A-law
// bytes, or a WAV file holding them (format tag 6). The input is read from
// front to back and never sought, so it may be a pipe, a FIFO or standard
// input; a WAV file from a streaming writer, whose data size is 0 or
// 0xFFFFFFFF, is read to its end.
#ifndef ZENTAP_TOOL_AUDIO_SOURCE_H
#define ZENTAP_TOOL_AUDIO_SOURCE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/frame_rate.h"
#include "cli/input_file.h"

namespace zentap_tool {

constexpr uint32_t kAlawSampleRate = 8000;
constexpr uint16_t kWavFormatAlaw = 6;

class AudioSource {
public:
    AudioSource() = default;
    ~AudioSource();
    AudioSource(const AudioSource&) = delete;
    AudioSource& operator=(const AudioSource&) = delete;

    // Opens `path` ("-": standard input). False with problem() set when it
    // cannot be read, holds no audio at all, is a WAV file of another format,
    // or its header is cut short. From a pipe it waits for the first audio
    // byte. A data chunk cut short gives the audio there is, and warning()
    // says so.
    bool open(const std::string& path) { return openInput(path) && readHead(); }
    // open() in two steps, so that every input of a recording is open before
    // any is read: openInput() does not wait for a FIFO's writer, readHead()
    // does and reads the WAV header.
    bool openInput(const std::string& path);
    bool readHead();
    // Copies up to `count` bytes, waiting for them; fewer only at the end.
    size_t read(uint8_t* out, size_t count);
    // Copies up to `count` of the bytes that have arrived, without waiting
    // (from a regular file: as read()).
    size_t readArrived(uint8_t* out, size_t count);

    bool isWav() const { return wav_; }
    // Not a regular file: a pipe, FIFO or device, which delivers as it goes.
    bool streaming() const { return streaming_; }
    const std::string& problem() const { return problem_; }
    // Set when the WAV data chunk declares more audio than the input holds
    // (known at once for a regular file, at the end for a stream).
    const std::string& warning() const { return warning_; }

private:
    bool readWavHeader(uint64_t size);
    // Header bytes: exactly `count` of them, or false at the end of the input.
    bool take(uint8_t* out, size_t count);
    bool skip(uint64_t count);
    size_t readSome(uint8_t* out, size_t count);  // one read(2): -1 and EINTR handled, 0 at the end
    void noteEnd();  // the input ended: a WAV data chunk cut short is told

    InputFile input_;
    int descriptor_ = -1;
    bool streaming_ = false;
    bool wav_ = false;
    bool ended_ = false;
    uint64_t remaining_ = 0;  // audio bytes still to come; UINT64_MAX when the input says nothing
    uint64_t declared_ = 0;   // the data size a WAV header declares; 0 when it says nothing
    uint64_t delivered_ = 0;  // audio bytes handed out
    std::vector<uint8_t> ahead_;  // bytes read before they were asked for
    size_t aheadAt_ = 0;
    std::string problem_;
    std::string warning_;
};

// Audio bytes that go with frame `index` at `rate` frames per second: the
// share of each frame, with the rounding carried so the total never drifts
// from samples * frames / rate.
uint32_t Audio_shareOfFrame(uint64_t index, FrameRate rate, uint32_t samplesPerSecond = kAlawSampleRate);
inline uint32_t Audio_shareOfFrame(uint64_t index, uint32_t fps, uint32_t samplesPerSecond = kAlawSampleRate) {
    return Audio_shareOfFrame(index, FrameRate{fps, 1}, samplesPerSecond);
}

}  // namespace zentap_tool

#endif
