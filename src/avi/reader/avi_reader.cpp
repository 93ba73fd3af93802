// The avi reader: one walk over the chunk headers at open, which checks the
// structure, gathers the key-frame flags of the indexes and lists the frames;
// next() then reads each frame's payloads.
#include "zentap/avi_reader.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

#include "avi/writer/avi_mux.h"
#include "platform/byte_order.h"
#include "reader/byte_source.h"

namespace zentap {
namespace avi {

// What the reader expects is what the writer writes.
static_assert(kMainHeaderSize == AVI_MAIN_HEADER_SIZE, "main header");
static_assert(kSuperIndexHeadSize == AVI_SUPER_INDEX_HEADER_SIZE, "super index head");
static_assert(kSuperIndexEntrySize == AVI_SUPER_INDEX_ENTRY_SIZE, "super index entry");
static_assert(kSuperIndexPlaceholderSize == AVI_SUPER_INDEX_PLACEHOLDER_SIZE, "super index placeholder");
static_assert(kOdmlHeaderSize == AVI_ODML_HEADER_SIZE, "OpenDML header");
static_assert(kOdmlPlaceholderSize == AVI_ODML_PLACEHOLDER_SIZE, "OpenDML placeholder");
static_assert(kStdIndexHeadSize == AVI_STANDARD_INDEX_HEADER_SIZE, "standard index head");
static_assert(kStdIndexEntrySize == AVI_STANDARD_INDEX_ENTRY_SIZE, "standard index entry");
static_assert(kIdx1EntrySize == AVI_LEGACY_INDEX_ENTRY_SIZE, "legacy index entry");
static_assert(kKeyFrameFlag == AVI_KEYFRAME_FLAG, "key-frame flag");
static_assert((AVI_MAIN_HEADER_FLAGS & kHasIndexFlag) != 0, "the recorder's files say they have an index");
static_assert(kRiffSplitSize == static_cast<uint64_t>(AVI_RIFF_SPLIT_SIZE), "RIFF split");

namespace {

using Source = ByteSource;  // the file, memory or function read from

constexpr uint32_t kDefaultFrameMs = 40;
// Index entries are read this many bytes at a time, whatever an index's size.
constexpr size_t kIndexWindow = 64 * 1024;
// Entries that name chunks the walk has not reached yet (no writer of ours
// puts an index before its chunks) are kept up to this many.
constexpr size_t kMaxForwardEntries = size_t{1} << 20;

bool isTag(const uint8_t* p, const char* tag) { return std::memcmp(p, tag, 4) == 0; }

bool isDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// "NNdc", "NNdb" (video) or "NNwb" (audio): returns the stream number, or -1.
int streamChunk(const uint8_t* id, bool& video) {
    if (!isDigit(id[0]) || !isDigit(id[1])) return -1;
    if ((id[2] == 'd' && (id[3] == 'c' || id[3] == 'b'))) {
        video = true;
    } else if (id[2] == 'w' && id[3] == 'b') {
        video = false;
    } else {
        return -1;
    }
    return (id[0] - '0') * 10 + (id[1] - '0');
}

Error makeError(ErrorCode code, uint64_t offset, std::string message) {
    Error error;
    error.code = code;
    error.offset = offset;
    error.message = std::move(message) + " at offset " + std::to_string(offset);
    return error;
}

bool fourccIs(const char code[4], const char* a) { return std::memcmp(code, a, 4) == 0; }

// What the bytes of a picture tell: a key frame, not one, or nothing yet
// (no coded picture begins in them).
enum class KeyVerdict { Key, NotKey, Unknown };

KeyVerdict h264Verdict(const uint8_t* data, size_t size) {
    for (size_t i = 0; i + 3 < size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            const uint8_t type = data[i + 3] & 0x1F;
            if (type == 5) return KeyVerdict::Key;
            if (type == 1) return KeyVerdict::NotKey;  // a coded slice of a non-IDR picture
            i += 2;
        }
    }
    return KeyVerdict::Unknown;
}

KeyVerdict mpeg4Verdict(const uint8_t* data, size_t size) {
    for (size_t i = 0; i + 4 < size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0xB6) {
            return (data[i + 4] >> 6) == 0 ? KeyVerdict::Key : KeyVerdict::NotKey;  // vop_coding_type 0: intra
        }
    }
    return KeyVerdict::Unknown;
}

bool isH264(const char compression[4]) {
    return fourccIs(compression, "H264") || fourccIs(compression, "h264") || fourccIs(compression, "avc1") ||
           fourccIs(compression, "X264") || fourccIs(compression, "x264");
}

bool isMpeg4(const char compression[4]) {
    return fourccIs(compression, "MP4S") || fourccIs(compression, "XVID") || fourccIs(compression, "xvid") ||
           fourccIs(compression, "DIVX") || fourccIs(compression, "DX50") || fourccIs(compression, "FMP4") ||
           fourccIs(compression, "mp4v") || fourccIs(compression, "M4S2");
}

// Bytes of a picture are scanned a window at a time, each window starting 4
// bytes before the last one ended so that no start code is split.
constexpr size_t kScanWindow = 4096;
constexpr size_t kScanOverlap = 4;

}  // namespace

