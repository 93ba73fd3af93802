// The "avi" byte protocol: forwards every operation to the output sink of the
// recorder that owns the writer. The recorder binds its SinkBinding (sink,
// user pointer, 16-bit user value) to the writer with AviProtocol_bindSink
// right after ByteWriter_open. Unbound, or bound to a binding without a sink,
// the operations reach no sink.
#ifndef ZENTAP_AVI_AVI_PROTOCOL_H
#define ZENTAP_AVI_AVI_PROTOCOL_H

#include <cstdint>

#include "api/sink.h"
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

// Binds a writer opened on AVI_PROTOCOL_URL to `binding` (null: unbinds it);
// the binding must outlive the writer's use. Does nothing for a writer that
// is not open.
void AviProtocol_bindSink(ByteWriter* writer, SinkBinding* binding);

// The protocol's static descriptor, for Protocol_register.
ByteProtocol* AviProtocol_descriptor();

#endif
