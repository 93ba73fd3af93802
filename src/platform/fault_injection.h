// Faults on purpose: a process-wide countdown that makes chosen heap
// allocations of the library fail, so that every caller's handling of a
// refused allocation can be exercised. The allocation sites that honour it
// ask Platform_allocationFails() just before they call the heap.
#ifndef ZENTAP_PLATFORM_FAULT_INJECTION_H
#define ZENTAP_PLATFORM_FAULT_INJECTION_H

// Test hook: after `skip` allocations that go through, the next `count`
// fail; later ones go through again. Replaces any countdown still pending;
// a count of 0 disarms it. Thread-safe.
void Platform_failNextAllocations(int count, int skip = 0);

// Consumes one step of the countdown: true when this allocation is to fail.
bool Platform_allocationFails();

// File calls of the file output under the default file sinks
// (platform/file_output.h), for the same purpose: the open, the writes, the
// seeks and the close of its file.
enum PlatformFileCall { PLATFORM_FILE_OPEN, PLATFORM_FILE_WRITE, PLATFORM_FILE_SEEK, PLATFORM_FILE_CLOSE };
enum PlatformFileFault { PLATFORM_FILE_OK, PLATFORM_FILE_FAILS, PLATFORM_FILE_WRITES_SHORT };

// Test hook: after `skip` calls of `call` that go through, the next one
// fails (a write with `shortWrite` stores half of its bytes first); one
// fault per call kind at a time. Thread-safe.
void Platform_failFileCall(PlatformFileCall call, int skip, bool shortWrite = false);
// True while the fault armed for `call` has not fired yet.
bool Platform_fileFaultPending(PlatformFileCall call);
// Disarms every file-call fault.
void Platform_clearFileFaults();

// Consumes one step of the countdown of `call`: what this call is to do.
PlatformFileFault Platform_fileCallFault(PlatformFileCall call);

#endif
