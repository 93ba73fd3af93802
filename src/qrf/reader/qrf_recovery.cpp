// Recovery of interrupted qrf recordings: keep the longest run of whole
// frame records, then write the index block and final header exactly as the
// recorder does at stop.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "platform/byte_order.h"
#include "qrf/qrf_format.h"
#include "qrf/reader/qrf_source.h"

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
bool endsWithIndexOf(Source& source, uint64_t position, const std::vector<IndexEntry>& index) {
    if (source.size() - position != kIndexHeadSize + kIndexEntrySize * index.size()) return false;
    const std::vector<uint8_t> block = buildIndexBlock(index);
    std::vector<uint8_t> scratch;
    const uint8_t* bytes = source.view(position, block.size(), scratch);
    return bytes != nullptr && std::memcmp(bytes, block.data(), block.size()) == 0;
}

// True when the bytes from `offset` look like the start of an index block:
// its head size field reads 16, or its entry count accounts exactly for the
// bytes from there to the end of the file.
bool indexBlockAt(Source& source, uint64_t offset) {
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
RecordState recordAt(Source& source, uint64_t position, uint64_t limit, std::vector<uint8_t>& scratch,
                     FrameHeader& frame) {
    if (position + kFrameHeaderSize > limit) return RecordState::Overrun;
    const uint8_t* bytes = source.view(position, kFrameHeaderSize, scratch);
    if (bytes == nullptr) return RecordState::Unreadable;
    if (allZero(bytes, kFrameHeaderSize)) return RecordState::Hole;
    frame = decodeFrameHeader(bytes);
    return position + frame.recordSize() > limit ? RecordState::Overrun : RecordState::Whole;
}

// The first offset from `from` at which the recording plausibly goes on
// after unreadable bytes: a whole key-frame record, not further back in
// time than the slack from the last kept frame, that either ends exactly at
// `limit` or is followed by another whole record that does not step back in
// time beyond the slack either. Requiring the follower keeps stray bytes that
// happen to look like one record from being taken for the recording. Returns
// `limit` when there is none.
uint64_t findResync(Source& source, uint64_t from, uint64_t limit, bool haveLast, uint32_t lastTimestamp,
                    std::vector<uint8_t>& scratch) {
    for (uint64_t candidate = from; candidate + kFrameHeaderSize <= limit; ++candidate) {
        FrameHeader frame{};
        if (recordAt(source, candidate, limit, scratch, frame) != RecordState::Whole) continue;
        if (frame.keyFrameFlag == 0) continue;
        if (haveLast && timestampStep(lastTimestamp, frame.timestamp) < -kResyncBackwardSlack) continue;
        const uint64_t end = candidate + frame.recordSize();
        if (end == limit) return candidate;
        FrameHeader follower{};
        if (recordAt(source, end, limit, scratch, follower) != RecordState::Whole) continue;
        if (timestampStep(frame.timestamp, follower.timestamp) < -kResyncBackwardSlack) continue;
        return candidate;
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

Error plan(Source& source, const ReadOptions& options, Plan& out, RecoveryReport& report) {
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
    } kept;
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
            // A key frame that begins inside the last kept record means that
            // record was torn: it is dropped and the scan resumes there.
            const uint64_t from = kept.valid ? kept.start + kFrameHeaderSize : position + 1;
            const uint64_t resume = findResync(source, from, limit, records > 0, last, scratch);
            if (report.dropReason.empty()) report.dropReason = problem;
            if (resume == limit) break;
            if (resume < position) {
                --records;
                position = kept.start;
                outputPosition -= kept.size;
                last = kept.lastBefore;
                if (kept.indexed) {
                    index.pop_back();
                    inputIndex.pop_back();
                }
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
        kept = Kept{true, position, frame.recordSize(), indexed, last};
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

bool copyRange(Source& source, uint64_t offset, uint64_t count, std::FILE* out) {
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
bool writePlanTo(Source& source, const Plan& p, std::FILE* out) {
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

bool writePlan(Source& source, const Plan& p, const std::string& outputPath) {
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
bool writeReplacement(Source& source, const Plan& p, const std::string& path, const std::string& temporary) {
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
    Source source;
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
    std::error_code ec;
    if (std::filesystem::equivalent(inputPath, outputPath, ec)) {
        return makeError(ErrorCode::WriteFailed, 0, "the output names the input file; repair it in place instead");
    }
    Source source;
    if (!source.openFile(inputPath)) return makeError(ErrorCode::OpenFailed, 0, "cannot open " + inputPath);
    Plan p;
    RecoveryReport local;
    Error error = plan(source, options, p, local);
    if (report != nullptr) *report = local;
    if (!error.ok()) return error;

    return writePlan(source, p, outputPath) ? error : writeFailed(outputPath);
}

Error repairInPlace(const std::string& path, RecoveryReport* report, const ReadOptions& options) {
    Plan p;
    RecoveryReport local;
    {
        Source source;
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
            std::error_code ec;
            std::filesystem::rename(temporary, path, ec);
            if (ec) {
                std::remove(temporary.c_str());
                return writeFailed(path);
            }
            return Error{};
        }
    }
    // The index goes in first and the final header last: a repair that is
    // cut short still leaves a file that a later repair can finish.
    std::error_code ec;
    std::filesystem::resize_file(path, p.recordsEnd, ec);
    if (ec) return writeFailed(path);
    std::FILE* file = std::fopen(path.c_str(), "r+b");
    if (file == nullptr) return makeError(ErrorCode::OpenFailed, 0, "cannot open " + path + " for writing");
    bool ok = seekFile(file, p.recordsEnd) &&
              std::fwrite(p.indexBlock.data(), 1, p.indexBlock.size(), file) == p.indexBlock.size() &&
              std::fflush(file) == 0 && seekFile(file, 0) &&
              std::fwrite(p.header, 1, kHeaderSize, file) == kHeaderSize;
    ok = (std::fclose(file) == 0) && ok;
    return ok ? Error{} : writeFailed(path);
}

}  // namespace qrf
}  // namespace zentap
