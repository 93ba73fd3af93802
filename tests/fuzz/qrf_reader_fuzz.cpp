// Fuzzes the qrf reader and recovery on untrusted bytes: opening, walking
// every record, seeking, and recovering. Whatever recovery writes must open
// cleanly and hold exactly the records it says it kept, and the inspector
// must call a file consistent exactly when the reader opens it.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <sstream>

#include "inspect.h"
#include "zentap/qrf_reader.hpp"

namespace {

void walk(zentap::qrf::Reader& reader, uint32_t seekTarget) {
    zentap::qrf::Frame frame;
    zentap::qrf::Error error;
    uint32_t frames = 0;
    while (reader.next(frame, &error)) ++frames;
    if (error.ok() && frames != reader.frameCount()) std::abort();
    reader.seek(seekTarget);
    if (reader.next(frame, &error)) (void)frame;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Copy into an exact-size buffer so reads past the end are caught.
    std::vector<uint8_t> input(data, data + size);
    const uint32_t seekTarget = size >= 4 ? static_cast<uint32_t>(data[size - 1]) * 40u : 0u;

    {
        zentap::qrf::Reader reader;
        const bool opened = reader.openMemory(input.data(), input.size()).ok();
        std::ostringstream out, err;
        const int status = Inspect_buffer(input.data(), input.size(), "fuzz.qrf", InspectOptions{}, out, err);
        if (size >= 4 && (status == INSPECT_CONSISTENT) != opened) std::abort();
    }
    for (bool untagged : {false, true}) {
        zentap::qrf::ReadOptions options;
        options.acceptUntagged = untagged;
        zentap::qrf::Reader reader;
        if (reader.openMemory(input.data(), input.size(), options).ok()) walk(reader, seekTarget);

        std::vector<uint8_t> recovered;
        zentap::qrf::RecoveryReport report;
        if (!zentap::qrf::recoverMemory(input.data(), input.size(), recovered, &report, options).ok()) continue;
        zentap::qrf::Reader check;
        if (!check.openMemory(recovered.data(), recovered.size(), options).ok()) std::abort();
        if (!report.wasComplete && check.frameCount() != report.recordsKept) std::abort();
        walk(check, seekTarget);
    }
    return 0;
}
