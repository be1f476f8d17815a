/*
 * Draws a finished Summary as one picture and packs it as PNG. drawReport cuts the image into
 * rectangles from the outside in and hands them to helpers: two time panels on the left, the
 * static curve and the key figures on the right. For a time panel, drawTimePanel draws the frame
 * and returns the plot area, then drawSeries maps trace values into that area. Both calls need the
 * same top and bottom values, or the curves no longer agree with the grid behind them.
 */
#include "Report.h"

#include "dsp/ChainMath.h"
#include "Renderer.h"

#include <cmath>
#include <optional>

namespace tessel::render
{
namespace
{
// Layout sizes are in pixels. Inside the margins 1552 by 952 remain, and the splits in drawReport
// are worked out from that, so a change here moves every panel.
constexpr int imageWidth = 1600;
constexpr int imageHeight = 1000;
constexpr int margin = 24;
constexpr int axisLeft = 64;   // room for the level labels
constexpr int axisBottom = 34; // room for the time labels
constexpr int legendRowHeight = 20;

// Lowest level the charts show. It is both the bottom of the level axes and the value that
// anything quieter is raised to.
constexpr float floorDb = -60.0f;
// Short-term RMS, smoothed as a level meter would, so syllables read as one level each.
constexpr double rmsWindowSeconds = 0.05;

const juce::Colour background { 0xffffffff };
const juce::Colour panelBackground { 0xfff7f7f9 };
const juce::Colour gridColour { 0xffdcdce2 };
const juce::Colour axisTextColour { 0xff44444c };
const juce::Colour titleColour { 0xff1d1d24 };
const juce::Colour inputColour { 0xff8a8a96 };
const juce::Colour outputColour { 0xffe0701a };
const juce::Colour compressorColour { 0xff2f6fd0 };
const juce::Colour limiterColour { 0xffd0303a };
const juce::Colour curveColour { 0xff2f6fd0 };
const juce::Colour referenceColour { 0xffa0a0aa };

constexpr float titleFontHeight = 26.0f;
constexpr float headingFontHeight = 19.0f;
constexpr float labelFontHeight = 14.0f;
constexpr float textFontHeight = 16.0f;

// JUCE turns a gain of 0 into -100 dB by default, so silence stays finite and then lands on the
// floor of -60. A gain of 0.5 gives about -6 dB.
float levelDb (float gain) { return std::max (floorDb, juce::Decibels::gainToDecibels (gain)); }

// The tick spacing decides the decimals: steps below a second need one, or neighbouring labels
// would read alike. From a minute up the clock form takes over, so 90 gives 1:30 and 3725 gives
// 1:02:05, where the minutes are padded only because an hour stands before them.
juce::String formatTime (double seconds, double step)
{
    if (step < 60.0 && seconds < 60.0)
        return juce::String (seconds, step < 1.0 ? 1 : 0) + " s";

    const auto total = juce::roundToInt (seconds);
    const auto hours = total / 3600, minutes = (total / 60) % 60, secs = total % 60;
    const auto mmss = juce::String (minutes).paddedLeft ('0', hours > 0 ? 2 : 1) + ":" + juce::String (secs).paddedLeft ('0', 2);
    return hours > 0 ? juce::String (hours) + ":" + mmss : mmss;
}

// Picks the smallest step that cuts the duration into at most ten intervals. For 95 seconds, a
// step of 5 would give 19 intervals, so 10 is chosen with 9.5. A duration of 0 takes the first
// step, and above 72000 seconds the steps run out and four hours is used.
double timeStep (double duration)
{
    constexpr double steps[] = { 0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200 };
    constexpr double maximumTicks = 10.0;

    for (const auto step : steps)
        if (duration / step <= maximumTicks)
            return step;

    return 14400.0;
}

// One legend row. filled chooses a block as the swatch, to match an area in the plot, instead of a
// thin bar, to match a line.
struct Legend
{
    juce::String name;
    juce::Colour colour;
    bool filled;
};

// The box sits 8 pixels inside the top right corner of the rectangle it is given and grows with
// the number of entries: two make it 48 pixels high, four 88. Callers that want it lower pass a
// rectangle whose top has been moved down.
void drawLegend (juce::Graphics& g, juce::Rectangle<int> plot, std::initializer_list<Legend> entries)
{
    constexpr int swatchWidth = 22, padding = 8, width = 180;
    auto box = juce::Rectangle<int> (plot.getRight() - width - padding, plot.getY() + padding, width,
                                     static_cast<int> (entries.size()) * legendRowHeight + padding);
    g.setColour (background.withAlpha (0.9f));
    g.fillRect (box);
    g.setColour (gridColour);
    g.drawRect (box);

    auto row = box.reduced (padding / 2).withHeight (legendRowHeight);
    g.setFont (labelFontHeight);

    for (const auto& entry : entries)
    {
        // In a row 20 pixels high, a filled swatch keeps 12 of them. The other kind is trimmed to
        // 4 here and then drawn as a bar of 3.
        const auto swatch = row.withWidth (swatchWidth).reduced (0, entry.filled ? 4 : 8).toFloat();
        g.setColour (entry.colour);

        if (entry.filled)
            g.fillRect (swatch);
        else
            g.fillRect (swatch.withSizeKeepingCentre (swatch.getWidth(), 3.0f));

        g.setColour (axisTextColour);
        g.drawText (entry.name, row.withTrimmedLeft (swatchWidth + padding), juce::Justification::centredLeft);
        row.translate (0, legendRowHeight);
    }
}

// A panel with a heading, a value grid on the left and a time axis below; returns the plot area.
juce::Rectangle<int> drawTimePanel (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& heading,
                                    float top, float bottom, float gridStep, const juce::String& unit, double duration)
{
    g.setColour (titleColour);
    g.setFont (juce::Font (headingFontHeight, juce::Font::bold));
    g.drawText (heading, area.removeFromTop (28), juce::Justification::centredLeft);

    // The strips cut off here hold the value labels on the left and the time labels below, which
    // is why those are placed relative to area and to the bottom of plot.
    auto plot = area.withTrimmedLeft (axisLeft).withTrimmedBottom (axisBottom);
    g.setColour (panelBackground);
    g.fillRect (plot);

    g.setFont (labelFontHeight);

    // The small tolerance keeps the bottom grid line when repeated subtraction of a step such as
    // 100 / 6 ends slightly below the bottom value.
    for (auto value = top; value >= bottom - 0.01f; value -= gridStep)
    {
        const auto y = juce::jmap (value, top, bottom, static_cast<float> (plot.getY()), static_cast<float> (plot.getBottom()));
        g.setColour (gridColour);
        g.drawHorizontalLine (juce::roundToInt (y), static_cast<float> (plot.getX()), static_cast<float> (plot.getRight()));
        g.setColour (axisTextColour);
        g.drawText (juce::String (juce::roundToInt (value)) + " " + unit, area.getX(), juce::roundToInt (y) - 9, axisLeft - 6, 18,
                    juce::Justification::centredRight);
    }

    const auto step = timeStep (duration);

    // Adding 0.1 three times gives slightly more than 0.3, so without the tolerance the tick at
    // the end of a 0.3 second file would be lost. A duration of 0 draws no ticks, which also keeps
    // the division below from dividing by zero.
    for (auto t = 0.0; t <= duration + 1e-9 && duration > 0.0; t += step)
    {
        const auto x = plot.getX() + juce::roundToInt (t / duration * plot.getWidth());
        g.setColour (gridColour);
        g.drawVerticalLine (x, static_cast<float> (plot.getY()), static_cast<float> (plot.getBottom()));
        g.setColour (axisTextColour);
        g.drawText (formatTime (t, step), x - 40, plot.getBottom() + 4, 80, 18, juce::Justification::centred);
    }

    g.drawText ("time", plot.getX(), plot.getBottom() + 18, plot.getWidth(), 16, juce::Justification::centred);
    return plot;
}

// One value per trace point, mapped across the plot; filled up or down to fillTo when given.
void drawSeries (juce::Graphics& g, juce::Rectangle<int> plot, const std::vector<float>& values, float top, float bottom,
                 juce::Colour colour, std::optional<float> fillTo, float thickness = 1.5f)
{
    if (values.empty())
        return;

    const auto n = values.size();
    // The half step puts a value in the middle of its share of the width: with four values the
    // first lies at one eighth of the plot, not on its left edge.
    const auto xOf = [&] (size_t i) { return plot.getX() + (static_cast<float> (i) + 0.5f) / static_cast<float> (n) * plot.getWidth(); };
    // The level axis runs from 0 at the top down to -60, so top is the larger number. jlimit needs
    // its lower bound first, hence min and max; values off the scale are drawn along the edge.
    const auto yOf = [&] (float v) { return juce::jmap (juce::jlimit (std::min (top, bottom), std::max (top, bottom), v), top, bottom,
                                                        static_cast<float> (plot.getY()), static_cast<float> (plot.getBottom())); };

    juce::Path path;
    path.startNewSubPath (xOf (0), yOf (values[0]));

    for (size_t i = 1; i < n; ++i)
        path.lineTo (xOf (i), yOf (values[i]));

    // To fill, the outline drops from the last point to the fillTo level, runs back below the
    // first point and closes. Without a level the path stays open and is stroked, and only then
    // does thickness matter.
    if (fillTo.has_value())
    {
        path.lineTo (xOf (n - 1), yOf (*fillTo));
        path.lineTo (xOf (0), yOf (*fillTo));
        path.closeSubPath();
        g.setColour (colour);
        g.fillPath (path);
    }
    else
    {
        g.setColour (colour);
        g.strokePath (path, juce::PathStrokeType (thickness, juce::PathStrokeType::curved));
    }
}

std::vector<float> smoothedRmsDb (const std::vector<float>& sumsOfSquares, const Summary& summary)
{
    const auto framesPerPoint = static_cast<double> (summary.trace.framesPerPoint);
    // Window length in trace points. At 48000 Hz and, say, 480 frames per point, 0.05 seconds is
    // 2400 frames or 5 points. In a long file one point can span far more than the window; the
    // quotient then rounds to 0 and is raised to 1.
    const auto window = std::max<size_t> (1, static_cast<size_t> (std::lround (rmsWindowSeconds * summary.sampleRate / framesPerPoint)));
    // render adds every channel into the same sums, so the divisor has to count samples of all
    // channels.
    const auto samplesPerPoint = framesPerPoint * summary.numChannels;
    std::vector<float> out (sumsOfSquares.size());
    auto running = 0.0;

    for (size_t i = 0; i < sumsOfSquares.size(); ++i)
    {
        // A running sum over the current point and those before it: each turn adds the newest and
        // drops the one that has left the window, so the cost does not grow with the window.
        running += sumsOfSquares[i];

        if (i >= window)
            running -= sumsOfSquares[i - window];

        // The first points have fewer predecessors than the window holds, so they are divided by
        // what has been summed so far and do not read too low.
        const auto count = static_cast<double> (std::min (i + 1, window)) * samplesPerPoint;
        // Subtracting what was added earlier can leave a tiny negative rest in silence, and the
        // square root of that would not be a number.
        out[i] = levelDb (static_cast<float> (std::sqrt (std::max (0.0, running) / count)));
    }

    return out;
}

std::vector<float> toDb (const std::vector<float>& gains)
{
    std::vector<float> out (gains.size());
    std::transform (gains.begin(), gains.end(), out.begin(), levelDb);
    return out;
}

// Reductions are kept as positive dB, while the reduction panel runs from 0 down to -scale.
std::vector<float> negated (const std::vector<float>& values)
{
    std::vector<float> out (values.size());
    std::transform (values.begin(), values.end(), out.begin(), [] (float v) { return -v; });
    return out;
}

// Steady-state output for a steady detector level, from the chain's own gain law.
float staticOutputDb (float inputDb, const Summary& s)
{
    const auto target = chain::compressorTargetGain (juce::Decibels::decibelsToGain (inputDb, -200.0f), s.threshold);
    // Taking away the negative threshold is the make-up gain. With a threshold of -20, an input of
    // -40 and a target gain of 1, this gives -40 + 0 + 20 = -20 dB.
    const auto compressed = inputDb + juce::Decibels::gainToDecibels (target, -200.0f) - s.threshold;
    // The gain is added after the ceiling, so the curve can rise above the ceiling by that amount.
    return std::min (compressed, chain::limiterCeilingDb) + s.gain;
}

void drawStaticCurve (juce::Graphics& g, juce::Rectangle<int> area, const Summary& s)
{
    g.setColour (titleColour);
    g.setFont (juce::Font (headingFontHeight, juce::Font::bold));
    g.drawText ("Static curve", area.removeFromTop (28), juce::Justification::centredLeft);

    auto plot = area.withTrimmedLeft (axisLeft).withTrimmedBottom (axisBottom);
    // Made square so that a dB is equally long on both axes and the unity line runs at 45 degrees.
    // Both calls measure the old plot, as the assignment comes last.
    plot = plot.withHeight (std::min (plot.getWidth(), plot.getHeight())).withWidth (std::min (plot.getWidth(), plot.getHeight()));
    g.setColour (panelBackground);
    g.fillRect (plot);

    const auto toX = [&] (float db) { return juce::jmap (db, floorDb, 0.0f, static_cast<float> (plot.getX()), static_cast<float> (plot.getRight())); };
    // Only the output is clamped, since a gain setting can push it above 0 dB; the curve then
    // follows the top edge.
    const auto toY = [&] (float db) { return juce::jmap (juce::jlimit (floorDb, 0.0f, db), 0.0f, floorDb, static_cast<float> (plot.getY()), static_cast<float> (plot.getBottom())); };
    constexpr float gridStep = 10.0f;

    g.setFont (labelFontHeight);

    for (auto db = 0.0f; db >= floorDb; db -= gridStep)
    {
        g.setColour (gridColour);
        g.drawHorizontalLine (juce::roundToInt (toY (db)), static_cast<float> (plot.getX()), static_cast<float> (plot.getRight()));
        g.drawVerticalLine (juce::roundToInt (toX (db)), static_cast<float> (plot.getY()), static_cast<float> (plot.getBottom()));
        g.setColour (axisTextColour);
        g.drawText (juce::String (juce::roundToInt (db)), area.getX(), juce::roundToInt (toY (db)) - 9, axisLeft - 6, 18, juce::Justification::centredRight);
        g.drawText (juce::String (juce::roundToInt (db)), juce::roundToInt (toX (db)) - 20, plot.getBottom() + 4, 40, 18, juce::Justification::centred);
    }

    g.drawText ("input level (dBFS)", plot.getX(), plot.getBottom() + 18, plot.getWidth(), 16, juce::Justification::centred);
    {
        // Limits the rotation to this block. The text is laid out level around the pivot and then
        // turned a quarter, so its box is as wide as the plot is high.
        juce::Graphics::ScopedSaveState rotated (g);
        const auto pivot = juce::Point<float> (static_cast<float> (area.getX() + 8), static_cast<float> (plot.getCentreY()));
        g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, pivot.x, pivot.y));
        g.drawText ("output level (dBFS)", juce::roundToInt (pivot.x) - plot.getHeight() / 2, juce::roundToInt (pivot.y) - 8, plot.getHeight(), 16, juce::Justification::centred);
    }

