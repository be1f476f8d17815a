// The host-facing contract, checked against the committed list, and sessions saved by earlier
// versions, which every later version must restore to the same values.
#include "formats/lv2/Ports.h"
#include "helpers/HostContract.h"
#include "helpers/ProcessorRig.h"

#include <gtest/gtest.h>

using tessel::test::ProcessorRig;

namespace
{
// Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value. If
// the list is not an object, the test is marked as failed and goes on with lookups that yield
// empty values.
juce::var contract()
{
    const auto parsed = tessel::test::hostContract();
    EXPECT_TRUE (parsed.isObject()) << TESSEL_CONTRACT_FILE;
    return parsed;
}

// Unpacks a four-character code from its highest byte down: 0x41424344 gives 0x41 at shift 24,
// then 0x42, 0x43 and 0x44, hence "ABCD". The mask drops the higher bits left by each shift.
juce::String fourCharacters (int code)
{
    juce::String text;
    for (int shift = 24; shift >= 0; shift -= 8)
        text += (char) ((code >> shift) & 0xff);
    return text;
}
} // namespace

TEST (HostContract, IdentityMatchesTheCommittedList)
{
    const auto c = contract();
    EXPECT_EQ (juce::String (JucePlugin_Name), c["name"].toString());
    EXPECT_EQ (juce::String (JucePlugin_Manufacturer), c["manufacturer"].toString());
    EXPECT_EQ (fourCharacters (JucePlugin_ManufacturerCode), c["manufacturerCode"].toString());
    EXPECT_EQ (fourCharacters (JucePlugin_PluginCode), c["pluginCode"].toString());
    // The bundle identifier macro is stringified here because it expands to bare tokens, not to a
    // quoted string.
    EXPECT_EQ (juce::String (JUCE_STRINGIFY (JucePlugin_CFBundleIdentifier)), c["bundleId"].toString());
    EXPECT_EQ (juce::String (std::string (tessel::lv2::stereoUri)), c["lv2Uri"].toString());
    EXPECT_EQ (juce::String (JucePlugin_AUExportPrefixQuoted) + "Factory", c["auFactory"].toString());

    // The checks above read build settings; these ask a constructed processor, so the two sources
    // must agree with the same list.
    TesselAudioProcessor processor;
    EXPECT_EQ (processor.getName(), c["name"].toString());
    EXPECT_EQ (processor.apvts.state.getType().toString(), c["stateRoot"].toString());
}

TEST (HostContract, ParametersMatchTheCommittedListInOrder)
{
    const auto expected = tessel::test::contractParameters();
    ASSERT_EQ (expected.size(), 3u);

    TesselAudioProcessor processor;
    const auto& parameters = processor.getParameters();
    // Equal sizes are asserted first, so the loop can index both lists with i. Matching by
    // position makes a reordering fail even when each parameter is otherwise unchanged.
    ASSERT_EQ (parameters.size(), (int) expected.size());

    for (int i = 0; i < parameters.size(); ++i)
    {
        const auto& e = expected[(size_t) i];
        auto* p = dynamic_cast<juce::AudioParameterFloat*> (parameters[i]);
        ASSERT_NE (p, nullptr) << i;
        EXPECT_EQ (p->paramID, e.id) << i;
        // The argument is a maximum length, large enough here that the name is not cut short
        // before the comparison.
        EXPECT_EQ (p->getName (1024), e.name) << i;
        EXPECT_EQ (p->getLabel(), e.label) << i;
        EXPECT_EQ (p->range.start, e.minimum) << i;
        EXPECT_EQ (p->range.end, e.maximum) << i;
        EXPECT_EQ (p->range.interval, e.interval) << i;
        EXPECT_EQ (p->range.skew, e.skew) << i;
        // getDefaultValue() works on the 0 to 1 scale, so it is converted to plain units first.
        // The cast reaches it through the base class, where it is public.
        EXPECT_EQ (p->convertFrom0to1 (static_cast<juce::AudioProcessorParameter*> (p)->getDefaultValue()), e.defaultValue) << i;
        EXPECT_EQ (p->getVersionHint(), e.versionHint) << i;
    }
}

TEST (SavedSessions, EarlierVersionsSessionsRestoreToTheirValuesAndSaveBackUnchanged)
{
    // Written by version 1.0.0 (tests/fixtures/sessions/README.md says how); the values are the
    // exact floats the blocks hold.
    const std::tuple<const char*, float, float, float> sessions[] = {
        { "defaults.state", 0.0f, 0.0f, 0.0f },
        { "lowest.state", -36.0f, -36.0f, 0.0f },
        { "highest.state", 0.0f, 0.0f, 100.0f },
        { "vocal.state", -20.0f, -2.0f, 40.0f },
        { "fine.state", -12.34000015258789f, -3.270000457763672f, 42.41999816894531f },
    };

    for (const auto& [name, threshold, gain, air] : sessions)
    {
        juce::MemoryBlock block;
        ASSERT_TRUE (juce::File (TESSEL_SESSION_FIXTURES).getChildFile (name).loadFileAsData (block)) << name;

        // Restored over settings that differ from every fixture.
        ProcessorRig rig;
        rig.set (thresholdID, -7.0f);
        rig.set (gainID, -7.0f);
        rig.set (airID, 7.0f);
        rig.processor.setStateInformation (block.getData(), (int) block.getSize());

        // Exact comparison, so the long literals matter: -3.270000457763672f is not the float
        // nearest to -3.27, and shortening it to -3.27f would name a different value.
        EXPECT_EQ (rig.get (thresholdID), threshold) << name;
        EXPECT_EQ (rig.get (gainID), gain) << name;
        EXPECT_EQ (rig.get (airID), air) << name;

        juce::MemoryBlock saved;
        rig.processor.getStateInformation (saved);
        // Compares whole blocks byte for byte, so a change in element order or number formatting
        // fails even if the values would read back the same.
        EXPECT_EQ (saved, block) << name;
    }
}
