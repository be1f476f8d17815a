// Leaks on purpose. Run under LeakSanitizer with the suppressions the sanitizer run uses, it must
// be reported with this function's name in the stack: proof that a leak of ours fails the run and
// that frames are symbolised, so that suppressions written as function names can match at all.
#include "formats/juce/PluginProcessor.h"

#include <cstdio>

__attribute__ ((noinline)) void* leakOnPurpose()
{
    return new TesselAudioProcessor();
}

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;
    volatile auto* leaked = leakOnPurpose();
    std::printf ("leaked a processor at %p\n", (void*) leaked);
    leaked = nullptr;
    return 0;
}
