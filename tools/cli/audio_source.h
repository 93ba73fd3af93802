// Raw A-law audio for the frames: a headerless file of 8000 Hz mono A-law
// bytes, or a WAV file holding them (format tag 6).
#ifndef ZENTAP_TOOL_AUDIO_SOURCE_H
#define ZENTAP_TOOL_AUDIO_SOURCE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace zentap_tool {

constexpr uint32_t kAlawSampleRate = 8000;
constexpr uint16_t kWavFormatAlaw = 6;

class AudioSource {
public:
    AudioSource() = default;
    ~AudioSource();
    AudioSource(const AudioSource&) = delete;
    AudioSource& operator=(const AudioSource&) = delete;

    // False with problem() set when the file cannot be read, is a WAV file
    // of another format, or its header or data chunk is cut short.
    bool open(const std::string& path);
    // Copies up to `count` bytes; returns how many (fewer at the end).
    size_t read(uint8_t* out, size_t count);

    bool isWav() const { return wav_; }
    uint64_t dataSize() const { return remaining_ + delivered_; }
    const std::string& problem() const { return problem_; }

private:
    bool readWavHeader();

    std::FILE* file_ = nullptr;
    bool wav_ = false;
    uint64_t remaining_ = 0;
    uint64_t delivered_ = 0;
    std::string problem_;
};

// Audio bytes that go with frame `index` at `fps` frames per second: the
// share of each frame, with the rounding carried so the total never drifts
// from rate * frames / fps.
uint32_t Audio_shareOfFrame(uint64_t index, uint32_t fps, uint32_t rate = kAlawSampleRate);

}  // namespace zentap_tool

#endif
