// Decoding and checking qrf files, and the Reader over them.
#include <algorithm>
#include <cstring>
#include <utility>

#include "api/frame_block.h"
#include "platform/byte_order.h"
#include "qrf/qrf_format.h"
#include "qrf/reader/qrf_check.h"

namespace zentap {
namespace qrf {

// The reader's public constants and the format's own are declared separately; these stop the build
// when the two drift apart, since the code below mixes both sets of names.
static_assert(kHeaderSize == QRF_HEADER_SIZE, "header size");
static_assert(kFrameHeaderSize == FRAME_HEADER_SIZE, "frame header size");
static_assert(kIndexHeadSize == QRF_INDEX_HEAD_SIZE, "index head size");
static_assert(kIndexEntrySize == QRF_INDEX_ENTRY_SIZE, "index entry size");
static_assert(kMaxIndexEntries == QRF_MAX_INDEX_ENTRIES, "index capacity");

const char* errorName(ErrorCode code) {
    // There is no default case, so compilers that warn about unhandled enumerators can point out a
    // new ErrorCode without a name. A value outside the enumeration falls through to "unknown".
    switch (code) {
        case ErrorCode::Ok: return "ok";
        case ErrorCode::OpenFailed: return "open-failed";
        case ErrorCode::ReadFailed: return "read-failed";
        case ErrorCode::WriteFailed: return "write-failed";
        case ErrorCode::TooShort: return "too-short";
        case ErrorCode::BadTag: return "bad-tag";
        case ErrorCode::BadFrameHeaderSize: return "bad-frame-header-size";
        case ErrorCode::BadRecordOffset: return "bad-record-offset";
        case ErrorCode::Incomplete: return "incomplete";
        case ErrorCode::SizeMismatch: return "size-mismatch";
        case ErrorCode::BadIndexOffset: return "bad-index-offset";
        case ErrorCode::BadIndexHead: return "bad-index-head";
        case ErrorCode::BadIndexCount: return "bad-index-count";
        case ErrorCode::RecordOverrun: return "record-overrun";
        case ErrorCode::BadIndexEntry: return "bad-index-entry";
        case ErrorCode::FirstNotKeyFrame: return "first-not-key-frame";
        case ErrorCode::BadTimes: return "bad-times";
        case ErrorCode::NotFound: return "not-found";
    }
    return "unknown";
}

// The offset is the place in the file that the error is about, or 0 where no single place applies;
// finishOpen() later hands it on as cutOffset.
Error makeError(ErrorCode code, uint64_t offset, std::string message) {
    Error error;
    error.code = code;
    error.offset = offset;
    error.message = std::move(message);
    return error;
}

// Reads fixed little-endian fields and judges none of them, so b must hold kHeaderSize bytes and
// checkHeaderFields() has to run before the values are relied on.
Header decodeHeader(const uint8_t* b) {
    Header h{};
    std::memcpy(h.tag, b + QRF_HDR_TAG, sizeof h.tag);
    h.frameHeaderSize = Bytes_getLe32(b + QRF_HDR_FRAME_HEADER_SIZE);
    h.fileSize = Bytes_getLe32(b + QRF_HDR_FILE_SIZE);
    h.duration = Bytes_getLe32(b + QRF_HDR_DURATION);
    h.firstRecordOffset = Bytes_getLe32(b + QRF_HDR_FIRST_RECORD);
    h.indexOffset = Bytes_getLe32(b + QRF_HDR_INDEX_OFFSET);
    h.firstTimestamp = Bytes_getLe32(b + QRF_HDR_FIRST_TIMESTAMP);
    h.lastTimestamp = Bytes_getLe32(b + QRF_HDR_LAST_TIMESTAMP);
    // The order of these pointers is the order of the 16-bit fields in the file, with dayOfWeek
    // between day and hour: hour is entry 4 and is read at QRF_HDR_START_TIME + 8. Reordering the
    // list would shift the values without any error.
    uint16_t* time[QRF_HDR_START_TIME_FIELDS] = {&h.startTime.year,      &h.startTime.month, &h.startTime.day,
                                                 &h.startTime.dayOfWeek, &h.startTime.hour,  &h.startTime.minute,
                                                 &h.startTime.second};
    for (int i = 0; i < QRF_HDR_START_TIME_FIELDS; ++i) *time[i] = Bytes_getLe16(b + QRF_HDR_START_TIME + 2 * i);
    h.audio.channels = Bytes_getLe32(b + QRF_HDR_AUDIO_CHANNELS);
    h.audio.sampleRate = Bytes_getLe32(b + QRF_HDR_AUDIO_SAMPLE_RATE);
    h.audio.bitRate = Bytes_getLe32(b + QRF_HDR_AUDIO_BIT_RATE);
    h.audio.bitsPerSample = Bytes_getLe32(b + QRF_HDR_AUDIO_BITS_PER_SAMPLE);
    h.video.width = Bytes_getLe32(b + QRF_HDR_VIDEO_WIDTH);
    h.video.height = Bytes_getLe32(b + QRF_HDR_VIDEO_HEIGHT);
    return h;
}

// Copies the numbers out of the block, so the result stays valid after the buffer behind b is
// reused; next() depends on that. b must hold kFrameHeaderSize bytes.
FrameHeader decodeFrameHeader(const uint8_t* b) {
    const FrameBlockView v = FrameBlock_parse(b);
    FrameHeader f{};
    f.prefix = v.prefix;
    f.videoLength = v.videoLength;
    f.timestamp = v.timestamp;
    f.audioLength = v.audioLength;
    f.keyFrameFlag = v.keyFrameFlag;
    f.spare = v.spare;
    return f;
}

// Both checkFile() and scanCutFile() go through here, so a file taken as cut still needs a valid
// tag, frame header size and first record offset.
Error checkHeaderFields(const Header& h, const ReadOptions& options) {
    const bool tagged = std::memcmp(h.tag, kFileTag, sizeof h.tag) == 0;
    const bool untagged = h.tag[0] == 0 && h.tag[1] == 0 && h.tag[2] == 0 && h.tag[3] == 0;
    if (!tagged && !(untagged && options.acceptUntagged)) {
        return makeError(ErrorCode::BadTag, QRF_HDR_TAG, "the file does not begin with the tag \"F0HG\"");
    }
    // The two forms may not be mixed: a tagged header must give the real frame header size, while
    // one whose four tag bytes are zero, accepted only with acceptUntagged, must give 0.
    const uint32_t wantFrameHeaderSize = tagged ? kFrameHeaderSize : 0;
    if (h.frameHeaderSize != wantFrameHeaderSize) {
        return makeError(ErrorCode::BadFrameHeaderSize, QRF_HDR_FRAME_HEADER_SIZE,
                         "frame header size " + std::to_string(h.frameHeaderSize) + ", expected " +
                             std::to_string(wantFrameHeaderSize));
    }
    if (h.firstRecordOffset != kHeaderSize) {
        return makeError(ErrorCode::BadRecordOffset, QRF_HDR_FIRST_RECORD,
                         "first record offset " + std::to_string(h.firstRecordOffset) + ", expected 128");
    }
    return Error{};
}

// Runs from the cheapest check to the full walk over the records, and each step relies on the ones
// before: the size bounds the index offset, the offset bounds the entry bytes, and the entries are
// then matched against the records. It returns at the first mismatch and may leave layout partly
// filled, so only an ok result makes layout usable.
Error checkFile(ByteSource& source, const ReadOptions& options, FileLayout& layout) {
    const uint64_t size = source.size();
    if (size < kHeaderSize) {
        return makeError(ErrorCode::TooShort, 0,
                         "the file has " + std::to_string(size) + " bytes, fewer than its 128-byte header");
    }
    if (!source.readAt(0, layout.rawHeader, kHeaderSize)) {
        return makeError(ErrorCode::ReadFailed, 0, "the header could not be read");
    }
    const Header h = decodeHeader(layout.rawHeader);
    layout.header = h;
    Error error = checkHeaderFields(h, options);
    if (!error.ok()) return error;
    // Tested before the size comparison, because a provisional header gives size 0 and would
    // otherwise be reported as a mere size mismatch.
    if (h.provisional()) {
        return makeError(ErrorCode::Incomplete, QRF_HDR_FILE_SIZE,
                         "the header is provisional (size 0, no index): the recording was interrupted");
    }
    // Equality with a 32-bit field also means that a file getting past this point has offsets that
    // fit in 32 bits.
    if (h.fileSize != size) {
        return makeError(ErrorCode::SizeMismatch, QRF_HDR_FILE_SIZE,
                         "the header gives a size of " + std::to_string(h.fileSize) + " bytes, the file has " +
                             std::to_string(size));
    }
    // An index offset of exactly 128 is allowed and means a file without records. The sum is made
    // in 64 bits, since an offset near 4294967295 would wrap in 32 bits and pass.
    if (h.indexOffset < kHeaderSize || uint64_t{h.indexOffset} + kIndexHeadSize > size) {
        return makeError(ErrorCode::BadIndexOffset, QRF_HDR_INDEX_OFFSET,
                         "index offset " + std::to_string(h.indexOffset) + " is outside the file's " +
                             std::to_string(kHeaderSize) + ".." + std::to_string(size - kIndexHeadSize));
    }

    uint8_t head[kIndexHeadSize];
    if (!source.readAt(h.indexOffset, head, sizeof head)) {
        return makeError(ErrorCode::ReadFailed, h.indexOffset, "the index block could not be read");
    }
    const uint32_t headSize = Bytes_getLe32(head + QRF_IDX_HEAD_SIZE);
    const uint32_t count = Bytes_getLe32(head + QRF_IDX_COUNT);
    if (headSize != kIndexHeadSize) {
        return makeError(ErrorCode::BadIndexHead, h.indexOffset,
                         "index head size " + std::to_string(headSize) + ", expected 16");
    }
    // Cannot go below zero, because the offset check left room for the index head. With an index
    // at 1000 in a file of 1040 bytes, 1040 - 1000 - 16 leaves 24 bytes, so the count must be 3.
    // The entries have to fill the rest of the file exactly; the limit on count also keeps the
    // allocation below to 204800 bytes.
    const uint64_t entryBytes = size - h.indexOffset - kIndexHeadSize;
    if (count > kMaxIndexEntries || uint64_t{count} * kIndexEntrySize != entryBytes) {
        return makeError(ErrorCode::BadIndexCount, h.indexOffset + QRF_IDX_COUNT,
                         "index entry count " + std::to_string(count) + " does not fit the " +
                             std::to_string(entryBytes) + " bytes after the index head (at most 25600 entries)");
    }
    std::vector<uint8_t> entries(entryBytes);
    if (!source.readAt(uint64_t{h.indexOffset} + kIndexHeadSize, entries.data(), entries.size())) {
        return makeError(ErrorCode::ReadFailed, h.indexOffset, "the index entries could not be read");
    }
    layout.index.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        layout.index[i] = IndexEntry{Bytes_getLe32(&entries[i * kIndexEntrySize]),
                                     Bytes_getLe32(&entries[i * kIndexEntrySize + 4])};
    }

