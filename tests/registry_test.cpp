// The registry of record types and the dispatch of the exported functions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/registry.h"
#include "probe_type.h"
#include "zentap.h"

namespace {

// Each test fills a RecordType on its own stack with Probe_fillType, registers it and drives it
// through the exported functions. The probe's slots leave their arguments and call counts in the
// global g_probeLog, which the test then compares. List and log are shared by the whole process,
// so SetUp resets both, and a test sees just what it registered itself.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        Registry_resetForTests();
        g_probeLog = ProbeLog{};
    }
    // The list stores the addresses of descriptors that were locals of the test body and have
    // ended by now. It must be emptied before a later test follows their next links.
    void TearDown() override { Registry_resetForTests(); }

    // Follows the next links from the head, so the result shows list order, duplicates and the
    // spelling each type was registered with.
    static std::vector<std::string> names() {
        std::vector<std::string> out;
        for (RecordType* t = Registry_head(); t != nullptr; t = t->next) out.push_back(t->name);
        return out;
    }
};

TEST_F(RegistryTest, EveryExportedFunctionReachesItsSlotWithUnchangedArguments) {
    RecordType probe;
    Probe_fillType(&probe, "probe");
    Zentap_registerRecord(&probe);

    RecordHandle* handle = Zentap_create("probe");
    ASSERT_NE(handle, nullptr);
    // The handle refers to the registered descriptor itself, not to a copy, so a descriptor has to
    // outlive its handles.
    EXPECT_EQ(handle->type, &probe);
    EXPECT_EQ(handle->instance, &g_probeLog);
    EXPECT_EQ(g_probeLog.calls[PROBE_CREATE], 1);

    const char* name = "clip.bin";
    // 77 here and -4321 for the frame below are results the null-handle paths don't use, which
    // shows that the slot's own return value comes back.
    EXPECT_EQ(Zentap_setRecordFileName(handle, name), 77);
    EXPECT_EQ(g_probeLog.fileName, name);

    // Three of these values need more than 16 bits. Cut to 16 bits they would arrive as 2, 4464
    // and 25.
    Zentap_setVideoFormat(handle, 0x10002, 70000, 288, 65561);
    EXPECT_EQ(g_probeLog.video[0], 0x10002u);
    EXPECT_EQ(g_probeLog.video[1], 70000u);
    EXPECT_EQ(g_probeLog.video[2], 288u);
    EXPECT_EQ(g_probeLog.video[3], 65561u);

    // The front end passes 32-bit words on unchanged; the types decide which
    // bits they use (96000 is reduced by the built-in types, not here).
    Zentap_setAudioFormat(handle, 3, 2, 96000, 16, 128000);
    EXPECT_EQ(g_probeLog.audio[0], 3u);
    EXPECT_EQ(g_probeLog.audio[1], 2u);
    EXPECT_EQ(g_probeLog.audio[2], 96000u);
    EXPECT_EQ(g_probeLog.audio[3], 16u);
    EXPECT_EQ(g_probeLog.audio[4], 128000u);

    int marker = 0;
    SinkCallback sink = [](void*, uint32_t, void*, int32_t, uint32_t) -> int32_t { return 0; };
    Zentap_setCallBackFun(handle, sink, &marker, 0x12345);
    EXPECT_EQ(g_probeLog.sink, sink);
    EXPECT_EQ(g_probeLog.userPointer, &marker);
    EXPECT_EQ(g_probeLog.userValue, 0x12345u);

    const uint16_t when[7] = {2026, 12, 23, 3, 9, 30, 0};
    EXPECT_EQ(Zentap_start(handle, -7, when), 1);
    EXPECT_EQ(g_probeLog.streamMask, -7);
    EXPECT_EQ(g_probeLog.startTime, when);

    unsigned char block[40] = {};
    // One byte less than the array holds, so the length seen by the slot can only be the argument.
    EXPECT_EQ(Zentap_sendOneFrame(handle, block, 39), -4321);
    EXPECT_EQ(g_probeLog.frame, block);
    EXPECT_EQ(g_probeLog.frameLength, 39);

    Zentap_stop(handle);
    EXPECT_EQ(g_probeLog.calls[PROBE_STOP], 1);
    Zentap_destroy(handle);
    EXPECT_EQ(g_probeLog.calls[PROBE_DESTROY], 1);
    EXPECT_EQ(g_probeLog.lastInstance, &g_probeLog);
}

