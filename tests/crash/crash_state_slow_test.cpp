// The files a power cut or a crash can leave, built from what a recording
// did to its file. Each recording runs under the write log (an LD_PRELOAD
// library that logs every write, sync, truncation and rename of the output,
// with the bytes written): a client of the library writing through the
// default file output, and `zentap record` reading a FIFO fed in real time,
// for each type, at a low and a high rate. From the log come the states:
//
// - in order: at each logged change of the file, everything written before it
//   (what a crash of the process leaves, and a power cut that kept every
//   write so far);
// - torn: the same, with the first pages of the next write;
// - reordered: at a seeded sample of the changes, what the last sync made
//   durable plus a random subset of the later writes, or of the pages they
//   made dirty (the kernel writes pages back in any order).
//
// Each state must repair (`zentap repair -o`) into a file that inspects
// consistent and holds only frames of the recording, in order (where writes
// landed out of order, those past the durable ones may have holes of zeros,
// which nothing in these files can show), among them
// every frame whose bytes the last sync before the cut had made durable and,
// where every write before the cut landed, every frame older than the
// bound on buffered data (1 s of stream time for the library, 1 s of wall
// time for the tool from a FIFO, plus a frame) before the cut. A state whose
// header has its final form must hold the whole final file (no header that
// claims data the disk does not have); once the tool renames the file to its
// final name, every byte of it must be durable. GStreamer decodes the
// repaired file of a seeded sample of the states (and of the complete
// recording), where its frames are all whole, to the recording's pictures
// and sound.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "checksum_lines.h"
#include "cli/es_reader.h"
#include "stored_frames.h"
#include "temp_dir.h"
#include "wav_data.h"

namespace {

const std::string kTool = ZENTAP_TOOL_PATH;
const std::string kClient = ZENTAP_CRASH_CLIENT_PATH;
const std::string kWriteLog = ZENTAP_WRITE_LOG_PATH;
const std::string kSampleVideo = ZENTAP_SOURCE_DIR "/samples/sample.h264";
const std::string kSampleAudio = ZENTAP_SOURCE_DIR "/samples/sample.wav";

constexpr int64_t kBoundMs = 1000;    // the most buffered data may wait
constexpr int64_t kFrameMs = 40;      // one frame at 25 fps
constexpr int64_t kWallSlackMs = 250;  // scheduling of the tool's threads against the feed
constexpr size_t kPage = 4096;
constexpr unsigned kReorderedCuts = 16;  // cuts per recording with reordered states
constexpr unsigned kDecodedStates = 10;  // per recording, with the complete file; all of them with
                                         // ZENTAP_CRASH_STATES_DECODE_ALL=1
constexpr unsigned kWorkers = 4;
constexpr uint32_t kSeed = 20270104;

// --- processes ---------------------------------------------------------

struct Outcome {
    int status = -1;  // exit status; -1 when killed
    std::string out;  // standard output and error
};

std::string readText(const std::string& path) {
    const std::vector<uint8_t> bytes = readFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// A program run with `args`, extra environment `env` and its output in
// `log`; finish() waits for it. Everything the child needs is made before
// the fork: the test forks from several threads, and a child of a threaded
// program may not allocate before it executes.
class Child {
public:
    Child(const std::vector<std::string>& args, const std::string& log,
          const std::vector<std::pair<std::string, std::string>>& env = {})
        : log_(log) {
        std::vector<std::string> words = args;
        std::vector<std::string> settings;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string setting = *entry;
            const bool replaced = std::any_of(env.begin(), env.end(), [&](const auto& added) {
                return setting.compare(0, added.first.size() + 1, added.first + "=") == 0;
            });
            if (!replaced) settings.push_back(setting);
        }
        for (const auto& added : env) settings.push_back(added.first + "=" + added.second);
        std::vector<char*> argv, envp;
        for (std::string& word : words) argv.push_back(&word[0]);
        argv.push_back(nullptr);
        for (std::string& setting : settings) envp.push_back(&setting[0]);
        envp.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            const int in = ::open("/dev/null", O_RDONLY);
            const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in < 0 || out < 0) ::_exit(126);
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
    }
    ~Child() {
        if (pid_ > 0 && !done_) {
            ::kill(pid_, SIGKILL);
            finish();
        }
    }
    Outcome finish() {
        if (!done_) {
            int raw = 0;
            ::waitpid(pid_, &raw, 0);
            done_ = true;
            outcome_.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
            outcome_.out = readText(log_);
        }
        return outcome_;
    }

private:
    std::string log_;
    pid_t pid_ = -1;
    bool done_ = false;
    Outcome outcome_;
};

Outcome run(const std::vector<std::string>& args, const std::string& log) { return Child(args, log).finish(); }

int shell(const std::string& command) {
    const int raw = std::system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

std::string shellOutput(const std::string& command) {
    std::string text;
    if (FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r")) {
        char buffer[65536];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, got);
        ::pclose(pipe);
    }
    return text;
}

// --- frames --------------------------------------------------------------

// The same flag and bytes, whatever the timestamps.
bool sameFrame(const StoredFrame& frame, const StoredFrame& other) {
    return frame.keyFrame == other.keyFrame && frame.video == other.video && frame.audio == other.audio;
}

