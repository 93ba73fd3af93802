// Placeholder until the asf recorder lands: no descriptor yet.
#include "api/builtin_types.h"

RecordType* Asf_recordType() { return nullptr; }
