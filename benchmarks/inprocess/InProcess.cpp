/*
 * Puts one plug-in processor behind an opaque handle that C callers create, run and destroy.
 * Creation configures and prepares it, and processing works in place on the caller's channels. The
 * caller owns the handle and must destroy it once, with no processing afterwards.
 */
#include "InProcess.h"

#include "formats/juce/PluginProcessor.h"

#define TESSEL_EXPORT __attribute__ ((visibility ("default")))

namespace
{
struct InProcess
{
    TesselAudioProcessor processor;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
};
} // namespace

extern "C"
{
TESSEL_EXPORT void* tessel_inprocess_create (double sampleRate, int blockSize, int numChannels, float threshold, float gain, float air)
{
    auto* p = new InProcess();
    p->processor.setBusesLayout (TesselAudioProcessor::matchingLayout (numChannels));

    for (const auto& [id, value] : { std::pair { thresholdID, threshold }, std::pair { gainID, gain }, std::pair { airID, air } })
        tessel::setPlainValue (*p->processor.apvts.getParameter (id), value);

    // Layout and parameters are already set, and rate and block size follow here, so
    // prepareToPlay() sees the final configuration.
    p->processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    p->processor.prepareToPlay (sampleRate, blockSize);
    return p;
}

TESSEL_EXPORT void tessel_inprocess_process (void* processor, float* const* channels, int numChannels, int numSamples)
{
    auto* p = static_cast<InProcess*> (processor);
    // Wraps the caller's memory, as a host's buffer would: nothing is copied or allocated.
    p->buffer.setDataToReferTo (channels, numChannels, numSamples);
    p->processor.processBlock (p->buffer, p->midi);
}

TESSEL_EXPORT void tessel_inprocess_destroy (void* processor)
{
    delete static_cast<InProcess*> (processor);
}
}