// `frame` is `other` with some of its bytes zero: pages of it that never
// reached the disk, which no structure of the file can show.
bool holedFrame(const StoredFrame& frame, const StoredFrame& other) {
    auto holed = [](const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& whole) {
        if (bytes.size() != whole.size()) return false;
        for (size_t i = 0; i < bytes.size(); ++i) {
            if (bytes[i] != whole[i] && bytes[i] != 0) return false;
        }
        return true;
    };
    return frame.keyFrame == other.keyFrame && holed(frame.video, other.video) && holed(frame.audio, other.audio);
}

// --- the write log --------------------------------------------------------

struct Op {
    enum Kind { Open, Write, Truncate, Sync, Range, Rename, Close, Read, Mark } kind;
    uint64_t seq = 0;
    int64_t timeNs = 0;
    int file = -1;
    int64_t offset = 0;  // write: where; truncate: the length
    int64_t length = 0;  // write: bytes; read: the input's total so far; mark: the value
    uint64_t data = 0;   // write: where its bytes are in the data file; sync: the first line not covered;
                         // mark: the index
    bool truncated = false;

    bool changesFile() const { return kind == Write || kind == Truncate || (kind == Open && truncated); }
};

struct WriteLog {
    std::vector<Op> ops;
    std::vector<uint8_t> data;
    int file = -1;  // the recording's file: the one written most
    std::string problem;
};

WriteLog parseLog(const std::string& logPath, const std::string& dataPath) {
    WriteLog log;
    log.data = readFileBytes(dataPath);
    std::istringstream lines(readText(logPath));
    std::string line;
    std::map<int, int64_t> written;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        Op op;
        std::string kind;
        fields >> op.seq >> op.timeNs >> kind;
        if (kind == "open") {
            op.kind = Op::Open;
            int truncated = 0;
            fields >> op.file >> truncated;
            op.truncated = truncated != 0;
        } else if (kind == "write") {
            op.kind = Op::Write;
            fields >> op.file >> op.offset >> op.length >> op.data;
            written[op.file] += op.length;
        } else if (kind == "truncate") {
            op.kind = Op::Truncate;
            fields >> op.file >> op.offset;
        } else if (kind == "sync") {
            op.kind = Op::Sync;
            fields >> op.file >> op.data;
        } else if (kind == "range") {
            op.kind = Op::Range;
            fields >> op.file;
        } else if (kind == "rename") {
            op.kind = Op::Rename;
            fields >> op.file;
        } else if (kind == "close") {
            op.kind = Op::Close;
            fields >> op.file;
        } else if (kind == "read") {
            op.kind = Op::Read;
            fields >> op.length;
        } else if (kind == "mark") {
            op.kind = Op::Mark;
            fields >> op.data >> op.length;
        } else {
            log.problem = "unknown line: " + line;
            return log;
        }
        if (!fields || op.seq != log.ops.size()) {
            log.problem = "bad line: " + line;
            return log;
        }
        log.ops.push_back(op);
    }
    for (const auto& entry : written) {
        if (log.file < 0 || entry.second > written[log.file]) log.file = entry.first;
    }
    if (written.size() > 1) log.problem = "the recording wrote to more than one file";
    if (log.file < 0) log.problem = "nothing written";
    return log;
}

// A file's bytes after some of the logged operations.
void apply(const WriteLog& log, const Op& op, std::vector<uint8_t>& image) {
    if (op.kind == Op::Open && op.truncated) image.clear();
    if (op.kind == Op::Truncate) image.resize(size_t(op.offset));
    if (op.kind == Op::Write) {
        const size_t end = size_t(op.offset + op.length);
        if (image.size() < end) image.resize(end);
        std::memcpy(image.data() + op.offset, log.data.data() + op.data, size_t(op.length));
    }
}

// --- the recordings -------------------------------------------------------

struct Recording {
    std::string name;  // for messages: "avi, library client, 2 Mbit/s"
    std::string type;
    bool tool = false;
    WriteLog log;
    std::vector<uint8_t> final;
    std::vector<StoredFrame> frames;  // of the complete file
    // When frame i had been handed over: the library's marks (stream time,
    // ms, by line) or the tool's reads of its input (wall time, ns).
    std::vector<uint64_t> markSeq;    // library: the line of frame i's mark
    std::vector<int64_t> markTime;    // library: frame i's timestamp
    std::vector<int64_t> readTimeNs;  // tool: when frame i had been read whole
    std::vector<std::string> pictures;  // GStreamer's checksums of the complete file's pictures
    std::string setupProblem;
};

struct Source {
    std::string label;
    std::string video;  // H.264 elementary stream
    std::string audio;  // raw A-law
    std::string qrf;    // the same recorded, for the library client
    std::vector<uint64_t> frameEnds;
    double kbits = 0;
};

