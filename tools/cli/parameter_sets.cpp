/*
 * Walks the start codes in front of a frame's picture data to find the decoder headers there, and
 * puts remembered ones into a frame that lacks them. observe() replaces what is remembered, while
 * missingSize() and insertInto() only read it; all three go through scan(), so they agree on what
 * a frame carries. Callers size the output with missingSize() before insertInto().
 */
#include "cli/parameter_sets.h"

#include <cstring>

#include "platform/start_code.h"

namespace zentap_tool {

namespace {

constexpr unsigned kNalSlice = 1;
constexpr unsigned kNalSlicePartitionA = 2;
constexpr unsigned kNalIdrSlice = 5;
constexpr unsigned kNalSps = 7;
constexpr unsigned kNalPps = 8;
constexpr unsigned kNalAccessUnitDelimiter = 9;
constexpr unsigned kVolFirst = 0x20;
constexpr unsigned kVolLast = 0x2F;
constexpr unsigned kGroupOfVops = 0xB3;
constexpr unsigned kVop = 0xB6;
const uint8_t kStartCode[] = {0, 0, 0, 1};

// Offset of the next 00 00 01 at or after `from`, or `size`.
size_t nextStartCode(const uint8_t* data, size_t size, size_t from) { return StartCode_find(data, from, size); }

}  // namespace

ParameterSets::Carried ParameterSets::scan(const uint8_t* frame, size_t size, std::vector<uint8_t>* sps,
                                           std::vector<uint8_t>* pps) const {
    Carried carried;
    const size_t firstCode = nextStartCode(frame, size, 0);
    size_t at = firstCode;
    bool first = true;
    // At least one byte must follow the three-byte code, as it is read below; nextStartCode()
    // returning `size` ends the loop too.
    while (at + 3 < size) {
        const size_t payload = at + 3;
        size_t next = nextStartCode(frame, size, payload);
        size_t end = next;
        while (end > payload && frame[end - 1] == 0) --end;  // zero bytes before a start code belong to it
        const uint8_t value = frame[payload];
        if (codec_ == VideoCodec::Mpeg4Part2) {
            // The copy starts at the first start code, so bytes before it are dropped. insertAt
            // stays 0: these headers go to the very front of a frame.
            if (value == kGroupOfVops || value == kVop) {
                // Everything before the first GOV or VOP is the stream's headers.
                if (carried.sps && sps != nullptr) sps->assign(frame + firstCode, frame + at);
                return carried;
            }
            if (value >= kVolFirst && value <= kVolLast) carried.sps = true;
        } else {
            const unsigned type = value & 0x1Fu;
            if (type == kNalSlice || type == kNalSlicePartitionA || type == kNalIdrSlice) break;
            // In 00 00 00 01 09 F0 00 00 00 01 67 the delimiter's payload starts at 4 and the next
            // code at 7; trimming the zero at 6 makes insertAt 6, so the following unit keeps its
            // four-byte code whole.
            if (first && type == kNalAccessUnitDelimiter) carried.insertAt = end;
            if (type == kNalSps || type == kNalPps) {
                (type == kNalSps ? carried.sps : carried.pps) = true;
                std::vector<uint8_t>* set = type == kNalSps ? sps : pps;
                if (set != nullptr) {
                    // Several sets of one kind are appended in stream order, each behind a
                    // four-byte code whatever length its own had.
                    set->insert(set->end(), kStartCode, kStartCode + sizeof kStartCode);
                    set->insert(set->end(), frame + payload, frame + end);
                }
            }
        }
        first = false;
        at = next;
    }
    return carried;
}

bool ParameterSets::observe(const uint8_t* frame, size_t size) {
    std::vector<uint8_t> sps, pps;
    const Carried carried = scan(frame, size, &sps, &pps);
    // A frame with only one kind leaves the other as remembered.
    if (carried.sps) sps_.swap(sps);
    if (carried.pps) pps_.swap(pps);
    return codec_ == VideoCodec::Mpeg4Part2 ? carried.sps : carried.sps && carried.pps;
}

size_t ParameterSets::missingSize(const uint8_t* frame, size_t size) const {
    const Carried carried = scan(frame, size, nullptr, nullptr);
    return (carried.sps ? 0 : sps_.size()) + (carried.pps ? 0 : pps_.size());
}

// `out` must not overlap the frame and needs room for size + missingSize().
size_t ParameterSets::insertInto(const uint8_t* frame, size_t size, uint8_t* out) const {
    const Carried carried = scan(frame, size, nullptr, nullptr);
    uint8_t* p = out;
    std::memcpy(p, frame, carried.insertAt);
    p += carried.insertAt;
    if (!carried.sps && !sps_.empty()) {
        std::memcpy(p, sps_.data(), sps_.size());
        p += sps_.size();
    }
    if (!carried.pps && !pps_.empty()) {
        std::memcpy(p, pps_.data(), pps_.size());
        p += pps_.size();
    }
    std::memcpy(p, frame + carried.insertAt, size - carried.insertAt);
    p += size - carried.insertAt;
    return static_cast<size_t>(p - out);
}

}  // namespace zentap_tool
