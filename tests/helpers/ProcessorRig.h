/*
 * Drives the plug-in's processor in-process, without a host. Construction sets the bus layout and
 * prepares the processor, so a new rig can take parameters and audio at once. Audio passed as
 * whole channels is cut into blocks that go through one reused buffer. No processing call prepares
 * again, so a later call starts from whatever state the earlier one left.
 */
#pragma once

#include "formats/juce/PluginProcessor.h"
#include "helpers/Signals.h"

#include <vector>

namespace tessel::test
{
inline juce::AudioProcessor::BusesLayout layoutFor (int numChannels)
{
    return TesselAudioProcessor::matchingLayout (numChannels);
}

// A processor driven the way a host drives it: layout, parameters through the host-facing
// parameter objects, prepareToPlay, then blocks.
struct ProcessorRig
{
    explicit ProcessorRig (int numChannels = 2, double sampleRate = 48000.0, int blockSize = 512)
    {
        // The layout comes before prepare, so that prepareToPlay already sees the final channel
        // count.
        processor.setBusesLayout (layoutFor (numChannels));
        prepare (sampleRate, blockSize);
    }

    void prepare (double sampleRate, int blockSize)
    {
        // prepareToPlay does not store the rate and block size in the JUCE base class; this call
        // does.
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);
    }

    juce::RangedAudioParameter& parameter (const juce::String& id)
    {
        // The id must exist: getParameter gives null for an unknown one.
        return *processor.apvts.getParameter (id);
    }

    void set (const juce::String& id, float value)
    {
        tessel::setPlainValue (parameter (id), value);
    }

    float get (const juce::String& id)
    {
        // The raw value is in the parameter's own units, not normalised to 0..1.
        return processor.apvts.getRawParameterValue (id)->load();
    }

    void processInPlace (juce::AudioBuffer<float>& buffer)
    {
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
    }

    // Runs the channels through the processor in blocks of blockSize; returns the output.
    Channels process (const Channels& input, int blockSize)
    {
        const auto numChannels = static_cast<int> (input.size());
        const auto numSamples = static_cast<int> (input.front().size());
        Channels output (input.size(), std::vector<float> (static_cast<size_t> (numSamples)));
        juce::AudioBuffer<float> buffer (numChannels, std::max (1, blockSize));

        for (int start = 0; start < numSamples; start += blockSize)
        {
            const auto n = std::min (blockSize, numSamples - start);
            // The last block may be shorter: 1000 samples at blockSize 512 give 512, then 488. The
            // final true keeps the existing allocation.
            buffer.setSize (numChannels, n, false, false, true);

            for (int c = 0; c < numChannels; ++c)
                buffer.copyFrom (c, 0, input[(size_t) c].data() + start, n);

            processInPlace (buffer);

            for (int c = 0; c < numChannels; ++c)
                std::copy (buffer.getReadPointer (c), buffer.getReadPointer (c) + n, output[(size_t) c].begin() + start);
        }

        return output;
    }

    std::vector<float> processMono (const std::vector<float>& input, int blockSize = 512)
    {
        return process (Channels { input }, blockSize).front();
    }

    TesselAudioProcessor processor;
};
} // namespace tessel::test