// GStreamer's demuxer and decoder on a file of ours (qrf through its
// conversion to avi): the checksums of its pictures and the bytes of its
// decoded sound; false when a pipeline fails.
bool decode(const std::string& type, const std::string& path, const std::string& scratch,
            std::vector<std::string>& pictures, size_t& soundBytes) {
    std::string file = path;
    if (type == "qrf") {
        file = scratch + "-converted.avi";
        if (run({kTool, "convert", path, file, "-q", "--force"}, scratch + "-convert.txt").status != 0) return false;
    }
    const bool asf = type == "asf";
    // The video into a stream file, the audio decoded to samples; then the
    // stream decoded. The asf demuxer ends its segment at the last frame's
    // time: identity single-segment=true keeps that frame from being
    // clipped. Unbounded queues: one branch must not wait on the other.
    const std::string stream = scratch + "-video.h264";
    const std::string sound = scratch + "-sound.pcm";
    std::remove(stream.c_str());
    std::remove(sound.c_str());
    const std::string queue = " ! queue max-size-buffers=0 max-size-bytes=0 max-size-time=0";
    const std::string pass = asf ? " ! identity single-segment=true" : "";
    if (shell("timeout 60 gst-launch-1.0 -q filesrc location=" + file + (asf ? " ! asfdemux" : " ! avidemux") +
              " name=d d.video_0" + queue + pass + " ! filesink location=" + stream + " d.audio_0" + queue + pass +
              " ! alawdec ! filesink location=" + sound) != 0) {
        return false;
    }
    pictures = checksums(shellOutput("timeout 60 gst-launch-1.0 -q filesrc location=" + stream +
                                     " ! h264parse ! openh264dec ! checksumsink"));
    soundBytes = readFileBytes(sound).size();
    return true;
}

bool haveGStreamer() {
    return shell("command -v gst-launch-1.0") == 0 && shell("gst-inspect-1.0 openh264dec") == 0 &&
           shell("gst-inspect-1.0 checksumsink") == 0;
}

// --- states -----------------------------------------------------------------

struct State {
    enum Kind { InOrder, Torn, Reordered } kind;
    size_t cut;  // the state is the file just before ops[cut] (ops.size(): after the last)
    std::vector<uint8_t> bytes;
    size_t durable = 0;      // leading frames the last sync had made durable
    size_t bounded = 0;      // leading frames older than the bound (every write landed)
    bool checkHeader = false;  // a final header must come with the whole file
    bool decode = false;       // by GStreamer too
    std::string label;
};

const char* kindName(State::Kind kind) {
    return kind == State::InOrder ? "in order" : kind == State::Torn ? "torn" : "reordered";
}

// Leading frames of the complete file whose bytes `image` holds.
size_t framesHeld(const Recording& recording, const std::vector<uint8_t>& image) {
    size_t count = 0;
    for (const StoredFrame& frame : recording.frames) {
        if (frame.end > image.size() || !std::equal(image.begin() + long(frame.offset), image.begin() + long(frame.end),
                                                    recording.final.begin() + long(frame.offset))) {
            break;
        }
        ++count;
    }
    return count;
}

class StateBuilder {
public:
    explicit StateBuilder(const Recording& recording) : recording_(recording), log_(recording.log) {
        for (const Op& op : log_.ops) anySync_ = anySync_ || (op.kind == Op::Sync && op.file == log_.file);
        findHeader();
    }

    size_t headerBytes() const { return header_.size(); }

