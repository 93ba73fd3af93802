// Reading avi files written by the avi recorder, whole or cut short
// (C++17, no exceptions).
//
// Internal to this project: the zentap tool and the tests read recordings
// through it. It is not installed, no library target of the CMake package
// carries it, and its interface may change in any release; the installed
// interface is zentap.h alone.
//
// An avi recording is a RIFF "AVI " with the header list "hdrl" (the main
// header and one "strl" per stream), a movie list "movi" of chunks ("00dc"
// video, "01wb" audio when video was set up first) and the legacy index
// "idx1"; beyond 1 GiB further RIFF "AVIX" follow, each with a movie list, and
// every movie list ends with one OpenDML standard index "ix##" per stream.
//
// The reader walks the chunk headers once when it opens a file and pairs
// them into frames: a video chunk with the audio chunk that follows it (one
// frame block of the recorder), across the end of a RIFF where the audio
// opens the next one's movie list. A video chunk of 0 bytes is an empty slot:
// it takes its place in time but is no frame, unless audio follows it (a
// block that carried only audio). Key-frame flags come from the indexes; in
// the part of a cut file that no index covers yet, from the video bytes
// (an H.264 IDR picture, an MPEG-4 I-VOP).
//
// This library is linked statically by the tools and tests; it is not part
// of the recording library's C interface.
//
//   zentap::avi::Reader reader;
//   zentap::avi::Error error = reader.open("camera.avi");
//   zentap::avi::Frame frame;
//   while (reader.next(frame)) use(frame.timestamp, frame.video, frame.audio);
#ifndef ZENTAP_AVI_READER_HPP
#define ZENTAP_AVI_READER_HPP

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zentap {
namespace avi {

// Layout of the format as the recorder writes it (the reader checks these
// against the writer's own constants at compile time).
constexpr uint32_t kChunkHeadSize = 8;                 // fourcc, size
constexpr uint32_t kRiffHeadSize = 12;                 // "RIFF" or "LIST", size, form or list type
constexpr uint32_t kMainHeaderSize = 56;               // "avih"
constexpr uint32_t kStreamHeaderMinSize = 48;          // "strh" up to its sample size
constexpr uint32_t kSuperIndexHeadSize = 24;           // "indx" data before its entries
constexpr uint32_t kSuperIndexEntrySize = 16;
constexpr uint32_t kSuperIndexPlaceholderSize = 4120;  // "indx" or "JUNK" in every stream list
constexpr uint32_t kOdmlHeaderSize = 248;              // "dmlh"
constexpr uint32_t kOdmlPlaceholderSize = 260;         // "odml" list or "JUNK" after the stream lists
constexpr uint32_t kStdIndexHeadSize = 24;             // "ix##" data before its entries
constexpr uint32_t kStdIndexEntrySize = 8;
constexpr uint32_t kIdx1EntrySize = 16;
constexpr uint32_t kKeyFrameFlag = 0x10;               // "idx1" entry flags
constexpr uint32_t kNotKeyFrameBit = 0x80000000u;      // standard index entry sizes
constexpr uint32_t kHasIndexFlag = 0x10;               // "avih" flags
// A new RIFF begins before a chunk that would start more than this far past
// the current RIFF's form type, so every offset inside a RIFF fits 32 bits.
constexpr uint64_t kRiffSplitSize = 0x40000000;

enum class ErrorCode {
    Ok = 0,
    OpenFailed,   // the file could not be opened
    ReadFailed,   // reading the file failed
    NotAvi,       // no RIFF "AVI " at the start
    BadHeader,    // the header list, the main header or a stream header is malformed
    BadChunk,     // a chunk in the movie lists that is not a stream chunk, an index or a RIFF/LIST head
    Truncated,    // the file ends inside a chunk or before its structure is closed: a cut recording
    BadIndex,     // "idx1" or a standard index does not describe the chunks
    Incomplete,   // sizes or indexes still provisional: the recording was not stopped
};

// Stable lower-case name of a code, e.g. "bad-chunk".
const char* errorName(ErrorCode code);

struct Error {
    ErrorCode code = ErrorCode::Ok;
    uint64_t offset = 0;   // file offset where the problem was found
    std::string message;   // one line for people, without a trailing newline

    bool ok() const { return code == ErrorCode::Ok; }
};

struct VideoStream {
    bool present = false;
    uint32_t number = 0;           // stream number of its chunks ("00dc": 0)
    char compression[4] = {};      // "H264", "MP4S", ...
    uint32_t width = 0, height = 0;
    uint32_t rate = 0, scale = 0;  // frames per second = rate / scale
};

struct AudioStream {
    bool present = false;
    uint32_t number = 0;
    uint16_t formatTag = 0;  // 6: A-law
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint32_t bytesPerSecond = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
};

// What the walk over the file found.
struct Layout {
    VideoStream video;
    AudioStream audio;
    uint32_t riffCount = 0;       // RIFFs begun
    bool complete = false;        // stopped normally: every size and index in place
    uint32_t frames = 0;          // frames (empty slots not counted)
    uint32_t keyFrames = 0;
    uint32_t slots = 0;           // video chunks, empty ones included
    uint64_t wholeEnd = 0;        // file offset after the last whole frame
    uint64_t size = 0;            // bytes of the file
    std::string cutReason;        // for a cut file: where and why the walk stopped
};

struct ByteView {
    const uint8_t* data = nullptr;
    size_t size = 0;
};

// One frame. The views stay valid until the next call of next(), rewind()
// or open() on the same reader.
struct Frame {
    uint64_t offset = 0;     // file offset of its first chunk
    uint64_t end = 0;        // file offset after its last chunk (pad byte included)
    uint32_t slot = 0;       // video chunks before it, empty ones included
    uint32_t timestamp = 0;  // slot times the frame duration, milliseconds
    bool keyFrame = false;
    ByteView video;
    ByteView audio;
    uint64_t videoOffset = 0;  // file offset of the video bytes (0: none)
    uint64_t audioOffset = 0;  // ... of the audio bytes
};

struct ReadOptions {
    // Accept a recording that was cut short (no trailer, a chunk cut off,
    // provisional sizes): the frames are those wholly on disk. Bytes that
    // begin no chunk end the walk, and the frame whose last chunk runs into
    // them goes too unless zeros begin right after its last byte; a header
    // list cut past the video stream's list gives the streams it describes.
    bool acceptCut = false;
};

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
    const Layout& layout() const;

    // Places the cursor before the first frame.
    void rewind();
    // Reads the frame at the cursor and advances. False after the last frame
    // or on a read error (then *error is set when given).
    bool next(Frame& frame, Error* error = nullptr);
    // As next(), without reading the bytes: the views have their sizes and no
    // data. For listing frames at the cost of the walk alone.
    bool nextPlace(Frame& frame);

private:
    Error openSource(const ReadOptions& options);  // the file or function source set up
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The structure exactly as the avi recorder lays it out, for any number of
// streams: RIFF "AVI " then "AVIX" RIFFs tiling the file; the header list
// with the main header, per stream "strh", "strf" and the 4120-byte super
// index ("indx" with several RIFFs, else "JUNK") naming the stream's chunk
// id, then the 260-byte OpenDML list ("LIST" "odml" with several RIFFs,
// else "JUNK"); in every movie list the stream chunks, then (with several
// RIFFs) one standard index per stream describing its chunks, the super
// index slot of that RIFF pointing at it; "idx1" after the first movie list
// listing its chunks in file order. Stricter than Reader::open, which also
// reads files of other writers.
struct StructureChunk {
    int stream;
    uint64_t position;  // of its fourcc
    uint32_t size;
    bool keyFrame;      // from the standard index, or from "idx1" in a single-RIFF file
};

struct Structure {
    int riffCount = 0;
    int streamCount = 0;
    std::vector<std::vector<StructureChunk>> chunks;  // per stream, in file order
    std::vector<StructureChunk> firstRiffChunks;      // all streams, in file order
    uint32_t mainTotalFrames = 0;                     // "avih"
    std::vector<uint32_t> streamLengths;              // "strh" length fields
    bool odmlList = false;                            // the OpenDML header was activated
    uint32_t odmlTotalFrames = 0;
    uint32_t legacyEntries = 0;
};

Error checkStructure(const Reader::ReadFunction& read, uint64_t size, Structure& out);

// One chunk or list head as it stands in a file: `pos` is where its fourcc is.
struct ChunkHead {
    std::string id;
    uint32_t size = 0;
    uint64_t pos = 0;
    std::string listType;  // for "RIFF" and "LIST"
    uint64_t dataPos() const { return pos + kChunkHeadSize; }
    uint64_t end() const { return pos + kChunkHeadSize + size + (size & 1); }
};

// The chunk heads between `from` and `to`, in order, following sizes (pad
// bytes included); after a chunk that runs past `to` (or a head that cannot
// be read) it stops. childrenOf() gives those of a RIFF or LIST.
std::vector<ChunkHead> chunksIn(const Reader::ReadFunction& read, uint64_t from, uint64_t to);
std::vector<ChunkHead> childrenOf(const Reader::ReadFunction& read, const ChunkHead& list);

// Whether video bytes begin a key frame: an IDR picture (H.264 Annex B) or
// an intra-coded VOP (MPEG-4 Part 2). `compression` is the stream's fourcc.
bool videoIsKeyFrame(const char compression[4], const uint8_t* data, size_t size);

}  // namespace avi
}  // namespace zentap

#endif
