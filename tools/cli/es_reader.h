// Cuts a video elementary stream into frames: H.264 Annex B byte streams into
// access units, MPEG-4 Part 2 streams into VOPs. Headers that precede a
// picture (parameter sets, SEI, VOS/VO/VOL/GOV headers) travel with it.
// The file is read in large blocks; memory holds at most the largest frame
// plus one block, whatever the size of the input.
#ifndef ZENTAP_TOOL_ES_READER_H
#define ZENTAP_TOOL_ES_READER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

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
bool H264_parseSps(const uint8_t* nal, size_t size, PictureSize& picture, std::string& problem);

// Picture size of an MPEG-4 Part 2 video object layer header; `payload`
// starts right after the 00 00 01 2x start code.
bool Mpeg4_parseVol(const uint8_t* payload, size_t size, PictureSize& picture, std::string& problem);

// Codec of a stream from its first bytes: Unknown unless the bytes begin
// (after optional zero bytes) with a start code. A start code value of 0x80
// or more cannot be an H.264 NAL header, so any such value among the start
// codes seen marks MPEG-4 Part 2.
VideoCodec Es_detectCodec(const uint8_t* data, size_t size);

// The frame lies in the reader's buffer with room around it, so that a frame
// block can be formed in place: the kHeadroom bytes before `data` may be
// overwritten for good, and up to kTailroom bytes after its end may be
// overwritten if they are put back before the next call of next().
struct AccessUnit {
    uint8_t* data = nullptr;  // valid until the next call of next()
    size_t size = 0;
    uint64_t offset = 0;    // file offset of its first byte
    bool keyFrame = false;  // IDR access unit, or I-VOP
};

class EsReader {
public:
    static constexpr size_t kReadBlock = size_t{1} << 20;
    static constexpr size_t kHeadroom = 16;     // a frame block header
    static constexpr size_t kTailroom = 65535;  // the most audio one block carries
    // The most a frame block can carry: its length travels as a signed 32-bit count.
    static constexpr size_t kMaxFrameSize = 0x7FFFFFFF - kHeadroom - kTailroom;

    // A frame still growing past `frameLimit` bytes ends the stream with an
    // error, so that memory stays bounded whatever the input.
    explicit EsReader(size_t frameLimit = kMaxFrameSize) : frameLimit_(frameLimit) {}
    ~EsReader();
    EsReader(const EsReader&) = delete;
    EsReader& operator=(const EsReader&) = delete;

    // Opens the file and tells its codec; false with problem() set when it
    // cannot be read or is not an elementary stream of either kind.
    bool open(const std::string& path);
    // 1: `unit` holds the next frame; 0: end of the stream; -1: error, see
    // problem(). After a stop request (see system.h) the stream ends where it
    // was read up to: the whole frames in the buffer come out, the last one,
    // which may be cut short, does not.
    int next(AccessUnit& unit);

    VideoCodec codec() const { return codec_; }
    // Size from the latest sequence parameter set or VOL header seen so far.
    const PictureSize& pictureSize() const { return picture_; }
    // Why the latest parameter set or VOL header could not be read ("" if it could).
    const std::string& headerProblem() const { return headerProblem_; }
    const std::string& problem() const { return problem_; }
    uint64_t fileSize() const { return fileSize_; }
    uint64_t bytesConsumed() const { return offsetOf(begin_); }

private:
    bool fill();  // reads one more block; false at end of file or on error
    bool findStartCode(size_t& at);
    void endNal(size_t end);
    bool startsNewFrame(size_t startCode) const;
    void takeNal(size_t startCode);
    bool needsPayloadByte(uint8_t value) const;
    void emit(AccessUnit& unit, size_t end);  // the frame from begin_ to end
    size_t backOverZeros(size_t startCode) const;
    int fail(const std::string& problem);
    uint64_t offsetOf(size_t at) const { return base_ + at - kHeadroom; }

    size_t frameLimit_;
    std::FILE* file_ = nullptr;
    VideoCodec codec_ = VideoCodec::Unknown;
    std::vector<uint8_t> buffer_;
    uint64_t base_ = 0;  // file offset of buffer_[kHeadroom]
    uint64_t fileSize_ = 0;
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
    PictureSize picture_;
    std::string headerProblem_;
    std::string problem_;
};

}  // namespace zentap_tool

#endif
