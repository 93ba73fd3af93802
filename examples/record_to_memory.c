/* Records a few synthetic frames through the public API into a sink of the
 * program's own that keeps the container in memory, then prints what the
 * sink received. Usage: record_to_memory [asf|avi] */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zentap.h"

/* Keeps a recording in a growable buffer that behaves like a seekable file. The program passes the
   buffer's address to the recorder as the user pointer, and the sink turns each open, write, seek
   and close request into a change of that state. The position says where the next write lands,
   while the size is the furthest end reached since the last open. The state lives on the stack of
   main, so the recorder is destroyed before the buffer is printed and freed. */
typedef struct MemoryOutput {
    unsigned char* data;
    size_t size;
    size_t capacity;
    size_t position;
    int writes, seeks, opens, closes;
} MemoryOutput;

static int32_t memorySink(void* userPointer, uint32_t userValue, void* buffer, int32_t length, uint32_t op) {
    MemoryOutput* out = (MemoryOutput*)userPointer;
    (void)userValue;
    switch (op) {
        case SINK_OPEN:
            out->opens++;
            /* Opening again empties the contents but keeps the allocation and the counters. */
            out->size = out->position = 0;
            return 0;
        case SINK_WRITE: {
            size_t end = out->position + (size_t)length;
            if (end > out->capacity) {
                /* Capacity starts at 64 KiB and doubles until the write fits: an end of 70000
                   gives 131072. */
                size_t capacity = out->capacity ? out->capacity : 65536;
                unsigned char* grown;
                while (capacity < end) capacity *= 2;
                grown = (unsigned char*)realloc(out->data, capacity);
                /* The old block is still held in out->data when realloc fails, so main can free
                   it. */
                if (grown == NULL) return -1;
                out->data = grown;
                out->capacity = capacity;
            }
            memcpy(out->data + out->position, buffer, (size_t)length);
            out->position = end;
            /* Rewriting earlier bytes leaves the size alone: 100 bytes written at position 0 of
               5000 move the position to 100 and keep 5000. */
            if (end > out->size) out->size = end;
            out->writes++;
            return 0;
        }
        case SINK_SEEK: {
            SeekRequest* seek = (SeekRequest*)buffer;
            if (seek->whence == 0) out->position = (size_t)seek->offset;
            else if (seek->whence == 1) out->position += (size_t)(long)seek->offset;
            else out->position = out->size + (size_t)(long)seek->offset;
            /* The caller reads the resulting position from the same request, whichever origin it
               used. */
            seek->position = (int32_t)out->position;
            out->seeks++;
            return 0;
        }
        case SINK_CLOSE:
            out->closes++;
            return 0;
        default:
            return 0;
    }
}

int main(int argc, char** argv) {
    const char* type = argc > 1 ? argv[1] : "avi";
    MemoryOutput out;
    RecordHandle* recorder;
    /* Sized for the largest frame, a key frame with 4000 video bytes; the others fill only the
       front. */
    unsigned char block[FRAME_HEADER_SIZE + 4000 + 320];
    int frame;

    memset(&out, 0, sizeof out);
    Zentap_init();
    recorder = Zentap_create(type);
    if (recorder == NULL || recorder->instance == NULL) {
        fprintf(stderr, "record_to_memory: record type \"%s\" is not available\n", type);
        return 1;
    }
    Zentap_setVideoFormat(recorder, ZENTAP_VIDEO_MPEG4, 352, 288, 25);
    Zentap_setAudioFormat(recorder, ZENTAP_AUDIO_ALAW, 1, 8000, 8, 64000);
    Zentap_setCallBackFun(recorder, memorySink, &out, 0);
    if (Zentap_start(recorder, 0, NULL) != ZENTAP_STARTED) {
        fprintf(stderr, "record_to_memory: start failed\n");
        Zentap_destroy(recorder);
        return 1;
    }
    for (frame = 0; frame < 50; ++frame) {
        FrameBlock header;
        uint32_t videoLength = frame % 25 == 0 ? 4000 : 1500;
        /* Header fields not set below stay zero. */
        memset(&header, 0, sizeof header);
        header.videoLength = videoLength; /* the header is little-endian, like the host */
        header.timestamp = 1000 + (uint32_t)frame * 40;
        header.audioLength = 320;
        header.keyFrameFlag = frame % 25 == 0;
        memcpy(block, &header, sizeof header);
        memset(block + FRAME_HEADER_SIZE, frame, videoLength);
        /* Audio follows the video directly, so its offset moves with videoLength. */
        memset(block + FRAME_HEADER_SIZE + videoLength, 0xD5, 320);
        Zentap_sendOneFrame(recorder, block, (int32_t)(FRAME_HEADER_SIZE + videoLength + 320));
    }
    Zentap_stop(recorder);
    Zentap_destroy(recorder);

    printf("%s: %lu bytes in memory; %d open, %d writes, %d seeks, %d close\n", type, (unsigned long)out.size,
           out.opens, out.writes, out.seeks, out.closes);
    /* The line below reads bytes 0 to 3 and 8 to 11; the precision of 4 bounds each read, as the
       data has no terminator. */
    if (out.size >= 12) {
        printf("first bytes: %.4s ... %.4s\n", (const char*)out.data, (const char*)out.data + 8);
    }
    free(out.data);
    return out.size > 0 ? 0 : 1;
}
