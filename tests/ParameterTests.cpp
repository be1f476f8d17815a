#include "parameters/ParameterText.h"
#include "core/ParameterTable.h"
#include "helpers/HostContract.h"
#include "helpers/ProcessorRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iomanip>
#include <limits>
#include <random>
#include <string>
#include <vector>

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
        { "1e40", std::numeric_limits<float>::max() }, { "-1e999", -std::numeric_limits<float>::max() },
    };

    for (const auto& [text, expected] : cases)
        EXPECT_FLOAT_EQ (tessel::parameterTextToValue (text), expected) << text;
}

// Host text, typed text and read-outs all read numbers this way. Exponents far beyond a double's
// range (a fuzzer's finding) read as the largest double or zero; only "inf" is an infinity.
TEST (ParameterText, LeadingNumberReadsExponentsOfAnySizeAndNotANumber)
{
    const auto infinity = std::numeric_limits<double>::infinity();
    const auto largest = std::numeric_limits<double>::max();
    const std::pair<const char*, double> cases[] = {
        { "1e777777787049998", largest }, { "-1e777777787049998", -largest }, { "1e-99999999999", 0.0 },
        { "12.e888888888888888888840", largest }, { "+3.25", 3.25 }, { ".5", 0.5 }, { "2e1 dB", 20.0 },
        { "inf", infinity }, { "0x10", 0.0 }, { "1,5", 1.0 }, { "- 3", 0.0 }, { "e5", 0.0 },
    };

    for (const auto& [text, expected] : cases)
        EXPECT_EQ (tessel::leadingNumber (text), expected) << text;

    // Another: a space written as two bytes (malformed UTF-8) before the number. JUCE's trimming
    // wrote past its buffer on it; the bytes are read as they stand, so there is no number.
    EXPECT_EQ (tessel::leadingNumber (juce::String::fromUTF8 ("\xc0\x8c" "5")), 0.0);

    EXPECT_TRUE (std::isnan (tessel::leadingNumber ("nan")));
    EXPECT_TRUE (std::isnan (tessel::leadingNumber (" NaN dB")));
}

