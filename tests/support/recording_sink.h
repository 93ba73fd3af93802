// A sink for tests: it logs every call (op, length, user pointer and value,
// seek request, written bytes) and keeps an image of the output as a file
// would hold it, honouring seeks. Results can be scripted per call.
#ifndef ZENTAP_TESTS_RECORDING_SINK_H
#define ZENTAP_TESTS_RECORDING_SINK_H

#include <cstdint>
#include <functional>
#include <vector>

#include "zentap.h"

struct SinkCall {
    uint32_t op;
    int32_t length;
    void* userPointer;
    uint32_t userValue;
    SeekRequest seek;           // for SINK_SEEK
    std::vector<uint8_t> data;  // bytes of SINK_WRITE, or buffer of OPEN/CLOSE (qrf)
    int64_t positionBefore;     // output position when the call arrived
};

class RecordingSink {
public:
    // The callback to install; its user pointer must be the RecordingSink.
    static int32_t callback(void* userPointer, uint32_t userValue, void* buffer, int32_t length, uint32_t op);

    // Result to give for a call; by default 0 for every call.
    std::function<int32_t(const SinkCall& call, size_t callIndex)> result;
    // Report the new position in SINK_SEEK requests.
    bool reportPosition = false;
    // Keep the written bytes of each call in `calls` (turn off for big runs).
    bool keepCallData = true;

    std::vector<SinkCall> calls;
    std::vector<uint8_t> image;  // output as a file would hold it
    int64_t position = 0;
    int opens = 0;
    int closes = 0;

    size_t count(uint32_t op) const;
    void clear();
};

#endif
