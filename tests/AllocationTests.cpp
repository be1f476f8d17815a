/*
 * Checks that processing audio makes no heap calls. The first test shows that the counter does
 * register them, so the zero expected by the second means something. Both reset the count, open a
 * ScopedHeapCount around the code under test and read the total afterwards.
 */
#include "helpers/HeapCalls.h"
#include "helpers/ProcessorRig.h"
#include "helpers/Signals.h"

#include <gtest/gtest.h>

using namespace tessel::test;

TEST (AudioThread, TheCounterSeesHeapCalls)
{
    resetHeapCalls();
    {
        // Declared first, so destroyed last: the frees of both buffers still fall inside the
        // counted scope, and two allocations plus two frees make the 4 expected below.
        ScopedHeapCount counting;
        std::vector<float> v (1000);
        juce::HeapBlock<float> block (1000);
        // Lets the memory escape, so the compiler cannot leave the allocations out.
        asm volatile ("" : : "g"(v.data()), "g"(block.get()) : "memory");
    }
    EXPECT_GE (heapCalls(), 4);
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

            resetHeapCalls();
            // Air runs 0, 37, 74, 10, 47, so neighbouring blocks differ by 37 or 64.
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
                    // Processing goes on without another prepare.
                    rig.processor.releaseResources();
                }
                if (block == 400)
                {
                    juce::MemoryBlock state;
                    rig.processor.getStateInformation (state);
                    rig.processor.setStateInformation (state.getData(), (int) state.getSize());
                }

                // Opened only now, so that allocations by the parameter changes, resizing and
                // state round trip above are left out.
                ScopedHeapCount counting;
                rig.processor.processBlock (buffer, midi);
            }

            EXPECT_EQ (heapCalls(), 0) << channels << " channels at " << rate;
        }
    }
}
