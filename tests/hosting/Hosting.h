#pragma once

// Loads the built VST3 and LV2 binaries through JUCE's own plug-in hosting, the way a host does;
// shared by the hosting test files.
#include "RenderSettings.h"
#include "helpers/HostContract.h"
#include "helpers/LV2Format.h"

#include <gtest/gtest.h>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <juce_audio_processors/juce_audio_processors.h>

namespace tessel::test::hosting
{
inline const juce::String lv2Uri { TESSEL_LV2_URI };

// The freshly built bundles, or those a package installed when the packaging test names them.
inline juce::String bundle (const char* installedVariable, const char* built)
{
    const auto* installed = std::getenv (installedVariable);
    return installed != nullptr && *installed != 0 ? juce::String::fromUTF8 (installed) : juce::String::fromUTF8 (built);
}

struct Hosting
{
    Hosting()
    {
        manager.addFormat (vst3 = new juce::VST3PluginFormat());

        // Only our own bundle may be found: an installed copy would be loaded in its place.
        auto lv2Format = makeLV2FormatWithoutUserBundles (emptyHome.getFile());
        manager.addFormat (lv2 = lv2Format.release());
        shadowingCopy = systemWideCopyOf (lv2Uri);
        lv2->searchPathsForPlugins (juce::FileSearchPath (juce::File (lv2Bundle).getParentDirectory().getFullPathName()), false, false);
    }

    std::unique_ptr<juce::AudioPluginInstance> load (const juce::String& format, juce::String& error)
    {
        juce::OwnedArray<juce::PluginDescription> types;

        if (format == "VST3")
        {
            vst3->findAllTypesForFile (types, vst3Bundle);
        }
        else
        {
            if (shadowingCopy.isNotEmpty())
            {
                error = "the LV2 bundle installed at " + shadowingCopy + " would be loaded in place of " + lv2Bundle;
                return nullptr;
            }

            lv2->findAllTypesForFile (types, lv2Uri);
        }

        if (types.isEmpty())
        {
            error = "no plug-in found in the " + format + " binary";
            return nullptr;
        }

        return manager.createPluginInstance (*types[0], sampleRate, blockSize, error);
    }

    const juce::String vst3Bundle = bundle ("TESSEL_INSTALLED_VST3", TESSEL_VST3_BUNDLE);
    const juce::String lv2Bundle = bundle ("TESSEL_INSTALLED_LV2", TESSEL_LV2_BUNDLE);
    juce::TemporaryFile emptyHome;
    juce::String shadowingCopy;
    juce::AudioPluginFormatManager manager;
    juce::AudioPluginFormat* vst3 = nullptr;
    juce::AudioPluginFormat* lv2 = nullptr;
};

// Set up by main for the whole run.
inline Hosting* hosting = nullptr;

// Our parameters in host order, with their names and ranges.
inline const std::vector<ContractParameter> ranges = contractParameters();

class Binary : public ::testing::TestWithParam<const char*>
{
protected:
    void SetUp() override
    {
        juce::String error;
        plugin = hosting->load (GetParam(), error);
        ASSERT_NE (plugin, nullptr) << error;
    }

    // Formats list parameters in their own order (LV2 sorts its ports, VST3 adds a bypass), so
    // ours are found by name.
    static juce::AudioProcessorParameter* find (juce::AudioPluginInstance& instance, int index)
    {
        for (auto* p : instance.getParameters())
            if (p->getName (100) == ranges[index].name)
                return p;
        return nullptr;
    }

    juce::AudioProcessorParameter& parameter (int index)
    {
        auto* p = find (*plugin, index);
        EXPECT_NE (p, nullptr) << ranges[index].name;
        return p != nullptr ? *p : *plugin->getParameters()[0];
    }

    // What a host does after a change: run a block (LV2 exchanges port values only then) and
    // answer the messages waiting for the host. The block is no larger than any the tests prepare
    // for: a VST3 host must never exceed that.
    static void settle (juce::AudioPluginInstance& instance)
    {
        runOneBlock (instance);
        answerMessages();
    }

    // A VST3 binary reports latency changes from its own message thread, so the host learns of
    // them at no set time.
    static void settleLatency (juce::AudioPluginInstance& instance, int expected)
    {
        runOneBlock (instance);
        answerMessagesUntil ([&] { return instance.getLatencySamples() == expected; });
    }

    // Everything posted to the host's message queue before this call has been handled.
    static void answerMessages()
    {
        auto answered = std::make_shared<std::atomic<bool>> (false);
        juce::MessageManager::callAsync ([answered] { *answered = true; });
        answerMessagesUntil ([answered] { return answered->load(); });
    }

    // Runs the message loop until `done` holds, within a deadline far beyond what any machine needs.
    template <typename Condition>
    static bool answerMessagesUntil (Condition done)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + 5000;
        while (! done())
        {
            if (juce::Time::getMillisecondCounter() > deadline)
                return false;
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        }
        return true;
    }

    static void runOneBlock (juce::AudioPluginInstance& instance)
    {
        juce::AudioBuffer<float> buffer (2, 32);
        buffer.clear();
        juce::MidiBuffer midi;
        instance.processBlock (buffer, midi);
    }

    void settle() { settle (*plugin); }

    void setValue (int index, float value) { parameter (index).setValueNotifyingHost (ranges[index].normalise (value)); }

    float valueOf (int index)
    {
        return ranges[index].minimum + parameter (index).getValue() * (ranges[index].maximum - ranges[index].minimum);
    }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
};
} // namespace tessel::test::hosting
