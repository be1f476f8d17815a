#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Black knob face with a white rim and a white thumb dot. The value and background arcs are
// transparent unless a slider sets rotarySliderFillColourId / rotarySliderOutlineColourId.
class SmallKnobLookAndFeel : public juce::LookAndFeel_V4
{
public:
    SmallKnobLookAndFeel();
    ~SmallKnobLookAndFeel() override;

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
};

// The same face with the arc pulled further in and a bigger thumb, for the one large knob.
class LargeKnobLookAndFeel : public juce::LookAndFeel_V4
{
public:
    LargeKnobLookAndFeel();
    ~LargeKnobLookAndFeel() override;

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
};
