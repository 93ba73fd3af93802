// The eleven exported functions. Apart from init, create and registerRecord,
// each one looks up the record type behind the handle and calls its operation
// of the same name with the recorder instance.
#include "api/builtin_types.h"
#include "api/registry.h"
#include "platform/memory.h"
#include "zentap.h"

extern "C" {

// Later calls return at once, since the flag is set after the three types are in the list. The
// order matters: Registry_find searches from the head, so asf comes before avi and avi before qrf.
ZENTAP_API void Zentap_init(void) {
    if (Registry_isInitialised()) return;
    Registry_append(Asf_recordType());
    // Appends its own descriptor, so no Registry_append stands here and its result is not used.
    Avi_initSubsystem();
    Registry_append(Qrf_recordType());
    Registry_markInitialised();
}

// Null for an unknown name or when memory runs out. A handle does not prove that an instance
// exists: with no create operation, or one that returned null, the instance is null and later
// calls pass that null on to the type.
ZENTAP_API RecordHandle* Zentap_create(const char* typeName) {
    RecordType* type = Registry_find(typeName);
    if (type == nullptr) return nullptr;
    RecordHandle* handle = static_cast<RecordHandle*>(Platform_allocate(sizeof(RecordHandle)));
    if (handle == nullptr) return nullptr;
    handle->type = type;
    handle->instance = type->create != nullptr ? type->create() : nullptr;
    return handle;
}

// The instance goes before the handle, because the handle holds the only pointers used here to
// reach it. No stop is issued from here.
ZENTAP_API void Zentap_destroy(RecordHandle* handle) {
    if (handle == nullptr) return;
    if (handle->type->destroy != nullptr) handle->type->destroy(handle->instance);
    Platform_release(handle);
}

// The result -1 can come from here, for a null handle or a type without this operation, or from
// the type itself.
ZENTAP_API int32_t Zentap_setRecordFileName(RecordHandle* handle, const char* fileName) {
    if (handle == nullptr || handle->type->setRecordFileName == nullptr) return -1;
    return handle->type->setRecordFileName(handle->instance, fileName);
}

ZENTAP_API void Zentap_setVideoFormat(RecordHandle* handle, uint32_t videoType, uint32_t width, uint32_t height,
                                      uint32_t frameRate) {
    if (handle == nullptr || handle->type->setVideoFormat == nullptr) return;
    handle->type->setVideoFormat(handle->instance, videoType, width, height, frameRate);
}

ZENTAP_API void Zentap_setAudioFormat(RecordHandle* handle, uint32_t audioType, uint32_t channels,
                                      uint32_t sampleRate, uint32_t bitsPerSample, uint32_t bitRate) {
    if (handle == nullptr || handle->type->setAudioFormat == nullptr) return;
    handle->type->setAudioFormat(handle->instance, audioType, channels, sampleRate, bitsPerSample, bitRate);
}

ZENTAP_API void Zentap_setCallBackFun(RecordHandle* handle, SinkCallback sink, void* userPointer,
                                      uint32_t userValue) {
    if (handle == nullptr || handle->type->setCallBackFun == nullptr) return;
    handle->type->setCallBackFun(handle->instance, sink, userPointer, userValue);
}

// Gives 0 when there is nothing to call, where the file-name and frame calls give -1.
ZENTAP_API int32_t Zentap_start(RecordHandle* handle, int32_t streamMask, const uint16_t* startTime) {
    if (handle == nullptr || handle->type->start == nullptr) return 0;
    return handle->type->start(handle->instance, streamMask, startTime);
}

ZENTAP_API void Zentap_stop(RecordHandle* handle) {
    if (handle == nullptr || handle->type->stop == nullptr) return;
    handle->type->stop(handle->instance);
}

ZENTAP_API int32_t Zentap_sendOneFrame(RecordHandle* handle, const void* frameBlock, int32_t length) {
    if (handle == nullptr || handle->type->sendOneFrame == nullptr) return -1;
    return handle->type->sendOneFrame(handle->instance, frameBlock, length);
}

// The descriptor is linked in by address and its next field is overwritten, so it must outlive the
// registry. Registered after Zentap_init, a type named "ASF" is never found, as the built-in one
// matches first; registered before, it wins.
ZENTAP_API void Zentap_registerRecord(RecordType* type) { Registry_append(type); }

}  // extern "C"
