#include "cli/segments.h"

#include "cli/posix_io.h"
#include "quoted_name.h"

#include <cerrno>
#include <cstring>

namespace zentap_tool {

Segments::Segments(const std::string& path, bool force) : segmented_(false), path_(path), force_(force) {}

Segments::Segments(const OutputPattern& pattern, bool force, uint32_t maxFiles)
    : segmented_(true), pattern_(pattern), force_(force), maxFiles_(maxFiles) {}

std::string Segments::nameOf(uint64_t index) const { return segmented_ ? pattern_.name(index) : path_; }

bool Segments::prepare(std::string& problem) {
    Segment segment;
    segment.path = nameOf(list_.size());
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

bool Segments::close(uint32_t endTimestamp, std::string& problem) {
    Segment& segment = current();
    segment.endTimestamp = endTimestamp;
    const bool done = sender_->finish(problem) && output_->commit(problem);
    sender_.reset();
    output_.reset();
    if (!done) return false;
    struct stat info;
    if (::stat(segment.path.c_str(), &info) == 0) segment.bytes = static_cast<uint64_t>(info.st_size);
    finishedBytes_ += segment.bytes;
    return true;
}

bool Segments::next(uint32_t timestamp, std::string& problem) {
    if (!close(timestamp, problem) || !prepare(problem)) return false;
    // The files on disk: the new one and the maxFiles - 1 before it.
    if (maxFiles_ != 0 && list_.size() > maxFiles_) {
        Segment& oldest = list_[list_.size() - 1 - maxFiles_];
        if (::unlink(oldest.path.c_str()) != 0 && errno != ENOENT) {
            problem = Name_quoted(oldest.path) + " cannot be removed: " + std::strerror(errno);
            return false;
        }
        oldest.removed = true;
    }
    return begin(setup_, timestamp, problem);
}

bool Segments::finish(uint32_t endTimestamp, std::string& problem) { return close(endTimestamp, problem); }

}  // namespace zentap_tool
