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
    RetentionPlan plan;
    uint64_t freed = 0;
    auto broken = [&]() -> const char* {
        const size_t left = finished.size() - plan.remove;
        if (rules.maxFiles != 0 && left + 1 > rules.maxFiles) return "--max-files";
        if (rules.keepBytes != 0 && total > rules.keepBytes) return "--keep-size";
        if (rules.keepMs != 0 && left > 0 && finished[plan.remove].endMs < nowMs - static_cast<int64_t>(rules.keepMs)) {
            return "--keep-time";
        }
        if (rules.minFreeBytes != 0 && freeKnown && freeBytes + freed < rules.minFreeBytes) return "--min-free";
        return nullptr;
    };
    while (const char* rule = broken()) {
        if (plan.remove == finished.size()) {
            plan.satisfied = false;
            plan.broken = rule;
            break;
        }
        total -= finished[plan.remove].size;
        freed += finished[plan.remove].size;
        ++plan.remove;
        plan.rules.push_back(rule);
    }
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
