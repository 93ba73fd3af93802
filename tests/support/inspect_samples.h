// Small, valid asf, avi and qrf files built by hand, laid out the way the
// recorders lay theirs out, for the inspector's tests and fuzz seeds. They
// do not depend on the recorders, so each format's checks can be exercised
// (and each fixture damaged) on its own.
#ifndef ZENTAP_TESTS_INSPECT_SAMPLES_H
#define ZENTAP_TESTS_INSPECT_SAMPLES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct SampleFrame {
    uint32_t videoLength;
    uint16_t audioLength;
    uint32_t timestamp;
    bool keyFrame;
};

// `count` frames `msPerFrame` apart from timestamp 1000, a key frame every
// `keyEvery` frames starting with the first.
std::vector<SampleFrame> sampleFrames(size_t count, size_t keyEvery, uint32_t videoLength, uint16_t audioLength,
                                      uint32_t msPerFrame = 40);

std::vector<uint8_t> buildQrfSample(const std::vector<SampleFrame>& frames);

// streamMask: 1 audio, 2 video, 3 both.
std::vector<uint8_t> buildAsfSample(const std::vector<SampleFrame>& frames, int streamMask);

// A video stream and, when `withAudio`, an A-law stream beside it. A new
// AVIX RIFF begins once the current one exceeds `riffSplitSize` bytes.
std::vector<uint8_t> buildAviSample(const std::vector<SampleFrame>& frames, bool withAudio,
                                    uint64_t riffSplitSize = uint64_t{1} << 30);

// A plain avi of the kind other writers make: one video stream, no OpenDML
// placeholders, chunks grouped in a 'rec ' list, idx1 offsets absolute.
std::vector<uint8_t> buildPlainAviSample();

// Offset of the first occurrence of `text` (4 characters) at or after `from`,
// or SIZE_MAX.
size_t findTag(const std::vector<uint8_t>& bytes, const char* text, size_t from = 0);

#endif
