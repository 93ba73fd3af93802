// Cuts a video elementary stream into frames: H.264 Annex B byte streams into
// access units, MPEG-4 Part 2 streams into VOPs. Headers that precede a
// picture (parameter sets, SEI, VOS/VO/VOL/GOV headers) travel with it.
// The input is read in large blocks and never sought, so it may be a pipe, a
// FIFO or standard input; memory holds at most the largest frame plus one
// block, whatever the size of the input.
#ifndef ZENTAP_TOOL_ES_READER_H
#define ZENTAP_TOOL_ES_READER_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "cli/frame_rate.h"
#include "cli/input_file.h"
#include "cli/large_buffer.h"

namespace zentap_tool {

enum class VideoCodec { Unknown, H264, Mpeg4Part2 };

const char* VideoCodec_name(VideoCodec codec);  // "H.264", "MPEG-4 Part 2"

struct PictureSize {
    uint32_t width = 0;
    uint32_t height = 0;
    bool known() const { return width != 0 && height != 0; }
};

// Picture size of an H.264 sequence parameter set, cropping applied. `nal`
// starts at the NAL header byte and may hold emulation prevention bytes.
// Returns false with `problem` set when the set is cut short or malformed.
// `rate`, when given, receives the frame rate of the VUI timing information
// (time_scale / (2 * num_units_in_tick)), or stays unknown without it.
bool H264_parseSps(const uint8_t* nal, size_t size, PictureSize& picture, std::string& problem,
                   FrameRate* rate = nullptr);

// Picture size of an MPEG-4 Part 2 video object layer header; `payload`
// starts right after the 00 00 01 2x start code. `rate`, when given, receives
// vop_time_increment_resolution / fixed_vop_time_increment of a VOL with a
// fixed VOP rate, or stays unknown.
bool Mpeg4_parseVol(const uint8_t* payload, size_t size, PictureSize& picture, std::string& problem,
                    FrameRate* rate = nullptr);

// Codec of a stream from its first bytes: Unknown unless the bytes begin
// (after optional zero bytes) with a start code. A start code value of 0x80
// or more cannot be an H.264 NAL header, so any such value among the start
// codes seen marks MPEG-4 Part 2.
VideoCodec Es_detectCodec(const uint8_t* data, size_t size);

// The frame lies in the reader's buffer with room around it, so that a frame
// block can be formed in place: the kHeadroom bytes before `data` may be
// overwritten for good, and up to kTailroom bytes after its end may be
// overwritten if they are put back before the next call of next().
// With trackArrival(): the read of the input that brought a frame's picture
// (its first slice, or its VOP, up to the byte after the unit header).
struct ReadTiming {
    uint64_t ms = 0;         // when the read returned, monotonic milliseconds
    bool waited = false;     // the input was empty when the read began: its data came in while the tool waited
    uint64_t waitedMs = 0;   // how long it waited
    uint32_t frames = 1;     // pictures that read brought
    uint32_t index = 0;      // this frame's place among them, from 0
};

struct AccessUnit {
    uint8_t* data = nullptr;  // valid until the next call of next()
    size_t size = 0;
    uint64_t offset = 0;    // file offset of its first byte
    bool keyFrame = false;  // IDR access unit, or I-VOP
    uint64_t arrivalMs = 0;  // with trackArrival(): when its first byte was read, monotonic milliseconds
    ReadTiming read;         // with trackArrival()
};

// Milliseconds of the monotonic clock.
uint64_t Clock_monotonicMs();

class EsReader {
public:
    static constexpr size_t kReadBlock = size_t{1} << 20;
    static constexpr size_t kHeadroom = 16;     // a frame block header
    static constexpr size_t kTailroom = 65535;  // the most audio one block carries
    // The most a frame block can carry: its length travels as a signed 32-bit count.
    static constexpr size_t kMaxFrameSize = 0x7FFFFFFF - kHeadroom - kTailroom;
    // What the record command allows by default: ample for any picture, and
    // a stream that never sends another start code fails at 32 MiB instead of
    // filling the memory.
    static constexpr size_t kDefaultFrameLimit = size_t{32} << 20;

    // A frame still growing past `frameLimit` bytes ends the stream with an
    // error, so that memory stays bounded whatever the input: the buffer
    // never exceeds frameLimit + kReadBlock + kTailroom + kHeadroom bytes, and
    // while it grows the old and the new one are held together.
    explicit EsReader(size_t frameLimit = kMaxFrameSize) : frameLimit_(frameLimit) {}
    ~EsReader();
    EsReader(const EsReader&) = delete;
    EsReader& operator=(const EsReader&) = delete;

