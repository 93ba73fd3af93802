// The "qrf" record type: its descriptor, registered third by Zentap_init.
#include "api/builtin_types.h"
#include "api/file_record.h"
#include "qrf/qrf_recorder.h"

#include <cstddef>
#include <type_traits>

// The descriptor's file-name slot is the shared operation, which takes the
// recorder for the file-record head it begins with.
static_assert(std::is_standard_layout<QrfRecorder>::value, "the recorder is a plain structure");
static_assert(offsetof(QrfRecorder, head) == 0, "the recorder begins with the shared file-record head");

namespace {

RecordType g_qrfRecordType = {
    "qrf",
    QrfFileRecord_create,
    QrfFileRecord_destroy,
    FileRecord_setRecordFileName,
    QrfFileRecord_setVideoFormat,
    QrfFileRecord_setAudioFormat,
    QrfFileRecord_setCallBackFun,
    QrfFileRecord_start,
    QrfFileRecord_stop,
    QrfFileRecord_putOneFrame,
    nullptr,
};

}  // namespace

RecordType* Qrf_recordType() { return &g_qrfRecordType; }
