// Renders the hosting tests' signal through the in-process processor and writes the result as raw
// 32-bit floats, channel after channel, for the hosting tests to compare against; then the
// automated render (parameters moved every 32 samples) into OUTPUT.automated the same way.
#include "RenderSettings.h"
#include "helpers/ProcessorRig.h"

#include <fstream>
#include <iostream>

// Plays two renders through separate processor rigs, one at fixed settings and one with new
// settings before every block, and writes both files only once both renders are done. The exit
// code is 2 for a wrong argument count, 1 when a write fails.
int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: TesselReferenceRender OUTPUT\n";
        return 2;
    }

    // Declared before the rigs so that JUCE outlives them.
    juce::ScopedJuceInitialiser_GUI juce;
    namespace h = tessel::test::hosting;

    tessel::test::ProcessorRig rig (2, h::sampleRate, h::blockSize);
    rig.set (thresholdID, h::threshold);
    rig.set (gainID, h::gain);
    rig.set (airID, h::air);
    const auto output = rig.process (h::input(), h::blockSize);

    // A fresh rig, so no processing state carries over from the first render.
    tessel::test::ProcessorRig automated (2, h::sampleRate, h::blockSize);
    const auto automatedInput = h::input();
    std::vector<std::vector<float>> automatedOutput (2, std::vector<float> ((size_t) h::automatedSamples));
    juce::AudioBuffer<float> buffer (2, h::automationStep);

    // 48000 samples in steps of 32 make 1500 whole blocks, so there is no short last block; the
    // rest of the 96000-sample input goes unused.
    for (int start = 0; start < h::automatedSamples; start += h::automationStep)
    {
        const auto values = h::automatedValues (start / h::automationStep);
        automated.set (thresholdID, values[0]);
        automated.set (gainID, values[1]);
        automated.set (airID, values[2]);

        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, automatedInput[(size_t) c].data() + start, h::automationStep);
        automated.processInPlace (buffer);
        for (int c = 0; c < 2; ++c)
            std::copy (buffer.getReadPointer (c), buffer.getReadPointer (c) + h::automationStep, automatedOutput[(size_t) c].begin() + start);
    }

    const auto write = [] (const std::string& path, const std::vector<std::vector<float>>& channels)
    {
        std::ofstream file (path, std::ios::binary);
        // Sample i of channel c lands at float index c * length + i: the second automated channel
        // starts at 48000.
        for (const auto& channel : channels)
            file.write (reinterpret_cast<const char*> (channel.data()), static_cast<std::streamsize> (channel.size() * sizeof (float)));
        return file.good();
    };

    // If the first write fails, the second file is not attempted.
    return write (argv[1], output) && write (std::string (argv[1]) + ".automated", automatedOutput) ? 0 : 1;
}
