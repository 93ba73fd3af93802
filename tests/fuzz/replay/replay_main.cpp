// Runs a libFuzzer target's entry function over kept inputs, without a
// fuzzing engine: every regular file named, or found under a directory
// named, in name order. A finding ends the program as it ends the fuzzer (an
// abort, a sanitizer report); so does an input after which the process's
// peak resident memory exceeds ZENTAP_REPLAY_RSS_MB (default 1024).
//   NAME_replay PATH...
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    const char* limitText = std::getenv("ZENTAP_REPLAY_RSS_MB");
    const long limitKb = (limitText != nullptr ? std::atol(limitText) : 1024) * 1024;
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        std::error_code error;
        if (fs::is_directory(argv[i], error)) {
            for (const fs::directory_entry& entry : fs::recursive_directory_iterator(argv[i])) {
                if (entry.is_regular_file()) inputs.push_back(entry.path());
            }
        } else if (fs::is_regular_file(argv[i], error)) {
            inputs.emplace_back(argv[i]);
        } else {
            std::fprintf(stderr, "replay: %s: no such file or directory\n", argv[i]);
            return 2;
        }
    }
    std::sort(inputs.begin(), inputs.end());
    for (const fs::path& input : inputs) {
        std::ifstream in(input, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::fprintf(stderr, "replay: %s (%zu bytes)\n", input.string().c_str(), bytes.size());
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
        struct rusage usage;
        if (getrusage(RUSAGE_SELF, &usage) == 0 && usage.ru_maxrss > limitKb) {
            std::fprintf(stderr, "replay: %s: peak memory %ld KiB, more than %ld KiB\n", input.string().c_str(),
                         usage.ru_maxrss, limitKb);
            return 1;
        }
    }
    std::printf("replay: %zu inputs, no findings\n", inputs.size());
    return 0;
}
