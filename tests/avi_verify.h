// An independent walk over a finished AVI file that checks the structure the
// writer promises -- RIFF and list sizes, the OpenDML standard and super
// indexes, the legacy index -- and returns what it found, so that tests can
// compare it with what they recorded. It reads through an AviBytes so that a
// sparse image of a very large file can be checked as well as a whole one.
#ifndef ZENTAP_TESTS_AVI_VERIFY_H
#define ZENTAP_TESTS_AVI_VERIFY_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/byte_order.h"

namespace avitest {

// Random-access reads over a file image feed one forward pass that asserts each structure at the
// offset computed from the sizes before it. verifyAvi first hops from RIFF to RIFF to learn how
// many there are, because that count decides whether index and OpenDML chunks must be live or
// still "JUNK". It then reads the header list, keeping each stream's kind and super index
// position, and uses them while walking each movie list. Packets found there are the reference
// that the standard, super and legacy indexes are compared with. A failed ASSERT returns at once,
// leaving the summary partly filled, so callers should check for fatal failures before using it.
class AviBytes {
public:
    virtual ~AviBytes() = default;
    virtual uint64_t size() const = 0;
    virtual void read(uint64_t pos, void* out, size_t n) const = 0;

    uint32_t le32(uint64_t pos) const {
        uint8_t b[4];
        read(pos, b, 4);
        return Bytes_getLe32(b);
    }
    uint16_t le16(uint64_t pos) const {
        uint8_t b[2];
        read(pos, b, 2);
        return Bytes_getLe16(b);
    }
    uint64_t le64(uint64_t pos) const {
        uint8_t b[8];
        read(pos, b, 8);
        return Bytes_getLe64(b);
    }
    // The explicit length keeps zero bytes, so a zero-filled read gives four NULs that match no
    // expected id instead of an empty string.
    std::string fourcc(uint64_t pos) const {
        char b[4];
        read(pos, b, 4);
        return std::string(b, 4);
    }
};

class VectorBytes : public AviBytes {
public:
    explicit VectorBytes(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
    uint64_t size() const override { return bytes_.size(); }
    // A read past the end is recorded as a non-fatal failure and the output zeroed, so the walk
    // continues on defined values until one of its own assertions stops it.
    void read(uint64_t pos, void* out, size_t n) const override {
        if (pos + n > bytes_.size()) {
            ADD_FAILURE() << "read past the end at " << pos;
            std::memset(out, 0, n);
            return;
        }
        std::memcpy(out, bytes_.data() + pos, n);
    }

private:
    // Held by reference, so the vector must outlive this object and a temporary must not be
    // passed.
    const std::vector<uint8_t>& bytes_;
};

// One packet chunk of the movie lists.
struct PacketChunk {
    int stream;
    uint64_t pos;  // of its fourcc
    // Payload bytes, without the 8-byte chunk header or the pad byte.
    uint32_t size;
    bool keyFrame;  // from the standard index, or from "idx1" in a single-RIFF file
};

struct AviSummary {
    int riffCount = 0;
    int streamCount = 0;
    std::vector<std::vector<PacketChunk>> packets;  // per stream, in file order
    std::vector<PacketChunk> firstRiffPackets;      // all streams, in file order
    // This, streamLengths and odmlTotalFrames are copied from the headers without being compared
    // with the packets found; that is left to the test.
    uint32_t mainTotalFrames = 0;                   // "avih"
    std::vector<uint32_t> streamLengths;            // "strh" length fields
    bool odmlList = false;                          // the OpenDML header was activated
    uint32_t odmlTotalFrames = 0;
    uint32_t legacyEntries = 0;
};

namespace detail {

// Stream 0 as video gives "00dc", stream 1 as audio "01wb". The single digit limits this to
// streams 0 to 9.
inline std::string streamChunkId(int stream, bool video) {
    return std::string{'0', static_cast<char>('0' + stream), video ? 'd' : 'w', video ? 'c' : 'b'};
}

}  // namespace detail

// Walks the file and checks it with gtest assertions; fills `out`.
inline void verifyAvi(const AviBytes& f, AviSummary* out) {
    AviSummary& s = *out;
    // Top level: RIFF "AVI ", then RIFF "AVIX" ..., covering the file exactly.
    std::vector<uint64_t> riffs;
    for (uint64_t at = 0; at < f.size();) {
        ASSERT_LE(at + 12, f.size());
        ASSERT_EQ(f.fourcc(at), "RIFF") << "at " << at;
        ASSERT_EQ(f.fourcc(at + 8), riffs.empty() ? "AVI " : "AVIX") << "at " << at;
        riffs.push_back(at);
        const uint32_t size = f.le32(at + 4);
        ASSERT_EQ(size % 2, 0u);
        // The size field leaves out the 8 bytes of id and size, so each step moves at least 8
        // bytes and the loop ends.
        at += 8 + uint64_t{size};
        ASSERT_LE(at, f.size()) << "RIFF at " << riffs.back() << " runs past the end";
    }
    s.riffCount = static_cast<int>(riffs.size());
    ASSERT_GE(s.riffCount, 1);
    const bool multi = s.riffCount > 1;

    // Header list.
    ASSERT_EQ(f.fourcc(12), "LIST");
    ASSERT_EQ(f.fourcc(20), "hdrl");
    // A list's size counts from its type fourcc, here at 20, not from the end of that fourcc.
    const uint64_t hdrlEnd = 20 + uint64_t{f.le32(16)};
    ASSERT_EQ(f.fourcc(24), "avih");
    // The "avih" payload starts at 32: total frames lie 16 bytes in, the stream count 24 bytes in.
    s.mainTotalFrames = f.le32(48);
    s.streamCount = static_cast<int>(f.le32(56));
    s.packets.assign(static_cast<size_t>(s.streamCount), {});
    std::vector<bool> isVideo;
    std::vector<uint64_t> superIndex;
    // The 56-byte "avih" payload ends here, at 32 + 56, where the first stream list begins.
    uint64_t at = 88;
    for (int i = 0; i < s.streamCount; ++i) {
        ASSERT_EQ(f.fourcc(at), "LIST");
        ASSERT_EQ(f.fourcc(at + 8), "strl");
        const uint64_t listEnd = at + 8 + f.le32(at + 4);
        ASSERT_EQ(f.fourcc(at + 12), "strh");
        isVideo.push_back(f.fourcc(at + 20) == "vids");
        s.streamLengths.push_back(f.le32(at + 20 + 32));
        uint64_t c = at + 12 + 8 + f.le32(at + 16);
        ASSERT_EQ(f.fourcc(c), "strf");
        c += 8 + f.le32(c + 4);
        // The index space is reserved in every file. With one RIFF it stays "JUNK", yet its size
        // and chunk id are checked just the same.
        ASSERT_EQ(f.fourcc(c), multi ? "indx" : "JUNK");
        // 24 bytes of index header plus 256 slots of 16 bytes.
        ASSERT_EQ(f.le32(c + 4), 4120u);
        ASSERT_EQ(f.fourcc(c + 16), detail::streamChunkId(i, isVideo.back()));
        superIndex.push_back(c + 8);
        ASSERT_EQ(c + 8 + 4120, listEnd);
        at = listEnd;
    }
    ASSERT_EQ(f.fourcc(at), multi ? "LIST" : "JUNK");
    // 4 for "odml", 8 for the "dmlh" header and 248 of payload; with the list's own 8 bytes that
    // makes the 268 used below.
    ASSERT_EQ(f.le32(at + 4), 260u);
    ASSERT_EQ(f.fourcc(at + 8), "odml");
    ASSERT_EQ(f.fourcc(at + 12), "dmlh");
    ASSERT_EQ(f.le32(at + 16), 248u);
    s.odmlList = multi;
    s.odmlTotalFrames = f.le32(at + 20);
    ASSERT_EQ(at + 268, hdrlEnd);

    for (size_t r = 0; r < riffs.size(); ++r) {
        const uint64_t riffEnd = riffs[r] + 8 + f.le32(riffs[r] + 4);
        uint64_t movi = r == 0 ? hdrlEnd : riffs[r] + 12;
        ASSERT_EQ(f.fourcc(movi), "LIST");
        ASSERT_EQ(f.fourcc(movi + 8), "movi");
        // Both kinds of index measure from the "movi" fourcc, so this position is the base for
        // their offsets.
        const uint64_t moviPos = movi + 8;
        const uint64_t moviEnd = moviPos + f.le32(movi + 4);
        ASSERT_LE(moviEnd, riffEnd);

        // Packet chunks, then (with several RIFFs) one standard index per stream.
        std::vector<std::vector<PacketChunk>> here(static_cast<size_t>(s.streamCount));
        std::vector<PacketChunk> inOrder;
        uint64_t c = moviPos + 4;
        // The bound is tested first so that nothing is read at the list's end. Packet ids start
        // with a digit, so "ix" marks the first standard index.
        while (c < moviEnd && f.fourcc(c).compare(0, 2, "ix") != 0) {
            const std::string id = f.fourcc(c);
            const int stream = id[1] - '0';
            ASSERT_TRUE(stream >= 0 && stream < s.streamCount) << "chunk " << id << " at " << c;
            ASSERT_EQ(id, detail::streamChunkId(stream, isVideo[static_cast<size_t>(stream)])) << "at " << c;
            const uint32_t size = f.le32(c + 4);
            // The key flag is provisional until an index supplies the real one.
            PacketChunk p{stream, c, size, true};
            here[static_cast<size_t>(stream)].push_back(p);
            inOrder.push_back(p);
            // Chunks start on even positions: a 5-byte payload advances 8 + 5 + 1 = 14, though its
            // size field still says 5.
            c += 8 + uint64_t{size} + (size & 1);
        }
        for (int i = 0; i < s.streamCount && multi; ++i) {
            SCOPED_TRACE("standard index of stream " + std::to_string(i) + " in RIFF " + std::to_string(r));
            ASSERT_LT(c, moviEnd);
            ASSERT_EQ(f.fourcc(c), std::string("ix0") + static_cast<char>('0' + i));
            const uint32_t entries = f.le32(c + 12);
            std::vector<PacketChunk>& mine = here[static_cast<size_t>(i)];
            ASSERT_EQ(f.le32(c + 4), 24 + 8 * entries);
            ASSERT_EQ(f.le16(c + 8), 2u);
            ASSERT_EQ(f.le16(c + 10), 0x0100u);
            // Must hold before the loop below, which uses entry numbers to index the packets
            // found.
            ASSERT_EQ(entries, mine.size());
            ASSERT_EQ(f.fourcc(c + 16), detail::streamChunkId(i, isVideo[static_cast<size_t>(i)]));
            ASSERT_EQ(f.le64(c + 20), moviPos);
            for (uint32_t k = 0; k < entries; ++k) {
                const uint32_t offset = f.le32(c + 32 + 8 * uint64_t{k});
                const uint32_t size = f.le32(c + 36 + 8 * uint64_t{k});
                // Standard index offsets point at the payload, past the chunk header: the first
                // packet, at moviPos + 4, has offset 12.
                ASSERT_EQ(moviPos + offset, mine[k].pos + 8) << "entry " << k;
                ASSERT_EQ(size & 0x7FFFFFFFu, mine[k].size) << "entry " << k;
                // A set top bit marks a frame that is not a key frame; the lower 31 bits are the
                // size.
                mine[k].keyFrame = (size & 0x80000000u) == 0;
            }
            // The super index describes this chunk in slot r.
            const uint64_t slot = superIndex[static_cast<size_t>(i)] + 24 + 16 * uint64_t{r};
            ASSERT_EQ(f.le32(superIndex[static_cast<size_t>(i)] + 4), static_cast<uint32_t>(s.riffCount));
            ASSERT_EQ(f.le16(superIndex[static_cast<size_t>(i)]), 4u);
            ASSERT_EQ(f.le64(slot), c);
            // Here the size includes the chunk's 8-byte header, unlike the 24 + 8 * entries in the
            // chunk itself.
            ASSERT_EQ(f.le32(slot + 8), 32 + 8 * entries);
            ASSERT_EQ(f.le32(slot + 12), entries);
            c += 32 + 8 * uint64_t{entries};
        }
        ASSERT_EQ(c, moviEnd) << "movie list of RIFF " << r;

        if (r == 0) {
            // The legacy index lists the first movie list's packets in file order.
            ASSERT_EQ(f.fourcc(moviEnd), "idx1");
            const uint32_t bytes = f.le32(moviEnd + 4);
            ASSERT_EQ(bytes % 16, 0u);
            s.legacyEntries = bytes / 16;
            ASSERT_EQ(s.legacyEntries, inOrder.size());
            for (uint32_t k = 0; k < s.legacyEntries; ++k) {
                const uint64_t e = moviEnd + 8 + 16 * uint64_t{k};
                PacketChunk& p = inOrder[k];
                ASSERT_EQ(f.fourcc(e), detail::streamChunkId(p.stream, isVideo[static_cast<size_t>(p.stream)]));
                // Legacy offsets point at the chunk's fourcc, so the first packet has 4 here
                // against 12 in a standard index.
                ASSERT_EQ(f.le32(e + 8), p.pos - moviPos) << "idx1 entry " << k;
                ASSERT_EQ(f.le32(e + 12), p.size) << "idx1 entry " << k;
                const uint32_t flags = f.le32(e + 4);
                ASSERT_TRUE(flags == 0 || flags == 0x10);
                // Audio packets must all carry the key frame flag; video may have either value.
                if (!isVideo[static_cast<size_t>(p.stream)]) {
                    ASSERT_EQ(flags, 0x10u);
                }
                p.keyFrame = flags == 0x10;
                if (multi) {  // the standard index must agree with it
                    for (const PacketChunk& q : here[static_cast<size_t>(p.stream)]) {
                        if (q.pos == p.pos) {
                            ASSERT_EQ(q.keyFrame, p.keyFrame) << "at " << p.pos;
                        }
                    }
                } else {
                    // inOrder and here hold separate copies, so the flag is carried over by
                    // matching positions; otherwise the per-stream packets would keep the
                    // provisional true.
                    for (PacketChunk& q : here[static_cast<size_t>(p.stream)]) {
                        if (q.pos == p.pos) q.keyFrame = p.keyFrame;
                    }
                }
            }
            ASSERT_EQ(moviEnd + 8 + bytes, riffEnd);
            s.firstRiffPackets = inOrder;
        } else {
            // Later RIFFs have no "idx1", so nothing may follow their movie list.
            ASSERT_EQ(moviEnd, riffEnd);
        }
        for (int i = 0; i < s.streamCount; ++i) {
            // Appended once the indexes have set the key flags, and RIFF by RIFF, which keeps each
            // stream in file order.
            for (const PacketChunk& p : here[static_cast<size_t>(i)]) s.packets[static_cast<size_t>(i)].push_back(p);
        }
    }
}

}  // namespace avitest

#endif
