// One verdict on a qrf file: inspect, convert (the reader) and repair
// (recovery) agree whether a recording is complete and consistent, for a
// recording and for mutations of it that each break one rule; and what
// repair makes of a damaged one inspects consistent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inspect_run.h"
#include "inspect_samples.h"
#include "platform/byte_order.h"
#include "zentap/qrf_reader.hpp"

namespace {

// Applies each mutation to a copy of one 20-frame recording and passes the result to the
// inspector, the reader and the recovery, whose verdicts must match. The helpers find records and
// index fields from the file's own lengths and offsets, so the table names records by number.
// Where recovery succeeds, its output is inspected and opened again.
struct Mutation {
    const char* name;
    void (*apply)(std::vector<uint8_t>& file);
};

uint32_t le32(const std::vector<uint8_t>& f, size_t at) { return Bytes_getLe32(&f[at]); }
// The sum wraps modulo 2^32, which lets a delta of static_cast<uint32_t>(-1) subtract one.
void add32(std::vector<uint8_t>& f, size_t at, uint32_t delta) { Bytes_putLe32(&f[at], le32(f, at) + delta); }

// Offset of frame record `n`.
size_t record(const std::vector<uint8_t>& f, size_t n) {
    size_t at = zentap::qrf::kHeaderSize;
    // A record is a 16-byte head, its video bytes (length at +4) and its audio bytes (16-bit
    // length at +12). The walk trusts these lengths, so they must be intact in the records before
    // `n`.
    for (size_t i = 0; i < n; ++i) at += 16 + le32(f, at + 4) + Bytes_getLe16(&f[at + 12]);
    return at;
}
size_t indexAt(const std::vector<uint8_t>& f) { return le32(f, 20); }

// Exactly one entry must be called "none": the test expects that name alone to be consistent and
// takes one off the final count.
const Mutation kMutations[] = {
    {"none", [](std::vector<uint8_t>&) {}},
    {"tag", [](std::vector<uint8_t>& f) { f[1] = 'X'; }},
    {"frame header size", [](std::vector<uint8_t>& f) { add32(f, 4, 1); }},
    {"file size", [](std::vector<uint8_t>& f) { add32(f, 8, 1); }},
    {"duration", [](std::vector<uint8_t>& f) { add32(f, 12, 1); }},
    {"first timestamp", [](std::vector<uint8_t>& f) { add32(f, 24, 1); }},
    {"last timestamp", [](std::vector<uint8_t>& f) { add32(f, 28, 1); }},
    {"index offset", [](std::vector<uint8_t>& f) { add32(f, 20, 8); }},
    {"first record not a key frame", [](std::vector<uint8_t>& f) { f[record(f, 0) + 14] = 0; }},
    {"indexed record not a key frame", [](std::vector<uint8_t>& f) { f[record(f, 5) + 14] = 0; }},
    {"unindexed key frame", [](std::vector<uint8_t>& f) { f[record(f, 3) + 14] = 1; }},
    {"last record's timestamp", [](std::vector<uint8_t>& f) { add32(f, record(f, 19) + 8, 1); }},
    {"index entry timestamp", [](std::vector<uint8_t>& f) { add32(f, indexAt(f) + 16 + 8 + 4, 1); }},
    {"index head size", [](std::vector<uint8_t>& f) { add32(f, indexAt(f), 1); }},
    {"index entries swapped", [](std::vector<uint8_t>& f) {
         // Entries 0 and 1 trade places whole, so each still pairs an offset with its right
         // timestamp and just their order is broken.
         const size_t e = indexAt(f) + 16;
         for (size_t i = 0; i < 8; ++i) std::swap(f[e + i], f[e + 8 + i]);
     }},
    {"index entry count", [](std::vector<uint8_t>& f) {
         // The count goes from 4 to 3; dropping the last 8 bytes and rewriting the file size keeps
         // the sizes in step, which leaves record 15 a key frame without an entry.
         add32(f, indexAt(f) + 4, static_cast<uint32_t>(-1));
         f.resize(f.size() - 8);
         Bytes_putLe32(&f[8], static_cast<uint32_t>(f.size()));
     }},
};

TEST(QrfVerdict, InspectConvertAndRepairAgreeOnEveryMutation) {
    // 20 frames, a key frame every 5th: records 0, 5, 10, 15 are indexed.
    const std::vector<uint8_t> original = buildQrfSample(sampleFrames(20, 5, 300, 320));
    int inconsistent = 0;
    for (const Mutation& m : kMutations) {
        SCOPED_TRACE(m.name);
        std::vector<uint8_t> file = original;
        m.apply(file);
        const bool inspectOk = inspectBytes(file, "m.qrf").status == 0;
        zentap::qrf::Reader reader;
        const bool convertOk = reader.openMemory(file.data(), file.size()).ok();
        std::vector<uint8_t> repaired;
        zentap::qrf::RecoveryReport report;
        const zentap::qrf::Error recovered = zentap::qrf::recoverMemory(file.data(), file.size(), repaired, &report);
        // Recovery can also succeed on a damaged file, so success alone is no verdict; wasComplete
        // tells whether the input was already whole.
        const bool repairSaysComplete = recovered.ok() && report.wasComplete;
        EXPECT_EQ(inspectOk, convertOk);
        EXPECT_EQ(inspectOk, repairSaysComplete);
        EXPECT_EQ(inspectOk, std::string(m.name) == "none");
        if (!inspectOk) ++inconsistent;
        // A mutation may be beyond recovery; then just the three verdicts are compared.
        if (recovered.ok()) {
            const InspectOutcome again = inspectBytes(repaired, "r.qrf");
            EXPECT_EQ(again.status, 0) << again.err;
            zentap::qrf::Reader check;
            EXPECT_TRUE(check.openMemory(repaired.data(), repaired.size()).ok());
            EXPECT_EQ(check.frameCount(), report.recordsKept);
        }
    }
    // 16 entries less "none" gives 15; the size is taken from the table, so a new mutation is
    // counted without a change here.
    EXPECT_EQ(inconsistent, static_cast<int>(sizeof kMutations / sizeof kMutations[0]) - 1);
}

}  // namespace