const char* errorName(ErrorCode code) {
    switch (code) {
        case ErrorCode::Ok: return "ok";
        case ErrorCode::OpenFailed: return "open-failed";
        case ErrorCode::ReadFailed: return "read-failed";
        case ErrorCode::NotAvi: return "not-avi";
        case ErrorCode::BadHeader: return "bad-header";
        case ErrorCode::BadChunk: return "bad-chunk";
        case ErrorCode::Truncated: return "truncated";
        case ErrorCode::BadIndex: return "bad-index";
        case ErrorCode::Incomplete: return "incomplete";
    }
    return "unknown";
}

bool videoIsKeyFrame(const char compression[4], const uint8_t* data, size_t size) {
    if (isH264(compression)) return h264Verdict(data, size) == KeyVerdict::Key;
    if (isMpeg4(compression)) return mpeg4Verdict(data, size) == KeyVerdict::Key;
    // Bytes of an unknown codec cannot tell: every frame counts as a key frame,
    // so that none is lost to a reader that waits for one.
    return size > 0;
}

struct FrameRef {
    uint64_t offset;
    uint64_t end;
    uint64_t videoPos;  // payload offsets
    uint32_t videoSize;
    uint64_t audioPos;
    uint32_t audioSize;
    uint32_t slot;
    bool hasVideoChunk;
    bool hasAudio;
    bool keyKnown;
    bool key;
    bool videoIndexed;  // an index entry names its video chunk
    bool audioIndexed;  // ... its audio chunk
    bool indexedKey;    // the flag of the entry for its video chunk
};

struct Reader::Impl {
    Source source;
    ReadOptions options;
    Layout layout;
    std::vector<FrameRef> frames;
    size_t cursor = 0;
    std::vector<uint8_t> video;
    std::vector<uint8_t> audio;
    std::vector<uint8_t> scratch;

    bool read(uint64_t offset, void* out, size_t n) { return source.readAt(offset, out, n); }
    // Whether the video chunk at `pos` holds a key frame, read from its bytes
    // up to the first coded picture; false when they cannot be read.
    bool videoIsKeyFrame(uint64_t pos, uint32_t size, bool& key);
    // Key flags of the frames no index covers (the tail of a cut file).
    Error classifyUnindexedFrames();

    Error parseHeader(uint64_t& moviAt);
    Error walk(uint64_t moviAt);
};

bool Reader::Impl::videoIsKeyFrame(uint64_t pos, uint32_t size, bool& key) {
    const char* compression = layout.video.compression;
    KeyVerdict (*verdictOf)(const uint8_t*, size_t) =
        isH264(compression) ? h264Verdict : isMpeg4(compression) ? mpeg4Verdict : nullptr;
    if (verdictOf == nullptr) {
        // Bytes of an unknown codec cannot tell: every frame counts as a key
        // frame, so that none is lost to a reader that waits for one.
        key = size > 0;
        return true;
    }
    uint8_t window[kScanWindow];
    uint64_t at = 0;
    while (at < size) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kScanWindow, size - at));
        if (!read(pos + at, window, n)) return false;
        const KeyVerdict verdict = verdictOf(window, n);
        if (verdict != KeyVerdict::Unknown) {
            key = verdict == KeyVerdict::Key;
            return true;
        }
        if (at + n >= size) break;
        at += n - kScanOverlap;
    }
    key = false;
    return true;
}

