// The eleven exported functions. Apart from init, create and registerRecord,
// each one looks up the record type behind the handle and calls its operation
// of the same name with the recorder instance.
//
// No exception crosses them: each body runs inside `guarded`, which turns
// any exception (a failed allocation of the C++ runtime, an exception thrown
// by a caller's record type) into the function's failure result, and each is
// declared noexcept, which the table at the end checks at build time.
#include <utility>

#include "api/builtin_types.h"
#include "api/registry.h"
#include "platform/memory.h"
#include "zentap.h"

namespace {

// Runs `body`; its result, or `failure` when it throws.
template <typename Result, typename Body>
Result guarded(Result failure, Body&& body) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        return failure;
    }
}

// The same for a function without a result.
template <typename Body>
void guardedVoid(Body&& body) noexcept {
    try {
        std::forward<Body>(body)();
    } catch (...) {
    }
}

}  // namespace

extern "C" {

ZENTAP_API void Zentap_init(void) ZENTAP_NOEXCEPT {
    guardedVoid([] {
        if (Registry_isInitialised()) return;
        Registry_append(Asf_recordType());
        Avi_initSubsystem();
        Registry_append(Qrf_recordType());
        Registry_markInitialised();
    });
}

ZENTAP_API RecordHandle* Zentap_create(const char* typeName) ZENTAP_NOEXCEPT {
    RecordHandle* handle = nullptr;
    guardedVoid([&] {
        RecordType* type = Registry_find(typeName);
        if (type == nullptr) return;
        handle = static_cast<RecordHandle*>(Platform_allocate(sizeof(RecordHandle)));
        if (handle == nullptr) return;
        handle->type = type;
        handle->instance = nullptr;
        handle->instance = type->create != nullptr ? type->create() : nullptr;
    });
    // A handle whose recorder could not be made holds none (see the header).
    return handle;
}

ZENTAP_API void Zentap_destroy(RecordHandle* handle) ZENTAP_NOEXCEPT {
    if (handle == nullptr) return;
    guardedVoid([&] {
        if (handle->type->destroy != nullptr) handle->type->destroy(handle->instance);
    });
    Platform_release(handle);
}

ZENTAP_API int32_t Zentap_setRecordFileName(RecordHandle* handle, const char* fileName) ZENTAP_NOEXCEPT {
    if (handle == nullptr || handle->type->setRecordFileName == nullptr) return -1;
    return guarded(int32_t{-1}, [&] { return handle->type->setRecordFileName(handle->instance, fileName); });
}

ZENTAP_API void Zentap_setVideoFormat(RecordHandle* handle, uint32_t videoType, uint32_t width, uint32_t height,
                                      uint32_t frameRate) ZENTAP_NOEXCEPT {
    if (handle == nullptr || handle->type->setVideoFormat == nullptr) return;
    guardedVoid([&] { handle->type->setVideoFormat(handle->instance, videoType, width, height, frameRate); });
}

ZENTAP_API void Zentap_setAudioFormat(RecordHandle* handle, uint32_t audioType, uint32_t channels,
                                      uint32_t sampleRate, uint32_t bitsPerSample, uint32_t bitRate) ZENTAP_NOEXCEPT {
    if (handle == nullptr || handle->type->setAudioFormat == nullptr) return;
    guardedVoid([&] {
        handle->type->setAudioFormat(handle->instance, audioType, channels, sampleRate, bitsPerSample, bitRate);
    });
}

ZENTAP_API void Zentap_setCallBackFun(RecordHandle* handle, SinkCallback sink, void* userPointer,
                                      uint32_t userValue) ZENTAP_NOEXCEPT {
    if (handle == nullptr || handle->type->setCallBackFun == nullptr) return;
    guardedVoid([&] { handle->type->setCallBackFun(handle->instance, sink, userPointer, userValue); });
}

ZENTAP_API int32_t Zentap_start(RecordHandle* handle, int32_t streamMask, const uint16_t* startTime) ZENTAP_NOEXCEPT {
    if (handle == nullptr || handle->type->start == nullptr) return 0;
    return guarded(int32_t{ZENTAP_OK}, [&] { return handle->type->start(handle->instance, streamMask, startTime); });
}

ZENTAP_API void Zentap_stop(RecordHandle* handle) ZENTAP_NOEXCEPT {
    if (handle == nullptr || handle->type->stop == nullptr) return;
    guardedVoid([&] { handle->type->stop(handle->instance); });
}

ZENTAP_API int32_t Zentap_sendOneFrame(RecordHandle* handle, const void* frameBlock, int32_t length) ZENTAP_NOEXCEPT {
    if (handle == nullptr || handle->type->sendOneFrame == nullptr) return -1;
    return guarded(int32_t{ZENTAP_ERR_REFUSED},
                   [&] { return handle->type->sendOneFrame(handle->instance, frameBlock, length); });
}

ZENTAP_API void Zentap_registerRecord(RecordType* type) ZENTAP_NOEXCEPT {
    guardedVoid([&] { Registry_append(type); });
}

}  // extern "C"

// Every exported function is noexcept: one that is not fails the build.
static_assert(noexcept(Zentap_init()), "Zentap_init may throw");
static_assert(noexcept(Zentap_create(nullptr)), "Zentap_create may throw");
static_assert(noexcept(Zentap_destroy(nullptr)), "Zentap_destroy may throw");
static_assert(noexcept(Zentap_setRecordFileName(nullptr, nullptr)), "Zentap_setRecordFileName may throw");
static_assert(noexcept(Zentap_setVideoFormat(nullptr, 0, 0, 0, 0)), "Zentap_setVideoFormat may throw");
static_assert(noexcept(Zentap_setAudioFormat(nullptr, 0, 0, 0, 0, 0)), "Zentap_setAudioFormat may throw");
static_assert(noexcept(Zentap_setCallBackFun(nullptr, nullptr, nullptr, 0)), "Zentap_setCallBackFun may throw");
static_assert(noexcept(Zentap_start(nullptr, 0, nullptr)), "Zentap_start may throw");
static_assert(noexcept(Zentap_stop(nullptr)), "Zentap_stop may throw");
static_assert(noexcept(Zentap_sendOneFrame(nullptr, nullptr, 0)), "Zentap_sendOneFrame may throw");
static_assert(noexcept(Zentap_registerRecord(nullptr)), "Zentap_registerRecord may throw");
