// What plug-in validators check on every release, done on the built VST3 and LV2 binaries:
// cold and warm instances, parameter values and texts, automation inside blocks, state round
// trips judged by the audio, rates and block sizes, bus layouts, the editor during processing,
// many instances in a row, and parameters moved from several threads at once.
#include "Hosting.h"
#include "parameters/ParameterText.h"

#include <atomic>
#include <cmath>
#include <fstream>
#include <random>
#include <thread>

#include <X11/Xlib.h>

using namespace tessel::test::hosting;

namespace
{
using Channels = std::vector<std::vector<float>>;

bool isVst3 (const char* format) { return juce::String (format) == "VST3"; }

// Runs the input through in blocks of blockSize (from a fresh prepare) and returns the output.
Channels render (juce::AudioPluginInstance& instance, const Channels& input, double rate, int size)
{
    instance.releaseResources();
    instance.prepareToPlay (rate, size);

    const auto numChannels = (int) input.size();
    const auto numSamples = (int) input.front().size();
    Channels output (input.size(), std::vector<float> ((size_t) numSamples));
    juce::AudioBuffer<float> buffer (numChannels, size);
    juce::MidiBuffer midi;

    for (int start = 0; start < numSamples; start += size)
    {
        const auto n = std::min (size, numSamples - start);
        buffer.setSize (numChannels, n, false, false, true);
        for (int c = 0; c < numChannels; ++c)
            buffer.copyFrom (c, 0, input[(size_t) c].data() + start, n);

        instance.processBlock (buffer, midi);

        for (int c = 0; c < numChannels; ++c)
            std::copy (buffer.getReadPointer (c), buffer.getReadPointer (c) + n, output[(size_t) c].begin() + start);
    }

    return output;
}

// Counts the samples a host would refuse to pass on: NaN, infinite or subnormal.
size_t badSamples (const Channels& channels)
{
    size_t bad = 0;
    for (const auto& channel : channels)
        for (const auto sample : channel)
            if (! std::isfinite (sample) || std::fpclassify (sample) == FP_SUBNORMAL)
                ++bad;
    return bad;
}

// Hot input: the vocal, pushed past full scale in places.
Channels hotInput (double rate, int numSamples)
{
    auto left = tessel::test::vocalLike (rate, numSamples, 1.0f, 5);
    auto right = tessel::test::vocalLike (rate, numSamples, 2.0f, 6);
    for (size_t i = 0; i < left.size(); i += 997)
        left[i] = 8.0f;
    return { left, right };
}

// An audio thread that processes blocks until running turns false, counting non-finite samples.
std::thread processUntilStopped (juce::AudioPluginInstance& plugin, std::atomic<bool>& running, std::atomic<size_t>& bad)
{
    return std::thread ([&plugin, &running, &bad] {
        const auto input = hotInput (sampleRate, blockSize);
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        while (running)
        {
            for (int c = 0; c < 2; ++c)
                buffer.copyFrom (c, 0, input[(size_t) c].data(), blockSize);
            plugin.processBlock (buffer, midi);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    if (! std::isfinite (buffer.getSample (c, i)))
                        ++bad;
        }
    });
}


float gridValue (int index, std::mt19937& random)
{
    const auto& r = ranges[index];
    const auto steps = (int) std::lround ((r.maximum - r.minimum) * 100.0f);
    return r.minimum + 0.01f * (float) std::uniform_int_distribution<int> (0, steps) (random);
}

} // namespace

