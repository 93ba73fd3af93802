/*
 * Turns a number with an optional unit into whole milliseconds or bytes with integers only, so no
 * floating-point rounding comes in. parseDecimal() splits the text into the number and whatever
 * follows, the two public functions match that rest against their units, and scaled() multiplies
 * and checks the range. A factor still 0 afterwards marks both a malformed number and an unknown
 * unit.
 */
#include "cli/quantity.h"

#include <cctype>

namespace zentap_tool {

namespace {

constexpr uint64_t kLargest = uint64_t{1} << 53;  // far beyond any recording, and no overflow below it
constexpr unsigned kMaxDecimals = 6;

struct Decimal {
    uint64_t whole = 0;
    uint64_t millionths = 0;  // the decimals
};

// A decimal number with up to six decimals; `rest` is what follows it.
bool parseDecimal(const std::string& text, Decimal& number, std::string& rest) {
    uint64_t whole = 0;
    size_t i = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        whole = whole * 10 + static_cast<uint64_t>(text[i] - '0');
        // Checked after each digit, so the next multiplication by 10 cannot overflow 64 bits.
        if (whole > kLargest) return false;
    }
    // A digit is required on both sides of the point: ".5" and "5." are refused.
    if (i == 0) return false;
    uint64_t fraction = 0;
    unsigned decimals = 0;
    if (i < text.size() && text[i] == '.') {
        ++i;
        for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
            if (++decimals > kMaxDecimals) return false;
            fraction = fraction * 10 + static_cast<uint64_t>(text[i] - '0');
        }
        if (decimals == 0) return false;
    }
    // Fills up to six places: "1.5" has fraction 5, which becomes 500000 millionths.
    for (unsigned d = decimals; d < kMaxDecimals; ++d) fraction *= 10;
    number.whole = whole;
    number.millionths = fraction;
    rest = text.substr(i);
    return true;
}

// number * unit, truncated; false when it is 0 or too large.
bool scaled(const Decimal& number, uint64_t unit, uint64_t& out) {
    // Dividing the limit tests the product without computing it.
    if (number.whole > kLargest / unit) return false;
    // 1.5m is 1 * 60000 + 500000 * 60000 / 1000000 = 90000 ms.
    out = number.whole * unit + number.millionths * unit / 1000000;
    // A positive number can still truncate to 0, as 0.0001 s does, and is refused.
    return out > 0 && out <= kLargest;
}

}  // namespace

bool Quantity_parseTime(const std::string& text, uint64_t& milliseconds, std::string& problem) {
    Decimal number;
    std::string unit;
    uint64_t factor = 0;  // milliseconds per unit
    if (parseDecimal(text, number, unit)) {
        if (unit.empty() || unit == "s") factor = 1000;
        else if (unit == "m") factor = 60 * 1000;
        else if (unit == "h") factor = 3600 * 1000;
    }
    if (factor == 0 || !scaled(number, factor, milliseconds)) {
        problem = "\"" + text + "\" is not a duration (give seconds, or a number with s, m or h: 90, 1.5m, 2h)";
        return false;
    }
    return true;
}

bool Quantity_parseSize(const std::string& text, uint64_t& bytes, std::string& problem) {
    Decimal number;
    std::string unit;
    uint64_t factor = 0;
    if (parseDecimal(text, number, unit)) {
        // Either case is taken for a single letter; a longer unit such as "KB" matches nothing
        // below.
        const std::string u = unit.size() == 1 ? std::string(1, static_cast<char>(std::toupper(
                                                     static_cast<unsigned char>(unit[0]))))
                                               : unit;
        if (u.empty()) factor = 1;
        else if (u == "K") factor = uint64_t{1} << 10;
        else if (u == "M") factor = uint64_t{1} << 20;
        else if (u == "G") factor = uint64_t{1} << 30;
    }
    if (factor == 0 || !scaled(number, factor, bytes)) {
        problem = "\"" + text + "\" is not a size (give bytes, or a number with K, M or G: 500000, 64K, 700M)";
        return false;
    }
    return true;
}

}  // namespace zentap_tool
