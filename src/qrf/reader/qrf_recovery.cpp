// Recovery of interrupted qrf recordings: keep the longest run of whole
// frame records, then write the index block and final header exactly as the
// recorder does at stop.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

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

struct Plan {
    bool complete = false;
    uint8_t header[kHeaderSize] = {};
    uint64_t recordsEnd = kHeaderSize;  // end of the kept records
    std::vector<uint8_t> indexBlock;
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
    // inside the file; otherwise the scan may run to the end of the file.
    const uint64_t size = source.size();
    uint64_t limit = std::min(size, kRecordsLimit);
    const bool oldIndexFits = !old.provisional() && old.indexOffset >= kHeaderSize && old.indexOffset <= limit;
    if (oldIndexFits) limit = old.indexOffset;

    std::vector<IndexEntry> index;
    uint64_t position = kHeaderSize;
    uint32_t records = 0;
    uint32_t first = 0;
    uint32_t last = 0;
    std::vector<uint8_t> scratch;
    while (position + kFrameHeaderSize <= limit) {
        if (endsWithIndexOf(source, position, index)) {
            report.dropReason = "the index block at " + std::to_string(position) + " is written again";
            break;
        }
        const uint8_t* bytes = source.view(position, kFrameHeaderSize, scratch);
        if (bytes == nullptr) return makeError(ErrorCode::ReadFailed, position, "a frame header could not be read");
        const FrameHeader frame = decodeFrameHeader(bytes);
        if (records == 0 && frame.keyFrameFlag == 0) {
            report.dropReason = "the first record at 128 is not a key frame";
            break;
        }
        if (position + frame.recordSize() > limit) {
            report.dropReason = "the record at " + std::to_string(position) + " needs " +
                                std::to_string(frame.recordSize()) + " bytes, " +
                                std::to_string(limit - position) + " are left";
            break;
        }
        if (records == 0) {
            index.push_back(IndexEntry{static_cast<uint32_t>(position), frame.timestamp});
            first = frame.timestamp;
        } else if (frame.keyFrameFlag != 0 && index.size() < kMaxIndexEntries) {
            index.push_back(IndexEntry{static_cast<uint32_t>(position), frame.timestamp});
        }
        last = frame.timestamp;
        position += frame.recordSize();
        ++records;
    }
    if (report.dropReason.empty() && position < size) {
        if (oldIndexFits && position == limit) {
            report.dropReason = "the old index block at " + std::to_string(limit) + " is replaced";
        } else {
            report.dropReason = "the " + std::to_string(limit - position) + " bytes at " + std::to_string(position) +
                                " are shorter than a frame header";
        }
    }

    const uint32_t indexSize = kIndexHeadSize + kIndexEntrySize * static_cast<uint32_t>(index.size());
    out.recordsEnd = position;
    out.indexBlock = buildIndexBlock(index);
    const uint32_t fileSize = static_cast<uint32_t>(position) + indexSize;
    Bytes_putLe32(out.header + QRF_HDR_FILE_SIZE, fileSize);
    Bytes_putLe32(out.header + QRF_HDR_DURATION, last - first);
    Bytes_putLe32(out.header + QRF_HDR_INDEX_OFFSET, static_cast<uint32_t>(position));
    Bytes_putLe32(out.header + QRF_HDR_FIRST_TIMESTAMP, first);
    Bytes_putLe32(out.header + QRF_HDR_LAST_TIMESTAMP, last);

    report.recordsKept = records;
    report.recordBytesKept = position - kHeaderSize;
    report.bytesDropped = size - position;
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

bool seekOut(std::FILE* file, uint64_t offset) {
#if defined(_WIN32)
    return _fseeki64(file, static_cast<long long>(offset), SEEK_SET) == 0;
#else
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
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
    out.insert(out.end(), bytes + kHeaderSize, bytes + p.recordsEnd);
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

    std::FILE* out = std::fopen(outputPath.c_str(), "wb");
    if (out == nullptr) return makeError(ErrorCode::OpenFailed, 0, "cannot create " + outputPath);
    bool ok;
    if (p.complete) {
        ok = copyRange(source, 0, source.size(), out);
    } else {
        ok = std::fwrite(p.header, 1, kHeaderSize, out) == kHeaderSize &&
             copyRange(source, kHeaderSize, p.recordsEnd - kHeaderSize, out) &&
             std::fwrite(p.indexBlock.data(), 1, p.indexBlock.size(), out) == p.indexBlock.size();
    }
    ok = (std::fclose(out) == 0) && ok;
    return ok ? error : writeFailed(outputPath);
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
    }
    // The index goes in first and the final header last: a repair that is
    // cut short still leaves a file that a later repair can finish.
    std::error_code ec;
    std::filesystem::resize_file(path, p.recordsEnd, ec);
    if (ec) return writeFailed(path);
    std::FILE* file = std::fopen(path.c_str(), "r+b");
    if (file == nullptr) return makeError(ErrorCode::OpenFailed, 0, "cannot open " + path + " for writing");
    bool ok = seekOut(file, p.recordsEnd) &&
              std::fwrite(p.indexBlock.data(), 1, p.indexBlock.size(), file) == p.indexBlock.size() &&
              std::fflush(file) == 0 && seekOut(file, 0) &&
              std::fwrite(p.header, 1, kHeaderSize, file) == kHeaderSize;
    ok = (std::fclose(file) == 0) && ok;
    return ok ? Error{} : writeFailed(path);
}

}  // namespace qrf
}  // namespace zentap