TEST_P (Binary, OpensColdAndWarmAndInstancesShareNothing)
{
    // The fixture's instance was the first of this test; move it far from the defaults.
    setValue (0, -30.0f);
    setValue (1, -20.0f);
    setValue (2, 90.0f);
    settle();

    juce::String error;
    auto warm = hosting->load (GetParam(), error);
    ASSERT_NE (warm, nullptr) << error;
    EXPECT_EQ (warm->getName(), plugin->getName());

    // A second instance starts from the defaults whatever the first one did.
    for (int i = 0; i < 3; ++i)
    {
        auto* p = find (*warm, i);
        ASSERT_NE (p, nullptr);
        EXPECT_NEAR (p->getValue(), ranges[i].normalise (ranges[i].defaultValue), 1.0e-6f) << ranges[i].name;
    }

    plugin.reset();
    auto later = hosting->load (GetParam(), error);
    ASSERT_NE (later, nullptr) << error;

    const auto input = hotInput (sampleRate, 9600);
    const auto a = render (*warm, input, sampleRate, blockSize);
    const auto b = render (*later, input, sampleRate, blockSize);
    EXPECT_EQ (a, b);
    EXPECT_EQ (badSamples (a), 0u);
    settleLatency (*warm, 24);
    EXPECT_EQ (warm->getLatencySamples(), 24);
}

TEST_P (Binary, ParametersAtMinimumMaximumDefaultAndRandomValuesShowTheRightText)
{
    std::mt19937 random (7);

    for (int i = 0; i < 3; ++i)
    {
        auto& p = parameter (i);
        const auto& r = ranges[i];
        std::vector<float> values { r.minimum, r.maximum, 0.0f };
        for (int k = 0; k < 20; ++k)
            values.push_back (gridValue (i, random));

        for (const auto value : values)
        {
            p.setValueNotifyingHost (r.normalise (value));
            runOneBlock (*plugin);
            EXPECT_NEAR (valueOf (i), value, 1.0e-4f) << r.name;

            const auto text = p.getText (p.getValue(), 100);
            if (isVst3 (GetParam()))
            {
                EXPECT_EQ (text, tessel::hostText (value)) << r.name << " at " << value;
            }
            else
            {
                // LV2 has no text callback: the host writes the plain value itself.
                EXPECT_NEAR (text.getFloatValue(), value, 1.0e-4f) << r.name << ": " << text;
            }

            // Typed back, the text lands on the same value.
            p.setValueNotifyingHost (p.getValueForText (text));
            runOneBlock (*plugin);
            EXPECT_NEAR (valueOf (i), value, 1.0e-4f) << r.name << " from " << text;
        }
    }
}

TEST_P (Binary, AutomationEvery32SamplesRendersWhatTheProcessorRendersInProcess)
{
    const auto* referencePath = std::getenv ("TESSEL_REFERENCE_RENDER");
    ASSERT_NE (referencePath, nullptr);
    std::ifstream file (std::string (referencePath) + ".automated", std::ios::binary);
    std::vector<float> reference (2 * (size_t) automatedSamples);
    file.read (reinterpret_cast<char*> (reference.data()), (std::streamsize) (reference.size() * sizeof (float)));
    ASSERT_TRUE (file.good());

    plugin->prepareToPlay (sampleRate, blockSize);
    const auto source = input();
    juce::AudioBuffer<float> buffer (2, automationStep);
    juce::MidiBuffer midi;
    size_t mismatches = 0;

    for (int start = 0; start < automatedSamples; start += automationStep)
    {
        const auto values = automatedValues (start / automationStep);
        for (int i = 0; i < 3; ++i)
            setValue (i, values[(size_t) i]);

        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, source[(size_t) c].data() + start, automationStep);
        plugin->processBlock (buffer, midi);

        for (int c = 0; c < 2; ++c)
            for (int n = 0; n < automationStep; ++n)
                if (buffer.getSample (c, n) != reference[(size_t) c * automatedSamples + (size_t) (start + n)])
                    ++mismatches;
    }

    EXPECT_EQ (mismatches, 0u);
}

