#include "cli/frame_sender.h"

#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/byte_order.h"
#include "cli/messages.h"
#include "cli/output_file.h"
#include "zentap/asf_reader.hpp"

namespace zentap_tool {

namespace {

constexpr uint64_t kQrfHeaderSize = 128;  // the qrf file's header; its frame records follow

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

const char* Container_name(Container container) {
    switch (container) {
        case Container::Asf: return "asf";
        case Container::Avi: return "avi";
        case Container::Qrf: return "qrf";
        case Container::Unknown: break;
    }
    return "unknown";
}

Container Container_fromName(const std::string& name) {
    const std::string key = lower(name);
    if (key == "asf") return Container::Asf;
    if (key == "avi") return Container::Avi;
    if (key == "qrf") return Container::Qrf;
    return Container::Unknown;
}

Container Container_fromPath(const std::string& path) {
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return Container::Unknown;
    return Container_fromName(path.substr(dot + 1));
}

uint32_t Container_videoType(Container /*container*/, VideoCodec codec) {
    // The library's type codes mean the same in every record type.
    return codec == VideoCodec::H264 ? ZENTAP_VIDEO_H264 : ZENTAP_VIDEO_MPEG4;
}

FrameSender::~FrameSender() {
    if (recorder_ != nullptr) Zentap_destroy(recorder_);
}

bool FrameSender::begin(const std::string& outputPath, const StreamSetup& setup, std::string& problem) {
    Zentap_init();
    recorder_ = Zentap_create(Container_name(setup.container));
    if (recorder_ == nullptr || recorder_->instance == nullptr) {
        problem = std::string("the library has no working \"") + Container_name(setup.container) + "\" recorder";
        return false;
    }
    const int32_t named = Zentap_setRecordFileName(recorder_, outputPath.c_str());
    if (named != 0) {
        problem = "the recorder refused the file name (too long?): " + Result_name(named);
        return false;
    }
    if (setup.container != Container::Qrf) {
        sink_ = std::make_unique<FileSink>(outputPath);
        sink_->setTimeBound(setup.boundByWallTime);
        sink_->setSyncInterval(setup.syncSeconds);
        Zentap_setCallBackFun(recorder_, FileSink::callback, sink_.get(), 0);
        if (setup.container == Container::Asf && setup.keepCreationDate) {
            uint8_t date[8];
            Bytes_putLe64(date, setup.creationDate);
            sink_->setPatch(zentap::asf::kFilePropertiesOffset + zentap::asf::kCreationDateField, date);
        }
    }
    Zentap_setVideoFormat(recorder_, setup.videoType, setup.width, setup.height, setup.fps);
    if (setup.audio) {
        const AudioFormat& a = setup.audioFormat;
        Zentap_setAudioFormat(recorder_, a.type, a.channels, a.sampleRate, a.bitsPerSample, a.bitRate);
    }
    const int32_t streams = ZENTAP_STREAM_VIDEO | (setup.audio ? ZENTAP_STREAM_AUDIO : 0);
    errno = 0;
    const int32_t started = Zentap_start(recorder_, streams, nullptr);
    if (started != ZENTAP_STARTED) {
        // A qrf file that opened but took no header: the system says why.
        const int cause = errno;
        problem = sink_ == nullptr && cause != 0 ? std::string("write error: ") + std::strerror(cause)
                                                 : "the recording could not start: " + Result_name(started);
        return false;
    }
    if (outputFailed(problem)) return false;
    output_ = outputPath;
    qrfBytes_ = kQrfHeaderSize;
    // The file the qrf type opened at start; the sink does this for the others.
    // (The library bounds the time its bytes wait by the blocks' timestamps.)
    if (sink_ == nullptr) writeback_.follow(outputPath, setup.syncSeconds);
    return true;
}

uint64_t FrameSender::bytesWritten() const { return sink_ != nullptr ? sink_->bytesReceived() : qrfBytes_; }

int32_t FrameSender::send(const uint8_t* block, size_t length) {
    errno = 0;
    const int32_t result = Zentap_sendOneFrame(recorder_, block, static_cast<int32_t>(length));
    if (result == ZENTAP_ERR_SINK_WRITE && sink_ == nullptr) qrfWriteErrno_ = errno;
    return result;
}

int32_t FrameSender::sendComplete(const uint8_t* block, size_t length) { return send(block, length); }

int32_t FrameSender::sendBlock(uint8_t* block, size_t videoLength, uint16_t audioLength, uint32_t timestamp,
                               bool keyFrame, uint32_t prefix, uint8_t spare) {
    Bytes_putLe32(block, prefix);
    Bytes_putLe32(block + 4, static_cast<uint32_t>(videoLength));
    Bytes_putLe32(block + 8, timestamp);
    Bytes_putLe16(block + 12, audioLength);
    block[14] = keyFrame ? 1 : 0;
    block[15] = spare;
    const size_t length = FRAME_HEADER_SIZE + videoLength + audioLength;
    const int32_t result = send(block, length);
    if (result >= 0) {
        qrfBytes_ += length;
        writeback_.advance(length);
    }
    return result;
}

bool FrameSender::outputFailed(std::string& problem) const {
    if (sink_ == nullptr || sink_->problem().empty()) return false;
    problem = sink_->problem();
    return true;
}

bool FrameSender::sendFailed(int32_t result, uint64_t frame, std::string& problem) const {
    if (outputFailed(problem)) return true;
    if (result >= 0) return false;
    if (result == ZENTAP_ERR_SINK_WRITE && qrfWriteErrno_ != 0) {
        problem = std::string("write error: ") + std::strerror(qrfWriteErrno_);  // as the asf and avi sinks say
        return true;
    }
    problem = "the recorder refused frame " + std::to_string(frame) + ": " + Result_name(result);
    return true;
}

bool FrameSender::finish(std::string& problem) {
    Zentap_stop(recorder_);
    writeback_.stop();
    Zentap_destroy(recorder_);
    recorder_ = nullptr;
    if (outputFailed(problem)) return false;
    // Check what came out, also for the qrf type's own file output.
    FILE* written = std::fopen(output_.c_str(), "rb");
    long size = 0;
    if (written != nullptr) {
        std::fseek(written, 0, SEEK_END);
        size = std::ftell(written);
        std::fclose(written);
    }
    if (size <= 0) {
        problem = "the recorder wrote nothing";
        return false;
    }
    return true;
}

}  // namespace zentap_tool
