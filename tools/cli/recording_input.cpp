#include "cli/recording_input.h"

#include <cstdio>
#include <cstring>

#include "cli/convert.h"
#include "cli/es_reader.h"

namespace zentap_tool {

namespace {

constexpr uint32_t kDefaultFps = 25;
constexpr uint16_t kWaveAlaw = 6;  // format tag of A-law
constexpr uint32_t kAlawBits = 8;
constexpr uint32_t kAlawMaxChannels = 2;
constexpr uint32_t kAlawMaxSampleRate = 48000;

// A-law samples are 8 bits, one or more channels: a header that declares
// other bits or no channels would make a recorder write a stream without a
// byte rate or a block size, or with a rate its bytes do not play at.
void mendAlawFormat(AudioFormat& format) {
    if (format.type != ZENTAP_AUDIO_ALAW) return;
    format.bitsPerSample = kAlawBits;
    if (format.channels == 0) format.channels = 1;
}

// What the walk over an avi or asf file found, whose layouts name it alike.
template <typename Layout>
void takeWalk(const Layout& l, InputStreams& streams) {
    streams.complete = l.complete;
    streams.frames = l.frames;
    streams.keyFrames = l.keyFrames;
    streams.wholeEnd = l.wholeEnd;
    streams.size = l.size;
    streams.cutReason = l.cutReason;
}

template <typename E>
std::string describe(const E& error, const char* name) {
    return error.message + " [" + name + "]";
}

// What convert says about a file it cannot take: a cut or damaged recording
// is one for repair. Repair itself opens cut files already, so what it
// refuses is past recovering.
std::string refusal(const std::string& described, bool interrupted, bool repairable, bool forRepair) {
    if (forRepair) return described + "; nothing can be recovered from it";
    if (interrupted) return described + "; run \"zentap repair\" on it first";
    if (repairable) return described + "; \"zentap repair\" may recover it";
    return described;
}


}  // namespace

Container Recording_detect(const std::string& path) {
    uint8_t head[16] = {};
    size_t got = 0;
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        got = std::fread(head, 1, sizeof head, file);
        std::fclose(file);
    }
    static const uint8_t asfHeader[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                          0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    if (got >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "AVI ", 4) == 0) return Container::Avi;
    if (got >= 16 && std::memcmp(head, asfHeader, 16) == 0) return Container::Asf;
    if (got >= 4 && std::memcmp(head, zentap::qrf::kFileTag, 4) == 0) return Container::Qrf;
    return Container_fromPath(path);
}

void RecordingInput::close() {
    avi_.close();
    asf_.close();
    qrf_.close();
}

bool RecordingInput::open(const std::string& path, bool acceptCut, std::string& problem) {
    if (!openReader(path, acceptCut, problem)) return false;
    // An A-law stream is written again with silence across dropouts, bytes
    // in proportion to its rate: a header claiming more than A-law recordings
    // hold (2 channels at 48 kHz) is refused rather than filling the disk.
    const StreamSetup& s = streams_.setup;
    if (s.audio && s.audioFormat.type == ZENTAP_AUDIO_ALAW &&
        (s.audioFormat.channels > kAlawMaxChannels || s.audioFormat.sampleRate > kAlawMaxSampleRate)) {
        problem = "its A-law stream declares " + std::to_string(s.audioFormat.channels) + " channels at " +
                  std::to_string(s.audioFormat.sampleRate) + " Hz; at most " + std::to_string(kAlawMaxChannels) +
                  " channels at " + std::to_string(kAlawMaxSampleRate) + " Hz are written again";
        return false;
    }
    return true;
}

