/*
 * Counts heap calls by putting a counting step in front of the allocator, either through sanitizer
 * hooks or by defining the C allocation functions and forwarding to glibc's own. Both routes end
 * in noteHeapCall, which adds to one shared total only while the calling thread's flag is up. The
 * scope object only raises and lowers that flag, so a test resets the total itself.
 */
#include "helpers/HeapCalls.h"

#include <atomic>
#include <cerrno>
#include <cstddef>

namespace
{
thread_local bool countingThisThread = false;
std::atomic<int> calls { 0 };

void noteHeapCall()
{
    if (countingThisThread)
        calls.fetch_add (1, std::memory_order_relaxed);
}
} // namespace

namespace tessel::test
{
int heapCalls() { return calls.load(); }
void resetHeapCalls() { calls = 0; }
ScopedHeapCount::ScopedHeapCount() { countingThisThread = true; }
// The flag does not nest: when an inner scope ends, counting stops for the outer one too.
ScopedHeapCount::~ScopedHeapCount() { countingThisThread = false; }
} // namespace tessel::test

#if TESSEL_SANITIZED

#include <sanitizer/allocator_interface.h>

namespace
{
void onMalloc (const volatile void*, size_t) { noteHeapCall(); }
void onFree (const volatile void* pointer)
{
    // Freeing null does no heap work, so it is not counted.
    if (pointer != nullptr)
        noteHeapCall();
}

const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks (onMalloc, onFree);
} // namespace

#else

// Every heap call in the program goes through these. JUCE's own containers use malloc directly,
// which is why the C allocator is what gets counted rather than operator new.
extern "C"
{
// Forwarding to malloc by name would call the wrapper again without end.
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void __libc_free (void*);
void* __libc_memalign (size_t, size_t);

void* malloc (size_t size)
{
    noteHeapCall();
    return __libc_malloc (size);
}

void* calloc (size_t count, size_t size)
{
    noteHeapCall();
    return __libc_calloc (count, size);
}

void* realloc (void* pointer, size_t size)
{
    noteHeapCall();
    return __libc_realloc (pointer, size);
}

void free (void* pointer)
{
    if (pointer != nullptr)
        noteHeapCall();
    __libc_free (pointer);
}

void* aligned_alloc (size_t alignment, size_t size)
{
    noteHeapCall();
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** result, size_t alignment, size_t size)
{
    noteHeapCall();
    *result = __libc_memalign (alignment, size);
    return *result != nullptr ? 0 : ENOMEM;
}
}

#endif
