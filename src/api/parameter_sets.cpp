#include "api/parameter_sets.h"

#include <cstring>

#include "platform/start_code.h"

namespace {

constexpr unsigned kNalSlice = 1;
constexpr unsigned kNalSlicePartitionA = 2;
constexpr unsigned kNalIdrSlice = 5;
constexpr unsigned kNalSps = 7;
constexpr unsigned kNalPps = 8;
constexpr unsigned kNalAccessUnitDelimiter = 9;
constexpr uint8_t kFirstMpeg4Code = 0x80;  // no H.264 NAL header byte is this large
constexpr uint8_t kFirstH264OnlyCode = 0x30;  // above the VO and VOL codes of MPEG-4 Part 2
constexpr uint8_t kVolFirst = 0x20;
constexpr uint8_t kVolLast = 0x2F;
constexpr uint8_t kGroupOfVops = 0xB3;
constexpr uint8_t kVop = 0xB6;
const uint8_t kStartCode[] = {0, 0, 0, 1};
// Longer than any block of MPEG-4 Part 2 headers without a picture (the
// headers up to the VOL with their user data fit in a kept set).
constexpr uint32_t kLongestMpeg4Headers = PARAMETER_SET_CAPACITY;

// Offset of the next 00 00 01 at or after `from`, or `size`.
uint32_t nextStartCode(const uint8_t* data, uint32_t size, uint32_t from) {
    return static_cast<uint32_t>(StartCode_find(data, from, size));
}

// Reads the bits of a NAL unit's payload, emulation prevention bytes
// skipped. Reading past the end gives zeros and marks the reader.
struct Bits {
    const uint8_t* data;
    uint32_t size;
    uint32_t at = 0;
    uint32_t bit = 0;
    uint32_t zeros = 0;
    bool over = false;

    Bits(const uint8_t* d, uint32_t s) : data(d), size(s) {}

