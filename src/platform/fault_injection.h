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

#endif