    // Keeps the thick strokes from spilling over the axis labels. It must be paired with
    // restoreState below, before the threshold label is drawn.
    g.saveState();
    g.reduceClipRegion (plot);

    // Unity line: where the output would lie with the plug-in doing nothing.
    juce::Path unity;
    unity.startNewSubPath (toX (floorDb), toY (floorDb));
    unity.lineTo (toX (0.0f), toY (0.0f));
    const float dashes[] = { 6.0f, 5.0f };
    juce::Path dashed;
    juce::PathStrokeType (1.5f).createDashedStroke (dashed, unity, dashes, 2);
    g.setColour (referenceColour);
    g.fillPath (dashed);

    const auto thresholdX = toX (s.threshold);
    g.setColour (compressorColour.withAlpha (0.5f));
    g.drawVerticalLine (juce::roundToInt (thresholdX), static_cast<float> (plot.getY()), static_cast<float> (plot.getBottom()));

    juce::Path curve;
    // On a plot 416 pixels wide, 60 dB gives about 7 pixels per dB, so one step is roughly a third
    // of a pixel and bends in the curve are not cut off.
    constexpr float curveStepDb = 0.05f;

    curve.startNewSubPath (toX (floorDb), toY (staticOutputDb (floorDb, s)));

    for (auto db = floorDb + curveStepDb; db <= 0.0f; db += curveStepDb)
        curve.lineTo (toX (db), toY (staticOutputDb (db, s)));

