#include "helpers/HostContract.h"
#include "helpers/ProcessorRig.h"

#include <gtest/gtest.h>

using tessel::test::ProcessorRig;

TEST (ParameterText, ValueToTextWritesTwoDecimalsAndReadsSmallValuesAsZero)
{
    const std::pair<float, const char*> cases[] = {
        { -36.0f, "-36.00" }, { 100.0f, "100.00" }, { 12.5f, "12.50" }, { 0.01f, "0.01" }, { -0.01f, "-0.01" },
        { -12.34f, "-12.34" }, { 0.0f, "0" }, { 0.009f, "0" }, { -0.005f, "0" }, { 0.001f, "0" }, { -0.0f, "0" },
    };

    for (const auto& [value, expected] : cases)
        EXPECT_EQ (tessel::parameterValueToText (value, 2), juce::String (expected)) << value;
}

TEST (ParameterText, TextToValueReadsTheLeadingNumberAndNeitherClampsNorSnaps)
{
    const std::pair<const char*, float> cases[] = {
        { "-12.5", -12.5f }, { "-12.5 dB", -12.5f }, { " 7", 7.0f }, { "abc", 0.0f }, { "", 0.0f }, { "150", 150.0f }, { "-6.004", -6.004f },
    };

    for (const auto& [text, expected] : cases)
        EXPECT_FLOAT_EQ (tessel::parameterTextToValue (text), expected) << text;
}

// IDs, names, ranges and defaults in host order are checked against the committed contract (ContractTests).
TEST (ParameterSet, EveryParameterIsAnAutomatableFloatThatStartsAtItsDefault)
{
    ProcessorRig rig;
    const auto contract = tessel::test::contractParameters();
    ASSERT_FALSE (contract.empty());

    for (const auto& e : contract)
    {
        SCOPED_TRACE (e.id);
        auto* p = dynamic_cast<juce::AudioParameterFloat*> (rig.processor.apvts.getParameter (e.id));
        ASSERT_NE (p, nullptr);
        EXPECT_TRUE (p->isAutomatable());
        EXPECT_FALSE (p->isMetaParameter());
        EXPECT_EQ (p->getCategory(), juce::AudioProcessorParameter::genericParameter);
        EXPECT_EQ (p->get(), e.defaultValue);
        EXPECT_EQ (p->getCurrentValueAsText(), "0");
    }
}

TEST (ParameterSet, HostTextRoundTripsThroughTheParameterObjects)
{
    ProcessorRig rig;
    auto& threshold = rig.parameter (thresholdID);
    auto& air = rig.parameter (airID);

    EXPECT_EQ (threshold.getText (threshold.convertTo0to1 (-12.5f), 10), "-12.50");
    EXPECT_EQ (air.getText (1.0f, 10), "100.00");

    // The host's typed text is parsed, then snapped to the interval and limited to the range.
    const std::tuple<const char*, const char*, float> typed[] = {
        { "air", "150", 100.0f }, { "threshold", "150", 0.0f }, { "gain", "150", 0.0f }, { "threshold", "-50", -36.0f },
        { "threshold", "-6.004", -6.0f }, { "gain", "-12.5 dB", -12.5f }, { "air", "abc", 0.0f },
    };

    for (const auto& [id, text, expected] : typed)
    {
        auto& p = rig.parameter (id);
        p.setValueNotifyingHost (p.getValueForText (text));
        EXPECT_NEAR (rig.get (id), expected, 1.0e-4f) << id << " <- " << text;
    }
}

TEST (ParameterSet, HostTextThatReadsAsNotANumberLeavesALegalValue)
{
    // A host passes on whatever the user typed; "nan" must not become the parameter's value.
    ProcessorRig rig;

    for (const auto* text : { "nan", "-nan", "NaN dB", " nan %" })
    {
        for (const auto& id : { thresholdID, gainID, airID })
        {
            auto& p = rig.parameter (id);
            const auto normalised = p.getValueForText (text);
            EXPECT_TRUE (normalised >= 0.0f && normalised <= 1.0f) << id << " <- " << text;

            p.setValueNotifyingHost (normalised);
            EXPECT_TRUE (std::isfinite (rig.get (id))) << id << " <- " << text;
        }
    }
}
