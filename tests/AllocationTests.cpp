#include "helpers/ProcessorRig.h"
#include "helpers/Signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

// Every heap call in this program goes through these, so a test can count what one thread does
// while it is inside processBlock. JUCE's own containers use malloc directly, which is why the
// C allocator is what gets counted rather than operator new.
extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void __libc_free (void*);
void* __libc_memalign (size_t, size_t);
}

namespace
{
thread_local bool countingThisThread = false;
std::atomic<int> heapCalls { 0 };

void noteHeapCall()
{
    if (countingThisThread)
        heapCalls.fetch_add (1, std::memory_order_relaxed);
}

struct ScopedHeapCount
{
    ScopedHeapCount() { countingThisThread = true; }
    ~ScopedHeapCount() { countingThisThread = false; }
};
} // namespace

extern "C"
{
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

using namespace tessel::test;

TEST (AudioThread, TheCounterSeesHeapCalls)
{
    heapCalls = 0;
    {
        ScopedHeapCount counting;
        std::vector<float> v (1000);
        juce::HeapBlock<float> block (1000);
    }
    EXPECT_GE (heapCalls.load(), 4);
}

TEST (AudioThread, ProcessBlockNeverTouchesTheHeapEvenWithAirAutomatedEveryBlock)
{
    for (const auto channels : { 1, 2 })
    {
        for (const auto rate : { 44100.0, 384000.0 })
        {
            ProcessorRig rig (channels, rate, 1024);
            rig.set (thresholdID, -24.0f);
            const auto voice = vocalLike (rate, 1024, 1.0f);
            juce::AudioBuffer<float> buffer (channels, 1024);
            juce::MidiBuffer midi;
            juce::Random random (42);

            heapCalls = 0;
            for (int block = 0; block < 600; ++block)
            {
                // Every block moves Air far enough to redesign the shelf, and the sizes vary.
                rig.set (airID, (float) ((block * 37) % 101));
                rig.set (thresholdID, -36.0f * random.nextFloat());
                const auto n = 1 + random.nextInt (1024);
                buffer.setSize (channels, n, false, false, true);
                for (int c = 0; c < channels; ++c)
                    buffer.copyFrom (c, 0, voice.data(), n);

                if (block == 300)
                {
                    rig.processor.releaseResources();
                }
                if (block == 400)
                {
                    juce::MemoryBlock state;
                    rig.processor.getStateInformation (state);
                    rig.processor.setStateInformation (state.getData(), (int) state.getSize());
                }

                ScopedHeapCount counting;
                rig.processor.processBlock (buffer, midi);
            }

            EXPECT_EQ (heapCalls.load(), 0) << channels << " channels at " << rate;
        }
    }
}
