// The one file output under every default file sink: a descriptor, a
// buffer of FILE_OUTPUT_BUFFER_SIZE bytes, and one rule for failures.
//
// Writes are positioned and go out in large blocks that end on multiples of
// FILE_OUTPUT_BLOCK_SIZE in the file: the kernel's page cache takes large
// writes at aligned offsets much faster than other ones (128 KiB writes cost
// it about a tenth more than 256 KiB ones, 70-90 KB frames written one by one
// at any offset about 1.9 times as much). Bytes that reach such a boundary
// go out with the held ones in one gathered write, straight from the
// caller, so a large run is not copied; only what is left short of the next
// boundary is copied to wait. The spare room behind a block lets a caller
// assemble a packet in place (FileOutput_space), which then is not copied
// at all. The write-out to the disk is started every
// FILE_OUTPUT_WRITE_OUT_STEP bytes, for all but the latest step (where the
// kernel or a thread of the owner's has started it already, the call finds
// little to do), so that a close or a sync finds little left to wait for.
//
// Bytes wait in the buffer at most FILE_OUTPUT_TIME_BOUND_MS of stream time:
// the owner tells the output the time of each block it takes
// (FileOutput_isDue) and writes the held bytes out when they are due. The
// output has no thread of its own; between two blocks nothing is checked.
//
// Failures: a write that fails or falls short (after the system took part
// of it, the rest is tried until a write fails), and a seek that cannot be
// made, are reported by the call that made them, as SINK_ERR_WRITE or
// ZENTAP_ERR_SINK_SEEK: the put or writeHeld whose bytes they were, the
// seek or close that wrote out what was held. None is dropped or deferred.
// The bytes of a failed write count as written, so positions stay
// consistent, but none after them is written (they would lie behind a gap)
// until the owner moves back among the bytes that are in the file: the
// recorders end the output there, or go back to their last whole record. The test hooks
// of fault_injection.h apply to the open, the writes, the seeks and the
// close.
#ifndef ZENTAP_PLATFORM_FILE_OUTPUT_H
#define ZENTAP_PLATFORM_FILE_OUTPUT_H

#include <cstddef>
#include <cstdint>

enum {
    FILE_OUTPUT_BLOCK_SIZE = 256 * 1024,
    // Room behind a block for the rest of a packet that crosses its end.
    FILE_OUTPUT_SPARE_SIZE = 64 * 1024,
    FILE_OUTPUT_BUFFER_SIZE = FILE_OUTPUT_BLOCK_SIZE + FILE_OUTPUT_SPARE_SIZE,
    FILE_OUTPUT_TIME_BOUND_MS = 1000,
};
constexpr int64_t FILE_OUTPUT_WRITE_OUT_STEP = int64_t{2} << 20;

struct FileOutput {
    int32_t descriptor;     // valid while `open`
    bool open;
    uint8_t* buffer;        // FILE_OUTPUT_BUFFER_SIZE bytes, or null: every write goes straight through
    int64_t bufferStart;    // file offset of buffer[0]
    uint32_t held;          // bytes in the buffer
    uint32_t flushed;       // of them already in the file (written out before their block was full)
    uint32_t blockEnd;      // `held` at which the buffer goes out: the next block boundary in the file
    int64_t end;            // the file's end as written and held
    int64_t solidEnd;       // every byte before it, from the last open or rewind, is in the file
    int64_t writeOutFrom;   // the bytes from here on have not been handed to the disk's write-out
    int64_t syncedEnd;      // `end` at the last sync
    int64_t provisionalFrom;  // the bytes last written provisionally (FileOutput_writeHeld): from here
    int64_t provisionalEnd;   // to here
    bool ownerStartsWriteOut;  // set by an owner that starts the write-out itself (on a thread of its own)
    int32_t error;          // the latest failure, or 0
    // A write failed: the bytes after it would lie behind a gap, so nothing
    // more is written (every write fails) until a seek to a place before
    // `solidEnd` or a rewind.
    bool gap;
    int32_t systemError;    // errno of the failed call, 0 when none is known
    uint32_t since;         // stream time of the oldest byte not in the file
    uint32_t lastTime;      // stream time of the latest block
};

