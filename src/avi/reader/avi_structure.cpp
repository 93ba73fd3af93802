// The avi recorder's own layout, checked chunk by chunk: sizes, placeholders,
// standard and super indexes, and the legacy index.
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "zentap/avi_reader.hpp"

namespace zentap {
namespace avi {

namespace {

constexpr uint32_t kPlaceholderSize = kSuperIndexPlaceholderSize;
constexpr uint32_t kOdmlSize = kOdmlPlaceholderSize;
constexpr uint32_t kDmlhSize = kOdmlHeaderSize;

// Reads little-endian fields at absolute offsets and remembers failure: once a read falls outside
// the file or the callback refuses it, ok_ stays false for the object's lifetime. checkStructure
// can therefore pick up values without testing them one by one, since its next expectation also
// tests ok(). The read function is held by reference and must outlive this object.
class Bytes {
public:
    Bytes(const Reader::ReadFunction& read, uint64_t size) : read_(read), size_(size) {}
    uint64_t size() const { return size_; }
    bool ok() const { return ok_; }
    uint32_t le32(uint64_t at) { return Bytes_getLe32(get(at, 4)); }
    uint16_t le16(uint64_t at) { return Bytes_getLe16(get(at, 2)); }
    uint64_t le64(uint64_t at) { return Bytes_getLe64(get(at, 8)); }
    std::string fourcc(uint64_t at) {
        const uint8_t* b = get(at, 4);
        return std::string(reinterpret_cast<const char*>(b), 4);
    }

private:
    // Clears the buffer first, so an out-of-range read yields zeros instead of the previous field.
    // The returned pointer is good until the next call, which is why the accessors convert or copy
    // at once.
    const uint8_t* get(uint64_t at, size_t n) {
        buffer_[0] = buffer_[1] = buffer_[2] = buffer_[3] = buffer_[4] = buffer_[5] = buffer_[6] = buffer_[7] = 0;
        // Compares by subtraction because at + n could wrap for an offset near the 64-bit limit.
        if (at > size_ || n > size_ - at || !read_(at, buffer_, n)) ok_ = false;
        return buffer_;
    }
    const Reader::ReadFunction& read_;
    uint64_t size_;
    uint8_t buffer_[8] = {};
    bool ok_ = true;
};

// The recorder's chunk ids: '0', then '0' + the stream number, then "dc"
// or "wb" (stream 10 is "0:dc").
std::string chunkId(int stream, bool video) {
    return std::string{'0', static_cast<char>('0' + stream), video ? 'd' : 'w', video ? 'c' : 'b'};
}

Error fail(uint64_t at, const std::string& what) {
    Error e;
    e.code = ErrorCode::BadChunk;
    e.offset = at;
    e.message = what + " at offset " + std::to_string(at);
    return e;
}

}  // namespace

// Stops at the first mismatch and returns it with its file offset; a default Error means the whole
// layout matched. Results go into s as the walk proceeds, so after an error s holds whatever was
// gathered up to that point.
Error checkStructure(const Reader::ReadFunction& read, uint64_t size, Structure& s) {
    s = Structure{};
    Bytes f(read, size);
#define ZENTAP_AVI_EXPECT(cond, at, what) \
    do {                                  \
        if (!(cond) || !f.ok()) return fail(at, what); \
    } while (0)
    // Top level: RIFF "AVI ", then RIFF "AVIX" ..., covering the file exactly.
    std::vector<uint64_t> riffs;
    for (uint64_t at = 0; at < f.size();) {
        ZENTAP_AVI_EXPECT(at + 12 <= f.size(), at, "a RIFF head past the end of the file");
        ZENTAP_AVI_EXPECT(f.fourcc(at) == "RIFF", at, "no RIFF");
        ZENTAP_AVI_EXPECT(f.fourcc(at + 8) == (riffs.empty() ? "AVI " : "AVIX"), at, "a RIFF of the wrong form");
        riffs.push_back(at);
        const uint32_t riffSize = f.le32(at + 4);
        ZENTAP_AVI_EXPECT(riffSize % 2 == 0, at, "an odd RIFF size");
        // A size field leaves out the 8 bytes of id and size: a RIFF at 0 with size 1000 puts the
        // next one at 1008. The sum is 64-bit, so a size near 4 GiB cannot wrap and send the loop
        // backwards.
        at += 8 + uint64_t{riffSize};
        // Reports riffs.back() because at has already moved to the end of this RIFF.
        ZENTAP_AVI_EXPECT(at <= f.size(), riffs.back(), "a RIFF that runs past the end");
    }
    s.riffCount = static_cast<int>(riffs.size());
    ZENTAP_AVI_EXPECT(s.riffCount >= 1, 0, "no RIFF");
    // Selects the expected form of the header: with one RIFF the index and OpenDML placeholders
    // are still "JUNK", with more they must have become "indx" and "LIST".
    const bool multi = s.riffCount > 1;

    // Header list.
    ZENTAP_AVI_EXPECT(f.fourcc(12) == "LIST" && f.fourcc(20) == "hdrl", 12, "no header list");
    // A list's size counts from its type, here "hdrl" at 20, so the end is measured from there and
    // not from the "LIST" at 12.
    const uint64_t hdrlEnd = 20 + uint64_t{f.le32(16)};
    ZENTAP_AVI_EXPECT(f.fourcc(24) == "avih", 24, "no main header");
    // The data of "avih" starts at 32; total frames stand 16 bytes into it and the stream count 24
    // bytes into it.
    s.mainTotalFrames = f.le32(48);
    s.streamCount = static_cast<int>(f.le32(56));
    // A field above the int range turns negative in the cast, hence the lower bound. The test has
    // to come before the count sizes s.chunks.
    ZENTAP_AVI_EXPECT(s.streamCount >= 0 && s.streamCount <= 200, 56, "a stream count past 200");
    s.chunks.assign(static_cast<size_t>(s.streamCount), {});
    std::vector<bool> isVideo;
    std::vector<uint64_t> superIndex;
    // First stream list: the "avih" data at 32 plus its 56 bytes.
    uint64_t at = 88;
    for (int i = 0; i < s.streamCount; ++i) {
        ZENTAP_AVI_EXPECT(f.fourcc(at) == "LIST" && f.fourcc(at + 8) == "strl", at, "no stream list");
        const uint64_t listEnd = at + 8 + f.le32(at + 4);
        ZENTAP_AVI_EXPECT(f.fourcc(at + 12) == "strh", at + 12, "no stream header");
        // The stream type opens the "strh" data, 20 bytes past the list's start; the length field
        // lies 32 bytes further on.
        isVideo.push_back(f.fourcc(at + 20) == "vids");
        s.streamLengths.push_back(f.le32(at + 20 + 32));
        // Steps from "strh" to "strf" by the stated size alone, with no pad byte added, so the
        // sizes must lead exactly to the next id.
        uint64_t c = at + 12 + 8 + f.le32(at + 16);
        ZENTAP_AVI_EXPECT(f.fourcc(c) == "strf", c, "no stream format");
        c += 8 + f.le32(c + 4);
        ZENTAP_AVI_EXPECT(f.fourcc(c) == (multi ? "indx" : "JUNK"), c, "no super index placeholder");
        ZENTAP_AVI_EXPECT(f.le32(c + 4) == kPlaceholderSize, c, "a super index placeholder not of 4120 bytes");
        // The chunk id is expected even while the placeholder is "JUNK", so it has to be there
        // before the index is put to use.
        ZENTAP_AVI_EXPECT(f.fourcc(c + 16) == chunkId(i, isVideo.back()), c + 16, "a super index of another chunk id");
        // Keeps the position of the index data, past id and size; the movie-list pass below reads
        // the entry width, entry count and slots relative to it.
        superIndex.push_back(c + 8);
        ZENTAP_AVI_EXPECT(c + 8 + kPlaceholderSize == listEnd, c, "a stream list that does not end with its super index");
        at = listEnd;
    }
    ZENTAP_AVI_EXPECT(f.fourcc(at) == (multi ? "LIST" : "JUNK"), at, "no OpenDML placeholder");
    ZENTAP_AVI_EXPECT(f.le32(at + 4) == kOdmlSize, at, "an OpenDML placeholder not of 260 bytes");
    ZENTAP_AVI_EXPECT(f.fourcc(at + 8) == "odml" && f.fourcc(at + 12) == "dmlh" && f.le32(at + 16) == kDmlhSize, at,
                      "a malformed OpenDML header");
    s.odmlList = multi;
    // Read in both forms, so with a single RIFF this is the placeholder's value and odmlList tells
    // the two cases apart.
    s.odmlTotalFrames = f.le32(at + 20);
    ZENTAP_AVI_EXPECT(at + kChunkHeadSize + kOdmlSize == hdrlEnd, at, "a header list that does not end with the OpenDML header");

    for (size_t r = 0; r < riffs.size(); ++r) {
        const uint64_t riffEnd = riffs[r] + 8 + f.le32(riffs[r] + 4);
        // In the first RIFF the movie list follows the header list directly; in later ones it
        // follows the 12-byte RIFF head.
        const uint64_t movi = r == 0 ? hdrlEnd : riffs[r] + 12;
        ZENTAP_AVI_EXPECT(f.fourcc(movi) == "LIST" && f.fourcc(movi + 8) == "movi", movi, "no movie list");
        // Both index kinds count their offsets from the "movi" fourcc, not from the "LIST" before
        // it.
        const uint64_t moviPos = movi + 8;
        const uint64_t moviEnd = moviPos + f.le32(movi + 4);
        ZENTAP_AVI_EXPECT(moviEnd <= riffEnd, movi, "a movie list past its RIFF");

        // Stream chunks, then (with several RIFFs) one standard index per stream.
        std::vector<std::vector<StructureChunk>> here(static_cast<size_t>(s.streamCount));
        // Same chunks as here, but in file order across streams, the order idx1 is compared in.
        std::vector<StructureChunk> inOrder;
        uint64_t c = moviPos + 4;
        // With a single RIFF an "ix" chunk also ends this loop; the index loop is then skipped and
        // the end-of-list test rejects the file.
        while (c < moviEnd && f.fourcc(c).compare(0, 2, "ix") != 0) {
            const std::string id = f.fourcc(c);
            // "01wb" gives 1 and "0:dc" gives 10; a first character other than '0' gives -1 and
            // fails the range test.
            const int stream = id[0] == '0' ? id[1] - '0' : -1;
            ZENTAP_AVI_EXPECT(stream >= 0 && stream < s.streamCount, c, "a chunk of no stream");
            ZENTAP_AVI_EXPECT(id == chunkId(stream, isVideo[static_cast<size_t>(stream)]), c, "a chunk of the wrong id");
            const uint32_t chunkSize = f.le32(c + 4);
            // The key-frame flag is provisional until an index supplies the real one.
            const StructureChunk p{stream, c, chunkSize, true};
            here[static_cast<size_t>(stream)].push_back(p);
            inOrder.push_back(p);
            // An odd payload is followed by a pad byte that its size does not count: size 5
            // advances by 14.
            c += 8 + uint64_t{chunkSize} + (chunkSize & 1);
        }
        for (int i = 0; i < s.streamCount && multi; ++i) {
            ZENTAP_AVI_EXPECT(c < moviEnd, c, "a movie list without its standard indexes");
            // The index id takes its first two characters from the chunk id, so stream 1 needs
            // "ix01". The video argument does not affect those two.
            ZENTAP_AVI_EXPECT(f.fourcc(c) == std::string("ix") + chunkId(i, true).substr(0, 2), c,
                              "a standard index out of order");
            const uint32_t entries = f.le32(c + 12);
            std::vector<StructureChunk>& mine = here[static_cast<size_t>(i)];
            // The product is 64-bit, so an enormous entry count cannot wrap round to a matching
            // size.
            ZENTAP_AVI_EXPECT(f.le32(c + 4) == kStdIndexHeadSize + kStdIndexEntrySize * uint64_t{entries}, c,
                              "a standard index of the wrong size");
            // Two 32-bit values per entry; 0x0100 read little-endian is sub-type 0 followed by
            // type 1, an index of chunks.
            ZENTAP_AVI_EXPECT(f.le16(c + 8) == 2 && f.le16(c + 10) == 0x0100, c, "a standard index of the wrong type");
            // Must precede the entry loop, which uses entries as the bound for mine.
            ZENTAP_AVI_EXPECT(entries == mine.size(), c, "a standard index that does not count its chunks");
            ZENTAP_AVI_EXPECT(f.fourcc(c + 16) == chunkId(i, isVideo[static_cast<size_t>(i)]), c,
                              "a standard index of another chunk id");
            ZENTAP_AVI_EXPECT(f.le64(c + 20) == moviPos, c, "a standard index with the wrong base offset");
            for (uint32_t k = 0; k < entries; ++k) {
                const uint64_t entry = c + kChunkHeadSize + kStdIndexHeadSize + kStdIndexEntrySize * uint64_t{k};
                const uint32_t offset = f.le32(entry);
                const uint32_t entrySize = f.le32(entry + 4);
                // Standard index offsets point at the payload: the first chunk, 4 bytes past
                // "movi", is listed as 12.
                ZENTAP_AVI_EXPECT(moviPos + offset == mine[k].position + kChunkHeadSize, entry,
                                  "a standard index entry that misses its chunk");
                // One bit of the size field marks a chunk that is not a key frame, so it is masked
                // off before comparing.
                ZENTAP_AVI_EXPECT((entrySize & ~kNotKeyFrameBit) == mine[k].size, entry + 4,
                                  "a standard index entry of the wrong size");
                mine[k].keyFrame = (entrySize & kNotKeyFrameBit) == 0;
            }
            // The super index describes this chunk in slot r.
            const uint64_t slot = superIndex[static_cast<size_t>(i)] + kSuperIndexHeadSize + kSuperIndexEntrySize * uint64_t{r};
            ZENTAP_AVI_EXPECT(f.le32(superIndex[static_cast<size_t>(i)] + 4) == static_cast<uint32_t>(s.riffCount) &&
                                  f.le16(superIndex[static_cast<size_t>(i)]) == 4,
                              superIndex[static_cast<size_t>(i)], "a super index that does not count the RIFFs");
            // A slot holds the absolute position of the "ix" chunk's id, its full length including
            // the chunk head, and its number of entries.
            ZENTAP_AVI_EXPECT(f.le64(slot) == c &&
                                  f.le32(slot + 8) == kChunkHeadSize + kStdIndexHeadSize + kStdIndexEntrySize * uint64_t{entries} &&
                                  f.le32(slot + 12) == entries,
                              slot, "a super index slot that misses its standard index");
            c += kChunkHeadSize + kStdIndexHeadSize + kStdIndexEntrySize * uint64_t{entries};
        }
        ZENTAP_AVI_EXPECT(c == moviEnd, c, "a movie list that does not end where its size says");

        if (r == 0) {
            // The legacy index lists the first movie list's chunks in file order.
            ZENTAP_AVI_EXPECT(f.fourcc(moviEnd) == "idx1", moviEnd, "no idx1 after the first movie list");
            const uint32_t bytes = f.le32(moviEnd + 4);
            ZENTAP_AVI_EXPECT(bytes % kIdx1EntrySize == 0, moviEnd, "an idx1 of a partial entry");
            s.legacyEntries = bytes / kIdx1EntrySize;
            // Makes inOrder[k] valid for the whole loop that follows.
            ZENTAP_AVI_EXPECT(s.legacyEntries == inOrder.size(), moviEnd, "an idx1 that does not count the chunks");
            for (uint32_t k = 0; k < s.legacyEntries; ++k) {
                const uint64_t e = moviEnd + kChunkHeadSize + kIdx1EntrySize * uint64_t{k};
                StructureChunk& p = inOrder[k];
                const bool video = isVideo[static_cast<size_t>(p.stream)];
                ZENTAP_AVI_EXPECT(f.fourcc(e) == chunkId(p.stream, video), e, "an idx1 entry of another chunk id");
                // Unlike the standard index, idx1 points at the chunk's id: the first chunk is
                // listed as 4 here, not 12.
                ZENTAP_AVI_EXPECT(f.le32(e + 8) == p.position - moviPos && f.le32(e + 12) == p.size, e,
                                  "an idx1 entry that misses its chunk");
                const uint32_t flags = f.le32(e + 4);
                ZENTAP_AVI_EXPECT(flags == 0 || flags == kKeyFrameFlag, e, "idx1 flags other than 0 and 0x10");
                ZENTAP_AVI_EXPECT(video || flags == kKeyFrameFlag, e, "an audio idx1 entry without 0x10");
                p.keyFrame = flags == kKeyFrameFlag;
                // inOrder and here hold separate copies of a chunk, so its twin is found by
                // position and receives the same flag.
                for (StructureChunk& q : here[static_cast<size_t>(p.stream)]) {
                    if (q.position != p.position) continue;
                    // With several RIFFs the standard index must agree.
                    ZENTAP_AVI_EXPECT(!multi || q.keyFrame == p.keyFrame, e, "idx1 and the standard index disagree");
                    q.keyFrame = p.keyFrame;
                }
            }
            ZENTAP_AVI_EXPECT(moviEnd + 8 + bytes == riffEnd, moviEnd, "idx1 does not end the first RIFF");
            s.firstRiffChunks = inOrder;
        } else {
            ZENTAP_AVI_EXPECT(moviEnd == riffEnd, moviEnd, "a movie list that does not end its RIFF");
        }
        // Appending RIFF by RIFF keeps a stream's chunks in file order over the whole file.
        for (int i = 0; i < s.streamCount; ++i) {
            for (const StructureChunk& p : here[static_cast<size_t>(i)]) s.chunks[static_cast<size_t>(i)].push_back(p);
        }
    }
#undef ZENTAP_AVI_EXPECT
    return {};
}

// Lists the sibling chunks between from and to without descending into lists. It reports no error:
// a failed read or a tail shorter than a chunk head just ends the list.
std::vector<ChunkHead> chunksIn(const Reader::ReadFunction& read, uint64_t from, uint64_t to) {
    std::vector<ChunkHead> chunks;
    uint64_t at = from;
    while (at + kChunkHeadSize <= to) {
        uint8_t head[kRiffHeadSize] = {};
        if (!read(at, head, kChunkHeadSize)) break;
        ChunkHead c;
        c.id.assign(reinterpret_cast<const char*>(head), 4);
        c.size = Bytes_getLe32(head + 4);
        c.pos = at;
        // If the list type cannot be read, the chunk is still returned, with listType left empty.
        if ((c.id == "RIFF" || c.id == "LIST") && at + kRiffHeadSize <= to && read(at + 8, head + 8, 4)) {
            c.listType.assign(reinterpret_cast<const char*>(head + 8), 4);
        }
        chunks.push_back(c);
        // Tested after the push, so a chunk cut off by the end of the range is still returned, as
        // the last one.
        if (c.end() > to) break;
        at = c.end();
    }
    return chunks;
}

// The list must be a "RIFF" or "LIST" chunk, since the start skips its type as well as id and
// size. The size includes that type, so the end is counted from the start of the data.
std::vector<ChunkHead> childrenOf(const Reader::ReadFunction& read, const ChunkHead& list) {
    return chunksIn(read, list.pos + kRiffHeadSize, list.dataPos() + list.size);
}

}  // namespace avi
}  // namespace zentap
