// Loads the built VST3 and LV2 binaries through JUCE's own plug-in hosting, the way a host does.
#include "Hosting.h"
#include "helpers/ListingWithoutLeakCheck.h"
#include "core/Presets.h"
#include "dsp/LeadCompressor.h"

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

namespace
{
// Runs `frames` of the hosting tests' signal through a hosted plug-in already prepared at `rate`,
// in blocks of h::blockSize, and counts the output samples that differ from the in-process
// engine's at `values` (threshold, gain, air, as the plug-in holds them).
size_t mismatchesAgainstEngine (juce::AudioPluginInstance& plugin, double rate, const float (&values)[3], int frames)
{
    tessel::dsp::LeadCompressor reference;
    reference.prepare (rate, 2, values[2]);
    reference.setParameters (values[0], values[1], values[2]);

    auto input = h::input();
    auto expected = input;
    juce::AudioBuffer<float> buffer (2, h::blockSize);
    juce::MidiBuffer midi;
    size_t mismatches = 0;

    for (int start = 0; start < frames; start += h::blockSize)
    {
        const auto n = std::min (h::blockSize, frames - start);
        buffer.setSize (2, n, false, false, true);
        float* ref[] = { expected[0].data() + start, expected[1].data() + start };

        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, input[(size_t) c].data() + start, n);

        plugin.processBlock (buffer, midi);
        reference.process (ref, 2, n);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                mismatches += buffer.getSample (c, i) != ref[c][i] ? 1u : 0u;
    }

    return mismatches;
}
} // namespace

// A knob plays what it shows, at the first rate and after every change of rate. JUCE's LV2 host
// saves the plug-in's state, makes a new instance and restores it on every prepareToPlay (REAPER
// does so on a rate change); the VST3 is the comparison. Two orders: the host's audio callback
// runs a block between the user's settings and the rate change, as in a running application, or
// the settings come just before prepareToPlay. JUCE 7.0.5's LV2 host hands its parameters to the
// ports only inside a block, and after the restore sets its parameters from the ports, so in the
// second order it drops the settings itself (they never reach the plug-in) and shows the defaults:
// there the sound must still be what it shows.
TEST_P (Binary, AKnobPlaysWhatItShowsAtEveryRate)
{
    const float settings[] = { -36.0f, -6.0f, 100.0f };
    const auto isLv2 = juce::String (GetParam()) == "LV2";

    for (const auto blockBetween : { true, false })
    {
        SCOPED_TRACE (blockBetween ? "a block between the settings and prepareToPlay" : "prepareToPlay straight after the settings");
        juce::String error;
        plugin = hosting->load (GetParam(), error);
        ASSERT_NE (plugin, nullptr) << error;

        for (int i = 0; i < 3; ++i)
            setValue (i, settings[i]);

        if (blockBetween)
            runOneBlock (*plugin);

        for (const auto rate : { 48000.0, 44100.0, 96000.0 })
        {
            SCOPED_TRACE (rate);
            plugin->prepareToPlay (rate, h::blockSize);
            const float shown[] = { valueOf (0), valueOf (1), valueOf (2) };

            if (blockBetween || ! isLv2)
            {
                for (int i = 0; i < 3; ++i)
                    EXPECT_NEAR (shown[i], settings[i], 1.0e-4f) << ranges[i].name;
            }

            // The in-process engine at the values shown (snapped as every format snaps them).
            float playing[3];
            for (size_t i = 0; i < 3; ++i)
                playing[i] = tessel::parameters::table[i].apply (shown[i], 0.0f);

            const int frames = 24000;
            const auto mismatches = mismatchesAgainstEngine (*plugin, rate, playing, frames);
            EXPECT_EQ (mismatches, 0u) << "of " << 2 * frames << " samples, the host showing " << shown[0] << " / " << shown[1] << " / " << shown[2];
        }

        plugin->releaseResources();
    }
}

INSTANTIATE_TEST_SUITE_P (Formats, Binary, ::testing::Values ("VST3", "LV2"));

// The factory presets as VST3 preset files (those built, or those a package installed), loaded
// the way JUCE's VST3 host loads a .vstpreset: each sets the table's values and sounds as the
// engine does at them.
class Vst3PresetFiles : public Binary
{
};

TEST_P (Vst3PresetFiles, SetTheTablesValuesAndSoundAsTheEngine)
{
    const juce::File folder (bundle ("TESSEL_INSTALLED_VST3_PRESETS", TESSEL_VST3_PRESETS));
    const auto files = folder.findChildFiles (juce::File::findFiles, false, "*.vstpreset");
    EXPECT_EQ ((size_t) files.size(), tessel::presets::table.size()) << folder.getFullPathName();

    for (const auto& preset : tessel::presets::table)
    {
        const juce::String name (std::string (preset.name));
        SCOPED_TRACE (name);
        juce::MemoryBlock data;
        ASSERT_TRUE (folder.getChildFile (name + ".vstpreset").loadFileAsData (data));

        // From a state far from the preset's.
        juce::String error;
        plugin = hosting->load ("VST3", error);
        ASSERT_NE (plugin, nullptr) << error;
        setValue (0, -30.0f);
        setValue (1, -9.0f);
        setValue (2, 70.0f);
        struct PresetLoader : juce::ExtensionsVisitor
        {
            explicit PresetLoader (const juce::MemoryBlock& d) : bytes (d) {}
            void visitVST3Client (const VST3Client& client) override { loaded = client.setPreset (bytes); }
            const juce::MemoryBlock& bytes;
            bool loaded = false;
        } loader (data);

        plugin->getExtensions (loader);
        ASSERT_TRUE (loader.loaded);

        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR (valueOf (i), preset.values[(size_t) i], 1.0e-4f) << ranges[i].name;

        const auto rate = 44100.0;
        plugin->prepareToPlay (rate, h::blockSize);
        float values[3];
        for (size_t i = 0; i < 3; ++i)
            values[i] = tessel::parameters::table[i].apply (preset.values[i], 0.0f);
        const auto mismatches = mismatchesAgainstEngine (*plugin, rate, values, 12000);

        EXPECT_EQ (mismatches, 0u);
        plugin->releaseResources();
    }
}

INSTANTIATE_TEST_SUITE_P (Formats, Vst3PresetFiles, ::testing::Values ("VST3"));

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
