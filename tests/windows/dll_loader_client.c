/* A Windows client written against zentap.h alone: it loads zentap.dll at
 * run time, finds the eleven functions by name, registers a record type of
 * its own through the loaded Zentap_registerRecord and checks that every call
 * reaches it, and that no built-in type exists before Zentap_init. Every
 * built-in type named on the command line then records a few frames into the
 * client's own sink (or, for a type that always writes its own file, into
 * that file). Exit status 0 on success. */
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "zentap.h"

/* Works as one pass through a shared table of function pointers: main checks the structure sizes,
   fills a ZentapFunctions from the loaded DLL and hands it first to checkOwnType, then to
   recordBuiltIn once per argument. checkOwnType has to come first, because it makes the init call
   that the built-in types depend on. The library calls back into this program, and those callbacks
   leave their traces in g_own and g_out, which the checks read afterwards. Every failed check adds
   to this counter instead of stopping the run, and main turns it into the exit status. */
static int failures = 0;
/* Evaluates cond exactly once, so calls with side effects may stand inside it. Execution goes on
   after a failure; code that needs the checked value must test it again, as checkOwnType does with
   its handle. */
#define CHECK(cond)                                                                  \
    do {                                                                             \
        if (!(cond)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            failures++;                                                              \
        }                                                                            \
    } while (0)