    // Every in-order and torn state, and the reordered ones of a seeded
    // sample of the cuts.
    std::vector<State> build() {
        std::vector<State> states;
        std::vector<size_t> cuts;
        for (size_t i = 0; i < log_.ops.size(); ++i) {
            if (mine(log_.ops[i]) && (log_.ops[i].changesFile() || log_.ops[i].kind == Op::Sync ||
                                      log_.ops[i].kind == Op::Rename)) {
                cuts.push_back(i);
            }
        }
        cuts.push_back(log_.ops.size());
        std::vector<uint8_t> image;
        size_t applied = 0;
        std::vector<size_t> reorderable;
        for (size_t cut : cuts) {
            for (; applied < cut; ++applied) {
                if (mine(log_.ops[applied])) apply(log_, log_.ops[applied], image);
            }
            states.push_back(make(State::InOrder, cut, image));
            if (cut < log_.ops.size() && log_.ops[cut].kind == Op::Write && log_.ops[cut].length > int64_t(kPage)) {
                // The first half of the write's pages landed.
                const Op& op = log_.ops[cut];
                const int64_t pagesEnd = (op.offset + op.length) / int64_t(kPage) * int64_t(kPage);
                const int64_t firstPage = (op.offset + int64_t(kPage) - 1) / int64_t(kPage) * int64_t(kPage);
                const int64_t tornEnd = firstPage + (pagesEnd - firstPage) / int64_t(kPage) / 2 * int64_t(kPage);
                if (tornEnd > op.offset) {
                    std::vector<uint8_t> torn = image;
                    Op part = op;
                    part.length = tornEnd - op.offset;
                    apply(log_, part, torn);
                    states.push_back(make(State::Torn, cut, std::move(torn)));
                }
            }
            if (unsynced(cut).size() >= 2) reorderable.push_back(cut);
        }
        // Reordered states: always at the cuts right before a sync or the
        // rename (the most is in flight there), the rest a seeded sample.
        std::mt19937 random(kSeed + uint32_t(std::hash<std::string>()(recording_.name)));
        std::vector<size_t> chosen;
        for (size_t cut : reorderable) {
            if (cut < log_.ops.size() && (log_.ops[cut].kind == Op::Sync || log_.ops[cut].kind == Op::Rename)) {
                chosen.push_back(cut);
            }
        }
        std::vector<size_t> rest;
        for (size_t cut : reorderable) {
            if (std::find(chosen.begin(), chosen.end(), cut) == chosen.end()) rest.push_back(cut);
        }
        std::shuffle(rest.begin(), rest.end(), random);
        for (size_t i = 0; i < rest.size() && chosen.size() < kReorderedCuts; ++i) chosen.push_back(rest[i]);
        std::sort(chosen.begin(), chosen.end());
        for (size_t cut : chosen) {
            const std::vector<uint8_t> base = syncedImage(cut);
            const std::vector<size_t> later = unsynced(cut);
            // A random subset of the later writes, each whole, in their order.
            std::vector<uint8_t> some = base;
            for (size_t index : later) {
                if (random() % 2 == 0) apply(log_, log_.ops[index], some);
            }
            states.push_back(make(State::Reordered, cut, std::move(some)));
            // A random subset of the pages they made dirty, each as it is at
            // the cut.
            std::vector<uint8_t> now;
            for (size_t i = 0; i < cut; ++i) {
                if (mine(log_.ops[i])) apply(log_, log_.ops[i], now);
            }
            std::vector<uint8_t> pages = base;
            for (size_t page = 0; page * kPage < now.size(); ++page) {
                const size_t from = page * kPage;
                const size_t to = std::min(now.size(), from + kPage);
                const bool dirty = to > base.size() || !std::equal(now.begin() + long(from), now.begin() + long(to),
                                                                   base.begin() + long(from));
                if (!dirty || random() % 2 != 0) continue;
                if (pages.size() < to) pages.resize(to);
                std::copy(now.begin() + long(from), now.begin() + long(to), pages.begin() + long(from));
            }
            states.push_back(make(State::Reordered, cut, std::move(pages)));
        }
        // The same bytes with the same demands are checked once.
        std::set<std::tuple<size_t, size_t, size_t, bool>> seen;
        std::vector<State> distinct;
        for (State& state : states) {
            const size_t hash = std::hash<std::string>()(std::string(state.bytes.begin(), state.bytes.end()));
            if (seen.insert({hash, state.durable, state.bounded, state.checkHeader}).second) {
                distinct.push_back(std::move(state));
            }
        }
        // GStreamer decodes the complete file and a seeded sample of the
        // others (those whose repaired frames are all whole).
        const bool all = std::getenv("ZENTAP_CRASH_STATES_DECODE_ALL") != nullptr;
        std::vector<size_t> order(distinct.size() - 1);
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::shuffle(order.begin(), order.end(), random);
        for (size_t i = 0; i < order.size() && (all || i < kDecodedStates); ++i) distinct[order[i]].decode = true;
        distinct.back().decode = true;
        return distinct;
    }

    // The line of the last sync of the file before the cut, and the first
    // line it does not cover; 0 when there is none.
    uint64_t syncedBefore(size_t cut) const {
        uint64_t covers = 0;
        for (size_t i = 0; i < cut; ++i) {
            const Op& op = log_.ops[i];
            if (op.kind == Op::Sync && op.file == log_.file) covers = std::max(covers, op.data);
        }
        return covers;
    }

    std::vector<uint8_t> syncedImage(size_t cut) const {
        const uint64_t covers = syncedBefore(cut);
        std::vector<uint8_t> image;
        for (size_t i = 0; i < covers && i < cut; ++i) {
            if (mine(log_.ops[i])) apply(log_, log_.ops[i], image);
        }
        return image;
    }

    // Lines changing the file after what the last sync covers, before the cut.
    std::vector<size_t> unsynced(size_t cut) const {
        std::vector<size_t> lines;
        for (size_t i = syncedBefore(cut); i < cut; ++i) {
            if (mine(log_.ops[i]) && log_.ops[i].changesFile()) lines.push_back(i);
        }
        return lines;
    }

    // The state "claims" the final file: every byte the recording wrote
    // over with its final value holds that value.
    bool hasFinalHeader(const std::vector<uint8_t>& bytes) const {
        if (header_.empty()) return false;
        for (size_t at : header_) {
            if (at >= bytes.size() || bytes[at] != recording_.final[at]) return false;
        }
        return true;
    }

private:
    bool mine(const Op& op) const { return op.file == log_.file; }

    // Bytes the recording wrote again, whose final value differs from the
    // first: the size fields, counts and flags of the final header.
    void findHeader() {
        std::vector<uint8_t> first;
        std::vector<bool> written;
        for (const Op& op : log_.ops) {
            if (!mine(op) || op.kind != Op::Write) continue;
            const size_t end = size_t(op.offset + op.length);
            if (first.size() < end) {
                first.resize(end);
                written.resize(end);
            }
            for (size_t at = size_t(op.offset); at < end; ++at) {
                if (written[at]) continue;
                written[at] = true;
                first[at] = log_.data[op.data + (at - size_t(op.offset))];
            }
        }
        for (size_t at = 0; at < recording_.final.size() && at < first.size(); ++at) {
            if (first[at] != recording_.final[at]) header_.insert(at);
        }
    }

