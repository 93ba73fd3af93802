// The built-in record types that Zentap_init registers, in this order.
#ifndef ZENTAP_API_BUILTIN_TYPES_H
#define ZENTAP_API_BUILTIN_TYPES_H

#include <cstdint>

#include "zentap.h"

// The "asf" descriptor (src/asf).
RecordType* Asf_recordType();
// Set-up of the AVI subsystem (src/avi): allocation lock, muxer format, byte
// protocol and the "avi" descriptor, which it registers itself. Returns 0.
int32_t Avi_initSubsystem();
// The "qrf" descriptor (src/qrf).
RecordType* Qrf_recordType();

#endif
