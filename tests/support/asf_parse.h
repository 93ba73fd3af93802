// A small ASF reader for the tests: it walks a file image written by the asf
// recorder (header objects, fixed-size data packets with multiple payloads,
// the Simple Index) on its own, so tests compare the recorder's output with
// an independent reading rather than with the recorder's own bookkeeping.
#ifndef ZENTAP_TESTS_ASF_PARSE_H
#define ZENTAP_TESTS_ASF_PARSE_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/byte_order.h"

// "75B22630-668E-11CF-A6D9-00AA0062CE6C" as the 16 bytes a file holds.
inline std::vector<uint8_t> guidBytes(const std::string& text) {
    // The first three groups are numbers stored little-endian, while the last eight bytes keep
    // their written order. The example above therefore becomes 30 26 B2 75 8E 66 CF 11 A6 D9 00 AA
    // 00 62 CE 6C.
    unsigned d1 = 0, d2 = 0, d3 = 0, b[8] = {};
    std::sscanf(text.c_str(), "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &d1, &d2, &d3, &b[0], &b[1], &b[2], &b[3],
                &b[4], &b[5], &b[6], &b[7]);
    std::vector<uint8_t> out(16);
    Bytes_putLe32(out.data(), d1);
    Bytes_putLe16(out.data() + 4, static_cast<uint16_t>(d2));
    Bytes_putLe16(out.data() + 6, static_cast<uint16_t>(d3));
    for (int i = 0; i < 8; ++i) out[8 + i] = static_cast<uint8_t>(b[i]);
    return out;
}

