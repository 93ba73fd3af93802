/*
 * Runs the inspector on each input under an avi file name.
 */
#include "inspect_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzzInspect(data, size, "fuzz.avi"); }
