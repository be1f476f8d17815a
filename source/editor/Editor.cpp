#include "editor/Editor.h"

#include <cmath>

#include "BinaryData.h"
#include "editor/EditorLayout.h"
#include "parameters/Parameters.h"
#include "parameters/ParameterText.h"
#include "editor/ReadoutText.h"

namespace
{
// 70 % black behind the white read-out text, so it stays legible over the artwork.
constexpr juce::uint8 readoutBackgroundAlpha = 0xB2;

// Each read-out is as wide as its knob and ends this far above it.
constexpr int readoutHeight = 20;
constexpr int readoutGap = 10;
} // namespace

//==============================================================================
TesselEditor::HoverableSlider::HoverableSlider (HoverableLabel& readout) : label (readout)
{
}

TesselEditor::HoverableSlider::~HoverableSlider() = default;

// The slider's own enter/exit handling only serves its value pop-up, which is off.
void TesselEditor::HoverableSlider::mouseEnter (const juce::MouseEvent&)
{
    label.show();
}

void TesselEditor::HoverableSlider::mouseExit (const juce::MouseEvent&)
{
    // A drag that wanders off the knob keeps its read-out.
    if (! isMouseButtonDown())
        label.hide();
}

void TesselEditor::HoverableSlider::mouseDown (const juce::MouseEvent& e)
{
    juce::Slider::mouseDown (e);

    label.show();
}

void TesselEditor::HoverableSlider::mouseUp (const juce::MouseEvent& e)
{
    juce::Slider::mouseUp (e);

    if (! isMouseOver())
        label.hide();
}

//==============================================================================
TesselEditor::HoverableLabel::HoverableLabel (TesselEditor& ownerEditor, juce::Slider& knob)
    : juce::Label ({}, {}), owner (ownerEditor), slider (knob)
{
}

TesselEditor::HoverableLabel::~HoverableLabel() = default;

void TesselEditor::HoverableLabel::show()
{
    if (isVisible())
        return;

    owner.updateLabelText();
    setVisible (true);
    toFront (false);

    // The refresh above skips a read-out that is hidden and whose knob is neither hovered nor
    // pressed, which is the case when it is shown from its hover area; now that it is visible it
    // is covered, so it never shows a stale value.
    owner.updateLabelText();
}

void TesselEditor::HoverableLabel::hide()
{
    if (isVisible())
        setVisible (false);
}

void TesselEditor::HoverableLabel::mouseEnter (const juce::MouseEvent&)
{
    show();
}

void TesselEditor::HoverableLabel::mouseExit (const juce::MouseEvent&)
{
    if (! isBeingEdited())
        hide();
}

void TesselEditor::HoverableLabel::textWasEdited()
{
    // Limited here, while still a double: a number beyond a float's range (typed "1e40") would
    // reach the parameter as an infinity, which it refuses, instead of as the range's end.
    if (const auto typed = tessel::parseTypedValue (getText()); typed.has_value() && std::isfinite (*typed))
        slider.setValue (juce::jlimit (slider.getMinimum(), slider.getMaximum(), *typed), juce::sendNotificationSync);

    // Typed text that leaves the value where it was (out of range, already there, or not a
    // number) would otherwise stay in the read-out and contradict the parameter.
    owner.updateLabelText();
}

void TesselEditor::HoverableLabel::editorShown (juce::TextEditor* textEditor)
{
    juce::Label::editorShown (textEditor);

    show();
}

void TesselEditor::HoverableLabel::editorAboutToBeHidden (juce::TextEditor* textEditor)
{
    juce::Label::editorAboutToBeHidden (textEditor);

    // The text editor covers the whole label, so a pointer over the label is usually over it.
    if (! isMouseOver (true))
        hide();
}

//==============================================================================
TesselEditor::LabelHoverArea::LabelHoverArea (HoverableLabel& readout) : label (readout)
{
}

TesselEditor::LabelHoverArea::~LabelHoverArea() = default;

void TesselEditor::LabelHoverArea::mouseEnter (const juce::MouseEvent&)
{
    label.show();
}

void TesselEditor::LabelHoverArea::mouseExit (const juce::MouseEvent&)
{
    // Leaving because the shown label came to the front under the pointer is not leaving.
    if (! label.isBeingEdited() && ! label.isMouseOver())
        label.hide();
}

