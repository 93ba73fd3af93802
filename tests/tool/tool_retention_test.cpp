// Retention of segmented recordings, the journal it goes by and the names of
// the segments: the pieces alone, then the tool end to end on real files,
// a restart, a damaged journal, a full tmpfs and a second recording of the
// same pattern.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "cli/retention.h"
#include "cli/segment_journal.h"
#include "cli/segment_names.h"
#include "temp_dir.h"
#include "tool_process.h"
#include "zentap/avi_reader.hpp"

using namespace zentap_tool;

namespace {

const std::string kSampleVideo = ZENTAP_SOURCE_DIR "/samples/sample.h264";

int64_t iso(const std::string& text) {
    int64_t ms = 0;
    std::string problem;
    EXPECT_TRUE(Time_parseIso(text, ms, problem)) << text << ": " << problem;
    return ms;
}

// The sample `times` times over: 10 s of 25 fps a time, a key frame a second.
std::string longStream(const TempDir& dir, int times) {
    const std::vector<uint8_t> sample = readFileBytes(kSampleVideo);
    std::vector<uint8_t> stream;
    for (int i = 0; i < times; ++i) stream.insert(stream.end(), sample.begin(), sample.end());
    const std::string path = dir.file("long.h264");
    EXPECT_TRUE(writeFileBytes(path, stream));
    return path;
}

std::set<std::string> filesIn(const std::string& directory) {
    std::set<std::string> names;
    DIR* d = ::opendir(directory.c_str());
    if (d == nullptr) return names;
    while (const dirent* entry = ::readdir(d)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.insert(name);
    }
    ::closedir(d);
    return names;
}

uint64_t sizeOf(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 ? uint64_t(info.st_size) : 0;
}

long aviFrames(const std::string& path) {
    zentap::avi::Reader reader;
    return reader.open(path).ok() ? long(reader.layout().frames) : -1;
}

std::string readText(const std::string& path) {
    const std::vector<uint8_t> bytes = readFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        if (had_) old_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ScopedTimeZone() {
        if (had_) ::setenv("TZ", old_.c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }

private:
    bool had_ = false;
    std::string old_;
};

}  // namespace

TEST(SegmentNames, PatternsWithTimesAndNumbers) {
    const int64_t t = iso("2027-03-28T00:59:50Z") / 1000;
    struct Case {
        const char* pattern;
        const char* name;  // segment 7 at t; null: refused
    };
    const std::vector<Case> cases = {
        {"cam-%05d.avi", "cam-00007.avi"},  // no time conversion: %d is the number
        {"cam-%Y%m%d-%H%M%S.avi", "cam-20270328-005950.avi"},
        {"cam-%Y-%d-%05i.avi", "cam-2027-28-00007.avi"},  // with one: %d is the day
        {"cam-%d-%05i.avi", nullptr},  // without: two numbers
        {"%j/%s/%z/100%%-%i.qrf", nullptr},       // conversions in the directory
        {"x/%j-%s-%z-100%%-%3i.qrf", "x/087-1806195590-+0000-100%-  7.qrf"},
        {"%Y-%i-%i.avi", nullptr},
        {"%Y-%05d.avi", nullptr},  // %d with a width in a timed pattern
        {"%Y-%5H.avi", nullptr},
        {"%Y-%a.avi", nullptr},
        {"%Y-%", nullptr},
        {"%d-%d.avi", nullptr},
        {"cam.avi", nullptr},
    };
    for (const Case& c : cases) {
        SegmentNames names;
        std::string problem;
        const bool ok = names.parse(c.pattern, false, problem);
        EXPECT_EQ(ok, c.name != nullptr) << c.pattern << ": " << problem;
        if (ok) {
            EXPECT_EQ(names.name(7, t), c.name) << c.pattern;
            // The number read back from names of the pattern, and from no other.
            uint64_t number = 0;
            for (const uint64_t n : {uint64_t{7}, uint64_t{123456}}) {
                number = 0;
                EXPECT_EQ(names.numberOf(names.name(n, t + 3600), number), names.hasNumber()) << c.pattern;
                if (names.hasNumber()) {
                    EXPECT_EQ(number, n) << c.pattern;
                }
            }
            for (const std::string& other : {std::string(c.name) + ".partial", "x" + std::string(c.name)}) {
                EXPECT_FALSE(names.numberOf(other, number)) << other;
            }
        }
        if (!ok) {
            EXPECT_FALSE(problem.empty()) << c.pattern;
        }
    }
    // Without a number, a clash gets "-N" before the extension.
    SegmentNames plain;
    std::string problem;
    ASSERT_TRUE(plain.parse("d.x/cam-%H%M%S.avi", false, problem));
    EXPECT_EQ(plain.name(0, t, 2), "d.x/cam-005950-2.avi");
    ASSERT_TRUE(plain.parse("cam-%s", false, problem));
    EXPECT_EQ(plain.name(0, t, 1), "cam-1806195590-1");
}

// Europe/Berlin goes from +01:00 to +02:00 at 01:00 UTC on 2027-03-28 and
// back at 01:00 UTC on 2027-10-31: in local time 02:00-03:00 is skipped in
// spring and comes twice in autumn. UTC names sort by time across both.
TEST(SegmentNames, DaylightSavingChangesInBerlin) {
    ScopedTimeZone berlin("Europe/Berlin");
    struct Case {
        const char* utc;
        const char* local;  // with %z
        const char* inUtc;
    };
    const std::vector<Case> cases = {
        {"2027-03-28T00:59:59Z", "20270328-015959+0100", "20270328-005959"},
        {"2027-03-28T01:00:00Z", "20270328-030000+0200", "20270328-010000"},
        {"2027-10-31T00:30:00Z", "20271031-023000+0200", "20271031-003000"},
        {"2027-10-31T01:30:00Z", "20271031-023000+0100", "20271031-013000"},
    };
    SegmentNames local, utc, localNoZone;
    std::string problem;
    ASSERT_TRUE(local.parse("%Y%m%d-%H%M%S%z", true, problem));
    ASSERT_TRUE(utc.parse("%Y%m%d-%H%M%S", false, problem));
    ASSERT_TRUE(localNoZone.parse("%Y%m%d-%H%M%S", true, problem));
    std::vector<std::string> utcNames;
    for (const Case& c : cases) {
        const int64_t t = iso(c.utc) / 1000;
        EXPECT_EQ(local.name(0, t), c.local) << c.utc;
        EXPECT_EQ(utc.name(0, t), c.inUtc) << c.utc;
        utcNames.push_back(utc.name(0, t));
    }
    EXPECT_TRUE(std::is_sorted(utcNames.begin(), utcNames.end()));
    // The hour that comes twice gives one local name for two times; the
    // tool tells them apart (see the recording across it below).
    EXPECT_EQ(localNoZone.name(0, iso(cases[2].utc) / 1000), localNoZone.name(0, iso(cases[3].utc) / 1000));
}

TEST(SegmentNames, IsoTimes) {
    struct Case {
        const char* text;
        bool ok;
        int64_t ms;
    };
    const std::vector<Case> cases = {
        {"1970-01-01T00:00:00Z", true, 0},
        {"2027-03-28T00:59:50Z", true, 1806195590000},
        {"2027-03-28T01:59:50+01:00", true, 1806195590000},
        {"2027-03-27T19:59:50.25-0500", true, 1806195590250},
        {"2027-03-28 00:59:50", true, 1806195590000},
        {"1969-12-31T23:59:59Z", true, -1000},
        {"2027-02-30T00:00:00Z", false, 0},
        {"2027-03-28T24:00:00Z", false, 0},
        {"2027-03-28", false, 0},
        {"2027-03-28T00:59:50Zjunk", false, 0},
        {"2027-03-28T00:59:50.Z", false, 0},
    };
    for (const Case& c : cases) {
        int64_t ms = 0;
        std::string problem;
        const bool ok = Time_parseIso(c.text, ms, problem);
        EXPECT_EQ(ok, c.ok) << c.text;
        if (ok) {
            EXPECT_EQ(ms, c.ms) << c.text;
            EXPECT_EQ(iso(Time_isoUtc(ms)), ms) << c.text;
        }
    }
}

TEST(SegmentJournal, LinesReadBackAndDamagedOnesAreRefused) {
    JournalEntry entry;
    entry.name = "cam 100%\n.avi";
    entry.size = 4096;
    entry.firstMs = iso("2027-03-28T00:59:50Z");
    entry.lastMs = iso("2027-03-28T01:00:50.040Z");
    entry.inode = 77;
    entry.state = "uploaded";
    entry.fields = {{"etag", "\"9b2c f\""}, {"uploaded-size", "4096"}};
    const std::string line = Journal_formatLine(entry);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    JournalEntry back;
    ASSERT_TRUE(Journal_parseLine(line, back)) << line;
    EXPECT_EQ(back.name, entry.name);
    EXPECT_EQ(back.state, "uploaded");
    EXPECT_EQ(back.size, 4096u);
    EXPECT_EQ(back.firstMs, entry.firstMs);
    EXPECT_EQ(back.lastMs, entry.lastMs);
    EXPECT_EQ(back.inode, 77u);
    EXPECT_EQ(back.fields, entry.fields);

    const std::vector<std::string> damaged = {
        "",
        "recorded",
        "recorded a.avi size=10 first=2027-03-28T00:59:50Z",  // a torn line
        "recorded a.avi size=10 first=2027-03-28T00:59:50Z last=2027-03-28T00:5",
        "recorded a.avi size=x first=2027-03-28T00:59:50Z last=2027-03-28T00:59:51Z",
        "recorded ../a.avi size=10 first=2027-03-28T00:59:50Z last=2027-03-28T00:59:51Z",
        "recorded dir%2Fa.avi size=10 first=2027-03-28T00:59:50Z last=2027-03-28T00:59:51Z",
        "recorded a%2.avi size=10 first=2027-03-28T00:59:50Z last=2027-03-28T00:59:51Z",
        "rec\x01rded a.avi size=10 first=2027-03-28T00:59:50Z last=2027-03-28T00:59:51Z",
        "recorded a.avi size=10 first=2027-03-28T00:59:50Z last=2027-03-28T00:59:51Z novalue",
    };
    for (const std::string& text : damaged) EXPECT_FALSE(Journal_parseLine(text, back)) << text;
}

// The journal is a log: the last line of a name wins, "removed" drops it,
// a torn last line is left out.
TEST(SegmentJournal, TheLastLineOfANameWins) {
    TempDir dir;
    const std::string times = " size=10 first=2027-03-28T00:00:00Z last=2027-03-28T00:01:00Z";
    const std::string text = std::string("zentap-journal 1\n") + "recorded a.avi" + times + "\n" +
                             "recorded b.avi" + times + "\n" + "recorded c.avi" + times + "\n" +
                             "removed a.avi" + times + "\n" + "uploaded b.avi" + times + " etag=x1\n" +
                             "removed c.avi" + times.substr(0, 12);
    ASSERT_TRUE(writeFileBytes(dir.file("j"), std::vector<uint8_t>(text.begin(), text.end())));
    std::vector<JournalEntry> entries;
    std::string problem;
    ASSERT_TRUE(Journal_read(dir.file("j"), entries, problem)) << problem;
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "b.avi");
    EXPECT_EQ(entries[0].state, "uploaded");
    ASSERT_EQ(entries[0].fields.size(), 1u);
    EXPECT_EQ(entries[0].fields[0].second, "x1");
    EXPECT_EQ(entries[1].name, "c.avi");
    EXPECT_FALSE(Journal_read(dir.file("missing"), entries, problem));
}