bool RecordingInput::openReader(const std::string& path, bool acceptCut, std::string& problem) {
    streams_ = InputStreams{};
    const Container container = Recording_detect(path);
    streams_.container = container;
    StreamSetup& s = streams_.setup;
    s.container = container;
    switch (container) {
        case Container::Avi: {
            zentap::avi::ReadOptions options;
            options.acceptCut = acceptCut;
            const zentap::avi::Error error = avi_.open(path, options);
            if (!error.ok()) {
                using zentap::avi::ErrorCode;
                problem = refusal(describe(error, zentap::avi::errorName(error.code)),
                                  error.code == ErrorCode::Incomplete || error.code == ErrorCode::Truncated,
                                  error.code == ErrorCode::BadIndex || error.code == ErrorCode::BadChunk, acceptCut);
                return false;
            }
            const zentap::avi::Layout& l = avi_.layout();
            streams_.hasVideo = l.video.present;
            s.videoType = std::memcmp(l.video.compression, "H264", 4) == 0 ? ZENTAP_VIDEO_H264 : ZENTAP_VIDEO_MPEG4;
            s.width = l.video.width;
            s.height = l.video.height;
            // The recorder takes whole frame rates: the declared rate rounded
            // up (30000/1001 gives 30, 25/85 gives 1). Frames then come no
            // faster than its slots, so it keeps their times by adding an
            // empty slot where they fall behind; a lower rate would let the
            // video run late.
            if (l.video.scale != 0 && l.video.rate != 0) {
                const uint64_t up = (uint64_t{l.video.rate} + l.video.scale - 1) / l.video.scale;
                s.fps = up > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(up);
            } else {
                s.fps = kDefaultFps;
            }
            streams_.rateDeclared = l.video.rate != 0;
            s.audio = l.audio.present;
            s.audioFormat.type = l.audio.formatTag == kWaveAlaw ? ZENTAP_AUDIO_ALAW : 0;
            s.audioFormat.channels = l.audio.channels;
            s.audioFormat.sampleRate = l.audio.sampleRate;
            s.audioFormat.bitsPerSample = l.audio.bitsPerSample;
            s.audioFormat.bitRate = l.audio.bytesPerSecond * 8;
            mendAlawFormat(s.audioFormat);
            takeWalk(l, streams_);
            if (acceptCut && l.complete) {
                // For repair, complete means laid out as the recorder lays
                // its files out; anything else is written again.
                std::FILE* file = std::fopen(path.c_str(), "rb");
                const zentap::avi::Reader::ReadFunction read = [file](uint64_t offset, void* out, size_t length) {
                    return file != nullptr && fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0 &&
                           std::fread(out, 1, length, file) == length;
                };
                zentap::avi::Structure structure;
                const zentap::avi::Error layoutError = zentap::avi::checkStructure(read, l.size, structure);
                if (file != nullptr) std::fclose(file);
                if (!layoutError.ok()) {
                    streams_.complete = false;
                    streams_.cutReason = layoutError.message;
                }
            }
            return true;
        }
        case Container::Asf: {
            zentap::asf::ReadOptions options;
            options.acceptCut = acceptCut;
            const zentap::asf::Error error = asf_.open(path, options);
            if (!error.ok()) {
                using zentap::asf::ErrorCode;
                problem = refusal(describe(error, zentap::asf::errorName(error.code)),
                                  error.code == ErrorCode::Incomplete || error.code == ErrorCode::Truncated,
                                  error.code == ErrorCode::BadIndex || error.code == ErrorCode::BadPacket ||
                                      error.code == ErrorCode::BadPayload,
                                  acceptCut);
                return false;
            }
            const zentap::asf::Layout& l = asf_.layout();
            streams_.hasVideo = l.video.present;
            s.videoType = std::memcmp(l.video.compression, "MP4S", 4) == 0   ? ZENTAP_VIDEO_MPEG4
                          : std::memcmp(l.video.compression, "H264", 4) == 0 ? ZENTAP_VIDEO_H264
                                                                             : 0;
            s.width = l.video.width;
            s.height = l.video.height;
            s.audio = l.audio.present;
            s.audioFormat.channels = l.audio.channels;
            s.audioFormat.sampleRate = l.audio.sampleRate;
            if (l.audio.formatTag == kWaveAlaw) {
                // A-law: the byte rate follows from the sample format.
                s.audioFormat.type = ZENTAP_AUDIO_ALAW;
                s.audioFormat.bitsPerSample = l.audio.bitsPerSample;
                s.audioFormat.bitRate = l.audio.bytesPerSecond * 8;
                mendAlawFormat(s.audioFormat);
            } else {
                // Other audio: the asf type stores the bit-rate argument as
                // it is, in the bytes-per-second field.
                s.audioFormat.type = 0;
                s.audioFormat.bitsPerSample = kAlawBits;
                s.audioFormat.bitRate = l.audio.bytesPerSecond;
            }
            streams_.asfCreationDate = l.creationDate;
            takeWalk(l, streams_);
            // The rate follows from the frame intervals, whatever gaps lie between.
            zentap::asf::Frame frame;
            FrameIntervals intervals;
            while (asf_.next(frame)) intervals.add(frame.timestamp);
            asf_.rewind();
            s.fps = intervals.frameRate(kDefaultFps);
            return true;
        }
        case Container::Qrf: {
            // With `acceptCut`, a file cut short or still being written opens
            // as recovery would complete it, read in place.
            zentap::qrf::RecoveryReport recovery;
            const zentap::qrf::Error error = acceptCut ? zentap::qrf::openRecovered(qrf_, path, &recovery)
                                                       : qrf_.open(path);
            if (!error.ok()) {
                using zentap::qrf::ErrorCode;
                if (acceptCut && error.code != ErrorCode::OpenFailed) {
                    problem = refusal(describe(error, zentap::qrf::errorName(error.code)), false, false, true);
                } else if (error.code == ErrorCode::Incomplete) {
                    problem = "interrupted recording (provisional header, no index); run \"zentap repair\" on it first";
                } else if (error.code == ErrorCode::OpenFailed) {
                    problem = error.message;
                } else {
                    const bool repairable = error.code == ErrorCode::SizeMismatch ||
                                            error.code == ErrorCode::BadIndexOffset ||
                                            error.code == ErrorCode::BadIndexHead ||
                                            error.code == ErrorCode::BadIndexCount ||
                                            error.code == ErrorCode::RecordOverrun ||
                                            error.code == ErrorCode::BadIndexEntry;
                    problem = refusal(describe(error, zentap::qrf::errorName(error.code)), false, repairable, false);
                }
                return false;
            }
            const zentap::qrf::Header& h = qrf_.header();
            s.width = h.video.width;
            s.height = h.video.height;
            // The rate follows from the frame intervals, whatever gaps lie between.
            zentap::qrf::Frame frame;
            zentap::qrf::Error readError;
            FrameIntervals intervals;
            while (qrf_.next(frame, &readError)) intervals.add(frame.header.timestamp);
            qrf_.rewind();
            s.fps = intervals.frameRate(kDefaultFps);
            s.audio = h.audio.sampleRate != 0;
            s.audioFormat.channels = h.audio.channels;
            s.audioFormat.sampleRate = h.audio.sampleRate;
            s.audioFormat.bitsPerSample = h.audio.bitsPerSample;
            s.audioFormat.bitRate = h.audio.bitRate;
            streams_.complete = !acceptCut || recovery.wasComplete;
            streams_.frames = qrf_.frameCount();
            streams_.wholeEnd = streams_.complete ? qrf_.size() : zentap::qrf::kHeaderSize + recovery.recordBytesKept;
            streams_.size = qrf_.size();
            if (!streams_.complete) streams_.cutReason = recovery.dropReason;
            return true;
        }
        case Container::Unknown: break;
    }
    problem = "neither an asf, an avi nor a qrf file";
    return false;
}