    // The records must tile 128 .. index offset, and the entries must name
    // records in file order with their timestamps.
    uint64_t position = kHeaderSize;
    uint32_t frames = 0;
    uint32_t keyFrames = 0;
    uint32_t firstTimestamp = 0, lastTimestamp = 0;
    size_t nextEntry = 0;
    std::vector<uint8_t> scratch;
    // Each pass takes one record and moves position to its end, so the loop ends normally only
    // when the last record stops exactly at the index offset; a record that stops short or runs
    // over shows up as an overrun.
    while (position < h.indexOffset) {
        if (position + kFrameHeaderSize > h.indexOffset) {
            return makeError(ErrorCode::RecordOverrun, position,
                             "the frame header at " + std::to_string(position) + " runs past the index block at " +
                                 std::to_string(h.indexOffset));
        }
        const uint8_t* bytes = source.view(position, kFrameHeaderSize, scratch);
        if (bytes == nullptr) return makeError(ErrorCode::ReadFailed, position, "a frame header could not be read");
        const FrameHeader frame = decodeFrameHeader(bytes);
        const uint64_t end = position + frame.recordSize();
        if (end > h.indexOffset) {
            return makeError(ErrorCode::RecordOverrun, position,
                             "the record at " + std::to_string(position) + " (" + std::to_string(frame.recordSize()) +
                                 " bytes) runs past the index block at " + std::to_string(h.indexOffset));
        }
        // Entries are consumed in step with the records. One that names no record start, repeats
        // an offset or is out of order never matches again, so nextEntry stays on it and the test
        // after the loop reports it. With records at 128, 1128 and 2128 and entries for 128 and
        // 2000, nextEntry stops at 1.
        if (nextEntry < layout.index.size() && layout.index[nextEntry].offset == position) {
            if (layout.index[nextEntry].timestamp != frame.timestamp) {
                return makeError(ErrorCode::BadIndexEntry, uint64_t{h.indexOffset} + kIndexHeadSize + nextEntry * 8,
                                 "index entry " + std::to_string(nextEntry) + " gives timestamp " +
                                     std::to_string(layout.index[nextEntry].timestamp) + ", the record at " +
                                     std::to_string(position) + " has " + std::to_string(frame.timestamp));
            }
            if (frame.keyFrameFlag == 0) {
                return makeError(ErrorCode::BadIndexEntry, uint64_t{h.indexOffset} + kIndexHeadSize + nextEntry * 8,
                                 "index entry " + std::to_string(nextEntry) + " names the record at " +
                                     std::to_string(position) + ", which is not a key frame");
            }
            ++nextEntry;
        }
        // A recording has to open with a key frame. The flag is tested apart from the index, so
        // the rule also holds when the index is empty.
        if (frames == 0) {
            if (frame.keyFrameFlag == 0) {
                return makeError(ErrorCode::FirstNotKeyFrame, position, "the first frame record is not a key frame");
            }
            firstTimestamp = frame.timestamp;
        }
        if (frame.keyFrameFlag != 0) ++keyFrames;
        lastTimestamp = frame.timestamp;
        if (options.keepFrameHeaders) layout.headers.push_back(frame);
        position = end;
        ++frames;
    }
    // nextEntry is below the index size here, as it only advances past entries that exist, so
    // reading that entry for the message is in range.
    if (nextEntry != layout.index.size()) {
        return makeError(ErrorCode::BadIndexEntry, uint64_t{h.indexOffset} + kIndexHeadSize + nextEntry * 8,
                         "index entry " + std::to_string(nextEntry) + " (offset " +
                             std::to_string(layout.index[nextEntry].offset) +
                             ") does not name a frame record in file order");
    }
    // By now every entry is matched to a key frame of its own, so comparing counts is enough to
    // find key frames missing from the index. The index has a fixed capacity: a file with 30000
    // key frames must have 25600 entries, one with 40 must have 40.
    const uint32_t indexed = std::min(keyFrames, kMaxIndexEntries);
    if (layout.index.size() != indexed) {
        return makeError(ErrorCode::BadIndexCount, h.indexOffset + QRF_IDX_COUNT,
                         "the index has " + std::to_string(layout.index.size()) + " entries, the records hold " +
                             std::to_string(indexed) + " key frames to index");
    }
    // A file without records has nothing to compare its timestamps with, so only the duration test
    // below applies to it.
    if (frames > 0 && (h.firstTimestamp != firstTimestamp || h.lastTimestamp != lastTimestamp)) {
        return makeError(ErrorCode::BadTimes, QRF_HDR_FIRST_TIMESTAMP,
                         "the header gives timestamps " + std::to_string(h.firstTimestamp) + ".." +
                             std::to_string(h.lastTimestamp) + ", the records run " + std::to_string(firstTimestamp) +
                             ".." + std::to_string(lastTimestamp));
    }
    // The difference is taken modulo 2^32, so a recording whose timestamps wrap still passes:
    // first 4294967290 and last 10 give a duration of 16.
    if (h.duration != static_cast<uint32_t>(h.lastTimestamp - h.firstTimestamp)) {
        return makeError(ErrorCode::BadTimes, QRF_HDR_DURATION,
                         "the header duration " + std::to_string(h.duration) + " is not its last minus its first timestamp");
    }
    layout.frameCount = frames;
    layout.recordsEnd = h.indexOffset;
    return Error{};
}

// Unlike checkFile(), this treats a bad or unreadable record as the end of the usable part, not as
// an error. Even a file with no whole record gives an ok result, with frameCount 0 and recordsEnd
// 128. It leaves layout.index empty and does not compare sizes, counts or timestamps with the
// header.
Error scanCutFile(ByteSource& source, const ReadOptions& options, FileLayout& layout) {
    const uint64_t size = source.size();
    if (size < kHeaderSize || !source.readAt(0, layout.rawHeader, kHeaderSize)) {
        return makeError(ErrorCode::TooShort, 0,
                         "the file has " + std::to_string(size) + " bytes, fewer than its 128-byte header");
    }
    layout.header = decodeHeader(layout.rawHeader);
    Error error = checkHeaderFields(layout.header, options);
    if (!error.ok()) return error;
    const Header& h = layout.header;
    // An index block that the header names and that lies inside the file
    // ends the records; otherwise the file's end does.
    const uint64_t limit = h.indexOffset > kHeaderSize && h.indexOffset <= size ? h.indexOffset : size;
    uint64_t position = kHeaderSize;
    uint32_t frames = 0;
    std::vector<uint8_t> scratch;
    static const uint8_t kZeros[kFrameHeaderSize] = {};
    // Only records that fit wholly below limit count. With limit 5000 and a record at 4800 that
    // needs 300 bytes, the scan stops and recordsEnd stays 4800.
    while (position + kFrameHeaderSize <= limit) {
        const uint8_t* bytes = source.view(position, kFrameHeaderSize, scratch);
        // A header of nothing but zeros would decode to zero lengths and pass the size test, so a
        // zero-filled tail would be counted as a run of empty records.
        if (bytes == nullptr || std::memcmp(bytes, kZeros, kFrameHeaderSize) == 0) break;
        const FrameHeader frame = decodeFrameHeader(bytes);
        if (position + frame.recordSize() > limit) break;
        // Keeps the rule checkFile() applies to the first record; without a key frame at the start
        // the scan gives no records at all.
        if (frames == 0 && frame.keyFrameFlag == 0) break;
        if (options.keepFrameHeaders) layout.headers.push_back(frame);
        position += frame.recordSize();
        ++frames;
    }
    layout.frameCount = frames;
    layout.recordsEnd = position;
    return Error{};
}

// State behind one Reader. While open is true, cursor is the start of a record or equals
// layout.recordsEnd, and placeIndex is either the number of the record at cursor among the kept
// headers or their count, which means that they are not used.
struct Reader::Impl {
    ByteSource source;
    FileLayout layout;
    uint64_t cursor = kHeaderSize;
    std::vector<uint8_t> scratch;
    size_t placeIndex = 0;  // of the next kept header nextPlace() gives
    bool open = false;

