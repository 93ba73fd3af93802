// Placeholder until the qrf recorder lands: no descriptor yet.
#include "api/builtin_types.h"

RecordType* Qrf_recordType() { return nullptr; }
