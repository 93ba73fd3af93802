/*
 * Turns a segment pattern into file names, reads segment numbers back out of such names, and
 * converts between UTC instants, calendar fields and ISO 8601 text. SegmentNames::parse() comes
 * first: it leaves a pattern without time conversions to OutputPattern and cuts any other into
 * pieces, and in both cases builds one regular expression for whole names. name() then fills the
 * pieces from the broken-down time, and numberOf() runs the expression the other way. What name()
 * writes and what the expression accepts must therefore change together. The date arithmetic rests
 * on one pair of day-count functions, so UTC work needs no call to the system's time zone code.
 */
#include "cli/segment_names.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace zentap_tool {

namespace {

// The widest number field parse() accepts, so %20i passes and %21i is refused. The largest
// uint64_t has 20 digits.
constexpr unsigned kMaxWidth = 20;
constexpr int64_t kSecondsPerDay = 86400;

// A letter added here also needs a case in conversionExpression(), whose default expects two
// digits, and in name(), whose default writes nothing.
bool timeLetter(char c) {
    switch (c) {
        case 'Y': case 'm': case 'd': case 'H': case 'M': case 'S': case 'j': case 's': case 'z': return true;
        default: return false;
    }
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar, and
// back (H. Hinnant's algorithms): UTC needs no time zone data.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from 1 March, so that a leap day is the last day of its year and shifts no
    // month after it. January and February belong to the year before.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the count from 0000-03-01 to 1970-01-01. For 1970-01-01 itself y is 1969, era 4,
    // yoe 369, doy 306 and doe 135080, and 4 * 146097 + 135080 - 719468 gives 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days before dividing by 365. The last term matters on the final day of an
    // era only: doe 146096 would otherwise give year 400 instead of 399.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

// The width is a minimum and does not count the sign: -5 at width 4 gives "-0005", and a longer
// number is written whole.
std::string padded(int64_t value, unsigned width, bool zero = true) {
    std::string digits = std::to_string(value < 0 ? -value : value);
    if (digits.size() < width) digits.insert(0, width - digits.size(), zero ? '0' : ' ');
    return value < 0 ? "-" + digits : digits;
}

// Seconds east of UTC of the broken-down local time `parts` of `utcSeconds`.
long utcOffset(const struct tm& parts, int64_t utcSeconds) {
    // Reads the local fields as if they were UTC; how far that lands from the true instant is the
    // offset. Local 01:00 at 00:00 UTC gives 3600. The date takes part, so an offset that crosses
    // midnight comes out right too.
    const int64_t asUtc = daysFromCivil(int64_t{parts.tm_year} + 1900, static_cast<unsigned>(parts.tm_mon + 1),
                                        static_cast<unsigned>(parts.tm_mday)) *
                              kSecondsPerDay +
                          parts.tm_hour * 3600 + parts.tm_min * 60 + parts.tm_sec;
    return static_cast<long>(asUtc - utcSeconds);
}

// The regular expression of a piece of text taken as it is.
std::string literalExpression(const std::string& text) {
    std::string expression;
    for (const char c : text) {
        // strchr also finds the terminating zero of its string, so a zero byte has to be ruled out
        // first or it would be escaped.
        if (c != 0 && std::strchr("\\^$.|?*+()[]{}", c) != nullptr) expression += '\\';
        expression += c;
    }
    return expression;
}

// The regular expression of what a conversion writes: the number (padded
// with zeros or spaces) as the group, the time fields at their widths.
const char* conversionExpression(char conversion) {
    switch (conversion) {
        // The only group among these expressions, which is why numberOf() can take match[1]
        // wherever the number stands. The spaces stay outside it.
        case 'i': return " *([0-9]+)";
        case 'Y': return "-?[0-9]{4,}";
        case 'j': return "[0-9]{3}";
        case 's': return "-?[0-9]+";
        case 'z': return "[-+][0-9]{4}";
        default: return "[0-9]{2}";  // m d H M S
    }
}

}  // namespace

int64_t Clock_wallMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool Time_breakDown(int64_t utcSeconds, bool localTime, struct tm& parts) {
    if (localTime) {
        const std::time_t t = static_cast<std::time_t>(utcSeconds);
#if defined(_WIN32)
        return localtime_s(&parts, &t) == 0;
#else
        return localtime_r(&t, &parts) != nullptr;
#endif
    }
    int64_t days = utcSeconds / kSecondsPerDay;
    int64_t rest = utcSeconds % kSecondsPerDay;
    // Division rounds toward zero, so an instant before 1970 leaves a negative rest. For -1, days
    // 0 and rest -1 become day -1 and rest 86399, which is 1969-12-31 23:59:59.
    if (rest < 0) {
        rest += kSecondsPerDay;
        --days;
    }
    int64_t year = 0;
    unsigned month = 0, day = 0;
    civilFromDays(days, year, month, day);
    parts = {};
    parts.tm_year = static_cast<int>(year - 1900);
    parts.tm_mon = static_cast<int>(month) - 1;
    parts.tm_mday = static_cast<int>(day);
    parts.tm_hour = static_cast<int>(rest / 3600);
    parts.tm_min = static_cast<int>(rest / 60 % 60);
    parts.tm_sec = static_cast<int>(rest % 60);
    // Counted from 0 as struct tm has it; name() adds the 1 for %j.
    parts.tm_yday = static_cast<int>(days - daysFromCivil(year, 1, 1));
    return true;
}

std::string Time_isoUtc(int64_t utcMs) {
    int64_t seconds = utcMs / 1000;
    int64_t ms = utcMs % 1000;
    // The same step for milliseconds: -1 becomes second -1 and 999 ms, written
    // 1969-12-31T23:59:59.999Z.
    if (ms < 0) {
        ms += 1000;
        --seconds;
    }
    struct tm parts;
    Time_breakDown(seconds, false, parts);
    std::string text = padded(int64_t{parts.tm_year} + 1900, 4) + "-" + padded(parts.tm_mon + 1, 2) + "-" +
                       padded(parts.tm_mday, 2) + "T" + padded(parts.tm_hour, 2) + ":" + padded(parts.tm_min, 2) +
                       ":" + padded(parts.tm_sec, 2);
    if (ms != 0) text += "." + padded(ms, 3);
    return text + "Z";
}

bool Time_parseIso(const std::string& text, int64_t& utcMs, std::string& problem) {
    // Set before any check, so that each early return already carries the message; it is cleared
    // on success. utcMs is written only then.
    problem = "\"" + text + "\" is not a time (give ISO 8601 such as 2027-03-28T00:59:50Z)";
    size_t at = 0;
    auto number = [&](size_t digits, int64_t& value) {
        value = 0;
        for (size_t i = 0; i < digits; ++i, ++at) {
            if (at >= text.size() || text[at] < '0' || text[at] > '9') return false;
            value = value * 10 + (text[at] - '0');
        }
        return true;
    };
    auto literal = [&](char c) {
        if (at >= text.size() || text[at] != c) return false;
        ++at;
        return true;
    };
    int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!number(4, year) || !literal('-') || !number(2, month) || !literal('-') || !number(2, day)) return false;
    if (at >= text.size() || (text[at] != 'T' && text[at] != 't' && text[at] != ' ')) return false;
    ++at;
    if (!number(2, hour) || !literal(':') || !number(2, minute) || !literal(':') || !number(2, second)) return false;
    int64_t ms = 0;
    if (at < text.size() && (text[at] == '.' || text[at] == ',')) {
        ++at;
        int64_t scale = 100;
        size_t digits = 0;
        for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits) {
            // The scale runs 100, 10, 1, 0, so digits after the third are accepted but add
            // nothing: ".0409" gives 40 ms.
            ms += (text[at] - '0') * scale;
            scale /= 10;
        }
        if (digits == 0) return false;
    }
    int64_t offset = 0;
    if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
        ++at;
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        const int64_t sign = text[at] == '-' ? -1 : 1;
        ++at;
        int64_t oh = 0, om = 0;
        if (!number(2, oh)) return false;
        // The result is ignored on purpose of the format: the colon is optional, and both +01:00
        // and +0100 are read.
        literal(':');
        if (!number(2, om) || oh > 23 || om > 59) return false;
        offset = sign * (oh * 3600 + om * 60);
    }
    if (at != text.size()) return false;
    static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is checked before it indexes kDays. Second 60 is let through and runs on into the
    // next minute, so 23:59:60 gives 00:00:00 of the next day.
    if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] || hour > 23 || minute > 59 || second > 60) {
        return false;
    }
    const int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    // The text gives local time, so an offset east of UTC is subtracted: 01:59:50+01:00 is
    // 00:59:50Z.
    utcMs = ((days * kSecondsPerDay + hour * 3600 + minute * 60 + second) - offset) * 1000 + ms;
    problem.clear();
    return true;
}

