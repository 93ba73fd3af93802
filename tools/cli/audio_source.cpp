#include "cli/audio_source.h"

#include <cerrno>
#include <cstring>

#include "cli/system.h"
#include "platform/byte_order.h"

namespace zentap_tool {

namespace {

constexpr size_t kRiffHeaderSize = 12;  // "RIFF", size, "WAVE"
constexpr size_t kChunkHeaderSize = 8;  // tag, size
constexpr size_t kWavFormatMinSize = 16;
constexpr uint32_t kUnknownDataSize = 0xFFFFFFFFu;  // written by streaming writers

uint64_t fileSizeOf(std::FILE* file) {
    if (std::fseek(file, 0, SEEK_END) != 0) return 0;
    const long size = std::ftell(file);
    std::fseek(file, 0, SEEK_SET);
    return size > 0 ? static_cast<uint64_t>(size) : 0;
}

}  // namespace

AudioSource::~AudioSource() {
    if (file_ != nullptr) std::fclose(file_);
}

bool AudioSource::open(const std::string& path) {
    file_ = std::fopen(path.c_str(), "rb");
    if (file_ == nullptr) {
        problem_ = std::strerror(errno);
        return false;
    }
    const uint64_t size = fileSizeOf(file_);
    uint8_t head[kRiffHeaderSize] = {};
    const size_t got = std::fread(head, 1, sizeof head, file_);
    if (std::ferror(file_)) {  // a directory, for one, opens but does not read
        problem_ = std::string("read error: ") + std::strerror(errno);
        return false;
    }
    wav_ = got == sizeof head && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0;
    if (!wav_) {
        std::fseek(file_, 0, SEEK_SET);
        remaining_ = size;
        return true;
    }
    return readWavHeader();
}

bool AudioSource::readWavHeader() {
    const uint64_t size = fileSizeOf(file_);
    std::fseek(file_, static_cast<long>(kRiffHeaderSize), SEEK_SET);
    uint64_t position = kRiffHeaderSize;
    bool haveFormat = false;
    for (;;) {
        uint8_t chunk[kChunkHeaderSize];
        if (std::fread(chunk, 1, sizeof chunk, file_) != sizeof chunk) {
            problem_ = "truncated WAV header: no data chunk";
            return false;
        }
        position += kChunkHeaderSize;
        const uint32_t chunkSize = Bytes_getLe32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            uint8_t format[kWavFormatMinSize];
            if (chunkSize < kWavFormatMinSize || std::fread(format, 1, sizeof format, file_) != sizeof format) {
                problem_ = "truncated WAV header: format chunk cut short";
                return false;
            }
            const uint16_t tag = Bytes_getLe16(format);
            const uint16_t channels = Bytes_getLe16(format + 2);
            const uint32_t rate = Bytes_getLe32(format + 4);
            const uint16_t bits = Bytes_getLe16(format + 14);
            if (tag != kWavFormatAlaw || channels != 1 || rate != kAlawSampleRate || bits != 8) {
                problem_ = "WAV audio is format tag " + std::to_string(tag) + ", " + std::to_string(channels) +
                           " channel(s), " + std::to_string(rate) + " Hz, " + std::to_string(bits) +
                           " bits; needs A-law (tag 6), mono, 8000 Hz, 8 bits";
                return false;
            }
            haveFormat = true;
            const uint64_t rest = chunkSize - kWavFormatMinSize + (chunkSize & 1u);
            std::fseek(file_, static_cast<long>(rest), SEEK_CUR);
            position += chunkSize + (chunkSize & 1u);
            continue;
        }
        if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) {
                problem_ = "WAV data chunk before any format chunk";
                return false;
            }
            const uint64_t present = size > position ? size - position : 0;
            if (chunkSize == kUnknownDataSize || chunkSize == 0) {
                remaining_ = present;
            } else if (chunkSize > present) {
                problem_ = "truncated WAV data: the data chunk declares " + std::to_string(chunkSize) + " bytes, " +
                           std::to_string(present) + " present";
                return false;
            } else {
                remaining_ = chunkSize;
            }
            return true;
        }
        position += chunkSize + (chunkSize & 1u);
        if (position > size || std::fseek(file_, static_cast<long>(position), SEEK_SET) != 0) {
            problem_ = "truncated WAV header: no data chunk";
            return false;
        }
    }
}

size_t AudioSource::read(uint8_t* out, size_t count) {
    if (count > remaining_) count = static_cast<size_t>(remaining_);
    size_t got = count == 0 ? 0 : std::fread(out, 1, count, file_);
    // A signal other than a stop request may cut a read from a pipe short.
    while (got < count && std::ferror(file_) && errno == EINTR && !Stop_requested()) {
        std::clearerr(file_);
        got += std::fread(out + got, 1, count - got, file_);
    }
    remaining_ -= got;
    delivered_ += got;
    if (got < count) remaining_ = 0;
    return got;
}

uint32_t Audio_shareOfFrame(uint64_t index, uint32_t fps, uint32_t rate) {
    return static_cast<uint32_t>((index + 1) * rate / fps - index * rate / fps);
}

}  // namespace zentap_tool
