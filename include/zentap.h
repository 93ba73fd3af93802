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
 *   Zentap_setVideoFormat(h, ZENTAP_VIDEO_H264, 1280, 720, 25);
 *   Zentap_setAudioFormat(h, ZENTAP_AUDIO_ALAW, 1, 8000, 8, 64000);
 *   if (Zentap_start(h, 0, NULL) == 1) {
 *       for each frame: Zentap_sendOneFrame(h, block, blockLength);
 *       Zentap_stop(h);
 *   }
 *   Zentap_destroy(h);
 *
 * All results are signed 32-bit integers: 0 or 1 mean success, negative
 * values mean failure (see the result codes below and Zentap_resultName).
 *
 * ---------------------------------------------------------------------------
 * The three built-in record types
 * ---------------------------------------------------------------------------
 * The record types share the calls but not every behaviour. Where the table
 * says "-" the argument or result is not used by that type.
 *
 *                       asf                    avi                    qrf
 * start                1 begun; 0 when the    1 begun; 0 when the    1 begun; 0 when the
 *                      output cannot be       output cannot be       output cannot be
 *                      opened (SINK_OPEN      opened (SINK_OPEN      opened (SINK_OPEN
 *                      gave -1) or the        gave -1) or the        gave -1) or the
 *                      header cannot be       header cannot be       header cannot be
 *                      built or written       written                written; ZENTAP_ERR_
 *                                                                    QRF_INVALID (no recorder),
 *                                                                    ZENTAP_ERR_QRF_NO_MEMORY
 *                                                                    (no memory for the index
 *                                                                    or the file buffer)
 * start while          completes the running  0; the running         completes the running
 *   recording          file, then begins a    recording goes on      file, then begins a
 *                      new one (1)            untouched              new one (1)
 * start after stop     begins a new file (1)  0: an avi recorder     begins a new file (1)
 *                                             records once; create
 *                                             a new one
 * sendOneFrame:        0                      0                      0
 *   block taken
 *   waiting for the    0 (block dropped)      -1 ZENTAP_ERR_REFUSED  0 (block dropped)
 *   first key frame                           (block dropped)
 *   not recording      0                      -1 ZENTAP_ERR_REFUSED  ZENTAP_ERR_QRF_NOT_STARTED
 *   null recorder      -1                     -1                     ZENTAP_ERR_QRF_INVALID
 *   null block         -1                     -1                     ZENTAP_ERR_QRF_LENGTH
 *   length argument    must cover 16 +        must cover 16 +        must equal 16 +
 *                      videoLength +          videoLength +          videoLength +
 *                      audioLength, else      audioLength, else      audioLength, else
 *                      ZENTAP_ERR_BLOCK_      ZENTAP_ERR_BLOCK_      ZENTAP_ERR_QRF_LENGTH
 *                      LENGTH (checked        LENGTH (checked        (checked once
 *                      first, also when not   first, also when not   recording)
 *                      recording)             recording)
 *   sink write fails   the sink's negative    the sink's negative    ZENTAP_ERR_SINK_WRITE;
 *   or falls short     result, or ZENTAP_ERR_ result, or ZENTAP_ERR_ the file goes back to
 *                      SINK_WRITE for a       SINK_WRITE for a       its last whole record
 *                      short write; then      short write; then      and resumes there with
 *                      nothing more is        nothing more is        the next key frame;
 *                      written: later blocks  written: later blocks  blocks until then get
 *                      get the error, stop    get the error, stop    ZENTAP_ERR_QRF_RESYNC
 *                      only closes the output only closes the output;
 *                                             -1 when no index
 *                                             memory is left
 *   sink refuses a     ZENTAP_ERR_SINK_SEEK,  ZENTAP_ERR_SINK_SEEK,  -
 *   seek               then as above          then as above
 *   file would pass    -                      -                      ZENTAP_ERR_QRF_FILE_FULL
 *   4 GiB - 1 bytes                                                  (the block is refused)
 * caller's sink        used                   used                   ignored: always its own
 * (setCallBackFun)                                                   file (the name set by
 *                                                                    setRecordFileName)
 * timestamp            places each frame in   places each video      stored in the blocks,
 *                      time from the first    frame in its slot:     the key-frame index and
 *                      accepted block: pre-   empty video chunks     the header (first, last,
 *                      sentation = elapsed    for slots skipped,     duration = last - first),
 *                      ms + 200 ms preroll;   A-law silence for      as they come
 *                      Play Duration runs to  audio a dropout left
 *                      the end of the last    behind
 *                      frame
 * clock jumps          a step back of more than 250 ms or forward of  -
 *                      more than 5 minutes is a clock correction:
 *                      the frame follows the previous one by one
 *                      frame interval, nothing is filled across it;
 *                      steps are modulo 2^32, so a wrap is no jump
 * frame rate           frame interval (last   frames per second of   -
 *                      frame's display time,  the video stream
 *                      step across a jump)    (chunk n at n / rate)
 * streamMask           > 0: the streams       -                      -
 *                      written, bits
 *                      ZENTAP_STREAM_AUDIO |
 *                      ZENTAP_STREAM_VIDEO;
 *                      <= 0: the streams
 *                      whose format was set
 * startTime            - (creation date from  -                      seven uint16: year,
 *                      the system clock, UTC)                        month, day, day of week
 *                                                                    (0 Sunday), hour,
 *                                                                    minute, second; null:
 *                                                                    the local time
 * video type codes     ZENTAP_VIDEO_MPEG4     ZENTAP_VIDEO_MPEG4,    - (not stored)
 *                      ("MP4S"),              ZENTAP_VIDEO_H264;
 *                      ZENTAP_VIDEO_H264      others: no codec
 *                      ("H264"); others 0
 * audio type codes     ZENTAP_AUDIO_ALAW      ZENTAP_AUDIO_ALAW      - (not stored)
 *                      (format tag 6, byte
 *                      rate from the sample
 *                      format); others 0
 * file name (bytes     255                    511                    255
 *   without the NUL)
 * file created with    0666 less the umask    0666 less the umask    0666 less the umask
 *   (POSIX)            (all types: written in blocks that end on 256 KiB boundaries of
 *                      the file, each byte at most 1 s of stream time later than its
 *                      block came; see "Buffering" below)
 * existing file        replaced by a new file with its permission bits, all types; truncated
 *   (POSIX)            in place when it is a symbolic link, has other links or another owner
 * limits               -                      256 RIFF parts of      25600 index entries
 *                                             1 GiB (OpenDML super   (later key frames are
 *                                             index); the parts      recorded, not indexed);
 *                                             beyond are left out    32-bit sizes and
 *                                             of the indexes         offsets: 4 GiB
 * no memory            create: null; a key    create: null; a format create: null; start:
 *                      frame whose index      call that gets no      ZENTAP_ERR_QRF_NO_
 *                      entry finds no memory: stream (no memory, no  MEMORY (no index)
 *                      its sendOneFrame       free slot of the 20)
 *                      returns ZENTAP_ERR_    records without that
 *                      NO_INDEX_MEMORY (the   stream: for audio it
 *                      block is recorded; the prints "Could not
 *                      file may then have no  alloc stream"; no
 *                      index)                 index memory: the
 *                                             block's sendOneFrame
 *                                             returns -1
 * write fails at       the file keeps its provisional header: no     the index and the final
 *   stop (or failed    byte of the final one is written once the     header are written only
 *   while recording)   output has lost a byte; it reads as an        when every record reached
 *                      interrupted recording, which `zentap          the file; otherwise as
 *                      repair` completes                             asf and avi
 * prints               the stop line (below)  "mall_mutex fail" on   the length mismatch of
 *                                             standard output when   ZENTAP_ERR_QRF_LENGTH
 *                                             Zentap_init cannot     on standard output; the
 *                                             create its lock;       stop line (below)
 *                                             "Could not alloc
 *                                             stream" on standard
 *                                             error when
 *                                             setAudioFormat has no
 *                                             memory (no audio
 *                                             stream then); "Abort
 *                                             at FILE:LINE" on
 *                                             standard error before
 *                                             aborting on an
 *                                             internal inconsistency;
 *                                             the stop line (below)
 *   the stop line      on standard error, once, when stop could not complete the output:
 *                        zentap: NAME: not completed at stop (CAUSE); the file keeps its
 *                        provisional header, "zentap repair" completes it
 *                      NAME is the file's name (control characters and backslashes as
 *                      \xHH), or "caller's sink"; CAUSE the result code's name, or the
 *                      number a caller's sink answered
 *
 * Common to all three: every recording waits for a key frame. Blocks before
 * the first block whose keyFrameFlag is set are dropped whole, audio
 * included; from that block on every block is taken until stop. Within a
 * block the video goes out before the audio. Sample rate, bit rate,
 * channels, bits per sample, type codes and the frame rate are used as their
 * low 16 bits. Zentap_stop returns nothing (an output it could not complete
 * is named in the stop line); Zentap_destroy of a recording
 * recorder stops it first, completing its file.
 *
 * ---------------------------------------------------------------------------
 * Buffering of the default file sinks
 * ---------------------------------------------------------------------------
 * The default file sinks gather the output into writes of up to 256 KiB.
 * No byte waits in the library longer than 1 s of stream time: when a block
 * comes whose timestamp lies 1 s or more after that of the block whose
 * bytes have waited longest (or before it: a clock step back), everything
 * held goes to the file before the block is placed, an asf packet still
 * being filled as a whole packet (written again when it is full). The
 * library has no thread of its own, so the bound is checked at each block
 * only: a client that stops sending leaves up to its last second in the
 * library until its next block or Zentap_stop. A process that is killed
 * loses at most that second; at 2 Mbit/s and more the writes stay whole
 * 256 KiB blocks, at low rates there is about one write a second. The
 * write-out to the disk is started every 2 MiB, so that stop seldom waits
 * for it, and before the final header (or a size that describes the data
 * behind it) is written over the provisional one, the data is made durable
 * (fdatasync): a power cut never leaves a header that claims frames whose
 * bytes are missing. A failed write or seek of a default sink is reported
 * by the call that made it (the frame's Zentap_sendOneFrame, or stop). A
 * sink of the caller's receives whole asf packets, and from avi writes of
 * up to 16 KiB of the library's bytes, except that a video or audio payload
 * of 16 KiB or more comes in one write of its own, straight from the block
 * the caller sent (it is read only during the call); it buffers as it likes.
 *
 * ---------------------------------------------------------------------------
 * What a client sends, and what it gets back
 * ---------------------------------------------------------------------------
 * Video: one block carries one whole picture, in the order the encoder made
 * them. ZENTAP_VIDEO_H264: one access unit in Annex B byte-stream form, every
 * NAL unit after a 00 00 01 or 00 00 00 01 start code (not the 4-byte length
 * prefixes of MP4), never part of an access unit nor two of them.
 * ZENTAP_VIDEO_MPEG4: one whole VOP, with the VOS, VO and VOL headers where
 * the encoder put them. keyFrameFlag marks an IDR access unit or an I-VOP.
 * The bytes are stored as they are; the library does not check them.
 *
 * Parameter sets: every file must decode from its first key frame on; see
 * "Parameter sets" below.
 *
 * Audio: a block carries the audio of its frame interval, from its timestamp
 * to the next block's: one frame's share (sample rate x bytes per sample /
 * frame rate, 320 bytes of 8000 Hz A-law at 25 fps), at most 65535 bytes, or
 * none. Its first sample belongs at the block's timestamp: asf gives the
 * audio payload the block's presentation time; avi writes the audio end to
 * end, its time being its byte count, and fills A-law silence up to a block
 * that follows a step of more than 250 ms; qrf stores it as it comes.
 *
 * Alignment: a block may begin at any address; its header is read byte by
 * byte (little-endian) and nothing of the block is kept after the call.
 *
 * Why a start failed: when Zentap_start returns 0 because the default file
 * sink could not open the file or write its header, errno holds the system's
 * reason as the failing call set it (ENOENT, EACCES, ENOSPC, EMFILE, ...);
 * the clean-up after it leaves errno alone. On Windows read GetLastError():
 * the DLL's errno is that of msvcrt.dll, which a client built with another C
 * runtime does not see. With a caller's sink the reason is the sink's own.
 * Zentap_resultName names a value, not an outcome: for a start's 0 it
 * returns "ZENTAP_OK", which there means "not started"; compare a start's
 * result with ZENTAP_STARTED.
 *
 * File names: on POSIX systems a name's bytes are the file's name. On Windows
 * the library hands the name unchanged to the C runtime (fopen, _open), which
 * reads it in the process's ANSI code page: UTF-8 only when the host program
 * selects that code page in its manifest (activeCodePage, Windows 10 1903
 * and later; zentap.exe does). Otherwise a name must be in the ANSI code
 * page, and one that page cannot spell (a Japanese name on a Western system)
 * cannot be recorded. The library converts no name: it cannot tell UTF-8
 * from an ANSI name, and a guess would misread the names of existing callers.
 *
 * File mode: every type creates its file with mode 0666 less the umask
 * (0644 under umask 022), and an existing file is replaced by a new one with
 * the old one's permission bits (see the table).
 *
 * ---------------------------------------------------------------------------
 * Timestamps and B-frames
 * ---------------------------------------------------------------------------
 * Blocks come in decoding order, the order the encoder gives its frames, and
 * a block's timestamp is the frame's decoding time: the times never go back
 * from one frame to the next. A stream without B-frames decodes each frame
 * when it is presented, so its timestamps are its presentation times, as
 * they always were. In a B-frame stream the first frame is decoded when it is
 * presented, and each later frame one frame interval after the one before:
 * frame n of a steady stream is stamped n intervals after the first, whatever
 * its picture type. (An encoder's own decoding times, moved so that the
 * first equals the first presentation time, are these.)
 *   avi: chunk n plays in slot n, so a steady stream fills one slot per
 *        frame with no empty slot, and its video begins with its audio;
 *        readers reorder the pictures as they decode them.
 *   asf: each video payload's presentation time is the block's time plus,
 *        for a reordered H.264 picture, its distance in display order from
 *        its decoding position: the picture order count since the latest IDR
 *        picture (in steps of 2, one frame) against the pictures decoded
 *        since, times the frame interval. This applies once the sequence
 *        parameter set's VUI allows reordered frames, or without that word
 *        from the first picture whose order count is below the one before;
 *        other streams (picture order type 2, none reordered) keep the
 *        block's time. Audio payloads carry the block's time. MPEG-4 Part 2
 *        B-VOPs are not reordered by the recorder.
 *   qrf: stores the timestamps as they come.
 *
 * ---------------------------------------------------------------------------
 * Parameter sets
 * ---------------------------------------------------------------------------
 * Each recorder keeps the last H.264 sequence and picture parameter sets, or
 * the last MPEG-4 Part 2 headers up to the video object layer, of every block
 * it is given, also of blocks it drops (before the first key frame, or sent
 * while it waits). When a recording's first key frame lacks them, the kept
 * ones go in front of its picture data (after an access unit delimiter and
 * SEI), so that every file decodes from its first frame on: a camera may send
 * its sets once, or in blocks of their own before the key frame. A key frame
 * that carries them is recorded byte for byte. The sets are kept in buffers
 * of the recorder's own (1024 bytes each; a larger set is not kept). A new
 * handle has no sets: for rotation through a second handle (avi records once
 * per handle), give it, before the key frame, a block with the sets and
 * keyFrameFlag 0, which it drops and keeps the sets of.
 *
 * ---------------------------------------------------------------------------
 * Threads
 * ---------------------------------------------------------------------------
 * The library creates no threads; all work, sink calls included, runs on the
 * calling thread. Zentap_init and every Zentap_registerRecord come first, on
 * one thread, before recorders are used from several threads: the registry
 * is not locked. Different recorders may be used from different threads at
 * the same time without restriction. One recorder takes one call at a time,
 * except these pairs, which may run concurrently:
 *   asf: sendOneFrame with stop (a block placed after stop is dropped);
 *   avi: sendOneFrame with start.
 * The qrf type takes no lock. A sink must not call the library for the
 * recorder that called it.
 *
 * ---------------------------------------------------------------------------
 * Ownership
 * ---------------------------------------------------------------------------
 * A frame block belongs to the caller: it is read during Zentap_sendOneFrame
 * and never kept or changed. The buffer handed to a sink (bytes, a
 * SeekRequest or a header) is the recorder's and valid only during that
 * call. A RecordHandle lives from Zentap_create to Zentap_destroy; the
 * recorder owns its file, name, sink binding, lock and buffers. A
 * RecordType given to Zentap_registerRecord stays the caller's and must stay
 * valid and unchanged while the library is in use; the library writes only
 * its `next` field.
 *
 * SeekRequest offsets are 32-bit. The asf and qrf types only seek to 0 from
 * the beginning. The avi type seeks from the beginning (whence 0) to targets
 * below 2 GiB and moves to targets past it by a chain of relative seeks
 * (whence 1, forward or back, each of at most 2^31 - 1 bytes), so a sink of
 * the caller's must keep its position in 64 bits and apply every step to it.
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

/* Zentap_resultName is defined in this header, so that it needs no export:
 * inline where the compiler knows the word (C99, C++, and as __inline in
 * older Microsoft and GNU C). */
#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L)
#define ZENTAP_INLINE inline
#elif defined(_MSC_VER) || defined(__GNUC__)
#define ZENTAP_INLINE __inline
#else
#define ZENTAP_INLINE
#endif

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

/* No exception leaves the eleven functions: a failure inside them (memory
 * short, an exception of a caller's record type) becomes their failure
 * result. For C++ callers they are declared noexcept. */
#if defined(__cplusplus) && (__cplusplus >= 201103L || (defined(_MSC_VER) && _MSC_VER >= 1900))
#define ZENTAP_NOEXCEPT noexcept
#elif defined(__cplusplus)
#define ZENTAP_NOEXCEPT throw()
#else
#define ZENTAP_NOEXCEPT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Sink operations: the last argument of every SinkCallback call. */
enum { SINK_OPEN = 0, SINK_WRITE = 1, SINK_SEEK = 2, SINK_CLOSE = 3 };

/* Size of the FrameBlock header that precedes the video and audio bytes. */
enum { FRAME_HEADER_SIZE = 16 };

/* Type codes of setVideoFormat and setAudioFormat (see the table above for
 * what each record type does with them). */
enum {
    ZENTAP_VIDEO_MPEG4 = 1, /* MPEG-4 Part 2 video */
    ZENTAP_VIDEO_H264 = 2,  /* H.264 video */
    ZENTAP_AUDIO_ALAW = 3   /* G.711 A-law audio */
};

/* Bits of the streamMask argument of Zentap_start (asf type only). */
enum {
    ZENTAP_STREAM_AUDIO = 1,
    ZENTAP_STREAM_VIDEO = 2
};

/* Result codes. Success is 0 (and 1 from Zentap_start: recording). No other
 * code leaves the library: the avi type's internal writer codes never reach
 * an exported function. A sink of the caller's may return codes of its own;
 * they come back unchanged from Zentap_sendOneFrame. */
enum {
    ZENTAP_OK = 0,                    /* done; from Zentap_start: not started */
    ZENTAP_STARTED = 1,               /* Zentap_start: the recording has begun */
    ZENTAP_ERR_REFUSED = -1,          /* general refusal: null handle, block or recorder, name
                                         too long, output not opened; avi: not recording or
                                         waiting for the first key frame, no index memory */
    ZENTAP_ERR_SINK_WRITE = -1001,    /* a default file sink could not write every byte, or a
                                         caller's sink wrote fewer bytes than asked */
    ZENTAP_ERR_QRF_LENGTH = -1002,    /* qrf: length argument differs from the block's own */
    ZENTAP_ERR_BLOCK_LENGTH = -1003,  /* asf, avi: length negative, below 16 or below what the
                                         block's header claims */
    ZENTAP_ERR_SINK_SEEK = -1004,     /* asf, avi: the sink refused a seek; its output gets no
                                         more bytes */
    ZENTAP_ERR_NO_INDEX_MEMORY = -1005, /* asf: block recorded, but no memory for its index entry
                                           (from then on the file may have no index) */
    ZENTAP_ERR_QRF_INVALID = -2001,   /* qrf: null or destroyed recorder */
    ZENTAP_ERR_QRF_NO_MEMORY = -2003, /* qrf: no memory for the index or file buffer at start */
    ZENTAP_ERR_QRF_NOT_STARTED = -2004, /* qrf: a block while not recording */
    ZENTAP_ERR_QRF_FILE_FULL = -2005, /* qrf: the block would take the file past 4 GiB - 1 bytes */
    ZENTAP_ERR_QRF_RESYNC = -2006     /* qrf: block dropped after a failed write, until the next
                                         key frame */
};

/* Name of a result code ("ZENTAP_ERR_QRF_LENGTH"), or "ZENTAP_RESULT_UNKNOWN"
 * for a value that is none of them (a caller's sink's own code, say). */
static ZENTAP_INLINE const char* Zentap_resultName(int32_t result) {
    switch (result) {
        case ZENTAP_OK: return "ZENTAP_OK";
        case ZENTAP_STARTED: return "ZENTAP_STARTED";
        case ZENTAP_ERR_REFUSED: return "ZENTAP_ERR_REFUSED";
        case ZENTAP_ERR_SINK_WRITE: return "ZENTAP_ERR_SINK_WRITE";
        case ZENTAP_ERR_QRF_LENGTH: return "ZENTAP_ERR_QRF_LENGTH";
        case ZENTAP_ERR_BLOCK_LENGTH: return "ZENTAP_ERR_BLOCK_LENGTH";
        case ZENTAP_ERR_SINK_SEEK: return "ZENTAP_ERR_SINK_SEEK";
        case ZENTAP_ERR_NO_INDEX_MEMORY: return "ZENTAP_ERR_NO_INDEX_MEMORY";
        case ZENTAP_ERR_QRF_INVALID: return "ZENTAP_ERR_QRF_INVALID";
        case ZENTAP_ERR_QRF_NO_MEMORY: return "ZENTAP_ERR_QRF_NO_MEMORY";
        case ZENTAP_ERR_QRF_NOT_STARTED: return "ZENTAP_ERR_QRF_NOT_STARTED";
        case ZENTAP_ERR_QRF_FILE_FULL: return "ZENTAP_ERR_QRF_FILE_FULL";
        case ZENTAP_ERR_QRF_RESYNC: return "ZENTAP_ERR_QRF_RESYNC";
        default: return "ZENTAP_RESULT_UNKNOWN";
    }
}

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
ZENTAP_API void Zentap_init(void) ZENTAP_NOEXCEPT;

/* Creates a recorder of the named type (ASCII case ignored).
 * Returns null for an unknown name or when there is no memory for the
 * handle. When the recorder itself cannot be made (memory short), the handle
 * holds none: every call on it is refused as for a null recorder (see the
 * table above), and Zentap_destroy frees it. */
ZENTAP_API RecordHandle* Zentap_create(const char* typeName) ZENTAP_NOEXCEPT;

/* Stops a running recording (completing its file) and frees the recorder. */
ZENTAP_API void Zentap_destroy(RecordHandle* handle) ZENTAP_NOEXCEPT;

/* Names the output file of the default sink; used at the next start. The
 * name is in the system's encoding for narrow names (see "File names" above).
 * Returns 0 when stored, -1 for a null handle or name or a name too long. */
ZENTAP_API int32_t Zentap_setRecordFileName(RecordHandle* handle, const char* fileName) ZENTAP_NOEXCEPT;

/* Describes the video stream: type code (ZENTAP_VIDEO_MPEG4 or
 * ZENTAP_VIDEO_H264), picture size and frames per second. */
ZENTAP_API void Zentap_setVideoFormat(RecordHandle* handle, uint32_t videoType, uint32_t width,
                                      uint32_t height, uint32_t frameRate) ZENTAP_NOEXCEPT;

/* Describes the audio stream: type code (ZENTAP_AUDIO_ALAW), channels, samples
 * per second, bits per sample and bit rate (16-bit quantities). */
ZENTAP_API void Zentap_setAudioFormat(RecordHandle* handle, uint32_t audioType,
                                      uint32_t channels, uint32_t sampleRate,
                                      uint32_t bitsPerSample, uint32_t bitRate) ZENTAP_NOEXCEPT;

/* Installs an output sink of the caller's own (a null sink restores the
 * type's default file sink). userValue reaches the sink as its low 16 bits.
 * The asf and avi types use it from the next sink call on; the qrf type
 * always writes its own file. */
ZENTAP_API void Zentap_setCallBackFun(RecordHandle* handle, SinkCallback sink,
                                      void* userPointer, uint32_t userValue) ZENTAP_NOEXCEPT;

/* Opens the output and begins a recording. Returns ZENTAP_STARTED (1) when
 * recording has begun, 0 when not (0 for a null handle); the qrf type also
 * returns ZENTAP_ERR_QRF_INVALID or ZENTAP_ERR_QRF_NO_MEMORY. After a file
 * that could not be opened or written, errno (GetLastError on Windows) says
 * why (see "Why a start failed" above). streamMask and startTime: see the
 * table above. */
ZENTAP_API int32_t Zentap_start(RecordHandle* handle, int32_t streamMask,
                                const uint16_t* startTime) ZENTAP_NOEXCEPT;

/* Finishes the recording (indexes, sizes, durations) and closes the output.
 * When a write fails on the way, the output keeps its provisional header and
 * the stop line names it (see the table above). */
ZENTAP_API void Zentap_stop(RecordHandle* handle) ZENTAP_NOEXCEPT;

/* Hands one frame block (header, video bytes, audio bytes) of `length` bytes
 * to the recorder. Returns 0 when the block was taken; while waiting for the
 * first key frame the block is dropped and asf and qrf return 0, avi returns
 * ZENTAP_ERR_REFUSED (-1). No byte of the block is read unless `length` covers
 * the 16-byte header and the video and audio lengths it claims: asf and avi
 * refuse such a block with ZENTAP_ERR_BLOCK_LENGTH, qrf (which wants the
 * exact length) with ZENTAP_ERR_QRF_LENGTH. Other negative codes: see the
 * table above; -1 for a null handle. The block is not kept after the call. */
ZENTAP_API int32_t Zentap_sendOneFrame(RecordHandle* handle, const void* frameBlock,
                                       int32_t length) ZENTAP_NOEXCEPT;

/* Appends a caller's record type to the registry. The descriptor must stay
 * valid while the library is in use; registering it again changes nothing. */
ZENTAP_API void Zentap_registerRecord(RecordType* type) ZENTAP_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* ZENTAP_H */
