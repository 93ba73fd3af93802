// The mutation campaign's target: a file of any of the three formats (told
// by its signature; anything else is taken for qrf) goes to the format's
// reader, to the inspector and to `zentap repair`. Nothing may crash; the
// reader's frames lie inside the input; a file repair writes inspects
// consistent; and repair never calls a file complete that the inspector
// rejects. A finding aborts with a line that says which check failed.
// libFuzzer drives it with the structure-aware mutator of ../mutator.h (and
// its own byte mutations); tests/fuzz/replay runs kept inputs through it
// without a fuzzing engine, and its campaign runs the mutator on its own.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "../mutator.h"
#include "cli/repair.h"
#include "fuzz_files.h"
#include "inspect.h"
#include "zentap/asf_reader.hpp"
#include "zentap/avi_reader.hpp"
#include "zentap/qrf_reader.hpp"

namespace {

enum class Format { Asf, Avi, Qrf };

[[noreturn]] void finding(const char* what, const std::string& detail) {
    std::fprintf(stderr, "mutation: %s\n%s\n", what, detail.c_str());
    std::abort();
}

// Findings about repair's verdict on a file (what it calls complete, what
// it writes) end the run like any other, unless ZENTAP_MUTATION_VERDICT is
// "report": then each is counted and said (with what repair and inspect
// printed), and its input kept in
// the directory ZENTAP_MUTATION_FINDINGS names (when it does), so that a
// campaign can list them while they are being mended and still stop at a
// crash or a memory blow-up.
unsigned long g_verdictFindings = 0;

void verdictFinding(const char* what, const std::string& detail, const uint8_t* data, size_t size) {
    const char* mode = std::getenv("ZENTAP_MUTATION_VERDICT");
    if (mode == nullptr || std::strcmp(mode, "report") != 0) finding(what, detail);
    ++g_verdictFindings;
    std::fprintf(stderr, "mutation: finding %lu: %s\n%s", g_verdictFindings, what, detail.c_str());
    if (const char* dir = std::getenv("ZENTAP_MUTATION_FINDINGS")) {
        uint64_t hash = 1469598103934665603ull;  // FNV-1a of the input names it
        for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 1099511628211ull;
        char name[32];
        std::snprintf(name, sizeof name, "/%016llx", static_cast<unsigned long long>(hash));
        std::FILE* file = std::fopen((std::string(dir) + name).c_str(), "wb");
        if (file != nullptr) {
            std::fwrite(data, 1, size, file);
            std::fclose(file);
        }
    }
}

const std::string& workDirectory() {
    static const std::string path = FuzzFiles_makeDirectory("zentap-mutation");
    return path;
}

template <typename Reader, typename Frame>
void walkFrames(Reader& reader, size_t size) {
    Frame f;
    size_t frames = 0;
    while (reader.next(f) && frames < 1000000) {
        if (f.end > size || f.offset >= f.end || f.video.size + f.audio.size > size) {
            finding("a frame the reader gave lies outside the input", "");
        }
        ++frames;
    }
}

// The readers, strict and on a cut file.
void readAll(Format format, const std::vector<uint8_t>& input) {
    if (format == Format::Avi || format == Format::Asf) {
        for (const bool cut : {false, true}) {
            if (format == Format::Avi) {
                zentap::avi::ReadOptions options;
                options.acceptCut = cut;
                zentap::avi::Reader reader;
                if (reader.openMemory(input.data(), input.size(), options).ok()) {
                    walkFrames<zentap::avi::Reader, zentap::avi::Frame>(reader, input.size());
                }
            } else {
                zentap::asf::ReadOptions options;
                options.acceptCut = cut;
                zentap::asf::Reader reader;
                if (reader.openMemory(input.data(), input.size(), options).ok()) {
                    walkFrames<zentap::asf::Reader, zentap::asf::Frame>(reader, input.size());
                }
            }
        }
        return;
    }
    zentap::qrf::Reader reader;
    if (!reader.openMemory(input.data(), input.size()).ok()) return;
    zentap::qrf::Frame frame;
    uint64_t bytes = 0;
    while (reader.next(frame)) {
        bytes += frame.record.size;
        if (bytes > input.size()) finding("the qrf reader gave more record bytes than the input holds", "");
    }
}

int inspect(const uint8_t* data, size_t size, const std::string& name, bool json, std::string* problems) {
    InspectOptions options;
    options.json = json;
    std::ostringstream out, err;
    const int status = Inspect_buffer(data, size, name, options, out, err);
    if (status < INSPECT_CONSISTENT || status > INSPECT_UNREADABLE) finding("the inspector gave no status", name);
    if (problems != nullptr) *problems = err.str();
    return status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> input(data, data + size);
    const Format format = mutation::isRiff(input) ? Format::Avi : mutation::isAsf(input) ? Format::Asf : Format::Qrf;
    const char* extension = format == Format::Avi ? ".avi" : format == Format::Asf ? ".asf" : ".qrf";

    readAll(format, input);
    std::string problems;
    const int verdict = inspect(data, size, std::string("input") + extension, false, &problems);
    inspect(data, size, std::string("input") + extension, true, nullptr);

    const std::string in = workDirectory() + "/in" + extension;
    const std::string out = workDirectory() + "/out" + extension;
    std::remove(out.c_str());
    if (!FuzzFiles_write(in, data, size)) std::abort();
    zentap_tool::RepairOptions options;
    options.input = in;
    options.output = out;
    std::ostringstream said;
    if (zentap_tool::Repair_run(options, said, said) != 0) return 0;
    if (said.str().find("complete, nothing to repair") != std::string::npos) {
        if (verdict != INSPECT_CONSISTENT) {
            verdictFinding("repair calls a file complete that inspect rejects", said.str() + problems, data, size);
        }
        return 0;
    }
    std::ostringstream report;
    if (Inspect_file(out, InspectOptions{}, report, report) != INSPECT_CONSISTENT) {
        verdictFinding("a file repair wrote does not inspect consistent", said.str() + report.str(), data, size);
    }
    return 0;
}

// Findings reported, not fatal (see verdictFinding).
extern "C" unsigned long ZentapMutation_verdictFindings() { return g_verdictFindings; }

#if defined(ZENTAP_WITH_LIBFUZZER)
extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

// Half of the mutations are the container-aware ones, half libFuzzer's own.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
    if (seed % 2 == 0) return LLVMFuzzerMutate(data, size, maxSize);
    std::vector<uint8_t> bytes(data, data + size);
    mutation::mutate(bytes, seed, maxSize);
    std::memcpy(data, bytes.data(), bytes.size());
    return bytes.size();
}
#endif
