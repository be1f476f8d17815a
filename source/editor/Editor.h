#pragma once

#include "editor/KnobLookAndFeels.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

// The fixed-size picture: background artwork, three knobs, and a value read-out above each knob
// that appears while the pointer is over the knob or the read-out's place. It works on the three
// parameters alone, so every format shows it: the JUCE processor's editor holds it, and the LV2
// UI holds it beside parameters that reach the plug-in only through ports.
class TesselEditor : public juce::Component, public juce::Slider::Listener
{
public:
    static constexpr int windowWidth = 500;
    static constexpr int windowHeight = 700;

    class HoverableLabel;

    // A knob that shows its read-out while hovered or pressed, and keeps it during a drag.
    class HoverableSlider : public juce::Slider
    {
    public:
        explicit HoverableSlider (HoverableLabel& readout);
        ~HoverableSlider() override;

        void mouseEnter (const juce::MouseEvent&) override;
        void mouseExit (const juce::MouseEvent&) override;
        void mouseDown (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;

    private:
        HoverableLabel& label;

        JUCE_DECLARE_NON_COPYABLE (HoverableSlider)
    };

    // A knob's value read-out; clicking it lets the user type a value.
    class HoverableLabel : public juce::Label
    {
    public:
        HoverableLabel (TesselEditor& ownerEditor, juce::Slider& knob);
        ~HoverableLabel() override;

        void mouseEnter (const juce::MouseEvent&) override;
        void mouseExit (const juce::MouseEvent&) override;
        void textWasEdited() override;
        void editorShown (juce::TextEditor*) override;
        void editorAboutToBeHidden (juce::TextEditor*) override;

    private:
        friend class TesselEditor;

        void show();
        void hide();

        TesselEditor& owner;
        juce::Slider& slider;

        JUCE_DECLARE_NON_COPYABLE (HoverableLabel)
    };

    // Transparent stand-in over a hidden read-out, so pointing at the read-out's place shows it.
    class LabelHoverArea : public juce::Component
    {
    public:
        explicit LabelHoverArea (HoverableLabel& readout);
        ~LabelHoverArea() override;

        void mouseEnter (const juce::MouseEvent&) override;
        void mouseExit (const juce::MouseEvent&) override;

    private:
        HoverableLabel& label;

        JUCE_DECLARE_NON_COPYABLE (LabelHoverArea)
    };

    // The parameters must outlive the editor.
    TesselEditor (juce::RangedAudioParameter& threshold, juce::RangedAudioParameter& gain, juce::RangedAudioParameter& air);
    ~TesselEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void sliderValueChanged (juce::Slider*) override;

    // Rewrites every read-out that is visible or whose knob is hovered or pressed.
    void updateLabelText();

    // Component IDs of a knob's children, named after its parameter, so tools and tests find
    // them whatever the z-order (showing a read-out brings it to the front).
    static juce::String knobComponentID (const juce::String& parameterID) { return parameterID + ".knob"; }
    static juce::String readoutComponentID (const juce::String& parameterID) { return parameterID + ".readout"; }
    static juce::String hoverAreaComponentID (const juce::String& parameterID) { return parameterID + ".hoverArea"; }

private:
    using SliderAttachment = juce::SliderParameterAttachment;

    // What belongs to one knob: its widgets, attachment, look-and-feel, unit, parameter and place.
    struct Knob
    {
        HoverableSlider& slider;
        HoverableLabel& label;
        LabelHoverArea& hoverArea;
        std::unique_ptr<SliderAttachment>& attachment;
        juce::LookAndFeel& lookAndFeel;
        const juce::String& unit;
        juce::RangedAudioParameter& parameter;
        const juce::String& caption;
        juce::Rectangle<int> bounds;
    };

    // Every per-knob step walks this one table, Threshold, Gain, Air.
    std::array<Knob, 3> knobs();

    void initializeControls();

    // Declaration order is teardown order: attachments go before their sliders, and the
    // look-and-feels before the sliders that use them (the destructor detaches them first).
    HoverableSlider thresholdSlider { thresholdLabel };
    HoverableSlider gainSlider { gainLabel };
    HoverableSlider airSlider { airLabel };

    std::unique_ptr<SliderAttachment> thresholdAttachment;
    std::unique_ptr<SliderAttachment> gainAttachment;
    std::unique_ptr<SliderAttachment> airAttachment;

    HoverableLabel thresholdLabel { *this, thresholdSlider };
    HoverableLabel gainLabel { *this, gainSlider };
    HoverableLabel airLabel { *this, airSlider };

    LabelHoverArea thresholdHoverArea { thresholdLabel };
    LabelHoverArea gainHoverArea { gainLabel };
    LabelHoverArea airHoverArea { airLabel };

    LargeKnobLookAndFeel largeKnobLookAndFeel;
    SmallKnobLookAndFeel smallKnobLookAndFeel;

    juce::RangedAudioParameter& thresholdParameter;
    juce::RangedAudioParameter& gainParameter;
    juce::RangedAudioParameter& airParameter;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TesselEditor)
};