// Hex digits with any whitespace and "#" comments up to the end of the line.
inline std::vector<uint8_t> hexBytes(const std::string& text) {
    std::vector<uint8_t> out;
    // Holds the first digit of a pair until the second arrives, with -1 meaning none is waiting.
    // Separators do not reset it, so "3 0" and "30" both give 0x30, and a lone digit at the end
    // yields no byte.
    int high = -1;
    bool comment = false;
    for (char c : text) {
        // Comment text is dropped before the digit test, since letters such as a to f in its words
        // would otherwise count as digits.
        if (comment) {
            if (c == '\n') comment = false;
            continue;
        }
        if (c == '#') {
            comment = true;
            continue;
        }
        int v = -1;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        if (v < 0) continue;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    return out;
}

// The top bit of streamByte marks a key frame and the low seven bits are the stream number. The
// offset counts within the media object, not within the packet.
struct AsfPayload {
    uint8_t streamByte;
    uint8_t objectNumber;
    uint32_t offset;
    uint32_t objectSize;
    uint32_t presentationTime;
    uint32_t length;
    size_t dataPosition;  // in the file image
};

// A packet whose opening bytes differ from the expected ones is still parsed and kept with
// wellFormed false, so a test has to check that flag itself.
struct AsfPacket {
    size_t position;  // in the file image
    uint16_t paddingLength;
    uint32_t sendTime;
    uint16_t duration;
    uint8_t payloadFlags;
    std::vector<AsfPayload> payloads;
    bool wellFormed;
};

// When parsing fails, ok stays false, error says why, and the fields read up to that point keep
// their values.
struct AsfFile {
    bool ok = false;
    std::string error;
    uint64_t headerObjectSize = 0;
    uint32_t headerObjectCount = 0;
    size_t filePropertiesPosition = 0;
    uint64_t fileSize = 0;
    uint64_t dataPacketsCount = 0;
    uint64_t playDuration = 0;
    uint64_t sendDuration = 0;
    uint32_t flags = 0;
    uint32_t maxBitrate = 0;
    uint64_t dataObjectSize = 0;
    uint64_t totalDataPackets = 0;
    std::vector<AsfPacket> packets;
    bool hasIndex = false;
    uint64_t indexInterval = 0;
    uint32_t indexMaxPacketCount = 0;
    std::vector<std::pair<uint32_t, uint16_t>> indexEntries;
};

// The packet size is not taken from the file, so a caller whose recording uses another size must
// pass it.
inline AsfFile parseAsf(const std::vector<uint8_t>& f, uint32_t packetSize = 12000) {
    AsfFile a;
    auto fail = [&](const std::string& why) {
        a.error = why;
        return a;
    };
    const auto headerGuid = guidBytes("75B22630-668E-11CF-A6D9-00AA0062CE6C");
    const auto filePropsGuid = guidBytes("8CABDCA1-A947-11CF-8EE4-00C00C205365");
    const auto dataGuid = guidBytes("75B22636-668E-11CF-A6D9-00AA0062CE6C");
    const auto indexGuid = guidBytes("33000890-E5B1-11CF-89F4-00A0C90349CB");
    auto guidAt = [&](size_t pos, const std::vector<uint8_t>& g) {
        // The length test comes first, so a position too close to the end compares as "no match"
        // instead of reading past the image.
        return pos + 16 <= f.size() && std::equal(g.begin(), g.end(), f.begin() + static_cast<long>(pos));
    };
    if (!guidAt(0, headerGuid)) return fail("no Header Object");
    a.headerObjectSize = Bytes_getLe64(&f[16]);
    a.headerObjectCount = Bytes_getLe32(&f[24]);
    // The extra 50 bytes are the fixed part of the Data Object, which is read right after the
    // header.
    if (a.headerObjectSize + 50 > f.size()) return fail("header larger than the file");
    // The first object follows the GUID (16), the size (8), the object count (4) and 2 more bytes.
    size_t pos = 30;
    for (uint32_t i = 0; i < a.headerObjectCount; ++i) {
        if (pos + 24 > a.headerObjectSize) return fail("object outside the Header Object");
        const uint64_t size = Bytes_getLe64(&f[pos + 16]);
        // An object's size includes its own 24 bytes of GUID and size. A smaller value would let
        // the walk advance too little, or with zero not at all.
        if (size < 24 || pos + size > a.headerObjectSize) return fail("bad object size");
        if (guidAt(pos, filePropsGuid)) {
            a.filePropertiesPosition = pos;
            a.fileSize = Bytes_getLe64(&f[pos + 40]);
            a.dataPacketsCount = Bytes_getLe64(&f[pos + 56]);
            a.playDuration = Bytes_getLe64(&f[pos + 64]);
            a.sendDuration = Bytes_getLe64(&f[pos + 72]);
            a.flags = Bytes_getLe32(&f[pos + 88]);
            a.maxBitrate = Bytes_getLe32(&f[pos + 100]);
        }
        // Objects of other kinds are stepped over by their size alone.
        pos += size;
    }
    // Count and sizes must lead exactly to the end of the header, because the Data Object is
    // looked for at this position.
    if (pos != a.headerObjectSize) return fail("objects do not fill the Header Object");
    if (!guidAt(pos, dataGuid)) return fail("no Data Object");
    a.dataObjectSize = Bytes_getLe64(&f[pos + 16]);
    a.totalDataPackets = Bytes_getLe64(&f[pos + 40]);
    pos += 50;
    for (uint64_t n = 0; n < a.totalDataPackets && n < 100000000; ++n) {
        if (pos + packetSize > f.size()) return fail("packet " + std::to_string(n) + " cut short");
        AsfPacket p{};
        p.position = pos;
        const uint8_t* q = &f[pos];
        // These five bytes are the same in each packet the recorder is expected to write; the
        // fields read below sit at fixed offsets that depend on them.
        p.wellFormed = q[0] == 0x82 && q[1] == 0 && q[2] == 0 && q[3] == 0x11 && q[4] == 0x5D;
        p.paddingLength = Bytes_getLe16(q + 5);
        p.sendTime = Bytes_getLe32(q + 7);
        p.duration = Bytes_getLe16(q + 11);
        p.payloadFlags = q[13];
        // The first payload starts after the 5 opening bytes, padding length (2), send time (4),
        // duration (2) and payload flags (1).
        size_t at = 14;
        for (int i = 0; i < (p.payloadFlags & 0x3F); ++i) {
            // A payload header takes 17 bytes: stream, object number, offset (4), replicated
            // length, object size (4), presentation time (4) and data length (2).
            if (at + 17 > packetSize) return fail("payload header past the packet end");
            AsfPayload pl{};
            pl.streamByte = q[at];
            pl.objectNumber = q[at + 1];
            pl.offset = Bytes_getLe32(q + at + 2);
            if (q[at + 6] != 8) return fail("replicated data length is not 8");
            pl.objectSize = Bytes_getLe32(q + at + 7);
            pl.presentationTime = Bytes_getLe32(q + at + 11);
            pl.length = Bytes_getLe16(q + at + 15);
            pl.dataPosition = pos + at + 17;
            // A first payload of 1000 bytes moves this from 14 to 1031, where the next payload
            // header begins.
            at += 17 + pl.length;
            if (at > packetSize) return fail("payload past the packet end");
            p.payloads.push_back(pl);
        }
        // Payloads and padding must fill the packet exactly: if the payloads end at 1031 in a
        // 12000-byte packet, the padding length has to be 10969.
        if (at + p.paddingLength != packetSize) return fail("padding does not end the packet");
        for (size_t i = at; i < packetSize; ++i) {
            if (q[i] != 0) return fail("padding is not zero");
        }
        a.packets.push_back(p);
        pos += packetSize;
    }
    // A file that ends with its last packet is accepted with hasIndex false.
    if (pos < f.size()) {
        if (!guidAt(pos, indexGuid)) return fail("unknown bytes after the data packets");
        a.hasIndex = true;
        const uint64_t size = Bytes_getLe64(&f[pos + 16]);
        a.indexInterval = Bytes_getLe64(&f[pos + 40]);
        a.indexMaxPacketCount = Bytes_getLe32(&f[pos + 48]);
        const uint32_t count = Bytes_getLe32(&f[pos + 52]);
        // Each entry takes 6 bytes after a 56-byte head, so 3 entries need a size of 74. The index
        // must also be the last thing in the file.
        if (size != 56 + 6ull * count || pos + size != f.size()) return fail("index size does not match");
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* e = &f[pos + 56 + 6 * i];
            a.indexEntries.emplace_back(Bytes_getLe32(e), Bytes_getLe16(e + 4));
        }
    }
    a.ok = true;
    return a;
}

