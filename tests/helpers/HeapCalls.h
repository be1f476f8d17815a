#pragma once

// Counts the heap calls one thread makes while a ScopedHeapCount is alive, so a test can prove
// that a stretch of code (processBlock) never touches the heap. Works in plain builds (the C
// allocator is wrapped) and in sanitizer builds (the sanitizer's allocator hooks are used, as the
// sanitizer owns malloc there).
namespace tessel::test
{
int heapCalls();
void resetHeapCalls();

struct ScopedHeapCount
{
    ScopedHeapCount();
    ~ScopedHeapCount();
    ScopedHeapCount (const ScopedHeapCount&) = delete;
    ScopedHeapCount& operator= (const ScopedHeapCount&) = delete;
};
} // namespace tessel::test
