// Renders the hosting tests' signal through the in-process processor and writes the result as raw
// 32-bit floats, channel after channel, for the hosting tests to compare against.
#include "RenderSettings.h"
#include "helpers/ProcessorRig.h"

#include <fstream>
#include <iostream>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: TesselReferenceRender OUTPUT\n";
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    namespace h = tessel::test::hosting;

    tessel::test::ProcessorRig rig (2, h::sampleRate, h::blockSize);
    rig.set (thresholdID, h::threshold);
    rig.set (gainID, h::gain);
    rig.set (airID, h::air);
    const auto output = rig.process (h::input(), h::blockSize);

    std::ofstream file (argv[1], std::ios::binary);
    for (const auto& channel : output)
        file.write (reinterpret_cast<const char*> (channel.data()), static_cast<std::streamsize> (channel.size() * sizeof (float)));

    return file.good() ? 0 : 1;
}
