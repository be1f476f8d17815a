// Restoring a state from arbitrary bytes through the state module: never a crash or a hang, a
// refused block changes nothing, and whatever a block restores is a legal value that saves and
// restores exactly (duplicated attributes included). The JUCE-free reader (our LV2 plug-in's)
// reads every input to the same outcome, unless it refuses a block nested beyond its limit.
#include "FuzzSupport.h"
#include "PluginProcessor.h"
#include "State.h"
#include "core/SavedState.h"

#include <array>
#include <cmath>

namespace
{
using Values = std::array<float, 3>;

Values valuesOf (TesselAudioProcessor& p)
{
    return { p.apvts.getRawParameterValue (thresholdID)->load(), p.apvts.getRawParameterValue (gainID)->load(),
             p.apvts.getRawParameterValue (airID)->load() };
}

void set (TesselAudioProcessor& p, const juce::String& id, float value)
{
    tessel::setPlainValue (*p.apvts.getParameter (id), value);
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    tessel::fuzz::initialiseJuce();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > (size_t) std::numeric_limits<int>::max())
        return 0;

    TesselAudioProcessor processor;
    set (processor, thresholdID, -10.0f);
    set (processor, gainID, -5.0f);
    set (processor, airID, 30.0f);
    const auto before = valuesOf (processor);

    const auto restored = tessel::state::restore (processor.apvts, data, size);
    const auto after = valuesOf (processor);

    const auto portable = tessel::state::portable::read (data, size, before);
    const auto nestedTooDeep = portable.fault.rfind ("its XML nests elements more than", 0) == 0;

    if (nestedTooDeep)
    {
        TESSEL_FUZZ_CHECK (! portable.applied && portable.values == before);
    }
    else
    {
        if (portable.values != after || portable.applied != restored.applied || portable.fault != restored.fault.toStdString())
            std::fprintf (stderr, "JUCE path: %s %.9g %.9g %.9g \"%s\"; portable: %s %.9g %.9g %.9g \"%s\"\n", restored.applied ? "applied" : "refused",
                          after[0], after[1], after[2], restored.fault.toRawUTF8(), portable.applied ? "applied" : "refused", portable.values[0],
                          portable.values[1], portable.values[2], portable.fault.c_str());

        TESSEL_FUZZ_CHECK (portable.values == after);
        TESSEL_FUZZ_CHECK (portable.applied == restored.applied);
        TESSEL_FUZZ_CHECK (portable.fault == restored.fault.toStdString());
    }

    // A refused block changes nothing and says why.
    if (! restored.applied)
    {
        TESSEL_FUZZ_CHECK (restored.fault.isNotEmpty());
        TESSEL_FUZZ_CHECK (after == before);
        return 0;
    }

    const juce::String ids[] = { thresholdID, gainID, airID };

    for (size_t i = 0; i < 3; ++i)
    {
        const auto& range = processor.apvts.getParameterRange (ids[i]);
        TESSEL_FUZZ_CHECK (std::isfinite (after[i]));
        TESSEL_FUZZ_CHECK (after[i] >= range.start && after[i] <= range.end);
        TESSEL_FUZZ_CHECK (range.snapToLegalValue (after[i]) == after[i]);
    }

    // What was restored is saved, and restores exactly, in a second instance.
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    TesselAudioProcessor reopened;
    reopened.setStateInformation (saved.getData(), (int) saved.getSize());
    const auto again = valuesOf (reopened);

    // Values alone do not say which side lost them: the saved text does.
    if (again != after)
        std::fprintf (stderr, "restored %.9g %.9g %.9g, reopened %.9g %.9g %.9g from:\n%s\n", after[0], after[1], after[2],
                      again[0], again[1], again[2], juce::String::fromUTF8 (static_cast<const char*> (saved.getData()) + 8, (int) saved.getSize() - 8).toRawUTF8());

    TESSEL_FUZZ_CHECK (again == after);
    return 0;
}
