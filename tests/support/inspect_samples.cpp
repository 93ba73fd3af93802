/*
 * Builds whole qrf, asf and avi files in memory from lists of frame sizes and times, appending
 * field by field to one little-endian buffer, Bytes. Values known only later, such as sizes and
 * index places, go in as zero and are patched. The asf builder instead makes packets and index
 * first, because the header in front states their totals. AviBuilder keeps positions and entry
 * lists between header, packets and trailer, which must run in that order, once per object.
 */
#include "inspect_samples.h"

#include <algorithm>
#include <cstring>

#include "platform/byte_order.h"

namespace {

// Positions are offsets, since appending may move the storage; patches are not range-checked and
// need bytes already appended.
class Bytes {
public:
    std::vector<uint8_t> b;

    size_t size() const { return b.size(); }
    void u8(uint8_t v) { b.push_back(v); }
    void u16(uint16_t v) {
        uint8_t t[2];
        Bytes_putLe16(t, v);
        b.insert(b.end(), t, t + 2);
    }
    void u32(uint32_t v) {
        uint8_t t[4];
        Bytes_putLe32(t, v);
        b.insert(b.end(), t, t + 4);
    }
    void u64(uint64_t v) {
        uint8_t t[8];
        Bytes_putLe64(t, v);
        b.insert(b.end(), t, t + 8);
    }
    void tag(const char* text) { b.insert(b.end(), text, text + 4); }
    void zeros(size_t n) { b.insert(b.end(), n, 0); }
    void raw(const uint8_t* p, size_t n) { b.insert(b.end(), p, p + n); }
    void pattern(size_t n, uint32_t seed) {
        for (size_t i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(i * 7 + seed));
    }
    void patch32(size_t at, uint32_t v) { Bytes_putLe32(b.data() + at, v); }
    void patch64(size_t at, uint64_t v) { Bytes_putLe64(b.data() + at, v); }
    void patchTag(size_t at, const char* text) { std::memcpy(b.data() + at, text, 4); }