    State make(State::Kind kind, size_t cut, std::vector<uint8_t> bytes) {
        State state;
        state.kind = kind;
        state.cut = cut;
        state.durable = framesHeld(recording_, syncedImage(cut));
        if (kind != State::Reordered) state.bounded = boundedFrames(cut);
        // A writer that syncs promises that order on the disk; one that does
        // not (the library) the order of its writes.
        state.checkHeader = kind != State::Reordered || anySync_;
        state.bytes = std::move(bytes);
        std::ostringstream label;
        label << recording_.name << ", " << kindName(kind) << " state before line " << cut << " of "
              << log_.ops.size() << " (" << state.bytes.size() << " bytes)";
        state.label = label.str();
        return state;
    }

    // Leading frames older than the bound at the cut.
    size_t boundedFrames(size_t cut) const {
        if (cut >= log_.ops.size()) return recording_.frames.size();  // after the stop: every frame
        size_t count = 0;
        if (!recording_.tool) {
            // The last block handed over before the cut.
            int64_t last = -1;
            for (size_t i = 0; i < recording_.markSeq.size() && recording_.markSeq[i] < cut; ++i) {
                last = recording_.markTime[i];
            }
            while (count < recording_.markTime.size() && last >= 0 &&
                   recording_.markTime[count] + kBoundMs + kFrameMs <= last) {
                ++count;
            }
        } else {
            const int64_t at = log_.ops[cut].timeNs;
            while (count < recording_.readTimeNs.size() && recording_.readTimeNs[count] >= 0 &&
                   recording_.readTimeNs[count] + (kBoundMs + kFrameMs + kWallSlackMs) * 1000000 <= at) {
                ++count;
            }
        }
        return count;
    }

    const Recording& recording_;
    const WriteLog& log_;
    bool anySync_ = false;
    std::set<size_t> header_;
};

// --- the test -----------------------------------------------------------------

struct Case {
    const char* type;
    bool tool;
    bool high;  // else the low rate
};

std::string caseName(const Case& c);

void PrintTo(const Case& c, std::ostream* out) { *out << caseName(c); }

std::vector<Case> cases() {
    std::vector<Case> all;
    for (const char* type : {"asf", "avi", "qrf"}) {
        for (bool tool : {false, true}) {
            for (bool high : {false, true}) all.push_back({type, tool, high});
        }
    }
    return all;
}

std::string caseName(const Case& c) {
    return std::string(c.type) + (c.tool ? "_tool" : "_library") + (c.high ? "_high_rate" : "_low_rate");
}