bool SegmentNames::parse(const std::string& pattern, bool localTime, std::string& problem) {
    *this = SegmentNames();
    pattern_ = pattern;
    localTime_ = localTime;
    const size_t slash = pattern.find_last_of("/\\");
    // The slash stays with the directory, so directory_ and fileName_ joined give the pattern
    // again.
    directory_ = slash == std::string::npos ? std::string() : pattern.substr(0, slash + 1);
    fileName_ = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
    // A time conversion anywhere makes %d the day of the month.
    for (size_t i = 0; i + 1 < pattern.size(); ++i) {
        if (pattern[i] != '%') continue;
        // Steps over both characters, so that "%%Y" is a percent sign and a Y, not a year.
        if (pattern[i + 1] == '%') {
            ++i;
            continue;
        }
        if (pattern[i + 1] != 'd' && timeLetter(pattern[i + 1])) hasTime_ = true;
    }
    if (directory_.find('%') != std::string::npos) {
        bool conversion = false;
        for (size_t i = 0; i < directory_.size(); ++i) {
            if (directory_[i] != '%') continue;
            if (i + 1 < directory_.size() && directory_[i + 1] == '%') {
                ++i;
                continue;
            }
            conversion = true;
        }
        if (conversion) {
            problem = "the conversions of the output pattern belong to the file name, not to its directory";
            return false;
        }
    }
    if (!hasTime_) {
        hasNumber_ = true;
        // Has to come before the loop below, which expects a d, i or u after a lone percent sign.
        // Without one, find_first_of would give npos, ++i would wrap to 0 and the loop would start
        // over.
        if (!numbered_.parse(pattern, problem)) return false;
        // The one conversion is the number: the rest is literal.
        std::string expression;
        for (size_t i = 0; i < pattern.size(); ++i) {
            if (pattern[i] != '%') {
                expression += literalExpression(std::string(1, pattern[i]));
            } else if (pattern[i + 1] == '%') {
                expression += '%';
                ++i;
            } else {
                expression += conversionExpression('i');
                i = pattern.find_first_of("diu", i);
            }
        }
        matcher_ = std::regex(expression);
        return true;
    }
    Piece literal;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            literal.text += pattern[i];
            continue;
        }
        if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            literal.text += '%';
            ++i;
            continue;
        }
        size_t j = i + 1;
        Piece piece;
        if (j < pattern.size() && pattern[j] == '0') {
            piece.zeroPad = true;
            ++j;
        }
        bool wide = false;
        for (; j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9'; ++j) {
            piece.width = piece.width * 10 + static_cast<unsigned>(pattern[j] - '0');
            // Stays set once the limit is passed, because a long run of digits could wrap the
            // width back to a small value.
            wide = wide || piece.width > kMaxWidth;
        }
        const char c = j < pattern.size() ? pattern[j] : 0;
        // A zero or a width was read. Only the number may have them; the time fields have set
        // widths, so %02H is refused.
        const bool flagged = j != i + 1;
        if (c == 'i' && !wide) {
            if (hasNumber_) {
                problem = "the output pattern holds more than one segment number";
                return false;
            }
            hasNumber_ = true;
            piece.conversion = 'i';
        } else if (timeLetter(c) && !flagged) {
            piece.conversion = c;
        } else {
            problem = "a pattern with times may hold %Y %m %d %H %M %S %j %s %z, one segment number %i (%05i and "
                      "the like) and %% for a percent sign, not \"" +
                      pattern.substr(i, j - i + (j < pattern.size() ? 1 : 0)) + "\"";
            return false;
        }
        // The text gathered so far goes in before the conversion, since name() joins the pieces in
        // this order.
        if (!literal.text.empty()) pieces_.push_back(literal);
        literal = Piece();
        pieces_.push_back(piece);
        i = j;
    }
    if (!literal.text.empty()) pieces_.push_back(literal);
    std::string expression;
    for (const Piece& piece : pieces_) {
        expression += piece.conversion == 0 ? literalExpression(piece.text) : conversionExpression(piece.conversion);
    }
    matcher_ = std::regex(expression);
    return true;
}

