// The output sink contract shared by every record type: the installed
// callback with its user pointer and 16-bit user value, and the calls made
// through it.
#ifndef ZENTAP_API_SINK_H
#define ZENTAP_API_SINK_H

#include <cstdint>

#include "zentap.h"

enum { SINK_ERR_WRITE = ZENTAP_ERR_SINK_WRITE };

struct FileOutput;

// What a sink offers beyond its calls, for the recorder to ask instead of
// knowing which sink it has. The library's default file sinks offer their
// file output: room to assemble a packet in, and the time bound on the
// bytes they hold. A caller's sink offers nothing. Every sink takes writes
// of any size, one after the other.
struct SinkOffers {
    // The sink's file output, or null when it has none now.
    FileOutput* (*fileOutput)(void* userPointer);
};

struct SinkBinding {
    SinkCallback sink;
    void* userPointer;
    uint16_t userValue;
    const SinkOffers* offers;  // null: only the calls
};

inline void Sink_install(SinkBinding* binding, SinkCallback sink, void* userPointer, uint32_t userValue,
                         const SinkOffers* offers = nullptr) {
    binding->sink = sink;
    binding->userPointer = userPointer;
    binding->userValue = static_cast<uint16_t>(userValue);
    binding->offers = offers;
}

// The bound sink's file output, or null.
inline FileOutput* Sink_fileOutput(const SinkBinding& binding) {
    return binding.offers != nullptr ? binding.offers->fileOutput(binding.userPointer) : nullptr;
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
