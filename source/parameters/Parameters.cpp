#include "parameters/Parameters.h"

#include "parameters/ParameterText.h"
#include "core/ParameterTable.h"

#include <cmath>
#include <limits>

namespace
{
juce::String toJuce (std::string_view s) { return { s.data(), s.size() }; }
using tessel::parameters::table;
} // namespace

const juce::String thresholdID { toJuce (table[tessel::parameters::threshold].id) };
const juce::String thresholdName { toJuce (table[tessel::parameters::threshold].name) };
const juce::String gainID { toJuce (table[tessel::parameters::gain].id) };
const juce::String gainName { toJuce (table[tessel::parameters::gain].name) };
const juce::String airID { toJuce (table[tessel::parameters::air].id) };
const juce::String airName { toJuce (table[tessel::parameters::air].name) };

namespace tessel
{
juce::String parameterValueToText (float value, int /*maximumLength*/)
{
    return hostText (value);
}

float parameterTextToValue (const juce::String& text)
{
    // "nan" and "inf" come back as they are, so the parameter can keep its value; a number beyond
    // a float's range becomes the largest float, so it lands on the range's end like any other.
    const auto value = leadingNumber (text);
    constexpr auto largest = static_cast<double> (std::numeric_limits<float>::max());
    return static_cast<float> (std::isfinite (value) ? juce::jlimit (-largest, largest, value) : value);
}

namespace
{
// JUCE's own snapping, except that a non-finite value snaps to the parameter's current value.
// Every value a host sends, normalised or plain, passes through this on its way in, so a NaN or
// infinite one changes nothing; the value-tree state reads the parameter back, so it agrees.
juce::NormalisableRange<float> keepingValueOnNonFinite (const juce::NormalisableRange<float>& range, const juce::AudioParameterFloat* owner)
{
    jassert (range.skew == 1.0f && ! range.symmetricSkew);
    const auto interval = range.interval;

    // Called only once the parameter exists (never while it is being built).
    juce::NormalisableRange<float> keeping (range.start, range.end, {}, {}, [interval, owner] (float start, float end, float v)
    {
        if (! std::isfinite (v))
            return owner->get();

        if (interval > 0.0f)
            v = start + interval * std::floor ((v - start) / interval + 0.5f);

        return (v <= start || end <= start) ? start : (v >= end ? end : v);
    });
    keeping.interval = interval;
    return keeping;
}
} // namespace

std::vector<std::unique_ptr<juce::RangedAudioParameter>> makeParameters()
{
    const auto attributes = juce::AudioParameterFloatAttributes()
                                .withLabel ({})
                                .withCategory (juce::AudioProcessorParameter::genericParameter)
                                .withAutomatable (true)
                                .withMeta (false)
                                .withStringFromValueFunction (parameterValueToText)
                                .withValueFromStringFunction (parameterTextToValue);

    std::vector<std::unique_ptr<juce::RangedAudioParameter>> made;

    for (const auto& parameter : parameters::table)
    {
        const juce::NormalisableRange<float> range { parameter.minimum, parameter.maximum, parameter.step, 1.0f, false };
        made.push_back (std::make_unique<FiniteFloatParameter> (juce::ParameterID { toJuce (parameter.id), 1 }, toJuce (parameter.name),
                                                                range, parameter.defaultValue, attributes));
    }

    return made;
}

FiniteFloatParameter::FiniteFloatParameter (const juce::ParameterID& parameterID, const juce::String& parameterName,
                                            const juce::NormalisableRange<float>& plainRange, float defaultValue,
                                            const juce::AudioParameterFloatAttributes& attributes)
    : juce::AudioParameterFloat (parameterID, parameterName, keepingValueOnNonFinite (plainRange, this), defaultValue, attributes)
{
}
} // namespace tessel