Error Reader::Impl::classifyUnindexedFrames() {
    for (FrameRef& f : frames) {
        if (!f.keyKnown) {
            if (!f.hasVideoChunk || f.videoSize == 0) {
                f.key = !layout.video.present;
            } else if (!videoIsKeyFrame(f.videoPos, f.videoSize, f.key)) {
                return makeError(ErrorCode::ReadFailed, f.videoPos, "reading a video chunk failed");
            }
        }
        if (f.key) ++layout.keyFrames;
    }
    return {};
}

// The header list: the main header, then one "strl" per stream with its
// "strh" and "strf". Returns the offset of what follows the header list.
Error Reader::Impl::parseHeader(uint64_t& moviAt) {
    const uint64_t size = source.size();
    uint8_t head[24];
    if (!read(0, head, sizeof head)) return makeError(ErrorCode::NotAvi, 0, "shorter than the RIFF and header list heads");
    if (!isTag(head, "RIFF") || !isTag(head + 8, "AVI ")) return makeError(ErrorCode::NotAvi, 0, "no RIFF \"AVI \"");
    if (!isTag(head + 12, "LIST") || !isTag(head + 20, "hdrl")) {
        return makeError(ErrorCode::BadHeader, 12, "no header list \"hdrl\"");
    }
    const uint64_t hdrlEnd = 20 + uint64_t{Bytes_getLe32(head + 16)};
    if (hdrlEnd > size) return makeError(ErrorCode::Truncated, 12, "the header list runs past the end of the file");
    int streamNumber = 0;
    for (uint64_t at = 24; at < hdrlEnd;) {
        uint8_t c[12];
        const bool headRead = at + kChunkHeadSize <= hdrlEnd && read(at, c, kChunkHeadSize);
        // A cut file filled up with zeros or other bytes may have lost the
        // rest of its header list: past the video stream's list, what the
        // recording was set up with is known, and its frames (if any reached
        // the disk) are read from the movie list on.
        if (options.acceptCut && layout.video.present && !headRead) break;
        if (!headRead) return makeError(ErrorCode::BadHeader, at, "a chunk head runs past the header list");
        const uint64_t chunkSize = Bytes_getLe32(c + 4);
        const uint64_t next = at + kChunkHeadSize + chunkSize + (chunkSize & 1);
        if (at + kChunkHeadSize + chunkSize > hdrlEnd) {
            if (options.acceptCut && layout.video.present) break;
            return makeError(ErrorCode::BadHeader, at, "a chunk runs past the header list");
        }
        if (isTag(c, "LIST") && chunkSize >= 4 && read(at + 8, c + 8, 4) && isTag(c + 8, "strl")) {
            // strh, then strf.
            const uint64_t listEnd = at + kChunkHeadSize + chunkSize;
            uint8_t strh[8 + 36];
            if (at + 12 + sizeof strh > listEnd || !read(at + 12, strh, sizeof strh) || !isTag(strh, "strh") ||
                Bytes_getLe32(strh + 4) < 36) {
                return makeError(ErrorCode::BadHeader, at + 12, "a stream list without its stream header");
            }
            const uint64_t strfAt = at + 12 + 8 + Bytes_getLe32(strh + 4);
            uint8_t strf[8 + 20];
            if (strfAt + 8 + 16 > listEnd || !read(strfAt, strf, 8 + 16) || !isTag(strf, "strf") ||
                Bytes_getLe32(strf + 4) < 16) {
                return makeError(ErrorCode::BadHeader, strfAt, "a stream list without its stream format");
            }
            const uint8_t* d = strh + 8;
            const uint8_t* f = strf + 8;
            if (isTag(d, "vids")) {
                if (!layout.video.present) {
                    if (Bytes_getLe32(strf + 4) < 20 || !read(strfAt + 8 + 16, strf + 8 + 16, 4)) {
                        return makeError(ErrorCode::BadHeader, strfAt, "a video format shorter than its header");
                    }
                    layout.video.present = true;
                    layout.video.number = static_cast<uint32_t>(streamNumber);
                    layout.video.scale = Bytes_getLe32(d + 20);
                    layout.video.rate = Bytes_getLe32(d + 24);
                    layout.video.width = Bytes_getLe32(f + 4);
                    layout.video.height = Bytes_getLe32(f + 8);
                    std::memcpy(layout.video.compression, f + 16, 4);
                }
            } else if (isTag(d, "auds")) {
                if (!layout.audio.present) {
                    layout.audio.present = true;
                    layout.audio.number = static_cast<uint32_t>(streamNumber);
                    layout.audio.formatTag = Bytes_getLe16(f);
                    layout.audio.channels = Bytes_getLe16(f + 2);
                    layout.audio.sampleRate = Bytes_getLe32(f + 4);
                    layout.audio.bytesPerSecond = Bytes_getLe32(f + 8);
                    layout.audio.blockAlign = Bytes_getLe16(f + 12);
                    layout.audio.bitsPerSample = Bytes_getLe16(f + 14);
                }
            }
            ++streamNumber;
        }
        at = next;
    }
    if (!layout.video.present && !layout.audio.present) {
        return makeError(ErrorCode::BadHeader, 12, "the header list describes no video and no audio stream");
    }
    moviAt = hdrlEnd;
    return {};
}

