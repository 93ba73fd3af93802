/*
 * Picks the finished segments of a recording that must go for the limits on size, age, free space
 * and file count to hold, and asks the file system how much is free. Planning touches no file: it
 * works on the numbers passed in, takes one segment at a time and tests the rules again after
 * each.
 */
#include "cli/retention.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/statvfs.h>
#endif

namespace zentap_tool {

RetentionPlan Retention_plan(const RetentionRules& rules, const std::vector<RetainedSegment>& finished,
                             uint64_t currentBytes, int64_t nowMs, bool freeKnown, uint64_t freeBytes) {
    uint64_t total = currentBytes;
    for (const RetainedSegment& segment : finished) total += segment.size;
    const int64_t cutoff = nowMs - static_cast<int64_t>(rules.keepMs);
    RetentionPlan plan;
    uint64_t freed = 0;
    size_t next = 0;  // the oldest segment that may go
    // Names the first rule still broken, or null. The + 1 is the segment in progress: with
    // maxFiles 3 and four finished, 4 + 1 and 3 + 1 are over but 2 + 1 is not, so two go.
    auto broken = [&]() -> const char* {
        const size_t left = finished.size() - plan.remove;
        if (rules.maxFiles != 0 && left + 1 > rules.maxFiles) return "--max-files";
        if (rules.keepBytes != 0 && total > rules.keepBytes) return "--keep-size";
        if (rules.keepMs != 0 && next < finished.size() && finished[next].endMs < cutoff) return "--keep-time";
        if (rules.minFreeBytes != 0 && freeKnown && freeBytes + freed < rules.minFreeBytes) return "--min-free";
        return nullptr;
    };
    for (;;) {
        while (next < finished.size() && finished[next].held) ++next;
        const char* rule = broken();
        if (rule == nullptr) break;
        // A rule is still broken, but whatever remains is held.
        if (next == finished.size()) {
            plan.satisfied = false;
            plan.broken = rule;
            break;
        }
        total -= finished[next].size;
        freed += finished[next].size;
        ++plan.remove;
        plan.indexes.push_back(next);
        plan.rules.push_back(rule);
        ++next;
    }
    size_t held = 0;
    bool heldTooOld = false;
    for (const RetainedSegment& segment : finished) {
        if (!segment.held) continue;
        ++held;
        heldTooOld = heldTooOld || (rules.keepMs != 0 && segment.endMs < cutoff);
    }
    // The loop tests the age only of segments that may go, so a held one past the cutoff shows up
    // here. A rule the loop already reported stays the one named.
    if (plan.satisfied && heldTooOld) {
        plan.satisfied = false;
        plan.broken = "--keep-time";
    }
    if (!plan.satisfied) plan.held = held;
    return plan;
}

bool Retention_freeBytes(const std::string& directory, uint64_t& bytes) {
    const std::string path = directory.empty() ? "." : directory;
#if defined(_WIN32)
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExA(path.c_str(), &available, nullptr, nullptr)) return false;
    bytes = available.QuadPart;
    return true;
#else
    struct statvfs info;
    if (::statvfs(path.c_str(), &info) != 0) return false;
    bytes = static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
    return true;
#endif
}

}  // namespace zentap_tool