TEST(Retention, EachRuleAloneAndTogether) {
    const int64_t now = iso("2027-03-28T12:00:00Z");
    // Five finished segments of 100 bytes, ended 50, 40, 30, 20 and 10 min ago.
    std::vector<RetainedSegment> finished;
    for (int k = 5; k >= 1; --k) finished.push_back(RetainedSegment{100, now - k * 10 * 60000});
    struct Case {
        const char* label;
        RetentionRules rules;
        uint64_t current;
        bool freeKnown;
        uint64_t free;
        size_t remove;
        bool satisfied;
        std::vector<std::string> why;
    };
    auto rules = [](uint64_t bytes, uint64_t ms, uint64_t minFree, uint32_t files) {
        RetentionRules r;
        r.keepBytes = bytes;
        r.keepMs = ms;
        r.minFreeBytes = minFree;
        r.maxFiles = files;
        return r;
    };
    const std::vector<Case> cases = {
        {"none", rules(0, 0, 0, 0), 50, true, 0, 0, true, {}},
        {"max-files 6 (five and the current)", rules(0, 0, 0, 6), 50, true, 0, 0, true, {}},
        {"max-files 3", rules(0, 0, 0, 3), 50, true, 0, 3, true, {"--max-files", "--max-files", "--max-files"}},
        {"keep-size 350", rules(350, 0, 0, 0), 50, true, 0, 2, true, {"--keep-size", "--keep-size"}},
        {"keep-size below the current", rules(40, 0, 0, 0), 50, true, 0, 5, false, {}},
        {"keep-time 25 min", rules(0, 25 * 60000, 0, 0), 50, true, 0, 3, true, {}},
        {"keep-time ended exactly 30 min ago stays", rules(0, 30 * 60000, 0, 0), 0, true, 0, 2, true, {}},
        {"min-free 1000 with 850 free", rules(0, 0, 1000, 0), 50, true, 850, 2, true, {"--min-free", "--min-free"}},
        {"min-free not reachable", rules(0, 0, 1000, 0), 50, true, 100, 5, false, {}},
        {"min-free unknown free space", rules(0, 0, 1000, 0), 50, false, 0, 0, true, {}},
        {"together: size removes 3, time none more, files none", rules(320, 45 * 60000, 0, 6), 100, true, 0, 3, true,
         {"--keep-size", "--keep-size", "--keep-size"}},
        {"together: files remove 2, then time 1", rules(0, 25 * 60000, 0, 4), 0, true, 0, 3, true,
         {"--max-files", "--max-files", "--keep-time"}},
        {"together: free space after size", rules(450, 0, 500, 0), 50, true, 200, 3, true,
         {"--keep-size", "--min-free", "--min-free"}},
    };
    for (const Case& c : cases) {
        const RetentionPlan plan = Retention_plan(c.rules, finished, c.current, now, c.freeKnown, c.free);
        EXPECT_EQ(plan.remove, c.remove) << c.label;
        EXPECT_EQ(plan.satisfied, c.satisfied) << c.label;
        EXPECT_EQ(plan.rules.size(), plan.remove) << c.label;
        if (!c.why.empty()) {
            EXPECT_EQ(std::vector<std::string>(plan.rules.begin(), plan.rules.end()), c.why) << c.label;
        }
        if (!c.satisfied) {
            EXPECT_FALSE(plan.broken.empty()) << c.label;
        }
    }
    // Nothing to remove: the segment in progress alone breaks the rule.
    const RetentionPlan alone = Retention_plan(rules(10, 0, 0, 0), {}, 50, now, false, 0);
    EXPECT_EQ(alone.remove, 0u);
    EXPECT_FALSE(alone.satisfied);
    EXPECT_EQ(alone.broken, "--keep-size");
}

