// The "avi" byte protocol: forwards every operation to the output sink of the
// recorder that owns the writer. The context's `priv` is that recorder's
// SinkBinding (sink, user pointer, 16-bit user value); the recorder sets it
// right after ByteWriter_open. With a null `priv` or a binding without a sink
// the operations reach no sink.
#ifndef ZENTAP_AVI_AVI_PROTOCOL_H
#define ZENTAP_AVI_AVI_PROTOCOL_H

#include <cstdint>

#include "avi/byte_writer.h"

// The URL every AVI recorder opens its writer on.
#define AVI_PROTOCOL_URL "avi:"

// Sets `priv` to null; 0.
int32_t AviProtocol_open(ByteProtocolContext* context, const char* url, int32_t flags);
// Reading is not supported: -1.
int32_t AviProtocol_read(ByteProtocolContext* context, uint8_t* buffer, int32_t size);
// SINK_WRITE; the sink's negative result, else 0.
int32_t AviProtocol_write(ByteProtocolContext* context, const uint8_t* buffer, int32_t size);
// SINK_SEEK with the low 32 bits of `offset` and `origin` as whence; returns
// the request's `position` as the sink left it, widened with its sign.
int64_t AviProtocol_seek(ByteProtocolContext* context, int64_t offset, int32_t origin);
// SINK_CLOSE with no buffer; the sink's result when negative, else 0.
int32_t AviProtocol_close(ByteProtocolContext* context);

// The protocol's static descriptor, for Protocol_register.
ByteProtocol* AviProtocol_descriptor();

#endif
