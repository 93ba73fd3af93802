// The output sink contract shared by every record type: the installed
// callback with its user pointer and 16-bit user value, and the calls made
// through it.
#ifndef ZENTAP_API_SINK_H
#define ZENTAP_API_SINK_H

#include <cstdint>

#include "zentap.h"

enum { SINK_ERR_WRITE = ZENTAP_ERR_SINK_WRITE };

struct SinkBinding {
    SinkCallback sink;
    void* userPointer;
    uint16_t userValue;
};

inline void Sink_install(SinkBinding* binding, SinkCallback sink, void* userPointer, uint32_t userValue) {
    binding->sink = sink;
    binding->userPointer = userPointer;
    binding->userValue = static_cast<uint16_t>(userValue);
}

inline int32_t Sink_call(const SinkBinding& binding, void* buffer, int32_t length, uint32_t op) {
    return binding.sink(binding.userPointer, binding.userValue, buffer, length, op);
}

// Sends SINK_SEEK with an absolute offset; returns the sink's result.
inline int32_t Sink_seekAbsolute(const SinkBinding& binding, int32_t offset) {
    SeekRequest request{offset, 0, 0};
    return Sink_call(binding, &request, static_cast<int32_t>(sizeof request), SINK_SEEK);
}

#endif