// Segments not uploaded yet (held) count but stay: the next one that may go
// goes in their place, and when none may, the plan says how many are held.
TEST(Retention, HeldSegmentsCountButStay) {
    const int64_t now = iso("2027-03-28T12:00:00Z");
    // Five finished segments of 100 bytes, ended 50, 40, 30, 20 and 10 min ago.
    auto segments = [&](std::initializer_list<bool> held) {
        std::vector<RetainedSegment> finished;
        int k = 5;
        for (const bool h : held) finished.push_back(RetainedSegment{100, now - (k--) * 10 * 60000, h});
        return finished;
    };
    auto rules = [](uint64_t bytes, uint64_t ms, uint32_t files) {
        RetentionRules r;
        r.keepBytes = bytes;
        r.keepMs = ms;
        r.maxFiles = files;
        return r;
    };
    struct Case {
        const char* label;
        RetentionRules rules;
        std::vector<RetainedSegment> finished;
        std::vector<size_t> indexes;
        bool satisfied;
        size_t held;
    };
    const std::vector<Case> cases = {
        {"max-files 3, the oldest two held: the newer go", rules(0, 0, 3), segments({true, true, false, false, false}),
         {2, 3, 4}, true, 0},
        {"keep-size 250, the second held", rules(250, 0, 0), segments({false, true, false, false, false}), {0, 2, 3},
         true, 0},
        {"keep-size 250, all held", rules(250, 0, 0), segments({true, true, true, true, true}), {}, false, 5},
        {"keep-size 250, three held", rules(250, 0, 0), segments({true, false, true, false, true}), {1, 3}, false, 3},
        {"keep-time 25 min, the oldest held", rules(0, 25 * 60000, 0), segments({true, false, false, false, false}),
         {1, 2}, false, 1},
        {"keep-time 25 min, a young one held", rules(0, 25 * 60000, 0), segments({false, false, false, true, false}),
         {0, 1, 2}, true, 0},
    };
    for (const Case& c : cases) {
        const RetentionPlan plan = Retention_plan(c.rules, c.finished, 50, now, false, 0);
        EXPECT_EQ(plan.indexes, c.indexes) << c.label;
        EXPECT_EQ(plan.remove, c.indexes.size()) << c.label;
        EXPECT_EQ(plan.satisfied, c.satisfied) << c.label;
        EXPECT_EQ(plan.held, c.held) << c.label;
        for (const size_t index : plan.indexes) EXPECT_FALSE(c.finished[index].held) << c.label;
    }
}

