/*
 * Turns a pair of numbers or a user's text into a reduced fraction with bounded terms, and derives
 * whole rates, frame start times and display text from it. Parsing gathers digits into a numerator
 * and a denominator, hands them to FrameRate_make, then asks FrameRate_usable whether the result
 * is in range.
 */
#include "cli/frame_rate.h"

#include <cstdio>

namespace zentap_tool {

namespace {

uint64_t gcd(uint64_t a, uint64_t b) {
    while (b != 0) {
        const uint64_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}

constexpr unsigned kMaxDecimals = 6;

}  // namespace

FrameRate FrameRate_make(uint64_t num, uint64_t den) {
    if (num == 0 || den == 0) return {};
    const uint64_t common = gcd(num, den);
    num /= common;
    den /= common;
    // Rounding up keeps a term of 1 at 1, so no term falls to 0. It can also bring back a common
    // factor, as 7/3 would become 4/2, hence the second gcd.
    while (num >= kFrameRateTermLimit || den >= kFrameRateTermLimit) {
        num = (num + 1) / 2;
        den = (den + 1) / 2;
    }
    const uint64_t again = gcd(num, den);
    return FrameRate{static_cast<uint32_t>(num / again), static_cast<uint32_t>(den / again)};
}

bool FrameRate_usable(FrameRate rate) {
    return rate.known() && uint64_t{rate.num} <= uint64_t{kMaxFramesPerSecond} * rate.den &&
           uint64_t{rate.num} * kMinFramesPerSecondInverse >= rate.den;
}

bool FrameRate_parse(const std::string& text, FrameRate& rate, std::string& problem) {
    uint64_t num = 0;
    uint64_t den = 1;
    size_t i = 0;
    auto digits = [&](uint64_t& value, unsigned* count) {
        const size_t first = i;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            // Tested before the multiplication, so a long run of digits is refused well before 64
            // bits overflow.
            if (value >= kFrameRateTermLimit * uint64_t{10}) return false;
            value = value * 10 + static_cast<uint64_t>(text[i] - '0');
            if (count != nullptr) ++*count;
        }
        return i > first;
    };
    bool ok = digits(num, nullptr);
    if (ok && i < text.size() && text[i] == '.') {
        ++i;
        unsigned decimals = 0;
        // The decimals extend the same num: 29.97 gives 2997 and two decimals, so den becomes 100.
        // At most six decimals keep den at 1000000, below the term limit.
        ok = digits(num, &decimals) && decimals <= kMaxDecimals;
        for (unsigned d = 0; d < decimals; ++d) den *= 10;
    } else if (ok && i < text.size() && text[i] == '/') {
        ++i;
        den = 0;
        ok = digits(den, nullptr);
    }
    if (!ok || i != text.size()) {
        problem = "\"" + text + "\" is not a frame rate (give 25, 29.97 or 30000/1001)";
        return false;
    }
    rate = FrameRate_make(num, den);
    if (!FrameRate_usable(rate)) {
        problem = "frame rate " + text + " out of range (0.01 to 1000 frames per second)";
        return false;
    }
    return true;
}

uint32_t FrameRate_nearestWhole(FrameRate rate) {
    if (!rate.known()) return 1;
    // Rounds half up in integers: 30000/1001 gives 61001 / 2002 = 30.
    const uint64_t whole = (uint64_t{rate.num} * 2 + rate.den) / (uint64_t{rate.den} * 2);
    return whole == 0 ? 1 : static_cast<uint32_t>(whole);
}

uint64_t FrameRate_timeOfFrame(FrameRate rate, uint64_t index, uint64_t unitsPerSecond) {
    // index * units * den / num, split so that no product overflows: the
    // terms stay below 2^20 and the units below 2^16.
    const uint64_t perCycle = unitsPerSecond * rate.den;  // a whole number of units every `num` frames
    // At 30000/1001 in milliseconds, frame 30001 begins at 1001000 + 33 = 1001033. The rate must
    // be known, since num divides.
    return index / rate.num * perCycle + index % rate.num * perCycle / rate.num;
}

std::string FrameRate_text(FrameRate rate) {
    if (!rate.known()) return "?";
    if (rate.den == 1) return std::to_string(rate.num);
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(rate.num) / rate.den);
    // The point stops the trimming, so 9.9999, printed as 10.000, ends as 10 and not as 1.
    std::string out = text;
    while (out.back() == '0') out.pop_back();
    if (out.back() == '.') out.pop_back();
    return out;
}

}  // namespace zentap_tool
