// The "qrf" record type: its descriptor, registered third by Zentap_init.
#include "api/builtin_types.h"
#include "api/file_record.h"
#include "qrf/qrf_recorder.h"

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
