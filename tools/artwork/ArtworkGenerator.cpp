// Draws the editor's background picture and writes it as an RGB PNG. Run it by hand when the
// artwork changes and commit the result; the build only embeds the committed file.
//
//   TesselArtwork <output.png> <title font> <caption font>
//
// The picture is drawn at twice the window's size; the editor halves it. Everything the editor
// lays out over it (knob centres, read-out places, caption row) is in window units below.

#include "editor/EditorLayout.h"

#include <juce_graphics/juce_graphics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <iostream>

namespace
{
constexpr int scale = 2;
constexpr int width = 500 * scale;
constexpr int height = 700 * scale;

constexpr float px (float windowUnits) { return windowUnits * scale; }

const juce::Colour backgroundColour (5, 0, 13);
const juce::Colour violetLight (132, 46, 214);
const juce::Colour blueLight (34, 96, 226);
const juce::Colour letteringColour (248, 248, 248);

// Where the editor puts things, in window units: the captions sit centred under the knobs.
constexpr float gainCentreX = tessel::layout::gainKnob.centreX();
constexpr float thresholdCentreX = tessel::layout::thresholdKnob.centreX();
constexpr float airCentreX = tessel::layout::airKnob.centreX();
// The microphone stands over the large knob.
constexpr float micCentreX = thresholdCentreX;
constexpr float captionTop = 567.0f;
constexpr float captionBottom = 579.5f;
constexpr float titleTop = 30.0f;
constexpr float titleBottom = 115.5f;

juce::Font loadFont (const juce::File& file)
{
    juce::MemoryBlock data;

    if (! file.loadFileAsData (data))
        return {};

    return juce::Font (juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize()));
}

// Glyph outlines of a line of text, so it can be placed by its ink rather than its font metrics.
juce::Path textPath (const juce::String& text, juce::Font font, float tracking)
{
    font.setExtraKerningFactor (tracking);
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);
    juce::Path path;
    glyphs.createPath (path);
    return path;
}

// Scales the path so its ink is inkHeight tall and puts the ink's top centre at (centreX, top).
juce::Path placeByInk (juce::Path path, float centreX, float top, float inkHeight)
{
    auto bounds = path.getBounds();
    const auto factor = inkHeight / bounds.getHeight();
    path.applyTransform (juce::AffineTransform::scale (factor));
    bounds = path.getBounds();
    path.applyTransform (juce::AffineTransform::translation (centreX - bounds.getCentreX(), top - bounds.getY()));
    return path;
}

float smoothstep (float edge0, float edge1, float x)
{
    const auto t = juce::jlimit (0.0f, 1.0f, (x - edge0) / (edge1 - edge0));
    return t * t * (3.0f - 2.0f * t);
}

// A soft beam of stage light: Gaussian across its axis, fading along it.
float beam (float x, float y, juce::Point<float> origin, float angle, float spread, float reach)
{
    const juce::Point<float> axis (std::sin (angle), std::cos (angle));
    const juce::Point<float> d (x - origin.x, y - origin.y);
    const auto along = d.x * axis.x + d.y * axis.y;
    const auto across = d.x * axis.y - d.y * axis.x;

    if (along < 0.0f)
        return 0.0f;

    const auto widthHere = spread * (0.35f + along / reach);
    return std::exp (-(across * across) / (2.0f * widthHere * widthHere)) * std::exp (-along / reach);
}

void paintLight (juce::Image& image)
{
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);

    for (int y = 0; y < height; ++y)
    {
        for (int x = 0; x < width; ++x)
        {
            const auto fx = static_cast<float> (x) / scale;
            const auto fy = static_cast<float> (y) / scale;

            // Violet sweeps in from the top left, blue from the top right, each kept to its half.
            const auto violet = 0.85f * beam (fx, fy, { -40.0f, -60.0f }, 0.62f, 70.0f, 520.0f)
                                * (1.0f - smoothstep (200.0f, 290.0f, fx));
            const auto blue = 0.85f * beam (fx, fy, { 540.0f, -60.0f }, -0.62f, 70.0f, 520.0f)
                              * smoothstep (210.0f, 300.0f, fx);
            const auto floorGlow = 0.22f * std::exp (-std::pow ((fy - 700.0f) / 160.0f, 2.0f))
                                   * std::exp (-std::pow ((fx - 250.0f) / 260.0f, 2.0f));

            // The corners stay near-black so the frame reads as a dark stage.
            const auto cornerDistance = std::hypot (std::min (fx, 500.0f - fx), std::min (fy, 700.0f - fy));
            const auto vignette = 1.0f - std::exp (-std::pow (cornerDistance / 90.0f, 2.0f));
            const auto lit = [vignette] (float amount) { return amount * vignette; };

            const auto r = backgroundColour.getFloatRed()
                           + lit (violet * violetLight.getFloatRed() + blue * blueLight.getFloatRed() + floorGlow * 0.20f);
            const auto g = backgroundColour.getFloatGreen()
                           + lit (violet * violetLight.getFloatGreen() + blue * blueLight.getFloatGreen() + floorGlow * 0.08f);
            const auto b = backgroundColour.getFloatBlue()
                           + lit (violet * violetLight.getFloatBlue() + blue * blueLight.getFloatBlue() + floorGlow * 0.35f);

            // Ordered dither keeps the long dark gradients from banding.
            const auto dither = lit ((static_cast<float> (((x * 7 + y * 13) % 16)) / 16.0f - 0.5f) / 255.0f);
            pixels.setPixelColour (x, y, juce::Colour::fromFloatRGBA (juce::jlimit (0.0f, 1.0f, r + dither),
                                                                      juce::jlimit (0.0f, 1.0f, g + dither),
                                                                      juce::jlimit (0.0f, 1.0f, b + dither), 1.0f));
        }
    }
}

