// The "asf" record type: the static descriptor that Zentap_init registers.
#include "api/builtin_types.h"
#include "api/file_record.h"
#include "asf/asf_recorder.h"

namespace {

RecordType g_asfRecordType = {
    "asf",
    AsfFileRecord_create,
    AsfFileRecord_destroy,
    FileRecord_setRecordFileName,
    AsfFileRecord_setVideoFormat,
    AsfFileRecord_setAudioFormat,
    AsfFileRecord_setCallBackFun,
    AsfFileRecord_start,
    AsfFileRecord_stop,
    AsfFileRecord_sendOneFrame,
    nullptr,
};

}  // namespace

RecordType* Asf_recordType() { return &g_asfRecordType; }
