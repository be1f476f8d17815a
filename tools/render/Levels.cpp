/*
 * Measures levels in two ways: whole-file totals that are turned into decibels on request, and a
 * trace of at most 1500 points holding a peak and a sum of squares for each stretch of frames.
 * Both can be fed block by block, since each call builds on what earlier ones stored. A trace has
 * to be reset with the file's frame count before frames are added, because that sets how many
 * frames share a point.
 */
#include "Levels.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>

namespace tessel::render
{
void LevelStats::add (const float* samples, int numSamples) noexcept
{
    // Four running sums and peaks rather than one: a single sum waits on its last addition every
    // sample. The order is fixed, so the figures are the same on every machine.
    double sums[4] = {};
    // Each lane starts from the peak so far, so earlier blocks still count in the final maximum;
    // the sums start at zero because they are added to the total.
    float peaks[4] = { peak, peak, peak, peak };
    int i = 0;

    for (; i + 4 <= numSamples; i += 4)
    {
        for (int k = 0; k < 4; ++k)
        {
            const auto x = samples[i + k];
            peaks[k] = std::max (peaks[k], std::abs (x));
            sums[k] += static_cast<double> (x) * x;
        }
    }

    // The last one to three samples go to lane 0: of 10 samples, 8 and 9 end up here.
    for (; i < numSamples; ++i)
    {
        peaks[0] = std::max (peaks[0], std::abs (samples[i]));
        sums[0] += static_cast<double> (samples[i]) * samples[i];
    }

    peak = std::max (std::max (peaks[0], peaks[1]), std::max (peaks[2], peaks[3]));
    sumOfSquares += (sums[0] + sums[1]) + (sums[2] + sums[3]);
    count += numSamples;
}

float LevelStats::peakDb() const noexcept { return juce::Decibels::gainToDecibels (peak); }

float LevelStats::rmsDb() const noexcept
{
    // No samples gives -100 dB, the same floor that gainToDecibels returns for silence, and avoids
    // dividing by zero.
    return count > 0 ? juce::Decibels::gainToDecibels (static_cast<float> (std::sqrt (sumOfSquares / static_cast<double> (count)))) : -100.0f;
}

void Trace::reset (juce::int64 numFrames)
{
    // Rounding up keeps the point count within the limit: 1501 frames give 2 frames per point and
    // 751 points. An empty file still gets one point, so lookups have somewhere to land.
    framesPerPoint = std::max<juce::int64> (1, (numFrames + maximumPoints - 1) / maximumPoints);
    const auto numPoints = static_cast<size_t> (std::max<juce::int64> (1, (numFrames + framesPerPoint - 1) / framesPerPoint));

    for (auto* v : { &inputPeak, &inputSumOfSquares, &outputPeak, &outputSumOfSquares, &compressorReduction, &limiterReduction })
        v->assign (numPoints, 0.0f);
}

int Trace::pointFor (juce::int64 frame) const noexcept
{
    const auto last = static_cast<juce::int64> (inputPeak.size()) - 1;
    // Frames past the announced length are counted in the last point instead of indexing beyond
    // the vectors.
    return static_cast<int> (juce::jlimit<juce::int64> (0, last, frame / framesPerPoint));
}

void Trace::add (std::vector<float>& peaks, std::vector<float>& sumsOfSquares, juce::int64 firstFrame, const float* samples, int numSamples) const noexcept
{
    const auto last = static_cast<int> (peaks.size()) - 1;

    // Point by point rather than sample by sample: one lookup per point.
    for (int i = 0; i < numSamples;)
    {
        const auto point = pointFor (firstFrame + i);
        // With 2 frames per point and a block starting at frame 3, point 1 ends after one sample,
        // (1 + 1) * 2 - 3. The last point takes everything left, so the loop always advances.
        const auto end = point >= last ? numSamples
                                       : static_cast<int> (std::min<juce::int64> (numSamples, (point + 1) * framesPerPoint - firstFrame));
        // Starting from the stored values lets several blocks, or several channels, build up the
        // same point.
        auto peak = peaks[(size_t) point];
        auto sum = sumsOfSquares[(size_t) point];

        for (; i < end; ++i)
        {
            peak = std::max (peak, std::abs (samples[i]));
            sum += samples[i] * samples[i];
        }

        peaks[(size_t) point] = peak;
        sumsOfSquares[(size_t) point] = sum;
    }
}
} // namespace tessel::render
