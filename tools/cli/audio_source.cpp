/*
 * Hands out A-law audio from an input that is read only forward, keeping count of what is left.
 * openInput() obtains the descriptor, then readHead() tells raw audio from WAV and sets
 * remaining_, to which read() and readArrived() cut their requests. Bytes read early wait in
 * ahead_, from aheadAt_ on, and go out before the descriptor is read again. Every read passes
 * through readSome(), which sets ended_ for good at the end of the input, on a stop request or on
 * an error. Of these, only an error sets problem_.
 */
#include "cli/audio_source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "cli/posix_io.h"
#include "cli/system.h"
#include "platform/byte_order.h"

namespace zentap_tool {

namespace {

constexpr size_t kRiffHeaderSize = 12;  // "RIFF", size, "WAVE"
constexpr size_t kChunkHeaderSize = 8;  // tag, size
constexpr size_t kWavFormatMinSize = 16;
constexpr uint32_t kUnknownDataSize = 0xFFFFFFFFu;  // written by streaming writers, as is 0
constexpr uint64_t kUnbounded = std::numeric_limits<uint64_t>::max();
constexpr size_t kSkipBlock = 4096;

}  // namespace

AudioSource::~AudioSource() = default;

size_t AudioSource::readSome(uint8_t* out, size_t count) {
    if (ended_ || count == 0) return 0;
    ssize_t got;
    int error = 0;
    // A signal that is no stop request restarts the read. A stop request leaves the loop with
    // EINTR still in `error`, which tells it from a failure below.
    do {
        got = ::read(descriptor_, out, count);
        error = got < 0 ? errno : 0;
    } while (error == EINTR && !Stop_interruptedRead(error));
    if (got <= 0) {
        // A stop request ends the audio where it is, as its end would.
        if (got < 0 && error != EINTR) problem_ = std::string("read error: ") + std::strerror(error);
        ended_ = true;
        return 0;
    }
    return static_cast<size_t>(got);
}

// Drains ahead_ first, then blocks until `count` bytes are there. On false, `out` may be partly
// filled and those bytes are gone from the input.
bool AudioSource::take(uint8_t* out, size_t count) {
    size_t done = std::min(count, ahead_.size() - aheadAt_);
    std::memcpy(out, ahead_.data() + aheadAt_, done);
    aheadAt_ += done;
    while (done < count) {
        const size_t got = readSome(out + done, count - done);
        if (got == 0) return false;
        done += got;
    }
    return true;
}

// Reads and discards, since a pipe cannot seek. A count of 10000 takes steps of 4096, 4096 and
// 1808.
bool AudioSource::skip(uint64_t count) {
    uint8_t scratch[kSkipBlock];
    while (count > 0) {
        const size_t step = static_cast<size_t>(std::min<uint64_t>(count, sizeof scratch));
        if (!take(scratch, step)) return false;
        count -= step;
    }
    return true;
}

bool AudioSource::openInput(const std::string& path) {
    if (!input_.open(path, problem_)) return false;
    descriptor_ = input_.descriptor();
    return true;
}

bool AudioSource::readHead() {
    if (!input_.awaitWriter()) {
        problem_ = "interrupted while waiting for its writer";
        return false;
    }
    const bool regular = input_.regular();
    streaming_ = !regular;
    const uint64_t size = input_.size();

    // The first bytes tell a WAV file from raw audio; for raw audio they are
    // its first samples and are kept for read().
    ahead_.resize(kRiffHeaderSize);
    size_t got = 0;
    // A pipe may give fewer than 12 bytes per read, so the header is gathered until it is whole or
    // the input ends.
    while (got < kRiffHeaderSize) {
        const size_t more = readSome(ahead_.data() + got, kRiffHeaderSize - got);
        if (more == 0) break;
        got += more;
    }
    // An input of 5 bytes ends up as 5 bytes here and is raw audio. Without the cut, read() would
    // hand out the unused zeros as samples.
    ahead_.resize(got);
    if (!problem_.empty()) return false;  // a directory, for one, opens but does not read
    if (got == 0) {
        problem_ = "empty file: no audio";
        return false;
    }
    // The length test comes first, as memcmp() would otherwise look past the bytes gathered.
    wav_ = got == kRiffHeaderSize && std::memcmp(ahead_.data(), "RIFF", 4) == 0 &&
           std::memcmp(ahead_.data() + 8, "WAVE", 4) == 0;
    if (!wav_) {
        // Counts the bytes already in ahead_ too, as read() takes them off when it hands them out.
        remaining_ = regular ? size : kUnbounded;
        return true;
    }
    // Marks the RIFF header as consumed, so that take() goes on with the first chunk.
    aheadAt_ = kRiffHeaderSize;
    if (!readWavHeader(size)) return false;
    // A WAV file whose data chunk holds nothing is as empty as an empty file.
    uint8_t first = 0;
    if (remaining_ == 0 || !take(&first, 1)) {
        if (problem_.empty()) problem_ = "no audio: the WAV data chunk is empty";
        return false;
    }
    // The byte taken as a probe goes back as the first sample. remaining_ was not lowered for it,
    // so the count still holds.
    ahead_.assign(1, first);
    aheadAt_ = 0;
    return true;
}

bool AudioSource::readWavHeader(uint64_t size) {
    const bool regular = !streaming_;
    // Offset of the next unread byte in the input, kept to compare with the file size. With a
    // 16-byte format chunk followed by the data chunk it runs 12, 20, 36, 44.
    uint64_t position = kRiffHeaderSize;
    bool haveFormat = false;
    for (;;) {
        uint8_t chunk[kChunkHeaderSize];
        if (!take(chunk, sizeof chunk)) {
            if (problem_.empty()) problem_ = "truncated WAV header: no data chunk";
            return false;
        }
        position += kChunkHeaderSize;
        const uint32_t chunkSize = Bytes_getLe32(chunk + 4);
        // Chunks are padded to an even length: a size of 5 takes up 6 bytes. The sum is 64 bits
        // wide so that 0xFFFFFFFF plus its pad does not wrap to 0.
        const uint64_t padded = uint64_t{chunkSize} + (chunkSize & 1u);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            uint8_t format[kWavFormatMinSize];
            // The size test keeps take() from reading into the next chunk and the subtraction in
            // the skip below from wrapping.
            if (chunkSize < kWavFormatMinSize || !take(format, sizeof format)) {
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
            if (!skip(padded - kWavFormatMinSize)) {
                problem_ = "truncated WAV header: format chunk cut short";
                return false;
            }
            position += padded;
            continue;
        }
        if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) {
                problem_ = "WAV data chunk before any format chunk";
                return false;
            }
            // The comparison keeps the unsigned subtraction from wrapping. A file of 1044 bytes
            // with its data at 44 has 1000 present.
            const uint64_t present = size > position ? size - position : 0;
            if (chunkSize == kUnknownDataSize || chunkSize == 0) {
                // declared_ stays 0 here, so noteEnd() has nothing to hold the delivered bytes
                // against and stays silent.
                remaining_ = regular ? present : kUnbounded;
            } else if (regular && chunkSize > present) {
                // Cut short: the audio there is is recorded.
                if (present == 0) {
                    problem_ = "truncated WAV data: the data chunk declares " + std::to_string(chunkSize) +
                               " bytes, none present";
                    return false;
                }
                remaining_ = present;
                declared_ = chunkSize;
                warning_ = "the WAV data chunk declares " + std::to_string(chunkSize) + " bytes, " +
                           std::to_string(present) + " are present; the audio ends there";
            } else {
                // Chunks that follow the data lie beyond this limit and are not handed out as
                // audio.
                remaining_ = chunkSize;
                declared_ = chunkSize;
            }
            return true;
        }
        position += padded;
        // For a regular file the offset alone shows that a chunk runs past the end, before its
        // bytes are read through.
        if ((regular && position > size) || !skip(padded)) {
            problem_ = "truncated WAV header: no data chunk";
            return false;
        }
    }
}

