// One libFuzzer entry per format: the bytes go to the inspector under a name
// whose extension selects the format even when the signature is damaged.
// Text and JSON output are both exercised; the output itself is discarded.
#ifndef ZENTAP_TESTS_FUZZ_INSPECT_FUZZ_H
#define ZENTAP_TESTS_FUZZ_INSPECT_FUZZ_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <streambuf>

#include "inspect.h"

class DiscardBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

inline int fuzzInspect(const uint8_t* data, size_t size, const char* name) {
    static DiscardBuffer buffer;
    static std::ostream discard(&buffer);
    InspectOptions options;
    options.json = size % 2 == 1;
    const int status = Inspect_buffer(data, size, name, options, discard, discard);
    if (status < INSPECT_CONSISTENT || status > INSPECT_UNREADABLE) std::abort();
    return 0;
}

#endif
