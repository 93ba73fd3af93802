/*
 * zentap.h - public C interface of the Zentap recording library.
 *
 * A client hands compressed frames to a recorder one frame block at a time;
 * the recorder writes them into a container ("asf", "avi" or "qrf") through a
 * file of its own or through a sink callback supplied by the client.
 *
 * Typical use:
 *   Zentap_init();
 *   RecordHandle* h = Zentap_create("avi");
 *   Zentap_setRecordFileName(h, "camera1.avi");
 *   Zentap_setVideoFormat(h, 2, 1280, 720, 25);
 *   Zentap_setAudioFormat(h, 3, 1, 8000, 8, 64000);
 *   Zentap_start(h, 0, NULL);
 *   for each frame: Zentap_sendOneFrame(h, block, blockLength);
 *   Zentap_stop(h);
 *   Zentap_destroy(h);
 *
 * All results are signed 32-bit integers: 0 or 1 mean success, negative
 * values mean failure (see the result codes below).
 */
#ifndef ZENTAP_H
#define ZENTAP_H

#include <stdint.h>

#define ZENTAP_VERSION_MAJOR 0
#define ZENTAP_VERSION_MINOR 1
#define ZENTAP_VERSION_PATCH 0
#define ZENTAP_VERSION_NUMBER \
    (ZENTAP_VERSION_MAJOR * 10000 + ZENTAP_VERSION_MINOR * 100 + ZENTAP_VERSION_PATCH)
#define ZENTAP_VERSION_STRING "0.1.0"

/* The eleven functions are the only exported symbols. On Windows the module
 * definition file of the DLL lists them, so no declspec is needed; elsewhere
 * the library is built with hidden default visibility. */
#if defined(_WIN32)
#define ZENTAP_API
#elif defined(__GNUC__)
#define ZENTAP_API __attribute__((visibility("default")))
#else
#define ZENTAP_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Sink operations: the last argument of every SinkCallback call. */
enum { SINK_OPEN = 0, SINK_WRITE = 1, SINK_SEEK = 2, SINK_CLOSE = 3 };

/* Size of the FrameBlock header that precedes the video and audio bytes. */
enum { FRAME_HEADER_SIZE = 16 };

/* Result codes. */
enum {
    ZENTAP_ERR_REFUSED = -1,      /* general refusal: null handle, name too long, output
                                     not opened, frame refused, header failure */
    ZENTAP_ERR_SINK_WRITE = -1001, /* a file sink wrote fewer bytes than asked */
    ZENTAP_ERR_QRF_LENGTH = -1002, /* qrf: length argument differs from the block's own */
    ZENTAP_ERR_BLOCK_LENGTH = -1003, /* asf, avi: length is negative, below 16 or below what the header claims */
    ZENTAP_ERR_SINK_SEEK = -1004, /* asf, avi: the sink refused a seek; the output gets no more bytes */
    ZENTAP_ERR_QRF_INVALID = -2001, /* qrf: invalid recorder */
    ZENTAP_ERR_QRF_NO_MEMORY = -2003, /* qrf: no memory for the index */
    ZENTAP_ERR_QRF_NOT_STARTED = -2004, /* qrf: not recording */
    ZENTAP_ERR_QRF_FILE_FULL = -2005, /* qrf: the block would take the file past 4 GiB - 1 bytes */
    ZENTAP_ERR_QRF_RESYNC = -2006 /* qrf: block dropped after a failed write, until the next key frame */
};

/* Seek record passed as the buffer of a SINK_SEEK call (12 bytes).
 * whence: 0 from the beginning, 1 from the current position, 2 from the end.
 * A sink may report the resulting position in `position`. */
typedef struct SeekRequest {
    int32_t offset;
    int32_t whence;
    int32_t position;
} SeekRequest;

/* 16-byte header of a frame block; videoLength video bytes and then
 * audioLength audio bytes follow it. All fields are little-endian. */
typedef struct FrameBlock {
    uint32_t prefix;      /* not interpreted; the qrf type stores it */
    uint32_t videoLength; /* video bytes after the header */
    uint32_t timestamp;   /* milliseconds on the caller's clock */
    uint16_t audioLength; /* audio bytes after the video bytes */
    uint8_t keyFrameFlag; /* nonzero: the video is a key frame */
    uint8_t spare;        /* not interpreted; the qrf type stores it */
} FrameBlock;

/* Output sink: receives every output byte of a recorder.
 * SINK_OPEN: begin a new output; -1 means it could not be opened.
 * SINK_WRITE: write length bytes at the current position; negative is an
 *   error, and so is a positive count below length (a short write); 0 or
 *   length means all were written.
 * SINK_SEEK: buffer is a SeekRequest, length 12; negative means refused.
 * SINK_CLOSE: end the output.
 * After a failed write or a refused seek the asf and avi types send nothing
 * more but SINK_CLOSE to that output, so that no byte lands at a wrong place:
 * the output is left as an interrupted recording, which `zentap repair`
 * completes, and every later block of the recording is refused with the
 * error. */
