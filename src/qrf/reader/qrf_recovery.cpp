// Recovery of interrupted qrf recordings: keep the longest run of whole
// frame records, then write the index block and final header exactly as the
// recorder does at stop.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "platform/byte_order.h"
#include "qrf/qrf_format.h"
#include "qrf/reader/named_file.h"
#include "qrf/reader/qrf_check.h"

namespace zentap {
namespace qrf {

namespace {

// Largest offset the kept records may end at: the final file, index block
// included, must still have a 32-bit size.
constexpr uint64_t kRecordsLimit = 0xFFFFFFFFull - kIndexHeadSize - uint64_t{kMaxIndexEntries} * kIndexEntrySize;
constexpr size_t kCopyChunk = 1 << 20;

// Timestamps may step back this far (milliseconds, modulo 2^32) from the last
// kept frame at a resynchronisation point; a key frame further back is taken
// for stray bytes rather than the recording's next frame.
constexpr int64_t kResyncBackwardSlack = 1000;
// Consecutive records of a recording lie at most this far apart in time
// (milliseconds): a frame interval, or a stall of the camera. Across a hole
// any step forward is taken, within the chain that must follow a key frame
// to resume at only this.
constexpr int64_t kResyncForwardLimit = 10 * 60 * 1000;
// Whole records that must follow a key frame, each plausible, before the
// recording is taken to go on there (fewer where the records end).
constexpr unsigned kResyncChain = 3;
// A record carries the audio of its frame interval: more than this many
// seconds of the header's audio format in one record is not the recording's.
constexpr uint64_t kResyncAudioSeconds = 4;

// A run of input bytes copied to the output as it is.
struct Segment {
    uint64_t offset;
    uint64_t length;
};

struct Plan {
    bool complete = false;
    uint8_t header[kHeaderSize] = {};
    std::vector<Segment> segments;  // the kept records, in file order
    uint64_t recordsEnd = kHeaderSize;  // end of the last kept record in the input
    std::vector<uint8_t> indexBlock;