TEST_P (Binary, StateSavedAfterRandomChangesRestoresTheExactValuesAndTheSameSound)
{
    std::mt19937 random (11);
    const auto input = hotInput (sampleRate, 24000);

    for (int round = 0; round < 5; ++round)
    {
        for (int i = 0; i < 3; ++i)
            setValue (i, gridValue (i, random));
        settle();

        juce::MemoryBlock state;
        plugin->getStateInformation (state);
        const auto expected = render (*plugin, input, sampleRate, blockSize);
        float saved[3];
        for (int i = 0; i < 3; ++i)
            saved[i] = parameter (i).getValue();

        // Restored in a new instance, as when the session is reopened...
        juce::String error;
        auto reopened = hosting->load (GetParam(), error);
        ASSERT_NE (reopened, nullptr) << error;
        reopened->setStateInformation (state.getData(), (int) state.getSize());
        settle (*reopened);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ (find (*reopened, i)->getValue(), saved[i]) << ranges[i].name << ", round " << round;
        EXPECT_EQ (render (*reopened, input, sampleRate, blockSize), expected) << "round " << round;

        // ...and over other settings in the same instance, as with an undo.
        for (int i = 0; i < 3; ++i)
            setValue (i, gridValue (i, random));
        settle();
        plugin->setStateInformation (state.getData(), (int) state.getSize());
        settle();
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ (parameter (i).getValue(), saved[i]) << ranges[i].name << ", round " << round;
        EXPECT_EQ (render (*plugin, input, sampleRate, blockSize), expected) << "round " << round;
    }
}

// A host once sent NaN as a normalised value through VST3 and the parameter kept it: the output
// stayed finite but went silent. Now every parameter stays where it was: the sound, and the state
// a new instance restores, are those of an instance that never saw the NaN.
TEST_P (Binary, ANaNFromTheHostLeavesEveryParameterWhereItWas)
{
    const auto input = hotInput (sampleRate, 24000);
    const float settings[] = { -18.0f, -6.0f, 40.0f };

    for (int i = 0; i < 3; ++i)
        setValue (i, settings[i]);
    settle();
    const auto expected = render (*plugin, input, sampleRate, blockSize);

    for (int i = 0; i < 3; ++i)
        parameter (i).setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN());
    settle();

    const auto output = render (*plugin, input, sampleRate, blockSize);
    EXPECT_EQ (badSamples (output), 0u);
    EXPECT_EQ (output, expected);

    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    juce::String error;
    auto reopened = hosting->load (GetParam(), error);
    ASSERT_NE (reopened, nullptr) << error;
    reopened->setStateInformation (state.getData(), (int) state.getSize());
    settle (*reopened);
    EXPECT_EQ (render (*reopened, input, sampleRate, blockSize), expected);
}

// A host's bypass (VST3's bypass parameter, LV2's `enabled`) passes the input delayed by the
// latency the plug-in reports, so a bypassed track stays in time with everything else.
TEST_P (Binary, BypassedOutputIsTheInputDelayedByTheLatency)
{
    auto* bypass = plugin->getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    setValue (0, -30.0f);
    bypass->setValueNotifyingHost (1.0f);
    settle();

    const auto input = hotInput (sampleRate, 9600);
    const auto output = render (*plugin, input, sampleRate, blockSize);
    const auto latency = (int) std::lround (sampleRate * 0.0005);
    settleLatency (*plugin, latency);
    ASSERT_EQ (plugin->getLatencySamples(), latency);

    // A VST3 host hands the bypass over with the first block, so the switch's 10 ms crossfade
    // may come first.
    const auto fade = (size_t) std::lround (sampleRate * 0.01);

    for (size_t c = 0; c < input.size(); ++c)
        for (size_t i = fade; i < input[c].size(); ++i)
            ASSERT_EQ (output[c][i], input[c][i - (size_t) latency]) << "channel " << c << ", sample " << i;
}

TEST_P (Binary, ProcessesEveryRateAndBlockSizeWithoutNaNInfinityOrSubnormals)
{
    std::mt19937 random (3);

    for (const auto rate : { 44100.0, 48000.0, 96000.0 })
    {
        const auto input = hotInput (rate, (int) (rate / 2));

        for (const auto size : { 64, 100, 128, 256, 500, 512, 1000, 1024 })
        {
            for (int i = 0; i < 3; ++i)
                setValue (i, gridValue (i, random));

            const auto output = render (*plugin, input, rate, size);
            EXPECT_EQ (badSamples (output), 0u) << rate << " Hz, blocks of " << size;
            settleLatency (*plugin, (int) std::lround (rate * 0.0005));
            EXPECT_EQ (plugin->getLatencySamples(), (int) std::lround (rate * 0.0005)) << rate;
        }
    }

    // Silence after loud input decays into the subnormal range inside the filters; none of it
    // may reach the output.
    Channels decay (2, std::vector<float> (96000, 0.0f));
    std::fill (decay[0].begin(), decay[0].begin() + 100, 0.9f);
    EXPECT_EQ (badSamples (render (*plugin, decay, 48000.0, 512)), 0u);
}