TEST_F(RegistryTest, NullHandlesGiveTheDocumentedResultsAndReachNoType) {
    RecordType probe;
    Probe_fillType(&probe, "probe");
    Zentap_registerRecord(&probe);
    unsigned char block[16] = {};
    EXPECT_EQ(Zentap_setRecordFileName(nullptr, "x"), -1);
    EXPECT_EQ(Zentap_sendOneFrame(nullptr, block, 16), -1);
    // A failed start gives 0, not -1, because 1 is its success value.
    EXPECT_EQ(Zentap_start(nullptr, 1, nullptr), 0);
    Zentap_setVideoFormat(nullptr, 1, 2, 3, 4);
    Zentap_setAudioFormat(nullptr, 1, 2, 3, 4, 5);
    Zentap_setCallBackFun(nullptr, nullptr, nullptr, 0);
    Zentap_stop(nullptr);
    Zentap_destroy(nullptr);
    Zentap_registerRecord(nullptr);
    // SetUp cleared the counters and no handle was created, so a count other than 0 means a null
    // handle got through to a slot.
    for (int count : g_probeLog.calls) EXPECT_EQ(count, 0);
    EXPECT_EQ(Registry_head(), &probe);
    EXPECT_EQ(probe.next, nullptr);
}

TEST_F(RegistryTest, LookupIgnoresAsciiCaseButNothingElse) {
    RecordType probe;
    Probe_fillType(&probe, "MixedCase");
    Zentap_registerRecord(&probe);
    for (const char* name : {"mixedcase", "MIXEDCASE", "mIxEdCaSe", "MixedCase"}) {
        RecordHandle* h = Zentap_create(name);
        ASSERT_NE(h, nullptr) << name;
        EXPECT_EQ(h->type, &probe);
        Zentap_destroy(h);
    }
    // A longer name, a shorter one and an empty one must all miss: the comparison covers the full
    // length and trims no white space.
    for (const char* name : {"mixedcase ", "mixedcas", "", "mixedcase\t"}) {
        EXPECT_EQ(Zentap_create(name), nullptr) << '"' << name << '"';
    }
    EXPECT_EQ(Zentap_create(nullptr), nullptr);
}

TEST_F(RegistryTest, CreateBeforeInitFindsNoBuiltInType) {
    for (const char* name : {"asf", "avi", "qrf"}) EXPECT_EQ(Zentap_create(name), nullptr) << name;
}

TEST_F(RegistryTest, InitRegistersTheBuiltInTypesOnceInOrder) {
    Zentap_init();
    // The second call must not append the three types again.
    Zentap_init();
    EXPECT_EQ(names(), (std::vector<std::string>{"asf", "avi", "qrf"}));
    for (const char* name : {"ASF", "Avi", "qRF"}) {
        RecordHandle* h = Zentap_create(name);
        ASSERT_NE(h, nullptr) << name;
        Zentap_destroy(h);
    }
}

TEST_F(RegistryTest, CallersAviBeforeInitWinsAndAfterInitIsNeverFound) {
    RecordType early;
    Probe_fillType(&early, "avi");
    Zentap_registerRecord(&early);
    Zentap_init();
    RecordType late;
    Probe_fillType(&late, "AVI");
    Zentap_registerRecord(&late);
    // Zentap_init does not skip a name that is already taken: its own avi is listed too. Lookup
    // stops at the first match, so the early type hides both later ones.
    EXPECT_EQ(names(), (std::vector<std::string>{"avi", "asf", "avi", "qrf", "AVI"}));
    RecordHandle* h = Zentap_create("avi");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->type, &early);
    Zentap_destroy(h);
}

TEST_F(RegistryTest, RegisteringAListedDescriptorAgainLeavesTheListUnchanged) {
    RecordType first, second, third;
    Probe_fillType(&first, "first");
    Probe_fillType(&second, "second");
    Probe_fillType(&third, "third");
    Zentap_registerRecord(&first);
    Zentap_registerRecord(&second);
    Zentap_registerRecord(&third);
    // Linking a listed descriptor a second time would cut the list or close it into a ring. The
    // tail is the delicate case: its next is null, just as in a descriptor that was never listed.
    Zentap_registerRecord(&first);   // the head again
    Zentap_registerRecord(&second);  // from the middle
    Zentap_registerRecord(&third);   // the tail again
    EXPECT_EQ(names(), (std::vector<std::string>{"first", "second", "third"}));
    Zentap_init();
    Zentap_registerRecord(&first);
    EXPECT_EQ(names(), (std::vector<std::string>{"first", "second", "third", "asf", "avi", "qrf"}));
    RecordHandle* h = Zentap_create("qrf");
    EXPECT_NE(h, nullptr);
    Zentap_destroy(h);
}

TEST_F(RegistryTest, CreateOfATypeWithoutInstanceStillGivesAHandle) {
    RecordType probe;
    Probe_fillType(&probe, "nullish");
    probe.create = []() -> void* { return nullptr; };
    Zentap_registerRecord(&probe);
    RecordHandle* h = Zentap_create("nullish");
    ASSERT_NE(h, nullptr);
    // A null instance does not count as a failed create. The destroy slot still runs for such a
    // handle, so a type's destroy must accept null.
    EXPECT_EQ(h->instance, nullptr);
    Zentap_destroy(h);
    EXPECT_EQ(g_probeLog.calls[PROBE_DESTROY], 1);
}

}  // namespace
