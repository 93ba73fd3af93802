/*
 * Each allocating call asks the fault injection first and reaches the C heap only when that lets
 * it through; release has no such check.
 */
#include "platform/memory.h"

#include <cstdlib>

#include "platform/fault_injection.h"

void* Platform_allocate(size_t size) {
    if (Platform_allocationFails()) return nullptr;
    return std::malloc(size);
}

void* Platform_allocateZeroed(size_t size) {
    if (Platform_allocationFails()) return nullptr;
    return std::calloc(1, size);
}

void* Platform_reallocate(void* block, size_t size) {
    if (Platform_allocationFails()) return nullptr;
    return std::realloc(block, size);
}

void Platform_release(void* block) { std::free(block); }