typedef int32_t (*SinkCallback)(void* userPointer, uint32_t userValue, void* buffer,
                                int32_t length, uint32_t op);

/* Descriptor of a record type: its name and nine operations, in this order.
 * Built-in types are "asf", "avi" and "qrf"; callers may register more. */
typedef struct RecordType RecordType;
struct RecordType {
    const char* name;
    void* (*create)(void);
    int32_t (*destroy)(void* instance);
    int32_t (*setRecordFileName)(void* instance, const char* fileName);
    void (*setVideoFormat)(void* instance, uint32_t videoType, uint32_t width, uint32_t height,
                           uint32_t frameRate);
    void (*setAudioFormat)(void* instance, uint32_t audioType, uint32_t channels,
                           uint32_t sampleRate, uint32_t bitsPerSample, uint32_t bitRate);
    void* (*setCallBackFun)(void* instance, SinkCallback sink, void* userPointer,
                            uint32_t userValue);
    int32_t (*start)(void* instance, int32_t streamMask, const uint16_t* startTime);
    int32_t (*stop)(void* instance);
    int32_t (*sendOneFrame)(void* instance, const void* frameBlock, int32_t length);
    RecordType* next; /* registry link; written by the library */
};

/* What Zentap_create returns: the matched type and its recorder instance. */
typedef struct RecordHandle {
    RecordType* type;
    void* instance;
} RecordHandle;

/* Registers the built-in types (asf, avi, qrf) once; later calls do nothing. */
ZENTAP_API void Zentap_init(void);

/* Creates a recorder of the named type (ASCII case ignored).
 * Returns null for an unknown name or when memory is short. */
ZENTAP_API RecordHandle* Zentap_create(const char* typeName);

/* Stops a running recording (completing its file) and frees the recorder. */
ZENTAP_API void Zentap_destroy(RecordHandle* handle);

/* Names the output file of the default sink; used at the next start.
 * Returns 0 when stored, -1 for a null handle or name or a name too long. */
ZENTAP_API int32_t Zentap_setRecordFileName(RecordHandle* handle, const char* fileName);

/* Describes the video stream: type code (1 MPEG-4 Part 2, 2 H.264), picture
 * size and frames per second. */
ZENTAP_API void Zentap_setVideoFormat(RecordHandle* handle, uint32_t videoType, uint32_t width,
                                      uint32_t height, uint32_t frameRate);

/* Describes the audio stream: type code (3 G.711 A-law), channels, samples per
 * second, bits per sample and bit rate (16-bit quantities). */
ZENTAP_API void Zentap_setAudioFormat(RecordHandle* handle, uint32_t audioType,
                                      uint32_t channels, uint32_t sampleRate,
                                      uint32_t bitsPerSample, uint32_t bitRate);

/* Installs an output sink of the caller's own (a null sink restores the
 * type's default file sink). userValue reaches the sink as its low 16 bits. */
ZENTAP_API void Zentap_setCallBackFun(RecordHandle* handle, SinkCallback sink,
                                      void* userPointer, uint32_t userValue);

/* Opens the output and begins a recording. Returns 1 when recording has begun,
 * 0 when not (0 for a null handle); the qrf type also returns -2001 or -2003. */
ZENTAP_API int32_t Zentap_start(RecordHandle* handle, int32_t streamMask,
                                const uint16_t* startTime);

/* Finishes the recording (indexes, sizes, durations) and closes the output. */
ZENTAP_API void Zentap_stop(RecordHandle* handle);

/* Hands one frame block (header, video bytes, audio bytes) of `length` bytes
 * to the recorder. Returns 0 when taken or dropped while waiting for a key
 * frame, a negative code otherwise; -1 for a null handle. No byte of the block
 * is read unless `length` covers the 16-byte header and the video and audio
 * lengths it claims: asf and avi refuse such a block with
 * ZENTAP_ERR_BLOCK_LENGTH, qrf (which wants the exact length) with
 * ZENTAP_ERR_QRF_LENGTH. */
ZENTAP_API int32_t Zentap_sendOneFrame(RecordHandle* handle, const void* frameBlock,
                                       int32_t length);

/* Appends a caller's record type to the registry. The descriptor must stay
 * valid while the library is in use; registering it again changes nothing. */
ZENTAP_API void Zentap_registerRecord(RecordType* type);

#ifdef __cplusplus
}
#endif

#endif /* ZENTAP_H */