    // RIFF chunks: begin returns the data position; end writes the size there - 4.
    size_t begin(const char* id) {
        tag(id);
        u32(0);
        return size();
    }
    // The size leaves out the id and the size field: a chunk begun at offset 0 with 4 bytes of
    // data gets 4 at offset 4. End inner chunks before outer ones; the caller adds the pad byte of
    // an odd size afterwards.
    void end(size_t dataPos) { patch32(dataPos - 4, static_cast<uint32_t>(size() - dataPos)); }
};

int hex(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

// Asf stores the first three groups little-endian and the last eight bytes as printed:
// 75B22630-668E-11CF becomes 30 26 B2 75 8E 66 CF 11. The text must hold all 32 digits, or part of
// `plain` stays unset.
void guid(Bytes& out, const char* text) {
    uint8_t plain[16];
    int n = 0;
    for (const char* p = text; *p != '\0' && n < 16; ++p) {
        if (*p == '-') continue;
        plain[n++] = static_cast<uint8_t>(hex(p[0]) * 16 + hex(p[1]));
        ++p;
    }
    static const int ORDER[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    for (int i : ORDER) out.u8(plain[i]);
}

const char* const GUID_HEADER = "75B22630-668E-11CF-A6D9-00AA0062CE6C";
const char* const GUID_CONTENT = "75B22633-668E-11CF-A6D9-00AA0062CE6C";
const char* const GUID_FILE_PROPERTIES = "8CABDCA1-A947-11CF-8EE4-00C00C205365";
const char* const GUID_HEADER_EXTENSION = "5FBF03B5-A92E-11CF-8EE3-00C00C205365";
const char* const GUID_RESERVED_1 = "ABD3D211-A9BA-11CF-8EE6-00C00C205365";
const char* const GUID_STREAM_PROPERTIES = "B7DC0791-A9B7-11CF-8EE6-00C00C205365";
const char* const GUID_AUDIO = "F8699E40-5B4D-11CF-A8FD-00805F5C442B";
const char* const GUID_AUDIO_SPREAD = "49F1A440-4ECE-11D0-A3AC-00A0C90348F6";
const char* const GUID_VIDEO = "BC19EFC0-5B4D-11CF-A8FD-00805F5C442B";
const char* const GUID_NO_ERROR_CORRECTION = "20FB5700-5B55-11CF-A8FD-00805F5C442B";
const char* const GUID_DATA = "75B22636-668E-11CF-A6D9-00AA0062CE6C";
const char* const GUID_SIMPLE_INDEX = "33000890-E5B1-11CF-89F4-00A0C90349CB";
const uint8_t FILE_ID[16] = {0, 0, 0, 0x60, 0, 0, 0, 0, 0, 1, 'T', 'u', 'z', 'p', 'a', 'k'};

constexpr uint32_t PACKET_SIZE = 12000;
// In ms, added to presentation times and taken off send times, down to 0.
constexpr uint32_t PREROLL = 200;

// `count` is the number of payloads, which equals the packets touched, as no packet holds two
// payloads of one object.
struct AsfKeyFrame {
    uint32_t packet;
    uint16_t count;
    uint32_t presentationTime;
};

// The recorder's packing: payloads of 17-byte headers in 12000-byte
// multiple-payload packets, closed when 17 bytes or less remain or at 63 payloads.
class AsfPacker {
public:
    Bytes packets;
    uint64_t packetCount = 0;
    std::vector<AsfKeyFrame> keyFrames;

    // Cuts one media object into payloads. packetCount counts closed packets only, so `start`
    // numbers the packet the first payload goes into. A 30000-byte key frame starting in a fresh
    // packet becomes 11969 + 11969 + 6062 bytes, count 3, and leaves the third packet open.
    void streamData(size_t length, uint32_t seed, int stream, bool key, uint8_t objectNumber, uint32_t pt, uint32_t d) {
        const auto start = static_cast<uint32_t>(packetCount);
        uint16_t count = 0;
        size_t left = length;
        while (left > 0) {
            // 31 is the 14-byte packet header plus the 17-byte payload header. An open packet has
            // more than 17 bytes left, because payload() closes it otherwise, so the unsigned
            // subtraction cannot wrap.
            const uint32_t room = fill_ == 0 ? PACKET_SIZE - 31 : PACKET_SIZE - fill_ - 17;
            const auto chunk = static_cast<uint32_t>(std::min<size_t>(room, left));
            payload(chunk, static_cast<uint32_t>(length), seed + static_cast<uint32_t>(length - left), stream, key, objectNumber, pt, d);
            left -= chunk;
            ++count;
        }
        if (stream == 2 && key) keyFrames.push_back({start, count, pt});
    }

    // The 14-byte header goes in last, since padding and payload count are known only now. With no
    // packet open it does nothing, so the final call adds no empty packet.
    void close() {
        if (fill_ == 0) return;
        const uint32_t padding = PACKET_SIZE - fill_;
        Bytes h;
        h.u8(0x82);
        h.u16(0);
        h.u8(0x11);
        // These bits give the widths of the payload header fields and must change together with
        // the layout in payload().
        h.u8(0x5D);
        h.u16(static_cast<uint16_t>(padding));
        h.u32(sendTime_);
        h.u16(32);
        h.u8(static_cast<uint8_t>(0x80 + payloads_));
        std::memcpy(buffer_.data(), h.b.data(), 14);
        packets.raw(buffer_.data(), PACKET_SIZE);
        ++packetCount;
        fill_ = 0;
        payloads_ = 0;
    }

private:
    void payload(uint32_t chunk, uint32_t objectSize, uint32_t seed, int stream, bool key, uint8_t objectNumber, uint32_t pt,
                 uint32_t d) {
        if (fill_ == 0) {
            // Clears what the previous packet left, which would otherwise end up in the padding.
            std::fill(buffer_.begin(), buffer_.end(), 0);
            fill_ = 14;
            sendTime_ = d > PREROLL ? d - PREROLL : 0;
        }
        ++payloads_;
        Bytes p;
        p.u8(stream == 1 ? 0x81 : (key ? 0x82 : 0x02));
        p.u8(objectNumber);
        p.u32(mediaOffset_);
        p.u8(8);
        p.u32(objectSize);
        p.u32(pt);
        p.u16(static_cast<uint16_t>(chunk));
        p.pattern(chunk, seed);
        // One offset serves both streams, because streamData finishes an object before the next
        // one begins.
        mediaOffset_ += chunk;
        if (mediaOffset_ == objectSize) mediaOffset_ = 0;
        std::memcpy(buffer_.data() + fill_, p.b.data(), p.size());
        fill_ += static_cast<uint32_t>(p.size());
        // 17 bytes or less cannot hold a payload header and one data byte, and the packet header
        // has six bits for the count.
        if (PACKET_SIZE - fill_ <= 17 || payloads_ == 63) close();
    }

    std::vector<uint8_t> buffer_ = std::vector<uint8_t>(PACKET_SIZE);
    uint32_t fill_ = 0;
    uint32_t payloads_ = 0;
    uint32_t mediaOffset_ = 0;
    uint32_t sendTime_ = 0;
};

// Writes the 78 bytes common to both streams. The caller then appends typeLength and errorLength
// bytes, and `size` must be the sum: 78 + 30 + 9 = 117 for audio, 78 + 51 = 129 for video.
void asfStreamCommon(Bytes& h, uint64_t size, const char* type, const char* errorCorrection, uint32_t typeLength,
                     uint32_t errorLength, uint16_t number) {
    guid(h, GUID_STREAM_PROPERTIES);
    h.u64(size);
    guid(h, type);
    guid(h, errorCorrection);
    h.u64(0);
    h.u32(typeLength);
    h.u32(errorLength);
    h.u16(number);
    h.u32(0);
}

}  // namespace

// keyEvery 0 gives no key frames and avoids a division by zero. Three frames of 100 bytes, 40 ms
// apart with keyEvery 2, get lengths 100, 101, 102, times 1000, 1040, 1080 and keys first and
// third.
std::vector<SampleFrame> sampleFrames(size_t count, size_t keyEvery, uint32_t videoLength, uint16_t audioLength,
                                      uint32_t msPerFrame) {
    std::vector<SampleFrame> frames;
    for (size_t i = 0; i < count; ++i) {
        frames.push_back({videoLength + static_cast<uint32_t>(i % 7), audioLength, 1000 + static_cast<uint32_t>(i) * msPerFrame,
                          keyEvery != 0 && i % keyEvery == 0});
    }
    return frames;
}

// Header of 128 bytes, frames, then the key frame index. File size, duration and index offset are
// patched at 8, 12 and 20, so those offsets follow from the order of the fields here.
std::vector<uint8_t> buildQrfSample(const std::vector<SampleFrame>& frames) {
    Bytes f;
    f.tag("F0HG");
    f.u32(16);
    f.u32(0);   // file size
    f.u32(0);   // duration
    f.u32(128);
    f.u32(0);   // index offset
    f.u32(frames.empty() ? 0 : frames.front().timestamp);
    f.u32(frames.empty() ? 0 : frames.back().timestamp);
    const uint16_t date[8] = {2026, 12, 23, 3, 8, 30, 0, 0};
    for (uint16_t v : date) f.u16(v);
    const uint32_t audio[8] = {0, 1, 8000, 64000, 0, 8, 0, 0};
    for (uint32_t v : audio) f.u32(v);
    f.u32(352);
    f.u32(288);
    f.zeros(128 - f.size());
    std::vector<std::pair<uint32_t, uint32_t>> index;
    for (const SampleFrame& frame : frames) {
        // Taken before the frame's header is appended, so the entry points at it. Key frames past
        // the 25600th are written but not indexed.
        if (frame.keyFrame && index.size() < 25600) index.emplace_back(static_cast<uint32_t>(f.size()), frame.timestamp);
        f.u32(0x11223344);
        f.u32(frame.videoLength);
        f.u32(frame.timestamp);
        f.u16(frame.audioLength);
        f.u8(frame.keyFrame ? 1 : 0);
        f.u8(0);
        f.pattern(frame.videoLength, frame.timestamp);
        f.pattern(frame.audioLength, 0xD5);
    }
    const auto indexOffset = static_cast<uint32_t>(f.size());
    f.u32(16);
    f.u32(static_cast<uint32_t>(index.size()));
    f.u64(0);
    for (const auto& entry : index) {
        f.u32(entry.first);
        f.u32(entry.second);
    }
    f.patch32(8, static_cast<uint32_t>(f.size()));
    f.patch32(12, frames.empty() ? 0 : frames.back().timestamp - frames.front().timestamp);
    f.patch32(20, indexOffset);
    return f.b;
}

// Mask bit 0 selects audio, bit 1 video. An empty list gives a file without packets or index.
std::vector<uint8_t> buildAsfSample(const std::vector<SampleFrame>& frames, int streamMask) {
    const bool audio = (streamMask & 1) != 0;
    const bool video = (streamMask & 2) != 0;
    const uint32_t first = frames.empty() ? 0 : frames.front().timestamp;
    const uint32_t last = frames.empty() ? 0 : frames.back().timestamp;
    const uint32_t d = last - first;

    AsfPacker packer;
    uint8_t videoNumber = 0, audioNumber = 0;
    for (const SampleFrame& frame : frames) {
        const uint32_t now = frame.timestamp - first;
        const uint32_t pt = now + PREROLL;
        if (frame.videoLength > 0) ++videoNumber;
        if (frame.audioLength > 0) ++audioNumber;
        if (video) packer.streamData(frame.videoLength, frame.timestamp, 2, frame.keyFrame, videoNumber, pt, now);
        if (audio) packer.streamData(frame.audioLength, 0xD5, 1, false, audioNumber, pt, now);
    }
    packer.close();

    Bytes index;
    if (!packer.keyFrames.empty()) {
        const uint32_t entries = (d + PREROLL) / 1000 + 1;
        guid(index, GUID_SIMPLE_INDEX);
        index.u64(56 + 6 * uint64_t{entries});
        index.raw(FILE_ID, 16);
        index.u64(10000000);
        index.u32(0);  // maximum packet count, patched below
        index.u32(entries);
        uint16_t largest = 0;
        size_t next = 0;
        for (uint32_t k = 0; k < entries; ++k) {
            while (next < packer.keyFrames.size() && packer.keyFrames[next].presentationTime <= k * 1000) ++next;
            // The latest key frame at or before second k, or the first one when none is that
            // early. With key frames at 200, 1200 and 2200 ms, seconds 0 and 1 give the one at
            // 200, second 2 the one at 1200.
            const AsfKeyFrame& kf = packer.keyFrames[next == 0 ? 0 : next - 1];
            index.u32(kf.packet);
            index.u16(kf.count);
            largest = std::max(largest, kf.count);
        }
        index.patch32(48, largest);
    }

    // Sizes of the objects written below, 700 bytes with both streams. An object that grows must
    // change its own size field and this sum, or the data object no longer starts where headerSize
    // says.
    const uint64_t headerSize = 30 + 274 + 104 + 46 + (audio ? 117 : 0) + (video ? 129 : 0);
    const uint64_t dataSize = 50 + uint64_t{PACKET_SIZE} * packer.packetCount;
    const uint64_t fileSize = headerSize + dataSize + index.size();
    Bytes h;
    guid(h, GUID_HEADER);
    h.u64(headerSize);
    h.u32(audio && video ? 5 : 4);
    h.u8(1);
    h.u8(2);
    guid(h, GUID_CONTENT);
    h.u64(274);
    const uint16_t lengths[5] = {40, 40, 60, 100, 0};
    for (uint16_t v : lengths) h.u16(v);
    h.zeros(240);
    guid(h, GUID_FILE_PROPERTIES);
    h.u64(104);
    h.raw(FILE_ID, 16);
    h.u64(fileSize);
    h.u64(0x01DD000000000000ull);
    h.u64(packer.packetCount);
    // In 100 ns units, the preroll included here but not in the send duration: d 5000 gives
    // 52000000 and 50000000.
    h.u64(uint64_t{PREROLL + d} * 10000);
    h.u64(uint64_t{d} * 10000);
    h.u64(PREROLL);
    h.u32(2);
    h.u32(PACKET_SIZE);
    h.u32(PACKET_SIZE);
    // Whole bytes per ms times 8000: 1000000 bytes over 3000 ms give 333 * 8000 = 2664000. d is 0
    // for a single frame and must not divide.
    h.u32(d == 0 ? 0 : static_cast<uint32_t>(fileSize / d * 8000));
    guid(h, GUID_HEADER_EXTENSION);
    h.u64(46);
    guid(h, GUID_RESERVED_1);
    h.u16(6);
    h.u32(0);
    if (audio) {
        asfStreamCommon(h, 117, GUID_AUDIO, GUID_AUDIO_SPREAD, 30, 9, 1);
        const uint16_t wave[] = {0x0055, 1};
        for (uint16_t v : wave) h.u16(v);
        h.u32(8000);
        h.u32(8000);
        h.u16(1);
        h.u16(0);
        h.u16(12);
        h.u16(1);
        h.u32(2);
        h.u16(417);
        h.u16(1);
        h.u16(1393);
        const uint8_t spread[9] = {0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 1, 0, 0};
        h.raw(spread, 9);
    }
    if (video) {
        asfStreamCommon(h, 129, GUID_VIDEO, GUID_NO_ERROR_CORRECTION, 51, 0, 2);
        h.u32(352);
        h.u32(288);
        h.u8(2);
        h.u16(40);
        h.u32(40);
        h.u32(352);
        h.u32(288);
        h.u16(1);
        h.u16(24);
        h.tag("MP4S");
        h.u32(352 * 288 * 3);
        h.zeros(16);
    }
    guid(h, GUID_DATA);
    h.u64(dataSize);
    h.raw(FILE_ID, 16);
    h.u64(packer.packetCount);
    h.u8(1);
    h.u8(1);
    h.raw(packer.packets.b.data(), packer.packets.size());
    h.raw(index.b.data(), index.size());
    return h.b;
}

namespace {

struct AviIndexEntry {
    int stream;
    uint32_t flags;
    uint64_t pos;  // of the chunk's fourcc
    uint32_t size;
};

constexpr uint32_t AVI_WIDTH = 352;
constexpr uint32_t AVI_HEIGHT = 288;

class AviBuilder {
public:
    explicit AviBuilder(bool withAudio) : streams_(withAudio ? 2 : 1) {}

    std::vector<uint8_t> build(const std::vector<SampleFrame>& frames, uint64_t split) {
        header();
        for (const SampleFrame& frame : frames) {
            packet(0, frame.videoLength, frame.keyFrame, frame.timestamp, split);
            if (streams_ > 1 && frame.audioLength > 0) packet(1, frame.audioLength, true, 0xD5, split);
        }
        trailer();
        return f_.b;
    }

private:
    static const char* chunkId(int stream) { return stream == 0 ? "00dc" : "01wb"; }

    void header() {
        riffData_ = f_.begin("RIFF");
        f_.tag("AVI ");
        const size_t hdrl = f_.begin("LIST");
        f_.tag("hdrl");
        const size_t avih = f_.begin("avih");
        f_.u32(40000);
        f_.u32(0);
        f_.u32(0);
        f_.u32(0x910);
        totalFramesPos_ = f_.size();
        f_.u32(0);
        f_.u32(0);
        f_.u32(static_cast<uint32_t>(streams_));
        f_.u32(0x100000);
        f_.u32(AVI_WIDTH);
        f_.u32(AVI_HEIGHT);
        f_.zeros(16);
        f_.end(avih);
        for (int i = 0; i < streams_; ++i) {
            const size_t strl = f_.begin("LIST");
            f_.tag("strl");
            const size_t strh = f_.begin("strh");
            f_.tag(i == 0 ? "vids" : "auds");
            if (i == 0) {
                f_.tag("H264");
            } else {
                f_.u32(1);
            }
            f_.u32(0);
            f_.u32(0);
            f_.u32(0);
            f_.u32(1);                   // scale
            f_.u32(i == 0 ? 25 : 8000);  // rate
            f_.u32(0);
            lengthPos_[i] = f_.size();
            f_.u32(0);
            f_.u32(i == 0 ? 0x100000 : 0x3000);
            f_.u32(0xFFFFFFFF);
            f_.u32(i == 0 ? AVI_WIDTH * AVI_HEIGHT * 3 : 1);
            if (i == 0) {
                f_.u16(0);
                f_.u16(0);
                f_.u16(AVI_WIDTH);
                f_.u16(AVI_HEIGHT);
            } else {
                f_.zeros(8);
            }
            f_.end(strh);
            const size_t strf = f_.begin("strf");
            if (i == 0) {
                f_.u32(40);
                f_.u32(AVI_WIDTH);
                f_.u32(AVI_HEIGHT);
                f_.u16(1);
                f_.u16(24);
                f_.tag("H264");
                f_.u32(AVI_WIDTH * AVI_HEIGHT * 3);
                f_.zeros(16);
            } else {
                f_.u16(6);
                f_.u16(1);
                f_.u32(8000);
                f_.u32(8000);
                f_.u16(1);
                f_.u16(8);
                f_.u16(0);
            }
            f_.end(strf);
            // Reserves the super index as JUNK, which readers skip, so a split file can rename it
            // in place without moving data. Behind 24 bytes of header there is room for 4096 / 16
            // = 256 parts.
            superIndex_[i] = f_.begin("JUNK");
            f_.u16(4);
            f_.u8(0);
            f_.u8(0);
            f_.u32(0);
            f_.tag(chunkId(i));
            f_.zeros(12 + 4096);
            f_.end(superIndex_[i]);
            f_.end(strl);
        }
        odml_ = f_.begin("JUNK");
        f_.tag("odml");
        f_.tag("dmlh");
        f_.u32(248);
        f_.zeros(248);
        f_.end(odml_);
        f_.end(hdrl);
        movi_ = f_.begin("LIST");
        f_.tag("movi");
        riffs_ = 1;
    }

    void packet(int stream, uint32_t size, bool key, uint32_t seed, uint64_t split) {
        // Checked before the chunk goes in, so a part may exceed `split`. The order matters: ix
        // chunks belong inside movi, idx1 after it but inside the RIFF, and these steps need the
        // old movi_ and riffs_, which the new part replaces.
        if (f_.size() - riffData_ > split) {
            chunkIndexes();
            f_.end(movi_);
            if (riffs_ == 1) legacyIndex();
            f_.end(riffData_);
            riffData_ = f_.begin("RIFF");
            f_.tag("AVIX");
            movi_ = f_.begin("LIST");
            f_.tag("movi");
            ++riffs_;
            riffEntries_.clear();
        }
        const AviIndexEntry entry{stream, key ? 0x10u : 0u, f_.size(), size};
        riffEntries_.push_back(entry);
        if (riffs_ == 1) firstEntries_.push_back(entry);
        f_.tag(chunkId(stream));
        f_.u32(size);
        f_.pattern(size, seed);
        if (size & 1u) f_.u8(0);
        ++frames_[stream];
        bytes_[stream] += size;
    }

    // Adds one ix chunk per stream for the current part and enters it in that stream's super
    // index.
    void chunkIndexes() {
        for (int i = 0; i < streams_; ++i) {
            const uint64_t at = f_.size();
            uint32_t count = 0;
            for (const AviIndexEntry& e : riffEntries_) count += e.stream == i ? 1 : 0;
            f_.tag(i == 0 ? "ix00" : "ix01");
            f_.u32(24 + 8 * count);
            f_.u16(2);
            f_.u8(0);
            f_.u8(1);
            f_.u32(count);
            f_.tag(chunkId(i));
            f_.u64(movi_);
            f_.u32(0);
            for (const AviIndexEntry& e : riffEntries_) {
                if (e.stream != i) continue;
                // Counted from movi_ to the data, past the 8-byte chunk header: a part's first
                // chunk gives 12, where idx1 gives 4.
                f_.u32(static_cast<uint32_t>(e.pos + 8 - movi_));
                f_.u32(e.size | (e.flags & 0x10 ? 0 : 0x80000000u));
            }
            const size_t s = superIndex_[i];
            f_.patchTag(s - 8, "indx");
            f_.patch32(s + 4, static_cast<uint32_t>(riffs_));
            // Part 1 fills the first 16-byte slot, part 3 the one at s + 56. The size entered
            // includes the ix chunk's own 8-byte header.
            const size_t slot = s + 24 + 16 * static_cast<size_t>(riffs_ - 1);
            f_.patch64(slot, at);
            f_.patch32(slot + 8, static_cast<uint32_t>(f_.size() - at));
            f_.patch32(slot + 12, count);
        }
    }

    void legacyIndex() {
        const size_t idx1 = f_.begin("idx1");
        for (const AviIndexEntry& e : firstEntries_) {
            f_.tag(chunkId(e.stream));
            f_.u32(e.stream == 0 ? e.flags : 0x10);
            f_.u32(static_cast<uint32_t>(e.pos - movi_));
            f_.u32(e.size);
        }
        f_.end(idx1);
        // Runs when the first part closes, so a split file has that part's totals here. Audio
        // counts bytes, as its sample size is 1.
        f_.patch32(lengthPos_[0], frames_[0]);
        if (streams_ > 1) f_.patch32(lengthPos_[1], static_cast<uint32_t>(bytes_[1]));
        f_.patch32(totalFramesPos_, frames_[0]);
    }

    // An unsplit file keeps its reserved areas as JUNK and relies on idx1 alone. In a split one
    // the last part gets its ix chunks and the frame count of all parts goes to dmlh.
    void trailer() {
        if (riffs_ == 1) {
            f_.end(movi_);
            legacyIndex();
            f_.end(riffData_);
            return;
        }
        chunkIndexes();
        f_.end(movi_);
        f_.end(riffData_);
        f_.patchTag(odml_ - 8, "LIST");
        f_.patch32(odml_ + 12, frames_[0]);
    }

    Bytes f_;
    int streams_;
    int riffs_ = 0;
    size_t riffData_ = 0, movi_ = 0, odml_ = 0, totalFramesPos_ = 0;
    size_t lengthPos_[2] = {0, 0};
    size_t superIndex_[2] = {0, 0};
    uint32_t frames_[2] = {0, 0};
    uint64_t bytes_[2] = {0, 0};
    std::vector<AviIndexEntry> riffEntries_;
    std::vector<AviIndexEntry> firstEntries_;
};

}  // namespace

std::vector<uint8_t> buildAviSample(const std::vector<SampleFrame>& frames, bool withAudio, uint64_t riffSplitSize) {
    AviBuilder builder(withAudio);
    return builder.build(frames, riffSplitSize);
}

// Differs from AviBuilder's layout: MJPG only, no reserved areas, two chunks in a `rec ` list and
// a third, 00db, directly in movi. The frame count 3 is a constant and must match the chunks
// written.
std::vector<uint8_t> buildPlainAviSample() {
    Bytes f;
    const size_t riff = f.begin("RIFF");
    f.tag("AVI ");
    const size_t hdrl = f.begin("LIST");
    f.tag("hdrl");
    const size_t avih = f.begin("avih");
    const uint32_t main[14] = {40000, 0, 0, 0x10, 3, 0, 1, 0, 64, 48, 0, 0, 0, 0};
    for (uint32_t v : main) f.u32(v);
    f.end(avih);
    const size_t strl = f.begin("LIST");
    f.tag("strl");
    const size_t strh = f.begin("strh");
    f.tag("vids");
    f.tag("MJPG");
    const uint32_t stream[10] = {0, 0, 0, 1, 25, 0, 3, 0, 0xFFFFFFFF, 0};
    for (uint32_t v : stream) f.u32(v);
    f.end(strh);
    const size_t strf = f.begin("strf");
    f.u32(40);
    f.u32(64);
    f.u32(48);
    f.u16(1);
    f.u16(24);
    f.tag("MJPG");
    f.u32(64 * 48 * 3);
    f.zeros(16);
    f.end(strf);
    f.end(strl);
    f.end(hdrl);
    const size_t movi = f.begin("LIST");
    f.tag("movi");
    std::vector<std::pair<size_t, uint32_t>> chunks;
    const size_t rec = f.begin("LIST");
    f.tag("rec ");
    for (uint32_t size : {33u, 20u}) {
        chunks.emplace_back(f.size(), size);
        const size_t c = f.begin("00dc");
        f.pattern(size, size);
        f.end(c);
        if (size & 1u) f.u8(0);
    }
    f.end(rec);
    chunks.emplace_back(f.size(), 8);
    const size_t last = f.begin("00db");
    f.pattern(8, 1);
    f.end(last);
    f.end(movi);
    const size_t idx1 = f.begin("idx1");
    for (const auto& c : chunks) {
        uint8_t id[4];
        // Copied out first: raw inserts into the vector it would be reading from, whose storage
        // may move.
        std::memcpy(id, f.b.data() + c.first, 4);
        f.raw(id, 4);
        f.u32(0x10);
        // Offsets from the start of the file (228, 270, 298), not from movi as in AviBuilder. 228
        // to 270 is 8 + 33 bytes and a pad byte.
        f.u32(static_cast<uint32_t>(c.first));
        f.u32(c.second);
    }
    f.end(idx1);
    f.end(riff);
    return f.b;
}

// First match at or after `from`, at any alignment and inside payload data too; SIZE_MAX when
// there is none.
size_t findTag(const std::vector<uint8_t>& bytes, const char* text, size_t from) {
    for (size_t i = from; i + 4 <= bytes.size(); ++i) {
        if (std::memcmp(bytes.data() + i, text, 4) == 0) return i;
    }
    return SIZE_MAX;
}
