// libFuzzer target for the zentap tool's input readers: the elementary-stream
// splitter with its parameter-set and VOL parsers, and the A-law/WAV reader.
// The first byte picks the reader; the rest is the file it reads.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/audio_source.h"
#include "cli/es_reader.h"
#include "cli/parameter_sets.h"

namespace {

const std::string& scratchPath() {
    static const std::string path = "/tmp/zentap_tool_es_fuzz." + std::to_string(::getpid());
    return path;
}

bool writeScratch(const uint8_t* data, size_t size) {
    std::FILE* file = std::fopen(scratchPath().c_str(), "wb");
    if (file == nullptr) return false;
    const bool ok = size == 0 || std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && ok;
}

// Walks the stream as the record command does: the frame block header is
// written in the headroom and audio over the bytes after the frame, which are
// put back before the next frame is asked for.
// The frames tile the stream: each begins where the one before ended, and a
// stream read to its end is covered whole but for the torn tail the reader
// says it left out.
void splitStream(const uint8_t* data, size_t size) {
    zentap_tool::EsReader reader;
    if (!reader.open(scratchPath())) return;
    // Each key frame's parameter sets are remembered and put back in front
    // of the next: the result is the frame with at most the sets added.
    zentap_tool::ParameterSets sets(reader.codec());
    std::vector<uint8_t> withSets;
    std::vector<uint8_t> stash(zentap_tool::EsReader::kTailroom);
    zentap_tool::AccessUnit unit;
    uint64_t covered = 0;
    int more;
    while ((more = reader.next(unit)) > 0) {
        if (unit.offset != covered || unit.offset + unit.size > size ||
            std::memcmp(unit.data, data + unit.offset, unit.size) != 0) {
            std::abort();
        }
        covered += unit.size;
        if (unit.keyFrame && !sets.observe(unit.data, unit.size)) {
            const size_t missing = sets.missingSize(unit.data, unit.size);
            withSets.resize(unit.size + missing);
            const size_t length = sets.insertInto(unit.data, unit.size, withSets.data());
            // The sets go in whole, in front of the picture data: the frame's
            // last byte stays last.
            if (length != unit.size + missing || (length > 0 && withSets[length - 1] != unit.data[unit.size - 1])) {
                std::abort();
            }
        }
        std::memset(unit.data - zentap_tool::EsReader::kHeadroom, 0xA5, zentap_tool::EsReader::kHeadroom);
        uint8_t* tail = unit.data + unit.size;
        std::memcpy(stash.data(), tail, stash.size());
        std::memset(tail, 0x5A, stash.size());
        std::memcpy(tail, stash.data(), stash.size());
    }
    if (more == 0 && covered + reader.bytesLeftOut() != size) std::abort();
    if (reader.bytesLeftOut() != 0 && reader.warning().empty()) std::abort();
}

void readAudio() {
    zentap_tool::AudioSource audio;
    if (!audio.open(scratchPath())) return;
    uint8_t share[8000];
    while (audio.read(share, sizeof share) > 0) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0] % 4;
    ++data;
    --size;
    zentap_tool::PictureSize picture;
    zentap_tool::FrameRate rate;
    std::string problem;
    switch (mode) {
        case 0: zentap_tool::H264_parseSps(data, size, picture, problem, &rate); break;
        case 1: zentap_tool::Mpeg4_parseVol(data, size, picture, problem, &rate); break;
        case 2:
            if (writeScratch(data, size)) splitStream(data, size);
            break;
        default:
            if (writeScratch(data, size)) readAudio();
            break;
    }
    return 0;
}
