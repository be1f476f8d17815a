// The Windows VST3, loaded by JUCE's own VST3 hosting cross-built the same way, under Wine: what a
// Windows host relies on. The binary is the one built, or the one the installer put in place
// (TESSEL_INSTALLED_VST3 names the bundle, TESSEL_INSTALLED_VST3_PRESETS the preset folder).
#include "helpers/Fnv1a.h"
#include "helpers/HostContract.h"
#include "core/Presets.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstdlib>

namespace
{
using tessel::test::ContractParameter;

// A parameter's index here is its index throughout the tests: the settings arrays and a preset's
// values follow the same order, so entries 0 to 2 must stay the three that the tests set and read.
const std::vector<ContractParameter> ranges = tessel::test::contractParameters();

juce::String fromEnvironment (const char* variable, const char* built)
{
    // A variable that is unset and one that is set but empty both fall back to the path compiled
    // in, so a script may export it blank.
    const auto* installed = std::getenv (variable);
    return juce::String::fromUTF8 (installed != nullptr && *installed != 0 ? installed : built);
}

// JUCE 7.0.5's VST3 host on Windows opens the module itself, not the bundle folder around it.
juce::File moduleIn (const juce::File& bundle)
{
    // The module inside carries the bundle's own file name: X.vst3 becomes
    // X.vst3/Contents/x86_64-win/X.vst3.
    return bundle.getChildFile ("Contents/x86_64-win").getChildFile (bundle.getFileName());
}

// GoogleTest makes a new fixture for each test, so each starts with its own freshly loaded
// instance. Tests that need a second one call load() again.
class Vst3 : public ::testing::Test
{
protected:
    static constexpr double rate = 48000.0;
    static constexpr int blockSize = 512;

    // A fatal failure in SetUp keeps the test body from running, which is why the tests use plugin
    // without checking it again.
    void SetUp() override { plugin = load(); ASSERT_NE (plugin, nullptr) << error; }

    std::unique_ptr<juce::AudioPluginInstance> load()
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> types;
        const auto module = moduleIn (juce::File (fromEnvironment ("TESSEL_INSTALLED_VST3", TESSEL_VST3_BUNDLE)));
        format.findAllTypesForFile (types, module.getFullPathName());

        if (types.isEmpty())
        {
            error = "no plug-in found in " + module.getFullPathName();
            return nullptr;
        }

        // The rate and block size here are only starting values; the tests that play audio call
        // prepareToPlay with their own. On failure the result is null and the reason is in error.
        return format.createInstanceFromDescription (*types[0], rate, blockSize, error);
    }

    juce::AudioProcessorParameter& parameter (juce::AudioPluginInstance& instance, int index)
    {
        // Matched by name, not by position, because the host's list may hold more than the
        // contract's parameters, or hold them in another order.
        for (auto* p : instance.getParameters())
            if (p->getName (100) == ranges[(size_t) index].name)
                return *p;

        // A function that returns a reference cannot use a fatal assertion, so the test is marked
        // as failed and goes on with the first parameter as a stand-by.
        ADD_FAILURE() << "no parameter " << ranges[(size_t) index].name;
        return *instance.getParameters()[0];
    }

    void setValue (juce::AudioPluginInstance& instance, int index, float plain)
    {
        parameter (instance, index).setValueNotifyingHost (ranges[(size_t) index].normalise (plain));
    }

    float valueOf (juce::AudioPluginInstance& instance, int index)
    {
        const auto& r = ranges[(size_t) index];
        // The straight-line way back from the host's 0..1 value: in a range from -60 to 0, 0.75
        // would read as -60 + 0.75 * 60 = -15.
        return r.minimum + parameter (instance, index).getValue() * (r.maximum - r.minimum);
    }

    // The plug-in reports latency from its message thread: the host learns of it there.
    static bool latencyBecomes (juce::AudioPluginInstance& instance, int expected)
    {
        juce::AudioBuffer<float> buffer (instance.getTotalNumInputChannels(), 32);
        buffer.clear();
        juce::MidiBuffer midi;
        // This moves the instance on by 32 silent samples, so a caller that compares exact output
        // has to reset it afterwards.
        instance.processBlock (buffer, midi);
        const auto deadline = juce::Time::getMillisecondCounter() + 5000;

        // The test itself runs on the message thread, so it has to dispatch messages while it
        // waits; a plain sleep would hold back the very report it waits for. After five seconds it
        // gives up and the caller sees false.
        while (instance.getLatencySamples() != expected && juce::Time::getMillisecondCounter() < deadline)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);

