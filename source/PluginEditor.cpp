#include "PluginEditor.h"

#include <cmath>

#include "BinaryData.h"
#include "EditorLayout.h"
#include "Parameters.h"
#include "ParameterText.h"
#include "ReadoutText.h"

namespace
{
// 70 % black behind the white read-out text, so it stays legible over the artwork.
constexpr juce::uint8 readoutBackgroundAlpha = 0xB2;

// Each read-out is as wide as its knob and ends this far above it.
constexpr int readoutHeight = 20;
constexpr int readoutGap = 10;
} // namespace

//==============================================================================
TesselAudioProcessorEditor::HoverableSlider::HoverableSlider (HoverableLabel& readout) : label (readout)
{
}

TesselAudioProcessorEditor::HoverableSlider::~HoverableSlider() = default;

// The slider's own enter/exit handling only serves its value pop-up, which is off.
void TesselAudioProcessorEditor::HoverableSlider::mouseEnter (const juce::MouseEvent&)
{
    label.show();
}

void TesselAudioProcessorEditor::HoverableSlider::mouseExit (const juce::MouseEvent&)
{
    // A drag that wanders off the knob keeps its read-out.
    if (! isMouseButtonDown())
        label.hide();
}

void TesselAudioProcessorEditor::HoverableSlider::mouseDown (const juce::MouseEvent& e)
{
    juce::Slider::mouseDown (e);

    label.show();
}

void TesselAudioProcessorEditor::HoverableSlider::mouseUp (const juce::MouseEvent& e)
{
    juce::Slider::mouseUp (e);

    if (! isMouseOver())
        label.hide();
}

//==============================================================================
TesselAudioProcessorEditor::HoverableLabel::HoverableLabel (TesselAudioProcessorEditor& ownerEditor,
                                                            juce::Slider& knob)
    : juce::Label ({}, {}), owner (ownerEditor), slider (knob)
{
}

TesselAudioProcessorEditor::HoverableLabel::~HoverableLabel() = default;

void TesselAudioProcessorEditor::HoverableLabel::show()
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

void TesselAudioProcessorEditor::HoverableLabel::hide()
{
    if (isVisible())
        setVisible (false);
}

void TesselAudioProcessorEditor::HoverableLabel::mouseEnter (const juce::MouseEvent&)
{
    show();
}

void TesselAudioProcessorEditor::HoverableLabel::mouseExit (const juce::MouseEvent&)
{
    if (! isBeingEdited())
        hide();
}

void TesselAudioProcessorEditor::HoverableLabel::textWasEdited()
{
    // Limited here, while still a double: a number beyond a float's range (typed "1e40") would
    // reach the parameter as an infinity, which it refuses, instead of as the range's end.
    if (const auto typed = tessel::parseTypedValue (getText()); typed.has_value() && std::isfinite (*typed))
        slider.setValue (juce::jlimit (slider.getMinimum(), slider.getMaximum(), *typed), juce::sendNotificationSync);

    // Typed text that leaves the value where it was (out of range, already there, or not a
    // number) would otherwise stay in the read-out and contradict the parameter.
    owner.updateLabelText();
}

void TesselAudioProcessorEditor::HoverableLabel::editorShown (juce::TextEditor* textEditor)
{
    juce::Label::editorShown (textEditor);

    show();
}

void TesselAudioProcessorEditor::HoverableLabel::editorAboutToBeHidden (juce::TextEditor* textEditor)
{
    juce::Label::editorAboutToBeHidden (textEditor);

    // The text editor covers the whole label, so a pointer over the label is usually over it.
    if (! isMouseOver (true))
        hide();
}

//==============================================================================
TesselAudioProcessorEditor::LabelHoverArea::LabelHoverArea (HoverableLabel& readout) : label (readout)
{
}

TesselAudioProcessorEditor::LabelHoverArea::~LabelHoverArea() = default;

void TesselAudioProcessorEditor::LabelHoverArea::mouseEnter (const juce::MouseEvent&)
{
    label.show();
}

void TesselAudioProcessorEditor::LabelHoverArea::mouseExit (const juce::MouseEvent&)
{
    // Leaving because the shown label came to the front under the pointer is not leaving.
    if (! label.isBeingEdited() && ! label.isMouseOver())
        label.hide();
}