// A recording with --keep-size leaves what matches the pattern but is not
// its own; a restart with another journal-named segment and a damaged
// journal goes on managing the segments that are still the ones written.
TEST(ToolRetention, RestartDamagedJournalAndForeignFiles) {
    TempDir dir;
    const std::string input = longStream(dir, 3);  // 30 s
    const std::string pattern = dir.file("cam-%Y%m%d-%H%M%S.avi");
    const std::string journal = dir.file(".cam-%Y%m%d-%H%M%S.avi.journal");
    // Foreign files that match the pattern, one at the name of the third segment.
    ASSERT_TRUE(writeFileBytes(dir.file("cam-20270328-005900.avi"), std::vector<uint8_t>(300000, 'f')));
    ASSERT_TRUE(writeFileBytes(dir.file("cam-20270328-010000.avi"), {'m', 'i', 'n', 'e'}));
    const std::vector<std::string> args = {"record", input, "-o", pattern, "--segment-time", "5",
                                           "--keep-size", "100K", "--start-time", "2027-03-28T00:59:50Z"};
    ToolOutcome first = ToolProcess(dir, args).wait();
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.err.find("cam-20270328-010000.avi: exists; passed over, this segment is " +
                             dir.file("cam-20270328-010000-1.avi")),
              std::string::npos)
        << first.err;
    EXPECT_EQ(sizeOf(dir.file("cam-20270328-005900.avi")), 300000u);
    EXPECT_EQ(readText(dir.file("cam-20270328-010000.avi")), "mine");
    std::vector<JournalEntry> entries;
    std::string problem;
    ASSERT_TRUE(Journal_read(journal, entries, problem)) << problem;
    ASSERT_EQ(entries.size(), 3u);
    uint64_t total = 0, largest = 0;
    for (const JournalEntry& entry : entries) {
        EXPECT_EQ(sizeOf(dir.file(entry.name)), entry.size) << entry.name;
        EXPECT_EQ(aviFrames(dir.file(entry.name)), 125) << entry.name;
        total += entry.size;
        largest = std::max(largest, entry.size);
    }
    EXPECT_LE(total, 100 * 1024 + largest);
    ASSERT_EQ(entries.back().name, "cam-20270328-010015.avi");
    EXPECT_EQ(entries.back().firstMs, iso("2027-03-28T01:00:15Z"));
    EXPECT_EQ(entries.back().lastMs, iso("2027-03-28T01:00:20Z"));
    // The removed segments' names are free again, the foreign ones stay.
    EXPECT_FALSE(fileExists(dir.file("cam-20270328-005950.avi")));

    // Damage: a torn last line, a line for a file that was replaced (same
    // name, other inode), one whose file is gone, and garbage.
    const std::string kept = entries[entries.size() - 1].name;
    const std::string replaced = entries[entries.size() - 2].name;
    ASSERT_EQ(::unlink(dir.file(replaced).c_str()), 0);
    ASSERT_TRUE(writeFileBytes(dir.file(replaced), std::vector<uint8_t>(entries[entries.size() - 2].size, 'r')));
    std::string text = readText(journal);
    text += "recorded cam-20270328-000000.avi size=5 first=2027-03-28T00:00:00Z last=2027-03-28T00:00:01Z inode=1\n";
    text += "\x01\x02 garbage\n";
    text += "recorded cam-20270328-000001.avi size=5 first=2027-03-28T00:0";
    ASSERT_TRUE(writeFileBytes(journal, std::vector<uint8_t>(text.begin(), text.end())));

    // The restart: 20 s more, from 01:00:30, in 5-s segments, at most 2 files.
    const std::string shorter = dir.file("short.h264");
    {
        std::vector<uint8_t> twice = readFileBytes(kSampleVideo);
        const std::vector<uint8_t> one = twice;
        twice.insert(twice.end(), one.begin(), one.end());
        ASSERT_TRUE(writeFileBytes(shorter, twice));
    }
    ToolOutcome second = ToolProcess(dir, {"record", shorter, "-o", pattern, "--segment-time", "5", "--max-files",
                                           "2", "--start-time", "2027-03-28T01:00:30Z"})
                             .wait();
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_NE(second.err.find("lines left out (damaged, or their files gone or replaced)"), std::string::npos)
        << second.err;
    // The old segments still the ones written went first; the replaced
    // file and the foreign ones are untouched.
    EXPECT_FALSE(fileExists(dir.file(kept)));
    EXPECT_FALSE(fileExists(dir.file(entries[0].name)));
    EXPECT_EQ(readFileBytes(dir.file(replaced)), std::vector<uint8_t>(entries[entries.size() - 2].size, 'r'));
    EXPECT_EQ(sizeOf(dir.file("cam-20270328-005900.avi")), 300000u);
    EXPECT_EQ(readText(dir.file("cam-20270328-010000.avi")), "mine");
    ASSERT_TRUE(Journal_read(journal, entries, problem)) << problem;
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "cam-20270328-010040.avi");
    EXPECT_EQ(entries[1].name, "cam-20270328-010045.avi");
    EXPECT_EQ(aviFrames(dir.file("cam-20270328-010045.avi")), 125);
    EXPECT_FALSE(fileExists(dir.file("cam-20270328-010035.avi")));
    EXPECT_EQ(readText(journal).rfind("zentap-journal 1\n", 0), 0u);
}

