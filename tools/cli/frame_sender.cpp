#include "cli/frame_sender.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "platform/byte_order.h"
#include "cli/messages.h"
#include "cli/output_file.h"
#include "zentap/asf_reader.hpp"
#include "zentap/qrf_reader.hpp"

namespace zentap_tool {

namespace {

constexpr uint64_t kQrfHeaderSize = 128;  // the qrf file's header; its frame records follow
// The qrf index block behind the records: a head, then an entry for every
// key frame up to a limit.
constexpr uint64_t kQrfIndexHeadSize = 16;
constexpr uint64_t kQrfIndexEntrySize = 8;
constexpr uint32_t kQrfMaxIndexEntries = 25600;
constexpr uint64_t kQrfLargestFile = UINT32_MAX;

// File Properties fields of the asf header.
constexpr uint64_t kAsfFileSizeField = 40;
constexpr uint64_t kAsfFlagsField = 88;
constexpr uint32_t kAsfBroadcastFlag = 1;  // set while recording: the sizes are not known yet
constexpr uint32_t kAsfSeekableFlag = 2;   // set by stop with the final sizes

class FileBytes {
public:
    explicit FileBytes(const std::string& path) : in_(path, std::ios::binary) {
        if (in_.seekg(0, std::ios::end)) size_ = static_cast<uint64_t>(in_.tellg());
    }
    bool opened() const { return static_cast<bool>(in_); }
    uint64_t size() const { return size_; }
    bool read(uint64_t offset, uint8_t* to, size_t count) {
        if (offset > size_ || size_ - offset < count) return false;
        in_.seekg(static_cast<std::streamoff>(offset));
        return static_cast<bool>(in_.read(reinterpret_cast<char*>(to), static_cast<std::streamsize>(count)));
    }

private:
    std::ifstream in_;
    uint64_t size_ = 0;
};

bool isTag(const uint8_t* bytes, const char* tag) { return std::memcmp(bytes, tag, 4) == 0; }

// avi: the first RIFF's chunks (header list, movie list, legacy index) must
// close it with their final sizes, an "idx1" among them, and the RIFFs that
// follow it must close the file.
bool aviFinal(FileBytes& file, std::string& problem) {
    uint8_t head[12];
    if (!file.read(0, head, sizeof head) || !isTag(head, "RIFF") || !isTag(head + 8, "AVI ")) {
        problem = "no RIFF \"AVI \" head";
        return false;
    }
    const uint64_t riffEnd = 8 + uint64_t{Bytes_getLe32(head + 4)};
    bool indexed = false;
    uint64_t at = 12;
    while (at + 8 <= riffEnd) {
        uint8_t chunk[8];
        if (!file.read(at, chunk, sizeof chunk)) break;
        const uint32_t size = Bytes_getLe32(chunk + 4);
        if (isTag(chunk, "idx1")) indexed = true;
        if (size == 0 && isTag(chunk, "LIST")) break;  // a list size still provisional
        at += 8 + uint64_t{size} + (size & 1u);
    }
    if (!indexed || at != riffEnd) {
        problem = "its sizes and index are still the provisional ones";
        return false;
    }
    for (at = riffEnd; at + 12 <= file.size();) {
        if (!file.read(at, head, sizeof head) || !isTag(head, "RIFF") || !isTag(head + 8, "AVIX") ||
            Bytes_getLe32(head + 4) == 0) {
            break;
        }
        at += 8 + uint64_t{Bytes_getLe32(head + 4)};
    }
    if (at != file.size()) {
        problem = "its RIFF sizes do not close the file";
        return false;
    }
    return true;
}

bool asfFinal(FileBytes& file, std::string& problem) {
    uint8_t properties[kAsfFlagsField + 4];
    if (!file.read(zentap::asf::kFilePropertiesOffset, properties, sizeof properties)) {
        problem = "its header is cut short";
        return false;
    }
    const uint32_t flags = Bytes_getLe32(properties + kAsfFlagsField);
    if ((flags & kAsfSeekableFlag) == 0 || (flags & kAsfBroadcastFlag) != 0) {
        problem = "its header is still the provisional one";
        return false;
    }
    if (Bytes_getLe64(properties + kAsfFileSizeField) != file.size()) {
        problem = "its header gives a size of " + std::to_string(Bytes_getLe64(properties + kAsfFileSizeField)) +
                  " bytes, the file has " + std::to_string(file.size());
        return false;
    }
    return true;
}

bool qrfFinal(FileBytes& file, uint64_t recordsEnd, std::string& problem) {
    uint8_t bytes[kQrfHeaderSize];
    if (!file.read(0, bytes, sizeof bytes)) {
        problem = "its header is cut short";
        return false;
    }
    const zentap::qrf::Header header = zentap::qrf::decodeHeader(bytes);
    if (header.provisional()) {
        problem = "its header is still the provisional one";
        return false;
    }
    if (header.fileSize != file.size()) {
        problem = "its header gives a size of " + std::to_string(header.fileSize) + " bytes, the file has " +
                  std::to_string(file.size());
        return false;
    }
    if (recordsEnd != 0 && header.indexOffset != recordsEnd) {
        problem = "its records end at offset " + std::to_string(header.indexOffset) + ", not " +
                  std::to_string(recordsEnd) + " where the last frame sent ends";
        return false;
    }
    return true;
}

// The errors of a write that failed for want of room or of a working device.
bool isWriteError(int error) {
    return error == ENOSPC || error == EFBIG || error == EIO
#if defined(EDQUOT)
           || error == EDQUOT
#endif
        ;
}

std::string lower(std::string text) {
    // The cast matters: tolower is undefined for a negative char, which bytes above 127 can be.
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
    // A dot before the last slash belongs to a directory, so out.d/clip has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return Container::Unknown;
    return Container_fromName(path.substr(dot + 1));
}

bool Recording_checkFinal(Container container, const std::string& path, uint64_t qrfRecordsEnd,
                          std::string& problem) {
    FileBytes file(path);
    if (!file.opened()) {
        problem = "cannot be read back: " + std::string(std::strerror(errno));
        return false;
    }
    if (file.size() == 0) {
        problem = "the recorder wrote nothing";
        return false;
    }
    switch (container) {
        case Container::Avi: return aviFinal(file, problem);
        case Container::Asf: return asfFinal(file, problem);
        case Container::Qrf: return qrfFinal(file, qrfRecordsEnd, problem);
        case Container::Unknown: break;
    }
    return true;
}

uint32_t Container_videoType(Container /*container*/, VideoCodec codec) {
    // The library's type codes mean the same in every record type.
    return codec == VideoCodec::H264 ? ZENTAP_VIDEO_H264 : ZENTAP_VIDEO_MPEG4;
}

FrameSender::~FrameSender() {
    // This runs before the members are destroyed, so the sink that the recorder points to still
    // exists here. It covers a begin that failed halfway and a recording that was not finished.
    if (recorder_ != nullptr) Zentap_destroy(recorder_);
}

namespace {

// Whether the library's own file output writes the recording rather than the
// tool's sink. The qrf type always writes its file itself. The asf type
// hands a caller's sink whole 12000-byte packets only, which at a camera's
// low rates hold more than a second of stream, while its own file output
// writes the packet it is filling once its bytes have waited a second: so
// with a live input (whose block times follow the arrival of the frames)
// the library writes an asf file too. A repaired or converted asf file,
// whose Creation Date the tool's sink patches in, keeps the tool's sink.
bool libraryWritesFile(const StreamSetup& setup) {
    if (setup.container == Container::Qrf) return true;
    return setup.container == Container::Asf && setup.boundByWallTime && !setup.keepCreationDate;
}

}  // namespace

bool FrameSender::begin(const std::string& outputPath, const StreamSetup& setup, std::string& problem) {
    std::unique_ptr<FileSink> sink;
    if (!libraryWritesFile(setup)) sink = std::make_unique<FileSink>(outputPath);
    if (!start(outputPath, std::move(sink), setup, problem)) return false;
    // The file the qrf type opened at start; the sink does this for the
    // others. (The library bounds the time its bytes wait by the blocks'
    // timestamps.)
    if (sink_ == nullptr) writeback_.follow(outputPath, setup.syncSeconds);
    return true;
}

bool FrameSender::begin(const OutputFile& output, const StreamSetup& setup, std::string& problem) {
    std::string fileName = output.temporaryPath();
    std::unique_ptr<FileSink> sink;
    if (libraryWritesFile(setup)) {
        fileName = output.reopenName(problem);
        if (fileName.empty()) return false;
    } else {
        const int descriptor = File_duplicate(output.descriptor());
        if (descriptor < 0) {
            problem = std::string("cannot be written: ") + std::strerror(errno);
            return false;
        }
        sink = std::make_unique<FileSink>(descriptor, output.temporaryPath());
    }
    // The final check reads the file back through a name that opens this
    // very file, not by its partial name, which another user may have
    // replaced meanwhile.
    const std::string checkName = output.reopenName(problem);
    if (checkName.empty()) return false;
    outputDescriptor_ = output.descriptor();
    if (!start(fileName, std::move(sink), setup, problem)) return false;
    output_ = checkName;
    if (sink_ == nullptr) writeback_.follow(File_duplicate(outputDescriptor_), setup.syncSeconds);
    return true;
}

bool FrameSender::beginThrough(SinkCallback callback, void* user, const std::string& fileName,
                               const StreamSetup& setup, std::string& problem) {
    return start(fileName, nullptr, setup, problem, callback, user);
}

bool FrameSender::start(const std::string& fileName, std::unique_ptr<FileSink> sink, const StreamSetup& setup,
                        std::string& problem, SinkCallback callback, void* user) {
    Zentap_init();
    recorder_ = Zentap_create(Container_name(setup.container));
    if (recorder_ == nullptr || recorder_->instance == nullptr) {
        problem = std::string("the library has no working \"") + Container_name(setup.container) + "\" recorder";
        return false;
    }
    const int32_t named = Zentap_setRecordFileName(recorder_, fileName.c_str());
    if (named != 0) {
        problem = "the recorder refused the file name (too long?): " + Result_name(named);
        return false;
    }
    if (sink != nullptr) {
        sink_ = std::move(sink);
        sink_->setTimeBound(setup.boundByWallTime);
        sink_->setSyncInterval(setup.syncSeconds);
        Zentap_setCallBackFun(recorder_, FileSink::callback, sink_.get(), 0);
        if (setup.container == Container::Asf && setup.keepCreationDate) {
            uint8_t date[8];
            Bytes_putLe64(date, setup.creationDate);
            sink_->setPatch(zentap::asf::kFilePropertiesOffset + zentap::asf::kCreationDateField, date);
        }
    } else if (callback != nullptr) {
        Zentap_setCallBackFun(recorder_, callback, user, 0);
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
    output_ = fileName;
    container_ = setup.container;
    qrfBytes_ = kQrfHeaderSize;
    qrfIndexed_ = 0;
    return true;
}

uint64_t FrameSender::bytesWritten() const { return sink_ != nullptr ? sink_->bytesReceived() : qrfBytes_; }

int32_t FrameSender::send(const uint8_t* block, size_t length) {
    errno = 0;
    const int32_t result = Zentap_sendOneFrame(recorder_, block, static_cast<int32_t>(length));
    if (result == ZENTAP_ERR_SINK_WRITE && sink_ == nullptr) qrfWriteErrno_ = errno;
    if (result >= 0) {
        // Byte 14 of the block header: the key-frame flag.
        if (length > 14 && block[14] != 0 && qrfIndexed_ < kQrfMaxIndexEntries) ++qrfIndexed_;
        qrfBytes_ += length;
        writeback_.advance(length);
    }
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
    return send(block, FRAME_HEADER_SIZE + videoLength + audioLength);
}

bool FrameSender::fits(uint64_t length, bool keyFrame) const {
    if (container_ != Container::Qrf) return true;
    const uint64_t entries = qrfIndexed_ + (keyFrame && qrfIndexed_ < kQrfMaxIndexEntries ? 1 : 0);
    return qrfBytes_ + length + kQrfIndexHeadSize + kQrfIndexEntrySize * entries <= kQrfLargestFile;
}

bool FrameSender::outputFailed(std::string& problem) const {
    if (sink_ == nullptr || sink_->problem().empty()) return false;
    problem = sink_->problem();
    return true;
}

bool FrameSender::sendFailed(int32_t result, uint64_t frame, std::string& problem) const {
    // The sink is asked first: its failure counts even when the library took the block, and its
    // text says more than a result code.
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
    errno = 0;
    Zentap_stop(recorder_);
    const int cause = errno;  // the qrf type's own file output leaves why its last write failed
    writeback_.stop();
    Zentap_destroy(recorder_);
    recorder_ = nullptr;
    if (outputFailed(problem)) return false;
    // The stop's result does not come through the library's interface: the
    // file itself says whether it was completed.
    std::string why;
    if (Recording_checkFinal(container_, output_, sink_ == nullptr ? qrfBytes_ : 0, why)) return true;
    problem = "the file did not come out complete: " + why;
    if (sink_ == nullptr && isWriteError(cause)) problem = std::string("write error: ") + std::strerror(cause) + "; " + problem;
    return false;
}

void FrameSender::stop() {
    if (recorder_ == nullptr) return;
    Zentap_stop(recorder_);
    writeback_.stop();
    Zentap_destroy(recorder_);
    recorder_ = nullptr;
}

}  // namespace zentap_tool
