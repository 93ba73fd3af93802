// Reading asf files written by the asf recorder, whole or cut short
// (C++17, no exceptions).
//
// Internal to this project: the zentap tool and the tests read recordings
// through it. It is not installed, no library target of the CMake package
// carries it, and its interface may change in any release; the installed
// interface is zentap.h alone.
//
// An asf recording is the Header Object (Content Description, File
// Properties, Header Extension, one Stream Properties per stream: audio is
// stream 1, video stream 2), the 50-byte head of the Data Object, data
// packets of a fixed size (12000 bytes) holding payloads of media objects,
// and a Simple Index Object at the end.
//
// The reader walks the data packets once when it opens a file and gathers
// the payloads into frames: a video media object with the audio media
// object that follows it (one frame block of the recorder). A frame is kept
// when every byte of its objects lies in whole packets. In a cut file a
// packet that does not read (torn, or zeros or other bytes where the rest
// never reached the disk) is dropped with the frames it leaves unfinished,
// and the walk goes on at the next key frame that begins in a packet that
// reads whole.
//
// This library is linked statically by the tools and tests; it is not part
// of the recording library's C interface.
#ifndef ZENTAP_ASF_READER_HPP
#define ZENTAP_ASF_READER_HPP

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zentap {
namespace asf {

constexpr uint32_t kFilePropertiesOffset = 304;  // where the recorder places File Properties
constexpr uint32_t kCreationDateField = 48;      // Creation Date inside File Properties

enum class ErrorCode {
    Ok = 0,
    OpenFailed,   // the file could not be opened
    ReadFailed,   // reading the file failed
    NotAsf,       // no Header Object at the start
    BadHeader,    // a header object is malformed, or a stream is missing
    BadPacket,    // a data packet or a payload is malformed
    BadPayload,   // payloads do not put their media objects together
    Truncated,    // the file ends inside the header or a packet: a cut recording
    BadIndex,     // the Simple Index is malformed or does not end the file
    Incomplete,   // provisional header or counts that do not match: the recording was not stopped
    Unsupported,  // a data packet of a form the recorder never writes (other length types, one payload)
};

// Stable lower-case name of a code, e.g. "bad-packet".
const char* errorName(ErrorCode code);

struct Error {
    ErrorCode code = ErrorCode::Ok;
    uint64_t offset = 0;
    std::string message;

    bool ok() const { return code == ErrorCode::Ok; }
};

struct VideoStream {
    bool present = false;
    char compression[4] = {};  // "MP4S", "H264", or zeros
    uint32_t width = 0, height = 0;
};

struct AudioStream {
    bool present = false;
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint32_t bytesPerSecond = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
};

struct Layout {
    VideoStream video;
    AudioStream audio;
    uint64_t creationDate = 0;        // FILETIME of File Properties
    uint64_t creationDateOffset = 0;  // its file offset
    uint32_t preroll = 0;             // milliseconds
    uint32_t packetSize = 0;
    uint32_t headerSize = 0;          // Header Object and Data Object head
    uint64_t packets = 0;             // whole packets read
    bool complete = false;            // stopped normally: final header, counts, index
    uint32_t frames = 0;
    uint32_t keyFrames = 0;
    uint64_t wholeEnd = 0;            // file offset after the packet of the last whole frame
    uint64_t size = 0;
    std::string cutReason;
};

struct ByteView {
    const uint8_t* data = nullptr;
    size_t size = 0;
};

// The file's objects, packets and payloads as read, kept when
// ReadOptions::keepStructure asks for them (tests compare them with what a
// recorder was meant to write).
struct PayloadInfo {
    uint8_t streamByte;  // stream number, key-frame bit 0x80
    uint8_t objectNumber;
    uint32_t offset;      // into the media object
    uint32_t objectSize;
    uint32_t presentationTime;
    uint32_t length;
    uint64_t dataPosition;  // file offset of its bytes
};

struct PacketInfo {
    uint64_t position;
    uint16_t paddingLength;
    uint32_t sendTime;
    uint16_t duration;
    uint8_t payloadFlags;
    std::vector<PayloadInfo> payloads;
};

struct Structure {
    uint64_t headerObjectSize = 0;
    uint32_t headerObjectCount = 0;
    uint64_t filePropertiesPosition = 0;
    uint64_t fileSize = 0;          // File Properties fields
    uint64_t dataPacketsCount = 0;
    uint64_t playDuration = 0;
    uint64_t sendDuration = 0;
    uint32_t flags = 0;
    uint32_t maxBitrate = 0;
    uint64_t dataObjectSize = 0;    // Data Object fields
    uint64_t totalDataPackets = 0;
    std::vector<PacketInfo> packets;
    bool hasIndex = false;          // Simple Index
    uint64_t indexInterval = 0;
    uint32_t indexMaxPacketCount = 0;
    std::vector<std::pair<uint32_t, uint16_t>> indexEntries;  // (packet number, packet count)
};

// Where one media object of a frame lies.
struct ObjectPlace {
    bool present = false;
    bool keyFrame = false;     // the key-frame bit of its payloads
    uint8_t number = 0;        // media object number
    uint64_t firstPacket = 0;  // numbers of the packets holding its first and last payload
    uint64_t lastPacket = 0;
};

struct Frame {
    uint64_t offset = 0;            // file offset of the packet of its first payload
    uint64_t end = 0;               // file offset after the packet of its last payload
    uint32_t presentationTime = 0;  // of its objects, milliseconds (preroll included)
    uint32_t timestamp = 0;         // presentation time minus the preroll
    bool keyFrame = false;
    ByteView video;
    ByteView audio;
    ObjectPlace videoObject;
    ObjectPlace audioObject;
    uint64_t videoOffset = 0;  // file offset of the first payload bytes of the video (0: none)
    uint64_t audioOffset = 0;  // ... of the audio
};

struct ReadOptions {
    // Accept a recording that was cut short: the frames are those wholly in
    // whole packets.
    bool acceptCut = false;
    // Keep the objects, packets and payloads for structure().
    bool keepStructure = false;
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
    Error openMemory(const void* data, size_t size, const ReadOptions& options = {});
    // Reads through the caller's function: `read` copies `length` bytes at
    // `offset` to `out` and returns false when it cannot.
    using ReadFunction = std::function<bool(uint64_t offset, void* out, size_t length)>;
    Error openReadFunction(ReadFunction read, uint64_t size, const ReadOptions& options = {});
    void close();
    bool isOpen() const;

    const Layout& layout() const;
    const Structure& structure() const;  // filled with ReadOptions::keepStructure

    void rewind();
    bool next(Frame& frame, Error* error = nullptr);
    // As next(), without reading the bytes: the views have their sizes and no
    // data. For listing frames at the cost of the walk alone.
    bool nextPlace(Frame& frame);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace asf
}  // namespace zentap

#endif