// The web build reads numbers without the library's from_chars: its reader must take the same
// prefix to the same bits, report the same ranges, and read NaN where from_chars does.
TEST (ParameterText, TheReaderWithoutFromCharsReadsAsFromCharsDoes)
{
    namespace detail = tessel::numbers::detail;
    std::vector<std::string> texts { "", "-", ".", "-.", "1", "-0", "0.1", "1.", ".5e3", "1e", "1e+", "1e-5x", "12.5e-3 dB",
                                     "1e308", "1e309", "-1e309", "1e-320", "1e-400", "2.2250738585072014e-308", "4.9e-324",
                                     "0x1p3", "inf", "-INF", "Infinity", "infin", "nan", "-NaN", "nan(12ab_)", "nan(", "nan(x y)",
                                     "123456789012345678901234567890", "0.30000000000000001", "1,5", "+1", " 1", "e5" };
    std::minstd_rand random (3);
    const std::string alphabet = "0123456789.eE+-xpinfatyINF()_ ";
    for (int i = 0; i < 20000; ++i)
    {
        std::string text;
        for (int length = (int) (random() % 12); length > 0; --length)
            text += alphabet[random() % alphabet.size()];
        texts.push_back (text);
    }

    for (const auto& text : texts)
    {
        const auto expected = detail::scan (text), got = detail::scanWithoutFromChars (text);
        EXPECT_EQ (got.length, expected.length) << text;
        EXPECT_EQ (got.outOfRange, expected.outOfRange) << text;
        if (! expected.outOfRange && expected.length > 0)
        {
            EXPECT_TRUE (std::isnan (expected.value) ? std::isnan (got.value) : got.value == expected.value && std::signbit (got.value) == std::signbit (expected.value)) << text;
        }
    }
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

// The table's snapping (what the JUCE-free formats apply) against the parameters' own: around
// every midpoint between two steps, where JUCE's two snaps decide, and far outside the range.
// Non-finite values keep the parameter's current value.
TEST (ParameterSet, TableSnappingLandsWhereTheParametersDo)
{
    ProcessorRig rig;

    for (const auto& parameter : tessel::parameters::table)
    {
        const juce::String id (parameter.id.data(), parameter.id.size());
        auto& p = rig.parameter (id);
        rig.set (id, parameter.minimum + 0.37f * (parameter.maximum - parameter.minimum));
        const auto current = rig.get (id);

        std::vector<float> values { -1.0e30f, -1000.0f, 1000.0f, 1.0e30f, std::numeric_limits<float>::lowest(), std::numeric_limits<float>::max(),
                                    std::numeric_limits<float>::denorm_min(), -0.0f, std::numeric_limits<float>::quiet_NaN(),
                                    std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity() };
        const auto steps = (int) std::lround ((parameter.maximum - parameter.minimum) / parameter.step);

        for (int k = -2; k <= steps + 2; ++k)
        {
            auto v = parameter.minimum + ((float) k + 0.5f) * parameter.step;

            for (int u = 0; u < 64; ++u)
                v = std::nextafter (v, -std::numeric_limits<float>::infinity());

            for (int u = 0; u < 128; ++u, v = std::nextafter (v, std::numeric_limits<float>::infinity()))
                values.push_back (v);
        }

        for (const auto v : values)
            ASSERT_EQ (parameter.apply (v, current), p.convertFrom0to1 (p.convertTo0to1 (v))) << parameter.id << " " << std::setprecision (9) << v;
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

// Every way a host hands a value over, each given NaN and both infinities: the parameter, the
// value the chain reads and the next saved state all keep the value it had. (JUCE limits an
// infinite normalised value to 0 or 1 before the parameter sees it: that gives the range's end.)
TEST (ParameterSet, NonFiniteValuesFromAHostKeepThePreviousValue)
{
    using Entry = std::function<void (ProcessorRig&, juce::RangedAudioParameter&, float)>;
    struct Way
    {
        const char* name;
        Entry send;
        bool normalised = false;
    };
    const Way entries[] = {
        { "normalised, notifying", [] (ProcessorRig&, juce::RangedAudioParameter& p, float v) { p.setValueNotifyingHost (v); }, true },
        // What JUCE's VST3 processor does with a queued change.
        { "normalised, set then announced", [] (ProcessorRig&, juce::RangedAudioParameter& p, float v)
          {
              p.setValue (v);
              p.sendValueChangedMessageToListeners (v);
          },
          true },
        // What JUCE's LV2 wrapper does with a port value.
        { "plain, as LV2 sends it", [] (ProcessorRig&, juce::RangedAudioParameter& p, float v) { p.setValueNotifyingHost (p.convertTo0to1 (v)); } },
        { "plain, assigned", [] (ProcessorRig&, juce::RangedAudioParameter& p, float v) { *dynamic_cast<juce::AudioParameterFloat*> (&p) = v; } },
        { "plain, into the value tree", [] (ProcessorRig& rig, juce::RangedAudioParameter& p, float v)
          { rig.processor.apvts.state.getChildWithProperty ("id", p.paramID).setProperty ("value", v, nullptr); } },
        // A host passes on whatever the user typed, in any spelling a reader might take for NaN.
        { "text", [] (ProcessorRig&, juce::RangedAudioParameter& p, float v)
          {
              const auto texts = std::isnan (v) ? juce::StringArray { "nan", "-nan", "NaN dB", " nan %" }
                                                : juce::StringArray { v > 0 ? "inf dB" : "-inf" };
              for (const auto& text : texts)
                  p.setValueNotifyingHost (p.getValueForText (text));
          } },
    };

    for (const auto& [entry, send, normalised] : entries)
        for (const auto bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity() })
            for (const auto& [id, before] : { std::pair { thresholdID, -12.34f }, std::pair { gainID, -0.5f }, std::pair { airID, 42.0f } })
            {
                ProcessorRig rig;
                rig.set (id, before);
                auto& p = rig.parameter (id);
                const auto& range = p.getNormalisableRange();
                const auto previous = normalised && ! std::isnan (bad) ? (bad > 0 ? range.end : range.start) : before;

                send (rig, p, bad);

                EXPECT_EQ (rig.get (id), previous) << entry << ", " << bad << ", " << id;
                EXPECT_EQ (p.convertFrom0to1 (p.getValue()), previous) << entry << ", " << bad << ", " << id;

                juce::MemoryBlock block;
                rig.processor.getStateInformation (block);
                const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
                ASSERT_NE (xml, nullptr);
                EXPECT_EQ ((float) xml->getChildByAttribute ("id", id)->getDoubleAttribute ("value"), previous) << entry << ", " << bad << ", " << id;
            }
}
