// Buffered little-endian writer over a byte protocol. Protocols are chosen by
// the prefix of a URL ("avi:" selects the "avi" protocol) from a process-wide
// list. The writer hands its protocol whole buffers of `bufferSize` bytes
// (except at a flush or a seek) and can move back to patch bytes already
// written: a patch inside the buffer only moves the cursor, a patch behind it
// flushes and seeks the output.
#ifndef ZENTAP_AVI_BYTE_WRITER_H
#define ZENTAP_AVI_BYTE_WRITER_H

#include <cstdint>

enum {
    PROTO_WRITE = 1,       // opened for writing only
    PROTO_READ_WRITE = 2,  // reading and writing; 0 means reading only
};

enum { BYTE_WRITER_BUFFER_SIZE = 16384 };

// Results of the protocol and writer level.
enum {
    BYTE_ERR_NO_PROTOCOL = -2,   // no protocol has the URL's prefix
    BYTE_ERR_WRITE_ONLY = -5,    // read on a context opened for writing only
    BYTE_ERR_NO_MEMORY = -12,    // no memory for the context or the buffer
    BYTE_ERR_BAD_ORIGIN = -22,   // seek origin other than 0 or 1
    BYTE_ERR_CANNOT_SEEK = -32,  // seek outside the buffer without an output seek
};

// Longest prefix taken from a URL, in letters.
enum { PROTOCOL_MAX_PREFIX = 127 };

struct ByteProtocolContext;

// Descriptor of a byte protocol; static data linked into the protocol list.
struct ByteProtocol {
    const char* name;  // URL prefix without the colon
    int32_t (*open)(ByteProtocolContext* context, const char* url, int32_t flags);
    int32_t (*read)(ByteProtocolContext* context, uint8_t* buffer, int32_t size);
    int32_t (*write)(ByteProtocolContext* context, const uint8_t* buffer, int32_t size);
    int64_t (*seek)(ByteProtocolContext* context, int64_t offset, int32_t origin);
    int32_t (*close)(ByteProtocolContext* context);
    ByteProtocol* next;  // null at the end of the list
};

// One open connection. Allocated just large enough to hold the URL, which
// runs on past the declared end of `url`.
struct ByteProtocolContext {
    ByteProtocol* protocol;
    int32_t flags;          // PROTO_WRITE, PROTO_READ_WRITE or 0
    int32_t streamed;       // nonzero when the output cannot seek
    int32_t maxPacketSize;  // largest write taken at once; 0: no limit
    void* priv;             // the protocol's own pointer
    char url[1];            // NUL-terminated copy of the URL
};

struct ByteWriter {
    uint8_t* buffer;                         // owned by the writer
    int32_t bufferSize;
    uint8_t* cursor;                         // where the next byte goes
    uint8_t* bufferEnd;                      // buffer + bufferSize when writing, else buffer
    ByteProtocolContext* protocolContext;    // owned by the writer
    int32_t (*readInput)(ByteProtocolContext* context, uint8_t* buffer, int32_t size);
    int32_t (*writeOutput)(ByteProtocolContext* context, const uint8_t* buffer, int32_t size);
    int64_t (*seekOutput)(ByteProtocolContext* context, int64_t offset, int32_t origin);
    int64_t bufferOffset;                    // output position of the byte at `buffer`
    int32_t mustFlush;                       // buffer no longer mirrors the output beyond the cursor
    int32_t endReached;                      // reading only; never set here
    int32_t writing;                         // 1 when opened with PROTO_WRITE
    int32_t streamed;                        // copied from the context
    int32_t maxPacketSize;                   // copied from the context
    // Set by the owner when the output takes writes of any size: a put of a
    // buffer's worth or more then goes to it in one write of the caller's
    // bytes, after the buffered ones, and is not copied. Otherwise (0, as
    // opened) the output gets whole buffers.
    int32_t passLarge;
    // First negative result of a protocol write since the owner last took it
    // (ByteWriter_takeWriteError). The bytes still count as written, so
    // positions stay consistent; the owner decides what the failure means.
    int32_t firstWriteError;
    // The furthest the cursor has been since the buffer was last handed on.
    // A patch moves the cursor back; the bytes up to here are still owed to
    // the protocol, and a move within the buffer may not go beyond them.
    uint8_t* bufferHigh;
    // Set by the first failed protocol write or refused output seek: from
    // then on the output's position is unknown, so nothing more is handed to
    // the protocol (bytes and seeks are still counted). The owner reads it
    // with ByteWriter_outputError.
    int32_t outputLost;
};

// Appends a protocol at the tail of the list and sets its `next` to null. A
// protocol already listed is left where it is.
void Protocol_register(ByteProtocol* protocol);

// Opens a context for `url`. Returns 0 and stores the context in *context, or
// BYTE_ERR_NO_PROTOCOL, BYTE_ERR_NO_MEMORY or the protocol's negative `open`
// result with *context null.
int32_t Protocol_open(ByteProtocolContext** context, const char* url, int32_t flags);

// Adapters between a writer and its protocol.
int32_t Protocol_readAdapter(ByteProtocolContext* context, uint8_t* buffer, int32_t size);
int32_t Protocol_writeAdapter(ByteProtocolContext* context, const uint8_t* buffer, int32_t size);
int64_t Protocol_seekAdapter(ByteProtocolContext* context, int64_t offset, int32_t origin);

// 0, or the negative result of Protocol_open, or BYTE_ERR_NO_MEMORY.
int32_t ByteWriter_open(ByteWriter* writer, const char* url, int32_t flags);
// Releases buffer and context without flushing (buffered bytes are dropped),
// zeroes the writer and returns the protocol's `close` result.
int32_t ByteWriter_close(ByteWriter* writer);

void ByteWriter_putByte(ByteWriter* writer, uint8_t value);
void ByteWriter_putLe16(ByteWriter* writer, uint16_t value);
void ByteWriter_putLe32(ByteWriter* writer, uint32_t value);
// The text's characters without the NUL (callers pass four-character codes).
void ByteWriter_putFourcc(ByteWriter* writer, const char* text);
// `count` bytes; nothing for a count of 0 or less.
void ByteWriter_putBytes(ByteWriter* writer, const void* data, int32_t count);

// Moves the logical position; origin 0 from the beginning, 1 from the current
// position. New position, or BYTE_ERR_BAD_ORIGIN / BYTE_ERR_CANNOT_SEEK.
int64_t ByteWriter_seek(ByteWriter* writer, int64_t offset, int32_t origin);
int64_t ByteWriter_tell(ByteWriter* writer);
// Moves by a distance from the logical position; no effect when impossible.
void ByteWriter_skip(ByteWriter* writer, int64_t distance);
// Hands all buffered bytes to the protocol and clears mustFlush. Called
// while the cursor stands behind bytes it buffered, it seeks the output back
// to the cursor afterwards.
void ByteWriter_flush(ByteWriter* writer);
// Internal step of the writer: hands the buffered bytes on (up to the
// furthest the cursor reached), leaves mustFlush.
void ByteWriter_flushBuffer(ByteWriter* writer);

// The error that ended the output (a write that failed or fell short, a
// refused seek), or 0 while every byte has reached it.
int32_t ByteWriter_outputError(const ByteWriter* writer);

// Ends the output with `error` (negative), as a failed protocol write would
// (its owner wrote out bytes the protocol held, and that failed).
void ByteWriter_loseOutput(ByteWriter* writer, int32_t error);

// The first negative protocol write result since the last call, or 0; clears it.
int32_t ByteWriter_takeWriteError(ByteWriter* writer);

#endif
