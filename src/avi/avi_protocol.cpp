#include "avi/avi_protocol.h"

#include "api/sink.h"

namespace {

ByteProtocol g_aviProtocol = {
    "avi", AviProtocol_open, AviProtocol_read, AviProtocol_write, AviProtocol_seek, AviProtocol_close, nullptr,
};

const SinkBinding* bindingOf(const ByteProtocolContext* context) {
    const SinkBinding* binding = static_cast<const SinkBinding*>(context->priv);
    return (binding != nullptr && binding->sink != nullptr) ? binding : nullptr;
}

}  // namespace

int32_t AviProtocol_open(ByteProtocolContext* context, const char*, int32_t) {
    context->priv = nullptr;
    return 0;
}

void AviProtocol_bindSink(ByteWriter* writer, SinkBinding* binding) {
    if (writer != nullptr && writer->protocolContext != nullptr) writer->protocolContext->priv = binding;
}

int32_t AviProtocol_read(ByteProtocolContext*, uint8_t*, int32_t) { return -1; }

int32_t AviProtocol_write(ByteProtocolContext* context, const uint8_t* buffer, int32_t size) {
    const SinkBinding* binding = bindingOf(context);
    if (binding == nullptr) return 0;
    // The sink contract takes a mutable buffer; sinks only read written bytes.
    const int32_t result = Sink_call(*binding, const_cast<uint8_t*>(buffer), size, SINK_WRITE);
    if (result < 0) return result;
    // A positive count below the size is a short write: bytes are missing.
    return result > 0 && result < size ? SINK_ERR_WRITE : 0;
}

int64_t AviProtocol_seek(ByteProtocolContext* context, int64_t offset, int32_t origin) {
    SeekRequest request{static_cast<int32_t>(static_cast<uint32_t>(offset)), origin, 0};
    const SinkBinding* binding = bindingOf(context);
    if (binding != nullptr &&
        Sink_call(*binding, &request, static_cast<int32_t>(sizeof request), SINK_SEEK) < 0) {
        return ZENTAP_ERR_SINK_SEEK;
    }
    // The sink reports the low 32 bits of the position: past 2 GiB they are
    // not a negative (refused) result.
    return static_cast<int64_t>(static_cast<uint32_t>(request.position));
}

int32_t AviProtocol_close(ByteProtocolContext* context) {
    const SinkBinding* binding = bindingOf(context);
    // A sink that held bytes until its close reports a failed write here.
    const int32_t result = binding != nullptr ? Sink_call(*binding, nullptr, 0, SINK_CLOSE) : 0;
    return result < 0 ? result : 0;
}

ByteProtocol* AviProtocol_descriptor() { return &g_aviProtocol; }