class CrashStates : public ::testing::TestWithParam<Case> {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        gstreamer_ = haveGStreamer();
    }

    static void TearDownTestSuite() {
        sources_.clear();
        delete dir_;
        dir_ = nullptr;
    }

    // Low: the bundled sample (320x240, with its A-law about 125 kbit/s),
    // three times over: 30 s. High: a 640x480 picture of noise at about
    // 2 Mbit/s with the same sound, 10 s (one encoder thread: the same
    // stream every time). Made once per program, when a recording first
    // needs it.
    static const Source& source(bool high) {
        const auto found = sources_.find(high);
        if (found != sources_.end()) return found->second;
        const std::vector<uint8_t> sample = readFileBytes(kSampleVideo);
        const std::vector<uint8_t> sampleAudio = wavData(readFileBytes(kSampleAudio));
        if (!high) {
            std::vector<uint8_t> video, audio;
            for (int i = 0; i < 3; ++i) {
                video.insert(video.end(), sample.begin(), sample.end());
                audio.insert(audio.end(), sampleAudio.begin(), sampleAudio.end());
            }
            return sources_[high] = makeSource("low", video, audio);
        }
        const std::string made = dir_->file("high-made.h264");
        if (shell("command -v gst-launch-1.0") == 0 && shell("gst-inspect-1.0 x264enc") == 0 &&
            shell("gst-launch-1.0 -q videotestsrc num-buffers=250 pattern=snow"
                  " ! video/x-raw,width=640,height=480,framerate=25/1"
                  " ! x264enc bitrate=2000 key-int-max=25 bframes=0 speed-preset=ultrafast tune=zerolatency threads=1"
                  " ! video/x-h264,stream-format=byte-stream,profile=baseline ! filesink location=" + made) == 0) {
            return sources_[high] = makeSource("high", readFileBytes(made), sampleAudio);
        }
        return sources_[high] = Source{};
    }

    static Source makeSource(const std::string& label, const std::vector<uint8_t>& video,
                             const std::vector<uint8_t>& audio) {
        Source source;
        source.label = label;
        source.video = dir_->file(label + ".h264");
        source.audio = dir_->file(label + ".alaw");
        source.qrf = dir_->file(label + ".qrf");
        writeFileBytes(source.video, video);
        writeFileBytes(source.audio, audio);
        zentap_tool::EsReader reader;
        if (reader.open(source.video)) {
            zentap_tool::AccessUnit unit;
            while (reader.next(unit) > 0) source.frameEnds.push_back(unit.offset + unit.size);
        }
        if (!source.frameEnds.empty()) {
            source.kbits = double(video.size() + std::min<size_t>(audio.size(), source.frameEnds.size() * 320)) * 8 /
                           (double(source.frameEnds.size()) * kFrameMs);
        }
        if (run({kTool, "record", source.video, "--audio", source.audio, "-o", source.qrf, "-q"},
                dir_->file(label + "-record.txt"))
                .status != 0) {
            source.qrf.clear();
        }
        return source;
    }

    static std::string rateName(const Source& source) {
        char text[64];
        std::snprintf(text, sizeof text, "%s rate (%.0f kbit/s)", source.label.c_str(), source.kbits);
        return text;
    }

    static std::vector<std::pair<std::string, std::string>> logEnvironment(const std::string& base,
                                                                           const std::string& watch,
                                                                           const std::string& input) {
        return {{"LD_PRELOAD", kWriteLog},
                {"ZENTAP_WRITE_LOG", base + ".log"},
                {"ZENTAP_WRITE_LOG_DATA", base + ".data"},
                {"ZENTAP_WRITE_LOG_WATCH", watch},
                {"ZENTAP_WRITE_LOG_INPUT", input}};
    }

    // Reads back the complete file and the log of a recording.
    static void finishRecording(Recording& recording, const std::string& base, const std::string& output) {
        recording.log = parseLog(base + ".log", base + ".data");
        if (!recording.log.problem.empty()) {
            recording.setupProblem = recording.log.problem;
            return;
        }
        recording.final = readFileBytes(output);
        std::vector<uint8_t> replayed;
        for (const Op& op : recording.log.ops) {
            if (op.file == recording.log.file) apply(recording.log, op, replayed);
        }
        if (replayed != recording.final) {
            recording.setupProblem = "the log does not give the file as it is on the disk";
            return;
        }
        std::string problem;
        if (!StoredFrames_read(recording.type, output, recording.frames, problem)) {
            recording.setupProblem = "the complete recording does not read: " + problem;
            return;
        }
        if (gstreamer_) {
            size_t sound = 0;
            if (!decode(recording.type, output, base + "-reference", recording.pictures, sound) ||
                recording.pictures.size() != recording.frames.size()) {
                recording.setupProblem = "GStreamer does not decode the complete recording";
            }
        }
    }

    static Recording recordWithClient(const Case& c) {
        Recording recording;
        recording.type = c.type;
        const Source& source = CrashStates::source(c.high);
        recording.name = std::string(c.type) + ", library client, " + rateName(source);
        if (source.qrf.empty()) {
            recording.setupProblem = "no " + source.label + "-rate source";
            return recording;
        }
        const std::string base = dir_->file(caseName(c));
        const std::string output = base + "." + c.type;
        const Outcome client = Child({kClient, c.type, source.qrf, output}, base + "-client.txt",
                                     logEnvironment(base, output, ""))
                                   .finish();
        if (client.status != 0) {
            recording.setupProblem = "the client failed: " + client.out;
            return recording;
        }
        finishRecording(recording, base, output);
        for (const Op& op : recording.log.ops) {
            if (op.kind != Op::Mark) continue;
            recording.markSeq.push_back(op.seq);
            recording.markTime.push_back(op.length);
        }
        if (recording.setupProblem.empty() && recording.markSeq.size() != recording.frames.size()) {
            recording.setupProblem = std::to_string(recording.markSeq.size()) + " blocks sent, " +
                                     std::to_string(recording.frames.size()) + " frames recorded";
        }
        return recording;
    }

    // The tool records the first 8 s of the source from a FIFO that gets
    // each frame at its time, with a sync every second where it has
    // --sync-interval.
    static Recording recordWithTool(const Case& c) {
        Recording recording;
        recording.type = c.type;
        recording.tool = true;
        const Source& source = CrashStates::source(c.high);
        recording.name = std::string(c.type) + ", tool from a FIFO, " + rateName(source);
        if (source.frameEnds.size() < 200) {
            recording.setupProblem = "no " + source.label + "-rate source";
            return recording;
        }
        const std::vector<uint64_t> ends(source.frameEnds.begin(), source.frameEnds.begin() + 200);
        const std::vector<uint8_t> video = readFileBytes(source.video);
        const std::string base = dir_->file(caseName(c));
        const std::string fifo = base + ".fifo";
        const std::string output = base + "." + c.type;
        if (::mkfifo(fifo.c_str(), 0644) != 0) {
            recording.setupProblem = "no FIFO";
            return recording;
        }
        std::vector<std::string> args = {kTool, "record", fifo, "--audio", source.audio, "-o", output, "-q"};
        if (syncInterval()) args.insert(args.end(), {"--sync-interval", "1"});
        Child tool(args, base + "-tool.txt", logEnvironment(base, output, fifo));
        const int feed = ::open(fifo.c_str(), O_WRONLY);
        if (feed < 0) {
            recording.setupProblem = "the FIFO does not open";
            return recording;
        }
        const auto start = std::chrono::steady_clock::now();
        uint64_t done = 0;
        for (size_t i = 0; i < ends.size(); ++i) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(kFrameMs * int64_t(i)));
            while (done < ends[i]) {
                const ssize_t wrote = ::write(feed, video.data() + done, ends[i] - done);
                if (wrote <= 0) break;
                done += uint64_t(wrote);
            }
        }
        ::close(feed);
        const Outcome outcome = tool.finish();
        if (outcome.status != 0) {
            recording.setupProblem = "the tool failed: " + outcome.out;
            return recording;
        }
        finishRecording(recording, base, output);
        // A frame is whole once the start code after it and the byte that
        // tells its kind are in, the last one at the end of the input.
        for (size_t i = 0; i < ends.size(); ++i) {
            const uint64_t need = i + 1 < ends.size() ? ends[i] + 5 : ends[i];
            int64_t at = -1;
            for (const Op& op : recording.log.ops) {
                if (op.kind == Op::Read && uint64_t(op.length) >= need) {
                    at = op.timeNs;
                    break;
                }
            }
            recording.readTimeNs.push_back(at);
        }
        if (recording.setupProblem.empty() && recording.frames.size() != ends.size()) {
            recording.setupProblem = std::to_string(ends.size()) + " frames fed, " +
                                     std::to_string(recording.frames.size()) + " recorded";
        }
        return recording;
    }

    static bool syncInterval() {
        static const bool has = shellOutput(kTool + " record --help").find("--sync-interval") != std::string::npos;
        return has;
    }

    // Checks one state; the messages go to `failures`.
    static void check(const Recording& recording, const StateBuilder& builder, const State& state, size_t number,
                      std::vector<std::string>& failures, std::atomic<unsigned>& decoded) {
        const std::string& type = recording.type;
        const std::string base = dir_->file(caseName(currentCase_) + "-state" + std::to_string(number));
        const std::string cut = base + "." + type;
        const std::string repaired = base + "-repaired." + type;
        // ZENTAP_CRASH_STATES_KEEP names a directory that gets a copy of
        // each state that fails, to look at.
        const char* keep = std::getenv("ZENTAP_CRASH_STATES_KEEP");
        bool kept = false;
        auto fail = [&](const std::string& what) {
            failures.push_back(state.label + ": " + what);
            if (keep != nullptr && !kept) {
                kept = true;
                writeFileBytes(std::string(keep) + "/" + caseName(currentCase_) + "-state" + std::to_string(number) +
                                   "." + type,
                               state.bytes);
            }
        };
        if (!writeFileBytes(cut, state.bytes)) return fail("cannot write the state");
        if (state.checkHeader && builder.hasFinalHeader(state.bytes) && state.bytes != recording.final) {
            fail("the header has its final form, the file lacks data it describes (" +
                 std::to_string(state.bytes.size()) + " of " + std::to_string(recording.final.size()) + " bytes)");
        }
        const size_t needed = std::max(state.durable, state.bounded);
        const Outcome repair = run({kTool, "repair", cut, "-o", repaired}, base + "-repair.txt");
        if (repair.status != 0) {
            if (repair.status != 1) fail("repair did not end with a message: " + repair.out);
            if (needed > 0) fail("repair failed, " + std::to_string(needed) + " frames were due: " + repair.out);
            std::remove(cut.c_str());
            return;
        }
        const Outcome inspect = run({kTool, "inspect", repaired}, base + "-inspect.txt");
        if (inspect.status != 0) fail("the repaired file does not inspect consistent:\n" + inspect.out);
        std::vector<StoredFrame> frames;
        std::string problem;
        if (!StoredFrames_read(type, repaired, frames, problem)) fail("the repaired file does not read: " + problem);
        // Only frames of the recording, in its order; where writes landed out
        // of order, frames past the durable ones may have holes.
        std::vector<size_t> index;
        std::vector<bool> whole;
        size_t next = 0;
        for (const StoredFrame& frame : frames) {
            const size_t from = next;
            while (next < recording.frames.size() && !sameFrame(frame, recording.frames[next])) ++next;
            bool holed = false;
            if (next == recording.frames.size() && state.kind == State::Reordered) {
                next = from;
                while (next < recording.frames.size() && !holedFrame(frame, recording.frames[next])) ++next;
                holed = true;
            }
            if (next == recording.frames.size()) {
                std::ostringstream what;
                what << "repair kept a frame that is not one of the recording's, after " << index.size()
                     << " that are: " << frame.video.size() << " bytes of video, " << frame.audio.size()
                     << " of audio";
                if (from < recording.frames.size()) {
                    const StoredFrame& due = recording.frames[from];
                    what << " where frame " << from << " has " << due.video.size() << " and " << due.audio.size();
                    if (frame.audio.empty() && !due.audio.empty() && frame.video.size() == due.video.size()) {
                        what << ": its video without its audio";
                    }
                }
                fail(what.str() + " (" + repair.out + ")");
                break;
            }
            index.push_back(next++);
            whole.push_back(!holed);
        }
        size_t leading = 0;
        while (leading < index.size() && index[leading] == leading && whole[leading]) ++leading;
        if (leading < state.durable) {
            fail("repair kept " + std::to_string(leading) + " of the " + std::to_string(state.durable) +
                 " leading frames the last sync had made durable (" + repair.out + ")");
        }
        if (leading < state.bounded) {
            fail("repair kept " + std::to_string(leading) + " of the " + std::to_string(state.bounded) +
                 " leading frames older than the bound before the cut (" + repair.out + ")");
        }
        if (state.decode && gstreamer_ && !frames.empty() && index.size() == frames.size() &&
            std::find(whole.begin(), whole.end(), false) == whole.end()) {
            ++decoded;
            std::vector<std::string> pictures;
            size_t sound = 0;
            if (!decode(type, repaired, base, pictures, sound)) return fail("GStreamer does not decode the repaired file");
            bool same = pictures.size() == frames.size();
            for (size_t i = 0; same && i < frames.size(); ++i) same = pictures[i] == recording.pictures[index[i]];
            if (!same) {
                fail("GStreamer decodes " + std::to_string(pictures.size()) + " pictures of the " +
                     std::to_string(frames.size()) + " frames kept, or other ones");
            }
            size_t audioBytes = 0;
            for (const StoredFrame& frame : frames) audioBytes += frame.audio.size();
            // Where repair left frames out, a qrf file's conversion fills the
            // gap in its timeline with silence.
            const bool contiguous = index.empty() || index.back() == index.size() - 1;
            if (contiguous ? sound != 2 * audioBytes : sound < 2 * audioBytes) {
                fail("GStreamer decodes " + std::to_string(sound) + " bytes of sound for " +
                     std::to_string(audioBytes) + " A-law bytes");
            }
        }
        std::remove(cut.c_str());
        std::remove(repaired.c_str());
    }

    static TempDir* dir_;
    static bool gstreamer_;
    static std::map<bool, Source> sources_;
    static Case currentCase_;
};

