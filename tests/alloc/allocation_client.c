/*
 * A client of the shared library that records one file while the heap
 * refuses the n-th allocation (failing_malloc.so preloaded):
 *   allocation_client TYPE FILE N
 * It records 60 frames (a key frame every 25, 8000-byte frames, 20000-byte
 * key frames, 320 bytes of A-law each) and prints what the library answered:
 *   start=R fired=F calls=C
 *   send K=R          (one line for every block not taken with 0)
 * and exits 0. A library that lets an exception out dies in
 * std::terminate instead.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zentap.h"

/* Defined by failing_malloc.so; null when it is not preloaded. */
extern void FailingMalloc_arm(long n) __attribute__((weak));
extern long FailingMalloc_calls(void) __attribute__((weak));
extern int FailingMalloc_fired(void) __attribute__((weak));

enum { FRAMES = 60, KEY_EVERY = 25, VIDEO = 8000, KEY_VIDEO = 20000, AUDIO = 320 };

static unsigned char g_block[16 + KEY_VIDEO + AUDIO];

static void put32(unsigned char* p, unsigned v) {
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
    p[2] = (unsigned char)(v >> 16);
    p[3] = (unsigned char)(v >> 24);
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: allocation_client TYPE FILE N\n");
        return 2;
    }
    if (FailingMalloc_arm == NULL || FailingMalloc_calls == NULL || FailingMalloc_fired == NULL) {
        fprintf(stderr, "allocation_client: failing_malloc.so is not preloaded\n");
        return 2;
    }
    const long n = atol(argv[3]);
    int results[FRAMES];
    FailingMalloc_arm(n);
    Zentap_init();
    RecordHandle* h = Zentap_create(argv[1]);
    Zentap_setRecordFileName(h, argv[2]);
    Zentap_setVideoFormat(h, ZENTAP_VIDEO_H264, 320, 240, 25);
    Zentap_setAudioFormat(h, ZENTAP_AUDIO_ALAW, 1, 8000, 8, 64000);
    const int started = Zentap_start(h, 0, NULL);
    for (int k = 0; k < FRAMES; ++k) {
        const int key = k % KEY_EVERY == 0;
        const unsigned video = key ? KEY_VIDEO : VIDEO;
        memset(g_block, 0, 16);
        put32(g_block + 4, video);
        put32(g_block + 8, 40u * (unsigned)k);
        g_block[12] = (unsigned char)AUDIO;
        g_block[13] = (unsigned char)(AUDIO >> 8);
        g_block[14] = (unsigned char)key;
        memset(g_block + 16, 0x40 + k, video);
        memset(g_block + 16 + video, 0xD5, AUDIO);
        results[k] = Zentap_sendOneFrame(h, g_block, (int)(16 + video + AUDIO));
    }
    Zentap_stop(h);
    Zentap_destroy(h);
    const int hit = FailingMalloc_fired();
    const long made = FailingMalloc_calls();
    FailingMalloc_arm(0);
    printf("start=%d fired=%d calls=%ld\n", started, hit, made);
    for (int k = 0; k < FRAMES; ++k) {
        if (results[k] != 0) printf("send %d=%d\n", k, results[k]);
    }
    return 0;
}