void paintMicrophone (juce::Graphics& g)
{
    const auto cx = px (micCentreX);

    // Haze behind the head.
    {
        juce::ColourGradient haze (juce::Colour (110, 70, 200).withAlpha (0.32f), cx, px (245.0f),
                                   juce::Colours::transparentBlack, cx + px (170.0f), px (245.0f), true);
        g.setGradientFill (haze);
        g.fillEllipse (cx - px (170.0f), px (75.0f), px (340.0f), px (340.0f));
    }

    // Handle: a long dark taper that disappears behind the Threshold knob and off the bottom.
    {
        juce::Path handle;
        handle.startNewSubPath (cx - px (40.0f), px (352.0f));
        handle.lineTo (cx + px (40.0f), px (352.0f));
        handle.lineTo (cx + px (27.0f), px (700.0f));
        handle.lineTo (cx - px (27.0f), px (700.0f));
        handle.closeSubPath();

        juce::ColourGradient body (juce::Colour (30, 20, 46), cx - px (40.0f), 0.0f, juce::Colour (22, 24, 44),
                                   cx + px (40.0f), 0.0f, false);
        body.addColour (0.30, juce::Colour (26, 22, 38));
        body.addColour (0.55, juce::Colour (14, 12, 22));
        g.setGradientFill (body);
        g.fillPath (handle);

        // Rim light picked up from the two beams.
        juce::ColourGradient rimLeft (violetLight.withAlpha (0.45f), cx - px (40.0f), px (352.0f),
                                      violetLight.withAlpha (0.0f), cx - px (27.0f), px (640.0f), false);
        g.setGradientFill (rimLeft);
        g.drawLine (cx - px (39.0f), px (352.0f), cx - px (26.5f), px (700.0f), px (1.0f));
        juce::ColourGradient rimRight (blueLight.withAlpha (0.5f), cx + px (40.0f), px (352.0f),
                                       blueLight.withAlpha (0.0f), cx + px (27.0f), px (640.0f), false);
        g.setGradientFill (rimRight);
        g.drawLine (cx + px (39.0f), px (352.0f), cx + px (26.5f), px (700.0f), px (1.0f));
    }

    // Collar between head and handle.
    {
        const juce::Rectangle<float> collar (cx - px (52.0f), px (326.0f), px (104.0f), px (30.0f));
        juce::ColourGradient metal (juce::Colour (70, 66, 84), collar.getX(), 0.0f, juce::Colour (60, 70, 100),
                                    collar.getRight(), 0.0f, false);
        metal.addColour (0.28, juce::Colour (200, 196, 214));
        metal.addColour (0.42, juce::Colour (120, 116, 136));
        metal.addColour (0.75, juce::Colour (40, 40, 56));
        g.setGradientFill (metal);
        g.fillRoundedRectangle (collar, px (4.0f));
        g.setColour (juce::Colour (12, 10, 18).withAlpha (0.8f));
        g.fillRect (collar.getX(), collar.getY() + px (9.0f), collar.getWidth(), px (1.5f));
        g.fillRect (collar.getX(), collar.getY() + px (19.0f), collar.getWidth(), px (1.5f));
    }

    // Head: a ball grille from y 150 to 340.
    const juce::Rectangle<float> head (cx - px (78.0f), px (150.0f), px (156.0f), px (190.0f));
    juce::Path headShape;
    headShape.addRoundedRectangle (head.getX(), head.getY(), head.getWidth(), head.getHeight(), px (78.0f), px (70.0f));

    {
        juce::ColourGradient shade (juce::Colour (150, 146, 170), cx - px (35.0f), px (200.0f),
                                    juce::Colour (18, 16, 28), cx + px (90.0f), px (345.0f), true);
        shade.addColour (0.45, juce::Colour (70, 66, 92));
        g.setGradientFill (shade);
        g.fillPath (headShape);

        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (headShape);

        // Woven mesh.
        g.setColour (juce::Colour (10, 8, 16).withAlpha (0.55f));
        const auto pitch = px (5.0f);

        for (auto offset = -head.getHeight(); offset < head.getWidth() + head.getHeight(); offset += pitch)
        {
            g.drawLine (head.getX() + offset, head.getY(), head.getX() + offset - head.getHeight(), head.getBottom(),
                        px (1.1f));
            g.drawLine (head.getX() + offset, head.getY(), head.getX() + offset + head.getHeight(), head.getBottom(),
                        px (1.1f));
        }

        // Coloured light from the beams on either side of the ball.
        juce::ColourGradient leftLight (violetLight.withAlpha (0.55f), head.getX(), head.getCentreY(),
                                        violetLight.withAlpha (0.0f), head.getCentreX(), head.getCentreY(), false);
        g.setGradientFill (leftLight);
        g.fillRect (head);
        juce::ColourGradient rightLight (blueLight.withAlpha (0.0f), head.getCentreX(), head.getCentreY(),
                                         blueLight.withAlpha (0.6f), head.getRight(), head.getCentreY(), false);
        g.setGradientFill (rightLight);
        g.fillRect (head);

        // Sphere-like falloff towards the rim, then a soft specular highlight.
        juce::ColourGradient rim (juce::Colours::transparentBlack, cx, px (238.0f),
                                  juce::Colour (8, 6, 14).withAlpha (0.7f), cx + px (100.0f), px (238.0f), true);
        rim.addColour (0.6, juce::Colours::transparentBlack);
        g.setGradientFill (rim);
        g.fillRect (head);

        juce::ColourGradient highlight (juce::Colours::white.withAlpha (0.38f), cx - px (28.0f), px (192.0f),
                                   juce::Colours::white.withAlpha (0.0f), cx + px (20.0f), px (192.0f), true);
        highlight.addColour (0.35, juce::Colours::white.withAlpha (0.16f));
        g.setGradientFill (highlight);
        g.fillRect (head);

        // Mid-band ring of the grille.
        g.setColour (juce::Colour (20, 18, 30).withAlpha (0.75f));
        g.fillRect (head.getX(), px (262.0f), head.getWidth(), px (4.0f));
        g.setColour (juce::Colour (210, 206, 226).withAlpha (0.35f));
        g.fillRect (head.getX(), px (266.0f), head.getWidth(), px (1.0f));
    }

    g.setColour (juce::Colour (220, 214, 240).withAlpha (0.5f));
    g.strokePath (headShape, juce::PathStrokeType (px (0.75f)));
}

