// Reading, checking and repairing qrf files (C++17, no exceptions).
//
// Internal to this project: the zentap tool and the tests read recordings
// through it. It is not installed, no library target of the CMake package
// carries it, and its interface may change in any release; the installed
// interface is zentap.h alone.
//
// A qrf file is a 128-byte header, the caller's frame blocks stored one after
// another from offset 128 (each a 16-byte frame header, the video bytes, the
// audio bytes), and an index block of key frames at the end:
//
//   0     header: tag "F0HG", 16, file size, duration, 128, index offset,
//         first and last timestamp, start date and time, audio and video
//         parameters (all little-endian)
//   128   frame records
//   idx   index block: 16, entry count n, 8 reserved bytes, n entries of
//         (record offset, timestamp)
//
// This library is linked statically by the tools and tests; it is not part
// of the recording library's C interface.
//
//   zentap::qrf::Reader reader;
//   zentap::qrf::Error error = reader.open("camera.qrf");
//   if (!error.ok()) { puts(error.message.c_str()); return; }
//   zentap::qrf::Frame frame;
//   while (reader.next(frame)) use(frame.header.timestamp, frame.video, frame.audio);
//
// An interrupted recording (its header still the provisional one, no index)
// is refused by Reader::open with ErrorCode::Incomplete; recoverFile() or
// repairInPlace() turn it into a complete file.
#ifndef ZENTAP_QRF_READER_HPP
#define ZENTAP_QRF_READER_HPP

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zentap {
namespace qrf {

// Layout of the format.
constexpr uint32_t kHeaderSize = 128;        // file header
constexpr uint32_t kFrameHeaderSize = 16;    // header of each frame record
constexpr uint32_t kIndexHeadSize = 16;      // head of the index block
constexpr uint32_t kIndexEntrySize = 8;      // (record offset, timestamp)
constexpr uint32_t kMaxIndexEntries = 25600; // entries a recorder writes at most
constexpr char kFileTag[4] = {'F', '0', 'H', 'G'};

enum class ErrorCode {
    Ok = 0,
    OpenFailed,          // the file could not be opened
    ReadFailed,          // reading the file failed (or it changed while read)
    WriteFailed,         // recovery could not write its output
    TooShort,            // shorter than the 128-byte header
    BadTag,              // the header does not begin with "F0HG"
    BadFrameHeaderSize,  // the header field at 4 is not 16
    BadRecordOffset,     // the header field at 16 (first record) is not 128
    Incomplete,          // provisional header (size 0, index offset 0): an interrupted recording
    SizeMismatch,        // the header's file size differs from the real size
    BadIndexOffset,      // the index block does not lie between the records and the end
    BadIndexHead,        // the index block's head size is not 16
    BadIndexCount,       // more than 25600 entries, or the entries do not fill the index block
    RecordOverrun,       // a frame record's lengths run past the start of the index block
    BadIndexEntry,       // an entry names no frame record or no key frame, or its timestamp differs from it
    FirstNotKeyFrame,    // the first frame record is not a key frame (a recording begins with one)
    BadTimes,            // the header's first or last timestamp or its duration disagrees with the records
    NotFound,            // seek: no indexed frame at or before the timestamp
};

// Stable lower-case name of a code, e.g. "bad-tag", for tools and messages.
const char* errorName(ErrorCode code);

struct Error {
    ErrorCode code = ErrorCode::Ok;
    uint64_t offset = 0;   // file offset where the problem was found
    std::string message;   // one line for people, without a trailing newline

    bool ok() const { return code == ErrorCode::Ok; }
};

struct StartTime {
    uint16_t year, month, day, dayOfWeek, hour, minute, second;  // header 32..45
};

struct AudioParams {
    uint32_t channels, sampleRate, bitRate, bitsPerSample;  // header 52, 56, 60, 68
};

struct VideoParams {
    uint32_t width, height;  // header 80, 84
};

// The 128-byte file header, decoded.
struct Header {
    uint8_t tag[4];              // "F0HG", or zeros when recorded without a video format
    uint32_t frameHeaderSize;    // 16 (0 without a video format)
    uint32_t fileSize;           // 0 in a provisional header
    uint32_t duration;           // last - first timestamp, modulo 2^32, milliseconds
    uint32_t firstRecordOffset;  // 128
    uint32_t indexOffset;        // 0 in a provisional header
    uint32_t firstTimestamp;
    uint32_t lastTimestamp;
    StartTime startTime;
    AudioParams audio;
    VideoParams video;

    bool provisional() const { return fileSize == 0 && indexOffset == 0; }
};

// Decodes 128 header bytes as they are, without checking them (for
// inspecting damaged files).
Header decodeHeader(const uint8_t* bytes);

// The 16-byte header of one frame record.
struct FrameHeader {
    uint32_t prefix;
    uint32_t videoLength;
    uint32_t timestamp;
    uint16_t audioLength;
    uint8_t keyFrameFlag;
    uint8_t spare;

    uint64_t recordSize() const { return uint64_t{kFrameHeaderSize} + videoLength + audioLength; }
};

// The one decoder of the 16-byte frame header (the library's frame block
// reader), for the reader, recovery and the inspector.
FrameHeader decodeFrameHeader(const uint8_t* bytes);

// Bytes owned by the reader (or by the caller's memory buffer).
struct ByteView {
    const uint8_t* data = nullptr;
    size_t size = 0;
};

// One frame record. The views stay valid until the next call of next(),
// seek(), rewind() or open() on the same reader.
struct Frame {
    uint32_t offset = 0;  // file offset of the record's frame header
    FrameHeader header{};
    ByteView video;
    ByteView audio;
    ByteView record;  // the whole record, header first: a frame block to send on as it is
    uint64_t videoOffset = 0;  // file offset of the video bytes
    uint64_t audioOffset = 0;  // ... of the audio bytes
};

struct IndexEntry {
    uint32_t offset;     // file offset of the indexed frame record
    uint32_t timestamp;  // its timestamp

    bool operator==(const IndexEntry& other) const {
        return offset == other.offset && timestamp == other.timestamp;
    }
};

struct ReadOptions {
    // Also accept a header whose tag and field at 4 are both zero, as written
    // by a recording started without a video format.
    bool acceptUntagged = false;
    // Accept a file that does not check whole (an interrupted or cut
    // recording, a wrong header or index): its frames are then the whole
    // records from offset 128 up to the first that does not read (a frame
    // header of zeros, lengths past the index block or the end of the file),
    // and cutReason() says why the file is not complete. Recovery keeps at
    // least these records.
    bool acceptCut = false;
    // Keep the frame headers read at open (12 bytes a record), so that
    // nextPlace() reads nothing more.
    bool keepFrameHeaders = false;
};

// Reads a complete qrf file. open() checks the whole structure before it
// succeeds, with the rules every tool applies (inspect, repair, convert):
// header fields, the index block, that the frame records tile the bytes from
// 128 to the index block exactly, that the first record is a key frame, that
// the header's first and last timestamps and duration are those of the
// records, and that the index lists every key frame (at most 25600) in file
// order with its timestamp. Files are read in pieces, never loaded whole.
class Reader {
public:
    Reader();
    ~Reader();
    Reader(Reader&&) noexcept;
    Reader& operator=(Reader&&) noexcept;
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    Error open(const std::string& path, const ReadOptions& options = {});
    // Reads from memory that the caller keeps valid while the reader uses it.
    Error openMemory(const void* data, size_t size, const ReadOptions& options = {});
    // Reads through the caller's function: `read` copies `length` bytes at
    // `offset` to `out` and returns false when it cannot.
    using ReadFunction = std::function<bool(uint64_t offset, void* out, size_t length)>;
    Error openReadFunction(ReadFunction read, uint64_t size, const ReadOptions& options = {});
    void close();
    bool isOpen() const;

    // Valid after a successful open.
    const Header& header() const;
    const std::vector<IndexEntry>& index() const;
    uint32_t frameCount() const;
    uint64_t size() const;  // bytes of the file or buffer
    // With ReadOptions::acceptCut: empty for a complete file, else the check
    // that failed (and the offset it names in cutOffset()).
    const std::string& cutReason() const;
    uint64_t cutOffset() const;

    // Places the cursor before the first frame record.
    void rewind();
    // Reads the record at the cursor and advances. Returns false after the
    // last record, or on a read error (then *error is set when given).
    bool next(Frame& frame, Error* error = nullptr);
    // As next(), reading the frame header alone: the views have their sizes
    // and no data.
    bool nextPlace(Frame& frame, Error* error = nullptr);
    // Places the cursor at the indexed frame for `timestamp`: walking the
    // index in order, the last entry before the first one whose timestamp is
    // greater. NotFound (cursor unchanged) when the first entry is already
    // later than `timestamp` or the index is empty.
    Error seek(uint32_t timestamp, IndexEntry* found = nullptr);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// What recovery found and wrote.
struct RecoveryReport {
    bool wasComplete = false;     // the input was already a complete file; nothing was changed
    bool wasProvisional = false;  // the input header was the provisional one (interrupted recording)
    uint32_t recordsKept = 0;     // frame records kept, from offset 128
    uint64_t recordBytesKept = 0; // their bytes
    uint64_t bytesDropped = 0;    // input bytes not kept (unreadable stretches, truncated tail, old index)
    std::string dropReason;       // the first unreadable record, or why the scan stopped, when bytes were dropped
    uint32_t gaps = 0;            // unreadable stretches stepped over inside the kept records
    uint32_t indexEntries = 0;    // entries of the rebuilt index
    uint32_t fileSize = 0;        // size of the complete file
    Header header{};              // its final header
};

// Recovery keeps the whole, consistent frame records from offset 128 (up to
// the old index block when the header names one that fits and an index
// block seems to begin there). At a record that cannot be read (a header
// whose lengths run past the end, a first record that is no key frame, a
// header of sixteen zero bytes, which is taken for a hole rather than an
// empty frame) it drops bytes up to the next plausible key frame: a whole
// key-frame record whose timestamp is at most one second before the last
// kept frame's, followed by another whole record no more than one second
// before it, or ending the records exactly. The kept records are joined, and
// recovery writes
// what a recorder would have written at stop for those records: the index
// block (the first record, then every key frame, at most 25600 entries) and
// the final header (file size, duration,
// index offset, first and last timestamps; tag, date, time and stream
// parameters kept). A file that Reader::open accepts counts as complete and
// is left as it is. A file shorter than its header cannot be recovered.

// Recovers from memory into `out` (a copy of the input when it was complete).
Error recoverMemory(const void* data, size_t size, std::vector<uint8_t>& out, RecoveryReport* report,
                    const ReadOptions& options = {});
// Writes the recovered file to `outputPath` (a copy when the input was
// complete). The paths must name different files.
Error recoverFile(const std::string& inputPath, const std::string& outputPath, RecoveryReport* report,
                  const ReadOptions& options = {});
// Repairs the file in place: cuts it after the kept records and writes the
// index block and the final header; a complete file is not touched.
Error repairInPlace(const std::string& path, RecoveryReport* report, const ReadOptions& options = {});
// Opens `reader` on the file recovery would write for `path` without
// writing it: the recovered header and index block are held in memory, the
// kept records read from the file itself, which is not changed. A file still
// being written opens up to its last whole frame record. A complete file
// opens as with Reader::open.
Error openRecovered(Reader& reader, const std::string& path, RecoveryReport* report = nullptr,
                    const ReadOptions& options = {});

}  // namespace qrf
}  // namespace zentap

#endif