    g.setColour (curveColour);
    g.strokePath (curve, juce::PathStrokeType (3.0f, juce::PathStrokeType::curved));
    g.restoreState();

    g.setColour (compressorColour);
    g.setFont (labelFontHeight);
    // The label needs 146 pixels beside the line. At -20 dB only about 139 remain on the right, so
    // above -30 it moves to the left.
    const auto labelOnLeft = s.threshold > floorDb / 2.0f;
    g.drawText ("threshold " + juce::String (s.threshold, 1) + " dB",
                juce::Rectangle<int> (juce::roundToInt (thresholdX) + (labelOnLeft ? -146 : 6), plot.getBottom() - 24, 140, 18),
                labelOnLeft ? juce::Justification::centredRight : juce::Justification::centredLeft);

    // Moves the top down so that the legend box, 48 pixels high, ends 24 above the bottom of the
    // plot, just where the threshold label begins.
    drawLegend (g, plot.withTrimmedRight (0).withY (plot.getBottom() - 2 * legendRowHeight - 40).withHeight (2 * legendRowHeight + 16),
                { { "output", curveColour, false }, { "unity (no change)", referenceColour, false } });
}

void drawFacts (juce::Graphics& g, juce::Rectangle<int> area, const Summary& s)
{
    const auto db = [] (float v) { return juce::String (v, 1) + " dBFS"; };
    const std::pair<juce::String, juce::String> rows[] = {
        { "Input", "peak " + db (s.inputLevel.peakDb()) + ",  RMS " + db (s.inputLevel.rmsDb()) },
        { "Output", "peak " + db (s.outputLevel.peakDb()) + ",  RMS " + db (s.outputLevel.rmsDb()) },
        { "Compressor", "up to " + juce::String (s.maximumCompressorReduction, 1) + " dB of reduction" },
        { "Limiter", "up to " + juce::String (s.maximumLimiterReduction, 1) + " dB of reduction" },
    };

    g.setFont (textFontHeight);
    auto row = area.withHeight (24);

    for (const auto& [name, value] : rows)
    {
        g.setColour (titleColour);
        g.drawText (name, row.withWidth (110), juce::Justification::centredLeft);
        g.setColour (axisTextColour);
        g.drawText (value, row.withTrimmedLeft (110), juce::Justification::centredLeft);
        row.translate (0, 26);
    }
}

