#include "avi/byte_writer.h"

#include <cstddef>
#include <cstring>

#include "api/linked_list.h"
#include "avi/alloc_lock.h"
#include "platform/byte_order.h"

namespace {

ByteProtocol* g_protocols = nullptr;

// Largest distance one output seek can carry: the sink's seek request holds
// a signed 32-bit offset.
constexpr int64_t MAX_SEEK_STEP = INT32_MAX;
constexpr int64_t FIRST_UNREACHABLE_ABSOLUTE = static_cast<int64_t>(INT32_MAX) + 1;

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The URL's prefix as the protocol list names it: the letters before the
// first colon. A URL without a colon, with another character before it, or
// with fewer than two letters (a drive letter) names "file".
void takePrefix(const char* url, char (&prefix)[PROTOCOL_MAX_PREFIX + 1]) {
    size_t letters = 0;
    bool colon = false;
    for (const char* p = url; p != nullptr && *p != '\0'; ++p) {
        if (*p == ':') {
            colon = true;
            break;
        }
        if (!isAsciiLetter(*p)) break;
        if (letters < PROTOCOL_MAX_PREFIX) prefix[letters++] = *p;
    }
    if (!colon || letters < 2) {
        std::memcpy(prefix, "file", 5);
        return;
    }
    prefix[letters] = '\0';
}

ByteProtocol* findProtocol(const char* name) {
    for (ByteProtocol* protocol = g_protocols; protocol != nullptr; protocol = protocol->next) {
        if (protocol->name != nullptr && std::strcmp(protocol->name, name) == 0) return protocol;
    }
    return nullptr;
}

// Moves the output to `target`. Targets below 2^31 get one absolute seek.
// Beyond that an absolute offset no longer fits the sink's request, so the
// output is moved from the position it is known to have (bufferOffset, right
// after a flush) by relative seeks of at most 2^31 - 1 bytes each.
// End of the bytes in the buffer that the protocol has not had yet.
uint8_t* bufferedEnd(const ByteWriter* writer) {
    return writer->cursor > writer->bufferHigh ? writer->cursor : writer->bufferHigh;
}

// One protocol write of `count` bytes at bufferOffset, which then moves on by
// `count` whatever the protocol said, so that positions keep matching the
// output. The first failure loses the output: nothing more is handed on.
void handOn(ByteWriter* writer, const uint8_t* bytes, int32_t count) {
    if (writer->writeOutput != nullptr && writer->outputLost == 0) {
        const int32_t result = writer->writeOutput(writer->protocolContext, bytes, count);
        if (result < 0) writer->outputLost = result;
    }
    if (writer->outputLost != 0 && writer->firstWriteError == 0) writer->firstWriteError = writer->outputLost;
    writer->bufferOffset += count;
}

// A refused seek leaves the output at an unknown place: it is lost.
void seekOutputTo(ByteWriter* writer, int64_t target) {
    if (writer->outputLost != 0) return;
    auto step = [writer](int64_t offset, int32_t origin) {
        const int64_t result = writer->seekOutput(writer->protocolContext, offset, origin);
        if (result < 0) {
            writer->outputLost = static_cast<int32_t>(result);
            if (writer->firstWriteError == 0) writer->firstWriteError = writer->outputLost;
        }
        return result >= 0;
    };
    if (target < FIRST_UNREACHABLE_ABSOLUTE) {
        step(target, 0);
        return;
    }
    int64_t remaining = target - writer->bufferOffset;
    while (remaining != 0) {
        int64_t distance = remaining;
        if (distance > MAX_SEEK_STEP) distance = MAX_SEEK_STEP;
        if (distance < -MAX_SEEK_STEP) distance = -MAX_SEEK_STEP;
        if (!step(distance, 1)) return;
        remaining -= distance;
    }
}

}  // namespace

void Protocol_register(ByteProtocol* protocol) { LinkedList_appendOnce(&g_protocols, protocol); }