        return instance.getLatencySamples() == expected;
    }

    juce::String error;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
};

TEST_F (Vst3, LoadsWithItsNameAndParameters)
{
    EXPECT_EQ (plugin->getName(), tessel::test::hostContract()["name"].toString());
    // At least three, not exactly three: the host also sees a bypass parameter.
    ASSERT_GE (plugin->getParameters().size(), 3);

    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR (parameter (*plugin, i).getDefaultValue(), ranges[(size_t) i].normalise (ranges[(size_t) i].defaultValue), 1.0e-6f);

    // The text is asked for at a normalised value, so this checks the way back to plain units as
    // well as the two decimals.
    EXPECT_EQ (parameter (*plugin, 0).getText (ranges[0].normalise (-12.5f), 100), "-12.50");
}

TEST_F (Vst3, ReportsTheLatencyAndKeepsItWhenBypassed)
{
    plugin->prepareToPlay (rate, blockSize);
    EXPECT_TRUE (latencyBecomes (*plugin, 24));

    auto* bypass = plugin->getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    bypass->setValueNotifyingHost (1.0f);
    EXPECT_TRUE (latencyBecomes (*plugin, 24)) << plugin->getLatencySamples();

    plugin->prepareToPlay (96000.0, blockSize);
    // The delay is the same half millisecond at both rates: 24 / 48000 = 48 / 96000 = 0.0005 s.
    EXPECT_TRUE (latencyBecomes (*plugin, 48)) << plugin->getLatencySamples();
    plugin->releaseResources();
}

TEST_F (Vst3, StateRoundTripsIntoANewInstance)
{
    const float settings[] = { -27.5f, -4.25f, 63.0f };
    for (int i = 0; i < 3; ++i)
        setValue (*plugin, i, settings[i]);

    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);

    auto restored = load();
    ASSERT_NE (restored, nullptr) << error;
    restored->setStateInformation (state.getData(), (int) state.getSize());

    // The tolerance is in plain units, since the values have been through normalised floats on the
    // way.
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR (valueOf (*restored, i), settings[i], 1.0e-4f) << ranges[(size_t) i].name;
}

// A host restoring a session while audio runs: between blocks, at another rate than the one the
// state was saved at, with bypass on; the values land and the output stays finite.
TEST_F (Vst3, StateRestoredBetweenBlocksWhilePlaying)
{
    const float settings[] = { -31.0f, -2.5f, 88.0f };
    for (int i = 0; i < 3; ++i)
        setValue (*plugin, i, settings[i]);
    juce::MemoryBlock state;
    plugin->getStateInformation (state);

    auto playing = load();
    ASSERT_NE (playing, nullptr) << error;
    playing->prepareToPlay (44100.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    // A fixed seed gives the same noise on each run, so a failing block can be reproduced.
    juce::Random random (7);

    for (int block = 0; block < 200; ++block)
    {
        // Refilled for each block because processBlock overwrites the buffer with its output.
        // nextFloat gives 0 up to but not including 1, so 0.75 becomes a sample of 0.5.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 256; ++i)
                buffer.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);

        // Block 50 starts after 50 * 256 = 12800 samples, about 0.29 s into the sound, so the
        // state meets filters and envelopes already running.
        if (block == 50)
            playing->setStateInformation (state.getData(), (int) state.getSize());
        if (block == 120)
            playing->getBypassParameter()->setValueNotifyingHost (1.0f);

        playing->processBlock (buffer, midi);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 256; ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (c, i))) << "block " << block;
    }

    // Read after 150 more blocks, the last 80 of them bypassed, so neither playing on nor bypass
    // may disturb the restored values.
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR (valueOf (*playing, i), settings[i], 1.0e-4f) << ranges[(size_t) i].name;
    playing->releaseResources();
}

