/*
 * Renders rotary sliders offscreen through the two knob look-and-feels and checks the resulting
 * pixels against geometry worked out separately here. A face entry gives the size, arc radius and
 * thumb diameter. A knob built from it paints one slider position into an image, and the point and
 * colour helpers then sample that image where the disc, thumb or arcs should be. Each case builds
 * its own knob, so colours or a disabled state set in one cannot leak into the next. The last test
 * paints nothing and checks only the slider layout.
 */
#include "editor/KnobLookAndFeels.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// JUCE measures rotary angles clockwise from twelve o'clock, so the sweep is 1.6 pi (288 degrees)
// and its middle, 2 pi, points straight up.
constexpr float startAngle = 1.2f * juce::MathConstants<float>::pi;
constexpr float endAngle = 2.8f * juce::MathConstants<float>::pi;

// What a knob face of a given size must look like, worked out from its proportions.
struct Face
{
    const char* name;
    // A factory rather than an instance, so that each knob owns a fresh look-and-feel.
    std::function<std::unique_ptr<juce::LookAndFeel>()> make;
    int size;
    float arcRadius;
    float thumbDiameter;
};

const Face faces[] = {
    { "large", [] { return std::make_unique<LargeKnobLookAndFeel>(); }, 138, 49.636f, 17.6f },
    { "small", [] { return std::make_unique<SmallKnobLookAndFeel>(); }, 63, 17.145f, 11.2f },
};

// Taking off half pi turns JUCE's angle from twelve o'clock into the one cos and sin expect, with
// y growing downwards. For the large face at 0.5 the angle is 1.5 pi, which gives (69, 69 -
// 49.636) = (69, 19.364), the top of the arc.
juce::Point<float> pointOnArc (const Face& face, float proportion)
{
    const auto centre = static_cast<float> (face.size) * 0.5f;
    const auto angle = startAngle + proportion * (endAngle - startAngle) - juce::MathConstants<float>::halfPi;
    return { centre + face.arcRadius * std::cos (angle), centre + face.arcRadius * std::sin (angle) };
}

struct Knob
{
    explicit Knob (const Face& face) : lookAndFeel (face.make())
    {
        slider.setSliderStyle (juce::Slider::RotaryVerticalDrag);
        slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        slider.setRange (0.0, 1.0);
        slider.setLookAndFeel (lookAndFeel.get());
        slider.setBounds (0, 0, face.size, face.size);
    }

    // The slider does not own its look-and-feel, so it lets go of it before either member is
    // destroyed.
    ~Knob() { slider.setLookAndFeel (nullptr); }

    juce::Image render (double position)
    {
        slider.setValue (position, juce::dontSendNotification);
        // The image starts fully transparent, so a pixel with alpha 0 afterwards was never
        // painted.
        juce::Image image (juce::Image::ARGB, slider.getWidth(), slider.getHeight(), true);
        juce::Graphics g (image);
        slider.paintEntireComponent (g, false);
        return image;
    }

    std::unique_ptr<juce::LookAndFeel> lookAndFeel;
    juce::Slider slider;
};

// Pixel i covers i to i + 1 with its centre at i + 0.5, hence the half taken off before rounding:
// y = 19.364 becomes 18.864 and reads row 19.
juce::Colour at (const juce::Image& image, juce::Point<float> p)
{
    return image.getPixelAt (juce::roundToInt (p.x - 0.5f), juce::roundToInt (p.y - 0.5f));
}

bool isWhite (juce::Colour c) { return c.getAlpha() == 255 && c.getRed() > 240 && c.getGreen() > 240 && c.getBlue() > 240; }
// Full alpha is required, so an unpainted pixel does not pass for black.
bool isBlack (juce::Colour c) { return c.getAlpha() == 255 && c.getRed() < 8 && c.getGreen() < 8 && c.getBlue() < 8; }

