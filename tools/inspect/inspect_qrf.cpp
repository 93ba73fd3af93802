// qrf: a 128-byte header, the frame records (each a 16-byte frame header, the
// video bytes, the audio bytes) from offset 128 on, and an index block of
// (record offset, timestamp) entries for the key frames at the end.
#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <vector>

#include "formats.h"
#include "zentap/qrf_reader.hpp"

namespace zentap {
namespace inspect {

namespace {

// The format's sizes, as the qrf reader defines them.
constexpr uint32_t QRF_HEADER_SIZE = qrf::kHeaderSize;
constexpr uint32_t QRF_FRAME_HEADER_SIZE = qrf::kFrameHeaderSize;
constexpr uint32_t QRF_INDEX_HEAD_SIZE = qrf::kIndexHeadSize;
constexpr uint32_t QRF_INDEX_ENTRY_SIZE = qrf::kIndexEntrySize;
constexpr uint32_t QRF_MAX_INDEX_ENTRIES = qrf::kMaxIndexEntries;
constexpr uint32_t QRF_TAG = fourcc({qrf::kFileTag[0], qrf::kFileTag[1], qrf::kFileTag[2], qrf::kFileTag[3], 0});
// Record starts kept for checking the index; beyond this the index entries
// are checked against the records seen so far only.
constexpr size_t MAX_RECORDS_KEPT = size_t{1} << 22;

struct QrfHeader {
    uint32_t tag, frameHeaderSize, fileSize, duration, firstRecord, indexOffset, firstTimestamp, lastTimestamp;
    uint16_t date[8];
    uint32_t audio[8];  // header 48..79
    uint32_t width, height;
};

struct RecordStart {
    uint64_t offset;
    uint32_t timestamp;
    bool keyFrame;
};

QrfHeader readHeader(Cursor& r) {
    QrfHeader h{};
    h.tag = r.u32();
    h.frameHeaderSize = r.u32();
    h.fileSize = r.u32();
    h.duration = r.u32();
    h.firstRecord = r.u32();
    h.indexOffset = r.u32();
    h.firstTimestamp = r.u32();
    h.lastTimestamp = r.u32();
    for (uint16_t& v : h.date) v = r.u16();
    for (uint32_t& v : h.audio) v = r.u32();
    h.width = r.u32();
    h.height = r.u32();
    return h;
}

Node headerNode(const QrfHeader& h) {
    Node node("header", 0, QRF_HEADER_SIZE);
    node.add("tag", fourccText(h.tag))
        .add("frameHeaderSize", h.frameHeaderSize)
        .add("fileSize", h.fileSize)
        .add("duration", h.duration)
        .add("firstRecord", h.firstRecord)
        .add("indexOffset", h.indexOffset)
        .add("firstTimestamp", h.firstTimestamp)
        .add("lastTimestamp", h.lastTimestamp);
    char date[64];
    std::snprintf(date, sizeof date, "%04u-%02u-%02u %02u:%02u:%02u", h.date[0], h.date[1], h.date[2], h.date[4],
                  h.date[5], h.date[6]);
    node.add("startTime", date).add("dayOfWeek", h.date[3]);
    return node;
}

// Walks the frame records in [128, end); returns where the walk stopped.
uint64_t walkRecords(Cursor& file, uint64_t end, Report& report, std::vector<RecordStart>& starts, Node& node,
                     bool& truncated) {
    Cursor r = file.range(QRF_HEADER_SIZE, end);
    uint64_t records = 0, keyFrames = 0, videoBytes = 0, audioBytes = 0;
    truncated = false;
    while (r.remaining() > 0) {
        const uint64_t at = r.pos();
        if (r.remaining() < QRF_FRAME_HEADER_SIZE) {
            report.problem("%" PRIu64 " bytes at offset %" PRIu64 " after the last frame record are too few for a frame header",
                           r.remaining(), at);
            truncated = true;
            break;
        }
        uint8_t head[QRF_FRAME_HEADER_SIZE];
        r.bytes(head, sizeof head);
        const zentap::qrf::FrameHeader frame = zentap::qrf::decodeFrameHeader(head);
        const uint32_t videoLength = frame.videoLength;
        const uint32_t timestamp = frame.timestamp;
        const uint16_t audioLength = frame.audioLength;
        const uint8_t keyFlag = frame.keyFrameFlag;
        const uint64_t payload = uint64_t{videoLength} + audioLength;
        if (payload > r.remaining()) {
            report.problem("frame record %" PRIu64 " at offset %" PRIu64 " needs %" PRIu64 " bytes but only %" PRIu64
                           " remain before %s",
                           records, at, payload + QRF_FRAME_HEADER_SIZE, r.remaining() + QRF_FRAME_HEADER_SIZE,
                           end == file.end() ? "the end of the file" : "the index block");
            truncated = true;
            break;
        }
        r.skip(payload);
        if (starts.size() < MAX_RECORDS_KEPT) starts.push_back({at, timestamp, keyFlag != 0});
        ++records;
        if (keyFlag != 0) ++keyFrames;
        videoBytes += videoLength;
        audioBytes += audioLength;
    }
    node.add("records", records).add("keyFrames", keyFrames).add("videoBytes", videoBytes).add("audioBytes", audioBytes);
    return r.pos();
}

}  // namespace

bool Qrf_recognise(const uint8_t* head, size_t length) { return length >= 4 && std::memcmp(head, "F0HG", 4) == 0; }

// The structure with a message for each rule a part of it breaks.
static void qrfStructure(ByteSource& source, Report& report) {
    Cursor file(source, 0, source.size());
    const uint64_t size = file.end();
    if (size < QRF_HEADER_SIZE) {
        report.problem("file is %" PRIu64 " bytes, shorter than the %u-byte header", size, QRF_HEADER_SIZE);
        return;
    }
    Cursor headerReader = file.window(QRF_HEADER_SIZE);
    const QrfHeader h = readHeader(headerReader);
    report.structure.push_back(headerNode(h));

    if (h.tag != QRF_TAG) report.problem("header tag is '%s', expected 'F0HG'", fourccText(h.tag).c_str());
    if (h.frameHeaderSize != QRF_FRAME_HEADER_SIZE)
        report.problem("header frame-header size is %u, expected %u", h.frameHeaderSize, QRF_FRAME_HEADER_SIZE);
    if (h.firstRecord != QRF_HEADER_SIZE)
        report.problem("header first-record offset is %u, expected %u", h.firstRecord, QRF_HEADER_SIZE);

    const bool provisional = h.fileSize == 0 && h.indexOffset == 0;
    bool indexUsable = false;
    if (provisional) {
        report.problem("header is provisional (file size 0, index offset 0): the recording was interrupted and has no index");
    } else {
        if (h.fileSize != size)
            report.problem("header file size %u differs from the file's size %" PRIu64, h.fileSize, size);
        if (h.indexOffset < QRF_HEADER_SIZE || uint64_t{h.indexOffset} + QRF_INDEX_HEAD_SIZE > size) {
            report.problem("index offset %u does not leave room for an index block between offset %u and the end of the file (%" PRIu64
                           " bytes)",
                           h.indexOffset, QRF_HEADER_SIZE, size);
        } else {
            indexUsable = true;
        }
    }

    const uint64_t recordsEnd = indexUsable ? h.indexOffset : size;
    std::vector<RecordStart> starts;
    Node records("frame records", QRF_HEADER_SIZE, recordsEnd - QRF_HEADER_SIZE);
    bool truncated = false;
    const uint64_t walked = walkRecords(file, recordsEnd, report, starts, records, truncated);
    report.structure.push_back(records);
    if (!truncated && walked != recordsEnd)
        report.problem("frame records end at %" PRIu64 ", not at the index offset %" PRIu64, walked, recordsEnd);

    uint64_t keyFrames = 0;
    for (const RecordStart& s : starts) keyFrames += s.keyFrame ? 1 : 0;
    if (!starts.empty()) {
        if (!starts.front().keyFrame) report.problem("the first frame record (offset %u) is not a key frame", QRF_HEADER_SIZE);
        if (starts.front().timestamp != h.firstTimestamp)
            report.problem("header first timestamp %u differs from the first frame record's %u", h.firstTimestamp,
                           starts.front().timestamp);
        if (!provisional && starts.back().timestamp != h.lastTimestamp)
            report.problem("header last timestamp %u differs from the last frame record's %u", h.lastTimestamp,
                           starts.back().timestamp);
    }
    if (!provisional && h.duration != static_cast<uint32_t>(h.lastTimestamp - h.firstTimestamp))
        report.problem("header duration %u is not last timestamp %u minus first timestamp %u", h.duration, h.lastTimestamp,
                       h.firstTimestamp);

    Section video("video");
    video.add("width", h.width).add("height", h.height);
    Section audio("audio");
    audio.add("channels", h.audio[1]).add("sampleRate", h.audio[2]).add("bitRate", h.audio[3]).add("bitsPerSample", h.audio[5]);
    report.streams.push_back(video);
    report.streams.push_back(audio);
    const FieldList& counted = report.structure.back();
    report.summary.fields = counted.fields;
    report.summary.add("durationMs", static_cast<uint32_t>(h.lastTimestamp - h.firstTimestamp));

    if (!indexUsable) return;
    Cursor index = file.range(h.indexOffset, size);
    const uint32_t headSize = index.u32();
    const uint32_t entries = index.u32();
    index.u64();  // reserved
    Node indexNode("index block", h.indexOffset, size - h.indexOffset);
    indexNode.add("headSize", headSize).add("entries", entries);
    report.structure.push_back(indexNode);
    Section summary("index");
    summary.add("entries", entries);

    if (headSize != QRF_INDEX_HEAD_SIZE) report.problem("index head size is %u, expected %u", headSize, QRF_INDEX_HEAD_SIZE);
    const uint64_t expectedBytes = QRF_INDEX_HEAD_SIZE + uint64_t{entries} * QRF_INDEX_ENTRY_SIZE;
    if (expectedBytes != index.end() - h.indexOffset)
        report.problem("index block holds %u entries (%" PRIu64 " bytes) but %" PRIu64 " bytes follow the index offset", entries,
                       expectedBytes, index.end() - h.indexOffset);
    if (entries > QRF_MAX_INDEX_ENTRIES)
        report.problem("index has %u entries, more than the %u a recording writes", entries, QRF_MAX_INDEX_ENTRIES);
    const uint64_t expectedEntries = std::min<uint64_t>(keyFrames, QRF_MAX_INDEX_ENTRIES);
    if (!truncated && starts.size() < MAX_RECORDS_KEPT && entries != expectedEntries)
        report.problem("index has %u entries, but the file holds %" PRIu64 " key frames to index", entries, expectedEntries);

    const uint64_t readable = index.remaining() / QRF_INDEX_ENTRY_SIZE;
    const uint64_t toCheck = std::min<uint64_t>(entries, readable);
    uint64_t previous = 0;
    uint64_t pointsAtKey = 0;
    for (uint64_t k = 0; k < toCheck; ++k) {
        const uint32_t offset = index.u32();
        const uint32_t timestamp = index.u32();
        if (k > 0 && offset <= previous)
            report.problem("index entry %" PRIu64 " (offset %u) does not follow entry %" PRIu64 " (offset %" PRIu64 ")", k, offset,
                           k - 1, previous);
        previous = offset;
        if (k == 0) summary.add("firstEntryOffset", offset);
        if (k + 1 == toCheck) summary.add("lastEntryOffset", offset);
        const auto it = std::lower_bound(starts.begin(), starts.end(), uint64_t{offset},
                                         [](const RecordStart& s, uint64_t o) { return s.offset < o; });
        if (it == starts.end() || it->offset != offset) {
            if (starts.size() < MAX_RECORDS_KEPT || (!starts.empty() && offset < starts.back().offset))
                report.problem("index entry %" PRIu64 " points at offset %u, where no frame record starts", k, offset);
            continue;
        }
        if (it->timestamp != timestamp)
            report.problem("index entry %" PRIu64 " has timestamp %u, but the frame record at offset %u has %u", k, timestamp, offset,
                           it->timestamp);
        if (!it->keyFrame) {
            report.problem("index entry %" PRIu64 " points at the frame record at offset %u, which is not a key frame", k, offset);
        } else {
            ++pointsAtKey;
        }
    }
    summary.add("entriesOnKeyFrames", pointsAtKey);
    report.indexes.push_back(summary);
}

void Qrf_inspect(ByteSource& source, Report& report) { qrfStructure(source, report); }

}  // namespace inspect
}  // namespace zentap