// --keep-time on a recording, alone and with --max-files: 30 s in 5-s
// segments, checked as each begins. At 25 s, --keep-time 12 removes what
// ended before 13 s (segments 0 and 1); --max-files 3 then takes one more.
TEST(ToolRetention, KeepTimeAloneAndWithMaxFiles) {
    TempDir dir;
    const std::string input = longStream(dir, 3);
    struct Case {
        std::vector<std::string> rules;
        std::vector<std::string> left;
    };
    const std::vector<Case> cases = {
        {{"--keep-time", "12"}, {"k-2.avi", "k-3.avi", "k-4.avi", "k-5.avi"}},
        {{"--keep-time", "12", "--max-files", "3"}, {"k-3.avi", "k-4.avi", "k-5.avi"}},
    };
    for (const Case& c : cases) {
        TempDir out;
        std::vector<std::string> args = {"record", input, "-o", out.file("k-%d.avi"), "--segment-time", "5", "-q"};
        args.insert(args.end(), c.rules.begin(), c.rules.end());
        ToolOutcome outcome = ToolProcess(dir, args).wait();
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        std::set<std::string> expected(c.left.begin(), c.left.end());
        expected.insert({".k-%d.avi.journal", ".k-%d.avi.journal.lock"});
        EXPECT_EQ(filesIn(out.path()), expected) << c.rules.size();
    }
}

