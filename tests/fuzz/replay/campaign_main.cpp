// The mutation campaign without a fuzzing engine: small recordings of each
// format (built by hand as the recorders lay them out, whole and cut at two
// thirds, and any files named) are mutated by the container-aware mutator,
// COUNT times from SEED, and each mutant goes through the target's checks.
// The mutant being checked is kept in DIR/current.BIN first, so that a
// finding (an abort) or a mutant after which the peak resident memory
// exceeds ZENTAP_REPLAY_RSS_MB (default 1024) leaves it there for
// tests/fuzz/regressions. Findings on repair's verdict are counted when
// ZENTAP_MUTATION_VERDICT is "report" (see the target).
//   mutation_campaign COUNT SEED DIR [FILE...]
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../mutator.h"
#include "inspect_samples.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" unsigned long ZentapMutation_verdictFindings();

namespace {

constexpr size_t kMaxSize = 65536;  // as the fuzz stage's -max_len

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

std::vector<std::vector<uint8_t>> seeds(int argc, char** argv) {
    const std::vector<SampleFrame> frames = sampleFrames(30, 10, 600, 320);
    std::vector<std::vector<uint8_t>> whole = {
        buildQrfSample(frames), buildAsfSample(frames, 3), buildAsfSample(sampleFrames(12, 4, 20000, 0), 2),
        buildAviSample(frames, true), buildAviSample(frames, true, 8000), buildPlainAviSample()};
    for (int i = 4; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        whole.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    std::vector<std::vector<uint8_t>> all;
    for (std::vector<uint8_t>& file : whole) {
        if (file.size() > kMaxSize) file.resize(kMaxSize);
        all.push_back(file);
        all.emplace_back(file.begin(), file.begin() + static_cast<long>(file.size() * 2 / 3));
    }
    return all;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: mutation_campaign COUNT SEED DIR [FILE...]\n");
        return 2;
    }
    const long count = std::atol(argv[1]);
    const uint64_t seed = std::strtoull(argv[2], nullptr, 10);
    const std::string current = std::string(argv[3]) + "/current.bin";
    const char* limitText = std::getenv("ZENTAP_REPLAY_RSS_MB");
    const long limitKb = (limitText != nullptr ? std::atol(limitText) : 1024) * 1024;
    const std::vector<std::vector<uint8_t>> corpus = seeds(argc, argv);
    for (long i = 0; i < count; ++i) {
        std::vector<uint8_t> mutant = corpus[static_cast<size_t>(i) % corpus.size()];
        mutation::mutate(mutant, seed + static_cast<uint64_t>(i), kMaxSize);
        if (!writeFile(current, mutant)) {
            std::fprintf(stderr, "campaign: cannot write %s\n", current.c_str());
            return 2;
        }
        LLVMFuzzerTestOneInput(mutant.data(), mutant.size());
        struct rusage usage;
        if (getrusage(RUSAGE_SELF, &usage) == 0 && usage.ru_maxrss > limitKb) {
            std::fprintf(stderr, "campaign: mutant %ld (%s): peak memory %ld KiB, more than %ld KiB\n", i,
                         current.c_str(), usage.ru_maxrss, limitKb);
            return 1;
        }
    }
    std::remove(current.c_str());
    std::printf("campaign: %ld mutants of %zu seeds: no crash, no memory blow-up; %lu findings on repair's verdict\n",
                count, corpus.size(), ZentapMutation_verdictFindings());
    return 0;
}