    // Opens the file ("-": standard input) and tells its codec; false with
    // problem() set when it cannot be read or is not an elementary stream of
    // either kind. A FIFO blocks here until its writer has sent a first block.
    bool open(const std::string& path) { return openInput(path) && readHead(); }
    // open() in two steps, so that every input of a recording is open before
    // any is read: openInput() does not wait for a FIFO's writer, readHead()
    // does and tells the codec.
    bool openInput(const std::string& path);
    bool readHead();
    // Stamps every frame with the time its first byte was read (for live
    // input, where that time is the camera's clock). Call before open().
    void trackArrival() { trackArrival_ = true; }
    // Ends the stream at this time of the monotonic clock (milliseconds) as
    // a stop request would, even while the input sends nothing; 0: never.
    void setDeadline(uint64_t monotonicMs) { deadlineMs_ = monotonicMs; }
    bool reachedDeadline() const { return deadlineReached_; }
    // 1: `unit` holds the next frame; 0: end of the stream; -1: error, see
    // problem(). After a stop request (see system.h) the stream ends where it
    // was read up to: the whole frames in the buffer come out, the last one,
    // which may be cut short, does not. A stream that ends inside the units
    // that lead a frame (parameter sets, a delimiter, a GOV header, a start
    // code cut short) ends with the frame before them; warning() says what
    // was left out.
    int next(AccessUnit& unit);
    // What the end of the stream left out ("" when nothing was), and how
    // many bytes: the frames handed out and these make up the stream.
    const std::string& warning() const { return warning_; }
    uint64_t bytesLeftOut() const { return leftOut_; }

    VideoCodec codec() const { return codec_; }
    // Size from the latest sequence parameter set or VOL header seen so far.
    const PictureSize& pictureSize() const { return picture_; }
    // Why the latest parameter set or VOL header could not be read ("" if it could).
    const std::string& headerProblem() const { return headerProblem_; }
    // Frame rate from the timing information of the latest header that had it.
    const FrameRate& frameRate() const { return rate_; }
    const std::string& problem() const { return problem_; }
    // Size of a regular file; 0 for a pipe, FIFO or device, whose size is unknown.
    uint64_t fileSize() const { return input_.size(); }
    uint64_t bytesConsumed() const { return offsetOf(begin_); }

private:
    bool fill();  // reads one more block; false at end of file or on error
    bool makeRoom();   // room for a block behind end_; false (failed) when the frame cannot grow
    // Counts in a read's result; false at its end or on error. `waited`: the
    // input was empty when the read was asked for, at `askedMs`.
    bool tookRead(int64_t got, int error, bool waited, uint64_t askedMs);
    bool inputWithin(uint64_t milliseconds) const;  // false when nothing comes in that time
    bool findStartCode(size_t& at);
    void endNal(size_t end);
    bool startsNewFrame(size_t startCode) const;
    void takeNal(size_t startCode);
    bool needsPayloadByte(uint8_t value) const;
    void emit(AccessUnit& unit, size_t end);  // the frame from begin_ to end
    size_t backOverZeros(size_t startCode) const;
    int fail(const std::string& problem);
    int endTorn(size_t from, const char* where);  // end of stream; the bytes from `from` on are left out
    uint32_t countPictures(size_t from, size_t to) const;  // picture starts completed by bytes [from, to)
    uint64_t offsetOf(size_t at) const { return base_ + at - kHeadroom; }

    size_t frameLimit_;
    InputFile input_;
    int descriptor_ = -1;
    VideoCodec codec_ = VideoCodec::Unknown;
    LargeBuffer buffer_;
    uint64_t base_ = 0;  // file offset of buffer_[kHeadroom]
    size_t end_ = 0;         // valid bytes in buffer_
    size_t begin_ = 0;       // first byte of the frame being gathered
    size_t scan_ = 0;        // where the search for the next start code resumes
    size_t nalPayload_ = 0;  // first byte after the current NAL's start code
    bool haveNal_ = false;
    bool nalIsHeader_ = false;  // the current NAL is an SPS or VOL header
    bool seenPicture_ = false;
    bool keyFrame_ = false;
    bool eof_ = false;
    bool stopped_ = false;  // a stop request ended a read
    bool failed_ = false;
    bool ended_ = false;  // a torn tail ended the stream
    uint64_t leftOut_ = 0;  // bytes of that tail
    bool trackArrival_ = false;
    uint64_t pictureAt_ = 0;  // file offset after the unit header of the frame's picture
    uint64_t deadlineMs_ = 0;
    bool deadlineReached_ = false;
    // Reads not yet passed by the frames handed out: the file offset where
    // each ends, when it returned, whether it waited, the pictures it
    // brought and how many of them have been handed out.
    struct Arrival {
        uint64_t end;
        uint64_t ms;
        bool waited;
        uint64_t waitedMs;
        uint32_t pictures;
        uint32_t handedOut;
    };
    std::deque<Arrival> arrivals_;
    PictureSize picture_;
    FrameRate rate_;
    std::string headerProblem_;
    std::string problem_;
    std::string warning_;
};

}  // namespace zentap_tool

#endif