    // Expects an opened source and open already false, as the open functions leave them after
    // close(). A file that fails the full check gets a second try as a cut one when acceptCut is
    // set; if that fails too, the source is closed and the Reader stays closed.
    Error finishOpen(const ReadOptions& options) {
        layout = FileLayout{};
        Error error = checkFile(source, options, layout);
        // A read failure says nothing about where the file was cut, so it is returned as it is and
        // not turned into a shorter file.
        if (!error.ok() && options.acceptCut && error.code != ErrorCode::ReadFailed) {
            const Error refusal = error;
            // The failed check may have left index entries and kept headers behind; the scan
            // appends headers and never clears the index, so it needs an empty layout. The first
            // error is saved before, as the scan overwrites it and its text becomes cutReason.
            layout = FileLayout{};
            error = scanCutFile(source, options, layout);
            layout.cutReason = refusal.message;
            layout.cutOffset = refusal.offset;
        }
        if (!error.ok()) {
            source.close();
            return error;
        }
        cursor = kHeaderSize;
        placeIndex = 0;
        open = true;
        return error;
    }
};

Reader::Reader() : impl_(new Impl) {}
// The destructor and the moves are defined here, after Impl, because deleting an Impl needs its
// complete type.
Reader::~Reader() = default;
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;

Error Reader::openReadFunction(ReadFunction read, uint64_t size, const ReadOptions& options) {
    // A Reader that was moved from has no Impl; a fresh one makes it usable again. The close()
    // that follows drops the earlier file before source is given new input, so a failed open does
    // not leave the old file readable.
    if (!impl_) impl_.reset(new Impl);
    close();
    impl_->source.openFunction(std::move(read), size);
    return impl_->finishOpen(options);
}

Error Reader::open(const std::string& path, const ReadOptions& options) {
    if (!impl_) impl_.reset(new Impl);
    close();
    if (!impl_->source.openFile(path)) {
        return makeError(ErrorCode::OpenFailed, 0, "cannot open " + path);
    }
    return impl_->finishOpen(options);
}

Error Reader::openMemory(const void* data, size_t size, const ReadOptions& options) {
    if (!impl_) impl_.reset(new Impl);
    close();
    impl_->source.openMemory(data, size);
    return impl_->finishOpen(options);
}

// Replaces the layout, so what index(), header() and cutReason() referred to changes under a
// caller who kept the reference.
void Reader::close() {
    if (!impl_) return;
    impl_->source.close();
    impl_->open = false;
    impl_->layout = FileLayout{};
    impl_->cursor = kHeaderSize;
}

bool Reader::isOpen() const { return impl_ && impl_->open; }
// These accessors use impl_ without a test, so they must not be called on a Reader that was moved
// from until it is opened again; isOpen() may be.
const Header& Reader::header() const { return impl_->layout.header; }
const std::vector<IndexEntry>& Reader::index() const { return impl_->layout.index; }
uint32_t Reader::frameCount() const { return impl_->layout.frameCount; }
uint64_t Reader::size() const { return impl_->source.size(); }
const std::string& Reader::cutReason() const { return impl_->layout.cutReason; }
uint64_t Reader::cutOffset() const { return impl_->layout.cutOffset; }

void Reader::rewind() {
    if (impl_) {
        // Both values have to go back together: a cursor at the first record with a later
        // placeIndex would pair nextPlace() with the wrong header.
        impl_->cursor = kHeaderSize;
        impl_->placeIndex = 0;
    }
}

// False means either the end or a failure, and only a failure writes to error. As error is not
// cleared at the end, the caller should pass a fresh one to tell the two apart.
bool Reader::next(Frame& frame, Error* error) {
    if (!isOpen() || impl_->cursor >= impl_->layout.recordsEnd) return false;
    Impl& impl = *impl_;
    const uint64_t position = impl.cursor;
    // Two views are needed, since the record's size is known only from its header. The header is
    // decoded before the second view, which gets the same scratch buffer and may overwrite the
    // first bytes.
    const uint8_t* bytes = impl.source.view(position, kFrameHeaderSize, impl.scratch);
    FrameHeader header{};
    if (bytes != nullptr) header = decodeFrameHeader(bytes);
    // The sizes were checked at open; a file that changed since then reads short.
    const uint8_t* record =
        bytes != nullptr ? impl.source.view(position, static_cast<size_t>(header.recordSize()), impl.scratch) : nullptr;
    if (record == nullptr || position + header.recordSize() > impl.layout.recordsEnd) {
        if (error != nullptr) {
            *error = makeError(ErrorCode::ReadFailed, position,
                               "the record at " + std::to_string(position) + " could not be read");
        }
        // Moves to the end so that later calls return false at once instead of failing on the same
        // record again; rewind() or seek() starts anew.
        impl.cursor = impl.layout.recordsEnd;
        return false;
    }
    frame.offset = static_cast<uint32_t>(position);
    frame.header = header;
    const uint8_t* data = record + kFrameHeaderSize;
    // The three views share the bytes of one record and may lie in impl.scratch, which the
    // following call uses again, so a caller must copy what it wants to keep.
    frame.record = ByteView{record, static_cast<size_t>(header.recordSize())};
    frame.video = ByteView{data, header.videoLength};
    frame.audio = ByteView{data + header.videoLength, header.audioLength};
    frame.videoOffset = position + kFrameHeaderSize;
    frame.audioOffset = frame.videoOffset + header.videoLength;
    impl.cursor = position + header.recordSize();
    // Keeps the kept headers in step with cursor, so that calls to next() and nextPlace() can be
    // mixed. After a seek() placeIndex is already at the end and stays there.
    if (impl.placeIndex < impl.layout.headers.size()) ++impl.placeIndex;
    return true;
}

// Gives the same sizes and offsets as next() but reads no frame data: with keepFrameHeaders it
// need not touch the source at all, otherwise it reads just the frame header.
bool Reader::nextPlace(Frame& frame, Error* error) {
    if (!isOpen() || impl_->cursor >= impl_->layout.recordsEnd) return false;
    Impl& impl = *impl_;
    const uint64_t position = impl.cursor;
    FrameHeader header{};
    const uint8_t* bytes = nullptr;
    if (impl.placeIndex < impl.layout.headers.size()) {
        // Kept at open: the records tile the file, one header after another.
        header = impl.layout.headers[impl.placeIndex++];
        // Only marks the header as present for the null test below; the bytes are not decoded
        // through this pointer.
        bytes = reinterpret_cast<const uint8_t*>(&header);
    } else {
        bytes = impl.source.view(position, kFrameHeaderSize, impl.scratch);
        if (bytes != nullptr) header = decodeFrameHeader(bytes);
    }
    if (bytes == nullptr || position + header.recordSize() > impl.layout.recordsEnd) {
        if (error != nullptr) {
            *error = makeError(ErrorCode::ReadFailed, position,
                               "the record at " + std::to_string(position) + " could not be read");
        }
        impl.cursor = impl.layout.recordsEnd;
        return false;
    }
    frame.offset = static_cast<uint32_t>(position);
    frame.header = header;
    // The views carry lengths with null data, so callers must fetch the content themselves through
    // offset, videoOffset and audioOffset.
    frame.record = ByteView{nullptr, static_cast<size_t>(header.recordSize())};
    frame.video = ByteView{nullptr, header.videoLength};
    frame.audio = ByteView{nullptr, header.audioLength};
    frame.videoOffset = position + kFrameHeaderSize;
    frame.audioOffset = frame.videoOffset + header.videoLength;
    impl.cursor = position + header.recordSize();
    return true;
}

// Picks the last entry before the first one that is later than timestamp: with entries at 0, 1000
// and 2000, a seek to 1500 lands on 1000, and of equal timestamps the last is taken. A file opened
// as cut has an empty index, so seeking there gives NotFound. A failed seek leaves the cursor
// where it was.
Error Reader::seek(uint32_t timestamp, IndexEntry* found) {
    if (!isOpen()) return makeError(ErrorCode::NotFound, 0, "no file is open");
    const std::vector<IndexEntry>& index = impl_->layout.index;
    size_t chosen = index.size();
    for (size_t i = 0; i < index.size() && index[i].timestamp <= timestamp; ++i) chosen = i;
    if (chosen == index.size()) {
        return makeError(ErrorCode::NotFound, 0,
                         "no indexed frame at or before timestamp " + std::to_string(timestamp));
    }
    // checkFile() has matched this offset to the start of a key frame record, so next() can go on
    // from it directly.
    impl_->cursor = index[chosen].offset;
    impl_->placeIndex = impl_->layout.headers.size();  // the kept headers no longer follow the cursor
    if (found != nullptr) *found = index[chosen];
    return Error{};
}

}  // namespace qrf
}  // namespace zentap
