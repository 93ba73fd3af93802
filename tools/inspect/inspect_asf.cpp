// asf: a Header Object (File Properties, Stream Properties and other objects),
// a Data Object of fixed-size data packets, then index objects. Packets are
// parsed by the general rules of the format (length-type and property flags,
// single or multiple payloads, replicated data, compressed payloads), so the
// inspector also reads files that other writers made.
#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstring>
#include <vector>

#include "asf/asf_guids.h"
#include "formats.h"
#include "zentap/asf_reader.hpp"

namespace zentap {
namespace inspect {

namespace {

using Guid = std::array<uint8_t, 16>;

// A 16-byte GUID and an 8-byte size. Declared sizes include these 24 bytes, so the code subtracts
// them to get a body's length.
constexpr uint64_t ASF_OBJECT_HEADER_SIZE = 24;
// The object header, a 4-byte object count and two reserved bytes.
constexpr uint64_t ASF_HEADER_OBJECT_HEAD = 30;
// The object header, the 16-byte file ID, the 8-byte packet count and 2 reserved bytes; packets
// start right after.
constexpr uint64_t ASF_DATA_OBJECT_HEAD = 50;
constexpr uint64_t ASF_FILE_PROPERTIES_SIZE = 104;
// 24 + two GUIDs (32) + time offset (8) + two lengths (8) + flags (2) + reserved (4); the
// type-specific data follows.
constexpr uint64_t ASF_STREAM_PROPERTIES_HEAD = 78;
constexpr uint64_t ASF_SIMPLE_INDEX_HEAD = 56;
constexpr uint64_t ASF_SIMPLE_INDEX_ENTRY = 6;
constexpr uint32_t ASF_FLAG_BROADCAST = 1;
// Stream numbers are masked to seven bits before use, so 0 to 127 index the per-stream arrays
// without a further check.
constexpr int ASF_MAX_STREAMS = 128;
// Packets larger than this are not walked (the format's packets are small).
constexpr uint32_t ASF_MAX_PACKET_SIZE = 1u << 20;

Guid guidOf(const AsfGuid& guid) {
    Guid g{};
    std::memcpy(g.data(), guid.bytes, g.size());
    return g;
}

std::string guidText(const Guid& g) {
    // The first three groups of a GUID are stored little-endian and printed most significant byte
    // first: stored 01 02 03 04 prints as 04030201. The last eight bytes print as stored.
    static const int ORDER[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    static const char HEX[] = "0123456789ABCDEF";
    std::string text;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        const uint8_t b = g[static_cast<size_t>(ORDER[i])];
        text += HEX[b >> 4];
        text += HEX[b & 15];
    }
    return text;
}

// Holds stream types and error-correction types beside the object kinds, because classify() also
// decodes the GUID fields inside Stream Properties.
enum class AsfObject {
    Header,
    ContentDescription,
    FileProperties,
    HeaderExtension,
    StreamProperties,
    Data,
    SimpleIndex,
    Index,
    ExtendedContentDescription,
    CodecList,
    StreamBitrateProperties,
    Padding,
    AudioMedia,
    VideoMedia,
    AudioSpread,
    NoErrorCorrection,
    Unknown,
};

struct GuidName {
    AsfObject object;
    const char* name;
    const AsfGuid* guid;  // the one definition the recorder and the reader use too
};

const GuidName GUID_NAMES[] = {
    {AsfObject::Header, "Header", &ASF_Header_Object},
    {AsfObject::ContentDescription, "Content Description", &ASF_Content_Description_Object},
    {AsfObject::FileProperties, "File Properties", &ASF_File_Properties_Object},
    {AsfObject::HeaderExtension, "Header Extension", &ASF_Header_Extension_Object},
    {AsfObject::StreamProperties, "Stream Properties", &ASF_Stream_Properties_Object},
    {AsfObject::Data, "Data", &ASF_Data_Object},
    {AsfObject::SimpleIndex, "Simple Index", &ASF_Simple_Index_Object},
    {AsfObject::Index, "Index", &ASF_Index_Object},
    {AsfObject::ExtendedContentDescription, "Extended Content Description", &ASF_Extended_Content_Description_Object},
    {AsfObject::CodecList, "Codec List", &ASF_Codec_List_Object},
    {AsfObject::StreamBitrateProperties, "Stream Bitrate Properties", &ASF_Stream_Bitrate_Properties_Object},
    {AsfObject::Padding, "Padding", &ASF_Padding_Object},
    {AsfObject::AudioMedia, "audio", &ASF_Audio_Media},
    {AsfObject::VideoMedia, "video", &ASF_Video_Media},
    {AsfObject::AudioSpread, "audio spread", &ASF_Audio_Spread},
    {AsfObject::NoErrorCorrection, "no error correction", &ASF_No_Error_Correction},
};

struct KnownGuid {
    AsfObject object;
    const char* name;
    Guid guid;
};

// Built once, on the first call, and kept for the life of the program; the language makes that
// initialisation happen once even when threads race to it.
const std::vector<KnownGuid>& knownGuids() {
    static const std::vector<KnownGuid> table = [] {
        std::vector<KnownGuid> t;
        for (const GuidName& g : GUID_NAMES) t.push_back({g.object, g.name, guidOf(*g.guid)});
        return t;
    }();
    return table;
}

// Unknown is an ordinary result: the walks list such an object and step over it by its declared
// size, without reporting a problem.
AsfObject classify(const Guid& g) {
    for (const KnownGuid& k : knownGuids()) {
        if (k.guid == g) return k.object;
    }
    return AsfObject::Unknown;
}

// An unknown GUID is spelled out in braces, so that a message about the object still identifies
// it.
std::string guidName(const Guid& g) {
    for (const KnownGuid& k : knownGuids()) {
        if (k.guid == g) return k.name;
    }
    return "{" + guidText(g) + "}";
}

// Gives an all-zero GUID when fewer than 16 bytes are left in the cursor's window, which then is
// marked failed.
Guid readGuid(Cursor& r) {
    Guid g{};
    r.bytes(g.data(), g.size());
    return g;
}

// Prints the bytes in stored order, unlike guidText(), which reorders the first three groups.
std::string fileIdText(const Guid& g) {
    static const char HEX[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : g) {
        text += HEX[b >> 4];
        text += HEX[b & 15];
    }
    return text;
}

struct FileProperties {
    // Set once the object has passed its size check. The packet walk and the comparisons with
    // other objects depend on it, since the fields below are plain zeros until then.
    bool present = false;
    Guid fileId{};
    uint64_t fileSize = 0, creationDate = 0, dataPackets = 0, playDuration = 0, sendDuration = 0, preroll = 0;
    uint32_t flags = 0, minPacketSize = 0, maxPacketSize = 0, maxBitrate = 0;
};

struct StreamInfo {
    bool declared = false;
    bool video = false;
    bool audio = false;
    // Begun when the stream is declared and completed with the payload counts after the whole file
    // has been walked.
    Section section;
};

// A media object being put together from its payloads.
struct MediaObject {
    // True from the payload at offset 0 until the object is complete or found broken; the other
    // fields describe a current object only while it is set.
    bool open = false;
    uint32_t number = 0;
    uint32_t size = 0;
    // Wider than size, so that adding 32-bit payload lengths cannot wrap before the comparison
    // with size.
    uint64_t received = 0;
    bool keyFrame = false;
    uint32_t presentationTime = 0;
    uint64_t firstPacket = 0;
    uint64_t lastPacket = 0;
};

// Payloads and bytes count what the packets carry, also for objects that turn out broken;
// mediaObjects and keyFrames grow when an object is complete. Sub-payloads of compressed payloads
// count as whole objects.
struct StreamCounts {
    uint64_t payloads = 0;
    uint64_t mediaObjects = 0;
    uint64_t keyFrames = 0;
    uint64_t bytes = 0;
    bool anyTime = false;
    uint32_t firstTime = 0;
    uint32_t lastTime = 0;
};

struct KeyFrame {
    // The packet the frame starts in, and below it how many packets it spans; an index entry must
    // name both.
    uint64_t packet;
    uint64_t packets;
    uint32_t presentationTime;
};

// Shared by all the parsers of one walk, which run in file order and build on each other: the
// header fills props and streams, the packets then fill counts, objects and keyFrames, and the
// Simple Index is checked against keyFrames and packetsWalked.
struct AsfState {
    Report* report = nullptr;
    FileProperties props;
    StreamInfo streams[ASF_MAX_STREAMS];
    StreamCounts counts[ASF_MAX_STREAMS];
    MediaObject objects[ASF_MAX_STREAMS];
    std::vector<KeyFrame> keyFrames;  // video key frames in file order
    bool headerSeen = false;
    bool dataSeen = false;
    bool simpleIndexSeen = false;
    Guid dataFileId{};
    // The count the Data Object declares. packetsWalked below is the number really gone through,
    // and index entries are checked against that one.
    uint64_t dataTotalPackets = 0;
    uint64_t packetsWalked = 0;
    uint64_t payloads = 0;
    bool anyPresentationTime = false;
    uint32_t maxPresentationTime = 0;
    uint64_t maxPresentationPacket = 0;
    size_t listedNodes = 0;
    uint64_t unlistedNodes = 0;
    // Becomes false when a video key frame is dropped at the limit; index entries pointing past
    // the last kept one are then not judged.
    bool keyFramesComplete = true;
};

// Objects listed in the structure, and video key frames kept for the index
// checks: past them objects are counted only and key frames not kept, so
// that a file of countless small objects or key frames cannot fill memory.
constexpr size_t MAX_LISTED_NODES = 10000;
// Months of one key frame a second stay below it.
constexpr size_t MAX_KEY_FRAMES_KEPT = size_t{1} << 24;

// Whether one more object gets its node in the structure.
bool listNode(AsfState& s) {
    // One budget serves the top-level objects and the children of the header together, so neither
    // can fill memory alone.
    if (s.listedNodes < MAX_LISTED_NODES) {
        ++s.listedNodes;
        return true;
    }
    ++s.unlistedNodes;
    return false;
}

uint32_t readVariable(Cursor& r, unsigned type) {
    // The two-bit length types of the packet format: 0 means the field is absent, so nothing is
    // consumed and 0 is returned; 1, 2 and 3 mean one, two and four bytes.
    switch (type & 3u) {
        case 1: return r.u8();
        case 2: return r.u16();
        case 3: return r.u32();
        default: return 0;
    }
}

// The cursor is a copy that starts after the 24-byte object header, so reading here does not move
// the caller, which steps on by the declared size. The other body parsers work the same way.
void parseFileProperties(Cursor r, Node& node, AsfState& s) {
    FileProperties& p = s.props;
    // The duplicate is reported, and when it is large enough its values replace the earlier ones
    // for the later checks.
    if (p.present) s.report->problem("a second File Properties object at offset %" PRIu64, node.offset);
    if (node.size < ASF_FILE_PROPERTIES_SIZE) {
        s.report->problem("File Properties at offset %" PRIu64 " is %" PRIu64 " bytes, less than %" PRIu64, node.offset, node.size,
                          ASF_FILE_PROPERTIES_SIZE);
        return;
    }
    p.present = true;
    // The reads follow the stored layout; leaving one out or swapping two would shift the fields
    // after it.
    p.fileId = readGuid(r);
    p.fileSize = r.u64();
    p.creationDate = r.u64();
    p.dataPackets = r.u64();
    p.playDuration = r.u64();
    p.sendDuration = r.u64();
    p.preroll = r.u64();
    p.flags = r.u32();
    p.minPacketSize = r.u32();
    p.maxPacketSize = r.u32();
    p.maxBitrate = r.u32();
    node.add("fileId", fileIdText(p.fileId))
        .add("fileSize", p.fileSize)
        .add("creationDate", p.creationDate)
        .add("dataPackets", p.dataPackets)
        .add("playDuration", p.playDuration)
        .add("sendDuration", p.sendDuration)
        .add("preroll", p.preroll)
        .add("flags", p.flags)
        .add("minPacketSize", p.minPacketSize)
        .add("maxPacketSize", p.maxPacketSize)
        .add("maxBitrate", p.maxBitrate);
}

void parseStreamProperties(Cursor r, Node& node, AsfState& s) {
    Report& report = *s.report;
    if (node.size < ASF_STREAM_PROPERTIES_HEAD) {
        report.problem("Stream Properties at offset %" PRIu64 " is %" PRIu64 " bytes, less than %" PRIu64, node.offset, node.size,
                       ASF_STREAM_PROPERTIES_HEAD);
        return;
    }
    const Guid streamType = readGuid(r);
    const Guid errorType = readGuid(r);
    const uint64_t timeOffset = r.u64();
    const uint32_t typeLength = r.u32();
    const uint32_t errorLength = r.u32();
    const uint16_t flags = r.u16();
    r.u32();  // reserved
    // The low seven bits are the stream number, which keeps the index into streams below 128.
    const unsigned number = flags & 0x7Fu;
    node.add("streamNumber", number)
        .add("streamType", guidName(streamType))
        .add("errorCorrection", guidName(errorType))
        .add("timeOffset", timeOffset)
        .add("typeSpecificLength", typeLength)
        .add("errorCorrectionLength", errorLength);
    // Widened to 64 bits, so two lengths near 4 GiB cannot wrap to a small sum. With 18 and 8
    // bytes the object must be at least 78 + 18 + 8 = 104 bytes.
    if (ASF_STREAM_PROPERTIES_HEAD + uint64_t{typeLength} + errorLength > node.size) {
        report.problem("Stream Properties at offset %" PRIu64 ": type-specific (%u) and error-correction (%u) data exceed its %" PRIu64
                       " bytes",
                       node.offset, typeLength, errorLength, node.size);
        return;
    }
    if (number == 0) {
        report.problem("Stream Properties at offset %" PRIu64 " declares stream number 0", node.offset);
        return;
    }
    StreamInfo& stream = s.streams[number];
    if (stream.declared) report.problem("stream %u is declared by more than one Stream Properties object", number);
    stream.declared = true;
    stream.section = Section("stream " + std::to_string(number));
    Section& info = stream.section;
    // A window of its own keeps the format fields from reading on into the error-correction data
    // that follows.
    Cursor data = r.window(typeLength);
    const AsfObject kind = classify(streamType);
    if (kind == AsfObject::AudioMedia) {
        stream.audio = true;
        info.add("type", "audio");
        // The 18 bytes are the seven fields read below: 2 + 2 + 4 + 4 + 2 + 2 + 2.
        if (typeLength < 18) {
            report.problem("stream %u: audio format is %u bytes, less than the 18 of a wave format header", number, typeLength);
            return;
        }
        const uint16_t formatTag = data.u16();
        // The reads inside the chain must happen from left to right, in stored order; C++17
        // guarantees that each add() is evaluated before the arguments of the next.
        info.add("formatTag", formatTag).add("channels", data.u16()).add("sampleRate", data.u32()).add("bytesPerSecond", data.u32());
        info.add("blockAlign", data.u16()).add("bitsPerSample", data.u16());
        const uint16_t extra = data.u16();
        info.add("extraSize", extra);
        // With 30 bytes of type-specific data an extra size of 12 just fits, and 13 is reported.
        if (18u + extra > typeLength)
            report.problem("stream %u: wave format extra size %u exceeds the %u bytes of type-specific data", number, extra, typeLength);
    } else if (kind == AsfObject::VideoMedia) {
        stream.video = true;
        info.add("type", "video");
        // Width and height (4 bytes each), a flags byte and the 2-byte size of the format data.
        if (typeLength < 11) {
            report.problem("stream %u: video format is %u bytes, less than 11", number, typeLength);
            return;
        }
        const uint32_t width = data.u32();
        const uint32_t height = data.u32();
        data.u8();  // reserved flags
        const uint16_t formatSize = data.u16();
        info.add("width", width).add("height", height);
        if (11u + formatSize > typeLength) {
            report.problem("stream %u: format data size %u exceeds the %u bytes of type-specific data", number, formatSize, typeLength);
            return;
        }
        // The bitmap header is 40 bytes; with less, the dimensions cannot be compared, and the
        // stream is listed without bit count and compression.
        if (formatSize >= 40) {
            data.u32();  // bitmap header size
            const uint32_t bitmapWidth = data.u32();
            const uint32_t bitmapHeight = data.u32();
            data.u16();  // planes
            info.add("bitCount", data.u16()).add("compression", fourccText(data.u32()));
            if (bitmapWidth != width || bitmapHeight != height)
                report.problem("stream %u: bitmap header says %ux%u, the video format %ux%u", number, bitmapWidth, bitmapHeight, width,
                               height);
        }
    } else {
        info.add("type", guidName(streamType));
    }
}

void parseHeaderExtension(Cursor r, Node& node, AsfState& s) {
    // 24 bytes of object header, a 16-byte GUID, a 2-byte field and the 4-byte data size. The
    // objects nested in the data are not walked; just the sizes are compared.
    if (node.size < 46) {
        s.report->problem("Header Extension at offset %" PRIu64 " is %" PRIu64 " bytes, less than 46", node.offset, node.size);
        return;
    }
    readGuid(r);
    r.u16();
    const uint32_t dataSize = r.u32();
    node.add("dataSize", dataSize);
    if (46 + uint64_t{dataSize} != node.size)
        s.report->problem("Header Extension at offset %" PRIu64 ": 46 + data size %u is not its size %" PRIu64, node.offset, dataSize,
                          node.size);
}

void parseContentDescription(Cursor r, Node& node, AsfState& s) {
    if (node.size < 34) {
        s.report->problem("Content Description at offset %" PRIu64 " is %" PRIu64 " bytes, less than 34", node.offset, node.size);
        return;
    }
    // The object header and five 2-byte lengths. The strings themselves are not read: lengths 4,
    // 0, 0, 6 and 0 need an object of 44 bytes.
    uint64_t total = 34;
    static const char* const NAMES[5] = {"titleLength", "authorLength", "copyrightLength", "descriptionLength", "ratingLength"};
    for (const char* name : NAMES) {
        const uint16_t length = r.u16();
        node.add(name, length);
        total += length;
    }
    if (total != node.size)
        s.report->problem("Content Description at offset %" PRIu64 ": its strings need %" PRIu64 " bytes, its size is %" PRIu64,
                          node.offset, total, node.size);
}

void parseHeaderObject(Cursor r, Node& node, AsfState& s) {
    Report& report = *s.report;
    s.headerSeen = true;
    if (node.size < ASF_HEADER_OBJECT_HEAD) {
        report.problem("Header Object at offset %" PRIu64 " declares %" PRIu64 " bytes, less than its %" PRIu64 "-byte head", node.offset,
                       node.size, ASF_HEADER_OBJECT_HEAD);
        return;
    }
    const uint32_t declared = r.u32();
    const uint8_t reserved1 = r.u8();
    const uint8_t reserved2 = r.u8();
    node.add("headerObjects", declared);
    // One test covers the three reads above, because a failed read yields zeros and leaves the
    // cursor marked.
    if (!r.ok()) {
        report.problem("Header Object at offset %" PRIu64 " is cut short", node.offset);
        return;
    }
    if (reserved1 != 1 || reserved2 != 2)
        report.problem("Header Object reserved bytes are %u and %u, expected 1 and 2", reserved1, reserved2);
    uint32_t count = 0;
    while (r.remaining() >= ASF_OBJECT_HEADER_SIZE) {
        const uint64_t at = r.pos();
        const Guid id = readGuid(r);
        const uint64_t size = r.u64();
        // The first test must come first, since a size below 24 would make the subtraction wrap.
        // With 100 bytes left after the child's header, a size of 124 fits and 125 does not.
        if (size < ASF_OBJECT_HEADER_SIZE || size - ASF_OBJECT_HEADER_SIZE > r.remaining()) {
            report.problem("%s object at offset %" PRIu64 " declares %" PRIu64 " bytes, which does not fit in the Header Object ending at %" PRIu64,
                           guidName(id).c_str(), at, size, r.end());
            // Going to the end keeps the unread rest from being reported again as bytes left over
            // after the last object.
            r.seek(r.end());
            break;
        }
        ++count;
        Node child(guidName(id), at, size);
        // The child parser gets its own window, so a short read inside it does not mark the
        // header's cursor failed.
        Cursor body = r.window(size - ASF_OBJECT_HEADER_SIZE);
        switch (classify(id)) {
            case AsfObject::FileProperties: parseFileProperties(body, child, s); break;
            case AsfObject::StreamProperties: parseStreamProperties(body, child, s); break;
            case AsfObject::HeaderExtension: parseHeaderExtension(body, child, s); break;
            case AsfObject::ContentDescription: parseContentDescription(body, child, s); break;
            default: break;
        }
        // Steps by the declared size whatever the child parser consumed, so the next object is
        // found even after a malformed child.
        r.skip(size - ASF_OBJECT_HEADER_SIZE);
        if (listNode(s)) node.children.push_back(std::move(child));
    }
    if (r.remaining() > 0)
        report.problem("Header Object: its objects end %" PRIu64 " bytes before its end at %" PRIu64, r.remaining(), r.end());
    // count includes the children that got no node in the structure, so the listing limit does not
    // disturb this comparison.
    if (count != declared)
        report.problem("Header Object declares %u header objects but holds %u", declared, count);
    if (!s.props.present) report.problem("the Header Object has no File Properties object");
}

// One payload's bytes of a media object (not a compressed payload).
void addPayload(AsfState& s, uint64_t packet, unsigned stream, bool key, uint32_t objectNumber, uint32_t offset,
                bool hasReplicated, uint32_t objectSize, uint32_t presentationTime, uint32_t length) {
    Report& report = *s.report;
    MediaObject& m = s.objects[stream];
    StreamCounts& c = s.counts[stream];
    // Counted before the checks, so the stream's bytes include payloads that fit no object.
    c.bytes += length;
    // Without replicated data there is no object size, and completeness cannot be followed.
    if (!hasReplicated) return;
    // Offset 0 begins a new object and replaces the one before it; if that one still lacked bytes,
    // it is reported first, as its state is lost here.
    if (offset == 0) {
        if (m.open && m.received < m.size)
            report.problem("stream %u media object %u (from packet %" PRIu64 ") is incomplete: %" PRIu64 " of %u bytes", stream, m.number,
                           m.firstPacket, m.received, m.size);
        m = MediaObject{};
        m.open = true;
        m.number = objectNumber;
        m.size = objectSize;
        // The key flag and the time are taken from the first payload; those of later payloads of
        // the object are not compared.
        m.keyFrame = key;
        m.presentationTime = presentationTime;
        m.firstPacket = packet;
        m.lastPacket = packet;
        m.received = 0;
    } else if (!m.open || m.number != objectNumber || m.received != offset || m.size != objectSize) {
        // A continuation must match the open object in number and size and start exactly where the
        // received bytes end: after a first payload of 1400 bytes the next offset must be 1400.
        report.problem("packet %" PRIu64 ": stream %u payload continues media object %u at offset %u, but %s", packet, stream, objectNumber,
                       offset, m.open && m.number == objectNumber ? "the bytes before it are not all there" : "that object is not open");
        // Closing it keeps the broken object from being reported once more as incomplete.
        m.open = false;
        return;
    }
    m.received += length;
    m.lastPacket = packet;
    if (m.received > m.size) {
        report.problem("packet %" PRIu64 ": stream %u media object %u receives %" PRIu64 " bytes, more than its size %u", packet, stream,
                       m.number, m.received, m.size);
        m.open = false;
        return;
    }
    // Complete on the exact byte. An object within one packet gets here on its first payload, a
    // longer one on its last.
    if (m.received == m.size) {
        ++c.mediaObjects;
        if (m.keyFrame) {
            ++c.keyFrames;
            if (s.streams[stream].video && s.keyFrames.size() < MAX_KEY_FRAMES_KEPT) {
                // Both ends count: an object begun in packet 12 and finished in packet 14 spans 14
                // - 12 + 1 = 3 packets.
                s.keyFrames.push_back({m.firstPacket, m.lastPacket - m.firstPacket + 1, m.presentationTime});
            } else if (s.streams[stream].video) {
                s.keyFramesComplete = false;
            }
        }
        m.open = false;
    }
}

void notePresentationTime(AsfState& s, unsigned stream, uint32_t time, uint64_t packet) {
    StreamCounts& c = s.counts[stream];
    if (!c.anyTime) c.firstTime = time;
    c.anyTime = true;
    // The time seen last, not the largest; the largest is kept below for the whole file, together
    // with its packet.
    c.lastTime = time;
    // The first test lets a time of 0 be recorded, and the strict comparison keeps the first
    // packet that reaches the largest time.
    if (!s.anyPresentationTime || time > s.maxPresentationTime) {
        s.maxPresentationTime = time;
        s.maxPresentationPacket = packet;
    }
    s.anyPresentationTime = true;
}

// Parses one data packet; false when it is malformed (already reported).
bool parsePacket(Cursor r, uint64_t packet, uint32_t packetSize, AsfState& s) {
    Report& report = *s.report;
    uint8_t flags = r.u8();
    // A set high bit means error-correction data comes first and the real flags byte follows it.
    // Of these forms just 0x82 passes: length 2, the other bits clear. Without the high bit this
    // byte is already the flags byte.
    if (flags & 0x80) {
        const unsigned errorLength = flags & 0x0Fu;
        if ((flags & 0x10) != 0 || ((flags >> 5) & 3u) != 0 || errorLength != 2) {
            report.problem("packet %" PRIu64 ": error correction flags 0x%02X are not the 2-byte form", packet, flags);
            return false;
        }
        r.skip(errorLength);
        flags = r.u8();
    }
    // The flags say which header fields exist and how wide they are. 0x09, for example, means
    // several payloads, no sequence field, a one-byte padding length and no packet length.
    const bool multiple = (flags & 1u) != 0;
    const unsigned sequenceType = (flags >> 1) & 3u;
    const unsigned paddingType = (flags >> 3) & 3u;
    const unsigned lengthType = (flags >> 5) & 3u;
    // Four length types for the payload headers, lowest bits first: 0x5D gives one byte for the
    // replicated length, four for the offset, one for the object number and one for the stream
    // number.
    const uint8_t property = r.u8();
    const unsigned replicatedType = property & 3u;
    const unsigned offsetType = (property >> 2) & 3u;
    const unsigned objectNumberType = (property >> 4) & 3u;
    const unsigned streamNumberType = (property >> 6) & 3u;
    const uint32_t packetLength = readVariable(r, lengthType);
    // The value is not used, but the field must be consumed to reach the padding length.
    readVariable(r, sequenceType);
    const uint32_t padding = readVariable(r, paddingType);
    r.u32();  // send time
    r.u16();  // duration
    // Tested before any field is judged, because after a short read the fields are zeros and would
    // lead to misleading messages.
    if (!r.ok()) {
        report.problem("packet %" PRIu64 ": packet header is cut short", packet);
        return false;
    }
    if (streamNumberType != 1) {
        report.problem("packet %" PRIu64 ": stream number length type %u, the format requires a byte", packet, streamNumberType);
        return false;
    }
    // With length type 0 the field is absent, and the size from File Properties stands for it.
    if (lengthType != 0 && packetLength != packetSize) {
        report.problem("packet %" PRIu64 ": packet length %u differs from the file's packet size %u", packet, packetLength, packetSize);
        return false;
    }
    // Must precede the subtraction below, which would wrap for a padding longer than the rest.
    if (padding > r.remaining()) {
        report.problem("packet %" PRIu64 ": padding length %u exceeds the %" PRIu64 " bytes after the packet header", packet, padding,
                       r.remaining());
        return false;
    }
    // Leaves the padding out of the payload area. In a 3200-byte packet with a 12-byte header and
    // a padding of 88, the payloads get 3100 bytes.
    Cursor body = r.window(r.remaining() - padding);
    unsigned payloadCount = 1;
    unsigned payloadLengthType = 0;
    if (multiple) {
        // The low six bits are the count, the top two the width of each payload's length field:
        // 0x83 means three payloads with two-byte lengths.
        const uint8_t payloadFlags = body.u8();
        payloadCount = payloadFlags & 0x3Fu;
        payloadLengthType = (payloadFlags >> 6) & 3u;
        if (payloadCount == 0) {
            report.problem("packet %" PRIu64 ": multiple-payload packet with no payloads", packet);
            return false;
        }
        // Without a length field there would be no way to tell where one payload ends and the next
        // begins.
        if (payloadLengthType == 0) {
            report.problem("packet %" PRIu64 ": payload length type 0 in a multiple-payload packet", packet);
            return false;
        }
    }
    for (unsigned i = 0; i < payloadCount; ++i) {
        const uint8_t streamByte = body.u8();
        const unsigned stream = streamByte & 0x7Fu;
        const bool key = (streamByte & 0x80u) != 0;
        const uint32_t objectNumber = readVariable(body, objectNumberType);
        const uint32_t offset = readVariable(body, offsetType);
        const uint32_t replicated = readVariable(body, replicatedType);
        uint32_t objectSize = 0;
        uint32_t presentationTime = 0;
        const bool compressed = replicated == 1;
        // The length of the replicated data decides the kind of payload: at least 8 bytes begin
        // with the object's size and presentation time, and what follows them is stepped over.
        // Exactly 1 marks a compressed payload.
        if (replicated >= 8) {
            objectSize = body.u32();
            presentationTime = body.u32();
            body.skip(replicated - 8);
        } else if (replicated == 1) {
            body.u8();  // presentation time delta
            // In a compressed payload the offset field carries the presentation time instead. The
            // delta is not added, so the time noted is that of the first sub-payload.
            presentationTime = offset;
        } else if (replicated != 0) {
            report.problem("packet %" PRIu64 " payload %u: replicated data length %u (neither 0, 1 nor at least 8)", packet, i, replicated);
            return false;
        }
        // A single payload has no length field and takes all that is left before the padding.
        const uint64_t length = multiple ? readVariable(body, payloadLengthType) : body.remaining();
        // One test for the whole payload header, including the skipped replicated data.
        if (!body.ok()) {
            report.problem("packet %" PRIu64 " payload %u: payload header runs past the end of the packet's payload area", packet, i);
            return false;
        }
        if (length > body.remaining()) {
            report.problem("packet %" PRIu64 " payload %u: length %" PRIu64 " runs past the end of the packet's payload area (%" PRIu64
                           " bytes left)",
                           packet, i, length, body.remaining());
            return false;
        }
        // Reported, but the payload is still counted and followed; the seven-bit number has a slot
        // in the arrays whether declared or not.
        if (stream == 0 || !s.streams[stream].declared)
            report.problem("packet %" PRIu64 " payload %u: stream %u is not declared in the header", packet, i, stream);
        ++s.payloads;
        ++s.counts[stream].payloads;
        // Without replicated data the payload carries no time, and the 0 in presentationTime must
        // not count as one.
        if (replicated != 0) notePresentationTime(s, stream, presentationTime, packet);
        if (compressed) {
            // Sub-payloads, each a whole media object: a length byte, then its data.
            Cursor sub = body.window(length);
            while (sub.remaining() > 0) {
                // A payload of 10 bytes holding 04, four bytes, 04, four bytes gives two media
                // objects. A length of 0 still uses up its length byte, so the loop ends.
                const uint8_t subLength = sub.u8();
                if (!sub.skip(subLength)) {
                    report.problem("packet %" PRIu64 " payload %u: compressed sub-payload runs past its payload", packet, i);
                    return false;
                }
                ++s.counts[stream].mediaObjects;
                s.counts[stream].bytes += subLength;
            }
        } else {
            addPayload(s, packet, stream, key, objectNumber, offset, replicated >= 8, objectSize, presentationTime,
                       static_cast<uint32_t>(length));
        }
        // The windows above did not move body; this step does, and it cannot fail because the
        // length was checked against the bytes left.
        body.skip(length);
    }
    if (multiple && body.remaining() != 0)
        report.problem("packet %" PRIu64 ": payloads end %" PRIu64 " bytes before the padding (padding length %u)", packet, body.remaining(),
                       padding);
    return true;
}

void parseDataObject(Cursor r, Node& node, uint64_t declaredSize, AsfState& s) {
    Report& report = *s.report;
    if (s.dataSeen) report.problem("a second Data Object at offset %" PRIu64, node.offset);
    s.dataSeen = true;
    s.dataFileId = readGuid(r);
    s.dataTotalPackets = r.u64();
    r.u16();  // reserved
    node.add("fileId", fileIdText(s.dataFileId)).add("totalDataPackets", s.dataTotalPackets);
    // The window is clipped to the file, so a file cut inside the head shows up here.
    if (!r.ok()) {
        report.problem("Data Object at offset %" PRIu64 " is cut short: %" PRIu64 " bytes of its %" PRIu64 "-byte head", node.offset,
                       r.end() - node.offset, ASF_DATA_OBJECT_HEAD);
        return;
    }
    const FileProperties& p = s.props;
    // The packet size is in File Properties; without them the data cannot be divided into packets.
    if (!p.present) return;
    // Packets are found by stepping a fixed size, so the two sizes must agree. Refusing 0 also
    // protects the division below.
    if (p.minPacketSize != p.maxPacketSize || p.minPacketSize == 0 || p.minPacketSize > ASF_MAX_PACKET_SIZE) {
        report.problem("packet sizes %u to %u in File Properties: no fixed packet size, packets not read", p.minPacketSize,
                       p.maxPacketSize);
        return;
    }
    const uint32_t packetSize = p.minPacketSize;
    const bool broadcast = (p.flags & ASF_FLAG_BROADCAST) != 0;
    // A provisional header's packet count is a placeholder: read the packets there are.
    const uint64_t available = r.remaining() / packetSize;
    uint64_t packets = available;
    // A declared count below what is there limits the walk: declared 8 with room for 10 reads 8,
    // and the rest is reported as left over.
    if (!broadcast && s.dataTotalPackets < available) packets = s.dataTotalPackets;
    for (uint64_t i = 0; i < packets; ++i) {
        Cursor packet = r.window(packetSize);
        // Packets of zeros (a file extended without its bytes, a cut one
        // filled up) are one finding for the whole run, which is stepped
        // over without reading the holes of a sparse file.
        const uint64_t zeros = (r.zerosEnd() - r.pos()) / packetSize;
        if (zeros > 0) {
            // Zeros may go on past the last packet to walk, so the run is cut there. With
            // 3200-byte packets, 8000 zero bytes are a run of 2; the third packet has other bytes
            // and is parsed.
            const uint64_t run = std::min(zeros, packets - i);
            report.problem("packets %" PRIu64 " to %" PRIu64 " at offset %" PRIu64 " are zero bytes", i, i + run - 1, packet.pos());
            r.skip(run * packetSize);
            // The loop adds the last one itself.
            i += run - 1;
            continue;
        }
        // The result is not needed: the problem is already reported, and the fixed step below
        // finds the next packet whatever was wrong with this one.
        parsePacket(packet, i, packetSize, s);
        r.skip(packetSize);
    }
    // Counts runs of zeros and malformed packets too, so that it is the upper bound for packet
    // numbers in the index.
    s.packetsWalked = packets;
    // Objects still open after the last packet have no later payload to expose them, so they are
    // reported here.
    for (unsigned stream = 0; stream < ASF_MAX_STREAMS; ++stream) {
        const MediaObject& m = s.objects[stream];
        if (m.open && m.received < m.size)
            report.problem("stream %u media object %u (from packet %" PRIu64 ") is incomplete: %" PRIu64 " of %u bytes", stream, m.number,
                           m.firstPacket, m.received, m.size);
    }
    node.add("packetsRead", packets);
    if (r.remaining() > 0) {
        report.problem("Data Object ends with %" PRIu64 " bytes that do not make a whole %u-byte packet", r.remaining(), packetSize);
    }
    // A broadcast header's totals are placeholders, so they are not held against the file.
    // Otherwise 100 packets of 3200 bytes need an object of 320050 bytes.
    if (!broadcast) {
        const uint64_t expectedSize = ASF_DATA_OBJECT_HEAD + s.dataTotalPackets * uint64_t{packetSize};
        if (declaredSize != expectedSize)
            report.problem("Data Object size %" PRIu64 " is not 50 + %" PRIu64 " packets x %u bytes = %" PRIu64, declaredSize,
                           s.dataTotalPackets, packetSize, expectedSize);
        if (available < s.dataTotalPackets)
            report.problem("Data Object declares %" PRIu64 " packets, but the file holds %" PRIu64, s.dataTotalPackets, available);
    }
}

void parseSimpleIndex(Cursor r, Node& node, AsfState& s) {
    Report& report = *s.report;
    s.simpleIndexSeen = true;
    const Guid fileId = readGuid(r);
    const uint64_t interval = r.u64();
    const uint32_t maxCount = r.u32();
    const uint32_t entries = r.u32();
    node.add("interval", interval).add("maxPacketCount", maxCount).add("entries", entries);
    Section summary("simple index");
    // The interval is in units of 100 ns, 10000 to the millisecond.
    summary.add("entries", entries).add("intervalMs", interval / 10000);
    if (!r.ok()) {
        report.problem("Simple Index at offset %" PRIu64 " is cut short", node.offset);
        return;
    }
    if (s.props.present && fileId != s.props.fileId) report.problem("Simple Index file ID differs from the File Properties file ID");
    // 61 entries need 56 + 61 * 6 = 422 bytes.
    const uint64_t expectedSize = ASF_SIMPLE_INDEX_HEAD + uint64_t{entries} * ASF_SIMPLE_INDEX_ENTRY;
    if (expectedSize != node.size)
        report.problem("Simple Index declares %u entries (%" PRIu64 " bytes) in an object of %" PRIu64 " bytes", entries, expectedSize,
                       node.size);
    if (interval == 0) report.problem("Simple Index entry time interval is 0");
    if (s.props.present && interval != 0 && (s.props.flags & ASF_FLAG_BROADCAST) == 0) {
        // Entries run from time 0 up to the play duration, hence the extra one: 60 s at one entry
        // a second needs 61. The condition above keeps an interval of 0 out of the division.
        const uint64_t needed = s.props.playDuration / interval + 1;
        if (entries != needed)
            report.problem("Simple Index has %u entries; a play duration of %" PRIu64 " ms at %" PRIu64 " ms per entry needs %" PRIu64,
                           entries, s.props.playDuration / 10000, interval / 10000, needed);
    }
    // In a cut file fewer entries may be present than declared; reading stops at the last whole
    // one.
    const uint64_t readable = std::min<uint64_t>(entries, r.remaining() / ASF_SIMPLE_INDEX_ENTRY);
    uint32_t largest = 0;
    size_t next = 0;  // key frames with presentation time up to the entry's time
    uint64_t onKeyFrames = 0;
    uint64_t distinct = 0;
    uint32_t previousPacket = 0;
    for (uint64_t k = 0; k < readable; ++k) {
        const uint32_t packet = r.u32();
        const uint16_t count = r.u16();
        largest = std::max<uint32_t>(largest, count);
        if (k == 0) summary.add("firstPacket", packet);
        if (k + 1 == readable) summary.add("lastPacket", packet);
        // Counts changes from one entry to the next, since neighbouring entries often name the
        // same key frame.
        if (k == 0 || packet != previousPacket) ++distinct;
        previousPacket = packet;
        // Grows with k, which is why next needs to move forward only and is not reset for each
        // entry.
        const uint64_t entryTime = k * interval;  // 100-ns units
        while (next < s.keyFrames.size() && uint64_t{s.keyFrames[next].presentationTime} * 10000 <= entryTime) ++next;
        if (packet >= s.packetsWalked) {
            report.problem("Simple Index entry %" PRIu64 " points at packet %u, beyond the last packet (%" PRIu64 " packets)", k, packet,
                           s.packetsWalked);
            continue;
        }
        // Past the key frames kept, an entry cannot be checked.
        if (!s.keyFramesComplete && !s.keyFrames.empty() && packet > s.keyFrames.back().packet) continue;
        // Key frames are in file order, so their first packets never decrease.
        const auto starts = std::lower_bound(s.keyFrames.begin(), s.keyFrames.end(), uint64_t{packet},
                                             [](const KeyFrame& f, uint64_t p) { return f.packet < p; });
        // The search finds the first key frame starting at or after the packet; the entry is right
        // only if one starts exactly there.
        if (starts == s.keyFrames.end() || starts->packet != packet) {
            report.problem("Simple Index entry %" PRIu64 " points at packet %u, where no video key frame starts", k, packet);
            continue;
        }
        ++onKeyFrames;
        // The last key frame not later than the entry's time, or the first one when all are later.
        // With key frames at 0, 2000 and 4000 ms, the entry for 3000 ms has next = 2 and expects
        // the one at 2000 ms. The list is not empty here, as the search above found a frame.
        const KeyFrame& expected = s.keyFrames[next == 0 ? 0 : next - 1];
        if (expected.packet != packet || expected.packets != count)
            report.problem("Simple Index entry %" PRIu64 " (%" PRIu64 " ms) names packet %u (count %u); the key frame to start from is at packet %" PRIu64
                           " (count %" PRIu64 ")",
                           k, entryTime / 10000, packet, count, expected.packet, expected.packets);
    }
    // The largest count is known just when all declared entries were read.
    if (readable == entries && largest != maxCount)
        report.problem("Simple Index maximum packet count is %u, the largest entry count is %u", maxCount, largest);
    summary.add("entriesOnKeyFrames", onKeyFrames).add("distinctPackets", distinct);
    s.report->indexes.push_back(summary);
}

}  // namespace

bool Asf_recognise(const uint8_t* head, size_t length) {
    // Must come before the comparison, which reads 16 bytes of head.
    if (length < 16) return false;
    const Guid header = guidOf(ASF_Header_Object);
    return std::memcmp(head, header.data(), header.size()) == 0;
}

// Walks the top-level objects in file order, handing each known one a window of its body, then
// compares the totals the objects declare with each other and with what the walk found. The
// comparisons have to wait until the end, because the header declares values that the data and the
// index confirm only later.
static void asfStructure(ByteSource& source, Report& report) {
    AsfState s;
    s.report = &report;
    Cursor file(source, 0, source.size());
    bool first = true;
    while (file.remaining() >= ASF_OBJECT_HEADER_SIZE) {
        const uint64_t at = file.pos();
        const Guid id = readGuid(file);
        const uint64_t size = file.u64();
        const AsfObject kind = classify(id);
        if (first && kind != AsfObject::Header) report.problem("the file does not begin with a Header Object");
        first = false;
        // A size this small would make the subtraction below wrap and gives no position for the
        // next object, so the walk ends.
        if (size < ASF_OBJECT_HEADER_SIZE) {
            report.problem("%s object at offset %" PRIu64 " declares %" PRIu64 " bytes, less than its own 24-byte header", guidName(id).c_str(),
                           at, size);
            file.seek(file.end());
            break;
        }
        const uint64_t body = size - ASF_OBJECT_HEADER_SIZE;
        // Reported but still parsed: the window is clipped to the file, so the packets present in
        // a cut recording are examined.
        if (body > file.remaining()) {
            report.problem("%s object at offset %" PRIu64 " declares %" PRIu64 " bytes, but the file ends %" PRIu64 " bytes after it starts",
                           guidName(id).c_str(), at, size, file.end() - at);
        }
        Node node(guidName(id), at, size);
        Cursor content = file.window(body);
        switch (kind) {
            case AsfObject::Header: parseHeaderObject(content, node, s); break;
            case AsfObject::Data: parseDataObject(content, node, size, s); break;
            case AsfObject::SimpleIndex: parseSimpleIndex(content, node, s); break;
            default: break;
        }
        if (listNode(s)) report.structure.push_back(std::move(node));
        // skip() would refuse to pass the end and leave the cursor where it is, so the clipped
        // object is left by seeking.
        if (body > file.remaining()) {
            file.seek(file.end());
        } else {
            file.skip(body);
        }
    }
    // The seeks to the end above leave nothing over, so this speaks just of a short tail after
    // whole objects.
    if (file.remaining() > 0) {
        report.problem("%" PRIu64 " bytes at offset %" PRIu64 " after the last object are too few for an object header", file.remaining(),
                       file.pos());
    }
    // Without a header there are no streams or properties to sum up.
    if (!s.headerSeen) {
        report.problem("no Header Object");
        return;
    }
    if (!s.dataSeen) report.problem("no Data Object");

    const FileProperties& p = s.props;
    const bool broadcast = p.present && (p.flags & ASF_FLAG_BROADCAST) != 0;
    if (broadcast)
        report.problem("File Properties flags say Broadcast: the header is the provisional one, the recording was not completed");
    // These totals are compared for a completed header; a provisional one has been reported as
    // such above.
    if (p.present && !broadcast) {
        if (p.fileSize != source.size())
            report.problem("File Properties file size %" PRIu64 " differs from the file's size %" PRIu64, p.fileSize, source.size());
        if (s.dataSeen && p.dataPackets != s.dataTotalPackets)
            report.problem("File Properties count %" PRIu64 " data packets, the Data Object %" PRIu64, p.dataPackets, s.dataTotalPackets);
        if (s.dataSeen && s.dataFileId != p.fileId) report.problem("Data Object file ID differs from the File Properties file ID");
        // Presentation times are in milliseconds and the play duration in 100-ns units, so the
        // time is multiplied, in 64 bits, before comparing.
        if (s.anyPresentationTime && uint64_t{s.maxPresentationTime} * 10000 > p.playDuration)
            report.problem("packet %" PRIu64 " presents at %u ms, beyond the play duration of %" PRIu64 " ms", s.maxPresentationPacket,
                           s.maxPresentationTime, p.playDuration / 10000);
    }
    uint64_t videoKeyFrames = s.keyFrames.size();
    if (!s.simpleIndexSeen && videoKeyFrames > 0 && !broadcast)
        report.problem("no Simple Index Object, though the file holds %" PRIu64 " video key frames", videoKeyFrames);

    // Starts at 1, since no stream is declared under number 0. Streams are listed by number, not
    // in the order of their declaration.
    for (unsigned n = 1; n < ASF_MAX_STREAMS; ++n) {
        StreamInfo& stream = s.streams[n];
        if (!stream.declared) continue;
        const StreamCounts& c = s.counts[n];
        stream.section.add("payloads", c.payloads).add("mediaObjects", c.mediaObjects).add("keyFrames", c.keyFrames).add("bytes", c.bytes);
        if (c.anyTime) stream.section.add("firstPresentationMs", c.firstTime).add("lastPresentationMs", c.lastTime);
        report.streams.push_back(stream.section);
    }
    if (!s.keyFramesComplete)
        report.problem("more than %zu video key frames: the Simple Index entries past them were not checked", MAX_KEY_FRAMES_KEPT);
    report.summary.add("packets", s.packetsWalked).add("payloads", s.payloads).add("videoKeyFrames", videoKeyFrames);
    if (s.unlistedNodes > 0) report.summary.add("unlistedObjects", s.unlistedNodes);
    if (p.present) {
        report.summary.add("playDurationMs", p.playDuration / 10000).add("sendDurationMs", p.sendDuration / 10000).add("prerollMs", p.preroll);
        report.summary.addFlag("seekable", (p.flags & 2u) != 0).addFlag("broadcast", broadcast);
    }
    if (!s.keyFrames.empty()) {
        report.summary.add("firstKeyFramePacket", s.keyFrames.front().packet).add("lastKeyFramePacket", s.keyFrames.back().packet);
    }
}

void Asf_inspect(ByteSource& source, Report& report) { asfStructure(source, report); }

}  // namespace inspect
}  // namespace zentap
