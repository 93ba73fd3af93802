// The process-wide registry of record types: a singly linked list threaded
// through each descriptor's `next` field, appended at the tail.
#ifndef ZENTAP_API_REGISTRY_H
#define ZENTAP_API_REGISTRY_H

#include "zentap.h"

// Appends a descriptor; null and a descriptor already listed are ignored.
void Registry_append(RecordType* type);
// First descriptor whose name equals `name` ignoring ASCII case, or null.
RecordType* Registry_find(const char* name);
// Head of the list (tests walk it).
RecordType* Registry_head();
// Empties the registry and clears the initialised flag (tests only: the
// library itself never undoes its initialisation).
void Registry_resetForTests();
// Whether Zentap_init has run.
bool Registry_isInitialised();
void Registry_markInitialised();

#endif
