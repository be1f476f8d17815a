#include "helpers/EditorRig.h"

#include "parameters/Parameters.h"
#include "editor/ReadoutText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

namespace
{
using tessel::test::Editor;
using tessel::test::EditorRig;

TEST (Editor, WindowIsFixedAt500By700)
{
    EditorRig rig;
    EXPECT_EQ (rig.window->getWidth(), 500);
    EXPECT_EQ (rig.window->getHeight(), 700);
    EXPECT_FALSE (rig.window->isResizable());
    EXPECT_EQ (rig.editor->getBounds(), rig.window->getLocalBounds());
}

// The LV2 UI shows the editor on parameters of its own, with no processor behind them: knobs and
// typed values move those parameters, and their moves reach the knobs.
TEST (Editor, WorksOnParametersAlone)
{
    const auto parameters = tessel::makeParameters();
    Editor editor (*parameters[0], *parameters[1], *parameters[2]);
    EXPECT_EQ (editor.getWidth(), 500);
    EXPECT_EQ (editor.getHeight(), 700);
    ASSERT_EQ (editor.getNumChildComponents(), 9);

    const auto gain = EditorRig::knobOf (editor, gainID);
    ASSERT_NE (gain.slider, nullptr);
    gain.slider->setValue (-6.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (parameters[1]->convertFrom0to1 (parameters[1]->getValue()), -6.0f);

    EditorRig::type (*EditorRig::knobOf (editor, airID).label, "37.5 %");
    EXPECT_FLOAT_EQ (parameters[2]->convertFrom0to1 (parameters[2]->getValue()), 37.5f);

    tessel::setPlainValue (*parameters[0], -20.0f);
    EXPECT_DOUBLE_EQ (EditorRig::knobOf (editor, thresholdID).slider->getValue(), -20.0);
}

TEST (Editor, ChildrenStandInOrderAtTheirPlaces)
{
    EditorRig rig;
    ASSERT_EQ (rig.editor->getNumChildComponents(), 9);

    struct Expected
    {
        EditorRig::Knob knob;
        juce::Rectangle<int> slider;
        juce::Rectangle<int> label;
        const char* caption;
    };

    const Expected table[] = {
        { rig.threshold, { 181, 408, 138, 138 }, { 181, 378, 138, 20 }, "Threshold" },
        { rig.gain, { 70, 483, 63, 63 }, { 70, 453, 63, 20 }, "Gain" },
        { rig.air, { 367, 483, 63, 63 }, { 367, 453, 63, 20 }, "Air" },
    };

    for (const auto& e : table)
    {
        SCOPED_TRACE (e.caption);
        // The rig found each child by its component ID.
        ASSERT_NE (e.knob.slider, nullptr);
        ASSERT_NE (e.knob.label, nullptr);
        ASSERT_NE (e.knob.hoverArea, nullptr);

        EXPECT_EQ (e.knob.slider->getBounds(), e.slider);
        EXPECT_EQ (e.knob.label->getBounds(), e.label);
        EXPECT_EQ (e.knob.hoverArea->getBounds(), e.label);

        EXPECT_TRUE (e.knob.slider->isVisible());
        EXPECT_TRUE (e.knob.hoverArea->isVisible());
        EXPECT_FALSE (e.knob.label->isVisible());
        EXPECT_EQ (e.knob.label->getText(), e.caption);

        EXPECT_EQ (e.knob.slider->getSliderStyle(), juce::Slider::RotaryVerticalDrag);
        EXPECT_EQ (e.knob.slider->getTextBoxPosition(), juce::Slider::NoTextBox);
        EXPECT_TRUE (e.knob.label->isEditableOnSingleClick());
        EXPECT_TRUE (e.knob.label->isEditableOnDoubleClick());
        EXPECT_FALSE (e.knob.label->doesLossOfFocusDiscardChanges());
        EXPECT_EQ (e.knob.label->findColour (juce::Label::backgroundColourId), juce::Colour (0xB2000000));
        EXPECT_EQ (e.knob.label->findColour (juce::Label::textColourId), juce::Colours::white);
    }

    EXPECT_NE (dynamic_cast<LargeKnobLookAndFeel*> (&rig.threshold.slider->getLookAndFeel()), nullptr);
    EXPECT_NE (dynamic_cast<SmallKnobLookAndFeel*> (&rig.gain.slider->getLookAndFeel()), nullptr);
    EXPECT_EQ (&rig.gain.slider->getLookAndFeel(), &rig.air.slider->getLookAndFeel());
}

TEST (Editor, PaintsTheArtworkOverTheWholeWindow)
{
    EditorRig rig;
    const auto snapshot = rig.editor->createComponentSnapshot (rig.editor->getLocalBounds());

    // Corners are the artwork's near-black violet, not an unpainted or default colour.
    for (const auto& corner : { juce::Point<int> { 0, 0 }, { 499, 0 }, { 0, 699 }, { 499, 699 } })
    {
        const auto c = snapshot.getPixelAt (corner.x, corner.y);
        // Resampling at the picture's last row and column blends in a trace of its outside.
        EXPECT_GE (c.getAlpha(), 250);
        EXPECT_LT (c.getRed(), 30);
        EXPECT_LT (c.getGreen(), 20);
        EXPECT_LT (c.getRed(), c.getBlue());
    }

    // Knob centres are drawn black over the picture.
    for (const auto& centre : { juce::Point<int> { 250, 477 }, { 101, 514 }, { 398, 514 } })
        EXPECT_EQ (snapshot.getPixelAt (centre.x, centre.y).getBrightness(), 0.0f);
}

TEST (Editor, AttachmentsWorkBothWays)
{
    EditorRig rig;

    rig.set (thresholdID, -12.5f);
    rig.set (gainID, -6.0f);
    rig.set (airID, 42.0f);
    EXPECT_DOUBLE_EQ (rig.threshold.slider->getValue(), -12.5);
    EXPECT_DOUBLE_EQ (rig.gain.slider->getValue(), -6.0);
    EXPECT_DOUBLE_EQ (rig.air.slider->getValue(), 42.0);

    rig.threshold.slider->setValue (-20.0, juce::sendNotificationSync);
    rig.air.slider->setValue (75.25, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (rig.get (thresholdID), -20.0f);
    EXPECT_FLOAT_EQ (rig.get (airID), 75.25f);
}

TEST (Editor, ReopenedEditorShowsValuesChangedWhileClosed)
{
    EditorRig rig;
    rig.close();
    rig.set (thresholdID, -30.0f);
    rig.open();
    auto* slider = EditorRig::knobOf (*rig.editor, thresholdID).slider;
    ASSERT_NE (slider, nullptr);
    EXPECT_DOUBLE_EQ (slider->getValue(), -30.0);
}

TEST (Editor, DoubleClickReturnsKnobToDefault)
{
    EditorRig rig;
    rig.set (thresholdID, -18.0f);
    rig.set (airID, 60.0f);

    rig.threshold.slider->mouseDoubleClick (EditorRig::mouseEvent (*rig.threshold.slider, 2));
    rig.air.slider->mouseDoubleClick (EditorRig::mouseEvent (*rig.air.slider, 2));

    EXPECT_FLOAT_EQ (rig.get (thresholdID), 0.0f);
    EXPECT_FLOAT_EQ (rig.get (airID), 0.0f);
}

TEST (Editor, ValueChangesRefreshOnlyShownReadouts)
{
    EditorRig rig;
    rig.threshold.hoverArea->mouseEnter (EditorRig::mouseEvent (*rig.threshold.hoverArea));
    ASSERT_TRUE (rig.threshold.label->isVisible());

    // Any knob's change refreshes every shown read-out...
    rig.gain.slider->setValue (-6.0, juce::sendNotificationSync);
    rig.set (thresholdID, -12.5f);
    EXPECT_EQ (rig.threshold.label->getText(), "-12.50 dB");

    // ...and leaves hidden ones alone.
    EXPECT_EQ (rig.gain.label->getText(), "Gain");
    EXPECT_EQ (rig.air.label->getText(), "Air");
}

TEST (Editor, ReadoutFormat)
{
    struct Case
    {
        const juce::String* id;
        float value;
        const char* expected;
    };

    const Case table[] = {
        { &thresholdID, -12.5f, "-12.50 dB" }, { &gainID, -6.0f, "-6.00 dB" },     { &airID, 100.0f, "100.00 %" },
        { &thresholdID, 0.0f, "0.00 dB" },     { &thresholdID, -0.01f, "-0.01 dB" }, { &airID, 0.01f, "0.01 %" },
        { &thresholdID, -36.0f, "-36.00 dB" }, { &airID, 3.5f, "3.50 %" },
    };

    EditorRig rig;
    for (auto* knob : { &rig.threshold, &rig.gain, &rig.air })
        knob->hoverArea->mouseEnter (EditorRig::mouseEvent (*knob->hoverArea));

    for (const auto& c : table)
    {
        SCOPED_TRACE (*c.id + " " + juce::String (c.value));
        rig.set (*c.id, c.value);
        auto& label = *c.id == thresholdID ? *rig.threshold.label : (*c.id == gainID ? *rig.gain.label : *rig.air.label);
        EXPECT_EQ (label.getText(), c.expected);
    }
}

TEST (Editor, ReadoutFormatNeverShowsNegativeZero)
{
    // The knobs snap to hundredths, so these only reach the formatter through other callers.
    for (const auto value : { 0.0, -0.0, 0.004, -0.004, 0.0049, -0.0049, -0.005, -0.00499999 })
    {
        SCOPED_TRACE (value);
        EXPECT_EQ (tessel::formatReadout (value, " dB"), "0.00 dB");
    }

    EXPECT_EQ (tessel::formatReadout (-0.006, " dB"), "-0.01 dB");
    EXPECT_EQ (tessel::formatReadout (1234.5, " %"), "1234.50 %");
}

TEST (Editor, TypedText)
{
    // The table the web page is held to as well: the page must read typed text as this editor does.
    std::ifstream table (TESSEL_TYPED_VALUES_FILE);
    ASSERT_TRUE (table.good()) << TESSEL_TYPED_VALUES_FILE;
    int rows = 0;

    for (std::string line; std::getline (table, line);)
    {
        if (line.empty() || line.front() == '#')
            continue;

        const auto cells = juce::StringArray::fromTokens (juce::String (line), "\t", {});
        ASSERT_EQ (cells.size(), 4) << line;
        const auto& id = cells[0], typed = cells[1];
        SCOPED_TRACE (id + " typed \"" + typed + "\"");

        // Typed into the read-out's own text editor and committed with Return, the pointer gone
        // (the read-out hides, so it may keep the typed text until it next shows); or committed
        // with the read-out still shown, which must then show the value held, also when the text
        // left the value where it was.
        for (const auto stillShown : { false, true })
        {
            SCOPED_TRACE (stillShown ? "committed while shown" : "committed through the text editor");

            // Every knob starts away from both ends and from 0, so each case shows a change.
            EditorRig rig;
            rig.set (thresholdID, -20.0f);
            rig.set (gainID, -20.0f);
            rig.set (airID, 50.0f);

            auto& knob = id == thresholdID ? rig.threshold : (id == gainID ? rig.gain : rig.air);

            if (stillShown)
            {
                knob.hoverArea->mouseEnter (EditorRig::mouseEvent (*knob.hoverArea));
                knob.label->setText (typed, juce::dontSendNotification);
                knob.label->textWasEdited();
                EXPECT_EQ (knob.label->getText(), cells[3]);
            }
            else
            {
                EditorRig::type (*knob.label, typed);
            }

            EXPECT_NEAR (rig.get (id), cells[2].getFloatValue(), 1.0e-5f);
            EXPECT_NEAR (knob.slider->getValue(), cells[2].getDoubleValue(), 1.0e-5);
            EXPECT_FALSE (std::isnan (knob.slider->getValue()));
            EXPECT_EQ (tessel::formatReadout (knob.slider->getValue(), id == airID ? " %" : " dB"), cells[3]);
        }

        ++rows;
    }

    EXPECT_GT (rows, 0);
}

TEST (Editor, ValueChangeElsewhereKeepsAnEditOpen)
{
    EditorRig rig;
    rig.threshold.label->showEditor();
    ASSERT_TRUE (rig.threshold.label->isBeingEdited());
    rig.threshold.label->getCurrentTextEditor()->setText ("-1", false);

    // Host automation of another parameter while the user is typing.
    rig.set (gainID, -9.0f);
    ASSERT_TRUE (rig.threshold.label->isBeingEdited());

    rig.threshold.label->hideEditor (false);
    EXPECT_FLOAT_EQ (rig.get (thresholdID), -1.0f);
}

TEST (Editor, HoverShowsAndHidesReadouts)
{
    EditorRig rig;
    rig.set (gainID, -7.0f);

    // Entering a knob shows its read-out with the current value, in front of its hover area.
    rig.gain.slider->mouseEnter (EditorRig::mouseEvent (*rig.gain.slider));
    EXPECT_TRUE (rig.gain.label->isVisible());
    EXPECT_EQ (rig.gain.label->getText(), "-7.00 dB");
    EXPECT_GT (rig.editor->getIndexOfChildComponent (rig.gain.label),
               rig.editor->getIndexOfChildComponent (rig.gain.hoverArea));
    EXPECT_FALSE (rig.threshold.label->isVisible());

    // Leaving with no button held hides it.
    rig.gain.slider->mouseExit (EditorRig::mouseEvent (*rig.gain.slider));
    EXPECT_FALSE (rig.gain.label->isVisible());

    // A press shows it; the release away from the knob hides it.
    rig.gain.slider->mouseDown (EditorRig::mouseEvent (*rig.gain.slider));
    EXPECT_TRUE (rig.gain.label->isVisible());
    rig.gain.slider->mouseUp (EditorRig::mouseEvent (*rig.gain.slider));
    EXPECT_FALSE (rig.gain.label->isVisible());

    // Leaving the label hides it, unless it is being edited.
    rig.gain.label->mouseEnter (EditorRig::mouseEvent (*rig.gain.label));
    EXPECT_TRUE (rig.gain.label->isVisible());
    rig.gain.label->showEditor();
    rig.gain.label->mouseExit (EditorRig::mouseEvent (*rig.gain.label));
    EXPECT_TRUE (rig.gain.label->isVisible());
    rig.gain.hoverArea->mouseExit (EditorRig::mouseEvent (*rig.gain.hoverArea));
    EXPECT_TRUE (rig.gain.label->isVisible());

    // Closing the edit with the pointer elsewhere hides it.
    rig.gain.label->hideEditor (true);
    EXPECT_FALSE (rig.gain.label->isVisible());
}

TEST (Editor, ReadoutShownFromItsPlaceCarriesTheCurrentValue)
{
    EditorRig rig;

    // At first, and after the value changed while the read-out was hidden.
    rig.set (airID, 12.0f);
    rig.air.hoverArea->mouseEnter (EditorRig::mouseEvent (*rig.air.hoverArea));
    EXPECT_EQ (rig.air.label->getText(), "12.00 %");
    rig.air.hoverArea->mouseExit (EditorRig::mouseEvent (*rig.air.hoverArea));
    ASSERT_FALSE (rig.air.label->isVisible());

    rig.set (airID, 80.0f);
    rig.air.hoverArea->mouseEnter (EditorRig::mouseEvent (*rig.air.hoverArea));
    EXPECT_EQ (rig.air.label->getText(), "80.00 %");

    // Also after an edit committed with the pointer elsewhere left the typed text behind.
    EditorRig::type (*rig.air.label, "5 %");
    ASSERT_FALSE (rig.air.label->isVisible());
    rig.air.hoverArea->mouseEnter (EditorRig::mouseEvent (*rig.air.hoverArea));
    EXPECT_EQ (rig.air.label->getText(), "5.00 %");
}

TEST (Editor, ClosingWhileEditingOrDraggingLeavesProcessorUsable)
{
    EditorRig rig;
    rig.threshold.slider->mouseDown (EditorRig::mouseEvent (*rig.threshold.slider));
    rig.gain.label->showEditor();
    rig.close();

    // Nothing of the editor may still listen to the parameters (valgrind and the sanitizers see
    // a touch of the freed attachments); a new editor picks the changes up.
    rig.set (thresholdID, -10.0f);
    rig.set (gainID, -10.0f);

    rig.open();
    EXPECT_EQ (rig.editor->getNumChildComponents(), 9);
    EXPECT_DOUBLE_EQ (EditorRig::knobOf (*rig.editor, thresholdID).slider->getValue(), -10.0);
    EXPECT_DOUBLE_EQ (EditorRig::knobOf (*rig.editor, gainID).slider->getValue(), -10.0);
}
} // namespace