TEST_P (Binary, BusLayoutsEnabledDisabledAndRestored)
{
    using Set = juce::AudioChannelSet;
    const auto layout = [] (Set in, Set out)
    {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (in);
        l.outputBuses.add (out);
        return l;
    };

    enum Expect { accepted, refused, either };
    const std::tuple<const char*, juce::AudioProcessor::BusesLayout, Expect> cases[] = {
        // LV2 fixes its ports when the binary is built; VST3 can switch to mono.
        { "mono", layout (Set::mono(), Set::mono()), isVst3 (GetParam()) ? accepted : either },
        // A VST3 host may switch the buses off altogether.
        { "disabled", layout (Set::disabled(), Set::disabled()), either },
        { "mono in, stereo out", layout (Set::mono(), Set::stereo()), refused },
        { "5.1", layout (Set::create5point1(), Set::create5point1()), refused },
        { "stereo again", layout (Set::stereo(), Set::stereo()), accepted },
    };

    for (const auto& [name, wanted, expect] : cases)
    {
        plugin->releaseResources();
        const auto before = plugin->getBusesLayout();
        const auto ok = plugin->setBusesLayout (wanted);

        if (expect != either)
        {
            EXPECT_EQ (ok, expect == accepted) << name;
        }
        // A refused layout leaves the previous one in place.
        if (! ok)
        {
            EXPECT_EQ (plugin->getBusesLayout(), before) << name;
        }

        const auto channels = plugin->getTotalNumOutputChannels();
        Channels input;
        for (int c = 0; c < channels; ++c)
            input.push_back (hotInput (sampleRate, 4800)[(size_t) c % 2]);

        if (channels > 0)
        {
            EXPECT_EQ (badSamples (render (*plugin, input, sampleRate, blockSize)), 0u) << name;
        }
        else
        {
            // No channels at all still makes a valid (empty) block.
            plugin->prepareToPlay (sampleRate, blockSize);
            juce::AudioBuffer<float> none (0, blockSize);
            juce::MidiBuffer midi;
            plugin->processBlock (none, midi);
        }
    }

    // Back in stereo it sounds like a new instance.
    juce::String error;
    auto fresh = hosting->load (GetParam(), error);
    ASSERT_NE (fresh, nullptr) << error;
    const auto input = hotInput (sampleRate, 9600);
    EXPECT_EQ (render (*plugin, input, sampleRate, blockSize), render (*fresh, input, sampleRate, blockSize));
}

// Hosted editors need an X display, so these run in a virtual display of their own. For LV2,
// JUCE's hosting embeds the bundle's UI binary (its own copy of JUCE) in a window of the host's.
// JUCE's host side sets window properties with atoms a display without a window manager lacks;
// only a standalone JUCE application puts up an X error handler that ignores those, so this
// host does what such an application would.
class BinaryEditor : public Binary
{
protected:
    void SetUp() override
    {
        hostErrorHandler = XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
        Binary::SetUp();
    }

    void TearDown() override
    {
        // The plug-in, and with it the UI, goes while the handler is still in place.
        plugin = nullptr;
        XSetErrorHandler (hostErrorHandler);
    }

private:
    XErrorHandler hostErrorHandler = nullptr;
};