void paintLettering (juce::Graphics& g, const juce::Font& titleFont, const juce::Font& captionFont)
{
    g.setColour (letteringColour);

    // Three title lines: brand, the word that matters, what it is. Heights are ink heights of
    // capitals; the block fills titleTop..titleBottom.
    struct Line
    {
        const char* text;
        float inkHeight;
        float tracking;
        float gapAfter;
    };

    const Line lines[] = { { "TESSEL", 13.0f, 0.45f, 9.0f }, { "LEAD", 38.0f, 0.08f, 9.5f }, { "COMPRESSOR", 16.0f, 0.32f, 0.0f } };

    auto top = px (titleTop);
    for (const auto& line : lines)
    {
        g.fillPath (placeByInk (textPath (line.text, titleFont, line.tracking), px (micCentreX), top, px (line.inkHeight)));
        top += px (line.inkHeight + line.gapAfter);
    }

    jassert (std::abs (top - px (titleBottom)) < 1.0f);

    // Captions share one baseline: size them by a capital, then place each by its own ink centre.
    const auto capital = textPath ("H", captionFont, 0.0f).getBounds();
    const auto captionDescent = textPath ("g", captionFont, 0.0f).getBounds().getBottom();
    const auto factor = (px (captionBottom) - px (captionTop)) / (captionDescent - capital.getY());

    for (auto [text, centreX] : { std::pair { "Gain", gainCentreX }, { "THRESHOLD", thresholdCentreX }, { "Air", airCentreX } })
    {
        auto path = textPath (text, captionFont, 0.06f);
        path.applyTransform (juce::AffineTransform::scale (factor));
        const auto bounds = path.getBounds();
        path.applyTransform (juce::AffineTransform::translation (
            px (centreX) - bounds.getCentreX(), px (captionTop) - capital.getY() * factor));
        g.fillPath (path);
    }
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;

    if (argc != 4)
    {
        std::cerr << "usage: TesselArtwork <output.png> <title font> <caption font>\n";
        return 2;
    }

    const auto titleFont = loadFont (juce::File (argv[2]));
    const auto captionFont = loadFont (juce::File (argv[3]));

    juce::Image canvas (juce::Image::ARGB, width, height, true);
    paintLight (canvas);

    {
        juce::Graphics g (canvas);
        paintMicrophone (g);
        paintLettering (g, titleFont, captionFont);
    }

    // The PNG must carry no alpha channel: the picture covers the window completely.
    juce::Image rgb (juce::Image::RGB, width, height, false);
    {
        juce::Graphics g (rgb);
        g.drawImageAt (canvas, 0, 0);
    }

    const juce::File output (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    output.deleteFile();
    juce::FileOutputStream stream (output);
    juce::PNGImageFormat png;

    if (! stream.openedOk() || ! png.writeImageToStream (rgb, stream))
    {
        std::cerr << "could not write " << output.getFullPathName() << "\n";
        return 1;
    }

    return 0;
}
