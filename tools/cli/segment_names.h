// The names of a recording's segments: a file name pattern with a segment
// number (%d, %i, %05i, as OutputPattern takes it) and, beside it or in its
// place, strftime conversions of the segment's first frame time:
// %Y %m %d %H %M %S %j %s %z and %% for a percent sign. A pattern that holds
// no time conversion keeps %d as the segment number ("cam-%05d.avi"); in a
// pattern that holds one, %d is the day of the month and the number is %i.
//
// The times are in UTC unless local time is asked for. Two segments whose
// times give the same name get distinct ones: the number goes on counting
// where the pattern holds one, else "-1", "-2" ... is put before the
// extension of the name that is taken.
//
// The conversions belong to the file name, not to its directory: every
// segment of a recording lies in one directory, beside its journal.
#ifndef ZENTAP_TOOL_SEGMENT_NAMES_H
#define ZENTAP_TOOL_SEGMENT_NAMES_H

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "cli/output_pattern.h"

namespace zentap_tool {

class SegmentNames {
public:
    // False with `problem` set for a pattern the names cannot be made from.
    bool parse(const std::string& pattern, bool localTime, std::string& problem);
    // The name of segment `number` whose first frame is at `utcSeconds`;
    // `clash` > 0 gives the clash-th other name for a pattern without a
    // segment number (unused otherwise: the number tells the names apart).
    std::string name(uint64_t number, int64_t utcSeconds, uint32_t clash = 0) const;

    // The segment number of `path` when it is a name of this pattern that
    // holds one (the directory part included, as name() gives it); false
    // for any other name. A restarted recording goes on counting after the
    // numbers of its journal's segments.
    bool numberOf(const std::string& path, uint64_t& number) const;

    bool hasNumber() const { return hasNumber_; }
    bool hasTime() const { return hasTime_; }
    const std::string& pattern() const { return pattern_; }
    // The directory part of the pattern ("" for the current directory) and
    // its file-name part.
    const std::string& directory() const { return directory_; }
    const std::string& fileNamePattern() const { return fileName_; }

private:
    struct Piece {
        char conversion = 0;  // 0: literal text; 'i': the number; else the strftime letter
        std::string text;     // the literal
        unsigned width = 0;
        bool zeroPad = false;
    };

    std::string pattern_;
    std::string directory_;
    std::string fileName_;
    bool localTime_ = false;
    bool hasNumber_ = false;
    bool hasTime_ = false;
    OutputPattern numbered_;  // a pattern without time conversions
    std::vector<Piece> pieces_;
    std::regex matcher_;  // a name of the pattern, its number the first group
};

// Broken-down time of `utcSeconds`, in UTC or in the local time zone (TZ);
// false when the system cannot convert it.
bool Time_breakDown(int64_t utcSeconds, bool localTime, struct tm& parts);
// "2027-03-28T00:59:50.040Z" for UTC milliseconds (the milliseconds left out
// when 0).
std::string Time_isoUtc(int64_t utcMs);
// ISO 8601: "2027-03-28T00:59:50Z", with optional fractional seconds and a
// "Z", "+01:00" or "-0500" offset (no offset: UTC). False with `problem` set.
bool Time_parseIso(const std::string& text, int64_t& utcMs, std::string& problem);
// The system's wall clock, UTC milliseconds.
int64_t Clock_wallMs();

}  // namespace zentap_tool

#endif