TEST_P (BinaryEditor, OpensPaintsAndClosesWhileAudioRuns)
{
    plugin->prepareToPlay (sampleRate, blockSize);
    std::atomic<bool> running { true };
    std::atomic<size_t> bad { 0 };

    auto audio = processUntilStopped (*plugin, running, bad);

    ASSERT_TRUE (plugin->hasEditor());
    for (int k = 0; k < 5; ++k)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        // The binary's own editor, at its one size (LV2: the UI binary told the host).
        EXPECT_EQ (editor->getWidth(), 500);
        EXPECT_EQ (editor->getHeight(), 700);
        const auto snapshot = editor->createComponentSnapshot (editor->getLocalBounds());
        EXPECT_TRUE (snapshot.isValid());
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }

    running = false;
    audio.join();
    EXPECT_EQ (bad.load(), 0u);
}

// At a host's content scale of 2 (VST3's IPlugViewContentScaleSupport, which JUCE's host passes
// on from its editor's scale factor) the binary's editor reports twice its size, and back. An LV2
// UI takes its scale once, from ui:scaleFactor when it opens (the Xlib host's test, Lv2Ui.*).
class Vst3Editor : public BinaryEditor
{
};

TEST_P (Vst3Editor, ScalesWithTheHost)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);

    for (const auto scale : { 2.0f, 1.0f, 1.5f })
    {
        editor->setScaleFactor (scale);
        const auto expected = juce::Rectangle<int> (juce::roundToInt (500 * scale), juce::roundToInt (700 * scale));
        EXPECT_TRUE (answerMessagesUntil ([&] { return editor->getLocalBounds() == expected; }))
            << "at " << scale << ": " << editor->getLocalBounds().toString();
    }
}

TEST_P (Binary, FiftyInstancesCreatedAndDestroyedInARow)
{
    const auto input = hotInput (sampleRate, blockSize);

    for (int k = 0; k < 50; ++k)
    {
        juce::String error;
        auto instance = hosting->load (GetParam(), error);
        ASSERT_NE (instance, nullptr) << "instance " << k << ": " << error;
        EXPECT_EQ (badSamples (render (*instance, input, sampleRate, blockSize)), 0u) << "instance " << k;
    }
}

TEST_P (Binary, ParameterChangesFromSeveralThreadsAtOnce)
{
    plugin->prepareToPlay (sampleRate, blockSize);
    std::atomic<bool> running { true };
    std::atomic<size_t> bad { 0 };
    std::vector<juce::AudioProcessorParameter*> ours;
    for (int i = 0; i < 3; ++i)
        ours.push_back (&parameter (i));

    auto audio = processUntilStopped (*plugin, running, bad);

    // The VST3 host side takes the message manager's lock for a change made off the message
    // thread, so this thread keeps the message loop running while the others work.
    std::atomic<int> finished { 0 };
    std::vector<std::thread> hosts;
    for (unsigned t = 0; t < 4; ++t)
        hosts.emplace_back ([&, t] {
            std::mt19937 random (t);
            for (int k = 0; k < 2000; ++k)
            {
                auto* p = ours[(size_t) k % 3];
                p->beginChangeGesture();
                p->setValueNotifyingHost (std::uniform_real_distribution<float> (0.0f, 1.0f) (random));
                p->endChangeGesture();
                juce::ignoreUnused (p->getText (p->getValue(), 100));
            }
            ++finished;
        });

    while (finished < (int) hosts.size())
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    for (auto& h : hosts)
        h.join();
    answerMessages();
    running = false;
    audio.join();
    EXPECT_EQ (bad.load(), 0u);

    // Every parameter still answers exactly afterwards.
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_GE (ours[(size_t) i]->getValue(), 0.0f);
        EXPECT_LE (ours[(size_t) i]->getValue(), 1.0f);
        setValue (i, -6.0f * (float) (i + 1) + (i == 2 ? 60.0f : 0.0f));
    }
    settle();
    EXPECT_NEAR (valueOf (0), -6.0f, 1.0e-4f);
    EXPECT_NEAR (valueOf (1), -12.0f, 1.0e-4f);
    EXPECT_NEAR (valueOf (2), 42.0f, 1.0e-4f);
}

INSTANTIATE_TEST_SUITE_P (Formats, BinaryEditor, ::testing::Values ("VST3", "LV2"));
INSTANTIATE_TEST_SUITE_P (Formats, Vst3Editor, ::testing::Values ("VST3"));