void RecordingInput::rewind() {
    avi_.rewind();
    asf_.rewind();
    qrf_.rewind();
}

namespace {

// The next frame of an avi or asf reader, whose frames have the same shape.
template <typename Frame, typename Error, typename Reader, typename NameOf>
bool nextContainerFrame(Reader& reader, NameOf errorName, InputFrame& frame, std::string& problem) {
    Frame f;
    Error error;
    if (!reader.next(f, &error)) {
        if (!error.ok()) problem = describe(error, errorName(error.code));
        return false;
    }
    frame.video = f.video.data;
    frame.videoSize = f.video.size;
    frame.audio = f.audio.data;
    frame.audioSize = f.audio.size;
    frame.timestamp = f.timestamp;
    frame.keyFrame = f.keyFrame;
    frame.end = f.end;
    return true;
}

}  // namespace

bool RecordingInput::next(InputFrame& frame, std::string& problem) {
    frame = InputFrame{};
    switch (streams_.container) {
        case Container::Avi:
            return nextContainerFrame<zentap::avi::Frame, zentap::avi::Error>(avi_, zentap::avi::errorName, frame,
                                                                             problem);
        case Container::Asf:
            return nextContainerFrame<zentap::asf::Frame, zentap::asf::Error>(asf_, zentap::asf::errorName, frame,
                                                                             problem);
        case Container::Qrf: {
            zentap::qrf::Frame f;
            zentap::qrf::Error error;
            if (!qrf_.next(f, &error)) {
                if (!error.ok()) problem = describe(error, zentap::qrf::errorName(error.code));
                return false;
            }
            frame.video = f.video.data;
            frame.videoSize = f.video.size;
            frame.audio = f.audio.data;
            frame.audioSize = f.audio.size;
            frame.timestamp = f.header.timestamp;
            frame.keyFrame = f.header.keyFrameFlag != 0;
            frame.prefix = f.header.prefix;
            frame.spare = f.header.spare;
            frame.end = uint64_t{f.offset} + f.record.size;
            frame.block = f.record.data;
            frame.blockSize = f.record.size;
            return true;
        }
        case Container::Unknown: break;
    }
    return false;
}

}  // namespace zentap_tool
