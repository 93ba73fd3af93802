#include "cli/segments.h"

#include "cli/posix_io.h"
#include "quoted_name.h"

#include <cerrno>
#include <cstring>

#include "zentap/asf_reader.hpp"
#include "zentap/avi_reader.hpp"
#include "zentap/qrf_reader.hpp"

namespace zentap_tool {

namespace {

// stat(2) of the name itself: a symbolic link is not followed. (Windows has
// no links the tool could make or follow here.)
int statName(const std::string& path, struct stat& info) {
#if defined(_WIN32)
    return ::stat(path.c_str(), &info);
#else
    return ::lstat(path.c_str(), &info);
#endif
}

// The frames of the file at `path` when it reads as a complete recording of
// its type, every rule of the readers applied.
bool completeFrames(Container container, const std::string& path, uint64_t& frames) {
    switch (container) {
        case Container::Avi: {
            zentap::avi::Reader reader;
            if (!reader.open(path).ok()) return false;
            frames = reader.layout().frames;
            return true;
        }
        case Container::Asf: {
            zentap::asf::Reader reader;
            if (!reader.open(path).ok()) return false;
            frames = reader.layout().frames;
            return true;
        }
        case Container::Qrf: {
            zentap::qrf::Reader reader;
            if (!reader.open(path).ok()) return false;
            frames = reader.frameCount();
            return true;
        }
        case Container::Unknown: break;
    }
    return false;
}

}  // namespace

Segments::Segments(const std::string& path, bool force) : segmented_(false), path_(path), force_(force) {}

Segments::Segments(const OutputPattern& pattern, bool force, uint32_t maxFiles, std::ostream& warnings)
    : segmented_(true), pattern_(pattern), force_(force), maxFiles_(maxFiles), warnings_(&warnings) {}

std::string Segments::takenBy(const std::string& path, bool orItsPartial) const {
    struct stat info;
    if (statName(path, info) == 0) {
        if (S_ISREG(info.st_mode)) return force_ ? std::string() : "exists";
        if (S_ISDIR(info.st_mode)) return "is a directory";
        return "is taken by something that is not a regular file";
    }
    if (!orItsPartial) return std::string();
    // The partial name the output would get, as the output file makes it.
    OutputPlace place;
    std::string ignored;
    if (!Output_locate(path, place, ignored)) return std::string();  // the output's own check says why
    const std::string partialName = Output_partialName(place.name, Output_nameMax(place));
    const bool leftover = Output_kindAt(place, partialName) != FileKind::Missing;
    const std::string partial = Output_pathOf(place, partialName);
    Output_release(place);
    if (leftover) return "has a partial file " + Name_quoted(partial) + " left by an interrupted run";
    return std::string();
}

bool Segments::prepare(std::string& problem) {
    Segment segment;
    if (segmented_) {
        std::string firstTaken, why;
        uint64_t passed = 0;
        for (;; ++number_, ++passed) {
            segment.path = pattern_.name(number_);
            const std::string taken = takenBy(segment.path, true);
            if (taken.empty()) break;
            if (passed == 0) {
                firstTaken = segment.path;
                why = taken;
            }
        }
        ++number_;
        if (passed > 0 && warnings_ != nullptr) {
            *warnings_ << "zentap: warning: " << Name_quoted(firstTaken) << ": " << why << "; ";
            if (passed > 1) *warnings_ << "it and the " << passed - 1 << " names after it are passed over, ";
            else *warnings_ << "passed over, ";
            *warnings_ << "this segment is " << Name_quoted(segment.path) << '\n';
        }
    } else {
        segment.path = path_;
    }
    output_ = std::make_unique<OutputFile>();
    list_.push_back(segment);
    return output_->prepare(segment.path, force_, problem);
}

bool Segments::begin(const StreamSetup& setup, uint32_t firstTimestamp, std::string& problem) {
    setup_ = setup;
    current().firstTimestamp = firstTimestamp;
    sender_ = std::make_unique<FrameSender>();
    return sender_->begin(*output_, setup_, problem);
}

void Segments::keepAfterFailure(std::string& problem) {
    if (sender_ != nullptr) sender_->stop();
    sender_.reset();
    if (output_ == nullptr) return;
    Segment& segment = current();
    const std::string partial = output_->temporaryPath();
    // Read back through a name of the very file written; a partial name that
    // no longer holds it is another's file, neither kept nor put in place.
    std::string ignored;
    const std::string written = output_->reopenName(ignored);
    uint64_t frames = 0;
    if (written.empty() || !output_->holdsPartial()) {
        output_.reset();
        return;
    }
    if (completeFrames(setup_.container, written, frames) && frames > 0 && output_->commit(ignored)) {
        problem += "; " + Name_quoted(segment.path) + " is complete with the " + std::to_string(frames) +
                   " frames that reached the disk";
    } else {
        output_->keep();
        problem += "; what reached the disk is kept in " + Name_quoted(partial) + ", for \"zentap repair " + partial +
                   " -o " + segment.path + "\"";
    }
    output_.reset();
}

bool Segments::close(uint32_t endTimestamp, std::string& problem) {
    Segment& segment = current();
    segment.endTimestamp = endTimestamp;
    if (!sender_->finish(problem)) {
        keepAfterFailure(problem);
        return false;
    }
    sender_.reset();
    struct stat info;
    if (statName(output_->temporaryPath(), info) == 0) {
        segment.identified = true;
        segment.device = static_cast<uint64_t>(info.st_dev);
        segment.inode = static_cast<uint64_t>(info.st_ino);
    }
    if (!output_->commit(problem)) {
        const std::string partial = output_->temporaryPath();
        const std::string taken = segmented_ ? takenBy(segment.path, false) : std::string();
        if (taken.empty() || !File_exists(partial)) {
            keepAfterFailure(problem);
            return false;
        }
        // Something took the segment's name while it was recorded: the
        // segment stays under its partial name, complete, and the recording
        // goes on.
        output_->keep();
        if (warnings_ != nullptr) {
            *warnings_ << "zentap: warning: " << Name_quoted(segment.path) << ": " << taken
                       << " since this segment began; it is kept, complete, as " << partial << '\n';
        }
        segment.path = partial;
    }
    output_.reset();
    if (::stat(segment.path.c_str(), &info) == 0) segment.bytes = static_cast<uint64_t>(info.st_size);
    finishedBytes_ += segment.bytes;
    return true;
}

void Segments::removeOldest() {
    // The files on disk: the new one and the maxFiles - 1 before it.
    if (maxFiles_ == 0 || list_.size() <= maxFiles_) return;
    Segment& oldest = list_[list_.size() - 1 - maxFiles_];
    struct stat info;
    if (statName(oldest.path, info) != 0) return;  // gone already
    const bool same = oldest.identified && static_cast<uint64_t>(info.st_dev) == oldest.device &&
                      static_cast<uint64_t>(info.st_ino) == oldest.inode;
    if (!same) {
        if (warnings_ != nullptr) {
            *warnings_ << "zentap: warning: " << Name_quoted(oldest.path)
                       << ": not removed (--max-files): it is no longer the file this run wrote\n";
        }
        return;
    }
    if (::unlink(oldest.path.c_str()) != 0) {
        if (errno != ENOENT && warnings_ != nullptr) {
            *warnings_ << "zentap: warning: " << Name_quoted(oldest.path) << ": cannot be removed (--max-files): "
                       << std::strerror(errno) << '\n';
        }
        return;
    }
    oldest.removed = true;
}

bool Segments::next(uint32_t timestamp, std::string& problem) {
    if (!close(timestamp, problem) || !prepare(problem)) return false;
    removeOldest();
    return begin(setup_, timestamp, problem);
}

bool Segments::finish(uint32_t endTimestamp, std::string& problem) { return close(endTimestamp, problem); }

}  // namespace zentap_tool
