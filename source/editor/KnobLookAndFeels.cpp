/*
 * Draws the editor's rotary knobs. Both look-and-feel classes set the same default colours in
 * their constructors and pass JUCE's drawing arguments unchanged to one shared function, adding
 * only their own proportions. That function paints back to front: black face, background arc,
 * value arc, thumb dot, rim. Nothing is kept between paints, so the picture follows from the
 * arguments and from the slider's colours and enabled flag.
 */
#include "editor/KnobLookAndFeels.h"

namespace
{
// The two knob sizes differ only in these proportions, both relative to the arc's line width.
struct KnobProportions
{
    // How far the arc's centre line is pulled in from the radius, in line widths.
    float arcInset;
    float thumbScale;
};

constexpr KnobProportions smallKnob { 0.3f, 1.4f };
// For the 138-pixel knob, the 118 pixels inside the margins give a radius of about 53.6 and a line
// width of 8, so the arc runs at about 49.6 and the thumb is 17.6 across.
constexpr KnobProportions largeKnob { 0.5f, 2.2f };

constexpr float faceMargin = 10.0f;
constexpr float radiusDivisor = 2.2f;
constexpr float maximumLineWidth = 8.0f;
constexpr float rimThickness = 1.0f;

// Set on the look-and-feel, these are fallbacks: findColour in drawKnob prefers a colour set on
// the slider itself.
void applyKnobColours (juce::LookAndFeel& lookAndFeel)
{
    lookAndFeel.setColour (juce::Slider::thumbColourId, juce::Colours::white);
    lookAndFeel.setColour (juce::Slider::rotarySliderOutlineColourId, juce::Colours::transparentWhite);
    lookAndFeel.setColour (juce::Slider::rotarySliderFillColourId, juce::Colours::transparentWhite);
}

void drawKnob (juce::Graphics& g, int x, int y, int width, int height, float position, float startAngle,
               float endAngle, juce::Slider& slider, KnobProportions proportions)
{
    // The face is anchored to the slider itself while the arcs follow the slider area; they
    // coincide because the knobs have no text box.
    const juce::Rectangle<float> face (1.0f, 1.0f, static_cast<float> (width - 2), static_cast<float> (height - 2));

    g.setColour (juce::Colour::fromString ("FF000000"));
    g.fillEllipse (face);

    const auto outlineColour = slider.findColour (juce::Slider::rotarySliderOutlineColourId);
    const auto fillColour = slider.findColour (juce::Slider::rotarySliderFillColourId);

    const auto bounds = juce::Rectangle<int> (x, y, width, height).toFloat().reduced (faceMargin);
    const auto centre = bounds.getCentre();
    const auto radius = juce::jmin (bounds.getWidth(), bounds.getHeight()) / radiusDivisor;
    // The cap takes over from a radius of 16; below that the line thins in step with the knob.
    const auto lineWidth = juce::jmin (radius * 0.5f, maximumLineWidth);
    const auto arcRadius = radius - proportions.arcInset * lineWidth;
    const juce::PathStrokeType stroke (lineWidth, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path backgroundArc;
    backgroundArc.addCentredArc (centre.x, centre.y, arcRadius, arcRadius, 0.0f, startAngle, endAngle, true);
    g.setColour (outlineColour);
    g.strokePath (backgroundArc, stroke);

    const auto valueAngle = startAngle + position * (endAngle - startAngle);

    // A disabled slider loses only its value arc; the thumb still marks the position.
    if (slider.isEnabled())
    {
        juce::Path valueArc;
        valueArc.addCentredArc (centre.x, centre.y, arcRadius, arcRadius, 0.0f, startAngle, valueAngle, true);
        g.setColour (fillColour);
        g.strokePath (valueArc, stroke);
    }

    // Rotary angles run clockwise from twelve o'clock; cos/sin measure from three o'clock.
    const auto thumbDiameter = lineWidth * proportions.thumbScale;
    // A value angle of 0 becomes -pi/2, where cos is 0 and sin is -1: straight above the centre,
    // since y grows downwards.
    const auto thumbAngle = valueAngle - juce::MathConstants<float>::halfPi;
    const juce::Point<float> thumbCentre (centre.x + arcRadius * std::cos (thumbAngle),
                                          centre.y + arcRadius * std::sin (thumbAngle));
    g.setColour (slider.findColour (juce::Slider::thumbColourId));
    g.fillEllipse (juce::Rectangle<float> (thumbDiameter, thumbDiameter).withCentre (thumbCentre));

    // The rim is centred on the face's edge and reaches half a pixel beyond it, which the face's
    // one-pixel inset keeps inside the component.
    g.setColour (juce::Colours::white);
    g.drawEllipse (face, rimThickness);
}
} // namespace

SmallKnobLookAndFeel::SmallKnobLookAndFeel() { applyKnobColours (*this); }
SmallKnobLookAndFeel::~SmallKnobLookAndFeel() = default;

void SmallKnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                             float sliderPosProportional, float rotaryStartAngle,
                                             float rotaryEndAngle, juce::Slider& slider)
{
    drawKnob (g, x, y, width, height, sliderPosProportional, rotaryStartAngle, rotaryEndAngle, slider, smallKnob);
}

LargeKnobLookAndFeel::LargeKnobLookAndFeel() { applyKnobColours (*this); }
LargeKnobLookAndFeel::~LargeKnobLookAndFeel() = default;

void LargeKnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                             float sliderPosProportional, float rotaryStartAngle,
                                             float rotaryEndAngle, juce::Slider& slider)
{
    drawKnob (g, x, y, width, height, sliderPosProportional, rotaryStartAngle, rotaryEndAngle, slider, largeKnob);
}
