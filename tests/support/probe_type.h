/* A record type written by a client: it remembers the last call of each
 * operation so that a test can check what the library passed on. Plain C, so
 * both the C client and the C++ tests use it. */
#ifndef ZENTAP_TESTS_PROBE_TYPE_H
#define ZENTAP_TESTS_PROBE_TYPE_H

#include <stdint.h>

#include "zentap.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ProbeLog {
    int calls[10];            /* per slot: create, destroy, name, video, audio, sink, start, stop, frame */
    const char* fileName;
    uint32_t video[4];
    uint32_t audio[5];
    SinkCallback sink;
    void* userPointer;
    uint32_t userValue;
    int32_t streamMask;
    const uint16_t* startTime;
    const void* frame;
    int32_t frameLength;
    void* lastInstance;
} ProbeLog;

enum {
    PROBE_CREATE = 0, PROBE_DESTROY, PROBE_NAME, PROBE_VIDEO, PROBE_AUDIO,
    PROBE_SINK, PROBE_START, PROBE_STOP, PROBE_FRAME
};

/* The instance every probe recorder gets: the log itself. */
extern ProbeLog g_probeLog;

/* Fills a descriptor with the probe's operations under the given name. */
void Probe_fillType(RecordType* type, const char* name);

#ifdef __cplusplus
}
#endif

#endif
