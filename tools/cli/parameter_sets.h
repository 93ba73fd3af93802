// The stream's parameter sets (H.264 SPS and PPS, or the MPEG-4 Part 2
// headers up to the VOL), remembered from the key frames that carry them, so
// that a file that begins at a later key frame can be given them again: a
// camera that sends them once would otherwise leave every later file
// undecodable.
#ifndef ZENTAP_TOOL_PARAMETER_SETS_H
#define ZENTAP_TOOL_PARAMETER_SETS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cli/es_reader.h"

namespace zentap_tool {

class ParameterSets {
public:
    explicit ParameterSets(VideoCodec codec) : codec_(codec) {}

    // Looks at the headers in front of a frame's picture data: remembers
    // those it carries and tells whether it carries all a decoder needs.
    bool observe(const uint8_t* frame, size_t size);
    // The bytes that insertInto() adds to a frame that carries none of the
    // remembered sets (0 when nothing is remembered).
    size_t missingSize(const uint8_t* frame, size_t size) const;
    // Writes the frame to `out` with the remembered sets it lacks in front of
    // its picture data (after an access unit delimiter); returns the length,
    // at most size + missingSize().
    size_t insertInto(const uint8_t* frame, size_t size, uint8_t* out) const;

private:
    struct Carried {
        bool sps = false;  // or the VOL for MPEG-4 Part 2
        bool pps = false;
        size_t insertAt = 0;  // where remembered sets go
    };
    // What the frame carries; with `sps` and `pps`, also their bytes.
    Carried scan(const uint8_t* frame, size_t size, std::vector<uint8_t>* sps, std::vector<uint8_t>* pps) const;

    VideoCodec codec_;
    std::vector<uint8_t> sps_;  // MPEG-4 Part 2: the headers before the GOV or VOP
    std::vector<uint8_t> pps_;
};

}  // namespace zentap_tool

#endif
