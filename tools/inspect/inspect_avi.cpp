// avi: RIFF "AVI " with the "hdrl" list (main header, one "strl" list per
// stream, OpenDML extended header), the "movi" list of stream chunks and the
// legacy "idx1" index, then "AVIX" RIFFs with one "movi" list each. OpenDML
// standard indexes ("ix##") sit in the movie lists, super indexes ("indx") in
// the stream lists. Chunks are walked by their headers only; stream data is
// skipped with seeks.
#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <map>
#include <vector>

#include "formats.h"
#include "zentap/avi_reader.hpp"

namespace zentap {
namespace inspect {

namespace {

// Ids are compared with values read by Cursor::u32(), with the first character in the low byte.
// streamOf and suffixOf depend on that layout when they take an id apart with shifts.
constexpr uint32_t ID_RIFF = fourcc("RIFF");
constexpr uint32_t ID_LIST = fourcc("LIST");
constexpr uint32_t ID_JUNK = fourcc("JUNK");
constexpr uint32_t FORM_AVI = fourcc("AVI ");
constexpr uint32_t FORM_AVIX = fourcc("AVIX");
constexpr uint32_t LIST_HDRL = fourcc("hdrl");
constexpr uint32_t LIST_STRL = fourcc("strl");
constexpr uint32_t LIST_MOVI = fourcc("movi");
constexpr uint32_t LIST_REC = fourcc("rec ");
constexpr uint32_t LIST_ODML = fourcc("odml");
constexpr uint32_t ID_AVIH = fourcc("avih");
constexpr uint32_t ID_STRH = fourcc("strh");
constexpr uint32_t ID_STRF = fourcc("strf");
constexpr uint32_t ID_INDX = fourcc("indx");
constexpr uint32_t ID_DMLH = fourcc("dmlh");
constexpr uint32_t ID_IDX1 = fourcc("idx1");
constexpr uint32_t TYPE_VIDS = fourcc("vids");
constexpr uint32_t TYPE_AUDS = fourcc("auds");
// The format's sizes and flags, as the avi reader defines them.
constexpr uint32_t AVIF_HASINDEX = avi::kHasIndexFlag;
constexpr uint32_t AVIIF_KEYFRAME = avi::kKeyFrameFlag;
// Its sense is opposite to AVIIF_KEYFRAME: here a set bit means the chunk is not a key frame. The
// bit shares a field with the chunk size, so it has to be masked off before sizes are compared.
constexpr uint32_t ODML_NOT_KEY = avi::kNotKeyFrameBit;
constexpr uint64_t CHUNK_HEADER = avi::kChunkHeadSize;
constexpr uint32_t AVIH_SIZE = avi::kMainHeaderSize;
constexpr uint32_t STRH_MIN_SIZE = avi::kStreamHeaderMinSize;
// checkIdx1 reads four 32-bit fields an entry, 16 bytes, and uses this constant to count and step
// over entries, so the two have to agree.
constexpr uint32_t IDX1_ENTRY = avi::kIdx1EntrySize;
constexpr uint32_t STD_INDEX_HEAD = avi::kStdIndexHeadSize;
constexpr uint32_t SUPER_INDEX_HEAD = avi::kSuperIndexHeadSize;
constexpr uint64_t AVI_RIFF_SPLIT_SIZE = avi::kRiffSplitSize;
// Two decimal digits name streams 0 to 99. The value also sizes the per-stream count array and is
// the multiplier in the keys of chunksPerRiffStream.
constexpr int MAX_STREAMS = 100;
// Bounds the recursion of walkList, so that deeply nested lists cannot use up the stack.
constexpr int MAX_DEPTH = 8;
// Movie-list chunks kept for the index checks.
constexpr size_t MAX_CHUNKS_KEPT = size_t{1} << 22;
// Chunks and lists listed in the structure; past them chunks are counted
// only, so that a file of countless small chunks cannot fill memory.
constexpr size_t MAX_LISTED_NODES = 10000;
// RIFFs read (a recorder's file holds one a GiB) and standard index chunks
// kept for their checks.
constexpr uint32_t MAX_RIFFS = 4096;
constexpr size_t MAX_INDEX_CHUNKS = size_t{1} << 16;

// One stream chunk of a movie list. Records are appended while the walk moves forward through the
// file, so they are sorted by pos, which the binary search in findChunk needs.
struct ChunkRecord {
    uint64_t pos;  // of its fourcc
    uint32_t id;
    // Size as the chunk header gives it, without the header itself and without the pad byte.
    uint32_t size;
    uint32_t riff;
};

// One "ix##" chunk, noted during the walk and read only afterwards, when the chunks it points at
// are known. Also kept in file order, as checkSuperIndex searches the list by position.
struct IndexChunk {
    uint64_t pos;
    uint32_t id;
    uint32_t size;
    uint32_t riff;
    // Stays 0 when the head of the index is too short to read; checkSuperIndex then compares its
    // durations with 0.
    uint32_t entriesInUse = 0;  // filled when checked
};

// What the header says of one stream. The place in AviState::streams is the stream number that
// chunk ids refer to, so entries must be appended in file order, one for each "strl" list.
struct StreamInfo {
    uint32_t type = 0;
    uint32_t handler = 0;
    uint32_t scale = 0, rate = 0, length = 0, sampleSize = 0;
    // Set for audio streams only; frameTotal uses it to recognise MPEG audio.
    uint16_t formatTag = 0;
    uint32_t bytesPerSecond = 0;
    // Set only once the head and entry count of the "indx" chunk have passed the checks in
    // parseSuperIndex.
    bool hasSuperIndex = false;
    uint64_t superIndexPos = 0;  // of its fourcc
    uint32_t superIndexSize = 0;
    Section section;
};

// Chunk and byte totals of one stream, for the whole file and again for the first RIFF alone,
// because in a file of several RIFFs a header length may match either.
struct StreamCounts {
    uint64_t chunks = 0;
    uint64_t bytes = 0;
    uint64_t chunksRiff1 = 0;
    uint64_t bytesRiff1 = 0;
};

// Everything the walk learns and the later checks compare. The walk fills it from start to end of
// the file; the checks then look up positions in the sorted vectors, so nothing may be appended
// once they have begun.
struct AviState {
    Cursor* file = nullptr;
    Report* report = nullptr;
    uint32_t riff = 0;  // 1-based number of the RIFF being walked
    uint64_t riffDataPos = 0;  // of the form type of the RIFF being walked
    // 0 means none yet, which works because RIFF numbers begin at 1.
    uint32_t splitReported = 0;  // last RIFF whose late chunk was reported
    bool hdrlSeen = false;
    bool avihSeen = false;
    uint32_t avihFlags = 0, avihTotalFrames = 0, avihStreams = 0;
    std::vector<StreamInfo> streams;
    bool odmlList = false;
    uint32_t dmlhTotalFrames = 0;
    std::vector<uint64_t> moviPos;  // per RIFF, position of the "movi" fourcc (0: none)
    std::vector<ChunkRecord> chunks;
    // Turns false when a chunk is counted but not kept. From then on a failed lookup no longer
    // proves that an index entry is wrong, and the checks keep quiet about it.
    bool chunksComplete = true;
    std::vector<IndexChunk> indexChunks;
    bool idx1Seen = false;
    uint64_t idx1Pos = 0;
    uint32_t idx1Size = 0;
    StreamCounts counts[MAX_STREAMS];
    // RIFF 2, stream 3 has the key 2 * 100 + 3 = 203. Stream numbers stay below MAX_STREAMS, so
    // keys of different pairs cannot meet.
    std::map<uint64_t, uint64_t> chunksPerRiffStream;  // key: riff * MAX_STREAMS + stream
    uint64_t otherChunks = 0;
    uint64_t standardEntries = 0;
    uint64_t standardKeyFrames = 0;
    size_t listedNodes = 0;
    uint64_t unlistedNodes = 0;
    bool indexChunksComplete = true;
};

// Whether one more chunk or list gets its node in the structure.
bool listNode(AviState& s) {
    if (s.listedNodes < MAX_LISTED_NODES) {
        ++s.listedNodes;
        return true;
    }
    // Reported at the end as "unlistedChunks", so that a shortened structure can be told from a
    // complete one.
    ++s.unlistedNodes;
    return false;
}

// Where to go on after a chunk head of eight zero bytes at `at`: past the run
// of zeros it begins (holes of a sparse file are not read), to an even
// offset as chunks begin. The run's end is returned in `zerosEnd`.
uint64_t afterZeros(const Cursor& r, uint64_t at, uint64_t& zerosEnd) {
    Cursor rest = r.range(at, r.end());
    zerosEnd = rest.zerosEnd();
    // A run from 100 to 117 resumes at 116, since a chunk there may begin with a zero byte. The
    // lower bound matters for an odd start: from 101 with the run ending at 109, rounding down
    // gives 108, and the result stays 109, just past the head already read.
    return std::max(at + CHUNK_HEADER, zerosEnd & ~uint64_t{1});
}

// Stream number of a chunk id "NNxx": two digits (or '0' and '0' + n past 9).
int streamOf(uint32_t id) {
    // The first character is in the low byte, so c0 is the tens digit and c1 the units. "01wb"
    // gives 0 and 1, stream 1.
    const int c0 = static_cast<int>(id & 0xFF) - '0';
    const int c1 = static_cast<int>((id >> 8) & 0xFF) - '0';
    // The second character may lie past '9': '0' followed by ':' gives c1 = 10 and so stream 10.
    if (c0 < 0 || c0 > 9 || c1 < 0 || c1 >= 100) return -1;
    const int n = c0 * 10 + c1;
    // Both characters can pass the test above and still give too large a number: '9' followed by
    // ':' makes 100, which is refused. Callers index arrays of MAX_STREAMS with the result once
    // they have ruled out -1.
    return n < MAX_STREAMS ? n : -1;
}

uint32_t suffixOf(uint32_t id) { return id >> 16; }
// The digits are shifted out, so the "00" in these literals stands for no particular stream.
constexpr uint32_t SUFFIX_DC = fourcc("00dc") >> 16;
constexpr uint32_t SUFFIX_DB = fourcc("00db") >> 16;
constexpr uint32_t SUFFIX_WB = fourcc("00wb") >> 16;
constexpr uint32_t SUFFIX_PC = fourcc("00pc") >> 16;
constexpr uint32_t SUFFIX_TX = fourcc("00tx") >> 16;

// An id with a valid stream number but another suffix is no stream chunk; noteMovieChunk counts it
// among the other chunks.
bool isStreamChunk(uint32_t id) {
    if (streamOf(id) < 0) return false;
    const uint32_t s = suffixOf(id);
    return s == SUFFIX_DC || s == SUFFIX_DB || s == SUFFIX_WB || s == SUFFIX_PC || s == SUFFIX_TX;
}

// In "ix01" the digits come last, so the id is shifted by 16 bits to bring "01" to where streamOf
// expects it. Code that wants the stream of an index chunk has to do the same shift.
bool isStandardIndexId(uint32_t id) { return (id & 0xFFFF) == (fourcc("ix00") & 0xFFFF) && streamOf(id >> 16) >= 0; }

std::string name(uint32_t id) { return fourccText(id); }

// Reads the main header by position, so fields that are not needed are still read to keep the
// later ones in place. A header that is too short leaves avihSeen false, and checkCounts then
// skips the comparisons with it.
void parseAvih(Cursor r, Node& node, AviState& s) {
    if (node.size < AVIH_SIZE) {
        s.report->problem("avih at offset %" PRIu64 " holds %" PRIu64 " bytes, less than %u", node.offset, node.size, AVIH_SIZE);
        return;
    }
    s.avihSeen = true;
    const uint32_t usPerFrame = r.u32();
    const uint32_t maxBytes = r.u32();
    r.u32();  // padding granularity
    s.avihFlags = r.u32();
    s.avihTotalFrames = r.u32();
    r.u32();  // initial frames
    s.avihStreams = r.u32();
    const uint32_t buffer = r.u32();
    const uint32_t width = r.u32();
    const uint32_t height = r.u32();
    node.add("microsecondsPerFrame", usPerFrame)
        .add("maxBytesPerSecond", maxBytes)
        .add("flags", s.avihFlags)
        .add("totalFrames", s.avihTotalFrames)
        .add("streams", s.avihStreams)
        .add("suggestedBufferSize", buffer)
        .add("width", width)
        .add("height", height);
}

// Keeps the fields that later steps need. Its type decides how parseStrf reads the format, so
// "strh" has to come before "strf" in the list; without it, or when it is too short, the type
// stays 0 and the format is not interpreted.
void parseStrh(Cursor r, Node& node, AviState& s, StreamInfo& stream) {
    const uint64_t dataSize = node.size;
    if (dataSize < STRH_MIN_SIZE) {
        s.report->problem("strh at offset %" PRIu64 " holds %" PRIu64 " bytes, less than %u", node.offset, dataSize, STRH_MIN_SIZE);
        return;
    }
    stream.type = r.u32();
    stream.handler = r.u32();
    r.u32();  // flags
    r.u16();  // priority
    r.u16();  // language
    r.u32();  // initial frames
    stream.scale = r.u32();
    stream.rate = r.u32();
    // Shown in the structure only; no check or duration takes the start into account.
    const uint32_t start = r.u32();
    stream.length = r.u32();
    r.u32();  // suggested buffer size
    r.u32();  // quality
    stream.sampleSize = r.u32();
    node.add("type", name(stream.type))
        .add("handler", name(stream.handler))
        .add("scale", stream.scale)
        .add("rate", stream.rate)
        .add("start", start)
        .add("length", stream.length)
        .add("sampleSize", stream.sampleSize);
}

// Reads the format by the stream type set earlier by parseStrh: a bitmap header for video, a wave
// format for audio, and for other types just the type's name. Node gets the raw fields, the
// stream's section the ones for the stream list.
void parseStrf(Cursor r, Node& node, AviState& s, StreamInfo& stream, int number) {
    const uint64_t dataSize = node.size;
    Section& info = stream.section;
    if (stream.type == TYPE_VIDS) {
        info.add("type", "video");
        if (dataSize < 40) {
            s.report->problem("stream %d: video format is %" PRIu64 " bytes, less than a 40-byte bitmap header", number, dataSize);
            return;
        }
        const uint32_t headerSize = r.u32();
        const uint32_t width = r.u32();
        // Signed, because a negative height in a bitmap header marks rows stored from top to
        // bottom.
        const int32_t height = static_cast<int32_t>(r.u32());
        r.u16();  // planes
        const uint16_t bitCount = r.u16();
        const uint32_t compression = r.u32();
        const uint32_t imageSize = r.u32();
        node.add("width", width).addSigned("height", height).add("bitCount", bitCount).add("compression", name(compression));
        node.add("imageSize", imageSize);
        info.add("codec", name(compression)).add("width", width).addSigned("height", height);
        // Tested after the fields are read, so a wrong header size is a finding but the picture
        // size and codec are still reported.
        if (headerSize < 40 || headerSize > dataSize)
            s.report->problem("stream %d: bitmap header size %u does not fit its %" PRIu64 "-byte strf", number, headerSize, dataSize);
    } else if (stream.type == TYPE_AUDS) {
        info.add("type", "audio");
        if (dataSize < 16) {
            s.report->problem("stream %d: audio format is %" PRIu64 " bytes, less than a 16-byte wave format", number, dataSize);
            return;
        }
        stream.formatTag = r.u16();
        const uint16_t channels = r.u16();
        const uint32_t rate = r.u32();
        const uint32_t bytesPerSecond = r.u32();
        stream.bytesPerSecond = bytesPerSecond;
        const uint16_t blockAlign = r.u16();
        const uint16_t bits = r.u16();
        node.add("formatTag", stream.formatTag).add("channels", channels).add("sampleRate", rate);
        node.add("bytesPerSecond", bytesPerSecond).add("blockAlign", blockAlign).add("bitsPerSample", bits);
        info.add("formatTag", stream.formatTag).add("channels", channels).add("sampleRate", rate).add("blockAlign", blockAlign);
        // The plain 16-byte wave format has no extra size field, so it is read only if its two
        // bytes are there. In a 30-byte strf an extra size of 12 just fits (18 + 12 = 30) and 13
        // is reported.
        if (dataSize >= 18) {
            const uint16_t extra = r.u16();
            node.add("extraSize", extra);
            if (18u + extra > dataSize)
                s.report->problem("stream %d: wave format extra size %u exceeds its %" PRIu64 "-byte strf", number, extra, dataSize);
        }
    } else {
        info.add("type", name(stream.type));
    }
}

// Checks the head and notes where the chunk stands. The entries are left for checkSuperIndex,
// because they point at index chunks in movie lists that the walk has not reached yet.
void parseSuperIndex(Cursor r, Node& node, AviState& s, StreamInfo& stream, int number) {
    const uint64_t dataSize = node.size;
    if (dataSize < SUPER_INDEX_HEAD) {
        s.report->problem("stream %d: indx at offset %" PRIu64 " holds %" PRIu64 " bytes, less than its %u-byte head", number, node.offset,
                          dataSize, SUPER_INDEX_HEAD);
        return;
    }
    const uint16_t longs = r.u16();
    r.u8();  // sub-type
    const uint8_t type = r.u8();
    const uint32_t inUse = r.u32();
    const uint32_t id = r.u32();
    node.add("longsPerEntry", longs).add("indexType", type).add("entriesInUse", inUse).add("chunkId", name(id));
    // Four longs are the 16 bytes of an entry: a 64-bit offset, a size and a duration. The entry
    // count below and the loop in checkSuperIndex hold for this layout only.
    if (longs != 4 || type != 0) {
        s.report->problem("stream %d: indx is not an index of indexes (longs per entry %u, type %u)", number, longs, type);
        return;
    }
    // Widened before the multiplication: 0x10000000 entries times 16 would wrap to 0 in 32 bits
    // and pass. The subtraction cannot go below zero, as the head size was tested above.
    if (uint64_t{inUse} * 16 > dataSize - SUPER_INDEX_HEAD) {
        s.report->problem("stream %d: indx lists %u entries, but its %" PRIu64 " bytes hold %" PRIu64, number, inUse, dataSize,
                          (dataSize - SUPER_INDEX_HEAD) / 16);
        return;
    }
    // Reached only when all entries in use fit in the chunk, so checkSuperIndex can loop over
    // them. An index refused above counts as absent in checkCounts.
    stream.hasSuperIndex = true;
    stream.superIndexPos = node.offset;
    stream.superIndexSize = static_cast<uint32_t>(dataSize);
}

void walkList(Cursor r, Node& parent, uint32_t listType, AviState& s, int depth);

// The data of one chunk (not a list) inside a list of the given type.
void parseChunk(Cursor body, Node& node, uint32_t id, uint32_t listType, AviState& s) {
    // Which parser runs depends on the list as well as the id, so an "avih" or "strf" in some
    // other list is shown as a node but not interpreted.
    if (listType == LIST_HDRL && id == ID_AVIH) {
        parseAvih(body, node, s);
    } else if (listType == LIST_STRL && !s.streams.empty()) {
        // The current stream is the last one: walkList appends an entry for a "strl" list before
        // it walks the list's contents.
        StreamInfo& stream = s.streams.back();
        const int number = static_cast<int>(s.streams.size()) - 1;
        if (id == ID_STRH) parseStrh(body, node, s, stream);
        if (id == ID_STRF) parseStrf(body, node, s, stream, number);
        if (id == ID_INDX) parseSuperIndex(body, node, s, stream, number);
    } else if (listType == LIST_ODML && id == ID_DMLH) {
        s.dmlhTotalFrames = body.u32();
        node.add("totalFrames", s.dmlhTotalFrames);
    }
}

// Sorts one movie-list chunk into index chunks, padding, other chunks or a stream's counts. Index
// chunks and JUNK leave before the split test, so they may stand past the 1 GiB mark without a
// finding.
void noteMovieChunk(AviState& s, uint64_t at, uint32_t id, uint32_t size) {
    if (isStandardIndexId(id)) {
        if (s.indexChunks.size() < MAX_INDEX_CHUNKS) {
            s.indexChunks.push_back({at, id, size, s.riff, 0});
        } else {
            s.indexChunksComplete = false;
        }
        return;
    }
    if (id == ID_JUNK) return;
    // Measured from the form type, not from the RIFF's own header. Only the first late chunk of a
    // RIFF is reported, or each one after it would add a finding.
    if (at - s.riffDataPos > AVI_RIFF_SPLIT_SIZE && s.splitReported != s.riff) {
        s.splitReported = s.riff;
        s.report->problem("RIFF %u: the chunk at offset %" PRIu64 " starts %" PRIu64 " bytes into it, past the 1 GiB after which a new RIFF begins",
                          s.riff, at, at - s.riffDataPos);
    }
    if (!isStreamChunk(id)) {
        ++s.otherChunks;
        return;
    }
    const int stream = streamOf(id);
    StreamCounts& c = s.counts[stream];
    ++c.chunks;
    c.bytes += size;
    // Counted apart from the totals because each standard index is checked against the chunks of
    // its own RIFF.
    ++s.chunksPerRiffStream[uint64_t{s.riff} * MAX_STREAMS + static_cast<uint64_t>(stream)];
    if (s.riff == 1) {
        ++c.chunksRiff1;
        c.bytesRiff1 += size;
    }
    // The limit affects only the records for lookups. The counts above are already updated, so
    // count checks stay exact for files of any length.
    if (s.chunks.size() < MAX_CHUNKS_KEPT) {
        s.chunks.push_back({at, id, size, s.riff});
    } else {
        s.chunksComplete = false;
    }
}

// Walks the chunks of a list body; movie lists record their chunks instead of
// adding a node for each.
void walkList(Cursor r, Node& parent, uint32_t listType, AviState& s, int depth) {
    Report& report = *s.report;
    // A "rec " list only groups chunks inside a movie list, so its contents are treated as if they
    // stood there directly.
    const bool movie = listType == LIST_MOVI || listType == LIST_REC;
    while (r.remaining() >= CHUNK_HEADER) {
        const uint64_t at = r.pos();
        const uint32_t id = r.u32();
        const uint32_t size = r.u32();
        // Without this test a hole would be read as a long row of empty chunks, one for each eight
        // bytes.
        if (id == 0 && size == 0) {
            // Zeros where a chunk should begin (a file extended without its
            // bytes, a cut one filled up): the run is one finding, in a movie
            // list one chunk that is not a stream's.
            uint64_t zerosEnd = 0;
            const uint64_t resume = afterZeros(r, at, zerosEnd);
            if (movie) {
                ++s.otherChunks;
            } else {
                report.problem("%" PRIu64 " bytes of zeros at offset %" PRIu64 " in list '%s', where a chunk should begin",
                               zerosEnd - at, at, name(listType).c_str());
            }
            r.seek(resume);
            continue;
        }
        // A movie list still being written has size 0: read it to the end of its parent.
        uint64_t span = size;
        if (id == ID_LIST && size == 0 && r.remaining() >= 4) {
            // A window is a cursor of its own: reading the list type from it leaves r at the start
            // of the data, where the span is measured.
            Cursor peek = r.window(4);
            if (peek.u32() == LIST_MOVI) {
                report.problem("movi list at offset %" PRIu64 " has size 0: the recording was not completed; its chunks are read up to the end of '%s'",
                               at, name(listType).c_str());
                span = r.remaining();
            }
        }
        // With a size that runs past the list there is no telling where the next chunk begins, so
        // the rest of the list is given up. Seeking to the end leaves nothing over, which keeps
        // the message after the loop from adding a second finding.
        if (span > r.remaining()) {
            report.problem("chunk '%s' at offset %" PRIu64 " declares %u bytes, but its list '%s' ends %" PRIu64 " bytes after its data starts",
                           name(id).c_str(), at, size, name(listType).c_str(), r.remaining());
            r.seek(r.end());
            break;
        }
        Cursor body = r.window(span);
        // A "LIST" of fewer than 4 data bytes has no room for a type and drops through to the
        // branches for ordinary chunks.
        if (id == ID_LIST && span >= 4 && depth >= MAX_DEPTH) {
            report.problem("list at offset %" PRIu64 " is nested deeper than %d levels; its contents are not read", at, MAX_DEPTH);
        } else if (id == ID_LIST && span >= 4) {
            const uint32_t type = body.u32();
            if (movie && type == LIST_REC) {
                // Passes the same parent on, so a "rec " list gets no node of its own and its
                // chunks go into the same records as those around it.
                walkList(body, parent, LIST_REC, s, depth + 1);
            } else {
                Node node(name(id), at, size);
                node.label = name(type);
                if (type == LIST_STRL) {
                    if (listType != LIST_HDRL) report.problem("stream list at offset %" PRIu64 " outside the hdrl list", at);
                    // Has to happen before the list is walked, as parseChunk writes to the last
                    // stream. A stream list outside "hdrl" is reported but still takes a number.
                    s.streams.emplace_back();
                    s.streams.back().section = Section("stream " + std::to_string(s.streams.size() - 1));
                }
                if (type == LIST_ODML) s.odmlList = true;
                if (type == LIST_MOVI) {
                    if (s.riff > 0 && s.riff <= s.moviPos.size()) {
                        if (s.moviPos[s.riff - 1] != 0) report.problem("RIFF %u has a second movi list at offset %" PRIu64, s.riff, at);
                        // Position of the "movi" fourcc, from which both kinds of chunk index
                        // count. A LIST header at 2048 gives 2056. With a second movie list in the
                        // same RIFF the later position replaces the first.
                        s.moviPos[s.riff - 1] = at + CHUNK_HEADER;
                    }
                    const uint64_t before = s.chunks.size();
                    walkList(body, node, LIST_MOVI, s, depth + 1);
                    // The difference counts the records kept, "rec " lists included. Index chunks,
                    // JUNK and chunks past MAX_CHUNKS_KEPT are not in it.
                    node.add("chunks", s.chunks.size() - before);
                } else if (type == LIST_HDRL) {
                    s.hdrlSeen = true;
                    walkList(body, node, type, s, depth + 1);
                } else {
                    walkList(body, node, type, s, depth + 1);
                }
                // The limit is asked only after the list was walked, so its chunks and header
                // fields have reached the state even when the node is dropped.
                if (listNode(s)) parent.children.push_back(std::move(node));
            }
        } else if (movie) {
            noteMovieChunk(s, at, id, size);
        } else {
            Node node(name(id), at, size);
            if (id == ID_IDX1 && s.riff == 1) {
                if (s.idx1Seen) report.problem("a second idx1 at offset %" PRIu64, at);
                // After a second idx1 the position and size of the later one are kept, and that is
                // the one checkIdx1 reads.
                s.idx1Seen = true;
                s.idx1Pos = at;
                s.idx1Size = size;
                node.add("entries", size / IDX1_ENTRY);
            } else if (id == ID_IDX1) {
                report.problem("idx1 at offset %" PRIu64 " in RIFF %u; only the first RIFF carries one", at, s.riff);
            }
            parseChunk(body, node, id, listType, s);
            if (listNode(s)) parent.children.push_back(std::move(node));
        }
        // r is still at the start of the chunk's data here, however far the parsers read in their
        // own cursors, so one skip of the whole span leads to the next chunk.
        r.skip(span);
        // Chunks begin at even offsets and the pad byte is not part of the size. A chunk at 100
        // with 5 bytes has data from 108 to 112 and a pad at 113; the next one begins at 114.
        if (span & 1u) {
            if (r.remaining() == 0) {
                report.problem("chunk '%s' at offset %" PRIu64 " has the odd size %u but no pad byte before the end of its list", name(id).c_str(),
                               at, size);
            } else {
                r.skip(1);
            }
        }
    }
    // One to seven bytes are left here, since the loop goes on while a whole header fits.
    if (r.remaining() > 0)
        report.problem("%" PRIu64 " bytes at offset %" PRIu64 " at the end of list '%s' are too few for a chunk header", r.remaining(), r.pos(),
                       name(listType).c_str());
}

// Binary search for the chunk whose fourcc stands exactly at pos; a position inside a chunk does
// not match. A null result can also mean a chunk past MAX_CHUNKS_KEPT, so callers look at
// chunksComplete before they report it. The pointer is valid as long as s.chunks does not grow.
const ChunkRecord* findChunk(const AviState& s, uint64_t pos) {
    const auto it = std::lower_bound(s.chunks.begin(), s.chunks.end(), pos,
                                     [](const ChunkRecord& c, uint64_t p) { return c.pos < p; });
    if (it == s.chunks.end() || it->pos != pos) return nullptr;
    return &*it;
}

// Compares each idx1 entry with the chunk it points at, then the entries of each stream with the
// chunks counted in the first RIFF. It needs the finished walk, as idx1 stands after the movie
// list it describes.
void checkIdx1(AviState& s) {
    Report& report = *s.report;
    Section summary("idx1");
    // A missing idx1 is a finding only if the main header promises an index.
    if (!s.idx1Seen) {
        if (s.avihFlags & AVIF_HASINDEX) report.problem("main header flags an index, but the first RIFF has no idx1");
        return;
    }
    if (s.idx1Size % IDX1_ENTRY != 0) report.problem("idx1 size %u is not a multiple of %u", s.idx1Size, IDX1_ENTRY);
    const uint64_t moviPos = s.moviPos.empty() ? 0 : s.moviPos[0];
    Cursor r = s.file->range(s.idx1Pos + CHUNK_HEADER, s.idx1Pos + CHUNK_HEADER + s.idx1Size);
    // Whole entries only: 40 bytes hold two entries of 16, and the 8 left over are covered by the
    // size finding above.
    const uint64_t entries = r.remaining() / IDX1_ENTRY;
    summary.add("entries", entries);
    // Without a movie list there is nothing for offsets to count from, so only the number of
    // entries is reported.
    if (moviPos == 0 || entries == 0) {
        s.report->indexes.push_back(summary);
        return;
    }
    // Offsets count from the "movi" fourcc; some writers store absolute positions.
    uint64_t base = moviPos;
    {
        Cursor peek = r.window(IDX1_ENTRY);
        peek.u32();
        peek.u32();
        const uint32_t offset = peek.u32();
        // The first entry decides for the whole index, and the relative reading is preferred. With
        // "movi" at 2056 and the first chunk at 2060, offset 4 is relative (2056 + 4). Offset 2060
        // would lead to 4116, where no chunk starts, but matches as it stands, so the base becomes
        // 0.
        if (findChunk(s, moviPos + offset) == nullptr && findChunk(s, offset) != nullptr) base = 0;
    }
    summary.addFlag("absoluteOffsets", base == 0);
    std::vector<uint64_t> perStream(MAX_STREAMS, 0);
    uint64_t keyFrames = 0;
    uint64_t previous = 0;
    for (uint64_t k = 0; k < entries; ++k) {
        const uint64_t entryAt = r.pos();
        const uint32_t id = r.u32();
        const uint32_t flags = r.u32();
        const uint32_t offset = r.u32();
        const uint32_t size = r.u32();
        if ((id | flags | offset | size) == 0) {
            // Entries of zero bytes (an index never written, or filled up)
            // are one finding for the run, stepped over as a whole.
            Cursor rest = r.range(entryAt, r.end());
            // Whole zero entries in the run, at least this one and no more than are left. With 10
            // entries, k = 4 and 40 zero bytes, 40 / 16 gives 2, so entries 4 and 5 form the run.
            const uint64_t run =
                std::max<uint64_t>(1, std::min<uint64_t>(entries - k, (rest.zerosEnd() - entryAt) / IDX1_ENTRY));
            report.problem("idx1 entries %" PRIu64 " to %" PRIu64 " at offset %" PRIu64 " are zero bytes", k, k + run - 1, entryAt);
            r.seek(entryAt + run * IDX1_ENTRY);
            // The loop's own increment adds the last step: from k = 4 with a run of 2 it goes on
            // at 6, where the cursor already stands.
            k += run - 1;
            continue;
        }
        const uint64_t pos = base + offset;
        const int stream = streamOf(id);
        // Counted before the lookup, so the comparison at the end covers what the index lists,
        // even if an entry points at the wrong place.
        if (stream >= 0 && isStreamChunk(id)) ++perStream[static_cast<size_t>(stream)];
        // The stream number comes from the entry and may name a stream the header never declared,
        // so it is bounded before it is used as an index.
        if ((flags & AVIIF_KEYFRAME) && stream >= 0 && stream < static_cast<int>(s.streams.size()) &&
            s.streams[static_cast<size_t>(stream)].type == TYPE_VIDS)
            ++keyFrames;
        // Two entries with the same offset are out of order as well. The first entry is exempt
        // because it has no predecessor.
        if (k > 0 && pos <= previous) report.problem("idx1 entry %" PRIu64 " is not in file order (offset %u)", k, offset);
        previous = pos;
        if (k == 0) summary.add("firstChunkOffset", pos);
        if (k + 1 == entries) summary.add("lastChunkOffset", pos);
        const ChunkRecord* chunk = findChunk(s, pos);
        if (chunk == nullptr) {
            if (s.chunksComplete) report.problem("idx1 entry %" PRIu64 " ('%s', offset %u) points at offset %" PRIu64 ", where no chunk starts", k,
                                                 name(id).c_str(), offset, pos);
            continue;
        }
        // One finding an entry, the most basic mismatch first: with the wrong chunk found, a
        // differing size would say nothing new.
        if (chunk->riff != 1) {
            report.problem("idx1 entry %" PRIu64 " points at a chunk in RIFF %u", k, chunk->riff);
        } else if (chunk->id != id) {
            report.problem("idx1 entry %" PRIu64 " names '%s', but the chunk at offset %" PRIu64 " is '%s'", k, name(id).c_str(), pos,
                           name(chunk->id).c_str());
        } else if (chunk->size != size) {
            report.problem("idx1 entry %" PRIu64 " gives size %u, but the '%s' chunk at offset %" PRIu64 " holds %u bytes", k, size,
                           name(id).c_str(), pos, chunk->size);
        }
    }
    summary.add("videoKeyFrames", keyFrames);
    // Covers declared streams only; chunks of undeclared ones are reported by checkCounts. The
    // second bound keeps n inside the count arrays when the header declares more than MAX_STREAMS.
    for (size_t n = 0; n < s.streams.size() && n < static_cast<size_t>(MAX_STREAMS); ++n) {
        if (perStream[n] != s.counts[n].chunksRiff1)
            report.problem("idx1 lists %" PRIu64 " chunks of stream %zu, the first RIFF holds %" PRIu64, perStream[n], n, s.counts[n].chunksRiff1);
    }
    s.report->indexes.push_back(summary);
}

// Checks one "ix##" chunk against the chunks of its own RIFF and adds to the totals over all such
// indexes. It also fills entriesInUse, which checkSuperIndex reads, so it has to run for all index
// chunks first.
void checkStandardIndex(AviState& s, IndexChunk& ix) {
    Report& report = *s.report;
    const int stream = streamOf(ix.id >> 16);
    const std::string label = name(ix.id);
    Cursor r = s.file->range(ix.pos + CHUNK_HEADER, ix.pos + CHUNK_HEADER + ix.size);
    const uint16_t longs = r.u16();
    const uint8_t subType = r.u8();
    const uint8_t type = r.u8();
    const uint32_t inUse = r.u32();
    const uint32_t chunkId = r.u32();
    const uint64_t base = r.u64();
    r.u32();  // reserved
    // One test after all the reads covers the whole 24-byte head, before any of the values is
    // used.
    if (!r.ok()) {
        report.problem("%s at offset %" PRIu64 " holds %u bytes, less than its %u-byte head", label.c_str(), ix.pos, ix.size, STD_INDEX_HEAD);
        return;
    }
    // Set before the layout is judged, so the super index can be compared with the count even if
    // this index is refused below.
    ix.entriesInUse = inUse;
    // Two longs are the 8 bytes of an entry, an offset and a size, which is what the loop below
    // reads.
    if (longs != 2 || type != 1 || subType != 0) {
        report.problem("%s at offset %" PRIu64 " is not an index of chunks (longs per entry %u, type %u, sub-type %u)", label.c_str(), ix.pos,
                       longs, type, subType);
        return;
    }
    if (streamOf(chunkId) != stream)
        report.problem("%s at offset %" PRIu64 " indexes chunks '%s' of another stream", label.c_str(), ix.pos, name(chunkId).c_str());
    // The chunk should end right after its last entry in use: 100 entries make 24 + 100 * 8 = 824
    // bytes. The index is still read when the sizes disagree.
    if (STD_INDEX_HEAD + uint64_t{inUse} * 8 != ix.size)
        report.problem("%s at offset %" PRIu64 " lists %u entries (%" PRIu64 " bytes) in a chunk of %u bytes", label.c_str(), ix.pos, inUse,
                       STD_INDEX_HEAD + uint64_t{inUse} * 8, ix.size);
    // Never reads more entries than the chunk holds. The declared count is kept for the comparison
    // with the RIFF at the end.
    const uint64_t readable = std::min<uint64_t>(inUse, r.remaining() / 8);
    const uint64_t moviPos = ix.riff <= s.moviPos.size() ? s.moviPos[ix.riff - 1] : 0;
    if (base != moviPos)
        report.problem("%s in RIFF %u has base offset %" PRIu64 ", its movi list stands at %" PRIu64, label.c_str(), ix.riff, base, moviPos);
    uint64_t keyFrames = 0;
    for (uint64_t k = 0; k < readable; ++k) {
        const uint32_t offset = r.u32();
        const uint32_t sizeField = r.u32();
        const uint32_t size = sizeField & ~ODML_NOT_KEY;
        if ((sizeField & ODML_NOT_KEY) == 0) ++keyFrames;
        // Entries here point at a chunk's data, while records hold the position of its fourcc, so
        // the header size is taken off. With base 2056 and a chunk at 2060 the data begins at
        // 2068, the offset is 12, and 2056 + 12 - 8 gives 2060.
        const uint64_t pos = base + offset - CHUNK_HEADER;
        // Below 8 the subtraction above wraps around to a huge value, so such a position counts as
        // not found without a lookup.
        const ChunkRecord* chunk = base + offset >= CHUNK_HEADER ? findChunk(s, pos) : nullptr;
        if (chunk == nullptr) {
            if (s.chunksComplete)
                report.problem("%s in RIFF %u entry %" PRIu64 " points at offset %" PRIu64 ", where no chunk's data starts", label.c_str(), ix.riff,
                               k, base + offset);
            continue;
        }
        // Only the stream number has to agree, not the suffix, so an index naming "00dc" may point
        // at a "00db" chunk.
        if (chunk->riff != ix.riff || streamOf(chunk->id) != stream) {
            report.problem("%s in RIFF %u entry %" PRIu64 " points at the '%s' chunk at offset %" PRIu64 " of RIFF %u", label.c_str(), ix.riff, k,
                           name(chunk->id).c_str(), pos, chunk->riff);
        } else if (chunk->size != size) {
            report.problem("%s in RIFF %u entry %" PRIu64 " gives size %u, but the chunk at offset %" PRIu64 " holds %u bytes", label.c_str(),
                           ix.riff, k, size, pos, chunk->size);
        }
    }
    uint64_t inRiff = 0;
    if (stream >= 0) {
        // find() is used because operator[] would add an empty count for a stream that has no
        // chunks in this RIFF.
        const auto it = s.chunksPerRiffStream.find(uint64_t{ix.riff} * MAX_STREAMS + static_cast<uint64_t>(stream));
        if (it != s.chunksPerRiffStream.end()) inRiff = it->second;
    }
    if (inRiff != inUse)
        report.problem("%s in RIFF %u lists %u chunks, the RIFF holds %" PRIu64 " of stream %d", label.c_str(), ix.riff, inUse, inRiff, stream);
    s.standardEntries += readable;
    s.standardKeyFrames += keyFrames;
}

// Reads the entries that parseSuperIndex left alone and checks that each leads to a noted index
// chunk of this stream. Called only for streams with hasSuperIndex set, so the head is known to be
// well formed.
void checkSuperIndex(AviState& s, size_t number) {
    Report& report = *s.report;
    const StreamInfo& stream = s.streams[number];
    Cursor r = s.file->range(stream.superIndexPos + CHUNK_HEADER, stream.superIndexPos + CHUNK_HEADER + stream.superIndexSize);
    // The two skips pass the entry layout, tested before, and the 12 bytes that end the 24-byte
    // head.
    r.skip(4);
    const uint32_t inUse = r.u32();
    const uint32_t id = r.u32();
    r.skip(12);
    Section summary("stream " + std::to_string(number) + " indx");
    summary.add("entries", inUse);
    if (streamOf(id) != static_cast<int>(number))
        report.problem("stream %zu: indx names chunk id '%s' of another stream", number, name(id).c_str());
    // One standard index a RIFF is expected. Files with a single RIFF are exempt from this.
    if (s.moviPos.size() > 1 && inUse != s.moviPos.size())
        report.problem("stream %zu: indx lists %u standard indexes, the file has %zu RIFFs", number, inUse, s.moviPos.size());
    uint64_t indexed = 0;
    for (uint32_t k = 0; k < inUse; ++k) {
        // An absolute file position of the index chunk's fourcc, unlike the offsets in the other
        // two indexes, which count from a base.
        const uint64_t offset = r.u64();
        const uint32_t size = r.u32();
        const uint32_t duration = r.u32();
        // Index chunks were noted in file order.
        const auto it = std::lower_bound(s.indexChunks.begin(), s.indexChunks.end(), offset,
                                         [](const IndexChunk& c, uint64_t p) { return c.pos < p; });
        if (it == s.indexChunks.end() || it->pos != offset) {
            report.problem("stream %zu: indx entry %u points at offset %" PRIu64 ", where no standard index chunk stands", number, k, offset);
            continue;
        }
        if (streamOf(it->id >> 16) != static_cast<int>(number))
            report.problem("stream %zu: indx entry %u points at '%s' of another stream", number, k, name(it->id).c_str());
        // The size in a super index includes the 8-byte chunk header: an index chunk of 824 bytes
        // is listed with 832.
        if (uint64_t{it->size} + CHUNK_HEADER != size)
            report.problem("stream %zu: indx entry %u gives size %u, the '%s' chunk at offset %" PRIu64 " is %" PRIu64 " bytes", number, k, size,
                           name(it->id).c_str(), offset, uint64_t{it->size} + CHUNK_HEADER);
        // The duration is expected to be the number of chunks in the standard index, as noted by
        // checkStandardIndex.
        if (duration != it->entriesInUse)
            report.problem("stream %zu: indx entry %u gives duration %u, its standard index lists %u chunks", number, k, duration,
                           it->entriesInUse);
        indexed += it->entriesInUse;
    }
    summary.add("chunksIndexed", indexed);
    report.indexes.push_back(summary);
}

// Frame total as the main and extended headers count it: the longest video
// stream plus the chunks of MPEG audio streams.
uint64_t frameTotal(const AviState& s, bool firstRiffOnly) {
    // Several video streams count by their longest, MPEG audio streams by their sum. Video streams
    // of 100 and 90 chunks with an audio stream of 250 chunks give 100 + 250 = 350.
    uint64_t video = 0, audioFrames = 0;
    for (size_t n = 0; n < s.streams.size() && n < static_cast<size_t>(MAX_STREAMS); ++n) {
        const uint64_t chunks = firstRiffOnly ? s.counts[n].chunksRiff1 : s.counts[n].chunks;
        if (s.streams[n].type == TYPE_VIDS) video = std::max(video, chunks);
        // 0x50 and 0x55 are the wave format tags of MPEG audio and MP3.
        if (s.streams[n].type == TYPE_AUDS && (s.streams[n].formatTag == 0x50 || s.streams[n].formatTag == 0x55)) audioFrames += chunks;
    }
    return video + audioFrames;
}

// The length a stream header should state. Audio with a fixed sample size is measured in samples,
// so 176400 bytes at 4 bytes a sample make 44100; for everything else each chunk counts as one
// unit.
uint64_t expectedLength(const StreamInfo& stream, const StreamCounts& c, bool firstRiffOnly) {
    const uint64_t chunks = firstRiffOnly ? c.chunksRiff1 : c.chunks;
    const uint64_t bytes = firstRiffOnly ? c.bytesRiff1 : c.bytes;
    if (stream.type == TYPE_AUDS && stream.sampleSize != 0) return bytes / stream.sampleSize;
    return chunks;
}

// Compares the totals in the headers with what the walk counted. With one RIFF they must match
// exactly; with several, the first RIFF's total is accepted as well as the whole file's.
void checkCounts(AviState& s) {
    Report& report = *s.report;
    const size_t riffs = s.moviPos.size();
    if (s.avihSeen && s.avihStreams != s.streams.size())
        report.problem("main header says %u streams, the hdrl list holds %zu stream lists", s.avihStreams, s.streams.size());
    for (size_t n = 0; n < s.streams.size() && n < static_cast<size_t>(MAX_STREAMS); ++n) {
        const StreamInfo& stream = s.streams[n];
        const StreamCounts& c = s.counts[n];
        const uint64_t whole = expectedLength(stream, c, false);
        const uint64_t first = expectedLength(stream, c, true);
        if (riffs == 1 && stream.length != whole)
            report.problem("stream %zu: header length %u, the file holds %" PRIu64, n, stream.length, whole);
        if (riffs > 1 && stream.length != whole && stream.length != first)
            report.problem("stream %zu: header length %u matches neither the first RIFF (%" PRIu64 ") nor the whole file (%" PRIu64 ")", n,
                           stream.length, first, whole);
        if (riffs > 1 && !stream.hasSuperIndex) report.problem("stream %zu has no indx super index, though the file has %zu RIFFs", n, riffs);
    }
    // Starts after the last declared stream, so it finds chunks whose number no stream list
    // accounts for.
    for (int n = static_cast<int>(s.streams.size()); n < MAX_STREAMS; ++n) {
        if (s.counts[n].chunks > 0)
            report.problem("%" PRIu64 " chunks belong to stream %d, which the header does not declare", s.counts[n].chunks, n);
    }
    if (s.avihSeen) {
        const uint64_t whole = frameTotal(s, false);
        const uint64_t first = frameTotal(s, true);
        if (riffs <= 1 && s.avihTotalFrames != whole)
            report.problem("main header total frames %u, the file holds %" PRIu64, s.avihTotalFrames, whole);
        if (riffs > 1 && s.avihTotalFrames != first && s.avihTotalFrames != whole)
            report.problem("main header total frames %u matches neither the first RIFF (%" PRIu64 ") nor the whole file (%" PRIu64 ")",
                           s.avihTotalFrames, first, whole);
        // The extended header is held to the whole file only; the first RIFF's total is not
        // accepted here.
        if (s.odmlList && s.dmlhTotalFrames != whole)
            report.problem("extended header total frames %u, the file holds %" PRIu64, s.dmlhTotalFrames, whole);
    }
    if (riffs > 1 && !s.odmlList) report.problem("the file has %zu RIFFs but no odml extended header list", riffs);
}

}  // namespace

// Twelve bytes cover the RIFF id, its size and the form type. The size is not looked at, so a
// recording that was never completed, with size 0, is recognised too.
bool Avi_recognise(const uint8_t* head, size_t length) {
    return length >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "AVI ", 4) == 0;
}

// Works in two passes: it walks the RIFFs to fill the state, then runs the index and count checks
// on it and writes the stream sections and the summary. Damage is reported and the walk goes on
// where it can, so one file may give many findings.
static void aviStructure(ByteSource& source, Report& report) {
    Cursor file(source, 0, source.size());
    AviState s;
    s.file = &file;
    s.report = &report;
    while (file.remaining() >= CHUNK_HEADER) {
        const uint64_t at = file.pos();
        const uint32_t id = file.u32();
        const uint32_t size = file.u32();
        if (id == 0 && size == 0) {
            uint64_t zerosEnd = 0;
            const uint64_t resume = afterZeros(file, at, zerosEnd);
            report.problem("%" PRIu64 " bytes of zeros at offset %" PRIu64 " stand outside any RIFF", zerosEnd - at, at);
            file.seek(resume);
            continue;
        }
        // The remaining bytes are passed over by seeking to the end, which also keeps the message
        // about left-over bytes from appearing.
        if (id == ID_RIFF && s.riff >= MAX_RIFFS) {
            report.problem("more than %u RIFFs: the %" PRIu64 " bytes from offset %" PRIu64 " on are not read", MAX_RIFFS,
                           file.end() - at, at);
            file.seek(file.end());
            break;
        }
        Node node(name(id), at, size);
        // A RIFF still being written has size 0: read it to the end of the file.
        uint64_t span = size;
        if (id == ID_RIFF && size == 0 && file.remaining() >= 4) {
            report.problem("RIFF at offset %" PRIu64 " has size 0: the recording was not completed; the rest of the file is read as its content",
                           at);
            span = file.remaining();
        }
        if (span > file.remaining())
            report.problem("'%s' at offset %" PRIu64 " declares %u bytes, but the file ends %" PRIu64 " bytes after its header", name(id).c_str(),
                           at, size, file.remaining());
        Cursor body = file.window(span);
        if (id != ID_RIFF) {
            report.problem("chunk '%s' at offset %" PRIu64 " stands outside any RIFF", name(id).c_str(), at);
        } else {
            // Reading the form type also moves body to the first chunk, where walkList expects it.
            const uint32_t form = body.u32();
            node.label = name(form);
            ++s.riff;
            s.riffDataPos = at + CHUNK_HEADER;
            // Grows together with s.riff, so moviPos[riff - 1] always belongs to the current RIFF.
            // The 0 stands for no movie list until walkList finds one.
            s.moviPos.push_back(0);
            const uint32_t expected = s.riff == 1 ? FORM_AVI : FORM_AVIX;
            if (form != expected)
                report.problem("RIFF %u at offset %" PRIu64 " has form '%s', expected '%s'", s.riff, at, name(form).c_str(),
                               name(expected).c_str());
            walkList(body, node, form, s, 0);
            if (s.moviPos.back() == 0) report.problem("RIFF %u at offset %" PRIu64 " has no movi list", s.riff, at);
        }
        if (listNode(s)) report.structure.push_back(std::move(node));
        // The skip fails when the declared size runs past the end of the file; going to the end
        // then finishes the loop.
        if (!file.skip(span)) file.seek(file.end());
        if ((span & 1u) && file.remaining() > 0) file.skip(1);
    }
    if (file.remaining() > 0)
        report.problem("%" PRIu64 " bytes at offset %" PRIu64 " after the last RIFF are too few for a chunk", file.remaining(), file.pos());
    // Every check below relies on a first RIFF, so without one this is the only conclusion drawn.
    if (s.riff == 0) {
        report.problem("no RIFF chunk");
        return;
    }
    if (!s.hdrlSeen) report.problem("no hdrl header list in the first RIFF");
    if (s.hdrlSeen && !s.avihSeen) report.problem("no avih main header in the hdrl list");
    if (!s.chunksComplete) report.problem("more than %zu movie chunks: index entries beyond them were not checked", MAX_CHUNKS_KEPT);
    if (!s.indexChunksComplete)
        report.problem("more than %zu standard index chunks: those beyond them were not checked", MAX_INDEX_CHUNKS);

    checkIdx1(s);
    // Has to come before the super indexes, which compare their durations with the entry counts
    // stored here.
    for (IndexChunk& ix : s.indexChunks) checkStandardIndex(s, ix);
    if (!s.indexChunks.empty()) {
        Section standard("standard indexes");
        standard.add("chunks", s.indexChunks.size()).add("entries", s.standardEntries).add("keyFrameEntries", s.standardKeyFrames);
        report.indexes.push_back(standard);
    }
    for (size_t n = 0; n < s.streams.size(); ++n) {
        if (s.streams[n].hasSuperIndex) checkSuperIndex(s, n);
    }
    checkCounts(s);

    for (size_t n = 0; n < s.streams.size(); ++n) {
        Section section = s.streams[n].section;
        const StreamInfo& stream = s.streams[n];
        // Streams past MAX_STREAMS have no counts, so their section holds only what the header
        // gave.
        if (n < static_cast<size_t>(MAX_STREAMS)) {
            section.add("chunks", s.counts[n].chunks).add("bytes", s.counts[n].bytes).add("length", stream.length);
            // Scale divided by rate is the length of one frame in seconds. 300 chunks at scale
            // 1001 and rate 30000 last 300 * 1001 * 1000 / 30000 = 10010 ms. The chunks found are
            // used, not the length in the header.
            if (stream.type == TYPE_VIDS && stream.rate != 0)
                section.add("durationMs", s.counts[n].chunks * uint64_t{stream.scale} * 1000 / stream.rate);
            // Based on the bytes found and the declared byte rate: 352800 bytes at 176400 a second
            // give 2000 ms.
            if (stream.type == TYPE_AUDS && stream.bytesPerSecond != 0)
                section.add("durationMs", s.counts[n].bytes * 1000 / stream.bytesPerSecond);
        }
        report.streams.push_back(section);
    }
    uint64_t chunks = 0;
    // Goes over the whole count array, so chunks of undeclared streams are in this total too.
    for (const StreamCounts& c : s.counts) chunks += c.chunks;
    report.summary.add("riffs", s.riff).add("streamChunks", chunks).add("standardIndexChunks", s.indexChunks.size());
    report.summary.add("otherChunks", s.otherChunks).add("totalFrames", frameTotal(s, false));
    if (s.unlistedNodes > 0) report.summary.add("unlistedChunks", s.unlistedNodes);
    if (s.odmlList) report.summary.add("extendedTotalFrames", s.dmlhTotalFrames);
}

void Avi_inspect(ByteSource& source, Report& report) { aviStructure(source, report); }

}  // namespace inspect
}  // namespace zentap
