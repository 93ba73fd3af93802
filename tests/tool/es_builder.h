// Builds small H.264 and MPEG-4 Part 2 elementary streams for the tool's
// tests: parameter sets and VOL headers written bit by bit, slices and VOPs
// with filler payloads that contain no start code.
#ifndef ZENTAP_TESTS_TOOL_ES_BUILDER_H
#define ZENTAP_TESTS_TOOL_ES_BUILDER_H

#include <cstdint>
#include <vector>

namespace es_builder {

using Bytes = std::vector<uint8_t>;

class BitWriter {
public:
    void u(unsigned count, uint32_t value) {
        for (unsigned i = count; i-- > 0;) bit((value >> i) & 1u);
    }
    void ue(uint32_t value) {
        const uint64_t code = uint64_t{value} + 1;
        unsigned length = 0;
        while ((code >> length) > 1) ++length;
        u(length, 0);
        for (unsigned i = length + 1; i-- > 0;) bit(static_cast<unsigned>((code >> i) & 1u));
    }
    void se(int32_t value) { ue(value > 0 ? static_cast<uint32_t>(2 * value - 1) : static_cast<uint32_t>(-2 * value)); }
    // rbsp_trailing_bits: a one bit, then zeros to the byte boundary.
    Bytes finishRbsp() {
        bit(1);
        while (count_ % 8 != 0) bit(0);
        return bytes_;
    }
    // MPEG-4 next_start_code(): a zero bit, then ones to the byte boundary.
    Bytes finishMpeg4() {
        bit(0);
        while (count_ % 8 != 0) bit(1);
        return bytes_;
    }

private:
    void bit(unsigned b) {
        if (count_ % 8 == 0) bytes_.push_back(0);
        if (b) bytes_.back() |= static_cast<uint8_t>(0x80u >> (count_ % 8));
        ++count_;
    }
    Bytes bytes_;
    size_t count_ = 0;
};

// Inserts the emulation prevention byte 03 wherever 00 00 is followed by a
// byte of 3 or less.
inline Bytes escape(const Bytes& rbsp) {
    Bytes out;
    unsigned zeros = 0;
    for (uint8_t b : rbsp) {
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

struct SpsFields {
    uint32_t profile = 66;
    uint32_t level = 30;
    uint32_t spsId = 0;
    uint32_t chromaFormat = 1;   // written for the high profiles only
    bool scalingMatrix = false;  // one 4x4 list, high profiles only
    uint32_t firstScalingDeltaCode = 15;  // ue code of its first delta_scale: 15 is +8
    uint32_t pocType = 2;  // written with no fields of its own whatever its value
    uint32_t widthInMbs = 20;
    uint32_t heightInMapUnits = 15;
    bool frameMbsOnly = true;
    uint32_t crop[4] = {0, 0, 0, 0};  // left, right, top, bottom
    // VUI timing information: written when timeScale is not 0.
    uint32_t numUnitsInTick = 0;
    uint32_t timeScale = 0;
};

inline Bytes sps(const SpsFields& f) {
    BitWriter w;
    w.u(8, f.profile);
    w.u(8, 0);
    w.u(8, f.level);
    w.ue(f.spsId);
    if (f.profile == 100 || f.profile == 110 || f.profile == 122 || f.profile == 244) {
        w.ue(f.chromaFormat);
        if (f.chromaFormat == 3) w.u(1, 0);
        w.ue(0);
        w.ue(0);
        w.u(1, 0);
        w.u(1, f.scalingMatrix ? 1 : 0);
        if (f.scalingMatrix) {
            const unsigned lists = f.chromaFormat != 3 ? 8 : 12;
            for (unsigned i = 0; i < lists; ++i) {
                w.u(1, i == 0 ? 1 : 0);
                if (i == 0) {
                    for (int j = 0; j < 16; ++j) w.ue(j == 0 ? f.firstScalingDeltaCode : 1);  // then +1 each
                }
            }
        }
    }
    w.ue(0);  // log2_max_frame_num_minus4
    w.ue(f.pocType);  // pic_order_cnt_type
    w.ue(1);  // max_num_ref_frames
    w.u(1, 0);
    w.ue(f.widthInMbs - 1);
    w.ue(f.heightInMapUnits - 1);
    w.u(1, f.frameMbsOnly ? 1 : 0);
    if (!f.frameMbsOnly) w.u(1, 0);
    w.u(1, 1);
    const bool cropping = f.crop[0] || f.crop[1] || f.crop[2] || f.crop[3];
    w.u(1, cropping ? 1 : 0);
    if (cropping) {
        for (uint32_t c : f.crop) w.ue(c);
    }
    w.u(1, f.timeScale != 0 ? 1 : 0);  // vui_parameters_present_flag
    if (f.timeScale != 0) {
        w.u(1, 1);  // aspect_ratio_info_present_flag
        w.u(8, 255);  // extended SAR
        w.u(16, 1);
        w.u(16, 1);
        w.u(1, 0);  // overscan_info_present_flag
        w.u(1, 1);  // video_signal_type_present_flag
        w.u(3, 5);
        w.u(1, 0);
        w.u(1, 1);  // colour_description_present_flag
        w.u(24, 0x010101);
        w.u(1, 1);  // chroma_loc_info_present_flag
        w.ue(0);
        w.ue(0);
        w.u(1, 1);  // timing_info_present_flag
        w.u(32, f.numUnitsInTick);
        w.u(32, f.timeScale);
        w.u(1, 1);  // fixed_frame_rate_flag
        w.u(1, 0);  // nal_hrd_parameters_present_flag
        w.u(1, 0);  // vcl_hrd_parameters_present_flag
        w.u(1, 0);  // pic_struct_present_flag
        w.u(1, 0);  // bitstream_restriction_flag
    }
    Bytes nal = escape(w.finishRbsp());
    nal.insert(nal.begin(), 0x67);
    return nal;
}

inline Bytes filler(size_t size, uint8_t seed) {
    Bytes out(size);
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>((i * 7 + seed) % 250 + 5);
    return out;
}

// A slice NAL unit: header, first_mb_in_slice, slice_type, then filler.
inline Bytes slice(bool idr, uint32_t firstMb, size_t payload = 40) {
    BitWriter w;
    w.ue(firstMb);
    w.ue(idr ? 7 : 5);
    Bytes nal{static_cast<uint8_t>(idr ? 0x65 : 0x41)};
    const Bytes head = w.finishRbsp();
    nal.insert(nal.end(), head.begin(), head.end());
    const Bytes body = filler(payload, static_cast<uint8_t>(firstMb));
    nal.insert(nal.end(), body.begin(), body.end());
    return nal;
}

inline Bytes pps() { return {0x68, 0xCE, 0x38, 0x80}; }
inline Bytes aud() { return {0x09, 0xF0}; }
inline Bytes sei() { return {0x06, 0x05, 0x01, 0x22, 0x80}; }
inline Bytes endOfStream() { return {0x0B}; }

// One unit behind a start code: 00 00 00 01 when `fourByte`, else 00 00 01.
inline void append(Bytes& stream, const Bytes& unit, bool fourByte) {
    if (fourByte) stream.push_back(0);
    stream.insert(stream.end(), {0, 0, 1});
    stream.insert(stream.end(), unit.begin(), unit.end());
}

// MPEG-4 Part 2 pieces; each begins with its start code.
inline Bytes visualObjectSequence() { return {0, 0, 1, 0xB0, 0x01}; }
inline Bytes visualObject() { return {0, 0, 1, 0xB5, 0x09}; }
inline Bytes videoObject() { return {0, 0, 1, 0x00}; }
inline Bytes groupOfVops() { return {0, 0, 1, 0xB3, 0x00, 0x10, 0x07}; }

// `increment` 0: no fixed VOP rate.
inline Bytes vol(uint32_t width, uint32_t height, uint32_t resolution = 25, uint32_t increment = 1) {
    BitWriter w;
    w.u(1, 0);  // random_accessible_vol
    w.u(8, 1);  // simple object
    w.u(1, 0);  // is_object_layer_identifier
    w.u(4, 1);  // square pixels
    w.u(1, 0);  // vol_control_parameters
    w.u(2, 0);  // rectangular
    w.u(1, 1);
    w.u(16, resolution);  // vop_time_increment_resolution
    w.u(1, 1);
    w.u(1, increment != 0 ? 1 : 0);  // fixed_vop_rate
    if (increment != 0) {
        unsigned bits = 1;  // enough bits for resolution - 1
        while (bits < 16 && (1u << bits) < resolution) ++bits;
        w.u(bits, increment);  // fixed_vop_time_increment
    }
    w.u(1, 1);
    w.u(13, width);
    w.u(1, 1);
    w.u(13, height);
    w.u(1, 1);
    w.u(1, 0);  // interlaced
    w.u(1, 1);  // obmc_disable
    Bytes out{0, 0, 1, 0x20};
    const Bytes body = w.finishMpeg4();
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// vopType: 0 I, 1 P, 2 B, 3 S.
inline Bytes vop(unsigned vopType, size_t payload = 60) {
    Bytes out{0, 0, 1, 0xB6, static_cast<uint8_t>((vopType << 6) | 0x15)};
    const Bytes body = filler(payload, static_cast<uint8_t>(vopType));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

}  // namespace es_builder

#endif
