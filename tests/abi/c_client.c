/* A client compiled as C against zentap.h alone and linked with the shared
 * library: it drives all eleven functions through a record type of its own
 * and checks what arrived. Exit status 0 on success. */
#include <stdio.h>
#include <string.h>

#include "probe_type.h"
#include "zentap.h"

static int failures = 0;
/* A failed check is counted and the run goes on to the later ones; the do/while makes the macro a
   single statement. */
#define CHECK(cond)                                                   \
    do {                                                              \
        if (!(cond)) {                                                \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            failures++;                                               \
        }                                                             \
    } while (0)

/* Only its address matters to the checks here: main hands it over and compares the stored pointer. */
static int32_t clientSink(void* p, uint32_t v, void* b, int32_t l, uint32_t op) {
    (void)p; (void)v; (void)b; (void)l; (void)op;
    return 0;
}

int main(void) {
    static RecordType probe;
    static const uint16_t when[7] = {2026, 12, 23, 3, 8, 0, 0};
    unsigned char block[FRAME_HEADER_SIZE + 4] = {0};
    RecordHandle* handle;
    int marker = 0;

    Probe_fillType(&probe, "c-probe");
    Zentap_registerRecord(&probe);
    Zentap_init();

    /* The type was filled in as "c-probe", so finding it here takes a lookup that ignores case. */
    handle = Zentap_create("C-PROBE");
    CHECK(handle != NULL);
    /* The checks below dereference handle, so the run cannot go on without one. */
    if (handle == NULL) return 1;
    CHECK(handle->type == &probe && handle->instance == &g_probeLog);
    CHECK(Zentap_setRecordFileName(handle, "out.bin") == 77);
    CHECK(strcmp(g_probeLog.fileName, "out.bin") == 0);
    Zentap_setVideoFormat(handle, ZENTAP_VIDEO_H264, 640, 480, 25);
    /* Indices follow the argument order after the handle: type 0, width 1, height 2, rate 3. */
    CHECK(g_probeLog.video[1] == 640 && g_probeLog.video[3] == 25);
    Zentap_setAudioFormat(handle, ZENTAP_AUDIO_ALAW, 1, 96000, 8, 64000);
    CHECK(g_probeLog.audio[2] == 96000 && g_probeLog.audio[4] == 64000);
    Zentap_setCallBackFun(handle, clientSink, &marker, 0x12345);
    CHECK(g_probeLog.sink == clientSink && g_probeLog.userPointer == &marker && g_probeLog.userValue == 0x12345);
    CHECK(Zentap_start(handle, ZENTAP_STREAM_AUDIO | ZENTAP_STREAM_VIDEO, when) == ZENTAP_STARTED);
    /* Audio and video together make mask 3. The start time is compared by address, so the caller's
       own pointer must arrive, not a copy. */
    CHECK(g_probeLog.streamMask == 3 && g_probeLog.startTime == when);
    CHECK(Zentap_sendOneFrame(handle, block, (int32_t)sizeof block) == -4321);
    CHECK(g_probeLog.frame == block && g_probeLog.frameLength == (int32_t)sizeof block);
    Zentap_stop(handle);
    CHECK(g_probeLog.calls[PROBE_STOP] == 1);
    Zentap_destroy(handle);
    /* Still readable once the handle is destroyed, because main reads the log directly and not
       through the handle. */
    CHECK(g_probeLog.calls[PROBE_DESTROY] == 1);

    /* Null handles are accepted everywhere. */
    CHECK(Zentap_create("no such type") == NULL);
    CHECK(Zentap_setRecordFileName(NULL, "x") == -1);
    CHECK(Zentap_start(NULL, 0, NULL) == 0);
    CHECK(Zentap_sendOneFrame(NULL, block, 16) == -1);
    /* These five calls return nothing to compare, so getting past them without a crash is the
       check. */
    Zentap_setVideoFormat(NULL, 1, 1, 1, 1);
    Zentap_setAudioFormat(NULL, 1, 1, 1, 1, 1);
    Zentap_setCallBackFun(NULL, NULL, NULL, 0);
    Zentap_stop(NULL);
    Zentap_destroy(NULL);

    if (failures == 0) printf("c client: all eleven functions reached the probe type\n");
    return failures == 0 ? 0 : 1;
}
