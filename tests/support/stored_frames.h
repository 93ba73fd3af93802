// The frames of a recording as our readers give them, with where their
// bytes lie in the file: for the tests that cut, tear and repair files.
#ifndef ZENTAP_TESTS_STORED_FRAMES_H
#define ZENTAP_TESTS_STORED_FRAMES_H

#include <cstdint>
#include <string>
#include <vector>

struct StoredFrame {
    uint64_t offset = 0;
    uint64_t end = 0;
    uint64_t audioFrom = 0;  // avi: its audio chunk; asf: the packet where its audio begins
    uint64_t videoTo = 0;    // asf: the end of the packet where its video ends
    uint32_t timestamp = 0;
    bool keyFrame = false;
    std::vector<uint8_t> video;
    std::vector<uint8_t> audio;

    // The same frame, wherever it lies.
    bool operator==(const StoredFrame& other) const {
        return timestamp == other.timestamp && keyFrame == other.keyFrame && video == other.video &&
               audio == other.audio;
    }
};

// Every frame the reader of `type` ("qrf", "avi", "asf") finds in the file
// at `path`; false with `problem` set when the reader stops at a fault, or
// there is no reader for `type`.
bool StoredFrames_read(const std::string& type, const std::string& path, std::vector<StoredFrame>& frames,
                       std::string& problem);

#endif
