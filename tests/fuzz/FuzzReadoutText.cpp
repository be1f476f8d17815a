// Typing arbitrary text into a read-out of the real editor: never a crash, the parameter stays a
// legal value (unchanged unless the text holds a number), and the read-out then shows the value.
#include "FuzzSupport.h"
#include "formats/juce/PluginProcessor.h"
#include "formats/juce/ProcessorEditor.h"
#include "editor/ReadoutText.h"

#include <cmath>
#include <memory>

namespace
{
struct Rig
{
    Rig()
    {
        const juce::String ids[] = { thresholdID, gainID, airID };
        for (int knob = 0; knob < 3; ++knob)
            readouts[knob] = dynamic_cast<juce::Label*> (
                editor->getEditor().findChildWithID (TesselEditor::readoutComponentID (ids[knob])));
    }

    TesselAudioProcessor processor;
    std::unique_ptr<TesselAudioProcessorEditor> editor { dynamic_cast<TesselAudioProcessorEditor*> (processor.createEditor()) };
    juce::Label* readouts[3] {};
};

// Kept for the whole run, never torn down (see initialiseJuce).
Rig& rig()
{
    static auto* instance = new Rig();
    return *instance;
}

juce::Label& readout (int knob) { return *rig().readouts[knob]; }
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    tessel::fuzz::initialiseJuce();
    rig();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;

    tessel::fuzz::Reader reader { data, size };
    const auto knob = reader.take<uint8_t>() % 3;
    const auto number = tessel::fuzz::Reader { data, size }.take<double>();
    const auto text = tessel::fuzz::textFrom (reader.data, reader.size);
    const juce::String suffix = knob == 2 ? " %" : " dB";

    // The formatting on its own: whatever it writes reads back as (nearly) the number.
    const auto formatted = tessel::formatReadout (number, suffix);
    TESSEL_FUZZ_CHECK (! formatted.startsWith ("-0.00"));
    if (std::isfinite (number) && std::abs (number) < 1.0e6)
    {
        const auto readBack = tessel::parseTypedValue (formatted);
        TESSEL_FUZZ_CHECK (readBack.has_value() && std::abs (*readBack - number) <= 0.0051 + 1.0e-6 * std::abs (number));
    }

    auto* parameter = rig().processor.getParameters()[knob];
    auto& ranged = *dynamic_cast<juce::RangedAudioParameter*> (parameter);
    const auto& range = ranged.getNormalisableRange();
    const auto before = range.convertFrom0to1 (ranged.getValue());

    auto& label = readout (knob);
    label.showEditor();
    auto* textEditor = label.getCurrentTextEditor();
    TESSEL_FUZZ_CHECK (textEditor != nullptr);
    textEditor->setText (text, false);
    // What the text editor kept of it (it takes no line breaks, for one).
    const auto entered = textEditor->getText();
    label.hideEditor (false);

    const auto after = range.convertFrom0to1 (ranged.getValue());
    TESSEL_FUZZ_CHECK (std::isfinite (after) && after >= range.start && after <= range.end);

    const auto typed = tessel::parseTypedValue (entered);
    if (! typed.has_value())
    {
        TESSEL_FUZZ_CHECK (after == before);
    }
    else if (std::isfinite (*typed))
    {
        TESSEL_FUZZ_CHECK (std::abs (after - juce::jlimit ((double) range.start, (double) range.end, *typed)) <= 0.0051);
    }

    // Pointed at again, the read-out shows the value it landed on.
    const auto now = juce::Time::getCurrentTime();
    const juce::MouseEvent pointer (juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 1.0f, 0.0f, 0.0f, 0.0f,
                                    0.0f, &label, &label, now, {}, now, 1, false);
    label.mouseEnter (pointer);
    const auto shown = tessel::parseTypedValue (label.getText());
    TESSEL_FUZZ_CHECK (shown.has_value() && std::abs (*shown - after) <= 0.0051);
    label.mouseExit (pointer);
    return 0;
}