TEST_F (Vst3, PresetFilesLoadToTheirValues)
{
    const juce::File folder (fromEnvironment ("TESSEL_INSTALLED_VST3_PRESETS", TESSEL_VST3_PRESETS));
    // The count catches a leftover file that the table no longer names; the loop below catches a
    // missing one.
    EXPECT_EQ ((size_t) folder.findChildFiles (juce::File::findFiles, false, "*.vstpreset").size(), tessel::presets::table.size())
        << folder.getFullPathName();

    for (const auto& preset : tessel::presets::table)
    {
        const juce::String name (std::string (preset.name));
        SCOPED_TRACE (name);
        juce::MemoryBlock data;
        ASSERT_TRUE (folder.getChildFile (name + ".vstpreset").loadFileAsData (data));

        // Moved away first, so that values left by the preset before cannot pass for this one's.
        setValue (*plugin, 0, -30.0f);
        setValue (*plugin, 1, -9.0f);
        setValue (*plugin, 2, 70.0f);

        struct PresetLoader : juce::ExtensionsVisitor
        {
            explicit PresetLoader (const juce::MemoryBlock& d) : bytes (d) {}
            void visitVST3Client (const VST3Client& client) override { loaded = client.setPreset (bytes); }
            const juce::MemoryBlock& bytes;
            bool loaded = false;
        } loader (data);

        // The visitor is called back only if the instance offers a VST3 client; otherwise loaded
        // stays false and the next check fails.
        plugin->getExtensions (loader);
        ASSERT_TRUE (loader.loaded);

        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR (valueOf (*plugin, i), preset.values[(size_t) i], 1.0e-4f) << ranges[(size_t) i].name;
    }
}

// The bundled demo (mono, 48 kHz) at the renderer's fixed setting, in the renderer's blocks, with
// the latency taken off the front: the committed checksum of the renderer's output on Linux.
TEST_F (Vst3, RendersTheDemoToTheCommittedBits)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (juce::File (TESSEL_DEMO_FILE)));
    ASSERT_NE (reader, nullptr);
    ASSERT_EQ (reader->numChannels, 1u);
    const auto frames = (int) reader->lengthInSamples;
    juce::AudioBuffer<float> demo (1, frames);
    ASSERT_TRUE (reader->read (&demo, 0, frames, 0, true, false));

    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add (juce::AudioChannelSet::mono());
    mono.outputBuses.add (juce::AudioChannelSet::mono());
    ASSERT_TRUE (plugin->setBusesLayout (mono));

    setValue (*plugin, 0, -18.0f);
    setValue (*plugin, 1, -1.0f);
    setValue (*plugin, 2, 50.0f);
    plugin->prepareToPlay (reader->sampleRate, blockSize);
    ASSERT_TRUE (latencyBecomes (*plugin, 24));
    // Clears what the silent block in latencyBecomes left behind, so the render starts from rest.
    plugin->reset();
    const auto latency = plugin->getLatencySamples();

    std::vector<float> rendered;
    juce::AudioBuffer<float> buffer (1, blockSize);
    juce::MidiBuffer midi;

    // Runs past the demo's end by the latency, to push its last samples out. With 1000 frames and
    // a latency of 24 that makes two blocks of 512, the second holding 488 demo samples and 24 of
    // silence.
    for (int fed = 0; fed < frames + latency; fed += blockSize)
    {
        const auto n = std::min (blockSize, frames + latency - fed);
        // The last block may be shorter; the final argument keeps the memory already allocated.
        buffer.setSize (1, n, false, false, true);
        buffer.clear();
        // The tail can fall in a block of its own: with 1024 frames the third block starts at 1024
        // and has nothing left to copy.
        if (fed < frames)
            buffer.copyFrom (0, 0, demo, 0, fed, std::min (n, frames - fed));
        plugin->processBlock (buffer, midi);
        rendered.insert (rendered.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + n);
    }

    tessel::test::Fnv1a64 hash;
    // Skipping the latency lines the output up with the demo and leaves exactly as many samples as
    // went in. The hash is over the floats' bits, so a difference in a single last bit shows.
    hash.add (rendered.data() + latency, (size_t) frames);
    const auto expected = juce::File (TESSEL_DEMO_CHECKSUM_FILE).loadFileAsString().trim();
    // toHexString drops leading zeros, so the text is padded to the 16 digits of a 64-bit value.
    EXPECT_EQ (juce::String::toHexString ((juce::int64) hash.value).paddedLeft ('0', 16), expected);
    plugin->releaseResources();
}
} // namespace

int main (int argc, char** argv)
{
    // Makes this thread JUCE's message thread and has to outlive the tests, which load plug-ins
    // and dispatch messages on it.
    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
