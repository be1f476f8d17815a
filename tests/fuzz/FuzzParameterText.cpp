// The parameters' host text: any text a host hands over gives a legal value, and the text shown
// for a value reads back as that value.
#include "FuzzSupport.h"
#include "formats/juce/PluginProcessor.h"

#include <cmath>

namespace
{
// Kept for the whole run, never torn down (see initialiseJuce).
TesselAudioProcessor& processor()
{
    static auto* instance = new TesselAudioProcessor();
    return *instance;
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    tessel::fuzz::initialiseJuce();
    processor();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    tessel::fuzz::Reader reader { data, size };
    const auto bits = reader.take<float>();
    const auto text = tessel::fuzz::textFrom (data, size);

    // The shared conversions themselves.
    juce::ignoreUnused (tessel::parameterTextToValue (text));
    const auto written = tessel::parameterValueToText (bits, 1024);
    TESSEL_FUZZ_CHECK (written.isNotEmpty());
    if (std::isfinite (bits) && std::abs (bits) < 1.0e6f)
        TESSEL_FUZZ_CHECK (std::abs (tessel::parameterTextToValue (written) - bits) <= 0.01f);

    for (auto* parameter : processor().getParameters())
    {
        auto& ranged = *dynamic_cast<juce::RangedAudioParameter*> (parameter);
        const auto& range = ranged.getNormalisableRange();

        const auto normalised = ranged.getValueForText (text);
        TESSEL_FUZZ_CHECK (std::isfinite (normalised) && normalised >= 0.0f && normalised <= 1.0f);

        ranged.setValueNotifyingHost (normalised);
        const auto value = range.convertFrom0to1 (ranged.getValue());
        TESSEL_FUZZ_CHECK (std::isfinite (value) && value >= range.start && value <= range.end);

        // The text shown for the value, typed back, lands on the same value.
        const auto shown = ranged.getText (ranged.getValue(), 1024);
        ranged.setValueNotifyingHost (ranged.getValueForText (shown));
        TESSEL_FUZZ_CHECK (range.convertFrom0to1 (ranged.getValue()) == value);
    }

    return 0;
}
