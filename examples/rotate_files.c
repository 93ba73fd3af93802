/* Records one camera into a run of files of a few seconds each, the way a
 * video recorder rotates its files, and loses no frame at a file change.
 *
 * A recorder begins a file with a key frame and drops the frames before it,
 * so a file change must happen exactly at a key frame: the key frame is the
 * first frame of the new file and the frame before it the last of the old.
 * Two ways get there, by record type:
 *
 * - A second handle prepared ahead (every type; the way for asf and avi):
 *   the next file's recorder is created, described and started while the
 *   current one is still recording, and waits for its first key frame. At
 *   the key frame that is due, the current recorder is stopped, which
 *   completes its file, and the key frame goes to the prepared one. A start
 *   on a running asf recorder would abandon its file unfinished, and a
 *   running avi recorder refuses a second start, so these two need the
 *   second handle.
 * - Start on the running recorder (qrf): its start completes the running
 *   file first (index and final header), then opens the next one with the
 *   same stream description; the key frame is sent right after.
 *
 * Usage: rotate_files asf|avi|qrf DIRECTORY [restart]
 * writes DIRECTORY/cam-000.TYPE, cam-001.TYPE, ... from 300 synthetic frames
 * (12 s at 25 fps, a key frame every second, a new file every 4 s) and
 * prints one line per file. "restart" picks the second way (qrf only). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zentap.h"

enum {
    FRAMES = 300,
    FRAME_MS = 40,         /* 25 frames per second */
    KEY_INTERVAL = 25,     /* a key frame every second */
    FILE_MS = 4000,        /* a new file at the first key frame 4 s into the current one */
    AUDIO_BYTES = 320,     /* 40 ms of 8000 Hz A-law */
    MAX_VIDEO_BYTES = 1000,
    MAX_FILES = 16
};

typedef struct Rotation {
    const char* type;
    const char* directory;
    RecordHandle* current;
    RecordHandle* next; /* prepared ahead; null when the type restarts instead */
    int restart;
    int files;
    int framesInFile[MAX_FILES];
} Rotation;

static void fileName(const Rotation* rotation, int index, char* name, size_t size) {
    snprintf(name, size, "%s/cam-%03d.%s", rotation->directory, index, rotation->type);
}

static void describeStreams(RecordHandle* recorder) {
    Zentap_setVideoFormat(recorder, ZENTAP_VIDEO_H264, 320, 240, 25);
    Zentap_setAudioFormat(recorder, ZENTAP_AUDIO_ALAW, 1, 8000, 8, 64000);
}

/* A recorder for file `index`, started and waiting for its first key frame. */
static RecordHandle* prepare(const Rotation* rotation, int index) {
    char name[512];
    RecordHandle* recorder = Zentap_create(rotation->type);
    if (recorder == NULL || recorder->instance == NULL) return NULL;
    fileName(rotation, index, name, sizeof name);
    Zentap_setRecordFileName(recorder, name);
    describeStreams(recorder);
    if (Zentap_start(recorder, ZENTAP_STREAM_VIDEO | ZENTAP_STREAM_AUDIO, NULL) != ZENTAP_STARTED) {
        Zentap_destroy(recorder);
        return NULL;
    }
    return recorder;
}

/* Called at the key frame that opens the next file, before it is sent. */
static int switchFiles(Rotation* rotation) {
    if (rotation->files == MAX_FILES) return -1;
    if (rotation->restart) {
        char name[512];
        fileName(rotation, rotation->files, name, sizeof name);
        Zentap_setRecordFileName(rotation->current, name);
        /* Completes the running file, then opens the next one. */
        if (Zentap_start(rotation->current, ZENTAP_STREAM_VIDEO | ZENTAP_STREAM_AUDIO, NULL) != ZENTAP_STARTED) {
            return -1;
        }
    } else {
        Zentap_stop(rotation->current); /* completes its file */
        Zentap_destroy(rotation->current);
        rotation->current = rotation->next;
        /* The one after it is prepared now, away from the next switch. */
        rotation->next = prepare(rotation, rotation->files + 1);
        if (rotation->next == NULL) return -1;
    }
    rotation->framesInFile[rotation->files++] = 0;
    return 0;
}

