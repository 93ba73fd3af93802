// One-time set-up of the AVI subsystem, run by Zentap_init between the "asf"
// and "qrf" registrations.
#include "api/builtin_types.h"
#include "api/registry.h"
#include "avi/alloc_lock.h"
#include "avi/avi_protocol.h"
#include "avi/avi_recorder.h"
#include "avi/byte_writer.h"
#include "avi/mux.h"
#include "avi/writer/avi_mux.h"

int32_t Avi_initSubsystem() {
    AllocLock_create();  // on failure it reports and the heap helpers run unguarded
    Mux_registerFormat(AviMux_format());
    Protocol_register(AviProtocol_descriptor());
    Registry_append(AviFileRecord_recordType());
    return 0;
}