// Walks the movie lists chunk by chunk, into the next RIFF at the end of
// each, gathering frames and the flags of the indexes. A cut file ends the
// walk where its bytes end; a complete one must close every list exactly.
Error Reader::Impl::walk(uint64_t moviAt) {
    const uint64_t size = source.size();
    // Index entries for chunks already walked mark their frames at once;
    // those for chunks further on wait here (payload offset -> key).
    std::unordered_map<uint64_t, bool> forward;
    uint64_t firstMoviPos = 0;                      // of the first "movi" fourcc: idx1 offsets count from it
    bool sizesFinal = true;                         // every RIFF and movi size closes where it should
    bool sawIdx1 = false;
    uint64_t riffEnd = 0;                           // by the size field of the RIFF being walked
    uint64_t moviEnd = 0;
    uint32_t slot = 0;
    bool frameOpen = false;  // the last frame may still take an audio chunk
    // The last chunk walked, when it is a stream chunk of the last frame.
    bool lastIsFrameChunk = false;
    uint64_t lastPayloadEnd = 0;
    uint32_t lastPayloadSize = 0;
    const uint32_t videoNumber = layout.video.number;
    const uint32_t audioNumber = layout.audio.number;

    auto cut = [&](uint64_t at, const std::string& why) -> Error {
        if (!options.acceptCut) return makeError(ErrorCode::Truncated, at, why);
        layout.cutReason = why + " at offset " + std::to_string(at);
        return {};
    };

    // One index entry: the chunk whose payload begins at `pos` is listed,
    // a key frame or not.
    auto note = [&](uint64_t pos, bool key, uint64_t walked) {
        const auto after = std::upper_bound(frames.begin(), frames.end(), pos, [](uint64_t p, const FrameRef& f) {
            return p < f.offset + kChunkHeadSize;
        });
        if (after != frames.begin()) {
            FrameRef& f = *(after - 1);
            if (f.hasVideoChunk && f.videoPos == pos) {
                f.videoIndexed = true;
                f.indexedKey = key;
                return;
            }
            if (f.hasAudio && f.audioPos == pos) {
                f.audioIndexed = true;
                return;
            }
        }
        if (pos >= walked && forward.size() < kMaxForwardEntries) forward[pos] = key;
    };

    layout.riffCount = 1;
    riffEnd = 8 + uint64_t{[&] {
        uint8_t b[4] = {};
        read(4, b, 4);
        return Bytes_getLe32(b);
    }()};
    uint64_t at = moviAt;
    // Chunks between the header list and the movie list (padding) are skipped.
    bool inMovi = false;
    Error stop;
    while (true) {
        if (at == size) {
            // The file ends right after a video chunk: its audio chunk may
            // be the part that never reached the disk. When the frame before
            // it had audio, this one's audio is taken as cut off and the
            // frame as not whole. In a cut file that also holds where index
            // chunks followed (the audio may open the next RIFF, which never
            // came); a complete file ends in its indexes, and its last frame
            // may have no audio.
            if (frameOpen && (lastIsFrameChunk || options.acceptCut) && layout.audio.present && frames.size() >= 2 &&
                frames.back().hasVideoChunk &&
                !frames.back().hasAudio && frames[frames.size() - 2].hasAudio) {
                frames.pop_back();
            }
            break;
        }
        uint8_t c[12] = {};
        const size_t have = static_cast<size_t>(std::min<uint64_t>(kChunkHeadSize, size - at));
        if (!read(at, c, have)) return makeError(ErrorCode::ReadFailed, at, "reading a chunk head failed");
        if (have < kChunkHeadSize) {
            // Part of a chunk head: when it may begin an audio chunk of the
            // last frame (its own audio, after any silence), that frame is
            // not whole.
            char expect[5];
            std::snprintf(expect, sizeof expect, "%02uwb", audioNumber % 100);
            if (frameOpen && layout.audio.present && layout.video.present &&
                std::memcmp(c, expect, std::min<size_t>(have, 4)) == 0 && !frames.empty()) {
                frames.pop_back();
            }
            stop = cut(at, "the file ends inside a chunk head");
            break;
        }
        const uint32_t chunkSize = Bytes_getLe32(c + 4);
        const uint64_t payloadEnd = at + kChunkHeadSize + chunkSize;
        const uint64_t next = payloadEnd + (chunkSize & 1);
        bool videoChunk = false;
        const int stream = inMovi ? streamChunk(c, videoChunk) : -1;
        if (isTag(c, "RIFF")) {
            if (!read(at + 8, c + 8, 4) || at + kRiffHeadSize > size) {
                stop = cut(at, "the file ends inside a RIFF head");
                break;
            }
            if (!isTag(c + 8, "AVIX")) return makeError(ErrorCode::BadChunk, at, "a RIFF that is not \"AVIX\"");
            lastIsFrameChunk = false;
            if (at != riffEnd) sizesFinal = false;
            ++layout.riffCount;
            riffEnd = at + 8 + uint64_t{chunkSize};
            inMovi = false;
            // The recorder begins a RIFF before any chunk, so the audio of
            // the last frame of a RIFF may open the next one's movie list:
            // the frame stays open across the boundary.
            at += kRiffHeadSize;
            continue;
        }
        if (isTag(c, "LIST")) {
            if (at + kRiffHeadSize > size || !read(at + 8, c + 8, 4)) {
                stop = cut(at, "the file ends inside a list head");
                break;
            }
            if (isTag(c + 8, "rec ") && inMovi) {
                // A group of chunks: read on inside it.
                at += kRiffHeadSize;
                continue;
            }
            if (isTag(c + 8, "movi")) {
                lastIsFrameChunk = false;
                if (firstMoviPos == 0) firstMoviPos = at + 8;
                inMovi = true;
                moviEnd = payloadEnd;
                if (chunkSize < 4) sizesFinal = false;
                at += kRiffHeadSize;
                continue;
            }
        }
        if (stream >= 0) {
            if (payloadEnd > size) {
                // A frame whose audio chunk is cut off is not whole.
                if (!videoChunk && frameOpen && layout.video.present && !frames.empty() &&
                    static_cast<uint32_t>(stream) == audioNumber) {
                    frames.pop_back();
                }
                stop = cut(at, "the file ends inside a chunk of " + std::to_string(chunkSize) + " bytes");
                break;
            }
            const bool isVideo = layout.video.present && videoChunk && static_cast<uint32_t>(stream) == videoNumber;
            const bool isAudio = layout.audio.present && !videoChunk && static_cast<uint32_t>(stream) == audioNumber;
            if (isVideo) {
                FrameRef f{};
                f.offset = at;
                f.end = std::min(next, size);
                f.videoPos = at + kChunkHeadSize;
                f.videoSize = chunkSize;
                f.slot = slot++;
                f.hasVideoChunk = true;
                frames.push_back(f);
                frameOpen = true;
            } else if (isAudio) {
                if (frameOpen && layout.video.present) {
                    // The audio after a video chunk is its frame's. When
                    // several chunks follow, the earlier ones are the silence
                    // the recorder writes across a dropout before the
                    // frame's own audio: it writes them again from the
                    // frame times, so the frame keeps its own audio only.
                    FrameRef& f = frames.back();
                    f.audioPos = at + kChunkHeadSize;
                    f.audioSize = chunkSize;
                    f.hasAudio = true;
                    f.end = std::min(next, size);
                } else {
                    // Audio without a video chunk before it: a frame of audio alone.
                    FrameRef f{};
                    f.offset = at;
                    f.end = std::min(next, size);
                    f.audioPos = at + kChunkHeadSize;
                    f.audioSize = chunkSize;
                    f.slot = layout.video.present ? slot : static_cast<uint32_t>(frames.size());
                    f.hasAudio = true;
                    frames.push_back(f);
                    frameOpen = layout.video.present;
                }
                if (!layout.video.present) frameOpen = false;
            } else {
                return makeError(ErrorCode::BadChunk, at, "a chunk of a stream the header does not describe");
            }
            lastIsFrameChunk = true;
            lastPayloadEnd = payloadEnd;
            lastPayloadSize = chunkSize;
            at = next;
            continue;
        }
        // The indexes that close a movie list and the legacy index stand
        // between a frame's chunks where a RIFF ends between them; any other
        // chunk ends the frame.
        const bool indexChunk = isTag(c, "idx1") || (c[0] == 'i' && c[1] == 'x');
        if (!indexChunk) frameOpen = false;
        const bool known = (isTag(c, "idx1") && !sawIdx1) || (c[0] == 'i' && c[1] == 'x' && inMovi) ||
                           isTag(c, "JUNK") || isTag(c, "LIST");
        if (!known && options.acceptCut) {
            // Not a chunk the recorder writes: what follows the last chunk
            // is not part of the recording (a cut file may end in zeros where
            // its last blocks were never written, or in other bytes). The
            // chunk before it may be torn, its size read whole but its bytes
            // running into those: after zeros it is whole when its last byte
            // is not zero; after other bytes nothing tells, and its frame goes.
            if (lastIsFrameChunk && !frames.empty()) {
                const bool zeros = std::all_of(c, c + kChunkHeadSize, [](uint8_t b) { return b == 0; });
                uint8_t last = 0;
                const bool whole = zeros && lastPayloadSize > 0 && read(lastPayloadEnd - 1, &last, 1) && last != 0;
                if (!whole) frames.pop_back();
            }
            stop = cut(at, "no chunk begins");
            break;
        }
        lastIsFrameChunk = false;
        if (next > size) {
            stop = cut(at, "the file ends inside a chunk of " + std::to_string(chunkSize) + " bytes");
            break;
        }
        if (isTag(c, "idx1") && !sawIdx1) {
            sawIdx1 = true;
            if (inMovi && at != moviEnd) sizesFinal = false;
            inMovi = false;
            std::vector<uint8_t>& entries = scratch;
            entries.resize(kIndexWindow);
            // Offsets count from the "movi" fourcc, or (some writers) from
            // the start of the file: the first entry tells which.
            uint64_t base = firstMoviPos;
            const uint32_t whole = chunkSize - chunkSize % kIdx1EntrySize;
            for (uint32_t k = 0; k < whole;) {
                const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kIndexWindow, whole - k));
                if (!read(at + 8 + k, entries.data(), n)) return makeError(ErrorCode::ReadFailed, at, "reading idx1 failed");
                if (k == 0 && !frames.empty()) {
                    const uint64_t first = Bytes_getLe32(entries.data() + 8);
                    if (first + firstMoviPos != frames.front().offset && first == frames.front().offset) base = 0;
                }
                for (uint32_t j = 0; j < n; j += kIdx1EntrySize) {
                    const uint8_t* e = entries.data() + j;
                    const uint64_t chunkAt = base + Bytes_getLe32(e + 8);
                    note(chunkAt + kChunkHeadSize, (Bytes_getLe32(e + 4) & kKeyFrameFlag) != 0, next);
                }
                k += n;
            }
        } else if (c[0] == 'i' && c[1] == 'x' && inMovi) {
            std::vector<uint8_t>& body = scratch;
            body.resize(kIndexWindow);
            if (chunkSize < kStdIndexHeadSize || !read(at + 8, body.data(), kStdIndexHeadSize)) {
                return makeError(ErrorCode::BadIndex, at, "a standard index shorter than its head");
            }
            const uint32_t entries = Bytes_getLe32(body.data() + 4);
            const uint64_t base = Bytes_getLe64(body.data() + 12);
            if (uint64_t{kStdIndexHeadSize} + uint64_t{entries} * kStdIndexEntrySize > chunkSize) {
                return makeError(ErrorCode::BadIndex, at, "a standard index with more entries than bytes");
            }
            const uint64_t bytes = uint64_t{entries} * kStdIndexEntrySize;
            for (uint64_t k = 0; k < bytes;) {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(kIndexWindow, bytes - k));
                if (!read(at + 8 + kStdIndexHeadSize + k, body.data(), n)) {
                    return makeError(ErrorCode::ReadFailed, at, "reading a standard index failed");
                }
                for (size_t j = 0; j < n; j += kStdIndexEntrySize) {
                    const uint8_t* e = body.data() + j;
                    note(base + Bytes_getLe32(e), (Bytes_getLe32(e + 4) & kNotKeyFrameBit) == 0, next);
                }
                k += n;
            }
        } else if (!isTag(c, "JUNK") && !isTag(c, "LIST")) {
            return makeError(ErrorCode::BadChunk, at, "an unknown chunk in the movie list");
        }
        if (inMovi && next > moviEnd) inMovi = false;
        at = next;
    }
    if (!stop.ok()) return stop;

    // Flags: the indexes where they cover a chunk, the video bytes elsewhere.
    bool allIndexed = true;
    for (FrameRef& f : frames) {
        if (!forward.empty()) {
            // Entries read before their chunks; later entries came first.
            const auto waiting = f.hasVideoChunk && !f.videoIndexed ? forward.find(f.videoPos) : forward.end();
            if (waiting != forward.end()) {
                f.videoIndexed = true;
                f.indexedKey = waiting->second;
            }
            if (f.hasAudio && !f.audioIndexed && forward.count(f.audioPos) != 0) f.audioIndexed = true;
        }
        if (f.hasVideoChunk ? f.videoIndexed : f.audioIndexed) {
            f.keyKnown = true;
            f.key = f.hasVideoChunk ? f.indexedKey : true;
        } else {
            allIndexed = false;
        }
        if (f.hasAudio && !f.audioIndexed) allIndexed = false;
    }
    const bool atEnd = at == size && layout.cutReason.empty();
    layout.complete = atEnd && sizesFinal && sawIdx1 && allIndexed && riffEnd == size;
    if (!layout.complete && !options.acceptCut) {
        if (!sawIdx1) return makeError(ErrorCode::Incomplete, at, "no legacy index \"idx1\": the recording was not stopped");
        if (!sizesFinal || riffEnd != size) {
            return makeError(ErrorCode::Incomplete, riffEnd, "RIFF or movie list sizes do not close the file");
        }
        return makeError(ErrorCode::BadIndex, at, "a chunk that no index lists");
    }
    // An empty video chunk with no audio is a slot without a frame; chunks
    // of no bytes at all carry none either.
    std::vector<FrameRef> kept;
    kept.reserve(frames.size());
    for (const FrameRef& f : frames) {
        if (f.videoSize == 0 && f.audioSize == 0) continue;
        kept.push_back(f);
    }
    frames.swap(kept);
    layout.slots = slot;
    layout.frames = static_cast<uint32_t>(frames.size());
    layout.wholeEnd = frames.empty() ? moviAt : frames.back().end;
    return {};
}