// One media object of a stream as gathered from its payloads.
struct AsfMediaObject {
    uint8_t stream;  // 1 audio, 2 video
    bool keyFrame;
    uint8_t number;
    uint32_t presentationTime;
    uint32_t firstPacket;
    uint32_t packetSpan;  // packets holding its payloads
    std::vector<uint8_t> bytes;
    bool complete;  // offsets contiguous and the size reached
};

// Gathers the media objects in file order. Payloads of one object must come
// in order and contiguously; anything else leaves `complete` false.
inline std::vector<AsfMediaObject> asfMediaObjects(const AsfFile& a, const std::vector<uint8_t>& f) {
    std::vector<AsfMediaObject> out;
    // One slot per stream number, holding the position in out of the object being gathered, or -1.
    // Positions stay valid when push_back moves the elements, which pointers would not.
    int open[3] = {-1, -1, -1};
    for (size_t n = 0; n < a.packets.size(); ++n) {
        for (const AsfPayload& pl : a.packets[n].payloads) {
            const uint8_t stream = pl.streamByte & 0x7F;
            if (stream > 2) continue;
            // Offset zero starts a new object even if the stream's previous one is unfinished;
            // that one then keeps complete false.
            if (pl.offset == 0) {
                AsfMediaObject m{};
                m.stream = stream;
                m.keyFrame = (pl.streamByte & 0x80) != 0;
                m.number = pl.objectNumber;
                m.presentationTime = pl.presentationTime;
                m.firstPacket = static_cast<uint32_t>(n);
                m.packetSpan = 0;
                out.push_back(m);
                open[stream] = static_cast<int>(out.size() - 1);
            }
            if (open[stream] < 0) continue;
            AsfMediaObject& m = out[static_cast<size_t>(open[stream])];
            // With 1000 bytes gathered, the next payload must have offset 1000 and the same object
            // number. Otherwise the object is closed and the stream's payloads are skipped until
            // one with offset zero.
            if (pl.offset != m.bytes.size() || pl.objectNumber != m.number) {
                m.complete = false;
                open[stream] = -1;
                continue;
            }
            // Further payloads in the same packet do not widen the span. An object begun in packet
            // 4 and continued in packet 6 has span 3.
            if (m.firstPacket + m.packetSpan <= n) m.packetSpan = static_cast<uint32_t>(n) - m.firstPacket + 1;
            m.bytes.insert(m.bytes.end(), f.begin() + static_cast<long>(pl.dataPosition),
                           f.begin() + static_cast<long>(pl.dataPosition + pl.length));
            // Evaluated again after each payload, so it turns true only when the gathered bytes
            // equal the stated size.
            m.complete = m.bytes.size() == pl.objectSize;
        }
    }
    return out;
}

#endif
