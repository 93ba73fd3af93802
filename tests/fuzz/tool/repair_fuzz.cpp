// Fuzzes an avi or asf reader (REPAIR_FUZZ_AVI selects avi) and zentap
// repair on untrusted bytes. Every frame the reader gives lies inside the
// input; whatever repair writes must inspect consistent, open as a complete
// file, and hold exactly the frames repair kept from the input: those from
// its first key frame on, with their video and audio bytes and flags. In an
// avi file with A-law audio, a frame's audio may follow silence: the
// recorder brings audio that lags its video level after a step of the clock.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "cli/repair.h"
#include "fuzz_files.h"
#include "inspect.h"
#include "zentap/asf_reader.hpp"
#include "zentap/avi_reader.hpp"

namespace {

#ifdef REPAIR_FUZZ_AVI
namespace format = zentap::avi;
const char* const kExtension = ".avi";
#else
namespace format = zentap::asf;
const char* const kExtension = ".asf";
#endif

struct Frame {
    std::vector<uint8_t> video, audio;
    bool key;
};

bool hasVideo(const format::Reader& reader) { return reader.layout().video.present; }

// The audio repair wrote for a frame against the input's: the same bytes,
// or (avi, A-law) the same bytes after A-law silence.
bool sameAudio(const std::vector<uint8_t>& written, const std::vector<uint8_t>& kept, bool silenceFill) {
    if (written == kept) return true;
    if (!silenceFill || written.size() < kept.size()) return false;
    const size_t fill = written.size() - kept.size();
    for (size_t i = 0; i < fill; ++i) {
        if (written[i] != 0xD5) return false;
    }
    return std::equal(kept.begin(), kept.end(), written.begin() + static_cast<long>(fill));
}

// Walks every frame; aborts on one that lies outside the input.
std::vector<Frame> walk(format::Reader& reader, uint64_t size) {
    std::vector<Frame> frames;
    format::Frame f;
    while (reader.next(f)) {
        if (f.end > size || f.offset >= f.end || f.video.size + f.audio.size > size) std::abort();
        frames.push_back({std::vector<uint8_t>(f.video.data, f.video.data + f.video.size),
                          std::vector<uint8_t>(f.audio.data, f.audio.data + f.audio.size), f.keyFrame});
    }
    if (frames.size() != reader.layout().frames) std::abort();
    return frames;
}

const std::string& workDirectory() {
    static const std::string path = FuzzFiles_makeDirectory("zentap-repair-fuzz");
    return path;
}

#ifdef REPAIR_FUZZ_AVI
// The recorder's own layout check, on any bytes; a repaired file must pass it.
bool recorderLayout(const std::vector<uint8_t>& bytes) {
    zentap::avi::Structure structure;
    const zentap::avi::Reader::ReadFunction read = [&bytes](uint64_t offset, void* out, size_t length) {
        if (offset > bytes.size() || length > bytes.size() - offset) return false;
        std::memcpy(out, bytes.data() + offset, length);
        return true;
    };
    return zentap::avi::checkStructure(read, bytes.size(), structure).ok();
}

std::vector<uint8_t> readFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        uint8_t buffer[65536];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
        std::fclose(file);
    }
    return bytes;
}
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> input(data, data + size);
#ifdef REPAIR_FUZZ_AVI
    recorderLayout(input);
#endif
    {
        format::Reader strict;
        if (strict.openMemory(input.data(), input.size()).ok()) walk(strict, size);
    }
    format::ReadOptions cutOptions;
    cutOptions.acceptCut = true;
    format::Reader reader;
    if (!reader.openMemory(input.data(), input.size(), cutOptions).ok()) return 0;
    std::vector<Frame> frames = walk(reader, size);
    if (!hasVideo(reader) || reader.layout().complete) return 0;

    const std::string in = workDirectory() + "/in" + kExtension;
    const std::string out = workDirectory() + "/out" + kExtension;
    std::remove(out.c_str());
    if (!FuzzFiles_write(in, data, size)) std::abort();
    zentap_tool::RepairOptions options;
    options.input = in;
    options.output = out;
    options.quiet = true;
    std::ostringstream ignored;
    if (zentap_tool::Repair_run(options, ignored, ignored) != 0) return 0;

    std::ostringstream report;
    if (Inspect_file(out, InspectOptions{}, report, report) != INSPECT_CONSISTENT) {
        std::fputs(report.str().c_str(), stderr);
        std::abort();
    }
    format::Reader check;
    const format::Error reopened = check.open(out);
    if (!reopened.ok() || !check.layout().complete) {
        std::fputs(reopened.message.c_str(), stderr);
        std::abort();
    }
    // The recorder writes nothing before the first key frame.
    size_t first = 0;
    while (first < frames.size() && !frames[first].key) ++first;
    frames.erase(frames.begin(), frames.begin() + static_cast<long>(first));
#ifdef REPAIR_FUZZ_AVI
    if (!recorderLayout(readFile(out))) std::abort();
#endif
#ifdef REPAIR_FUZZ_AVI
    const bool silenceFill = check.layout().audio.present && check.layout().audio.formatTag == 6;
#else
    const bool silenceFill = false;
#endif
    const std::vector<Frame> again = walk(check, check.layout().size);
    if (again.size() != frames.size()) std::abort();
    for (size_t i = 0; i < frames.size(); ++i) {
        if (again[i].video != frames[i].video || !sameAudio(again[i].audio, frames[i].audio, silenceFill) ||
            again[i].key != frames[i].key) {
            std::abort();
        }
    }
    return 0;
}