bool SegmentNames::numberOf(const std::string& path, uint64_t& number) const {
    std::smatch match;
    if (!hasNumber_ || !std::regex_match(path, match, matcher_)) return false;
    uint64_t value = 0;
    for (const char c : match[1].str()) {
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Checks before multiplying, so the value cannot wrap: 18446744073709551615 is read, while
        // one more returns false and leaves `number` as it was.
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    number = value;
    return true;
}

std::string SegmentNames::name(uint64_t number, int64_t utcSeconds, uint32_t clash) const {
    if (!hasTime_) return numbered_.name(number);
    struct tm parts = {};
    Time_breakDown(utcSeconds, localTime_, parts);
    std::string name;
    for (const Piece& piece : pieces_) {
        switch (piece.conversion) {
            case 0: name += piece.text; break;
            case 'i': name += padded(static_cast<int64_t>(number), piece.width, piece.zeroPad); break;
            case 'Y': name += padded(int64_t{parts.tm_year} + 1900, 4); break;
            case 'm': name += padded(parts.tm_mon + 1, 2); break;
            case 'd': name += padded(parts.tm_mday, 2); break;
            case 'H': name += padded(parts.tm_hour, 2); break;
            case 'M': name += padded(parts.tm_min, 2); break;
            case 'S': name += padded(parts.tm_sec, 2); break;
            case 'j': name += padded(parts.tm_yday + 1, 3); break;
            // Seconds since 1970 are the same in every zone, so local time changes nothing here.
            case 's': name += std::to_string(utcSeconds); break;
            case 'z': {
                const long offset = localTime_ ? utcOffset(parts, utcSeconds) : 0;
                // The sign is taken off before dividing: -12600 seconds make 210 minutes, written
                // "-0330".
                const long minutes = (offset < 0 ? -offset : offset) / 60;
                name += (offset < 0 ? "-" : "+") + padded(minutes / 60, 2) + padded(minutes % 60, 2);
                break;
            }
            default: break;
        }
    }
    if (clash == 0 || hasNumber_) return name;
    // "-N" before the extension of the file name.
    const size_t slash = name.find_last_of("/\\");
    const size_t dot = name.find_last_of('.');
    // A dot in the directory part, or right after the slash, starts no extension. With clash 1
    // "dir/cam.avi" becomes "dir/cam-1.avi" and "dir.d/cam" becomes "dir.d/cam-1".
    const size_t at = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1) ? dot : name.size();
    return name.substr(0, at) + "-" + std::to_string(clash) + name.substr(at);
}

}  // namespace zentap_tool