// A restarted recording of a numbered pattern goes on after the highest
// number of its journal, not from 0 into the names retention freed; a file
// of the pattern outside the journal, numbered higher, is not counted.
TEST(ToolRetention, ARestartNumbersOnAfterTheJournalsSegments) {
    TempDir dir;
    const std::string thirty = longStream(dir, 3);
    const std::string twenty = dir.file("twenty.h264");
    {
        std::vector<uint8_t> twice = readFileBytes(kSampleVideo);
        const std::vector<uint8_t> one = twice;
        twice.insert(twice.end(), one.begin(), one.end());
        ASSERT_TRUE(writeFileBytes(twenty, twice));
    }
    for (const std::string pattern : {"cam-%05d.avi", "c-%Y%m%d-%03i.avi"}) {
        SCOPED_TRACE(pattern);
        TempDir out;
        SegmentNames names;
        std::string problem;
        ASSERT_TRUE(names.parse(out.file(pattern), false, problem)) << problem;
        const int64_t day = iso("2027-03-28T10:00:00Z") / 1000;
        auto nameOf = [&](uint64_t number) { return names.name(number, day); };
        ToolOutcome first = ToolProcess(dir, {"record", thirty, "-o", out.file(pattern), "--segment-time", "5",
                                              "--max-files", "3", "--start-time", "2027-03-28T10:00:00Z", "-q"})
                                .wait();
        ASSERT_EQ(first.status, 0) << first.err;
        ASSERT_TRUE(writeFileBytes(nameOf(50), {'n', 'o', 't', ' ', 'm', 'i', 'n', 'e'}));
        ToolOutcome second = ToolProcess(dir, {"record", twenty, "-o", out.file(pattern), "--segment-time", "5",
                                               "--max-files", "3", "--start-time", "2027-03-28T10:01:00Z", "-q"})
                                 .wait();
        ASSERT_EQ(second.status, 0) << second.err;
        EXPECT_EQ(second.err.find("passed over"), std::string::npos) << second.err;
        std::vector<JournalEntry> entries;
        ASSERT_TRUE(Journal_read(Journal_pathFor(names), entries, problem)) << problem;
        ASSERT_EQ(entries.size(), 3u);
        for (size_t k = 0; k < entries.size(); ++k) {
            EXPECT_EQ(out.file(entries[k].name), nameOf(7 + k));
            EXPECT_EQ(aviFrames(nameOf(7 + k)), 125);
        }
        EXPECT_EQ(entries.front().firstMs, iso("2027-03-28T10:01:05Z"));
        for (uint64_t number = 0; number < 7; ++number) EXPECT_FALSE(fileExists(nameOf(number))) << number;
        EXPECT_EQ(readText(nameOf(50)), "not mine");
    }
}

// The hour that comes twice when summer time ends, in local names, and a
// clock stepped back between two runs: no segment overwrites another.
TEST(ToolRetention, NamesAcrossTheAutumnChangeAndAClockStepNeverOverwrite) {
    TempDir dir;
    const std::string input = longStream(dir, 1);
    ::setenv("TZ", "Europe/Berlin", 1);
    const std::string pattern = dir.file("cam-%H%M%S.avi");
    // 00:30:00 UTC is 02:30:00 CEST; an hour later 02:30:00 CET.
    for (const char* start : {"2027-10-31T00:30:00Z", "2027-10-31T01:30:00Z"}) {
        ToolOutcome outcome = ToolProcess(dir, {"record", input, "-o", pattern, "--segment-time", "5", "--localtime",
                                                "--start-time", start})
                                  .wait();
        ASSERT_EQ(outcome.status, 0) << outcome.err;
    }
    ::unsetenv("TZ");
    // A clock stepped back 5 s between two runs, in UTC names: the names
    // both runs give 00:30:05 stay two files.
    for (const char* start : {"2027-10-31T00:30:00Z", "2027-10-31T00:30:05Z"}) {
        ToolOutcome outcome = ToolProcess(dir, {"record", input, "-o", dir.file("u-%H%M%S.avi"), "--segment-time",
                                                "5", "--start-time", start})
                                  .wait();
        ASSERT_EQ(outcome.status, 0) << outcome.err;
    }
    const std::set<std::string> expected = {"cam-023000.avi", "cam-023005.avi", "cam-023000-1.avi",
                                            "cam-023005-1.avi", "u-003000.avi", "u-003005.avi", "u-003005-1.avi",
                                            "u-003010.avi", "long.h264", "child-stdout.txt",
                                            "child-stderr.txt"};
    EXPECT_EQ(filesIn(dir.path()), expected);
    for (const char* name : {"cam-023000.avi", "cam-023005.avi", "cam-023000-1.avi", "cam-023005-1.avi",
                             "u-003000.avi", "u-003005.avi", "u-003005-1.avi", "u-003010.avi"}) {
        EXPECT_EQ(aviFrames(dir.file(name)), 125) << name;
    }
}

