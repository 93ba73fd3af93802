#include "cli/event_ring.h"

#include <cstring>

#include "zentap.h"

namespace zentap_tool {

void EventRing::dropFront(size_t count) {
    head_ += count;
    if (head_ == frames_.size()) {
        frames_.clear();
        head_ = 0;
        used_ = 0;
        return;
    }
    // Moved down once the front has passed the middle: each byte is moved
    // at most once for each time it was written.
    const size_t from = frames_[head_].offset;
    if (from >= used_ - from) compact();
}

void EventRing::compact() {
    if (head_ >= frames_.size()) return;
    const size_t from = frames_[head_].offset;
    if (from == 0) return;
    std::memmove(bytes_.data(), bytes_.data() + from, used_ - from);
    used_ -= from;
    frames_.erase(frames_.begin(), frames_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
    for (RingFrame& frame : frames_) frame.offset -= from;
}

void EventRing::push(const uint8_t* block, size_t videoLength, uint16_t audioLength, uint32_t timestamp,
                     bool keyFrame) {
    const size_t length = FRAME_HEADER_SIZE + videoLength + audioLength;
    // The room before the front is taken back before the buffer grows, when
    // it is a quarter of the buffer or more: each byte is then moved about
    // three times at most.
    if (used_ + length > bytes_.size() && head_ < frames_.size() && frames_[head_].offset >= bytes_.size() / 4) {
        compact();
    }
    if (used_ + length > bytes_.size()) bytes_.resize(used_ + length + (used_ + length) / 2);
    std::memcpy(bytes_.data() + used_, block, length);
    RingFrame frame;
    frame.offset = used_;
    frame.videoLength = videoLength;
    frame.audioLength = audioLength;
    frame.timestamp = timestamp;
    frame.keyFrame = keyFrame;
    frames_.push_back(frame);
    used_ += length;
    // The ring begins at the last key frame at or before timestamp - pre-roll.
    if (timestamp < preRollMs_) return;
    const uint32_t keepFrom = timestamp - preRollMs_;
    size_t start = head_;
    for (size_t k = head_ + 1; k < frames_.size(); ++k) {
        if (frames_[k].timestamp > keepFrom) break;
        if (frames_[k].keyFrame) start = k;
    }
    if (start > head_) dropFront(start - head_);
}

size_t EventRing::startFor(uint32_t time) const {
    size_t found = size();
    for (size_t k = 0; k < size(); ++k) {
        const RingFrame& f = frame(k);
        if (!f.keyFrame) continue;
        if (f.timestamp <= time || found == size()) found = k;
        if (f.timestamp > time) break;
    }
    return found;
}

}  // namespace zentap_tool