//==============================================================================
TesselEditor::TesselEditor (juce::RangedAudioParameter& threshold, juce::RangedAudioParameter& gain,
                            juce::RangedAudioParameter& air)
    : thresholdParameter (threshold), gainParameter (gain), airParameter (air)
{
    initializeControls();
    setSize (windowWidth, windowHeight);
}

TesselEditor::~TesselEditor()
{
    for (const auto& knob : knobs())
    {
        knob.slider.removeListener (this);
        knob.slider.setLookAndFeel (nullptr);
    }
}

std::array<TesselEditor::Knob, 3> TesselEditor::knobs()
{
    const auto bounds = [] (const tessel::layout::KnobPlace& p) { return juce::Rectangle<int> (p.x, p.y, p.size, p.size); };
    return { {
        { thresholdSlider, thresholdLabel, thresholdHoverArea, thresholdAttachment, largeKnobLookAndFeel,
          tessel::decibelUnit, thresholdParameter, thresholdName, bounds (tessel::layout::thresholdKnob) },
        { gainSlider, gainLabel, gainHoverArea, gainAttachment, smallKnobLookAndFeel, tessel::decibelUnit, gainParameter,
          gainName, bounds (tessel::layout::gainKnob) },
        { airSlider, airLabel, airHoverArea, airAttachment, smallKnobLookAndFeel, tessel::percentUnit, airParameter, airName,
          bounds (tessel::layout::airKnob) },
    } };
}

void TesselEditor::initializeControls()
{
    for (const auto& knob : knobs())
    {
        knob.slider.setComponentID (knobComponentID (knob.parameter.getParameterID()));
        knob.slider.setSliderStyle (juce::Slider::RotaryVerticalDrag);
        knob.slider.setTextBoxStyle (juce::Slider::NoTextBox, false, knob.slider.getTextBoxWidth(),
                                     knob.slider.getTextBoxHeight());
        knob.slider.setTextValueSuffix (knob.unit);
        knob.slider.setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentWhite);
        knob.slider.setLookAndFeel (&knob.lookAndFeel);
        addAndMakeVisible (knob.slider);

        knob.attachment = std::make_unique<SliderAttachment> (knob.parameter, knob.slider);

        knob.label.setComponentID (readoutComponentID (knob.parameter.getParameterID()));
        knob.label.setText (knob.caption, juce::dontSendNotification);
        knob.label.setJustificationType (juce::Justification::centred);
        knob.label.setEditable (true, true, false);
        knob.label.setColour (juce::Label::backgroundColourId, juce::Colours::black.withAlpha (readoutBackgroundAlpha));
        knob.label.setColour (juce::Label::textColourId, juce::Colours::white);
        addChildComponent (knob.label);

        knob.hoverArea.setComponentID (hoverAreaComponentID (knob.parameter.getParameterID()));
        addAndMakeVisible (knob.hoverArea);
    }

    // Listening only now keeps the attachments' initial updates out of sliderValueChanged; the
    // explicit refresh stands in for them.
    for (const auto& knob : knobs())
        knob.slider.addListener (this);

    updateLabelText();
}

void TesselEditor::paint (juce::Graphics& g)
{
    // Fetched from the cache on every paint rather than kept, so all open editors share one
    // decoded copy.
    const auto background = juce::ImageCache::getFromMemory (BinaryData::background_png,
                                                              BinaryData::background_pngSize);

    if (! background.isValid())
        return;

    g.drawImage (background, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
}

void TesselEditor::resized()
{
    for (const auto& knob : knobs())
    {
        knob.slider.setBounds (knob.bounds);
        knob.label.setBounds (knob.bounds.withY (knob.bounds.getY() - readoutGap - readoutHeight).withHeight (readoutHeight));
        knob.hoverArea.setBounds (knob.label.getBounds());
    }
}

void TesselEditor::sliderValueChanged (juce::Slider*)
{
    updateLabelText();
}

void TesselEditor::updateLabelText()
{
    for (const auto& knob : knobs())
    {
        const auto wanted = knob.label.isVisible() || knob.slider.isMouseOver() || knob.slider.isMouseButtonDown();

        // Rewriting a label closes its open text editor and throws the typing away, so a value
        // change elsewhere (automation, say) must not touch a read-out being edited.
        if (! wanted || knob.label.isBeingEdited())
            continue;

        knob.label.setText (tessel::formatReadout (knob.slider.getValue(), knob.unit), juce::dontSendNotification);
    }
}