/* The eleven functions as the DLL exports them. */
typedef struct ZentapFunctions {
    /* The signatures have to match the library's by hand: the pointers are filled in as raw bits,
       so the compiler can't notice a wrong parameter list. The order of the fields is free, since
       each one is looked up by name. */
    void (*init)(void);
    RecordHandle* (*create)(const char*);
    void (*destroy)(RecordHandle*);
    int32_t (*setRecordFileName)(RecordHandle*, const char*);
    void (*setVideoFormat)(RecordHandle*, uint32_t, uint32_t, uint32_t, uint32_t);
    void (*setAudioFormat)(RecordHandle*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
    void (*setCallBackFun)(RecordHandle*, SinkCallback, void*, uint32_t);
    int32_t (*start)(RecordHandle*, int32_t, const uint16_t*);
    void (*stop)(RecordHandle*);
    int32_t (*sendOneFrame)(RecordHandle*, const void*, int32_t);
    void (*registerRecord)(RecordType*);
} ZentapFunctions;

/* Counts a missing name and still returns NULL, so one run reports every missing export and not
   just the first. */
static FARPROC findFunction(HMODULE module, const char* name) {
    FARPROC function = GetProcAddress(module, name);
    if (function == NULL) {
        fprintf(stderr, "zentap.dll exports no %s\n", name);
        failures++;
    }
    return function;
}

/* Function pointers of different types are converted through FARPROC, as
 * GetProcAddress hands them out. */
#define LOAD(field, name) memcpy(&z->field, &(FARPROC){findFunction(module, name)}, sizeof(FARPROC))

/* Compares the counter with its value on entry because a size check in main may already have
   failed: with 1 failure before and 1 after, loading still succeeded. On a zero return some
   pointers in z are NULL and none may be called. */
static int loadFunctions(HMODULE module, ZentapFunctions* z) {
    const int before = failures;
    LOAD(init, "Zentap_init");
    LOAD(create, "Zentap_create");
    LOAD(destroy, "Zentap_destroy");
    LOAD(setRecordFileName, "Zentap_setRecordFileName");
    LOAD(setVideoFormat, "Zentap_setVideoFormat");
    LOAD(setAudioFormat, "Zentap_setAudioFormat");
    LOAD(setCallBackFun, "Zentap_setCallBackFun");
    LOAD(start, "Zentap_start");
    LOAD(stop, "Zentap_stop");
    LOAD(sendOneFrame, "Zentap_sendOneFrame");
    LOAD(registerRecord, "Zentap_registerRecord");
    return failures == before;
}

/* ---- the client's own record type: counts calls, keeps the last arguments */

static struct {
    /* Indexed in the order of the functions in the own record: 0 create, 1 destroy, 2 name, 3
       video, 4 audio, 5 sink, 6 start, 7 stop, 8 frame. */
    int calls[9];
    char fileName[32];
    uint32_t width, bitRate, userValue;
    SinkCallback sink;
    int32_t streamMask;
    int32_t frameLength;
} g_own;

/* Only the address matters; the value is never read. It is the instance pointer that the library
   must pass back to each callback. */
static int g_ownInstance;

static void* ownCreate(void) { g_own.calls[0]++; return &g_ownInstance; }
/* Here and in the callbacks below a call counts only if it carries the right instance; with a
   wrong pointer the slot stays at 0 and the final loop in checkOwnType reports it. */
static int32_t ownDestroy(void* p) { g_own.calls[1] += p == &g_ownInstance; return 0; }
static int32_t ownName(void* p, const char* name) {
    g_own.calls[2] += p == &g_ownInstance;
    /* Copies at most 31 characters; the last byte of the static array stays zero and ends the
       string. */
    strncpy(g_own.fileName, name, sizeof g_own.fileName - 1);
    /* An unusual result, so that the caller can tell it was passed through and not replaced by a
       plain success code. The -77 of ownFrame does the same for a negative value. */
    return 5;
}
static void ownVideo(void* p, uint32_t type, uint32_t width, uint32_t height, uint32_t rate) {
    (void)type; (void)height; (void)rate;
    g_own.calls[3] += p == &g_ownInstance;
    g_own.width = width;
}
static void ownAudio(void* p, uint32_t type, uint32_t channels, uint32_t rate, uint32_t bits, uint32_t bitRate) {
    (void)type; (void)channels; (void)rate; (void)bits;
    g_own.calls[4] += p == &g_ownInstance;
    g_own.bitRate = bitRate;
}
static void* ownSink(void* p, SinkCallback sink, void* userPointer, uint32_t userValue) {
    (void)userPointer;
    g_own.calls[5] += p == &g_ownInstance;
    g_own.sink = sink;
    g_own.userValue = userValue;
    return p;
}
static int32_t ownStart(void* p, int32_t mask, const uint16_t* when) {
    (void)when;
    g_own.calls[6] += p == &g_ownInstance;
    g_own.streamMask = mask;
    return 1;
}
static int32_t ownStop(void* p) { g_own.calls[7] += p == &g_ownInstance; return 0; }
static int32_t ownFrame(void* p, const void* block, int32_t length) {
    (void)block;
    g_own.calls[8] += p == &g_ownInstance;
    g_own.frameLength = length;
    return -77;
}

/* Serves only as a recognisable address for the sink check; the own type stores it and never calls
   it. */
static int32_t idleSink(void* p, uint32_t v, void* b, int32_t l, uint32_t op) {
    (void)p; (void)v; (void)b; (void)l; (void)op;
    return 0;
}

/* May run only once per process: the call counts are never reset, and each must end at exactly 1. */
static void checkOwnType(const ZentapFunctions* z) {
    /* Static because the library is given its address, and the handle is expected to point back to
       this very object, not to a copy. */
    static RecordType own = {"loader-own", ownCreate, ownDestroy, ownName, ownVideo, ownAudio,
                             ownSink, ownStart, ownStop, ownFrame, NULL};
    unsigned char block[FRAME_HEADER_SIZE] = {0};
    RecordHandle* handle;
    int i;

    /* Registered before init on purpose: the create below succeeds only if init keeps types that
       were added earlier. */
    z->registerRecord(&own);
    z->init();
    /* Upper case against the registered "loader-own", so the lookup has to ignore case. */
    handle = z->create("LOADER-OWN");
    CHECK(handle != NULL);
    if (handle == NULL) return;
    CHECK(handle->type == &own && handle->instance == &g_ownInstance);
    CHECK(z->setRecordFileName(handle, "own.bin") == 5);
    CHECK(strcmp(g_own.fileName, "own.bin") == 0);
    /* Width and height differ, so swapped arguments would show up as 576 in the next check. */
    z->setVideoFormat(handle, ZENTAP_VIDEO_H264, 704, 576, 25);
    CHECK(g_own.width == 704);
    z->setAudioFormat(handle, ZENTAP_AUDIO_ALAW, 1, 8000, 8, 64000);
    CHECK(g_own.bitRate == 64000);
    z->setCallBackFun(handle, idleSink, NULL, 0xBEEF);
    CHECK(g_own.sink == idleSink && g_own.userValue == 0xBEEF);
    CHECK(z->start(handle, ZENTAP_STREAM_AUDIO | ZENTAP_STREAM_VIDEO, NULL) == ZENTAP_STARTED);
    /* The audio and video flags together make 3, and the callback must see the mask unchanged. */
    CHECK(g_own.streamMask == 3);
    CHECK(z->sendOneFrame(handle, block, (int32_t)sizeof block) == -77);
    CHECK(g_own.frameLength == (int32_t)sizeof block);
    z->stop(handle);
    z->destroy(handle);
    /* A count of 0 means the call never arrived or brought a wrong instance; 2 or more means it
       was dispatched repeatedly. */
    for (i = 0; i < 9; ++i) {
        if (g_own.calls[i] != 1) {
            fprintf(stderr, "slot %d of the own type was called %d times\n", i, g_own.calls[i]);
            failures++;
        }
    }
    CHECK(z->create("no such type") == NULL);
}

/* ---- built-in types recording into the client's own sink ---- */

/* The client's output image: every write at its position, seeks honoured. */
static struct {
    unsigned char bytes[4 << 20];
    /* size is the furthest byte written, while position moves freely with seeks. Going back to 4
       in an image of 14000 bytes and writing 4 bytes leaves position at 8 and size at 14000. */
    long size, position;
    int opens, closes, overflow;
} g_out;

static int32_t imageSink(void* p, uint32_t v, void* buffer, int32_t length, uint32_t op) {
    (void)p; (void)v;
    if (op == SINK_OPEN) {
        g_out.opens++;
        g_out.size = g_out.position = 0;
    } else if (op == SINK_WRITE && buffer != NULL && length > 0) {
        /* Tested before the copy, so nothing lands beyond the array. The flag stays set until the
           next type starts, so recordBuiltIn notices even if the library ignores the -1. */
        if (g_out.position + length > (long)sizeof g_out.bytes) {
            g_out.overflow = 1;
            return -1;
        }
        memcpy(g_out.bytes + g_out.position, buffer, (size_t)length);
        g_out.position += length;
        if (g_out.position > g_out.size) g_out.size = g_out.position;
    } else if (op == SINK_SEEK && buffer != NULL) {
        SeekRequest* seek = (SeekRequest*)buffer;
        /* Whence 0 counts from the start, 1 from the current position, anything else from the end:
           with position 100, whence 1 and offset 20 lead to 120. */
        long base = seek->whence == 0 ? 0 : seek->whence == 1 ? g_out.position : g_out.size;
        g_out.position = base + seek->offset;
        /* The new position travels back in the request itself, since the return value only tells
           success. */
        seek->position = (int32_t)g_out.position;
    } else if (op == SINK_CLOSE) {
        g_out.closes++;
    }
    return 0;
}

/* Reads a whole file into the image; the type wrote it with its own sink. */
static void readIntoImage(const char* fileName) {
    FILE* file = fopen(fileName, "rb");
    /* Set before opening, so a file that was never created counts as an empty recording and fails
       the size test in recordBuiltIn. */
    g_out.size = 0;
    if (file == NULL) return;
    g_out.size = (long)fread(g_out.bytes, 1, sizeof g_out.bytes, file);
    fclose(file);
    remove(fileName);
}

/* The video type each built-in type is given and the first bytes of its
 * container. */
static const struct {
    const char* type;
    uint32_t videoType;
    unsigned char magic[4];
} kBuiltIn[] = {
    {"asf", ZENTAP_VIDEO_MPEG4, {0x30, 0x26, 0xB2, 0x75}},
    {"avi", ZENTAP_VIDEO_H264, {'R', 'I', 'F', 'F'}},
    {"qrf", ZENTAP_VIDEO_H264, {'F', '0', 'H', 'G'}},
};

/* Ten key frames of 1000 video and 320 audio bytes at 25 per second. */
static void recordBuiltIn(const ZentapFunctions* z, const char* type) {
    static unsigned char block[FRAME_HEADER_SIZE + 1000 + 320];
    const unsigned char* magic = NULL;
    uint32_t videoType = 0;
    char fileName[64];
    long sent = 0;
    RecordHandle* handle;
    int i;
    size_t k;

    for (k = 0; k < sizeof kBuiltIn / sizeof kBuiltIn[0]; ++k) {
        if (strcmp(kBuiltIn[k].type, type) == 0) {
            magic = kBuiltIn[k].magic;
            videoType = kBuiltIn[k].videoType;
        }
    }
    if (magic == NULL) {
        fprintf(stderr, "%s: not a built-in type\n", type);
        failures++;
        return;
    }
    handle = z->create(type);
    if (handle == NULL || handle->instance == NULL) {
        fprintf(stderr, "%s: no recorder from the loaded DLL\n", type);
        failures++;
        return;
    }
    /* Clears what the previous type left behind. opens in particular must start at 0, because it
       later decides where the recording is looked for. */
    memset(&g_out, 0, sizeof g_out);
    snprintf(fileName, sizeof fileName, "loader-client.%s", type);
    CHECK(z->setRecordFileName(handle, fileName) == 0);
    z->setVideoFormat(handle, videoType, 320, 240, 25);
    z->setAudioFormat(handle, ZENTAP_AUDIO_ALAW, 1, 8000, 8, 64000);
    z->setCallBackFun(handle, imageSink, NULL, 1);
    CHECK(z->start(handle, 0, NULL) == 1);
    for (i = 0; i < 10; ++i) {
        /* Timestamps run 0, 40, ... 360 ms, one frame period at 25 per second. The 320 audio bytes
           fill the same 40 ms: 64000 bits per second are 8000 bytes per second. */
        FrameBlock header = {0, 1000, (uint32_t)(i * 40), 320, 1, 0};
        memcpy(block, &header, sizeof header);
        memset(block + FRAME_HEADER_SIZE, 0x0A + i, 1000);
        memset(block + FRAME_HEADER_SIZE + 1000, 0xD5, 320);
        CHECK(z->sendOneFrame(handle, block, (int32_t)sizeof block) == 0);
        sent += 1000 + 320;
    }
    z->stop(handle);
    z->destroy(handle);
    /* Looked at only after stop and destroy, when the type has finished writing and closing its
       output. */
    if (g_out.opens == 0) {
        /* A type that writes through a file sink of its own. */
        readIntoImage(fileName);
    } else {
        CHECK(g_out.opens == 1 && g_out.closes == 1 && !g_out.overflow);
        remove(fileName);
    }
    /* The payload is 10 times 1320, so 13200 bytes; a container that holds all of it can't be
       smaller. */
    if (g_out.size < sent || memcmp(g_out.bytes, magic, 4) != 0) {
        fprintf(stderr, "%s: %ld bytes recorded for %ld sent, first bytes %02X %02X %02X %02X\n", type,
                g_out.size, sent, g_out.bytes[0], g_out.bytes[1], g_out.bytes[2], g_out.bytes[3]);
        failures++;
    } else {
        printf("%s: %ld bytes recorded through the loaded DLL\n", type, g_out.size);
    }
}

int main(int argc, char** argv) {
    ZentapFunctions z;
    HMODULE module;

    /* The client's compiler and the library agree on these sizes. */
    CHECK(sizeof(RecordType) == 11 * sizeof(void*));
    /* Both sides access these structures directly, so differing padding or pointer size would make
       them read the wrong fields. */
    CHECK(sizeof(RecordHandle) == 2 * sizeof(void*));
#if !defined(_WIN64)
    CHECK(sizeof(RecordType) == 44 && sizeof(RecordHandle) == 8);
#endif
    CHECK(sizeof(FrameBlock) == 16 && sizeof(SeekRequest) == 12);

    module = LoadLibraryA("zentap.dll");
    if (module == NULL) {
        fprintf(stderr, "LoadLibrary(zentap.dll) failed: error %lu\n", (unsigned long)GetLastError());
        return 1;
    }
    if (!loadFunctions(module, &z)) {
        FreeLibrary(module);
        return 1;
    }
    /* Loading initialises nothing: no built-in type is found before init. */
    CHECK(z.create("asf") == NULL && z.create("avi") == NULL && z.create("qrf") == NULL);
    /* Has to precede the loop over the arguments, which creates built-in types and needs the
       library initialised. */
    checkOwnType(&z);
    for (int i = 1; i < argc; ++i) recordBuiltIn(&z, argv[i]);
    /* Comes after the last use of z, whose pointers lead into the DLL and are no longer valid once
       it is unloaded. */
    FreeLibrary(module);
    if (failures == 0) printf("loader client: zentap.dll loaded, all eleven functions found and dispatching\n");
    return failures == 0 ? 0 : 1;
}
