// Placeholder until the AVI subsystem lands.
#include "api/builtin_types.h"

int32_t Avi_initSubsystem() { return 0; }