Reader::Reader() : impl_(std::make_unique<Impl>()) {}
Reader::~Reader() = default;
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;

Error Reader::open(const std::string& path, const ReadOptions& options) {
    close();
    if (!impl_->source.openFile(path)) return makeError(ErrorCode::OpenFailed, 0, "cannot be opened");
    return openSource(options);
}

Error Reader::openReadFunction(ReadFunction read, uint64_t size, const ReadOptions& options) {
    close();
    impl_->source.openFunction(std::move(read), size);
    return openSource(options);
}

Error Reader::openSource(const ReadOptions& options) {
    impl_->options = options;
    uint64_t moviAt = 0;
    Error error = impl_->parseHeader(moviAt);
    if (error.ok()) error = impl_->walk(moviAt);
    if (!error.ok()) {
        close();
        return error;
    }
    impl_->layout.size = impl_->source.size();
    // Unindexed tail of a cut file: the bytes tell.
    error = impl_->classifyUnindexedFrames();
    if (!error.ok()) close();
    return error;
}

Error Reader::openMemory(const void* data, size_t size, const ReadOptions& options) {
    close();
    impl_->source.openMemory(data, size);
    return openSource(options);
}

void Reader::close() {
    impl_->source.close();
    impl_->layout = Layout{};
    impl_->frames.clear();
    impl_->cursor = 0;
}

