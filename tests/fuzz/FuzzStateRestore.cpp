// Restoring a state from arbitrary bytes through the saved-state codec, in the processor and
// without JUCE: never a crash or a hang, a refused block changes nothing, whatever a block restores
// is a legal value that saves and restores exactly (duplicated attributes included), and JUCE's own
// reader gives the same outcome and tree, unless the codec refuses a block nested beyond its
// limit. Every block the processor then writes is JUCE's writer's bytes, and JUCE's reader and the
// codec read it to the same tree.
#include "FuzzSupport.h"
#include "formats/juce/PluginProcessor.h"
#include "formats/juce/State.h"
#include "core/SavedState.h"
#include "helpers/JucesStateReader.h"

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

void startFrom (TesselAudioProcessor& p)
{
    set (p, thresholdID, -10.0f);
    set (p, gainID, -5.0f);
    set (p, airID, 30.0f);
}

juce::String textOf (const juce::MemoryBlock& block)
{
    return juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) block.getSize() - 8);
}

juce::MemoryBlock savedBy (TesselAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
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

    TesselAudioProcessor processor, reference;
    startFrom (processor);
    startFrom (reference);
    const auto before = valuesOf (processor);

    const auto restored = tessel::state::restore (processor.apvts, data, size);
    const auto after = valuesOf (processor);
    const auto portable = tessel::state::portable::read (data, size, before);

    // Without JUCE the codec gives what it gives in the processor.
    TESSEL_FUZZ_CHECK (portable.values == after);
    TESSEL_FUZZ_CHECK (portable.applied == restored.applied);
    TESSEL_FUZZ_CHECK (portable.fault == restored.fault.toStdString());

    const auto byJucesReader = tessel::test::jucesReader::restore (reference.apvts, data, size);
    const auto nestedTooDeep = portable.fault.rfind ("its XML nests elements more than", 0) == 0;

    if (nestedTooDeep)
    {
        TESSEL_FUZZ_CHECK (! portable.applied && portable.values == before);
    }
    else
    {
        const auto theirs = valuesOf (reference);

        if (theirs != after || byJucesReader.applied != restored.applied || byJucesReader.fault != restored.fault)
            std::fprintf (stderr, "JUCE's reader: %s %.9g %.9g %.9g \"%s\"; codec: %s %.9g %.9g %.9g \"%s\"\n", byJucesReader.applied ? "applied" : "refused",
                          theirs[0], theirs[1], theirs[2], byJucesReader.fault.toRawUTF8(), restored.applied ? "applied" : "refused", after[0],
                          after[1], after[2], restored.fault.toRawUTF8());

        TESSEL_FUZZ_CHECK (theirs == after);
        TESSEL_FUZZ_CHECK (byJucesReader.applied == restored.applied);
        TESSEL_FUZZ_CHECK (byJucesReader.fault == restored.fault);

        // The same tree: JUCE's writer makes the same bytes of both.
        juce::MemoryBlock ours, theirsSaved;
        tessel::test::jucesReader::write (processor.apvts, ours);
        tessel::test::jucesReader::write (reference.apvts, theirsSaved);
        TESSEL_FUZZ_CHECK (ours == theirsSaved);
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

    // What was restored is saved as JUCE's writer saves it.
    const auto saved = savedBy (processor);
    juce::MemoryBlock savedByJuce;
    tessel::test::jucesReader::write (processor.apvts, savedByJuce);

    if (saved != savedByJuce)
        std::fprintf (stderr, "codec wrote:\n%s\nJUCE's writer wrote:\n%s\n", textOf (saved).toRawUTF8(), textOf (savedByJuce).toRawUTF8());

    TESSEL_FUZZ_CHECK (saved == savedByJuce);

    // That block, which a JUCE build writes, reads through the codec as through JUCE's reader,
    // and restores exactly in a second instance.
    TesselAudioProcessor reopened, reopenedByJuce;
    reopened.setStateInformation (saved.getData(), (int) saved.getSize());
    tessel::test::jucesReader::restore (reopenedByJuce.apvts, saved.getData(), saved.getSize());
    const auto again = valuesOf (reopened);

    // Values alone do not say which side lost them: the saved text does.
    if (again != after)
        std::fprintf (stderr, "restored %.9g %.9g %.9g, reopened %.9g %.9g %.9g from:\n%s\n", after[0], after[1], after[2], again[0], again[1],
                      again[2], textOf (saved).toRawUTF8());

    TESSEL_FUZZ_CHECK (again == after);
    TESSEL_FUZZ_CHECK (valuesOf (reopenedByJuce) == after);
    TESSEL_FUZZ_CHECK (savedBy (reopened) == saved);
    TESSEL_FUZZ_CHECK (savedBy (reopenedByJuce) == saved);
    return 0;
}
