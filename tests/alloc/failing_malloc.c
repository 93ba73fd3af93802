/*
 * An LD_PRELOAD library whose heap refuses one allocation: once armed with
 * FailingMalloc_arm(n), the n-th call of malloc, calloc, realloc,
 * posix_memalign, aligned_alloc, memalign or valloc from then on returns
 * null (ENOMEM), as a heap that has run out would; every other call goes to
 * the C library's own allocator. operator new of the C++ runtime allocates
 * through malloc, so it fails too, and throws std::bad_alloc as it does when
 * memory is short. A program that never arms it is not changed.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <stddef.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* block, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);
extern void* __libc_valloc(size_t size);

/* Calls left until the failing one; 0 while disarmed. Tests are single
 * threaded: a plain counter serves. */
static long g_countdown;
static long g_calls;
static int g_fired;

__attribute__((visibility("default"))) void FailingMalloc_arm(long n) {
    g_countdown = n;
    g_calls = 0;
    g_fired = 0;
}

/* Allocations seen since the last arming. */
__attribute__((visibility("default"))) long FailingMalloc_calls(void) { return g_calls; }

/* Whether the refused allocation has happened. */
__attribute__((visibility("default"))) int FailingMalloc_fired(void) { return g_fired; }

static int refuse(void) {
    if (g_countdown == 0) return 0;
    ++g_calls;
    if (--g_countdown != 0) return 0;
    g_fired = 1;
    errno = ENOMEM;
    return 1;
}

void* malloc(size_t size) { return refuse() ? NULL : __libc_malloc(size); }
void* calloc(size_t count, size_t size) { return refuse() ? NULL : __libc_calloc(count, size); }
void* realloc(void* block, size_t size) { return refuse() ? NULL : __libc_realloc(block, size); }
void* memalign(size_t alignment, size_t size) { return refuse() ? NULL : __libc_memalign(alignment, size); }
void* aligned_alloc(size_t alignment, size_t size) { return refuse() ? NULL : __libc_memalign(alignment, size); }
void* valloc(size_t size) { return refuse() ? NULL : __libc_valloc(size); }
int posix_memalign(void** block, size_t alignment, size_t size) {
    if (refuse()) return ENOMEM;
    void* p = __libc_memalign(alignment, size);
    if (p == NULL) return ENOMEM;
    *block = p;
    return 0;
}
