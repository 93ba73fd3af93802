#include "cli/es_reader.h"

#if !defined(_WIN32)
#include <poll.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>

#include "cli/bit_reader.h"
#include "cli/posix_io.h"
#include "cli/system.h"
#include "platform/start_code.h"

namespace zentap_tool {

namespace {

// H.264 NAL unit types that matter for cutting access units.
constexpr unsigned kNalSlice = 1;
constexpr unsigned kNalSlicePartitionA = 2;
constexpr unsigned kNalIdrSlice = 5;
constexpr unsigned kNalSps = 7;
constexpr uint32_t kLastPocType = 2;  // pic_order_cnt_type runs 0..2

// MPEG-4 Part 2 start code values.
constexpr unsigned kVolFirst = 0x20;
constexpr unsigned kVolLast = 0x2F;
constexpr unsigned kVisualObjectSequenceEnd = 0xB1;
constexpr unsigned kVop = 0xB6;
constexpr unsigned kVopTypeI = 0;
constexpr unsigned kVolShapeRectangular = 0;
constexpr unsigned kVolShapeGrayscale = 3;

constexpr unsigned kDetectStartCodes = 64;  // start codes looked at to tell the codecs apart
constexpr size_t kDetectBytes = 4096;       // bytes gathered for that before the first frame,
constexpr unsigned kDetectEnough = 8;       // or start codes: an MPEG-4 stream has its first VOP by then
constexpr size_t kPipePage = 4096;          // a pipe holds its bytes in pages of this size
constexpr size_t kLivePipeBytes = size_t{1} << 20;  // what a live input's pipe is let hold

unsigned countStartCodes(const uint8_t* data, size_t size, unsigned most) {
    unsigned count = 0;
    for (size_t i = 2; i < size && count < most; ++i) {
        if (data[i] == 1 && data[i - 1] == 0 && data[i - 2] == 0) ++count;
    }
    return count;
}

unsigned h264Type(uint8_t header) { return header & 0x1Fu; }

// NAL types that open a new access unit when they follow a picture.
bool h264OpensAccessUnit(unsigned type) { return (type >= 6 && type <= 9) || (type >= 14 && type <= 18); }

bool h264IsPictureSlice(unsigned type) {
    return type == kNalSlice || type == kNalSlicePartitionA || type == kNalIdrSlice;
}

// Profiles whose sequence parameter sets carry chroma format, bit depths
// and scaling matrices.
constexpr uint32_t kProfilesWithChromaFields[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};

bool spsHasChromaFields(uint32_t profile) {
    for (uint32_t p : kProfilesWithChromaFields) {
        if (p == profile) return true;
    }
    return false;
}

constexpr int32_t kDeltaScaleMin = -128;
constexpr uint32_t kAspectRatioExtendedSar = 255;
constexpr int32_t kDeltaScaleMax = 127;

// False when a delta_scale lies outside -128..127 (a damaged set).
bool skipScalingList(BitReader& bits, int size) {
    int last = 8;
    int nextScale = 8;
    for (int j = 0; j < size; ++j) {
        if (nextScale != 0) {
            const int32_t delta = bits.se();
            if (delta < kDeltaScaleMin || delta > kDeltaScaleMax) return false;
            nextScale = (last + delta + 256) % 256;
        }
        if (nextScale != 0) last = nextScale;
    }
    return true;
}

// The frame rate of the VUI timing information, if the set has it. The VUI
// comes after every field the picture size needs; a VUI cut short or
// without timing leaves the rate unknown and the picture size stands.
FrameRate h264VuiRate(BitReader& bits) {
    if (!bits.flag()) return {};  // vui_parameters_present_flag
    if (bits.flag()) {            // aspect_ratio_info_present_flag
        if (bits.bits(8) == kAspectRatioExtendedSar) bits.skip(32);
    }
    if (bits.flag()) bits.skip(1);  // overscan_info_present_flag, overscan_appropriate_flag
    if (bits.flag()) {              // video_signal_type_present_flag
        bits.skip(3 + 1);           // video_format, video_full_range_flag
        if (bits.flag()) bits.skip(24);  // colour primaries, transfer, matrix
    }
    if (bits.flag()) {  // chroma_loc_info_present_flag
        bits.ue();
        bits.ue();
    }
    if (!bits.flag()) return {};  // timing_info_present_flag
    const uint32_t unitsInTick = bits.bits(32);
    const uint32_t timeScale = bits.bits(32);
    if (bits.overrun()) return {};
    // A frame lasts two ticks (one per field).
    return FrameRate_make(timeScale, uint64_t{unitsInTick} * 2);
}

}  // namespace

const char* VideoCodec_name(VideoCodec codec) {
    switch (codec) {
        case VideoCodec::H264: return "H.264";
        case VideoCodec::Mpeg4Part2: return "MPEG-4 Part 2";
        case VideoCodec::Unknown: break;
    }
    return "unknown";
}

bool H264_parseSps(const uint8_t* nal, size_t size, PictureSize& picture, std::string& problem, FrameRate* rate) {
    if (size < 1 || h264Type(nal[0]) != kNalSps) {
        problem = "not a sequence parameter set";
        return false;
    }
    std::vector<uint8_t> rbsp;
    Rbsp_unescape(nal + 1, size - 1, rbsp);
    BitReader bits(rbsp.data(), rbsp.size());
    const uint32_t profile = bits.bits(8);
    bits.skip(16);  // constraint flags, level
    bits.ue();      // seq_parameter_set_id
    uint32_t chromaFormat = 1;
    bool separateColourPlanes = false;
    if (spsHasChromaFields(profile)) {
        chromaFormat = bits.ue();
        if (chromaFormat > 3) {
            problem = "sequence parameter set: chroma_format_idc out of range";
            return false;
        }
        if (chromaFormat == 3) separateColourPlanes = bits.flag();
        bits.ue();     // bit_depth_luma_minus8
        bits.ue();     // bit_depth_chroma_minus8
        bits.skip(1);  // qpprime_y_zero_transform_bypass_flag
        if (bits.flag()) {
            const int lists = chromaFormat != 3 ? 8 : 12;
            for (int i = 0; i < lists; ++i) {
                if (bits.flag() && !skipScalingList(bits, i < 6 ? 16 : 64)) {
                    problem = "sequence parameter set: delta_scale out of range";
                    return false;
                }
            }
        }
    }
    bits.ue();  // log2_max_frame_num_minus4
    const uint32_t pocType = bits.ue();
    if (pocType > kLastPocType) {
        problem = "sequence parameter set: pic_order_cnt_type out of range";
        return false;
    }
    if (pocType == 0) {
        bits.ue();  // log2_max_pic_order_cnt_lsb_minus4
    } else if (pocType == 1) {
        bits.skip(1);  // delta_pic_order_always_zero_flag
        bits.se();
        bits.se();
        const uint32_t cycle = bits.ue();
        if (cycle > 255) {
            problem = "sequence parameter set: num_ref_frames_in_pic_order_cnt_cycle out of range";
            return false;
        }
        for (uint32_t i = 0; i < cycle; ++i) bits.se();
    }
    bits.ue();     // max_num_ref_frames
    bits.skip(1);  // gaps_in_frame_num_value_allowed_flag
    const uint32_t widthInMbs = bits.ue() + 1;
    const uint32_t heightInMapUnits = bits.ue() + 1;
    const bool frameMbsOnly = bits.flag();
    if (!frameMbsOnly) bits.skip(1);  // mb_adaptive_frame_field_flag
    bits.skip(1);                     // direct_8x8_inference_flag
    uint32_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
    if (bits.flag()) {
        cropLeft = bits.ue();
        cropRight = bits.ue();
        cropTop = bits.ue();
        cropBottom = bits.ue();
    }
    if (bits.overrun()) {
        problem = "sequence parameter set cut short";
        return false;
    }
    const uint32_t chromaArrayType = separateColourPlanes ? 0 : chromaFormat;
    const uint32_t subWidth = chromaArrayType == 1 || chromaArrayType == 2 ? 2 : 1;
    const uint32_t subHeight = chromaArrayType == 1 ? 2 : 1;
    const uint64_t cropUnitX = subWidth;
    const uint64_t cropUnitY = uint64_t{subHeight} * (frameMbsOnly ? 1 : 2);
    const uint64_t width = uint64_t{widthInMbs} * 16;
    const uint64_t height = uint64_t{heightInMapUnits} * 16 * (frameMbsOnly ? 1 : 2);
    const uint64_t cropX = cropUnitX * (uint64_t{cropLeft} + cropRight);
    const uint64_t cropY = cropUnitY * (uint64_t{cropTop} + cropBottom);
    if (cropX >= width || cropY >= height || width > 0xFFFF || height > 0xFFFF) {
        problem = "sequence parameter set: picture size or cropping out of range";
        return false;
    }
    picture.width = static_cast<uint32_t>(width - cropX);
    picture.height = static_cast<uint32_t>(height - cropY);
    if (rate != nullptr) *rate = h264VuiRate(bits);
    return true;
}

bool Mpeg4_parseVol(const uint8_t* payload, size_t size, PictureSize& picture, std::string& problem,
                    FrameRate* rate) {
    BitReader bits(payload, size);
    bits.skip(1);  // random_accessible_vol
    bits.skip(8);  // video_object_type_indication
    uint32_t verid = 1;
    if (bits.flag()) {  // is_object_layer_identifier
        verid = bits.bits(4);
        bits.skip(3);  // video_object_layer_priority
    }
    if (bits.bits(4) == 0xF) bits.skip(16);                                          // extended pixel aspect ratio
    if (bits.flag()) {                                                               // vol_control_parameters
        bits.skip(2);                                                                // chroma_format
        bits.skip(1);                                                                // low_delay
        if (bits.flag()) bits.skip(15 + 1 + 15 + 1 + 15 + 1 + 3 + 11 + 1 + 15 + 1);  // vbv_parameters
    }
    const uint32_t shape = bits.bits(2);
    if (shape == kVolShapeGrayscale && verid != 1) bits.skip(4);
    // The marker bits around the time and size fields are ones. A zero
    // means the fields before it were not laid out as read (a damaged header,
    // or a fixed increment wider than its resolution allows), so the size
    // that follows would be garbage.
    bool markers = bits.flag();
    const uint32_t resolution = bits.bits(16);
    markers = bits.flag() && markers;
    uint32_t fixedIncrement = 0;
    if (bits.flag()) {  // fixed_vop_rate
        unsigned incrementBits = 1;
        while (incrementBits < 16 && (1u << incrementBits) < resolution) ++incrementBits;
        fixedIncrement = bits.bits(incrementBits);
    }
    if (shape != kVolShapeRectangular) {
        problem = "video object layer is not rectangular; its size is not in the header";
        return false;
    }
    markers = bits.flag() && markers;
    const uint32_t width = bits.bits(13);
    markers = bits.flag() && markers;
    const uint32_t height = bits.bits(13);
    markers = bits.flag() && markers;
    if (bits.overrun()) {
        problem = "video object layer header cut short";
        return false;
    }
    if (!markers) {
        problem = "video object layer header: a marker bit is zero (damaged header)";
        return false;
    }
    if (resolution == 0 || width == 0 || height == 0) {
        problem = "video object layer header: zero time resolution or picture size";
        return false;
    }
    picture.width = width;
    picture.height = height;
    if (rate != nullptr) *rate = FrameRate_make(resolution, fixedIncrement);
    return true;
}

VideoCodec Es_detectCodec(const uint8_t* data, size_t size) {
    size_t first = 0;
    while (first < size && data[first] == 0) ++first;
    if (first < 2 || first + 1 >= size || data[first] != 1) return VideoCodec::Unknown;
    unsigned seen = 0;
    // The start codes of a large picture can lie megabytes apart: the
    // search jumps from one 01 byte to the next.
    for (size_t i = first; i < size && seen < kDetectStartCodes; ++i) {
        const void* one = std::memchr(data + i, 1, size - i);
        if (one == nullptr) break;
        i = static_cast<size_t>(static_cast<const uint8_t*>(one) - data);
        if (data[i - 1] == 0 && data[i - 2] == 0 && i + 1 < size) {
            ++seen;
            if (data[i + 1] >= 0x80) return VideoCodec::Mpeg4Part2;
        }
    }
    return VideoCodec::H264;
}

uint64_t Clock_monotonicMs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

EsReader::~EsReader() = default;

int EsReader::fail(const std::string& problem) {
    failed_ = true;
    problem_ = problem;
    return -1;
}

int EsReader::endTorn(size_t from, const char* where) {
    ended_ = true;
    leftOut_ = end_ - from;
    warning_ = std::string("the stream ends ") + where + " at offset " + std::to_string(offsetOf(from)) +
               "; its last " + std::to_string(leftOut_) + " bytes were left out";
    begin_ = end_;
    return 0;
}

bool EsReader::openInput(const std::string& path) {
    if (!input_.open(path, problem_)) return false;
    descriptor_ = input_.descriptor();
    return true;
}

bool EsReader::readHead() {
    if (trackArrival_) {
        Input_watchContinues();
        // A second or more of a camera's stream waits in the pipe while the
        // tool pauses, instead of holding the camera's writer up.
        input_.growPipe(kLivePipeBytes);
    }
    if (!input_.awaitWriter()) {
        problem_ = "interrupted while waiting for its writer";
        return false;
    }
    buffer_.resize(kHeadroom + 2 * kReadBlock + kTailroom);
    begin_ = end_ = scan_ = kHeadroom;
    // A pipe may deliver a few bytes at a time: the codec is told from a
    // few kilobytes or a few start codes, or from all there is.
    while (end_ - kHeadroom < kDetectBytes &&
           countStartCodes(buffer_.data() + kHeadroom, end_ - kHeadroom, kDetectEnough) < kDetectEnough && fill()) {
    }
    if (failed_) return false;
    if (end_ == kHeadroom) {
        problem_ = "empty file";
        return false;
    }
    codec_ = Es_detectCodec(buffer_.data() + kHeadroom, end_ - kHeadroom);
    if (codec_ == VideoCodec::Unknown) {
        problem_ = "unknown format: does not begin with a start code (not an H.264 or MPEG-4 Part 2 elementary stream)";
        return false;
    }
    // The pictures of the reads made before the codec was known.
    uint64_t from = offsetOf(kHeadroom);
    for (Arrival& arrival : arrivals_) {
        arrival.pictures = countPictures(static_cast<size_t>(from - base_ + kHeadroom),
                                         static_cast<size_t>(arrival.end - base_ + kHeadroom));
        from = arrival.end;
    }
    return true;
}

bool EsReader::makeRoom() {
    if (buffer_.size() - end_ >= kReadBlock + kTailroom) return true;
    if (begin_ > kHeadroom) {
        const size_t shift = begin_ - kHeadroom;
        std::memmove(buffer_.data() + kHeadroom, buffer_.data() + begin_, end_ - begin_);
        end_ -= shift;
        scan_ -= shift;
        nalPayload_ -= std::min(nalPayload_, shift);
        base_ += shift;
        begin_ = kHeadroom;
    }
    if (end_ - begin_ > frameLimit_) {
        fail("frame at offset " + std::to_string(offsetOf(begin_)) + " is larger than " +
             std::to_string(frameLimit_) + " bytes (no start code ends it)");
        return false;
    }
    if (buffer_.size() - end_ < kReadBlock + kTailroom) {
        // Grown to an exact size (resize may reserve up to twice what it
        // is asked for), so that memory stays within twice the limit.
        const size_t most = kHeadroom + frameLimit_ + kReadBlock + kTailroom;
        try {
            LargeBuffer grown;
            grown.reserve(std::max(end_ + kReadBlock + kTailroom, std::min(buffer_.size() * 2, most)));
            grown.assign(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(end_));
            grown.resize(grown.capacity());
            buffer_.swap(grown);
        } catch (const std::bad_alloc&) {
            fail("out of memory for the frame at offset " + std::to_string(offsetOf(begin_)));
            return false;
        }
    }
    return true;
}

bool EsReader::tookRead(int64_t got, int error, bool waited, uint64_t askedMs) {
    if (got < 0) {
        if (error == EINTR) {
            // A stop request cut the read short: the input ends here.
            stopped_ = true;
            eof_ = true;
            return false;
        }
        fail(std::string("read error: ") + std::strerror(error));
        return false;
    }
    if (got == 0) {
        eof_ = true;
        return false;
    }
    const size_t from = end_;
    end_ += static_cast<size_t>(got);
    if (trackArrival_) {
        const uint64_t now = Clock_monotonicMs();
        // A read that takes all a pipe holds, and more than one picture,
        // found its writer held up by the full pipe: what it brings waited
        // for the tool, whatever came before. (One large picture after a
        // pause of the camera fills the pipe too.)
        const uint32_t pictures = codec_ == VideoCodec::Unknown ? 0 : countPictures(from, end_);
        const size_t capacity = input_.pipeCapacity();
        if (capacity != 0 && static_cast<size_t>(got) + kPipePage >= capacity && pictures > 1) waited = false;
        arrivals_.push_back(Arrival{offsetOf(end_), now, waited, waited ? now - askedMs : 0, pictures, 0});
    }
    return true;
}

bool EsReader::fill() {
    if (eof_ || failed_) return false;
    // After a stop request the input ends where it was read up to: the
    // frames already in the buffer still come out, the rest is not read.
    if (Stop_requested()) {
        stopped_ = true;
        eof_ = true;
        return false;
    }
    if (!makeRoom()) return false;
    // Live: whether the read waits for its data (nothing had come in yet).
    bool waits = trackArrival_ && !Input_ready(descriptor_);
    const uint64_t askedMs = trackArrival_ ? Clock_monotonicMs() : 0;
    const unsigned continues = Input_continues();
    // Past the deadline a live input ends as after a stop request, also
    // while nothing arrives.
    if (deadlineMs_ != 0) {
        const uint64_t now = Clock_monotonicMs();
        if (now >= deadlineMs_ || !inputWithin(deadlineMs_ - now)) {
            deadlineReached_ = true;
            stopped_ = true;
            eof_ = true;
            return false;
        }
    }
    // One read: from a pipe it returns what has arrived, so that a live
    // stream's frames come out as they come in.
    const size_t want = buffer_.size() - end_ - kTailroom;
    ssize_t got;
    int error = 0;
    do {
        got = ::read(descriptor_, buffer_.data() + end_, want);
        error = got < 0 ? errno : 0;
    } while (error == EINTR && !Stop_interruptedRead(error));
    // Stopped meanwhile: the data may have come in long before the time
    // the read returned, which then tells nothing of the camera's pace.
    if (Input_continues() != continues) waits = false;
    return tookRead(got, error, waits, askedMs);
}

bool EsReader::inputWithin(uint64_t milliseconds) const {
#if defined(_WIN32)
    // Without poll() the read waits as it would; the deadline is then
    // checked when it returns.
    (void)milliseconds;
    return true;
#else
    constexpr uint64_t kLongestWait = 1000000;
    pollfd ready{descriptor_, POLLIN, 0};
    int got;
    // A handled signal that is not a stop request (SIGCONT) cuts the wait short: it goes on.
    while ((got = ::poll(&ready, 1, static_cast<int>(std::min(milliseconds, kLongestWait)))) < 0 && errno == EINTR &&
           !Stop_requested()) {
    }
    return got != 0;
#endif
}

bool EsReader::findStartCode(size_t& at) {
    const size_t found = StartCode_find(buffer_.data(), scan_, end_);
    if (found < end_) {
        at = found;
        return true;
    }
    if (end_ >= 2) scan_ = std::max(scan_, end_ - 2);
    return false;
}

size_t EsReader::backOverZeros(size_t startCode) const {
    const size_t lower = haveNal_ ? nalPayload_ + 1 : begin_;
    size_t b = startCode;
    while (b > lower && buffer_[b - 1] == 0) --b;
    return b;
}

void EsReader::endNal(size_t end) {
    if (haveNal_ && nalIsHeader_ && end > nalPayload_) {
        PictureSize picture;
        std::string problem;
        FrameRate rate;
        const bool parsed =
            codec_ == VideoCodec::H264
                ? H264_parseSps(buffer_.data() + nalPayload_, end - nalPayload_, picture, problem, &rate)
                : Mpeg4_parseVol(buffer_.data() + nalPayload_ + 1, end - nalPayload_ - 1, picture, problem, &rate);
        if (parsed) {
            picture_ = picture;
            if (rate.known()) rate_ = rate;
            headerProblem_.clear();
        } else {
            headerProblem_ = problem;
        }
    }
    haveNal_ = false;
}

bool EsReader::startsNewFrame(size_t startCode) const {
    if (!seenPicture_) return false;
    const uint8_t value = buffer_[startCode + 3];
    if (codec_ == VideoCodec::Mpeg4Part2) return value != kVisualObjectSequenceEnd;
    const unsigned type = h264Type(value);
    if (h264OpensAccessUnit(type)) return true;
    // A slice whose first_mb_in_slice is 0 (exp-Golomb code "1") begins a new picture.
    return h264IsPictureSlice(type) && (buffer_[startCode + 4] & 0x80) != 0;
}

void EsReader::takeNal(size_t startCode) {
    haveNal_ = true;
    nalPayload_ = startCode + 3;
    const uint8_t value = buffer_[startCode + 3];
    if (codec_ == VideoCodec::Mpeg4Part2) {
        nalIsHeader_ = value >= kVolFirst && value <= kVolLast;
        if (value == kVop) {
            if (!seenPicture_) pictureAt_ = offsetOf(startCode + 5);
            seenPicture_ = true;
            keyFrame_ = (buffer_[startCode + 4] >> 6) == kVopTypeI;
        }
        return;
    }
    const unsigned type = h264Type(value);
    nalIsHeader_ = type == kNalSps;
    if (h264IsPictureSlice(type)) {
        if (!seenPicture_) pictureAt_ = offsetOf(startCode + 5);
        seenPicture_ = true;
    }
    if (type == kNalIdrSlice) keyFrame_ = true;
}

void EsReader::emit(AccessUnit& unit, size_t end) {
    unit.data = buffer_.data() + begin_;
    unit.size = end - begin_;
    unit.offset = offsetOf(begin_);
    unit.keyFrame = keyFrame_;
    if (trackArrival_) {
        // The read that brought the frame's first byte is the first one
        // ending past it; the one that brought its picture, the first one
        // ending at or past the picture's unit header.
        const uint64_t pictureAt = std::max<uint64_t>(pictureAt_, unit.offset + 1);
        size_t first = 0;
        while (first + 1 < arrivals_.size() && arrivals_[first].end <= unit.offset) ++first;
        unit.arrivalMs = arrivals_.empty() ? 0 : arrivals_[first].ms;
        while (arrivals_.size() > 1 && arrivals_.front().end < pictureAt) arrivals_.pop_front();
        unit.read = ReadTiming{};
        if (!arrivals_.empty()) {
            Arrival& arrival = arrivals_.front();
            unit.read.ms = arrival.ms;
            unit.read.waited = arrival.waited;
            unit.read.waitedMs = arrival.waitedMs;
            unit.read.index = arrival.handedOut++;
            unit.read.frames = std::max(arrival.pictures, arrival.handedOut);
        }
    }
    begin_ = end;
    seenPicture_ = false;
    keyFrame_ = false;
}

uint32_t EsReader::countPictures(size_t from, size_t to) const {
    // A picture start is counted with the read that brought the byte after
    // its unit header: start codes at p with p + 5 in (from, to].
    const uint8_t* bytes = buffer_.data();
    uint32_t count = 0;
    size_t p = std::max(begin_, from >= 4 ? from - 4 : 0);
    while (p + 5 <= to) {
        const void* one = std::memchr(bytes + p + 2, 1, to - 3 - p);
        if (one == nullptr) break;
        const size_t i = static_cast<size_t>(static_cast<const uint8_t*>(one) - bytes);
        p = i - 1;
        if (bytes[i - 1] != 0 || bytes[i - 2] != 0) continue;
        const size_t code = i - 2;
        if (code + 5 > to) break;
        const uint8_t value = bytes[code + 3];
        const bool picture = codec_ == VideoCodec::Mpeg4Part2
                                 ? value == kVop
                                 : h264IsPictureSlice(h264Type(value)) && (bytes[code + 4] & 0x80) != 0;
        if (picture) ++count;
        p = code + 3;
    }
    return count;
}

bool EsReader::needsPayloadByte(uint8_t value) const {
    if (codec_ == VideoCodec::Mpeg4Part2) return value == kVop;
    return h264IsPictureSlice(h264Type(value));
}

int EsReader::next(AccessUnit& unit) {
    if (failed_) return -1;
    if (ended_) return 0;
    for (;;) {
        size_t startCode = 0;
        if (findStartCode(startCode)) {
            // The NAL header byte and the byte after it decide where frames begin.
            if (startCode + 5 > end_ && !eof_) {
                scan_ = startCode;
                fill();
                if (failed_) return -1;
                continue;
            }
            if (startCode + 4 > end_ || (startCode + 5 > end_ && needsPayloadByte(buffer_[startCode + 3]))) {
                if (stopped_) return 0;
                // The frame gathered so far is whole: it comes out, the unit
                // cut short after it does not.
                const size_t boundary = backOverZeros(startCode);
                endNal(boundary);
                if (!seenPicture_) return endTorn(begin_, "inside the units that lead a frame");
                emit(unit, boundary);
                endTorn(boundary, "inside a start code or unit header");
                return 1;
            }
            const size_t boundary = backOverZeros(startCode);
            endNal(boundary);
            scan_ = startCode + 3;
            if (startsNewFrame(startCode)) {
                emit(unit, boundary);
                takeNal(startCode);
                return 1;
            }
            takeNal(startCode);
            continue;
        }
        if (!eof_) {
            fill();
            if (failed_) return -1;
            continue;
        }
        // Stopped inside a read: the frame gathered last may be cut short and
        // is not handed out.
        if (begin_ >= end_ || stopped_) return 0;
        endNal(end_);
        // Units that lead a frame and no picture: the next frame was cut off.
        if (!seenPicture_) return endTorn(begin_, "inside the units that lead a frame");
        emit(unit, end_);
        return 1;
    }
}

}  // namespace zentap_tool