int32_t Protocol_open(ByteProtocolContext** context, const char* url, int32_t flags) {
    *context = nullptr;
    if (url == nullptr) return BYTE_ERR_NO_PROTOCOL;
    char prefix[PROTOCOL_MAX_PREFIX + 1];
    takePrefix(url, prefix);
    ByteProtocol* protocol = findProtocol(prefix);
    if (protocol == nullptr) return BYTE_ERR_NO_PROTOCOL;

    const size_t urlSize = std::strlen(url) + 1;
    size_t size = offsetof(ByteProtocolContext, url) + urlSize;
    if (size < sizeof(ByteProtocolContext)) size = sizeof(ByteProtocolContext);
    ByteProtocolContext* opened = static_cast<ByteProtocolContext*>(Mux_alloc(size));
    if (opened == nullptr) return BYTE_ERR_NO_MEMORY;
    std::memcpy(reinterpret_cast<char*>(opened) + offsetof(ByteProtocolContext, url), url, urlSize);
    opened->protocol = protocol;
    opened->flags = flags;
    opened->streamed = 0;
    opened->maxPacketSize = 0;
    opened->priv = nullptr;

    const int32_t result = protocol->open != nullptr ? protocol->open(opened, url, flags) : 0;
    if (result < 0) {
        Mux_free(opened);
        return result;
    }
    *context = opened;
    return 0;
}

int32_t Protocol_readAdapter(ByteProtocolContext* context, uint8_t* buffer, int32_t size) {
    if (context->flags & PROTO_WRITE) return BYTE_ERR_WRITE_ONLY;
    return context->protocol->read != nullptr ? context->protocol->read(context, buffer, size) : 0;
}

int32_t Protocol_writeAdapter(ByteProtocolContext* context, const uint8_t* buffer, int32_t size) {
    if ((context->flags & (PROTO_WRITE | PROTO_READ_WRITE)) == 0) return 0;
    if (context->maxPacketSize != 0 && context->maxPacketSize < size) return 0;
    return context->protocol->write != nullptr ? context->protocol->write(context, buffer, size) : 0;
}

// 0, or the protocol's negative result when it refused the seek.
int64_t Protocol_seekAdapter(ByteProtocolContext* context, int64_t offset, int32_t origin) {
    if (context->protocol->seek == nullptr) return 0;
    const int64_t result = context->protocol->seek(context, offset, origin);
    return result < 0 ? result : 0;
}

int32_t ByteWriter_open(ByteWriter* writer, const char* url, int32_t flags) {
    ByteProtocolContext* context = nullptr;
    const int32_t opened = Protocol_open(&context, url, flags);
    if (opened < 0) return opened;

    const int32_t bufferSize = context->maxPacketSize != 0 ? context->maxPacketSize : BYTE_WRITER_BUFFER_SIZE;
    uint8_t* buffer = static_cast<uint8_t*>(Mux_alloc(static_cast<size_t>(bufferSize)));
    if (buffer == nullptr) {
        if (context->protocol->close != nullptr) context->protocol->close(context);
        Mux_free(context);
        return BYTE_ERR_NO_MEMORY;
    }
    writer->buffer = buffer;
    writer->bufferSize = bufferSize;
    writer->cursor = buffer;
    writer->writing = flags & PROTO_WRITE;
    writer->bufferEnd = writer->writing ? buffer + bufferSize : buffer;
    writer->protocolContext = context;
    writer->readInput = Protocol_readAdapter;
    writer->writeOutput = Protocol_writeAdapter;
    writer->seekOutput = Protocol_seekAdapter;
    writer->bufferOffset = 0;
    writer->mustFlush = 0;
    writer->endReached = 0;
    writer->streamed = context->streamed;
    writer->maxPacketSize = context->maxPacketSize;
    writer->passLarge = 0;
    writer->firstWriteError = 0;
    writer->bufferHigh = buffer;
    writer->outputLost = 0;
    return 0;
}

int32_t ByteWriter_close(ByteWriter* writer) {
    if (writer->buffer != nullptr) Mux_free(writer->buffer);
    ByteProtocolContext* context = writer->protocolContext;
    std::memset(writer, 0, sizeof *writer);
    if (context == nullptr) return 0;
    const int32_t result = context->protocol->close != nullptr ? context->protocol->close(context) : 0;
    Mux_free(context);
    return result;
}

void ByteWriter_flushBuffer(ByteWriter* writer) {
    // After a patch the cursor may stand behind bytes still buffered; they
    // go out with the rest, or they would be lost.
    uint8_t* end = bufferedEnd(writer);
    if (end > writer->buffer) handOn(writer, writer->buffer, static_cast<int32_t>(end - writer->buffer));
    writer->cursor = writer->buffer;
    writer->bufferHigh = writer->buffer;
}