// A closed output without a buffer.
void FileOutput_init(FileOutput* out);

// Takes the buffer now (the qrf recorder wants it before a file exists);
// true when the output has one.
bool FileOutput_takeBuffer(FileOutput* out);

// Opens `path` empty (Platform_openReplacing: an existing file is replaced
// where that changes nothing visible), readable too when `readWrite`, with
// `mode` for a new file, and when `buffered` takes the buffer if it has none
// (without memory every write goes straight through; unbuffered outputs
// give each write to the system as it comes). 0, or -1 when the file cannot
// be opened. A file still open is closed first.
int32_t FileOutput_open(FileOutput* out, const char* path, bool readWrite, int32_t mode, bool buffered);
// The same for a descriptor opened elsewhere; the output owns it from now.
int32_t FileOutput_adopt(FileOutput* out, int32_t descriptor, bool buffered);

inline bool FileOutput_isOpen(const FileOutput* out) { return out->open; }

// Hands over `count` bytes at the current position: 0, or the error.
int32_t FileOutput_put(FileOutput* out, const void* bytes, size_t count);

// Where the next `length` bytes may be assembled in the buffer, to be handed
// over with FileOutput_put of that very place (which then copies nothing);
// null when there is no file, no buffer or no room. Valid until the next call.
uint8_t* FileOutput_space(FileOutput* out, uint32_t length);

// Moves the position (whence 0, 1 or 2) after writing out what is held: 0
// with the new position in *position, SINK_ERR_WRITE when the held bytes
// could not be written, ZENTAP_ERR_SINK_SEEK for a position before the start.
// A move back over written bytes (to write a header or a size that
// describes what follows it) first makes the file's data durable
// (fdatasync), once for every time the file has grown: the data then
// reaches the disk before what says it is there. A sync that fails fails
// the seek (SINK_ERR_WRITE).
int32_t FileOutput_seek(FileOutput* out, int64_t offset, int32_t whence, int64_t* position);

// Writes out every byte held, and `provisional` bytes assembled behind them
// in the buffer (a packet still open, as it would stand if it ended now: it
// is written again in full when it is handed over). 0, or the error.
int32_t FileOutput_writeHeld(FileOutput* out, uint32_t provisional);

// Called with the stream time of each block before its bytes are handed
// over: true when bytes have waited FILE_OUTPUT_TIME_BOUND_MS or more and
// the owner is to write them out (FileOutput_writeHeld). `ownerHolds`: the
// owner holds bytes of its own for the file (a packet being assembled), which
// count as waiting too. A step back in time counts as due.
bool FileOutput_isDue(FileOutput* out, uint32_t timestamp, bool ownerHolds);

// Makes what is in the file durable: 0, or SINK_ERR_WRITE.
int32_t FileOutput_sync(FileOutput* out);

// Bytes handed over that are not in the file yet.
inline uint32_t FileOutput_pending(const FileOutput* out) { return out->held - out->flushed; }
inline int64_t FileOutput_position(const FileOutput* out) { return out->bufferStart + out->held; }

// Reads `count` bytes of the file from `offset` into `to`; false when they
// cannot all be read.
bool FileOutput_readAt(FileOutput* out, int64_t offset, uint8_t* to, uint32_t count);

// Drops the bytes not written yet and any failure, and moves to `offset`,
// cutting the file there where it can. False when the output is closed.
bool FileOutput_rewind(FileOutput* out, int64_t offset);

// Writes out what is held and cuts the file to `length`; 0 or the error.
int32_t FileOutput_truncate(FileOutput* out, int64_t length);

// Writes out what is held, closes the file and gives the buffer back: 0, or
// SINK_ERR_WRITE when the held bytes did not go in (a close refused by a test hook leaves
// the file open, as a failed system close may not). Nothing when closed.
int32_t FileOutput_close(FileOutput* out);

// Writes out what is held, closes a file still open and gives the buffer back.
void FileOutput_release(FileOutput* out);
// Closes a file still open without writing what is held (given up), and
// gives the buffer back.
void FileOutput_abandon(FileOutput* out);

#endif