// A second recording with the same pattern is refused while the first one
// holds the journal.
TEST(ToolRetention, TwoRecordingsOfOnePatternAreRefused) {
    TempDir dir;
    const std::string fifo = dir.file("in.h264");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string pattern = dir.file("cam-%i-%s.avi");
    TempDir other;
    ToolProcess first(other, {"record", fifo, "-o", pattern, "--segment-time", "5", "--max-files", "3", "-q"});
    const int writer = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    const std::vector<uint8_t> sample = readFileBytes(kSampleVideo);
    ASSERT_EQ(::write(writer, sample.data(), 4096), 4096);
    const std::string lock = dir.file(".cam-%i-%s.avi.journal.lock");
    for (int i = 0; i < 200 && readText(lock).empty(); ++i) ::usleep(20000);
    ASSERT_EQ(readText(lock), std::to_string(first.pid()) + "\n");
    ToolOutcome second =
        ToolProcess(dir, {"record", kSampleVideo, "-o", pattern, "--segment-time", "5", "--keep-size", "1M"}).wait();
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.err.find("another recording (process " + std::to_string(first.pid()) +
                              ") uses this output pattern"),
              std::string::npos)
        << second.err;
    ASSERT_EQ(::write(writer, sample.data() + 4096, sample.size() - 4096), ssize_t(sample.size() - 4096));
    ::close(writer);
    EXPECT_EQ(first.wait().status, 0);
    // Once the first has ended, the pattern is free.
    ToolOutcome third =
        ToolProcess(dir, {"record", kSampleVideo, "-o", pattern, "--segment-time", "5", "--keep-size", "1M"}).wait();
    EXPECT_EQ(third.status, 0) << third.err;
}

// A directory others can write to: a hard link planted as the journal's
// lock, a journal that is a link to another file, and a forged journal that
// names another user's file with its very inode, size and time. Each is
// refused, and no file the tool did not write is truncated or removed.
TEST(ToolRetention, PlantedLinksAndForgedJournalsTouchNothing) {
    TempDir dir;
    const std::string pattern = dir.file("p-%d.avi");
    const std::string journal = dir.file(".p-%d.avi.journal");
    const std::string victim = dir.file("victim.txt");
    const std::vector<uint8_t> precious = {'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'};
    const std::vector<std::string> args = {"record", kSampleVideo, "-o", pattern, "--segment-time", "2",
                                           "--max-files", "1", "-q"};
    struct Plant {
        const char* what;
        std::string link;  // hard-linked (lock) or symbolically linked (journal) to the victim
        bool symbolic;
    };
    const std::vector<Plant> plants = {{"lock as a hard link", journal + ".lock", false},
                                       {"journal as a symbolic link", journal, true}};
    for (const Plant& plant : plants) {
        ASSERT_TRUE(writeFileBytes(victim, precious));
        const int planted = plant.symbolic ? ::symlink(victim.c_str(), plant.link.c_str())
                                           : ::link(victim.c_str(), plant.link.c_str());
        ASSERT_EQ(planted, 0) << plant.what;
        ToolOutcome refused = ToolProcess(dir, args).wait();
        EXPECT_EQ(refused.status, 1) << plant.what << ": " << refused.err;
        EXPECT_NE(refused.err.find("not a file this tool wrote"), std::string::npos)
            << plant.what << ": " << refused.err;
        EXPECT_EQ(readFileBytes(victim), precious) << plant.what;
        ASSERT_EQ(::unlink(plant.link.c_str()), 0);
    }
    // A forged journal, of the user's own making, naming a file of another
    // user: the recording goes on, and that file stays.
    if (::geteuid() != 0) GTEST_SKIP() << "another user's file needs root to make";
    const std::string other = dir.file("p-0.avi");
    ASSERT_TRUE(writeFileBytes(other, precious));
    ASSERT_EQ(::chown(other.c_str(), 65534, 65534), 0);
    struct stat info;
    ASSERT_EQ(::lstat(other.c_str(), &info), 0);
    JournalEntry forged;
    forged.name = "p-0.avi";
    forged.size = precious.size();
    forged.firstMs = iso("2027-01-01T00:00:00Z");
    forged.lastMs = iso("2027-01-01T00:00:01Z");
    forged.inode = info.st_ino;
    forged.mtimeNs = File_mtimeNs(info);
    const std::string text = "zentap-journal 1\n" + Journal_formatLine(forged) + "\n";
    ASSERT_TRUE(writeFileBytes(journal, std::vector<uint8_t>(text.begin(), text.end())));
    ToolOutcome outcome = ToolProcess(dir, args).wait();
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(readFileBytes(other), precious);
}

