// The asf reader: the header objects, then one walk over the data packets at
// open that checks each packet and payload and puts the media objects
// together into frames; next() copies each frame's payload bytes out.
#include "zentap/asf_reader.hpp"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "asf/asf_format.h"
#include "asf/asf_guids.h"
#include "platform/byte_order.h"
#include "reader/byte_source.h"

namespace zentap {
namespace asf {

// The recorder's offsets and the reader's constants must agree, because parseHeader reports where
// the creation date lies by the recorder's offset; a change on one side alone then fails to
// compile.
static_assert(kFilePropertiesOffset == ASF_FILE_PROPERTIES_OFFSET, "File Properties offset");
static_assert(kCreationDateField == ASF_FP_CREATION_DATE, "Creation Date field");

namespace {

using Source = ByteSource;  // the file, memory or function read from

constexpr uint32_t kObjectHeadSize = 24;  // GUID, 64-bit size
constexpr uint32_t kReplicatedLength = 8;
constexpr uint8_t kKeyFrameBit = 0x80;
constexpr uint8_t kStreamNumberMask = 0x7F;
constexpr uint8_t kPayloadCountMask = 0x3F;
constexpr uint64_t kMaxPackets = uint64_t{1} << 40;
// In a cut file, the scan for a readable packet after a torn one gives up
// after this many bytes of packets that are none: a longer stretch is no torn
// write but a file filled up or extended (a sparse terabyte reads no further).
constexpr uint64_t kMaxResyncScan = uint64_t{64} << 20;

bool isGuid(const uint8_t* p, const AsfGuid& guid) { return std::memcmp(p, guid.bytes, 16) == 0; }

// Takes the message by value so that it can be moved and extended: "no Header Object" with offset
// 0 becomes "no Header Object at offset 0".
Error makeError(ErrorCode code, uint64_t offset, std::string message) {
    Error error;
    error.code = code;
    error.offset = offset;
    error.message = std::move(message) + " at offset " + std::to_string(offset);
    return error;
}

// The bytes of one payload, given by their position in the file, so that next() can fetch them
// without parsing the packet again. A length of 0 is possible.
struct Fragment {
    uint64_t pos;
    uint32_t length;
    bool video;
};

// A frame as walk gathers it: a video object, a video object with the audio object of the same
// presentation time, or an audio object alone.
struct FrameRef {
    // Start of the packet in which the frame begins, not of its first payload; frames that begin
    // in the same packet share it.
    uint64_t offset = 0;
    // End of the last packet that carries a part of the frame.
    uint64_t end = 0;
    uint32_t presentationTime = 0;
    bool key = false;
    bool hasVideo = false, hasAudio = false;
    uint8_t videoNumber = 0, audioNumber = 0;
    uint32_t videoSize = 0, audioSize = 0;  // object sizes
    uint32_t videoGot = 0, audioGot = 0;    // bytes gathered
    // A run in Impl::fragments, kept as an index because that vector grows during the walk. The
    // run has no gaps, since a new frame begins only when the one before it is whole.
    size_t firstFragment = 0, fragments = 0;
    ObjectPlace videoPlace, audioPlace;

    // A missing object counts as whole, as both of its numbers are 0. Equality is enough: walk
    // never lets the bytes gathered pass the object size.
    bool whole() const { return videoGot == videoSize && audioGot == audioSize; }
};

// One payload header as it stands in a packet.
struct Payload {
    // The stream number in the low seven bits, the key frame mark in the top bit.
    uint8_t streamByte;
    uint8_t objectNumber;
    // Where the payload's bytes belong inside the media object; 0 begins a new object.
    uint32_t offset;
    uint32_t objectSize;
    uint32_t presentationTime;
    uint32_t length;
};

}  // namespace

const char* errorName(ErrorCode code) {
    switch (code) {
        case ErrorCode::Ok: return "ok";
        case ErrorCode::OpenFailed: return "open-failed";
        case ErrorCode::ReadFailed: return "read-failed";
        case ErrorCode::NotAsf: return "not-asf";
        case ErrorCode::BadHeader: return "bad-header";
        case ErrorCode::BadPacket: return "bad-packet";
        case ErrorCode::BadPayload: return "bad-payload";
        case ErrorCode::Truncated: return "truncated";
        case ErrorCode::BadIndex: return "bad-index";
        case ErrorCode::Incomplete: return "incomplete";
        case ErrorCode::Unsupported: return "unsupported";
    }
    return "unknown";
}

struct Reader::Impl {
    Source source;
    ReadOptions options;
    Layout layout;
    Structure structure;
    // Set as the last step of load(), so it stays false while a file is being checked or after a
    // check failed.
    bool open = false;
    std::vector<FrameRef> frames;
    std::vector<Fragment> fragments;
    size_t cursor = 0;
    // The first two hold the payload bytes of the frame last returned and are used again for the
    // next one; the third holds the packet being walked.
    std::vector<uint8_t> video, audio, packet;
    // Header facts the walk checks against.
    uint64_t declaredPackets = 0, declaredFileSize = 0, dataObjectSize = 0, dataTotalPackets = 0;
    uint32_t flags = 0;

