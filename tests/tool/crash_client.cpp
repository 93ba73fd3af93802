// A client of the library for the crash tests: replays the frame blocks of a
// qrf recording into a recorder of the given type that writes its file
// through the default file output, then stops it, or kills itself with
// SIGKILL right after the given number of blocks, as a crash would. Under
// the write-log library (the crash-state test) it puts a mark in the log
// after each block it has handed over (the block's number and timestamp),
// so the test knows what the recorder had been given at each of its writes.
//
//   tool_crash_client TYPE SOURCE.qrf OUTPUT [BLOCKS_BEFORE_KILL]
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "zentap.h"
#include "zentap/qrf_reader.hpp"

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s TYPE SOURCE.qrf OUTPUT [BLOCKS_BEFORE_KILL]\n", argv[0]);
        return 2;
    }
    using Mark = void (*)(uint64_t, int64_t);
    const Mark mark = reinterpret_cast<Mark>(::dlsym(RTLD_DEFAULT, "zentap_write_log_mark"));
    const std::string type = argv[1];
    const long killAfter = argc == 5 ? std::atol(argv[4]) : -1;
    zentap::qrf::Reader reader;
    const zentap::qrf::Error opened = reader.open(argv[2]);
    if (!opened.ok()) {
        std::fprintf(stderr, "%s: %s\n", argv[2], opened.message.c_str());
        return 1;
    }
    Zentap_init();
    RecordHandle* recorder = Zentap_create(type.c_str());
    if (recorder == nullptr || Zentap_setRecordFileName(recorder, argv[3]) != ZENTAP_OK) {
        std::fprintf(stderr, "%s: cannot make the recorder\n", type.c_str());
        return 1;
    }
    const zentap::qrf::Header& header = reader.header();
    // The asf type declares its one video code; the others H.264, which the
    // sources of these tests carry.
    Zentap_setVideoFormat(recorder, type == "asf" ? ZENTAP_VIDEO_MPEG4 : ZENTAP_VIDEO_H264, header.video.width,
                          header.video.height, 25);
    Zentap_setAudioFormat(recorder, ZENTAP_AUDIO_ALAW, 1, 8000, 8, 64000);
    if (Zentap_start(recorder, ZENTAP_STREAM_AUDIO | ZENTAP_STREAM_VIDEO, nullptr) != ZENTAP_STARTED) {
        std::fprintf(stderr, "%s: the recording did not start\n", argv[3]);
        return 1;
    }
    zentap::qrf::Frame frame;
    long sent = 0;
    while (reader.next(frame)) {
        if (sent == killAfter) ::kill(::getpid(), SIGKILL);
        const int32_t result =
            Zentap_sendOneFrame(recorder, frame.record.data, static_cast<int32_t>(frame.record.size));
        if (result < 0) {
            std::fprintf(stderr, "block %ld refused: %s\n", sent, Zentap_resultName(result));
            return 1;
        }
        if (mark != nullptr) mark(static_cast<uint64_t>(sent), frame.header.timestamp);
        ++sent;
    }
    if (sent == killAfter) ::kill(::getpid(), SIGKILL);
    Zentap_stop(recorder);
    Zentap_destroy(recorder);
    return 0;
}