void ByteWriter_flush(ByteWriter* writer) {
    const bool behind = writer->cursor < writer->bufferHigh;
    const int64_t position = writer->bufferOffset + (writer->cursor - writer->buffer);
    ByteWriter_flushBuffer(writer);
    writer->mustFlush = 0;
    // The output now stands at the end of what was buffered; bring it back
    // to where the caller is.
    if (behind) ByteWriter_seek(writer, position, 0);
}

int32_t ByteWriter_outputError(const ByteWriter* writer) { return writer->outputLost; }

void ByteWriter_loseOutput(ByteWriter* writer, int32_t error) {
    if (error >= 0) return;
    if (writer->outputLost == 0) writer->outputLost = error;
    if (writer->firstWriteError == 0) writer->firstWriteError = error;
}

int32_t ByteWriter_takeWriteError(ByteWriter* writer) {
    const int32_t error = writer->firstWriteError;
    writer->firstWriteError = 0;
    return error;
}

void ByteWriter_putByte(ByteWriter* writer, uint8_t value) {
    // A writer that is not writing (or already closed) has no room: bufferEnd
    // equals buffer, and storing would overrun it.
    if (!writer->writing) return;
    *writer->cursor++ = value;
    if (writer->cursor >= writer->bufferEnd) ByteWriter_flushBuffer(writer);
}

void ByteWriter_putLe16(ByteWriter* writer, uint16_t value) {
    uint8_t bytes[2];
    Bytes_putLe16(bytes, value);
    for (uint8_t b : bytes) ByteWriter_putByte(writer, b);
}

void ByteWriter_putLe32(ByteWriter* writer, uint32_t value) {
    uint8_t bytes[4];
    Bytes_putLe32(bytes, value);
    for (uint8_t b : bytes) ByteWriter_putByte(writer, b);
}

void ByteWriter_putFourcc(ByteWriter* writer, const char* text) {
    for (const char* p = text; *p != '\0'; ++p) ByteWriter_putByte(writer, static_cast<uint8_t>(*p));
}

void ByteWriter_putBytes(ByteWriter* writer, const void* data, int32_t count) {
    if (!writer->writing) return;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    if (writer->passLarge && writer->maxPacketSize == 0 && count >= writer->bufferSize &&
        writer->cursor == bufferedEnd(writer)) {
        ByteWriter_flushBuffer(writer);
        handOn(writer, bytes, count);
        return;
    }
    while (count > 0) {
        if (count >= writer->bufferSize && bufferedEnd(writer) == writer->buffer) {
            // A whole buffer's worth with nothing buffered: the protocol gets
            // the very write that copying and flushing would give it, from
            // the caller's bytes.
            handOn(writer, bytes, writer->bufferSize);
            bytes += writer->bufferSize;
            count -= writer->bufferSize;
            continue;
        }
        int32_t n = static_cast<int32_t>(writer->bufferEnd - writer->cursor);
        if (n > count) n = count;
        std::memcpy(writer->cursor, bytes, static_cast<size_t>(n));
        writer->cursor += n;
        if (writer->cursor >= writer->bufferEnd) ByteWriter_flushBuffer(writer);
        bytes += n;
        count -= n;
    }
}

int64_t ByteWriter_seek(ByteWriter* writer, int64_t offset, int32_t origin) {
    if (origin != 0 && origin != 1) return BYTE_ERR_BAD_ORIGIN;
    if (origin == 1) {
        const int64_t position = writer->bufferOffset + (writer->cursor - writer->buffer);
        if (offset == 0) return position;
        offset += position;
    }
    // Only bytes the buffer holds can be patched in it: beyond them it holds
    // nothing that belongs to the output.
    const int64_t distance = offset - writer->bufferOffset;
    uint8_t* end = bufferedEnd(writer);
    if (!writer->mustFlush && distance >= 0 && distance <= end - writer->buffer) {
        writer->bufferHigh = end;
        writer->cursor = writer->buffer + distance;
        return offset;
    }
    if (writer->seekOutput == nullptr) return BYTE_ERR_CANNOT_SEEK;
    ByteWriter_flushBuffer(writer);
    writer->mustFlush = 1;
    seekOutputTo(writer, offset);
    writer->bufferOffset = offset;
    return offset;
}

int64_t ByteWriter_tell(ByteWriter* writer) { return ByteWriter_seek(writer, 0, 1); }

void ByteWriter_skip(ByteWriter* writer, int64_t distance) {
    if (distance == 0) return;
    ByteWriter_seek(writer, distance, 1);
}
