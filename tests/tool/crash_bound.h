// Frames lost when a recording is killed with SIGKILL, for the tests of the
// time bound on buffered bytes: a synthetic H.264 stream of a chosen rate at
// 25 frames a second (key frame every 25), recorded by a client of the
// library through the default file sinks (its blocks sent as fast as it
// goes, their timestamps 40 ms apart: the bound is by stream time) or by
// `zentap record` reading a FIFO fed at real time; the cut file is repaired
// and its frames counted.
#ifndef ZENTAP_TESTS_TOOL_CRASH_BOUND_H
#define ZENTAP_TESTS_TOOL_CRASH_BOUND_H

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "es_builder.h"
#include "temp_dir.h"
#include "tool_process.h"
#include "zentap/asf_reader.hpp"
#include "zentap/avi_reader.hpp"
#include "zentap/qrf_reader.hpp"

namespace crash_bound {

constexpr unsigned kFps = 25;

// The stream and where each of its frames ends.
struct Stream {
    std::vector<uint8_t> bytes;
    std::vector<size_t> frameEnds;
};

// `seconds` of video at about `bitsPerSecond`.
inline Stream makeStream(unsigned bitsPerSecond, unsigned seconds) {
    using namespace es_builder;
    Stream stream;
    const size_t frameBytes = std::max<size_t>(bitsPerSecond / 8 / kFps, 64);
    for (unsigned i = 0; i < seconds * kFps; ++i) {
        if (i % kFps == 0) {
            append(stream.bytes, sps(SpsFields{}), true);
            append(stream.bytes, pps(), true);
        }
        append(stream.bytes, slice(i % kFps == 0, 0, frameBytes - 16), true);
        stream.frameEnds.push_back(stream.bytes.size());
    }
    return stream;
}

// Frames of a (repaired, complete) recording; -1 when it cannot be read.
inline long countFrames(const std::string& type, const std::string& path) {
    long count = 0;
    if (type == "qrf") {
        zentap::qrf::Reader reader;
        if (!reader.open(path).ok()) return -1;
        zentap::qrf::Frame frame;
        while (reader.next(frame)) ++count;
    } else if (type == "avi") {
        zentap::avi::Reader reader;
        if (!reader.open(path).ok()) return -1;
        zentap::avi::Frame frame;
        while (reader.next(frame)) count += frame.video.size > 0 ? 1 : 0;
    } else {
        zentap::asf::Reader reader;
        if (!reader.open(path).ok()) return -1;
        zentap::asf::Frame frame;
        while (reader.next(frame)) count += frame.video.size > 0 ? 1 : 0;
    }
    return count;
}

// The frames `zentap repair` keeps of a cut recording: 0 when nothing whole
// reached the file (repair then has nothing to mend), -1 when repair fails.
inline long framesKept(const TempDir& dir, const std::string& type, const std::string& cut) {
    const std::string repaired = dir.file("repaired." + type);
    std::remove(repaired.c_str());
    ToolProcess repair(dir, {"repair", cut, "-o", repaired});
    const ToolOutcome outcome = repair.wait();
    if (outcome.status != 0) {
        struct stat info;
        return ::stat(cut.c_str(), &info) == 0 && info.st_size < 4096 ? 0 : -1;
    }
    return countFrames(type, repaired);
}

// Records `stream` into source.qrf with the tool (the blocks a library
// client replays).
inline bool makeSource(const TempDir& dir, const Stream& stream, const std::string& source) {
    const std::string es = dir.file("source.h264");
    if (!writeFileBytes(es, stream.bytes)) return false;
    ToolProcess record(dir, {"record", es, "-o", source, "-q"});
    return record.wait().status == 0;
}

// A library client replays `source` into a recorder of `type` and kills
// itself after `killAfter` blocks: the frames lost (blocks sent minus frames
// repair keeps), or a negative value when the run went wrong.
inline long clientLoss(const TempDir& dir, const std::string& type, const std::string& source, long killAfter) {
    const std::string cut = dir.file("client-cut." + type);
    std::remove(cut.c_str());
    ToolProcess client(dir, {type, source, cut, std::to_string(killAfter)}, ZENTAP_CRASH_CLIENT_PATH);
    if (client.wait().signal != SIGKILL) return -1000000;
    const long kept = framesKept(dir, type, cut);
    return kept < 0 ? -1000000 : killAfter - kept;
}

// `zentap record` reads a FIFO fed at real time (a frame every 40 ms) and is
// killed once `frames` frames are fed: the frames lost (frames the tool had
// whole, that is those followed by the next frame's start, minus the frames
// repair keeps), or a negative value when the run went wrong.
inline long toolLoss(const TempDir& dir, const std::string& type, const Stream& stream, size_t frames) {
    const std::string fifo = dir.file("video.fifo");
    std::remove(fifo.c_str());
    if (::mkfifo(fifo.c_str(), 0644) != 0) return -1000000;
    const std::string output = dir.file("tool-cut." + type);
    const std::string partial = output + ".partial";
    std::remove(partial.c_str());
    ToolProcess tool(dir, {"record", fifo, "-o", output, "-q"});
    const int writer = ::open(fifo.c_str(), O_WRONLY);
    if (writer < 0) return -1000000;
    const auto begin = std::chrono::steady_clock::now();
    size_t done = 0;
    for (size_t frame = 0; frame < frames; ++frame) {
        std::this_thread::sleep_until(begin + std::chrono::milliseconds(40 * frame));
        const size_t end = stream.frameEnds[frame];
        while (done < end) {
            const ssize_t wrote = ::write(writer, stream.bytes.data() + done, end - done);
            if (wrote <= 0) return -1000000;
            done += static_cast<size_t>(wrote);
        }
    }
    // The tool takes a frame once the next start code is in: the last frame
    // fed counts once the time of the next one has come.
    std::this_thread::sleep_until(begin + std::chrono::milliseconds(40 * frames));
    tool.signal(SIGKILL);
    const ToolOutcome killed = tool.wait();
    ::close(writer);
    if (killed.signal != SIGKILL) return -1000000;
    const long kept = framesKept(dir, type, partial);
    return kept < 0 ? -1000000 : static_cast<long>(frames) - 1 - kept;
}

}  // namespace crash_bound

#endif