bool Reader::isOpen() const { return impl_->layout.riffCount != 0; }

const Layout& Reader::layout() const { return impl_->layout; }

void Reader::rewind() { impl_->cursor = 0; }

namespace {

void describe(const FrameRef& f, const VideoStream& v, Frame& frame) {
    frame.offset = f.offset;
    frame.end = f.end;
    frame.slot = f.slot;
    const uint64_t ms = v.rate != 0 ? uint64_t{f.slot} * 1000 * (v.scale != 0 ? v.scale : 1) / v.rate
                                    : uint64_t{f.slot} * kDefaultFrameMs;
    frame.timestamp = static_cast<uint32_t>(ms);
    frame.keyFrame = f.key;
    frame.videoOffset = f.hasVideoChunk && f.videoSize > 0 ? f.videoPos : 0;
    frame.audioOffset = f.hasAudio && f.audioSize > 0 ? f.audioPos : 0;
}

}  // namespace

bool Reader::next(Frame& frame, Error* error) {
    Impl& d = *impl_;
    if (d.cursor >= d.frames.size()) return false;
    const FrameRef& f = d.frames[d.cursor];
    d.video.resize(f.videoSize);
    d.audio.resize(f.hasAudio ? f.audioSize : 0);
    if ((f.videoSize > 0 && !d.read(f.videoPos, d.video.data(), f.videoSize)) ||
        (!d.audio.empty() && !d.read(f.audioPos, d.audio.data(), d.audio.size()))) {
        if (error != nullptr) *error = makeError(ErrorCode::ReadFailed, f.offset, "reading a frame failed");
        return false;
    }
    ++d.cursor;
    describe(f, d.layout.video, frame);
    frame.video = ByteView{d.video.data(), d.video.size()};
    frame.audio = ByteView{d.audio.data(), d.audio.size()};
    return true;
}

bool Reader::nextPlace(Frame& frame) {
    Impl& d = *impl_;
    if (d.cursor >= d.frames.size()) return false;
    const FrameRef& f = d.frames[d.cursor++];
    describe(f, d.layout.video, frame);
    frame.video = ByteView{nullptr, f.videoSize};
    frame.audio = ByteView{nullptr, f.hasAudio ? f.audioSize : 0};
    return true;
}

}  // namespace avi
}  // namespace zentap