    // The kept records form one run from 128: the input can be cut after them.
    bool contiguous() const {
        return segments.empty() || (segments.size() == 1 && segments[0].offset == kHeaderSize);
    }
};

std::vector<uint8_t> buildIndexBlock(const std::vector<IndexEntry>& index) {
    std::vector<uint8_t> block(kIndexHeadSize + kIndexEntrySize * index.size(), 0);
    Bytes_putLe32(&block[QRF_IDX_HEAD_SIZE], kIndexHeadSize);
    Bytes_putLe32(&block[QRF_IDX_COUNT], static_cast<uint32_t>(index.size()));
    for (size_t i = 0; i < index.size(); ++i) {
        Bytes_putLe32(&block[kIndexHeadSize + i * kIndexEntrySize], index[i].offset);
        Bytes_putLe32(&block[kIndexHeadSize + i * kIndexEntrySize + 4], index[i].timestamp);
    }
    return block;
}

// True when the bytes from `position` to the end are exactly the index block
// for the records before it: a completion that stopped before its header
// was written (the header still provisional).
bool endsWithIndexOf(ByteSource& source, uint64_t position, const std::vector<IndexEntry>& index) {
    if (source.size() - position != kIndexHeadSize + kIndexEntrySize * index.size()) return false;
    const std::vector<uint8_t> block = buildIndexBlock(index);
    std::vector<uint8_t> scratch;
    const uint8_t* bytes = source.view(position, block.size(), scratch);
    return bytes != nullptr && std::memcmp(bytes, block.data(), block.size()) == 0;
}

// True when the bytes from `offset` look like the start of an index block:
// its head size field reads 16, or its entry count accounts exactly for the
// bytes from there to the end of the file.
bool indexBlockAt(ByteSource& source, uint64_t offset) {
    uint8_t head[8];
    if (!source.readAt(offset, head, sizeof head)) return false;
    const uint64_t entries = Bytes_getLe32(head + QRF_IDX_COUNT);
    return Bytes_getLe32(head + QRF_IDX_HEAD_SIZE) == kIndexHeadSize ||
           source.size() - offset == kIndexHeadSize + kIndexEntrySize * entries;
}

bool allZero(const uint8_t* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

// Signed step from one timestamp to the next, with 32-bit wrap-around read
// as a step forward.
int64_t timestampStep(uint32_t from, uint32_t to) {
    return static_cast<int64_t>(static_cast<int32_t>(to - from));
}

enum class RecordState { Whole, Unreadable, Hole, Overrun };

// Reads the frame header at `position` and says whether a whole record
// starts there before `limit`. A header of sixteen zero bytes is a hole: a
// run of zeros (a block that never reached the disk, a preallocated or
// zeroed stretch) reads as endless empty records, and such a record carries
// neither picture nor sound.
RecordState recordAt(ByteSource& source, uint64_t position, uint64_t limit, std::vector<uint8_t>& scratch,
                     FrameHeader& frame) {
    if (position + kFrameHeaderSize > limit) return RecordState::Overrun;
    const uint8_t* bytes = source.view(position, kFrameHeaderSize, scratch);
    if (bytes == nullptr) return RecordState::Unreadable;
    if (allZero(bytes, kFrameHeaderSize)) return RecordState::Hole;
    frame = decodeFrameHeader(bytes);
    return position + frame.recordSize() > limit ? RecordState::Overrun : RecordState::Whole;
}

// What the kept records and the header say about the stream, to judge a
// place to resume at by.
struct StreamTraits {
    uint32_t headerAudioRate = 0;  // bytes per second the header's audio format gives, 0 without audio
    uint32_t largestAudio = 0;     // the largest audio length of a kept record
    uint32_t pictures = 0;         // kept records that carry video
    bool picturesStartCoded = true;  // each of them begins with a start code

    bool hasAudio() const { return headerAudioRate > 0 || largestAudio > 0; }
    // The largest audio length a record of this stream plausibly carries: a
    // few seconds at the header's rate, or twice the largest kept.
    uint32_t audioBound() const {
        const uint64_t bound = std::max<uint64_t>(uint64_t{headerAudioRate} * kResyncAudioSeconds,
                                                  uint64_t{largestAudio} * 2);
        return static_cast<uint32_t>(std::min<uint64_t>(bound, 0xFFFF));
    }
    // H.264 access units (Annex B) and MPEG-4 VOPs both begin with a start
    // code; once the kept pictures show the stream is of that kind, so must
    // a picture to resume at.
    bool startCodeKnown() const { return pictures > 0 && picturesStartCoded; }
};

StreamTraits headerTraits(const Header& header) {
    StreamTraits traits;
    const uint64_t fromSamples =
        uint64_t{header.audio.sampleRate} * header.audio.channels * header.audio.bitsPerSample / 8;
    const uint64_t rate = std::max<uint64_t>(fromSamples, header.audio.bitRate / 8);
    traits.headerAudioRate = static_cast<uint32_t>(std::min<uint64_t>(rate, 0xFFFFFFFFu));
    return traits;
}

// True when the video of the whole record at `position` begins with a start
// code (00 00 01 or 00 00 00 01).
bool videoStartCoded(ByteSource& source, uint64_t position, const FrameHeader& frame, std::vector<uint8_t>& scratch) {
    const size_t n = static_cast<size_t>(std::min<uint32_t>(frame.videoLength, 4));
    if (n < 3) return false;
    const uint8_t* v = source.view(position + kFrameHeaderSize, n, scratch);
    if (v == nullptr || v[0] != 0 || v[1] != 0) return false;
    return v[2] == 1 || (n == 4 && v[2] == 0 && v[3] == 1);
}

void noteKept(ByteSource& source, uint64_t position, const FrameHeader& frame, StreamTraits& traits,
              std::vector<uint8_t>& scratch) {
    traits.largestAudio = std::max<uint32_t>(traits.largestAudio, frame.audioLength);
    if (frame.videoLength == 0) return;
    ++traits.pictures;
    if (!videoStartCoded(source, position, frame, scratch)) traits.picturesStartCoded = false;
}

// Whether the whole record at `position` could be one the recorder took: it
// carries something (a key frame a picture), its audio fits the stream, and
// its picture begins as the stream's pictures do.
bool plausibleRecord(ByteSource& source, uint64_t position, const FrameHeader& frame, bool key,
                     const StreamTraits& traits, std::vector<uint8_t>& scratch) {
    if (frame.videoLength == 0 && (key || frame.audioLength == 0)) return false;
    if (frame.audioLength > (traits.hasAudio() ? traits.audioBound() : 0)) return false;
    return frame.videoLength == 0 || !traits.startCodeKnown() || videoStartCoded(source, position, frame, scratch);
}

// True when nothing of the recording can follow `position`: it is `limit`,
// only zeros lie between it and `limit` (blocks that never reached the
// disk), or an index block runs from it to the end of the file.
bool recordsEndAt(ByteSource& source, uint64_t position, uint64_t limit) {
    if (position >= limit || source.nonZeroFrom(position, limit) >= limit) return true;
    uint8_t head[8];
    if (!source.readAt(position, head, sizeof head)) return false;
    return Bytes_getLe32(head + QRF_IDX_HEAD_SIZE) == kIndexHeadSize &&
           source.size() - position == kIndexHeadSize + uint64_t{kIndexEntrySize} * Bytes_getLe32(head + QRF_IDX_COUNT);
}

// Whether the kept record at `start`, followed at `next` by a stretch that
// does not read, was itself damaged: it does not look like the stream's
// records, its timestamp steps back beyond the slack from the record before
// it, or zeros run into its header far enough to have cut its lengths: from
// the byte before it into its video length (a hole that ended inside the
// header), or from its last byte on to the hole at `next` (one that began
// there).
bool keptRecordSuspect(ByteSource& source, uint64_t start, const FrameHeader& frame, bool hadBefore,
                       uint32_t timestampBefore, const StreamTraits& traitsBefore, uint64_t next, bool hole,
                       std::vector<uint8_t>& scratch) {
    if (!plausibleRecord(source, start, frame, frame.keyFrameFlag != 0, traitsBefore, scratch)) return true;
    if (hadBefore && timestampStep(timestampBefore, frame.timestamp) < -kResyncBackwardSlack) return true;
    constexpr uint64_t kVideoLengthLowByte = 4;
    const uint64_t pastLowByte = start + kVideoLengthLowByte + 1;
    if (start > kHeaderSize && source.nonZeroFrom(start - 1, pastLowByte) >= pastLowByte) return true;
    return hole && source.nonZeroFrom(start + kFrameHeaderSize - 1, next) >= next;
}

// The first offset from `from` at which the recording plausibly goes on
// after unreadable bytes: a whole key-frame record carrying a picture, not
// further back in time than the slack from the last kept frame, followed by
// a chain of whole, plausible records, each at most kResyncForwardLimit
// after the one before and not further back than the slack: kResyncChain
// of them, or fewer where the records end, or at least one where another
// hole follows. Inside picture data a stray header that reads as one record
// is common; a chain of them that also carry the stream's start codes and
// lengths is not. Returns `limit` when there is none.
uint64_t findResync(ByteSource& source, uint64_t from, uint64_t limit, bool haveLast, uint32_t lastTimestamp,
                    const StreamTraits& traits, std::vector<uint8_t>& scratch) {
    for (uint64_t candidate = from; candidate + kFrameHeaderSize <= limit; ++candidate) {
        FrameHeader frame{};
        const RecordState state = recordAt(source, candidate, limit, scratch, frame);
        if (state == RecordState::Hole) {
            // A run of zeros holds no record header: the next candidate is
            // the first whose header reaches the next byte that is not zero.
            const uint64_t next = source.nonZeroFrom(candidate, limit);
            if (next >= limit) return limit;
            if (next >= candidate + kFrameHeaderSize) candidate = next - kFrameHeaderSize;
            continue;
        }
        if (state != RecordState::Whole || frame.keyFrameFlag == 0) continue;
        bool previousKnown = haveLast;
        uint32_t previous = lastTimestamp;
        uint64_t at = candidate;
        bool chained = true;
        for (unsigned link = 0; link <= kResyncChain; ++link) {
            if (link > 0 && recordsEndAt(source, at, limit)) break;
            FrameHeader record = frame;
            const RecordState read = link > 0 ? recordAt(source, at, limit, scratch, record) : RecordState::Whole;
            // Another hole may end a run of whole records, but not the key
            // frame's alone.
            if (read == RecordState::Hole && link > 1) break;
            if (read != RecordState::Whole ||
                !plausibleRecord(source, at, record, link == 0, traits, scratch) ||
                (previousKnown && timestampStep(previous, record.timestamp) < -kResyncBackwardSlack) ||
                (link > 0 && timestampStep(previous, record.timestamp) > kResyncForwardLimit)) {
                chained = false;
                break;
            }
            previousKnown = true;
            previous = record.timestamp;
            at += record.recordSize();
        }
        if (chained) return candidate;
    }
    return limit;
}

void fillReportFromLayout(const FileLayout& layout, uint64_t size, RecoveryReport& report) {
    report = RecoveryReport{};
    report.wasComplete = true;
    report.recordsKept = layout.frameCount;
    report.recordBytesKept = layout.header.indexOffset - kHeaderSize;
    report.indexEntries = static_cast<uint32_t>(layout.index.size());
    report.fileSize = static_cast<uint32_t>(size);
    report.header = layout.header;
}

Error plan(ByteSource& source, const ReadOptions& options, Plan& out, RecoveryReport& report) {
    FileLayout layout;
    Error check = checkFile(source, options, layout);
    if (check.ok()) {
        out.complete = true;
        fillReportFromLayout(layout, source.size(), report);
        return check;
    }
    switch (check.code) {
        case ErrorCode::TooShort:
        case ErrorCode::ReadFailed:
        case ErrorCode::BadTag:
        case ErrorCode::BadFrameHeaderSize:
        case ErrorCode::BadRecordOffset:
            return check;  // no header worth keeping
        default:
            break;
    }

    report = RecoveryReport{};
    const Header old = layout.header;
    report.wasProvisional = old.provisional();
    std::memcpy(out.header, layout.rawHeader, kHeaderSize);

    // Records end where the old index block begins when the header names one
    // inside the file and an index block seems to begin there; otherwise the
    // scan may run to the end of the file. A damaged index offset would else
    // cut off the intact records behind it (and a repair would truncate them
    // away).
    const uint64_t size = source.size();
    uint64_t limit = std::min(size, kRecordsLimit);
    const bool oldIndexFits = !old.provisional() && old.indexOffset >= kHeaderSize && old.indexOffset <= limit &&
                              indexBlockAt(source, old.indexOffset);
    if (oldIndexFits) limit = old.indexOffset;

    // Records are kept while they read whole. At a record that does not
    // (a torn or overwritten header, a hole of zeros), the scan looks for the
    // next plausible key frame and goes on from there; the kept runs are
    // joined in the output and indexed at their new offsets.
    std::vector<IndexEntry> index;        // entries at output offsets
    std::vector<IndexEntry> inputIndex;   // the same entries at input offsets
    uint64_t position = kHeaderSize;
    uint64_t outputPosition = kHeaderSize;
    uint64_t runStart = kHeaderSize;
    uint32_t records = 0;
    uint32_t first = 0;
    uint32_t last = 0;
    std::vector<uint8_t> scratch;
    // The last record kept, so that it can be taken back: a record whose
    // header survived but whose bytes were torn off reads as whole, swallows
    // the start of what follows, and only the next header shows the damage.
    struct Kept {
        bool valid = false;
        uint64_t start = 0;
        uint64_t size = 0;
        bool indexed = false;
        uint32_t lastBefore = 0;
        StreamTraits traitsBefore;
        FrameHeader frame{};
        bool hadBefore = false;  // lastBefore is a kept record's timestamp
    } kept;
    StreamTraits traits = headerTraits(old);
    auto closeRun = [&]() {
        if (position > runStart) out.segments.push_back(Segment{runStart, position - runStart});
    };
    while (position + kFrameHeaderSize <= limit) {
        if (endsWithIndexOf(source, position, inputIndex)) {
            report.dropReason = "the index block at " + std::to_string(position) + " is written again";
            break;
        }
        FrameHeader frame{};
        const RecordState state = recordAt(source, position, limit, scratch, frame);
        if (state == RecordState::Unreadable) {
            return makeError(ErrorCode::ReadFailed, position, "a frame header could not be read");
        }
        std::string problem;
        if (state == RecordState::Hole) {
            problem = "the frame header at " + std::to_string(position) + " is zero bytes";
        } else if (state == RecordState::Overrun) {
            problem = "the record at " + std::to_string(position) + " needs " + std::to_string(frame.recordSize()) +
                      " bytes, " + std::to_string(limit - position) + " are left";
        } else if (records == 0 && frame.keyFrameFlag == 0) {
            problem = "the first record at " + std::to_string(position) + " is not a key frame";
        }
        if (!problem.empty()) {
            auto takeBack = [&]() {
                --records;
                position = kept.start;
                outputPosition -= kept.size;
                last = kept.lastBefore;
                traits = kept.traitsBefore;
                if (kept.indexed) {
                    index.pop_back();
                    inputIndex.pop_back();
                }
            };
            if (report.dropReason.empty()) report.dropReason = problem;
            // The damage may have begun inside the last kept record's header
            // and given it false lengths: a record that does not look like
            // the stream's is dropped with the stretch after it.
            const bool suspect = kept.valid && keptRecordSuspect(source, kept.start, kept.frame, kept.hadBefore,
                                                                 kept.lastBefore, kept.traitsBefore, position,
                                                                 state == RecordState::Hole, scratch);
            if (suspect) {
                takeBack();
                if (report.dropReason == problem) {
                    report.dropReason = "the record at " + std::to_string(kept.start) +
                                        " is damaged: the stretch at " + std::to_string(kept.start + kept.size) +
                                        " after it does not read";
                }
            }
            // A key frame that begins inside the last kept record means that
            // record was torn: it is dropped and the scan resumes there.
            const uint64_t from = kept.valid ? kept.start + kFrameHeaderSize : position + 1;
            const uint64_t resume = findResync(source, from, limit, records > 0, last, traits, scratch);
            if (resume == limit) break;
            if (resume < position) {
                takeBack();
                if (report.dropReason == problem) {
                    report.dropReason = "the record at " + std::to_string(kept.start) +
                                        " is torn: a key frame begins inside it at " + std::to_string(resume);
                }
            }
            kept.valid = false;
            closeRun();
            ++report.gaps;
            position = resume;
            runStart = resume;
            continue;
        }
        const bool indexed = records == 0 || (frame.keyFrameFlag != 0 && index.size() < kMaxIndexEntries);
        if (indexed) {
            index.push_back(IndexEntry{static_cast<uint32_t>(outputPosition), frame.timestamp});
            inputIndex.push_back(IndexEntry{static_cast<uint32_t>(position), frame.timestamp});
        }
        kept = Kept{true, position, frame.recordSize(), indexed, last, traits, frame, records > 0};
        noteKept(source, position, frame, traits, scratch);
        if (records == 0) first = frame.timestamp;
        last = frame.timestamp;
        position += frame.recordSize();
        outputPosition += frame.recordSize();
        ++records;
    }
    closeRun();
    if (report.dropReason.empty() && position < size) {
        if (oldIndexFits && position == limit) {
            report.dropReason = "the old index block at " + std::to_string(limit) + " is replaced";
        } else {
            report.dropReason = "the " + std::to_string(limit - position) + " bytes at " + std::to_string(position) +
                                " are shorter than a frame header";
        }
    }

    const uint32_t indexSize = kIndexHeadSize + kIndexEntrySize * static_cast<uint32_t>(index.size());
    out.recordsEnd = out.segments.empty() ? kHeaderSize : out.segments.back().offset + out.segments.back().length;
    out.indexBlock = buildIndexBlock(index);
    const uint32_t fileSize = static_cast<uint32_t>(outputPosition) + indexSize;
    Bytes_putLe32(out.header + QRF_HDR_FILE_SIZE, fileSize);
    Bytes_putLe32(out.header + QRF_HDR_DURATION, last - first);
    Bytes_putLe32(out.header + QRF_HDR_INDEX_OFFSET, static_cast<uint32_t>(outputPosition));
    Bytes_putLe32(out.header + QRF_HDR_FIRST_TIMESTAMP, first);
    Bytes_putLe32(out.header + QRF_HDR_LAST_TIMESTAMP, last);

    report.recordsKept = records;
    report.recordBytesKept = outputPosition - kHeaderSize;
    report.bytesDropped = size - report.recordBytesKept - kHeaderSize;
    report.indexEntries = static_cast<uint32_t>(index.size());
    report.fileSize = fileSize;
    report.header = decodeHeader(out.header);
    return Error{};
}

bool copyRange(ByteSource& source, uint64_t offset, uint64_t count, std::FILE* out) {
    std::vector<uint8_t> scratch;
    while (count > 0) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(count, kCopyChunk));
        const uint8_t* bytes = source.view(offset, n, scratch);
        if (bytes == nullptr || std::fwrite(bytes, 1, n, out) != n) return false;
        offset += n;
        count -= n;
    }
    return true;
}

// Writes the file the plan describes to `out`: a copy of a complete input,
// or the new header, the kept records and the index block.
bool writePlanTo(ByteSource& source, const Plan& p, std::FILE* out) {
    bool ok;
    if (p.complete) {
        ok = copyRange(source, 0, source.size(), out);
    } else {
        ok = std::fwrite(p.header, 1, kHeaderSize, out) == kHeaderSize;
        for (const Segment& segment : p.segments) ok = ok && copyRange(source, segment.offset, segment.length, out);
        ok = ok && std::fwrite(p.indexBlock.data(), 1, p.indexBlock.size(), out) == p.indexBlock.size();
    }
    return ok;
}

bool writePlan(ByteSource& source, const Plan& p, const std::string& outputPath) {
    std::FILE* out = std::fopen(outputPath.c_str(), "wb");
    if (out == nullptr) return false;
    const bool ok = writePlanTo(source, p, out);
    return (std::fclose(out) == 0) && ok;
}

// Writes the repaired file of `path` as `temporary` beside it, to replace it:
// a new file (never one that is there, never through a symbolic link, which
// another user may have put there), with the owner, group and permission
// bits of the file it replaces where this process may give them. Returns
// false, with nothing left of it, when it cannot be written, and also when
// `temporary` no longer names the file written.
bool writeReplacement(ByteSource& source, const Plan& p, const std::string& path, const std::string& temporary) {
#if defined(_WIN32)
    (void)path;
    return writePlan(source, p, temporary);
#else
    struct stat old;
    const bool known = ::stat(path.c_str(), &old) == 0;
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) {
        // A leftover of a repair cut short; unlinking removes that name only,
        // never the file a link there points to.
        ::unlink(temporary.c_str());
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    if (fd < 0) return false;
    if (known) {
        if (::fchown(fd, old.st_uid, old.st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
        (void)::fchmod(fd, old.st_mode & 0777);
    }
    std::FILE* out = ::fdopen(fd, "wb");
    if (out == nullptr) {
        ::close(fd);
        ::unlink(temporary.c_str());
        return false;
    }
    bool ok = writePlanTo(source, p, out) && std::fflush(out) == 0;
    struct stat written, named;
    const bool ours = ::fstat(fd, &written) == 0 && ::lstat(temporary.c_str(), &named) == 0 &&
                      written.st_dev == named.st_dev && written.st_ino == named.st_ino;
    ok = (std::fclose(out) == 0) && ok && ours;
    if (!ok && ours) ::unlink(temporary.c_str());
    return ok;
#endif
}

Error writeFailed(const std::string& path) {
    return makeError(ErrorCode::WriteFailed, 0, "cannot write " + path);
}

}  // namespace

Error recoverMemory(const void* data, size_t size, std::vector<uint8_t>& out, RecoveryReport* report,
                    const ReadOptions& options) {
    ByteSource source;
    source.openMemory(data, size);
    Plan p;
    RecoveryReport local;
    Error error = plan(source, options, p, local);
    if (report != nullptr) *report = local;
    if (!error.ok()) return error;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    if (p.complete) {
        out.assign(bytes, bytes + size);
        return error;
    }
    out.assign(p.header, p.header + kHeaderSize);
    for (const Segment& segment : p.segments) {
        out.insert(out.end(), bytes + segment.offset, bytes + segment.offset + segment.length);
    }
    out.insert(out.end(), p.indexBlock.begin(), p.indexBlock.end());
    return error;
}

Error recoverFile(const std::string& inputPath, const std::string& outputPath, RecoveryReport* report,
                  const ReadOptions& options) {
    if (NamedFile_same(inputPath, outputPath)) {
        return makeError(ErrorCode::WriteFailed, 0, "the output names the input file; repair it in place instead");
    }
    ByteSource source;
    if (!source.openFile(inputPath)) return makeError(ErrorCode::OpenFailed, 0, "cannot open " + inputPath);
    Plan p;
    RecoveryReport local;
    Error error = plan(source, options, p, local);
    if (report != nullptr) *report = local;
    if (!error.ok()) return error;

    return writePlan(source, p, outputPath) ? error : writeFailed(outputPath);
}

Error openRecovered(Reader& reader, const std::string& path, RecoveryReport* report, const ReadOptions& options) {
    auto source = std::make_shared<ByteSource>();
    if (!source->openFile(path)) return makeError(ErrorCode::OpenFailed, 0, "cannot open " + path);
    auto p = std::make_shared<Plan>();
    RecoveryReport local;
    const Error error = plan(*source, options, *p, local);
    if (report != nullptr) *report = local;
    if (!error.ok()) return error;
    if (p->complete) return reader.open(path, options);
    // The recovered file: the new header, the kept runs one after another,
    // the index block.
    uint64_t size = kHeaderSize + p->indexBlock.size();
    for (const Segment& segment : p->segments) size += segment.length;
    auto read = [source, p](uint64_t offset, void* out, size_t length) {
        uint8_t* to = static_cast<uint8_t*>(out);
        while (length > 0) {
            size_t n = 0;
            if (offset < kHeaderSize) {
                n = static_cast<size_t>(std::min<uint64_t>(length, kHeaderSize - offset));
                std::memcpy(to, p->header + offset, n);
            } else {
                uint64_t at = kHeaderSize;
                for (const Segment& segment : p->segments) {
                    if (offset < at + segment.length) {
                        n = static_cast<size_t>(std::min<uint64_t>(length, at + segment.length - offset));
                        if (!source->readAt(segment.offset + (offset - at), to, n)) return false;
                        break;
                    }
                    at += segment.length;
                }
                if (n == 0) {
                    if (offset - at >= p->indexBlock.size()) return false;
                    n = static_cast<size_t>(std::min<uint64_t>(length, p->indexBlock.size() - (offset - at)));
                    std::memcpy(to, p->indexBlock.data() + (offset - at), n);
                }
            }
            to += n;
            offset += n;
            length -= n;
        }
        return true;
    };
    return reader.openReadFunction(read, size, options);
}

Error repairInPlace(const std::string& path, RecoveryReport* report, const ReadOptions& options) {
    Plan p;
    RecoveryReport local;
    {
        ByteSource source;
        if (!source.openFile(path)) return makeError(ErrorCode::OpenFailed, 0, "cannot open " + path);
        Error error = plan(source, options, p, local);
        if (report != nullptr) *report = local;
        if (!error.ok() || p.complete) return error;
        if (!p.contiguous()) {
            // Kept records with gaps between them have to move: the repaired
            // file is written beside the input and replaces it whole, so an
            // interrupted repair leaves the input as it was.
            const std::string temporary = path + ".repair";
            if (!writeReplacement(source, p, path, temporary)) return writeFailed(temporary);
            source.close();
            if (!NamedFile_replace(temporary, path)) {
                std::remove(temporary.c_str());
                return writeFailed(path);
            }
            return Error{};
        }
    }
    // The index goes in first and the final header last: a repair that is
    // cut short still leaves a file that a later repair can finish.
    std::FILE* file = std::fopen(path.c_str(), "r+b");
    if (file == nullptr) return makeError(ErrorCode::OpenFailed, 0, "cannot open " + path + " for writing");
    bool ok = NamedFile_truncate(file, p.recordsEnd) && seekFile(file, p.recordsEnd) &&
              std::fwrite(p.indexBlock.data(), 1, p.indexBlock.size(), file) == p.indexBlock.size() &&
              std::fflush(file) == 0 && seekFile(file, 0) &&
              std::fwrite(p.header, 1, kHeaderSize, file) == kHeaderSize;
    ok = (std::fclose(file) == 0) && ok;
    return ok ? Error{} : writeFailed(path);
}

}  // namespace qrf
}  // namespace zentap