/* Synthetic H.264-like frame `n`: a start code, a slice header byte (IDR for
 * key frames) and text that names the frame, so that each frame can be told
 * apart in the files. */
static uint32_t makeVideo(int n, unsigned char* video) {
    uint32_t length;
    video[0] = 0;
    video[1] = 0;
    video[2] = 0;
    video[3] = 1;
    video[4] = n % KEY_INTERVAL == 0 ? 0x65 : 0x41;
    length = 5 + (uint32_t)sprintf((char*)video + 5, "frame %06d ", n);
    memset(video + length, 'x', (size_t)(n % 7) * 50);
    return length + (uint32_t)(n % 7) * 50;
}

int main(int argc, char** argv) {
    Rotation rotation;
    unsigned char block[FRAME_HEADER_SIZE + MAX_VIDEO_BYTES + AUDIO_BYTES];
    uint32_t fileStart = 0;
    int frame, i, total = 0;

    if (argc < 3) {
        fprintf(stderr, "usage: rotate_files asf|avi|qrf DIRECTORY [restart]\n");
        return 2;
    }
    memset(&rotation, 0, sizeof rotation);
    rotation.type = argv[1];
    rotation.directory = argv[2];
    rotation.restart = argc > 3 && strcmp(argv[3], "restart") == 0;
    if (rotation.restart && strcmp(rotation.type, "qrf") != 0) {
        fprintf(stderr, "rotate_files: only the qrf type completes its file at a second start\n");
        return 2;
    }
    Zentap_init();
    rotation.current = prepare(&rotation, 0);
    if (!rotation.restart && rotation.current != NULL) rotation.next = prepare(&rotation, 1);
    if (rotation.current == NULL || (!rotation.restart && rotation.next == NULL)) {
        fprintf(stderr, "rotate_files: cannot record \"%s\" files into %s\n", rotation.type, rotation.directory);
        return 1;
    }
    rotation.files = 1;

    for (frame = 0; frame < FRAMES; ++frame) {
        FrameBlock header;
        const uint32_t timestamp = (uint32_t)frame * FRAME_MS;
        const int keyFrame = frame % KEY_INTERVAL == 0;
        const uint32_t videoLength = makeVideo(frame, block + FRAME_HEADER_SIZE);
        if (keyFrame && timestamp - fileStart >= FILE_MS) {
            if (switchFiles(&rotation) != 0) {
                fprintf(stderr, "rotate_files: the file change at frame %d failed\n", frame);
                return 1;
            }
            fileStart = timestamp;
        }
        memset(&header, 0, sizeof header);
        header.videoLength = videoLength; /* the header is little-endian, like the host */
        header.timestamp = timestamp;
        header.audioLength = AUDIO_BYTES;
        header.keyFrameFlag = (uint8_t)keyFrame;
        memcpy(block, &header, sizeof header);
        memset(block + FRAME_HEADER_SIZE + videoLength, 0xD5, AUDIO_BYTES);
        if (Zentap_sendOneFrame(rotation.current, block, (int32_t)(FRAME_HEADER_SIZE + videoLength + AUDIO_BYTES)) <
            0) {
            fprintf(stderr, "rotate_files: frame %d refused\n", frame);
            return 1;
        }
        rotation.framesInFile[rotation.files - 1]++;
    }
    Zentap_stop(rotation.current);
    Zentap_destroy(rotation.current);
    if (rotation.next != NULL) {
        /* Prepared for a change that did not come: its file holds no frame. */
        char name[512];
        Zentap_destroy(rotation.next);
        fileName(&rotation, rotation.files, name, sizeof name);
        remove(name);
    }

    for (i = 0; i < rotation.files; ++i) {
        char name[512];
        fileName(&rotation, i, name, sizeof name);
        printf("%s: %d frames\n", name, rotation.framesInFile[i]);
        total += rotation.framesInFile[i];
    }
    printf("%d frames sent into %d files\n", total, rotation.files);
    return 0;
}
