/*
 * Checks the embedded background picture against the window's layout: its file format, where
 * captions and title sit, and how calm the ground under the read-outs is. Every test decodes the
 * picture afresh, and all but the first then judge it by its pixels, finding lettering by colour
 * alone. Layout figures are in window units, so they are doubled, or pixel results halved, before
 * the two are compared.
 */
#include "BinaryData.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// The picture is drawn at twice the window's size; window coordinates are picture / 2.
constexpr int pictureScale = 2;

// Data that cannot be decoded gives an invalid image, whose pixels read as transparent black, so
// the searches for lettering then find none.
juce::Image artwork()
{
    return juce::ImageFileFormat::loadFrom (BinaryData::background_png, static_cast<size_t> (BinaryData::background_pngSize));
}

bool isLettering (juce::Colour c) { return c.getRed() > 200 && c.getGreen() > 200 && c.getBlue() > 200; }

TEST (Artwork, IsA1000By1400RgbPngWithoutAlpha)
{
    const auto* bytes = reinterpret_cast<const unsigned char*> (BinaryData::background_png);
    // The signature (8 bytes), chunk length (4), chunk type (4), header data (13) and checksum (4)
    // make 33 bytes, which covers every index read below.
    ASSERT_GT (BinaryData::background_pngSize, 33);
    EXPECT_EQ (juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes + 12), 4), "IHDR");
    EXPECT_EQ (bytes[24], 8);  // bit depth
    EXPECT_EQ (bytes[25], 2);  // colour type: truecolour, no alpha
    EXPECT_EQ (bytes[28], 0);  // not interlaced

    const auto image = artwork();
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 1000);
    EXPECT_EQ (image.getHeight(), 1400);
    EXPECT_FALSE (image.hasAlphaChannel());
}

TEST (Artwork, CaptionsSitCentredUnderTheKnobs)
{
    const auto image = artwork();

    struct Caption
    {
        const char* text;
        int fromX, toX;  // picture columns searched
        float knobCentreX; // window
    };

    // The column ranges meet without overlapping, so the whole width is searched and no pixel
    // counts for two captions.
    const Caption captions[] = { { "Gain", 0, 300, 101.5f }, { "THRESHOLD", 300, 700, 250.0f }, { "Air", 700, 1000, 398.5f } };

    // Everything white in the caption strip lies in the row y = 566 to 580.
    int rowTop = image.getHeight(), rowBottom = -1;

    for (const auto& caption : captions)
    {
        SCOPED_TRACE (caption.text);
        // Starting with left beyond right means a caption without any lettering fails the
        // ASSERT_GE below.
        int left = image.getWidth(), right = -1;

        for (int y = 1000; y < 1250; ++y)
            for (int x = caption.fromX; x < caption.toX; ++x)
                if (isLettering (image.getPixelAt (x, y)))
                {
                    left = std::min (left, x);
                    right = std::max (right, x);
                    rowTop = std::min (rowTop, y);
                    rowBottom = std::max (rowBottom, y);
                }

        ASSERT_GE (right, left);
        // The right column is inclusive, hence the + 1: columns 200 to 205 give 406 * 0.5 / 2 =
        // 101.5 in the window.
        const auto centre = static_cast<float> (left + right + 1) * 0.5f / pictureScale;
        EXPECT_NEAR (centre, caption.knobCentreX, 1.0f);
    }

    EXPECT_GE (rowTop, 566 * pictureScale);
    EXPECT_LE (rowBottom, 580 * pictureScale);
}

TEST (Artwork, TitleLetteringInTheTopSixth)
{
    const auto image = artwork();
    int top = image.getHeight(), bottom = -1;

    // The search goes past the lowest row allowed (232), so lettering that hangs too low is seen
    // and fails.
    for (int y = 0; y < 280; ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (isLettering (image.getPixelAt (x, y)))
            {
                top = std::min (top, y);
                bottom = std::max (bottom, y);
            }

    ASSERT_GE (bottom, top);
    EXPECT_GE (top, static_cast<int> (29.5f * pictureScale));
    EXPECT_LE (bottom, 116 * pictureScale);
    EXPECT_GT (bottom - top, 60 * pictureScale); // three lines, not one
}

TEST (Artwork, PlainDarkBackgroundWhereReadoutsGo)
{
    const auto image = artwork();

    // Read-out places in window coordinates (the white text needs a calm, dark ground).
    const juce::Rectangle<int> readouts[] = { { 181, 378, 138, 20 }, { 70, 453, 63, 20 }, { 367, 453, 63, 20 } };

    for (const auto& place : readouts)
    {
        SCOPED_TRACE (place.toString());
        // Scales position and size alike: the first place becomes 276 by 40 pixels at (362, 756).
        const auto area = place * pictureScale;
        double sum = 0.0, sumOfSquares = 0.0;
        float brightest = 0.0f;

        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const auto c = image.getPixelAt (x, y);
                const auto luma = 0.2126 * c.getRed() + 0.7152 * c.getGreen() + 0.0722 * c.getBlue();
                sum += luma;
                sumOfSquares += luma * luma;
                brightest = std::max (brightest, c.getBrightness());
            }

        const auto n = static_cast<double> (area.getWidth() * area.getHeight());
        const auto mean = sum / n;
        EXPECT_LT (mean, 60.0);
        // Standard deviation, as the root of the mean square less the squared mean.
        EXPECT_LT (std::sqrt (sumOfSquares / n - mean * mean), 8.0);
        // Catches what the averages hide: one white pixel among 11040 on a flat dark ground adds
        // about 0.02 to the mean and under 2.5 to the deviation.
        EXPECT_LT (brightest, 0.5f);
    }

    // Near-black violet in the corners.
    for (const auto& corner : { juce::Point<int> { 0, 0 }, { 999, 0 }, { 0, 1399 }, { 999, 1399 } })
    {
        const auto c = image.getPixelAt (corner.x, corner.y);
        EXPECT_LT (c.getRed(), 24);
        EXPECT_LT (c.getGreen(), 12);
        EXPECT_LT (c.getBlue(), 40);
        EXPECT_GT (c.getBlue(), c.getGreen());
    }
}
} // namespace
