/*
 * Compares the recorder's output with the file already on disk and later writes only the
 * differences. callback() hands each write to write(), which applies the override, reads the same
 * range of the file and stores the differing runs in differences_, with held_ counting their
 * bytes. Nothing reaches the file until apply(). open() comes first, setOverride() before the
 * write it affects, and apply() once the recorder is done.
 */
#include "cli/patch_sink.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "zentap.h"
#include "cli/posix_io.h"
#include "cli/system.h"

namespace zentap_tool {

namespace {

// Differing runs closer than this are kept as one: fewer, larger writes.
constexpr size_t kJoinGap = 64;

}  // namespace

PatchSink::~PatchSink() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

bool PatchSink::open(const std::string& path, std::string& problem) {
    // One descriptor serves the reads in write() and the writes in apply(). In text mode Windows
    // would translate line ends, and the offsets would no longer match.
    int flags = O_RDWR | O_BINARY | O_CLOEXEC;
#if defined(O_NOFOLLOW)
    flags |= O_NOFOLLOW;  // a link's target is not written through it
#endif
    descriptor_ = ::open(path.c_str(), flags);
    const long long size = descriptor_ >= 0 ? File_size(descriptor_) : -1;
    if (size < 0) {
        problem = errno == ELOOP ? std::string("it is a symbolic link")
                                 : std::string("it cannot be opened for writing: ") + std::strerror(errno);
        return false;
    }
    fileSize_ = static_cast<uint64_t>(size);
    return true;
}

void PatchSink::setOverride(uint64_t offset, const uint8_t (&bytes)[8]) {
    overridden_ = true;
    overrideOffset_ = offset;
    std::memcpy(override_, bytes, sizeof override_);
}

int32_t PatchSink::callback(void* userPointer, uint32_t, void* buffer, int32_t length, uint32_t op) {
    PatchSink* sink = static_cast<PatchSink*>(userPointer);
    switch (op) {
        case SINK_OPEN:
            sink->position_ = 0;
            sink->end_ = 0;
            return 0;
        case SINK_WRITE:
            return length > 0 ? sink->write(static_cast<const uint8_t*>(buffer), static_cast<size_t>(length)) : 0;
        case SINK_SEEK: return sink->seek(buffer);
        default: return 0;
    }
}

int32_t PatchSink::seek(void* request) {
    if (request == nullptr) return 0;
    SeekRequest* seek = static_cast<SeekRequest*>(request);
    int64_t target = seek->offset;
    if (seek->whence == SEEK_CUR) target += static_cast<int64_t>(position_);
    // The end is that of the recorder's output so far, not of the file: with 1000 bytes on disk
    // and 200 written, SEEK_END with offset 0 gives 200.
    if (seek->whence == SEEK_END) target += static_cast<int64_t>(end_);
    if (target < 0) return ZENTAP_ERR_SINK_SEEK;
    position_ = static_cast<uint64_t>(target);
    seek->position = static_cast<int32_t>(target);
    return 0;
}

// Cuts [from, to) out of the kept runs. With one run from 100 to 200, forgetting 120 to 150 puts
// back 100 to 120 and 150 to 200, and held_ falls from 100 to 70.
void PatchSink::forget(uint64_t from, uint64_t to) {
    auto it = differences_.upper_bound(from);
    // The run before may reach past `from`; as runs do not overlap, one step back is enough.
    if (it != differences_.begin()) --it;
    while (it != differences_.end() && it->first < to) {
        const uint64_t start = it->first;
        const uint64_t stop = start + it->second.size();
        if (stop <= from) {
            ++it;
            continue;
        }
        std::vector<uint8_t> bytes = std::move(it->second);
        held_ -= bytes.size();
        it = differences_.erase(it);
        if (start < from) keep(start, bytes.data(), static_cast<size_t>(from - start));
        if (stop > to) keep(to, bytes.data() + (to - start), static_cast<size_t>(stop - to));
    }
}

// No run may start at `offset` yet: assign() would replace it while held_ still counted its bytes.
void PatchSink::keep(uint64_t offset, const uint8_t* bytes, size_t length) {
    differences_[offset].assign(bytes, bytes + length);
    held_ += length;
}

int32_t PatchSink::write(const uint8_t* bytes, size_t length) {
    if (!problem_.empty()) return ZENTAP_ERR_SINK_WRITE;
    if (overflowed_) return static_cast<int32_t>(length);  // taken and dropped
    const uint64_t start = position_;
    const uint64_t stop = start + length;
    // A write may cover only part of the eight bytes: with the override at 100 and a write of 96
    // to 104, its first four land at indexes 4 to 7. The copy leaves the recorder's buffer
    // unchanged.
    if (overridden_ && start < overrideOffset_ + sizeof override_ && overrideOffset_ < stop) {
        written_.assign(bytes, bytes + length);
        for (size_t i = 0; i < sizeof override_; ++i) {
            const uint64_t at = overrideOffset_ + i;
            if (at >= start && at < stop) written_[static_cast<size_t>(at - start)] = override_[i];
        }
        bytes = written_.data();
    }
    // The file's bytes under the write; past its end every byte differs.
    const size_t present = start < fileSize_ ? static_cast<size_t>(std::min<uint64_t>(length, fileSize_ - start)) : 0;
    file_.resize(present);
    for (size_t done = 0; done < present;) {
        const auto got = Posix_pread(descriptor_, file_.data() + done, present - done,
                                     static_cast<int64_t>(start + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            problem_ = std::string("read error: ") + (got == 0 ? "the file became shorter" : std::strerror(errno));
            return ZENTAP_ERR_SINK_WRITE;
        }
        done += static_cast<size_t>(got);
    }
    // The comparison is with the file, not with earlier writes, so older runs in this range no
    // longer count; writing the file's own bytes again leaves nothing kept.
    forget(start, stop);
    // The runs of differing bytes, a run going on over short equal stretches.
    size_t i = 0;
    while (i < length) {
        while (i < present && bytes[i] == file_[i]) ++i;
        if (i == length) break;
        const size_t first = i;
        size_t last = i + 1;  // one past the last differing byte so far
        // Differences at 0 and 64 have 63 equal bytes between them and form one run of 65 bytes;
        // at 0 and 65 they become two runs.
        for (size_t j = last; j < length && j - last < kJoinGap; ++j) {
            if (j >= present || bytes[j] != file_[j]) last = j + 1;
        }
        keep(start + first, bytes + first, last - first);
        i = last;
    }
    position_ = stop;
    end_ = std::max(end_, stop);
    if (held_ > kMostHeld) {
        overflowed_ = true;
        overflowOffset_ = start;
        differences_.clear();
        held_ = 0;
    }
    return static_cast<int32_t>(length);
}

bool PatchSink::writeAt(uint64_t offset, const std::vector<uint8_t>& bytes, std::string& problem) {
    for (size_t done = 0; done < bytes.size();) {
        const auto wrote = Posix_pwrite(descriptor_, bytes.data() + done, bytes.size() - done,
                                        static_cast<int64_t>(offset + done));
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            // A write that returns 0 sets no errno, so one is supplied for the message below.
            if (wrote == 0) errno = ENOSPC;
            problem = std::string("write error: ") + std::strerror(errno);
            return false;
        }
        done += static_cast<size_t>(wrote);
        bytesWritten_ += static_cast<uint64_t>(wrote);
        ++writes_;
    }
    return true;
}

// A run that starts before `tailFrom` and reaches past it belongs wholly to the second pass.
bool PatchSink::apply(uint64_t tailFrom, std::string& problem) {
    for (auto it = differences_.lower_bound(tailFrom); it != differences_.end(); ++it) {
        if (!writeAt(it->first, it->second, problem)) return false;
    }
    // Only a shorter result needs this; a longer one grows through the writes of its runs past the
    // old end.
    if (end_ < fileSize_ && ::ftruncate(descriptor_, static_cast<off_t>(end_)) != 0) {
        problem = std::string("cannot be shortened: ") + std::strerror(errno);
        return false;
    }
    // The frames and index are on the disk before the header that counts them.
    if (!File_syncDescriptor(descriptor_, problem)) return false;
    // From the back, so that the header at the front goes last.
    for (auto it = std::make_reverse_iterator(differences_.lower_bound(tailFrom)); it != differences_.rend(); ++it) {
        // The reverse iterator starts at the run just before lower_bound(), so the two passes
        // share no run.
        if (!writeAt(it->first, it->second, problem)) return false;
    }
    return File_syncDescriptor(descriptor_, problem);
}

}  // namespace zentap_tool
