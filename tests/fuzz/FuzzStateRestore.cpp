// Restoring a state from arbitrary bytes: never a crash, nothing changes unless the bytes hold a
// state block, and whatever a block restores is a legal value that saves and restores exactly.
#include "FuzzSupport.h"
#include "PluginProcessor.h"

#include <array>
#include <cmath>
#include <string_view>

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

    processor.setStateInformation (data, (int) size);
    const auto after = valuesOf (processor);

    // A state block: JUCE's envelope around UTF-8 text, with no processing instruction after the
    // declaration (JUCE's XML reader cannot survive either), that parses as XML with our root.
    auto isReadable = true;
    if (size > 8)
    {
        const auto textBytes = std::min ((int) size - 8, (int) juce::ByteOrder::littleEndianInt (data + 4));
        const auto* text = reinterpret_cast<const char*> (data) + 8;
        if (textBytes > 0)
        {
            isReadable = juce::CharPointer_UTF8::isValidString (text, textBytes);
            auto view = std::string_view (text, (size_t) textBytes);
            view = view.substr (0, view.find ('\0'));
            const auto firstTag = view.find ('<');
            if (isReadable && firstTag != std::string_view::npos)
                isReadable = view.find ("<?", view.compare (firstTag, 2, "<?") == 0 ? firstTag + 2 : firstTag) == std::string_view::npos;
        }
    }
    const auto xml = isReadable ? juce::AudioProcessor::getXmlFromBinary (data, (int) size) : nullptr;
    const auto isStateBlock = xml != nullptr && xml->getTagName().equalsIgnoreCase ("PARAMETERS");

    if (! isStateBlock)
    {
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

    // An element naming an attribute twice is malformed XML that JUCE still reads; what the
    // parameters take from it and what the next save writes can differ (an open finding, see
    // tests/fuzz/findings/), so only legality is asked of it.
    for (auto* child : xml->getChildIterator())
        for (int a = 0; a < child->getNumAttributes(); ++a)
            for (int b = a + 1; b < child->getNumAttributes(); ++b)
                if (child->getAttributeName (a) == child->getAttributeName (b))
                    return 0;

    // What was restored is saved, and restores exactly, in a second instance.
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    TesselAudioProcessor reopened;
    reopened.setStateInformation (saved.getData(), (int) saved.getSize());
    TESSEL_FUZZ_CHECK (valuesOf (reopened) == after);
    return 0;
}