TempDir* CrashStates::dir_ = nullptr;
bool CrashStates::gstreamer_ = false;
std::map<bool, Source> CrashStates::sources_;
Case CrashStates::currentCase_;

TEST_P(CrashStates, EveryStateRepairsKeepingWhatWasDurableAndWhatTheBoundDue) {
    currentCase_ = GetParam();
    if (currentCase_.high && source(true).frameEnds.empty()) GTEST_SKIP() << "no x264enc for the high-rate source";
    const Recording recording = currentCase_.tool ? recordWithTool(currentCase_) : recordWithClient(currentCase_);
    ASSERT_EQ(recording.setupProblem, "") << recording.name;
    StateBuilder builder(recording);
    const std::vector<State> states = builder.build();

    // The tool's final name comes after every byte is durable.
    const std::vector<Op>& ops = recording.log.ops;
    size_t renames = 0;
    for (size_t i = 0; i < ops.size(); ++i) {
        if (ops[i].kind != Op::Rename || ops[i].file != recording.log.file) continue;
        ++renames;
        const std::vector<uint8_t> synced = builder.syncedImage(i);
        EXPECT_TRUE(synced == recording.final) << recording.name << ": renamed to its final name at line " << i
                                               << " with " << synced.size() << " of its " << recording.final.size()
                                               << " bytes synced (or other bytes)";
    }
    EXPECT_EQ(renames, recording.tool ? 1u : 0u) << recording.name << ": the renames the log saw";

    std::vector<std::vector<std::string>> failures(kWorkers);
    std::atomic<size_t> next{0};
    std::atomic<unsigned> decoded{0};
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&, w] {
            for (size_t i = next++; i < states.size(); i = next++) check(recording, builder, states[i], i, failures[w], decoded);
        });
    }
    for (std::thread& worker : workers) worker.join();
    size_t shown = 0, failed = 0;
    for (const auto& list : failures) {
        for (const std::string& failure : list) {
            ++failed;
            if (shown++ < 12) ADD_FAILURE() << failure;
        }
    }
    EXPECT_EQ(failed, 0u) << recording.name << ": " << failed << " failures, the first " << std::min<size_t>(shown, 12)
                          << " above";

    unsigned counts[3] = {};
    for (const State& state : states) ++counts[state.kind];
    size_t writes = 0, syncs = 0;
    for (const Op& op : ops) {
        writes += op.kind == Op::Write && op.file == recording.log.file;
        syncs += op.kind == Op::Sync && op.file == recording.log.file;
    }
    std::ostringstream line;
    line << "crash states, " << recording.name << ": " << states.size() << " (" << counts[0] << " in order, "
         << counts[1] << " torn, " << counts[2] << " reordered), " << decoded.load() << " decoded by GStreamer; "
         << recording.frames.size() << " frames, " << writes << " writes, " << syncs << " syncs, "
         << builder.headerBytes() << " header bytes rewritten" << (failed ? "; FAILED " + std::to_string(failed) : "");
    std::printf("%s\n", line.str().c_str());
}

INSTANTIATE_TEST_SUITE_P(Recordings, CrashStates, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& param) { return caseName(param.param); });

}  // namespace