// Picks the smallest scale that holds the deepest reduction, so 7.5 dB gives an axis down to 12
// and no reduction at all gives 6. Anything deeper than 100 is drawn at the bottom edge by
// drawSeries.
float reductionScale (float maximum)
{
    constexpr float scales[] = { 6.0f, 12.0f, 24.0f, 36.0f, 48.0f, 72.0f, 100.0f };

    for (const auto scale : scales)
        if (maximum <= scale)
            return scale;

    return 100.0f;
}
} // namespace

juce::Image drawReport (const Summary& s)
{
    juce::Image image (juce::Image::RGB, imageWidth, imageHeight, true);
    juce::Graphics g (image);
    g.fillAll (background);

    // The removeFrom calls below each shrink area, so their order is the layout. After the header
    // and its gap, 876 rows are left; the right column takes 480 columns and the time panels keep
    // 1040.
    auto area = image.getBounds().reduced (margin);

    auto header = area.removeFromTop (64);
    g.setColour (titleColour);
    g.setFont (juce::Font (titleFontHeight, juce::Font::bold));
    g.drawText ("Tessel Lead Compressor  |  " + s.input.getFileName(), header.removeFromTop (34), juce::Justification::centredLeft);
    g.setColour (axisTextColour);
    g.setFont (textFontHeight);
    g.drawText ("Threshold " + juce::String (s.threshold, 1) + " dB    Gain " + juce::String (s.gain, 1) + " dB    Air "
                    + juce::String (s.air, 0) + " %        " + (s.numChannels == 1 ? "mono" : "stereo") + ", "
                    + juce::String (juce::roundToInt (s.sampleRate)) + " Hz, " + juce::String (s.durationSeconds(), 1) + " s",
                header, juce::Justification::centredLeft);

    area.removeFromTop (12);
    auto right = area.removeFromRight (480);
    area.removeFromRight (32);

    const auto duration = s.durationSeconds();
    auto levelArea = area.removeFromTop (area.getHeight() * 11 / 20);
    area.removeFromTop (16);

    constexpr float levelGridStep = 10.0f;
    const auto levelPlot = drawTimePanel (g, levelArea, "Level", 0.0f, floorDb, levelGridStep, "dB", duration);
    const auto& trace = s.trace;
    // Input over output, so the lift the make-up gain gives shows in orange above the grey.
    drawSeries (g, levelPlot, toDb (trace.outputPeak), 0.0f, floorDb, outputColour.withAlpha (0.30f), floorDb);
    // Later calls paint over earlier ones, so the translucent peak areas go first and the RMS
    // lines stay readable on top of them.
    drawSeries (g, levelPlot, toDb (trace.inputPeak), 0.0f, floorDb, inputColour.withAlpha (0.35f), floorDb);
    drawSeries (g, levelPlot, smoothedRmsDb (trace.inputSumOfSquares, s), 0.0f, floorDb, inputColour.darker (0.4f), {}, 2.0f);
    drawSeries (g, levelPlot, smoothedRmsDb (trace.outputSumOfSquares, s), 0.0f, floorDb, outputColour, {}, 2.0f);
    drawLegend (g, levelPlot, { { "input peak", inputColour.withAlpha (0.4f), true },
                                { "input RMS", inputColour.darker (0.4f), false },
                                { "output peak", outputColour.withAlpha (0.4f), true },
                                { "output RMS", outputColour, false } });

    // One scale for both reductions, so their depths can be compared directly. It is cut into six
    // grid steps: a scale of 12 gets a line every 2 dB.
    const auto scale = reductionScale (std::max (s.maximumCompressorReduction, s.maximumLimiterReduction));
    const auto reductionGridStep = scale / 6.0f;
    const auto reductionPlot = drawTimePanel (g, area, "Gain reduction", 0.0f, -scale, reductionGridStep, "dB", duration);

    // Hangs from 0 dB, as a gain-reduction meter does.
    drawSeries (g, reductionPlot, negated (trace.compressorReduction), 0.0f, -scale, compressorColour.withAlpha (0.55f), 0.0f);
    drawSeries (g, reductionPlot, negated (trace.limiterReduction), 0.0f, -scale, limiterColour.withAlpha (0.85f), 0.0f);
    // Moved to the bottom of the plot because the areas hang from the top; the box ends exactly on
    // the bottom edge.
    drawLegend (g, reductionPlot.withY (reductionPlot.getBottom() - 2 * legendRowHeight - 16), { { "compressor", compressorColour.withAlpha (0.55f), true },
                                                                                                  { "limiter", limiterColour.withAlpha (0.85f), true } });

    // The height is chosen so that the plot inside comes out square: 480 + 28 + 34 - 64 = 478,
    // which leaves 416 by 416 once heading and labels are taken off.
    drawStaticCurve (g, right.removeFromTop (right.getWidth() + 28 + axisBottom - axisLeft), s);
    right.removeFromTop (24);
    drawFacts (g, right, s);

    return image;
}

juce::MemoryBlock encodePng (const juce::Image& image)
{
    juce::MemoryBlock data;
    juce::MemoryOutputStream stream (data, false);
    juce::PNGImageFormat().writeImageToStream (image, stream);
    // Trims the block to the bytes written. The stream is still alive when data is returned, so
    // its destructor would come too late to do it.
    stream.flush();
    return data;
}
} // namespace tessel::render
