/*
 * Cuts event files out of a running recording: step() stores each frame in a ring, collects
 * triggers from a signal counter and a polled descriptor, and then ends, opens or extends an
 * event. An open event is a FrameSender writing into an OutputFile; a null sender_ means that none
 * is open. Failures come back as a bool and a text, which frame() and finish() hand to abandon(),
 * so the caller's recording is not stopped. The streams and the clock must be set before the first
 * frame, since begin() uses both.
 */
#include "cli/events.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "cli/posix_io.h"
#include "quoted_name.h"

namespace zentap_tool {

namespace {

// A count rather than a flag, so two signals between frames give two triggers. It is atomic
// because a signal handler could not take a lock.
std::atomic<unsigned> userSignals{0};

#if !defined(_WIN32)
void onUserSignal(int) { userSignals.fetch_add(1, std::memory_order_relaxed); }
#endif

constexpr size_t kMaxPendingTriggers = 64;
// Characters past this length are dropped up to the newline, so input without newlines cannot fill
// memory.
constexpr size_t kMaxTriggerLine = 256;

// Turns " event\r" from a file with CRLF line ends into "event". Blanks alone give an empty
// string, which takeTriggers() passes over silently.
std::string trimmed(const std::string& text) {
    const size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos) return std::string();
    const size_t end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

}  // namespace

EventRecorder::EventRecorder(const SegmentNames& names, const EventSettings& settings, VideoCodec codec,
                             std::ostream& warnings)
    : names_(names), settings_(settings), codec_(codec), warnings_(&warnings), ring_(settings.preRollMs), parameterSets_(codec) {}

// Does not commit: an event becomes a finished file only through end(), so finish() has to run
// first.
EventRecorder::~EventRecorder() {
    if (triggerFd_ >= 0) ::close(triggerFd_);
    // An event still open when the recording ends early keeps what it wrote.
    if (sender_ != nullptr) sender_->stop();
    if (output_ != nullptr && output_->holdsPartial()) output_->keep();
}

void EventRecorder::setStreams(const StreamSetup& setup) {
    setup_ = setup;
    // A known extension in the pattern wins over the recording's container, and the video type
    // changes with it, as it depends on both container and codec.
    const Container own = Container_fromPath(names_.pattern());
    if (own != Container::Unknown) {
        setup_.container = own;
        setup_.videoType = Container_videoType(own, codec_);
    }
}

bool EventRecorder::open(std::string& problem) {
#if !defined(_WIN32)
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onUserSignal;
    sigemptyset(&action.sa_mask);
    // A read of the input goes on where the signal found it.
    action.sa_flags = SA_RESTART;
    // By default SIGUSR1 would end the process, so the handler is installed even when a trigger
    // file is given too.
    sigaction(SIGUSR1, &action, nullptr);
#endif
    if (settings_.trigger.empty()) return true;
    // Without waiting: a FIFO opens without a writer, and reads of it and of
    // a file return what has come so far.
    triggerFd_ = ::open(settings_.trigger.c_str(), O_RDONLY | O_CLOEXEC | O_BINARY
#if !defined(_WIN32)
                                                       | O_NONBLOCK
#endif
    );
    if (triggerFd_ < 0) {
        problem = std::string("the trigger cannot be opened: ") + std::strerror(errno);
        return false;
    }
    return true;
}

void EventRecorder::takeTriggers(uint32_t now, std::vector<uint32_t>& times) {
    times.clear();
    // Reading and zeroing in one step loses no signal: one that lands during the loop counts for
    // the next frame.
    for (unsigned count = userSignals.exchange(0, std::memory_order_relaxed); count > 0; --count) times.push_back(now);
    if (triggerFd_ >= 0) {
        char buffer[512];
        for (;;) {
            const auto got = ::read(triggerFd_, buffer, sizeof buffer);
            // Zero is the end of a file or a FIFO without a writer, negative an error such as
            // nothing to read yet. The descriptor stays open, and the next frame tries again.
            if (got <= 0) break;
            for (ssize_t i = 0; i < got; ++i) {
                if (buffer[i] != '\n') {
                    // Unfinished text stays in pendingText_ across calls, so "eve" now and "nt\n"
                    // at a later frame still make one trigger.
                    if (pendingText_.size() < kMaxTriggerLine) pendingText_ += buffer[i];
                    continue;
                }
                const std::string line = trimmed(pendingText_);
                pendingText_.clear();
                if (line == "event") {
                    times.push_back(now);
                } else if (line.compare(0, 6, "event ") == 0) {
                    int64_t at = 0;
                    std::string problem;
                    // A time already past goes into the list as well; the loop below takes it out
                    // in this same call.
                    if (Time_parseIso(trimmed(line.substr(6)), at, problem) &&
                        pendingTimes_.size() < kMaxPendingTriggers) {
                        pendingTimes_.push_back(at);
                    } else if (warnings_ != nullptr) {
                        *warnings_ << "zentap: warning: trigger line " << Name_quoted(line) << " left out: "
                                   << (problem.empty() ? "too many triggers ahead" : problem) << '\n';
                    }
                } else if (!line.empty() && warnings_ != nullptr) {
                    *warnings_ << "zentap: warning: trigger line " << Name_quoted(line)
                               << " left out (a trigger is \"event\" or \"event TIME\")\n";
                }
            }
        }
    }
    // Times are compared as UTC: with clockMs_ 1,000,000 and a frame at 4000, a line naming
    // 1,003,000 is due and gives stream time 3000.
    const int64_t nowUtc = clockMs_ + now;
    for (size_t k = 0; k < pendingTimes_.size();) {
        if (pendingTimes_[k] > nowUtc) {
            ++k;
            continue;
        }
        const int64_t at = pendingTimes_[k] - clockMs_;
        // A time before the stream's start becomes 0, as a negative one would wrap to a huge
        // unsigned value.
        times.push_back(at < 0 ? 0 : static_cast<uint32_t>(at));
        pendingTimes_.erase(pendingTimes_.begin() + static_cast<std::ptrdiff_t>(k));
    }
}

// Needs an open sender and an entry in files_. The entry changes only after success, so `frames`
// counts what was really sent.
bool EventRecorder::send(uint8_t* block, size_t videoLength, uint16_t audioLength, uint32_t timestamp,
                         bool keyFrame, std::string& problem) {
    EventFile& file = files_.back();
    const int32_t result = sender_->sendBlock(block, videoLength, audioLength, timestamp, keyFrame);
    if (sender_->sendFailed(result, file.frames, problem)) return false;
    if (file.frames == 0) file.firstTimestamp = timestamp;
    file.lastTimestamp = timestamp;
    ++file.frames;
    return true;
}

// Writes the ring from the chosen key frame on, including the frame step() has just pushed. True
// does not prove that a file was opened; sender_ tells.
bool EventRecorder::begin(uint32_t trigger, std::string& problem) {
    // With a pre-roll of 5000, a trigger at 12000 gives 7000 and one at 3000 gives 0 instead of
    // wrapping.
    const uint32_t from = trigger > settings_.preRollMs ? trigger - settings_.preRollMs : 0;
    const size_t start = ring_.startFor(from);
    if (start == ring_.size()) return true;  // no key frame yet: the next trigger tries again
    const RingFrame& first = ring_.frame(start);
    const int64_t utc = clockMs_ + first.timestamp;
    // Division rounds towards zero, so a time before 1970 is lowered to the second it falls in:
    // -500 ms gives -1, not 0.
    const int64_t seconds = utc / 1000 - (utc % 1000 < 0 ? 1 : 0);
    // A name in use is passed over for the next number, or the next "-N".
    EventFile file;
    output_ = std::make_unique<OutputFile>();
    for (uint32_t clash = 0;; ++clash) {
        file.path = names_.name(number_, seconds, clash);
        if (names_.hasNumber()) ++number_;
        if (!File_exists(file.path) && output_->prepare(file.path, false, problem)) break;
        // The limit ends the search when no other name helps, as in a directory that cannot be
        // written.
        if (clash > 1000) {
            problem = Name_quoted(file.path) + ": " + (problem.empty() ? "exists" : problem);
            return false;
        }
        problem.clear();
        output_ = std::make_unique<OutputFile>();
    }
    sender_ = std::make_unique<FrameSender>();
    if (!sender_->begin(*output_, setup_, problem)) return false;
    files_.push_back(file);
    lastTrigger_ = trigger;
    for (size_t k = start; k < ring_.size(); ++k) {
        const RingFrame f = ring_.frame(k);
        uint8_t* block = ring_.block(k);
        uint8_t* video = block + FRAME_HEADER_SIZE;
        size_t missing = 0;
        if (k == start && !parameterSets_.observe(video, f.videoLength)) {
            missing = parameterSets_.missingSize(video, f.videoLength);
        }
        if (missing == 0) {
            if (!send(block, f.videoLength, f.audioLength, f.timestamp, f.keyFrame, problem)) return false;
            continue;
        }
        // The event's file opens with the parameter sets a camera sent once.
        withHeaders_.resize(FRAME_HEADER_SIZE + f.videoLength + missing + f.audioLength);
        // The audio has to follow the video directly, so it is placed by the length insertInto()
        // returns, not by the old one.
        const size_t length = parameterSets_.insertInto(video, f.videoLength, withHeaders_.data() + FRAME_HEADER_SIZE);
        std::memcpy(withHeaders_.data() + FRAME_HEADER_SIZE + length, video + f.videoLength, f.audioLength);
        if (!send(withHeaders_.data(), length, f.audioLength, f.timestamp, f.keyFrame, problem)) return false;
    }
    return true;
}

// With no event open this succeeds and does nothing. On failure the members not yet reset are left
// for abandon() to clear up.
bool EventRecorder::end(std::string& problem) {
    if (sender_ == nullptr) return true;
    if (!sender_->finish(problem)) return false;
    sender_.reset();
    if (!output_->commit(problem)) return false;
    output_.reset();
    return true;
}

// Leaves sender_ and output_ empty, which lets the next trigger start afresh. The sender goes
// first, as it writes into the output.
void EventRecorder::abandon(const std::string& problem) {
    ++failures_;
    std::string why = problem;
    if (sender_ != nullptr) sender_->stop();
    sender_.reset();
    if (output_ != nullptr) {
        if (output_->holdsPartial()) {
            output_->keep();
            why += "; what reached the disk is kept in " + Name_quoted(output_->temporaryPath()) +
                   ", for \"zentap repair\"";
        }
        output_.reset();
    }
    if (warnings_ != nullptr) {
        *warnings_ << "zentap: warning: event " << (files_.empty() ? std::string() : Name_quoted(files_.back().path))
                   << ": " << why << "; the recording goes on\n";
    }
}

void EventRecorder::frame(const uint8_t* block, size_t videoLength, uint16_t audioLength, uint32_t timestamp,
                          bool keyFrame) {
    std::string problem;
    if (!step(block, videoLength, audioLength, timestamp, keyFrame, problem)) abandon(problem);
}

bool EventRecorder::step(const uint8_t* block, size_t videoLength, uint16_t audioLength, uint32_t timestamp,
                         bool keyFrame, std::string& problem) {
    // Observed as they pass, so parameter sets sent once are still known after their frame has
    // left the ring.
    if (keyFrame) parameterSets_.observe(block + FRAME_HEADER_SIZE, videoLength);
    ring_.push(block, videoLength, audioLength, timestamp, keyFrame);
    takeTriggers(timestamp, triggered_);
    // An open event ends before the first frame past its post-roll.
    if (sender_ != nullptr && timestamp > lastTrigger_ + settings_.postRollMs) {
        bool extended = false;
        // With a last trigger at 10000 and a post-roll of 5000, the frame at 15000 still belongs
        // and one at 15040 ends the event, unless a new trigger at 10040 or later carries it on.
        for (const uint32_t at : triggered_) extended = extended || at + settings_.postRollMs >= timestamp;
        if (!extended && !end(problem)) return false;
    }
    for (const uint32_t at : triggered_) {
        if (sender_ == nullptr) {
            if (!begin(at, problem)) return false;
        } else if (at > lastTrigger_) {
            // Moves forward only, so a timed line naming an earlier moment cannot shorten the
            // event.
            lastTrigger_ = at;
        }
    }
    // An equal timestamp shows that begin() has just written this frame from the ring, so it is
    // not sent twice.
    if (sender_ != nullptr && !files_.empty() && files_.back().frames > 0 &&
        files_.back().lastTimestamp != timestamp) {
        const size_t last = ring_.size() - 1;
        if (!send(ring_.block(last), videoLength, audioLength, timestamp, keyFrame, problem)) return false;
    }
    return true;
}

void EventRecorder::finish() {
    std::string problem;
    if (!end(problem)) abandon(problem);
}

}  // namespace zentap_tool