size_t AudioSource::read(uint8_t* out, size_t count) {
    // Cutting the request first means that a short result below can only come from the input's
    // end, not from the end of the data chunk.
    if (count > remaining_) count = static_cast<size_t>(remaining_);
    size_t done = std::min(count, ahead_.size() - aheadAt_);
    std::memcpy(out, ahead_.data() + aheadAt_, done);
    aheadAt_ += done;
    while (done < count) {
        const size_t got = readSome(out + done, count - done);
        if (got == 0) break;
        done += got;
    }
    // A short read closes the source: later calls find nothing remaining and return 0.
    remaining_ = done < count ? 0 : remaining_ - done;
    delivered_ += done;
    if (done < count) noteEnd();
    return done;
}

void AudioSource::noteEnd() {
    // Skipped for a regular file, whose shortfall readWavHeader() has already told, and once a
    // warning is set.
    if (!streaming_ || delivered_ >= declared_ || !warning_.empty()) return;
    // The first byte read to tell the format is among those handed out.
    warning_ = "the WAV data chunk declares " + std::to_string(declared_) + " bytes; the input ended after " +
               std::to_string(delivered_) + ", where the audio ends";
}

// Unlike in read(), a short or zero result need not be the end: it may only mean that nothing has
// arrived yet.
size_t AudioSource::readArrived(uint8_t* out, size_t count) {
    if (!streaming_) return read(out, count);
    if (count > remaining_) count = static_cast<size_t>(remaining_);
    size_t done = std::min(count, ahead_.size() - aheadAt_);
    std::memcpy(out, ahead_.data() + aheadAt_, done);
    aheadAt_ += done;
    if (done < count && !ended_) {
        // One read at most, and only when input is ready. Looping until `count` is reached, as
        // read() does, would wait for the writer.
        if (Input_ready(descriptor_)) done += readSome(out + done, count - done);
    }
    delivered_ += done;
    if (ended_) {
        remaining_ = 0;
        noteEnd();
    } else {
        remaining_ -= done;
    }
    return done;
}

// Takes the difference of two running totals, so the shares of successive frames add up without
// accumulated error. At 30 fps a frame is due 266.67 bytes; the shares are 266 or 267, and 30 of
// them make 8000.
uint32_t Audio_shareOfFrame(uint64_t index, FrameRate rate, uint32_t samplesPerSecond) {
    return static_cast<uint32_t>(FrameRate_timeOfFrame(rate, index + 1, samplesPerSecond) -
                                 FrameRate_timeOfFrame(rate, index, samplesPerSecond));
}

}  // namespace zentap_tool