//==============================================================================
TesselAudioProcessorEditor::TesselAudioProcessorEditor (TesselAudioProcessor& owningProcessor,
                                                        juce::AudioProcessorValueTreeState& state)
    : juce::AudioProcessorEditor (owningProcessor), valueTreeState (state)
{
    initializeControls();
    setSize (windowWidth, windowHeight);
}

TesselAudioProcessorEditor::~TesselAudioProcessorEditor()
{
    for (const auto& knob : knobs())
    {
        knob.slider.removeListener (this);
        knob.slider.setLookAndFeel (nullptr);
    }
}

std::array<TesselAudioProcessorEditor::Knob, 3> TesselAudioProcessorEditor::knobs()
{
    const auto bounds = [] (const tessel::layout::KnobPlace& p) { return juce::Rectangle<int> (p.x, p.y, p.size, p.size); };
    return { {
        { thresholdSlider, thresholdLabel, thresholdHoverArea, thresholdAttachment, largeKnobLookAndFeel,
          tessel::decibelUnit, thresholdID, thresholdName, bounds (tessel::layout::thresholdKnob) },
        { gainSlider, gainLabel, gainHoverArea, gainAttachment, smallKnobLookAndFeel, tessel::decibelUnit, gainID,
          gainName, bounds (tessel::layout::gainKnob) },
        { airSlider, airLabel, airHoverArea, airAttachment, smallKnobLookAndFeel, tessel::percentUnit, airID, airName,
          bounds (tessel::layout::airKnob) },
    } };
}

void TesselAudioProcessorEditor::initializeControls()
{
    for (const auto& knob : knobs())
    {
        knob.slider.setComponentID (knobComponentID (knob.parameterID));
        knob.slider.setSliderStyle (juce::Slider::RotaryVerticalDrag);
        knob.slider.setTextBoxStyle (juce::Slider::NoTextBox, false, knob.slider.getTextBoxWidth(),
                                     knob.slider.getTextBoxHeight());
        knob.slider.setTextValueSuffix (knob.unit);
        knob.slider.setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentWhite);
        knob.slider.setLookAndFeel (&knob.lookAndFeel);
        addAndMakeVisible (knob.slider);

        knob.attachment = std::make_unique<SliderAttachment> (valueTreeState, knob.parameterID, knob.slider);

        knob.label.setComponentID (readoutComponentID (knob.parameterID));
        knob.label.setText (knob.caption, juce::dontSendNotification);
        knob.label.setJustificationType (juce::Justification::centred);
        knob.label.setEditable (true, true, false);
        knob.label.setColour (juce::Label::backgroundColourId, juce::Colours::black.withAlpha (readoutBackgroundAlpha));
        knob.label.setColour (juce::Label::textColourId, juce::Colours::white);
        addChildComponent (knob.label);

        knob.hoverArea.setComponentID (hoverAreaComponentID (knob.parameterID));
        addAndMakeVisible (knob.hoverArea);
    }

    // Listening only now keeps the attachments' initial updates out of sliderValueChanged; the
    // explicit refresh stands in for them.
    for (const auto& knob : knobs())
        knob.slider.addListener (this);

    updateLabelText();
}

void TesselAudioProcessorEditor::paint (juce::Graphics& g)
{
    // Fetched from the cache on every paint rather than kept, so all open editors share one
    // decoded copy.
    const auto background = juce::ImageCache::getFromMemory (BinaryData::background_png,
                                                              BinaryData::background_pngSize);

    if (! background.isValid())
        return;

    g.drawImage (background, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
}

void TesselAudioProcessorEditor::resized()
{
    for (const auto& knob : knobs())
    {
        knob.slider.setBounds (knob.bounds);
        knob.label.setBounds (knob.bounds.withY (knob.bounds.getY() - readoutGap - readoutHeight).withHeight (readoutHeight));
        knob.hoverArea.setBounds (knob.label.getBounds());
    }
}

void TesselAudioProcessorEditor::sliderValueChanged (juce::Slider*)
{
    updateLabelText();
}

void TesselAudioProcessorEditor::updateLabelText()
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
