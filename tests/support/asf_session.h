// A recorder of the asf type driven directly, with a RecordingSink installed
// and the UTC clock fixed so that whole files can be compared byte for byte.
#ifndef ZENTAP_TESTS_ASF_SESSION_H
#define ZENTAP_TESTS_ASF_SESSION_H

#include <cstdint>
#include <vector>

#include "asf/asf_recorder.h"
#include "frame_builder.h"
#include "platform/clock.h"
#include "recording_sink.h"

// The Creation Date every test file carries.
constexpr uint64_t kAsfTestFileTime = 0x0123456789ABCDEFull;
inline uint64_t asfTestClock() { return kAsfTestFileTime; }

struct AsfSession {
    AsfRecorder* recorder;
    RecordingSink sink;

    AsfSession() {
        Platform_setUtcClock(asfTestClock);
        recorder = static_cast<AsfRecorder*>(AsfFileRecord_create());
        AsfFileRecord_setCallBackFun(recorder, RecordingSink::callback, &sink, 0);
    }
    ~AsfSession() {
        AsfFileRecord_destroy(recorder);
        Platform_setUtcClock(nullptr);
    }
    AsfSession(const AsfSession&) = delete;
    AsfSession& operator=(const AsfSession&) = delete;

    void video(uint32_t type = 1, uint32_t width = 352, uint32_t height = 288) {
        AsfFileRecord_setVideoFormat(recorder, type, width, height, 25);
    }
    void audio(uint32_t type = 3, uint32_t channels = 1, uint32_t rate = 8000, uint32_t bitRate = 8000,
               uint32_t bits = 8) {
        AsfFileRecord_setAudioFormat(recorder, type, channels, rate, bits, bitRate);
    }
    int32_t start(int32_t mask = 0) { return AsfFileRecord_start(recorder, mask, nullptr); }
    void stop() { AsfFileRecord_stop(recorder); }
    int32_t send(uint32_t videoLength, uint16_t audioLength, uint32_t timestamp, bool keyFrame,
                 int videoFill = -1) {
        const std::vector<uint8_t> block = makeFrameBlock(videoLength, audioLength, timestamp, keyFrame, videoFill);
        return AsfFileRecord_sendOneFrame(recorder, block.data(), static_cast<int32_t>(block.size()));
    }
    // The SINK_WRITE calls so far.
    std::vector<const SinkCall*> writes() const {
        std::vector<const SinkCall*> out;
        for (const SinkCall& c : sink.calls) {
            if (c.op == SINK_WRITE) out.push_back(&c);
        }
        return out;
    }
};

#endif
