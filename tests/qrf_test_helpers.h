// Shared by the qrf tests: a recorder owned by the test, fixed stream
// parameters and start time, and a whole recording in one call.
#ifndef ZENTAP_TESTS_QRF_TEST_HELPERS_H
#define ZENTAP_TESTS_QRF_TEST_HELPERS_H

#include <cstdint>
#include <string>
#include <vector>

#include "frame_builder.h"
#include "qrf/qrf_recorder.h"
#include "temp_dir.h"

namespace qrftest {

using Block = std::vector<uint8_t>;

// year, month, day, day of week, hour, minute, second
constexpr uint16_t kStartTime[7] = {2026, 12, 23, 3, 10, 20, 30};

class Recorder {
public:
    Recorder() : r_(static_cast<QrfRecorder*>(QrfFileRecord_create())) {}
    ~Recorder() {
        if (r_ != nullptr) QrfFileRecord_destroy(r_);
    }
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    QrfRecorder* get() const { return r_; }
    QrfRecorder* operator->() const { return r_; }

    // Names the file and sets the stream parameters used throughout the tests.
    void configure(const std::string& fileName) {
        FileRecord_setRecordFileName(r_, fileName.c_str());
        setFormats();
    }
    void setFormats() {
        QrfFileRecord_setVideoFormat(r_, ZENTAP_VIDEO_H264, 1280, 720, 25);
        QrfFileRecord_setAudioFormat(r_, ZENTAP_AUDIO_ALAW, 1, 8000, 16, 64000);
    }
    int32_t start() { return QrfFileRecord_start(r_, 0, kStartTime); }
    int32_t put(const Block& block) {
        return QrfFileRecord_putOneFrame(r_, block.data(), static_cast<int32_t>(block.size()));
    }
    int32_t stop() { return QrfFileRecord_stop(r_); }

private:
    QrfRecorder* r_;
};

// Records the blocks into `path` from start to stop and returns the file.
inline std::vector<uint8_t> recordFile(const std::string& path, const std::vector<Block>& blocks) {
    Recorder recorder;
    recorder.configure(path);
    recorder.start();
    for (const Block& block : blocks) recorder.put(block);
    recorder.stop();
    return readFileBytes(path);
}

}  // namespace qrftest

#endif
