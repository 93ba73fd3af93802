// Every type, a 300-frame recording with audio, and an output that fails one
// call: the k-th open, write (failing, or storing only half of the bytes),
// seek or close, for every k that the recording reaches. The asf and avi
// types write through a caller's sink, and ("asf-file", "avi-file") through
// their default file sinks; the qrf type through its own file. The file
// calls fail by injection into the file output under the default sinks. Each case must end without a crash, hang
// or leak; start or the block whose bytes were lost must report an error;
// and the file must come out complete, or `zentap repair` must make it so.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/repair.h"
#include "frame_builder.h"
#include "inspect_run.h"
#include "platform/fault_injection.h"
#include "temp_dir.h"
#include "zentap.h"

namespace {

constexpr int kFrames = 300;
constexpr int kKeyEvery = 25;
constexpr int kStartPhase = -1;
constexpr int kStopPhase = kFrames;

enum class Fault { Open, WriteNegative, WriteShort, Seek, Close };

const char* nameOf(Fault fault) {
    switch (fault) {
        case Fault::Open: return "open";
        case Fault::WriteNegative: return "failed write";
        case Fault::WriteShort: return "short write";
        case Fault::Seek: return "seek";
        case Fault::Close: return "close";
    }
    return "?";
}

uint32_t opOf(Fault fault) {
    switch (fault) {
        case Fault::Open: return SINK_OPEN;
        case Fault::Seek: return SINK_SEEK;
        case Fault::Close: return SINK_CLOSE;
        default: return SINK_WRITE;
    }
}

// A caller's sink over memory whose `target`-th call of one op fails.
struct FaultSink {
    Fault fault = Fault::Open;
    int target = 0;
    int seen = 0;
    int firedPhase = -2;  // the phase of the recording in which the fault fired; -2: not yet
    int phase = kStartPhase;
    size_t calls = 0;
    int opens = 0;
    int closes = 0;
    std::vector<uint8_t> image;
    int64_t position = 0;

    static int32_t callback(void* userPointer, uint32_t, void* buffer, int32_t length, uint32_t op) {
        FaultSink* s = static_cast<FaultSink*>(userPointer);
        ++s->calls;
        bool fail = false;
        if (op == opOf(s->fault) && s->seen++ == s->target) {
            fail = true;
            s->firedPhase = s->phase;
        }
        switch (op) {
            case SINK_OPEN:
                if (fail) return -1;
                ++s->opens;
                s->image.clear();
                s->position = 0;
                return 0;
            case SINK_WRITE: {
                // A short write of one byte cannot be told from success: it fails.
                const bool shortWrite = fail && s->fault == Fault::WriteShort && length >= 2;
                const int32_t stored = !fail ? length : shortWrite ? length / 2 : 0;
                const size_t end = static_cast<size_t>(s->position) + static_cast<size_t>(stored);
                if (s->image.size() < end) s->image.resize(end);
                if (stored > 0) std::memcpy(s->image.data() + s->position, buffer, static_cast<size_t>(stored));
                s->position = static_cast<int64_t>(end);
                return !fail ? 0 : shortWrite ? stored : -5;
            }
            case SINK_SEEK: {
                if (fail) return -1;
                const SeekRequest* request = static_cast<const SeekRequest*>(buffer);
                if (request->whence == 0) s->position = request->offset;
                if (request->whence == 1) s->position += request->offset;
                return 0;
            }
            case SINK_CLOSE:
                ++s->closes;
                return fail ? -1 : 0;
            default:
                return 0;
        }
    }
};

PlatformFileCall fileCallOf(Fault fault) {
    switch (fault) {
        case Fault::Open: return PLATFORM_FILE_OPEN;
        case Fault::Seek: return PLATFORM_FILE_SEEK;
        case Fault::Close: return PLATFORM_FILE_CLOSE;
        default: return PLATFORM_FILE_WRITE;
    }
}

std::vector<uint8_t> frame(int k) {
    const bool key = k % kKeyEvery == 0;
    const uint32_t video = 1200 + (key ? 5000 : 0) + static_cast<uint32_t>(k * 37 % 700);
    return makeFrameBlock(video, 320, 40u * static_cast<uint32_t>(k), key);
}

class SinkFaultSweep : public ::testing::TestWithParam<std::tuple<const char*, Fault>> {
protected:
    static void SetUpTestSuite() {
        Zentap_init();
        // Repair makes its output durable (fsync) once per case: on a file
        // system in memory that costs nothing.
        struct stat info;
        if (::stat("/dev/shm", &info) == 0 && S_ISDIR(info.st_mode) && ::access("/dev/shm", W_OK) == 0) {
            ::setenv("TMPDIR", "/dev/shm", 1);
        }
    }
    void TearDown() override { Platform_clearFileFaults(); }

