// Frame rates as fractions: the stream's own timing information is one
// (30000/1001 is 29.97 fps), and so is a rate given on the command line. The
// timestamps of frame n follow the fraction exactly; only the containers'
// headers, which hold whole rates, get the nearest whole number.
#ifndef ZENTAP_TOOL_FRAME_RATE_H
#define ZENTAP_TOOL_FRAME_RATE_H

#include <cstdint>
#include <string>

namespace zentap_tool {

// Frames per second, num / den, in lowest terms; 0 / 0 when unknown.
struct FrameRate {
    uint32_t num = 0;
    uint32_t den = 0;
    bool known() const { return num != 0 && den != 0; }
};

// Both terms stay below this, so that frame times are computed without overflow.
constexpr uint32_t kFrameRateTermLimit = uint32_t{1} << 20;
constexpr uint32_t kMaxFramesPerSecond = 1000;
constexpr uint32_t kMinFramesPerSecondInverse = 100;  // one frame every 100 s at the least

// num / den in lowest terms; a fraction whose terms stay too large is
// approximated by halving both. Unknown when either is 0.
FrameRate FrameRate_make(uint64_t num, uint64_t den);
// True for a rate the tool records at: from 1/100 to 1000 frames per second.
bool FrameRate_usable(FrameRate rate);
// "25", "29.97" or "30000/1001"; false with `problem` set otherwise.
bool FrameRate_parse(const std::string& text, FrameRate& rate, std::string& problem);
// The whole rate nearest to it, at least 1.
uint32_t FrameRate_nearestWhole(FrameRate rate);
// floor(index * unitsPerSecond / rate): where frame `index` begins, in units
// of 1 / unitsPerSecond seconds (milliseconds with 1000, A-law samples with 8000).
uint64_t FrameRate_timeOfFrame(FrameRate rate, uint64_t index, uint64_t unitsPerSecond);
// "25", "29.97": at most three decimals.
std::string FrameRate_text(FrameRate rate);

}  // namespace zentap_tool

#endif