    bool read(uint64_t offset, void* out, size_t n) { return source.readAt(offset, out, n); }
    Error parseHeader();
    Error walk();
    Error load();
    void describe(const FrameRef& f, Frame& frame) const;
};

// Reads the Header Object together with the Data Object head behind it, and steps through the
// header objects by their sizes; kinds it does not know are passed over. On success the packet
// size, the flags and the counts that walk needs are set.
Error Reader::Impl::parseHeader() {
    const uint64_t size = source.size();
    // GUID (16 bytes), object size (8), number of header objects (4) and two more bytes that are
    // not looked at, 30 in all; the first header object follows them.
    uint8_t head[30];
    if (!read(0, head, sizeof head) || !isGuid(head, ASF_Header_Object)) {
        return makeError(ErrorCode::NotAsf, 0, "no Header Object");
    }
    const uint64_t headerObjectSize = Bytes_getLe64(head + 16);
    const uint32_t count = Bytes_getLe32(head + 24);
    structure.headerObjectSize = headerObjectSize;
    structure.headerObjectCount = count;
    // The upper bound also keeps the read below inside the buffer h.
    if (headerObjectSize < 30 || headerObjectSize > ASF_HEADER_BUFFER_SIZE) {
        return makeError(ErrorCode::BadHeader, 16, "a Header Object size of " + std::to_string(headerObjectSize));
    }
    // Walk depends on this: it subtracts the header size from the file size without a check of its
    // own.
    if (headerObjectSize + ASF_DATA_OBJECT_HEAD_SIZE > size) {
        return makeError(ErrorCode::Truncated, 0, "the file ends inside the header");
    }
    uint8_t h[ASF_HEADER_BUFFER_SIZE + ASF_DATA_OBJECT_HEAD_SIZE];
    if (!read(0, h, headerObjectSize + ASF_DATA_OBJECT_HEAD_SIZE)) {
        return makeError(ErrorCode::ReadFailed, 0, "reading the header failed");
    }
    bool sawFileProperties = false;
    uint64_t at = 30;
    for (uint32_t i = 0; i < count; ++i) {
        // `at` never passes headerObjectSize, so the subtraction in the size check below cannot
        // wrap.
        if (at + kObjectHeadSize > headerObjectSize) {
            return makeError(ErrorCode::BadHeader, at, "an object head runs past the Header Object");
        }
        const uint8_t* o = h + at;
        const uint64_t objectSize = Bytes_getLe64(o + 16);
        // Compares with the room left instead of adding, as a huge 64-bit size could wrap the sum.
        // With at = 30 and a Header Object of 500 bytes, the largest size taken is 470.
        if (objectSize < kObjectHeadSize || objectSize > headerObjectSize - at) {
            return makeError(ErrorCode::BadHeader, at, "an object runs past the Header Object");
        }
        if (isGuid(o, ASF_File_Properties_Object)) {
            if (objectSize < ASF_FILE_PROPERTIES_SIZE) return makeError(ErrorCode::BadHeader, at, "short File Properties");
            sawFileProperties = true;
            // The Header Object starts at offset 0, so a position in it is also a position in the
            // file.
            layout.creationDateOffset = at + ASF_FP_CREATION_DATE;
            layout.creationDate = Bytes_getLe64(o + ASF_FP_CREATION_DATE);
            declaredFileSize = Bytes_getLe64(o + ASF_FP_FILE_SIZE);
            declaredPackets = Bytes_getLe64(o + ASF_FP_DATA_PACKETS);
            layout.preroll = static_cast<uint32_t>(Bytes_getLe64(o + ASF_FP_PREROLL));
            flags = Bytes_getLe32(o + ASF_FP_FLAGS);
            structure.filePropertiesPosition = at;
            structure.fileSize = declaredFileSize;
            structure.dataPacketsCount = declaredPackets;
            structure.playDuration = Bytes_getLe64(o + ASF_FP_PLAY_DURATION);
            structure.sendDuration = Bytes_getLe64(o + ASF_FP_SEND_DURATION);
            structure.flags = flags;
            structure.maxBitrate = Bytes_getLe32(o + ASF_FP_MAX_BITRATE);
            layout.packetSize = Bytes_getLe32(o + ASF_FP_MIN_PACKET_SIZE);
            // Equal minimum and maximum mean that all packets have one size, and walk finds packet
            // n by multiplication. The lower bound leaves room for the packet header and one
            // payload header, so walk can read the packet header fields without checking; it also
            // rules out a division by zero.
            if (layout.packetSize != Bytes_getLe32(o + ASF_FP_MAX_PACKET_SIZE) ||
                layout.packetSize < ASF_PACKET_HEADER_SIZE + ASF_PAYLOAD_HEADER_SIZE ||
                layout.packetSize > ASF_PACKET_BUFFER_SIZE) {
                return makeError(ErrorCode::BadHeader, at + ASF_FP_MIN_PACKET_SIZE, "a packet size the reader cannot take");
            }
        } else if (isGuid(o, ASF_Stream_Properties_Object)) {
            if (objectSize < ASF_STREAM_PROPERTIES_COMMON_SIZE) {
                return makeError(ErrorCode::BadHeader, at, "short Stream Properties");
            }
            // The type-specific length stands after the object head (24 bytes), two GUIDs (32) and
            // a 64-bit time offset (8): 24 + 32 + 8 = 64.
            const uint32_t typeLength = Bytes_getLe32(o + 64);
            const uint8_t number = o[72] & kStreamNumberMask;
            const uint8_t* t = o + ASF_STREAM_PROPERTIES_COMMON_SIZE;
            // Widened to 64 bits first, so that a length near the 32-bit limit cannot wrap and
            // pass.
            if (uint64_t{ASF_STREAM_PROPERTIES_COMMON_SIZE} + typeLength > objectSize) {
                return makeError(ErrorCode::BadHeader, at, "type-specific data past the Stream Properties");
            }
            // Media type and stream number must both match the recorder's. Any other stream is
            // passed over here, but a payload that belongs to it makes walk fail.
            if (isGuid(o + 24, ASF_Video_Media) && number == ASF_STREAM_VIDEO) {
                if (typeLength < ASF_VIDEO_TYPE_SPECIFIC_SIZE) return makeError(ErrorCode::BadHeader, at, "short video format");
                layout.video.present = true;
                layout.video.width = Bytes_getLe32(t);
                layout.video.height = Bytes_getLe32(t + 4);
                // The format data begin after width (4), height (4), a flags byte (1) and a length
                // (2), at 11; the compression code stands 16 bytes into the bitmap header there,
                // hence 27.
                std::memcpy(layout.video.compression, t + 27, 4);
            } else if (isGuid(o + 24, ASF_Audio_Media) && number == ASF_STREAM_AUDIO) {
                // The fields read below end with the two bytes at 14, so 16 bytes are needed.
                if (typeLength < 16) return makeError(ErrorCode::BadHeader, at, "short audio format");
                layout.audio.present = true;
                layout.audio.formatTag = Bytes_getLe16(t);
                layout.audio.channels = Bytes_getLe16(t + 2);
                layout.audio.sampleRate = Bytes_getLe32(t + 4);
                layout.audio.bytesPerSecond = Bytes_getLe32(t + 8);
                layout.audio.blockAlign = Bytes_getLe16(t + 12);
                layout.audio.bitsPerSample = Bytes_getLe16(t + 14);
            }
        }
        at += objectSize;
    }
    // The object count and the sizes must agree exactly; a count that is too low leaves `at` short
    // of the end.
    if (at != headerObjectSize) return makeError(ErrorCode::BadHeader, at, "the objects do not fill the Header Object");
    // Without File Properties the packet size would still be 0, and walk divides by it.
    if (!sawFileProperties) return makeError(ErrorCode::BadHeader, 30, "no File Properties");
    if (!layout.video.present && !layout.audio.present) return makeError(ErrorCode::BadHeader, 30, "no stream");
    // Already in h, as the read above took the Data Object head along with the header.
    const uint8_t* d = h + headerObjectSize;
    if (!isGuid(d, ASF_Data_Object)) return makeError(ErrorCode::BadHeader, headerObjectSize, "no Data Object");
    dataObjectSize = Bytes_getLe64(d + 16);
    dataTotalPackets = Bytes_getLe64(d + 40);
    structure.dataObjectSize = dataObjectSize;
    structure.totalDataPackets = dataTotalPackets;
    // The first data packet begins here; the packet positions in walk count from it.
    layout.headerSize = static_cast<uint32_t>(headerObjectSize + ASF_DATA_OBJECT_HEAD_SIZE);
    return {};
}

// The data packets: whole packets up to the one the header counts (a final
// header) or up to the end of the file (a cut one).
Error Reader::Impl::walk() {
    const uint64_t size = source.size();
    const uint32_t ps = layout.packetSize;
    const bool finalHeader = (flags & ASF_FILE_FLAG_SEEKABLE) != 0 && (flags & ASF_FILE_FLAG_BROADCAST) == 0;
    const uint64_t available = (size - layout.headerSize) / ps;
    uint64_t limit = available;
    if (finalHeader && dataTotalPackets <= available) limit = dataTotalPackets;
    if (limit > kMaxPackets) limit = kMaxPackets;

    // The packet being walked: in the source's block (or `packet`), not copied.
    const uint8_t* packetBytes = nullptr;
    FrameRef* current = nullptr;
    // What a packet changed, so that a torn one can be taken back whole.
    struct Snapshot {
        size_t frames = 0, fragments = 0, packets = 0;
        bool hasCurrent = false;
        FrameRef current;
    };
    auto snapshot = [&]() {
        Snapshot at;
        at.frames = frames.size();
        at.fragments = fragments.size();
        at.packets = structure.packets.size();
        at.hasCurrent = current != nullptr;
        if (current != nullptr) at.current = *current;
        return at;
    };
    auto restore = [&](const Snapshot& at) {
        frames.resize(at.frames);
        fragments.resize(at.fragments);
        structure.packets.resize(at.packets);
        current = at.hasCurrent && !frames.empty() ? &frames.back() : nullptr;
        if (current != nullptr) *current = at.current;
    };
    // In a cut file, a packet that does not read as one of the recorder's is
    // torn (or never written): what it held is dropped with the media objects
    // it leaves unfinished, and the walk goes on at the next key frame that
    // begins in a packet that reads whole.
    bool resync = false;
    uint64_t unreadable = 0;  // bytes of packets in a row that are none
    uint64_t gaps = 0;
    Snapshot beforeLast, beforeThis;
    bool lastWasWhole = false;
    bool lastEndsInZero = false;  // the last payload byte of the last packet is 0
    uint64_t n = 0;

    // One packet: checked whole, its payloads gathered into the frames.
    auto readPacket = [&](uint64_t pos) -> Error {
        const uint8_t* q = packetBytes;
        if (!(q[0] == 0x82 && q[1] == 0 && q[2] == 0 && q[3] == 0x11 && q[4] == 0x5D)) {
            // Past a cut, the bytes that follow need not be packets at all
            // (the index object, or zeros). In a whole file, this is a packet
            // of another form than the recorder's (or no packet at all).
            return makeError(ErrorCode::Unsupported, pos, "no data packet of the recorder's form begins");
        }
        const uint32_t padding = Bytes_getLe16(q + 5);
        const uint32_t count = q[13] & kPayloadCountMask;
        PacketInfo* info = nullptr;
        if (options.keepStructure) {
            structure.packets.push_back(PacketInfo{pos, static_cast<uint16_t>(padding), Bytes_getLe32(q + 7),
                                                   Bytes_getLe16(q + 11), q[13], {}});
            info = &structure.packets.back();
        }
        uint32_t at = ASF_PACKET_HEADER_SIZE;
        for (uint32_t i = 0; i < count; ++i) {
            if (at + ASF_PAYLOAD_HEADER_SIZE > ps || q[at + 6] != kReplicatedLength) {
                return makeError(ErrorCode::BadPacket, pos + at, "a malformed payload header");
            }
            Payload p{};
            p.streamByte = q[at];
            p.objectNumber = q[at + 1];
            p.offset = Bytes_getLe32(q + at + 2);
            p.objectSize = Bytes_getLe32(q + at + 7);
            p.presentationTime = Bytes_getLe32(q + at + 11);
            p.length = Bytes_getLe16(q + at + 15);
            const uint64_t dataPos = pos + at + ASF_PAYLOAD_HEADER_SIZE;
            if (info != nullptr) {
                info->payloads.push_back(PayloadInfo{p.streamByte, p.objectNumber, p.offset, p.objectSize,
                                                     p.presentationTime, p.length, dataPos});
            }
            at += ASF_PAYLOAD_HEADER_SIZE + p.length;
            if (at > ps) return makeError(ErrorCode::BadPacket, dataPos, "a payload past the end of its packet");
            const uint8_t stream = p.streamByte & kStreamNumberMask;
            const bool isVideo = stream == ASF_STREAM_VIDEO && layout.video.present;
            const bool isAudio = stream == ASF_STREAM_AUDIO && layout.audio.present;
            if (!isVideo && !isAudio) {
                return makeError(ErrorCode::BadPayload, dataPos, "a payload of a stream the header does not describe");
            }
            if (p.offset > p.objectSize || p.length > p.objectSize - p.offset) {
                return makeError(ErrorCode::BadPayload, dataPos, "a payload past the end of its media object");
            }
            if (resync) {
                // After a torn packet the frames go on at a key frame: the
                // pictures between would refer to pictures that are lost.
                const bool keyVideo = isVideo && p.offset == 0 && (p.streamByte & kKeyFrameBit) != 0;
                if (!keyVideo) continue;
                resync = false;
                current = nullptr;
            }
            if (p.offset == 0) {
                // A video object begins a frame; an audio object joins the
                // frame of the video before it, or is a frame of its own.
                const bool joins = isAudio && current != nullptr && current->hasVideo && !current->hasAudio &&
                                   current->whole() && current->presentationTime == p.presentationTime;
                if (!joins) {
                    if (current != nullptr && !current->whole()) {
                        return makeError(ErrorCode::BadPayload, dataPos, "a media object begins before the last one is whole");
                    }
                    frames.emplace_back();
                    current = &frames.back();
                    current->offset = pos;
                    current->presentationTime = p.presentationTime;
                    current->firstFragment = fragments.size();
                    current->key = isAudio && !layout.video.present;
                }
                ObjectPlace& place = isVideo ? current->videoPlace : current->audioPlace;
                place = ObjectPlace{true, (p.streamByte & kKeyFrameBit) != 0, p.objectNumber, n, n};
                if (isVideo) {
                    current->hasVideo = true;
                    current->videoNumber = p.objectNumber;
                    current->videoSize = p.objectSize;
                    current->key = (p.streamByte & kKeyFrameBit) != 0;
                } else {
                    current->hasAudio = true;
                    current->audioNumber = p.objectNumber;
                    current->audioSize = p.objectSize;
                }
            } else {
                const bool continues =
                    current != nullptr &&
                    (isVideo ? current->hasVideo && current->videoNumber == p.objectNumber &&
                                   current->videoGot == p.offset && current->videoSize == p.objectSize && !current->hasAudio
                             : current->hasAudio && current->audioNumber == p.objectNumber &&
                                   current->audioGot == p.offset && current->audioSize == p.objectSize);
                if (!continues) {
                    return makeError(ErrorCode::BadPayload, dataPos, "a payload that continues no media object");
                }
            }
            if (isVideo) current->videoGot += p.length;
            else current->audioGot += p.length;
            (isVideo ? current->videoPlace : current->audioPlace).lastPacket = n;
            fragments.push_back(Fragment{dataPos, p.length, isVideo});
            ++current->fragments;
            current->end = pos + ps;
        }
        if (at + padding != ps) return makeError(ErrorCode::BadPacket, pos, "the padding does not end the packet");
        // A stopped recording pads with zeros. While it runs, the packet
        // being filled is written ahead of time and written again as it
        // grows, its new bytes before its new head: until that head lands,
        // the packet's padding holds payloads of a later version of it.
        for (uint32_t i = at; finalHeader && i < ps; ++i) {
            if (q[i] != 0) return makeError(ErrorCode::BadPacket, pos + i, "padding that is not zero");
        }
        lastEndsInZero = at > ASF_PACKET_HEADER_SIZE && q[at - 1] == 0;
        return {};
    };

    for (; n < limit; ++n) {
        const uint64_t pos = layout.headerSize + n * ps;
        packetBytes = source.view(pos, ps, packet);
        if (packetBytes == nullptr) return makeError(ErrorCode::ReadFailed, pos, "reading a packet failed");
        beforeThis = snapshot();
        const bool wasResyncing = resync;
        const Error e = readPacket(pos);
        if (e.ok()) {
            unreadable = 0;
            beforeLast = beforeThis;
            lastWasWhole = !wasResyncing;
            continue;
        }
        if (!options.acceptCut) return e;
        restore(beforeThis);
        resync = wasResyncing;
        if (!resync) {
            // The first packet that does not read. When it begins with zeros
            // and the packet before it ends its payloads with a zero byte,
            // the zeros may have begun inside that one: it goes too.
            if (packetBytes[0] == 0 && lastWasWhole && lastEndsInZero) restore(beforeLast);
            // The frame left unfinished is lost; so is a video object whose
            // audio would have followed (the frame before it had audio).
            if (!frames.empty() && !frames.back().whole()) {
                frames.pop_back();
            } else if (frames.size() >= 2 && layout.audio.present && frames.back().hasVideo && !frames.back().hasAudio &&
                       frames[frames.size() - 2].hasAudio) {
                frames.pop_back();
            }
            current = nullptr;
            resync = true;
            ++gaps;
            if (layout.cutReason.empty()) layout.cutReason = e.message;
        }
        lastWasWhole = false;
        unreadable += ps;
        if (unreadable >= kMaxResyncScan) break;
    }
    if (gaps > 1 || (gaps == 1 && !resync)) {
        layout.cutReason += "; read on at the next key frame after " + std::to_string(resync ? gaps - 1 : gaps) +
                            " unreadable stretch(es)";
    }
    const bool torn = gaps > 0;
    layout.packets = n;
    const uint64_t packetsEnd = layout.headerSize + n * ps;

    // A frame not whole in the whole packets is lost; so is the last one when
    // the packet cut off after it begins with its audio.
    if (torn && resync) {
        // The walk ended in unreadable packets: the frames were settled there.
    } else if (!frames.empty() && !frames.back().whole()) {
        if (!options.acceptCut) return makeError(ErrorCode::Truncated, packetsEnd, "the last media object is not whole");
        frames.pop_back();
    } else if (!frames.empty() && options.acceptCut && frames.back().hasVideo && !frames.back().hasAudio &&
               layout.audio.present && size - packetsEnd < ASF_PACKET_HEADER_SIZE + ASF_PAYLOAD_HEADER_SIZE) {
        // The file ends at the end of the packet with its video, or too soon
        // after it to tell what the next packet begins with: when the frame
        // before it had audio, this one's audio is taken as cut off.
        if (frames.size() >= 2 && frames[frames.size() - 2].hasAudio) frames.pop_back();
    } else if (!frames.empty() && options.acceptCut && frames.back().hasVideo && !frames.back().hasAudio &&
               layout.audio.present && packetsEnd < size) {
        uint8_t q[ASF_PACKET_HEADER_SIZE + ASF_PAYLOAD_HEADER_SIZE];
        if (size - packetsEnd >= sizeof q && read(packetsEnd, q, sizeof q) && q[0] == 0x82 && (q[13] & kPayloadCountMask) > 0) {
            const uint8_t* p = q + ASF_PACKET_HEADER_SIZE;
            if ((p[0] & kStreamNumberMask) == ASF_STREAM_AUDIO && Bytes_getLe32(p + 2) == 0 &&
                Bytes_getLe32(p + 11) == frames.back().presentationTime) {
                frames.pop_back();
            }
        }
    }
    if (layout.cutReason.empty() && packetsEnd < size && size - packetsEnd < ps) {
        layout.cutReason = "the file ends inside a data packet at offset " + std::to_string(packetsEnd);
    }

    // A complete file: final header whose counts match, then the index (or
    // nothing when the recording collected none), closing the file.
    bool indexOk = packetsEnd == size;
    if (packetsEnd + ASF_INDEX_HEAD_SIZE <= size) {
        uint8_t ih[ASF_INDEX_HEAD_SIZE];
        if (read(packetsEnd, ih, sizeof ih) && isGuid(ih, ASF_Simple_Index_Object)) {
            const uint64_t indexSize = Bytes_getLe64(ih + 16);
            const uint32_t entries = Bytes_getLe32(ih + 52);
            indexOk = indexSize == ASF_INDEX_HEAD_SIZE + uint64_t{ASF_INDEX_ENTRY_SIZE} * entries &&
                      packetsEnd + indexSize == size;
            if (options.keepStructure && indexOk) {
                structure.hasIndex = true;
                structure.indexInterval = Bytes_getLe64(ih + 40);
                structure.indexMaxPacketCount = Bytes_getLe32(ih + 48);
                std::vector<uint8_t> body(uint64_t{ASF_INDEX_ENTRY_SIZE} * entries);
                if (!read(packetsEnd + ASF_INDEX_HEAD_SIZE, body.data(), body.size())) {
                    return makeError(ErrorCode::ReadFailed, packetsEnd, "reading the Simple Index failed");
                }
                for (uint32_t k = 0; k < entries; ++k) {
                    const uint8_t* e = body.data() + uint64_t{k} * ASF_INDEX_ENTRY_SIZE;
                    structure.indexEntries.emplace_back(Bytes_getLe32(e), Bytes_getLe16(e + 4));
                }
            }
            if (!indexOk && !options.acceptCut) {
                return makeError(ErrorCode::BadIndex, packetsEnd, "the Simple Index does not end the file");
            }
        }
    }
    layout.complete = !torn && finalHeader && indexOk && n == dataTotalPackets && n == declaredPackets &&
                      dataObjectSize == ASF_DATA_OBJECT_HEAD_SIZE + n * ps && declaredFileSize == size;
    if (!layout.complete) {
        if (!options.acceptCut) {
            if (!finalHeader) return makeError(ErrorCode::Incomplete, 0, "a provisional header: the recording was not stopped");
            if (!indexOk) return makeError(ErrorCode::BadIndex, packetsEnd, "bytes after the data packets that are no Simple Index");
            return makeError(ErrorCode::Incomplete, 0, "header counts that do not match the data packets");
        }
        if (layout.cutReason.empty()) layout.cutReason = "the header counts are not final";
    }
    // Media objects of no bytes carry no frame.
    std::vector<FrameRef> kept;
    kept.reserve(frames.size());
    for (const FrameRef& f : frames) {
        if (f.videoSize > 0 || f.audioSize > 0) kept.push_back(f);
    }
    frames.swap(kept);
    layout.frames = static_cast<uint32_t>(frames.size());
    for (const FrameRef& f : frames) {
        if (f.key) ++layout.keyFrames;
    }
    layout.wholeEnd = frames.empty() ? layout.headerSize : frames.back().end;
    return {};
}

// Common end of the three open functions; the source must be open already. The header comes first
// because walk needs its packet size, flags and streams.
Error Reader::Impl::load() {
    Error error = parseHeader();
    if (error.ok()) error = walk();
    if (!error.ok()) return error;
    layout.size = source.size();
    open = true;
    return {};
}

Reader::Reader() : impl_(std::make_unique<Impl>()) {}
// Defined here, where Impl is complete, because deleting it through the unique_ptr needs the full
// type.
Reader::~Reader() = default;
// The moved-from Reader is left without an Impl, which the other methods here use unchecked;
// assign to it before using it again.
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;

// Closes first, so that nothing of an earlier file mixes with the new one, and again after a
// failure, so that no half-filled layout or frame list remains. The error returned is the only
// account of what went wrong.
Error Reader::open(const std::string& path, const ReadOptions& options) {
    close();
    if (!impl_->source.openFile(path)) return makeError(ErrorCode::OpenFailed, 0, "cannot be opened");
    impl_->options = options;
    Error error = impl_->load();
    if (!error.ok()) close();
    return error;
}

Error Reader::openMemory(const void* data, size_t size, const ReadOptions& options) {
    close();
    impl_->source.openMemory(data, size);
    impl_->options = options;
    Error error = impl_->load();
    if (!error.ok()) close();
    return error;
}

// The size must be known beforehand: the number of packets and the checks at the end of the file
// are worked out from it.
Error Reader::openReadFunction(ReadFunction read, uint64_t size, const ReadOptions& options) {
    close();
    impl_->source.openFunction(std::move(read), size);
    impl_->options = options;
    Error error = impl_->load();
    if (!error.ok()) close();
    return error;
}

// The header facts in Impl keep their old values; parseHeader sets them anew or fails before walk
// can use them. The buffers keep their memory for the next file.
void Reader::close() {
    impl_->source.close();
    impl_->layout = Layout{};
    impl_->structure = Structure{};
    impl_->open = false;
    impl_->frames.clear();
    impl_->fragments.clear();
    impl_->cursor = 0;
}

bool Reader::isOpen() const { return impl_->open; }

// A reference into the Reader, not a copy: close() and each open change what it shows.
const Layout& Reader::layout() const { return impl_->layout; }

// The header values are filled in at any open; packets and index entries only with keepStructure.
const Structure& Reader::structure() const { return impl_->structure; }

void Reader::rewind() { impl_->cursor = 0; }

bool Reader::next(Frame& frame, Error* error) {
    Impl& d = *impl_;
    if (d.cursor >= d.frames.size()) return false;
    const FrameRef& f = d.frames[d.cursor];
    d.video.resize(f.videoSize);
    d.audio.resize(f.audioSize);
    size_t videoAt = 0, audioAt = 0;
    for (size_t i = 0; i < f.fragments; ++i) {
        const Fragment& g = d.fragments[f.firstFragment + i];
        uint8_t* out = g.video ? d.video.data() + videoAt : d.audio.data() + audioAt;
        if (g.length > 0 && !d.read(g.pos, out, g.length)) {
            if (error != nullptr) *error = makeError(ErrorCode::ReadFailed, g.pos, "reading a payload failed");
            return false;
        }
        (g.video ? videoAt : audioAt) += g.length;
    }
    ++d.cursor;
    d.describe(f, frame);
    frame.video = ByteView{d.video.data(), d.video.size()};
    frame.audio = ByteView{d.audio.data(), d.audio.size()};
    return true;
}

bool Reader::nextPlace(Frame& frame) {
    Impl& d = *impl_;
    if (d.cursor >= d.frames.size()) return false;
    const FrameRef& f = d.frames[d.cursor++];
    d.describe(f, frame);
    frame.video = ByteView{nullptr, f.videoSize};
    frame.audio = ByteView{nullptr, f.audioSize};
    return true;
}

void Reader::Impl::describe(const FrameRef& f, Frame& frame) const {
    frame.offset = f.offset;
    frame.end = f.end;
    frame.presentationTime = f.presentationTime;
    frame.timestamp = f.presentationTime - layout.preroll;
    frame.keyFrame = f.key;
    frame.videoObject = f.videoPlace;
    frame.audioObject = f.audioPlace;
    frame.videoOffset = 0;
    frame.audioOffset = 0;
    for (size_t i = 0; i < f.fragments; ++i) {
        const Fragment& g = fragments[f.firstFragment + i];
        uint64_t& at = g.video ? frame.videoOffset : frame.audioOffset;
        if (at == 0 && g.length > 0) at = g.pos;
    }
}

}  // namespace asf
}  // namespace zentap
