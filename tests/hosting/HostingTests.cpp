// Loads the built VST3 and LV2 binaries through JUCE's own plug-in hosting, the way a host does.
#include "Hosting.h"
#include "helpers/ListingWithoutLeakCheck.h"

#include <fstream>

namespace h = tessel::test::hosting;

using namespace tessel::test::hosting;

TEST_P (Binary, ReportsNameParametersAndTheirTexts)
{
    EXPECT_EQ (plugin->getName(), tessel::test::hostContract()["name"].toString());
    ASSERT_GE (plugin->getParameters().size(), 3);

    for (int i = 0; i < 3; ++i)
    {
        auto& p = parameter (i);
        EXPECT_TRUE (p.isAutomatable());
        EXPECT_NEAR (p.getDefaultValue(), ranges[i].normalise (ranges[i].defaultValue), 1.0e-6f);
    }

    // Our own value-to-text function, reached through the binary.
    if (juce::String (GetParam()) == "VST3")
    {
        EXPECT_EQ (parameter (0).getText (ranges[0].normalise (-12.5f), 100), "-12.50");
        EXPECT_EQ (parameter (2).getText (1.0f, 100), "100.00");
        EXPECT_EQ (parameter (1).getText (1.0f, 100), "0");
    }
    else
    {
        // LV2 has no text callback: the host writes the plain value itself.
        EXPECT_EQ (parameter (0).getText (ranges[0].normalise (-12.5f), 100).getFloatValue(), -12.5f);
        EXPECT_EQ (parameter (2).getText (1.0f, 100).getFloatValue(), 100.0f);
    }
}

TEST_P (Binary, ReportsLatencyAndTail)
{
    plugin->prepareToPlay (h::sampleRate, h::blockSize);
    settleLatency (*plugin, 24);
    EXPECT_EQ (plugin->getLatencySamples(), 24);

    // LV2 has no way to report a tail; VST3 reports ours.
    if (juce::String (GetParam()) == "VST3")
    {
        EXPECT_NEAR (plugin->getTailLengthSeconds(), 0.33, 1.0e-4);
    }

    plugin->prepareToPlay (96000.0, h::blockSize);
    settleLatency (*plugin, 48);
    EXPECT_EQ (plugin->getLatencySamples(), 48);
    plugin->releaseResources();
}

TEST_P (Binary, RendersExactlyWhatTheProcessorRendersInProcess)
{
    const auto* referencePath = std::getenv ("TESSEL_REFERENCE_RENDER");
    ASSERT_NE (referencePath, nullptr);
    std::ifstream file (referencePath, std::ios::binary);
    std::vector<float> reference (2 * (size_t) h::numSamples);
    file.read (reinterpret_cast<char*> (reference.data()), (std::streamsize) (reference.size() * sizeof (float)));
    ASSERT_TRUE (file.good()) << referencePath;

    setValue (0, h::threshold);
    setValue (1, h::gain);
    setValue (2, h::air);
    // JUCE's LV2 host hands parameter values to the control ports asynchronously.
    settle();
    plugin->prepareToPlay (h::sampleRate, h::blockSize);

    const auto input = h::input();
    juce::AudioBuffer<float> buffer (2, h::blockSize);
    juce::MidiBuffer midi;
    size_t mismatches = 0;

    for (int start = 0; start < h::numSamples; start += h::blockSize)
    {
        const auto n = std::min (h::blockSize, h::numSamples - start);
        buffer.setSize (2, n, false, false, true);
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, input[(size_t) c].data() + start, n);

        plugin->processBlock (buffer, midi);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                if (buffer.getSample (c, i) != reference[(size_t) c * h::numSamples + (size_t) (start + i)])
                    ++mismatches;
    }

    EXPECT_EQ (mismatches, 0u);
    plugin->releaseResources();
}

INSTANTIATE_TEST_SUITE_P (Formats, Binary, ::testing::Values ("VST3", "LV2"));

int main (int argc, char** argv)
{
    tessel::test::noteCommandLine (argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);

    Hosting formats;
    hosting = &formats;
    const auto result = RUN_ALL_TESTS();
    hosting = nullptr;
    return result;
}