TEST (KnobLookAndFeel, DiscRimAndThumbAtTheEndsAndMiddle)
{
    for (const auto& face : faces)
    {
        SCOPED_TRACE (face.name);
        Knob knob (face);
        const auto mid = static_cast<float> (face.size) * 0.5f;

        for (const auto position : { 0.0f, 0.5f, 1.0f })
        {
            SCOPED_TRACE (position);
            const auto image = knob.render (position);

            EXPECT_TRUE (isBlack (at (image, { mid, mid })));
            EXPECT_TRUE (isWhite (at (image, pointOnArc (face, position))));

            // The other two stops carry no thumb: the arcs are invisible by default.
            for (const auto other : { 0.0f, 0.5f, 1.0f })
            {
                if (other != position)
                {
                    EXPECT_TRUE (isBlack (at (image, pointOnArc (face, other))));
                }
            }

            // The thumb's centre, as the brightness-weighted centroid of the dot, away from the rim.
            {
                const auto expected = pointOnArc (face, position);
                double weight = 0.0, sx = 0.0, sy = 0.0;
                for (int y = 0; y < image.getHeight(); ++y)
                    for (int x = 0; x < image.getWidth(); ++x)
                    {
                        const juce::Point<float> p (static_cast<float> (x) + 0.5f, static_cast<float> (y) + 0.5f);
                        // Pixels within 3 of the image's inscribed circle are left out, because
                        // the white rim would pull the centroid outwards. The search reaches a
                        // whole diameter from the expected centre, so a misplaced thumb still
                        // shows up as an offset.
                        if (p.getDistanceFrom (expected) > face.thumbDiameter || p.getDistanceFrom ({ mid, mid }) > mid - 3.0f)
                            continue;
                        // Partly covered edge pixels count in part, which lets the centroid
                        // resolve less than a pixel.
                        const auto w = image.getPixelAt (x, y).getBrightness();
                        weight += w;
                        sx += w * p.x;
                        sy += w * p.y;
                    }
                // Stops the test before a division by zero when no bright pixel was found.
                ASSERT_GT (weight, 0.0);
                EXPECT_NEAR (sx / weight, expected.x, 0.35);
                EXPECT_NEAR (sy / weight, expected.y, 0.35);
            }

            // Thumb width across its centre row.
            const auto thumb = pointOnArc (face, position);
            const auto row = juce::roundToInt (thumb.y - 0.5f);
            // Counting only within one diameter of the thumb keeps the rim out: on the small face
            // at 0 the thumb is at x = 21.4 and the rim crosses that row near x = 4. A diameter of
            // 11.2 accepts 10 to 12 pixels.
            int whiteRun = 0;
            for (int x = 0; x < image.getWidth(); ++x)
                if (std::abs (static_cast<float> (x) + 0.5f - thumb.x) < face.thumbDiameter && image.getPixelAt (x, row).getBrightness() > 0.5f)
                    ++whiteRun;
            EXPECT_NEAR (static_cast<float> (whiteRun), face.thumbDiameter, 1.5f);
        }

        // Rim: a one-pixel white ring on the disc's edge (rectangle 1, 1, size - 2, size - 2),
        // over the black disc and with nothing outside it.
        const auto image = knob.render (0.5);
        const auto column = face.size / 2;
        float rimBrightness = 0.0f;
        // A one-pixel line can straddle two rows and leave each about half lit, so the brightest
        // of three rows is taken and 0.45 is enough.
        for (int y = 0; y < 3; ++y)
            rimBrightness = std::max (rimBrightness, image.getPixelAt (column, y).getBrightness());
        EXPECT_GT (rimBrightness, 0.45f);
        EXPECT_TRUE (isWhite (image.getPixelAt (1, face.size / 2)) || image.getPixelAt (1, face.size / 2).getBrightness() > 0.45f);
        // Just inside the rim the disc must be black again; at 0.5 the thumb is at the top, well
        // away from this row.
        EXPECT_TRUE (isBlack (image.getPixelAt (4, face.size / 2)));
        EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);
        EXPECT_EQ (image.getPixelAt (face.size - 1, face.size - 1).getAlpha(), 0);
    }
}

TEST (KnobLookAndFeel, ArcsAppearOnlyInColoursTheSliderSets)
{
    const auto red = juce::Colour (0xFFFF0000);
    const auto green = juce::Colour (0xFF00FF00);

    for (const auto& face : faces)
    {
        SCOPED_TRACE (face.name);
        // With the knob at 0.5 these points lie on either side of the thumb and clear of it: a
        // value arc covers the first only, a background arc both.
        const auto alongValue = pointOnArc (face, 0.25f);
        const auto beyondValue = pointOnArc (face, 0.75f);

        {
            Knob knob (face);
            knob.slider.setColour (juce::Slider::rotarySliderFillColourId, red);
            const auto image = knob.render (0.5);
            EXPECT_EQ (at (image, alongValue), red);
            EXPECT_TRUE (isBlack (at (image, beyondValue)));
        }
        {
            Knob knob (face);
            knob.slider.setColour (juce::Slider::rotarySliderOutlineColourId, green);
            const auto image = knob.render (0.5);
            EXPECT_EQ (at (image, alongValue), green);
            EXPECT_EQ (at (image, beyondValue), green);
        }
        {
            // Disabled: the background arc and the thumb, but no value arc.
            Knob knob (face);
            knob.slider.setColour (juce::Slider::rotarySliderFillColourId, red);
            knob.slider.setEnabled (false);
            const auto image = knob.render (0.5);
            EXPECT_TRUE (isBlack (at (image, alongValue)));
            EXPECT_TRUE (isWhite (at (image, pointOnArc (face, 0.5f))));
        }
    }
}

TEST (KnobLookAndFeel, LineWidthScalesBelowItsCap)
{
    // 40 x 40: radius 9.09, line width 4.545 (under the 8-pixel cap), thumb 1.4 x that.
    Face face { "40", [] { return std::make_unique<SmallKnobLookAndFeel>(); }, 40, 9.0909f - 0.3f * 4.5454f, 1.4f * 4.5454f };
    Knob knob (face);
    knob.slider.setColour (juce::Slider::rotarySliderOutlineColourId, juce::Colour (0xFF00FF00));
    // Position 0 puts the thumb at the lower left, out of the column measured below.
    const auto image = knob.render (0.0);

    // The background arc is 4.5 pixels thick: measure it straight above the centre.
    int greenRows = 0;
    // The low red limit keeps the white rim from counting as green. Only 4 or 5 rows pass the
    // tolerance.
    for (int y = 0; y < 20; ++y)
        if (image.getPixelAt (20, y).getGreen() > 128 && image.getPixelAt (20, y).getRed() < 128)
            ++greenRows;
    EXPECT_NEAR (greenRows, 4.5, 1.0);
}

// The face is drawn over the whole knob: the editor's knob bounds are the artwork's knob places.
TEST (KnobLookAndFeel, TheFaceFillsTheWholeKnob)
{
    SmallKnobLookAndFeel small;
    LargeKnobLookAndFeel large;

    for (auto* lookAndFeel : { static_cast<juce::LookAndFeel*> (&small), static_cast<juce::LookAndFeel*> (&large) })
    {
        // Declared after both look-and-feels and detached at the end of each pass, so the slider
        // never outlives the one it uses.
        juce::Slider slider (juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox);
        slider.setBounds (0, 0, 63, 63);
        slider.setLookAndFeel (lookAndFeel);
        EXPECT_EQ (slider.getLookAndFeel().getSliderLayout (slider).sliderBounds, slider.getLocalBounds());
        slider.setLookAndFeel (nullptr);
    }
}
} // namespace
