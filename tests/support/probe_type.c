/*
 * Implements a record type that records nothing and only notes how it was called. Probe_fillType
 * puts the static functions into a descriptor; each call through it then raises its own counter
 * and stores its arguments in the one global log. Creation hands out the address of that log as
 * the instance, so all probe recorders share it, and a later call overwrites the arguments of an
 * earlier one of the same kind.
 */
#include "probe_type.h"

#include <string.h>

/* Starts zeroed as a static object. No function here resets it, so counts add up across tests
   unless the caller clears it. */
ProbeLog g_probeLog;

static void* probeCreate(void) {
    g_probeLog.calls[PROBE_CREATE]++;
    return &g_probeLog;
}
static int32_t probeDestroy(void* instance) {
    g_probeLog.calls[PROBE_DESTROY]++;
    g_probeLog.lastInstance = instance;
    return 0;
}
static int32_t probeName(void* instance, const char* fileName) {
    g_probeLog.calls[PROBE_NAME]++;
    g_probeLog.lastInstance = instance;
    /* Only the pointer is kept, so a test can compare addresses but must read the text while the
       caller's string still exists. */
    g_probeLog.fileName = fileName;
    /* An unusual value, easy to recognise if it is passed through to the caller, as is the -4321
       of probeFrame. */
    return 77;
}
static void probeVideo(void* instance, uint32_t type, uint32_t width, uint32_t height, uint32_t rate) {
    g_probeLog.calls[PROBE_VIDEO]++;
    g_probeLog.lastInstance = instance;
    g_probeLog.video[0] = type;
    g_probeLog.video[1] = width;
    g_probeLog.video[2] = height;
    g_probeLog.video[3] = rate;
}
static void probeAudio(void* instance, uint32_t type, uint32_t channels, uint32_t rate, uint32_t bits,
                       uint32_t bitRate) {
    g_probeLog.calls[PROBE_AUDIO]++;
    g_probeLog.lastInstance = instance;
    g_probeLog.audio[0] = type;
    g_probeLog.audio[1] = channels;
    g_probeLog.audio[2] = rate;
    g_probeLog.audio[3] = bits;
    g_probeLog.audio[4] = bitRate;
}
static void* probeSink(void* instance, SinkCallback sink, void* userPointer, uint32_t userValue) {
    g_probeLog.calls[PROBE_SINK]++;
    g_probeLog.lastInstance = instance;
    g_probeLog.sink = sink;
    g_probeLog.userPointer = userPointer;
    g_probeLog.userValue = userValue;
    return instance;
}
static int32_t probeStart(void* instance, int32_t mask, const uint16_t* startTime) {
    g_probeLog.calls[PROBE_START]++;
    g_probeLog.lastInstance = instance;
    g_probeLog.streamMask = mask;
    g_probeLog.startTime = startTime;
    return 1;
}
static int32_t probeStop(void* instance) {
    g_probeLog.calls[PROBE_STOP]++;
    g_probeLog.lastInstance = instance;
    return 0;
}
static int32_t probeFrame(void* instance, const void* frame, int32_t length) {
    g_probeLog.calls[PROBE_FRAME]++;
    g_probeLog.lastInstance = instance;
    g_probeLog.frame = frame;
    g_probeLog.frameLength = length;
    return -4321;
}

void Probe_fillType(RecordType* type, const char* name) {
    /* Clears whatever members are not assigned below. The name is stored as a pointer and has to
       outlive the descriptor. */
    memset(type, 0, sizeof *type);
    type->name = name;
    type->create = probeCreate;
    type->destroy = probeDestroy;
    type->setRecordFileName = probeName;
    type->setVideoFormat = probeVideo;
    type->setAudioFormat = probeAudio;
    type->setCallBackFun = probeSink;
    type->start = probeStart;
    type->stop = probeStop;
    type->sendOneFrame = probeFrame;
}