// A full small file system: --min-free removes the recording's own oldest
// segments and never the foreign file that takes most of the space; when
// only that file is left to blame, the recording goes on with a warning.
TEST(ToolRetention, MinFreeOnASmallFileSystem) {
    TempDir dir;
    const std::string input = longStream(dir, 3);  // 30 s, about 225 KB of avi
    const std::string mount = dir.file("disk");
    ::mkdir(mount.c_str(), 0755);
    if (::mount("tmpfs", mount.c_str(), "tmpfs", 0, "size=1024k") != 0) {
        GTEST_SKIP() << "no tmpfs could be mounted (" << std::strerror(errno) << "); run as root";
    }
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{mount};
    const std::string foreign = mount + "/cam-0-foreign.avi";
    ASSERT_TRUE(writeFileBytes(foreign, std::vector<uint8_t>(700 * 1024, 'x')));
    auto freeBytes = [&] {
        struct statvfs info;
        ::statvfs(mount.c_str(), &info);
        return uint64_t(info.f_bavail) * info.f_frsize;
    };
    const uint64_t minFree = freeBytes() - 60 * 1024;
    ToolOutcome outcome = ToolProcess(dir, {"record", input, "-o", mount + "/cam-%d.avi", "--segment-time", "2",
                                            "--min-free", std::to_string(minFree)})
                              .wait();
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(sizeOf(foreign), 700u * 1024);
    std::vector<JournalEntry> entries;
    std::string problem;
    ASSERT_TRUE(Journal_read(mount + "/.cam-%d.avi.journal", entries, problem)) << problem;
    uint64_t largest = 0;
    for (const JournalEntry& entry : entries) largest = std::max(largest, entry.size);
    EXPECT_LT(entries.size(), 15u);
    EXPECT_EQ(entries.back().name, "cam-14.avi");
    EXPECT_GE(freeBytes() + largest + 4096, minFree);
    EXPECT_FALSE(fileExists(mount + "/cam-0.avi"));

    // More free space asked for than the foreign file leaves.
    ToolOutcome short_ = ToolProcess(dir, {"record", kSampleVideo, "-o", mount + "/short-%d.avi", "--segment-time",
                                           "2", "--min-free", "900K"})
                             .wait();
    ASSERT_EQ(short_.status, 0) << short_.err;
    // Once a minute at most: the 10 s of this recording give one warning.
    const std::string warning = "zentap: warning: retention cannot keep --min-free";
    const size_t at = short_.err.find(warning);
    EXPECT_NE(at, std::string::npos) << short_.err;
    EXPECT_EQ(short_.err.find(warning, at + 1), std::string::npos) << short_.err;
    EXPECT_EQ(sizeOf(foreign), 700u * 1024);
    // Each segment in progress was kept, and the last one is on disk.
    EXPECT_EQ(aviFrames(mount + "/short-4.avi"), 50);
}

// Sixty segments with --max-files 2: the journal, appended to with every
// segment and every removal, is written whole again once most of it is
// history, and ends with the two segments on disk.
TEST(ToolRetention, TheJournalStaysBoundedOverManySegments) {
    TempDir dir;
    const std::string input = longStream(dir, 6);
    TempDir out;
    ToolOutcome outcome = ToolProcess(dir, {"record", input, "-o", out.file("s-%d.avi"), "--segment-time", "1",
                                            "--max-files", "2", "-q"})
                              .wait();
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const std::set<std::string> expected = {"s-58.avi", "s-59.avi", ".s-%d.avi.journal", ".s-%d.avi.journal.lock"};
    EXPECT_EQ(filesIn(out.path()), expected);
    const std::string text = readText(out.file(".s-%d.avi.journal"));
    EXPECT_LE(std::count(text.begin(), text.end(), '\n'), 2 * 2 + 64 + 1) << text;
    EXPECT_NE(text.find("\nremoved "), std::string::npos) << text;
    std::vector<JournalEntry> entries;
    std::string problem;
    ASSERT_TRUE(Journal_read(out.file(".s-%d.avi.journal"), entries, problem)) << problem;
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "s-58.avi");
    EXPECT_EQ(entries[1].name, "s-59.avi");
}
