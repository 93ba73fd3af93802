// Retention of a segmented recording: which of its finished segments go,
// the oldest first, so that the segments take at most --keep-size, none
// ended more than --keep-time ago, the file system keeps --min-free, and at
// most --max-files are on disk, the segment in progress counted in each. The
// plan is made from the journal's entries alone: a file the journal does not
// name is neither counted nor removed, and the segment in progress is never
// removed. A segment held back (not uploaded yet, while uploads are on) is
// counted but not removed: the next one that is not held goes in its place,
// and where that is not enough the plan says so.
#ifndef ZENTAP_TOOL_RETENTION_H
#define ZENTAP_TOOL_RETENTION_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zentap_tool {

struct RetentionRules {
    uint64_t keepBytes = 0;     // 0: no limit
    uint64_t keepMs = 0;        // 0: no limit
    uint64_t minFreeBytes = 0;  // 0: no limit
    uint32_t maxFiles = 0;      // 0: no limit
    bool any() const { return keepBytes != 0 || keepMs != 0 || minFreeBytes != 0 || maxFiles != 0; }
};

struct RetainedSegment {
    uint64_t size = 0;
    int64_t endMs = 0;  // UTC
    bool held = false;  // counted, never removed
};

struct RetentionPlan {
    size_t remove = 0;       // the number of segments to remove
    std::vector<size_t> indexes;     // which, oldest first (indexes into `finished`)
    std::vector<const char*> rules;  // for each of them, the rule it goes by ("--keep-size")
    bool satisfied = true;   // false: even then a rule is broken
    std::string broken;      // which rule, for the warning
    size_t held = 0;         // held segments kept while a rule is broken
};

// `finished`: oldest first. `currentBytes`: the segment in progress so far.
// `freeBytes`: what the file system has free (unknown: `freeKnown` false).
RetentionPlan Retention_plan(const RetentionRules& rules, const std::vector<RetainedSegment>& finished,
                             uint64_t currentBytes, int64_t nowMs, bool freeKnown, uint64_t freeBytes);

// The bytes free to this process on the file system that holds `directory`
// ("" for the current one); false when unknown.
bool Retention_freeBytes(const std::string& directory, uint64_t& bytes);

}  // namespace zentap_tool

#endif