    uint32_t one() {
        if (bit == 0) {
            if (zeros >= 2 && at < size && data[at] == 3) {
                ++at;
                zeros = 0;
            }
            if (at >= size) {
                over = true;
                return 0;
            }
            zeros = data[at] == 0 ? zeros + 1 : 0;
        }
        const uint32_t value = (data[at] >> (7 - bit)) & 1u;
        if (++bit == 8) {
            bit = 0;
            ++at;
        }
        return value;
    }
    uint32_t u(uint32_t n) {
        uint32_t value = 0;
        for (uint32_t i = 0; i < n; ++i) value = (value << 1) | one();
        return value;
    }
    uint32_t ue() {
        uint32_t leading = 0;
        while (one() == 0 && !over) {
            if (++leading > 31) {
                over = true;
                return 0;
            }
        }
        return leading == 0 ? 0 : (1u << leading) - 1 + u(leading);
    }
    int32_t se() {
        const uint32_t k = ue();
        return (k & 1u) ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
    }
};

void skipScalingList(Bits& bits, int size) {
    int32_t last = 8, next = 8;
    for (int j = 0; j < size && !bits.over; ++j) {
        if (next != 0) next = (last + bits.se() + 256) % 256;
        last = next == 0 ? last : next;
    }
}

void skipHrd(Bits& bits) {
    const uint32_t count = bits.ue() + 1;
    bits.u(8);  // bit_rate_scale, cpb_size_scale
    for (uint32_t i = 0; i < count && i < 32 && !bits.over; ++i) {
        bits.ue();
        bits.ue();
        bits.u(1);
    }
    bits.u(20);  // four delay and length fields of 5 bits
}

// Reads what picture order needs from an SPS; `nal` starts at its header byte.
SequenceOrder readSequence(const uint8_t* nal, uint32_t size) {
    SequenceOrder order{};
    Bits bits(nal + 1, size - 1);
    const uint32_t profile = bits.u(8);  // profile_idc
    bits.u(16);  // constraint flags, level
    bits.ue();   // seq_parameter_set_id
    static const uint32_t kHighProfiles[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
    bool high = false;
    for (uint32_t p : kHighProfiles) high = high || p == profile;
    if (high) {
        const uint32_t chroma = bits.ue();
        if (chroma == 3) order.separateColourPlane = bits.u(1) != 0;
        bits.ue();
        bits.ue();
        bits.u(1);
        if (bits.u(1) != 0) {  // seq_scaling_matrix_present_flag
            for (int i = 0; i < (chroma == 3 ? 12 : 8) && !bits.over; ++i) {
                if (bits.u(1) != 0) skipScalingList(bits, i < 6 ? 16 : 64);
            }
        }
    }
    order.log2MaxFrameNum = static_cast<uint8_t>(bits.ue() + 4);
    order.pocType = static_cast<uint8_t>(bits.ue());
    if (order.pocType == 0) {
        order.log2MaxPocLsb = static_cast<uint8_t>(bits.ue() + 4);
    } else if (order.pocType == 1) {
        bits.u(1);
        bits.se();
        bits.se();
        const uint32_t cycle = bits.ue();
        for (uint32_t i = 0; i < cycle && i < 256 && !bits.over; ++i) bits.se();
    }
    bits.ue();   // max_num_ref_frames
    bits.u(1);   // gaps_in_frame_num_value_allowed_flag
    bits.ue();   // width
    bits.ue();   // height
    order.frameMbsOnly = bits.u(1) != 0;
    if (!order.frameMbsOnly) bits.u(1);
    bits.u(1);   // direct_8x8_inference_flag
    if (bits.u(1) != 0) {  // frame cropping
        bits.ue();
        bits.ue();
        bits.ue();
        bits.ue();
    }
    // Without the VUI's word on reordering, the pictures show whether the
    // stream reorders (PictureOrder.reorders): a stream that does not keeps
    // its timestamps, whatever steps its picture order counts take.
    order.mayReorder = false;
    if (bits.u(1) != 0) {  // vui_parameters_present_flag
        if (bits.u(1) != 0 && bits.u(8) == 255) bits.u(32);  // aspect ratio, extended SAR
        if (bits.u(1) != 0) bits.u(1);                       // overscan
        if (bits.u(1) != 0) {                                // video signal type
            bits.u(4);
            if (bits.u(1) != 0) bits.u(24);
        }
        if (bits.u(1) != 0) {  // chroma location
            bits.ue();
            bits.ue();
        }
        if (bits.u(1) != 0) bits.u(65);  // timing: two 32-bit fields and a flag
        const bool nalHrd = bits.u(1) != 0;
        if (nalHrd) skipHrd(bits);
        const bool vclHrd = bits.u(1) != 0;
        if (vclHrd) skipHrd(bits);
        if (nalHrd || vclHrd) bits.u(1);  // low_delay_hrd_flag
        bits.u(1);                        // pic_struct_present_flag
        if (bits.u(1) != 0) {             // bitstream_restriction_flag
            bits.u(1);
            bits.ue();
            bits.ue();
            bits.ue();
            bits.ue();
            const uint32_t reorderFrames = bits.ue();  // max_num_reorder_frames
            if (!bits.over) order.mayReorder = order.pocType == 0 && reorderFrames > 0;
        }
    }
    order.known = !bits.over || order.log2MaxPocLsb != 0;
    return order;
}

bool keep(uint8_t* to, uint32_t* toLength, const uint8_t* from, uint32_t length, bool withStartCode) {
    const uint32_t extra = withStartCode ? sizeof kStartCode : 0;
    if (length + extra > PARAMETER_SET_CAPACITY) return false;
    if (withStartCode) std::memcpy(to, kStartCode, extra);
    std::memcpy(to + extra, from, length);
    *toLength = length + extra;
    return true;
}

}  // namespace

FrameHeaders ParameterSets_take(ParameterSets* sets, const uint8_t* video, uint32_t size) {
    FrameHeaders headers{};
    const uint32_t firstCode = nextStartCode(video, size, 0);
    if (sets->syntax == SYNTAX_H264) {
        headers.mpeg4 = false;
    } else {
        // A start code of 0x80 or more makes the frame MPEG-4 Part 2. One from
        // kFirstH264OnlyCode up to there is an H.264 NAL header (MPEG-4 Part 2
        // reserves those values): the frame is H.264, and the rest of it,
        // picture data in which no start code can occur, is not searched.
        // Below that value the codes of both could be either (VO and VOL codes
        // look like NAL headers of nal_ref_idc 0 and 1), and the search goes
        // on, until a long slice has shown the stream to be H.264 (below).
        for (uint32_t at = firstCode; at + 3 < size;) {
            const uint8_t value = video[at + 3];
            if (value >= kFirstMpeg4Code) {
                headers.mpeg4 = true;
                break;
            }
            if (value >= kFirstH264OnlyCode) break;
            at = nextStartCode(video, size, at + 3);
        }
    }
    bool first = true;
    uint32_t previousEnd = 0;  // end of the previous unit's bytes
    for (uint32_t at = firstCode; at + 3 < size;) {
        // A unit begins with the zero bytes in front of its start code.
        uint32_t begin = at;
        while (begin > previousEnd && video[begin - 1] == 0) --begin;
        const uint32_t payload = at + 3;
        const uint8_t value = video[payload];
        // Picture data ends the look: its bytes are not read.
        if (headers.mpeg4) {
            if (value == kGroupOfVops || value == kVop) {
                // Everything before the first GOV or VOP is the stream's headers.
                headers.insertAt = begin;
                if (headers.sequence)
                    keep(sets->sequence, &sets->sequenceLength, video + firstCode, begin - firstCode, false);
                return headers;
            }
        } else {
            const unsigned type = value & 0x1Fu;
            if (type == kNalSlice || type == kNalSlicePartitionA || type == kNalIdrSlice) {
                headers.insertAt = begin;
                headers.slice = payload;
                // A block without a code of MPEG-4 picture data whose slice
                // is long enough to be a picture shows the stream is H.264
                // (a block of MPEG-4 headers alone is shorter): later blocks
                // are not searched for MPEG-4 codes.
                if (sets->syntax == SYNTAX_UNKNOWN && size - payload >= kLongestMpeg4Headers)
                    sets->syntax = SYNTAX_H264;
                return headers;
            }
        }
        const uint32_t next = nextStartCode(video, size, payload);
        uint32_t end = next;
        while (end > payload && video[end - 1] == 0) --end;  // zero bytes before a start code belong to it
        if (headers.mpeg4) {
            if (value >= kVolFirst && value <= kVolLast) headers.sequence = true;
        } else {
            const unsigned type = value & 0x1Fu;
            if (first && type == kNalAccessUnitDelimiter) headers.insertAt = end;
            if (type == kNalSps) {
                headers.sequence = true;
                if (keep(sets->sequence, &sets->sequenceLength, video + payload, end - payload, true))
                    sets->order = readSequence(video + payload, end - payload);
            } else if (type == kNalPps) {
                headers.picture = true;
                keep(sets->picture, &sets->pictureLength, video + payload, end - payload, true);
            }
        }
        first = false;
        previousEnd = end;
        at = next;
    }
    // No picture data: headers sent in a block of their own, kept whole;
    // nothing is inserted into such a frame.
    if (headers.mpeg4 && headers.sequence) {
        uint32_t end = size;
        while (end > firstCode && video[end - 1] == 0) --end;
        keep(sets->sequence, &sets->sequenceLength, video + firstCode, end - firstCode, false);
    }
    headers.insertAt = size;
    return headers;
}

ParameterSetsInsert ParameterSets_missing(const ParameterSets* sets, const FrameHeaders& headers) {
    ParameterSetsInsert insert{};
    insert.at = headers.insertAt;
    if (!headers.sequence && sets->sequenceLength > 0) {
        insert.first = sets->sequence;
        insert.firstLength = sets->sequenceLength;
    }
    if (!headers.mpeg4 && !headers.picture && sets->pictureLength > 0) {
        insert.second = sets->picture;
        insert.secondLength = sets->pictureLength;
    }
    insert.length = insert.firstLength + insert.secondLength;
    return insert;
}

void ParameterSets_copy(const ParameterSetsInsert& insert, const uint8_t* video, uint64_t offset, uint8_t* out,
                        uint32_t length) {
    struct Part {
        const uint8_t* bytes;
        uint64_t length;
    };
    const Part parts[] = {
        {video, insert.at},
        {insert.first, insert.firstLength},
        {insert.second, insert.secondLength},
        {video + insert.at, UINT64_MAX},
    };
    for (const Part& part : parts) {
        if (length == 0) return;
        if (offset >= part.length) {
            offset -= part.length;
            continue;
        }
        const uint64_t room = part.length - offset;
        const uint32_t take = room < length ? static_cast<uint32_t>(room) : length;
        std::memcpy(out, part.bytes + offset, take);
        out += take;
        length -= take;
        offset = 0;
    }
}

int32_t PictureOrder_place(PictureOrder* order, const ParameterSets* sets, const FrameHeaders& headers,
                           const uint8_t* video, uint32_t size) {
    const SequenceOrder& seq = sets->order;
    if (headers.mpeg4 || headers.slice == 0 || !seq.known || seq.pocType != 0) return 0;
    const uint8_t nalHeader = video[headers.slice];
    const bool idr = (nalHeader & 0x1Fu) == kNalIdrSlice;
    const bool reference = (nalHeader & 0x60u) != 0;
    Bits bits(video + headers.slice + 1, size - headers.slice - 1);
    bits.ue();  // first_mb_in_slice
    bits.ue();  // slice_type
    bits.ue();  // pic_parameter_set_id
    if (seq.separateColourPlane) bits.u(2);
    bits.u(seq.log2MaxFrameNum);
    if (!seq.frameMbsOnly && bits.u(1) != 0) bits.u(1);  // field_pic_flag, bottom_field_flag
    if (idr) bits.ue();                                  // idr_pic_id
    const int32_t lsb = static_cast<int32_t>(bits.u(seq.log2MaxPocLsb));
    if (bits.over) return 0;
    const int32_t maxLsb = int32_t{1} << seq.log2MaxPocLsb;
    if (idr) {
        order->prevMsb = 0;
        order->prevLsb = 0;
    }
    int32_t msb = order->prevMsb;
    if (lsb < order->prevLsb && order->prevLsb - lsb >= maxLsb / 2) {
        msb += maxLsb;
    } else if (lsb > order->prevLsb && lsb - order->prevLsb > maxLsb / 2) {
        msb -= maxLsb;
    }
    const int32_t count = msb + lsb;
    if (reference) {
        order->prevMsb = msb;
        order->prevLsb = lsb;
    }
    if (idr) {
        order->keyCount = count;
        order->decodeIndex = 0;
    } else {
        ++order->decodeIndex;
        if (count < order->lastCount) order->reorders = true;
    }
    order->lastCount = count;
    if (!seq.mayReorder && !order->reorders) return 0;
    const int32_t display = (count - order->keyCount) / 2;
    return display - static_cast<int32_t>(order->decodeIndex);
}