    // One case; false once `k` lies beyond the calls the recording makes.
    bool runCase(Fault fault, int k, const std::vector<std::vector<uint8_t>>& frames) {
        const std::string param = std::get<0>(GetParam());
        const std::string type = param.substr(0, 3);
        const bool ownFile = type == "qrf" || param.size() > 3;
        const std::string path = dir_.file("sweep." + type);
        Platform_clearFileFaults();  // a fault the last case did not reach must not carry over
        FaultSink sink;
        sink.fault = fault;
        sink.target = k;
        sink.image.reserve(1 << 20);  // the recording's size: no regrowth per write
        RecordHandle* h = Zentap_create(type.c_str());
        if (ownFile) {
            Zentap_setRecordFileName(h, path.c_str());
            Platform_failFileCall(fileCallOf(fault), k, fault == Fault::WriteShort);
        } else {
            Zentap_setCallBackFun(h, FaultSink::callback, &sink, 0);
        }
        Zentap_setVideoFormat(h, ZENTAP_VIDEO_H264, 320, 240, 25);
        Zentap_setAudioFormat(h, ZENTAP_AUDIO_ALAW, 1, 8000, 8, 64000);
        int firedPhase = -2;
        auto note = [&](int phase) {
            if (ownFile && firedPhase == -2 && !Platform_fileFaultPending(fileCallOf(fault))) firedPhase = phase;
            if (!ownFile) firedPhase = sink.firedPhase;
        };

        sink.phase = kStartPhase;
        const int32_t started = Zentap_start(h, 0, nullptr);
        note(kStartPhase);
        if (started != ZENTAP_STARTED) {
            // Only a fault of start itself may refuse it, and the output is
            // then closed (or was never opened) and gets nothing more.
            EXPECT_EQ(firedPhase, kStartPhase);
            EXPECT_EQ(sink.opens, sink.closes);
            const size_t calls = sink.calls;
            Zentap_sendOneFrame(h, frames[0].data(), static_cast<int32_t>(frames[0].size()));
            Zentap_stop(h);
            Zentap_destroy(h);
            EXPECT_EQ(sink.calls, calls) << "a refused start leaves the output alone";
            return true;
        }
        if (firedPhase == kStartPhase) {
            EXPECT_TRUE(fault == Fault::Seek || fault == Fault::Close) << "a start that lost bytes is refused";
        }
        for (int i = 0; i < kFrames; ++i) {
            sink.phase = i;
            const int32_t result = Zentap_sendOneFrame(h, frames[i].data(), static_cast<int32_t>(frames[i].size()));
            note(i);
            if (firedPhase == i) {
                EXPECT_LT(result, 0) << "frame " << i << " lost bytes without a word";
            } else if (firedPhase < kStartPhase || firedPhase > i) {
                EXPECT_EQ(result, 0) << "frame " << i << " before any fault";
            }
        }
        sink.phase = kStopPhase;
        Zentap_stop(h);
        note(kStopPhase);
        Zentap_destroy(h);
        if (firedPhase == -2) return false;  // the recording makes fewer such calls
        EXPECT_EQ(sink.opens, sink.closes) << "the output is closed";

        if (!ownFile) {
            EXPECT_TRUE(writeFileBytes(path, sink.image));
        }
        const InspectOutcome inspected = inspectPath(path);
        if (inspected.status == 0) {
            // Complete as it is. After a fault at stop every block was
            // answered 0: a complete file holds them all.
            if (firedPhase == kStopPhase) {
                const auto summary = nlohmann::json::parse(inspectPath(path, true).out)["summary"];
                EXPECT_EQ(summary["videoFrames"], kFrames) << "a complete file without frames that were taken";
            }
            return true;
        }
        std::ostringstream out, err;
        zentap_tool::RepairOptions options;
        options.input = path;
        options.output = path + ".repaired.";
        options.output += type;
        options.force = true;
        options.quiet = true;
        const int repaired = zentap_tool::Repair_run(options, out, err);
        EXPECT_EQ(repaired, 0) << "repair: " << err.str() << "\ninspect before: " << inspected.err;
        if (repaired == 0) {
            const InspectOutcome after = inspectPath(options.output);
            EXPECT_EQ(after.status, 0) << after.err;
        }
        ++repairedCases_;
        return true;
    }

    TempDir dir_;
    int repairedCases_ = 0;
};

// One test per type and kind of fault, so that they run side by side.
TEST_P(SinkFaultSweep, EveryFailingCallEndsInAnErrorAndACompleteOrRepairableFile) {
    const char* type = std::get<0>(GetParam());
    const Fault fault = std::get<1>(GetParam());
    std::vector<std::vector<uint8_t>> frames;
    for (int k = 0; k < kFrames; ++k) frames.push_back(frame(k));
    const auto begin = std::chrono::steady_clock::now();
    int cases = 0;
    for (int k = 0;; ++k) {
        SCOPED_TRACE(testing::Message() << type << ": " << nameOf(fault) << " " << k);
        if (!runCase(fault, k, frames)) break;
        ++cases;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    std::cout << type << ", " << nameOf(fault) << ": " << cases << " cases, " << repairedCases_ << " repaired, "
              << seconds << " s\n";
    RecordProperty("cases", cases);
    EXPECT_GE(cases, 1);
}

INSTANTIATE_TEST_SUITE_P(
    AllTypes, SinkFaultSweep,
    ::testing::Combine(::testing::Values("asf", "avi", "qrf", "asf-file", "avi-file"),
                       ::testing::Values(Fault::Open, Fault::WriteNegative, Fault::WriteShort, Fault::Seek,
                                         Fault::Close)),
    [](const ::testing::TestParamInfo<std::tuple<const char*, Fault>>& p) {
        std::string name = std::string(std::get<0>(p.param)) + "_" + nameOf(std::get<1>(p.param));
        for (char& c : name) c = c == ' ' || c == '-' ? '_' : c;
        return name;
    });

}  // namespace
