#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// What the summary and the report say of the levels: whole-file figures, and a picture of fixed
// size over time.
namespace tessel::render
{
struct LevelStats
{
    void add (const float* samples, int numSamples) noexcept;
    float peakDb() const noexcept;
    float rmsDb() const noexcept;

    float peak = 0.0f;
    double sumOfSquares = 0.0;
    juce::int64 count = 0;
};

// Fixed-size picture of the whole file: memory does not grow with its length.
struct Trace
{
    static constexpr int maximumPoints = 1500;

    void reset (juce::int64 numFrames);
    int pointFor (juce::int64 frame) const noexcept;
    // Takes samples starting at a frame into per-point peaks and sums of squares.
    void add (std::vector<float>& peaks, std::vector<float>& sumsOfSquares, juce::int64 firstFrame, const float* samples, int numSamples) const noexcept;

    juce::int64 framesPerPoint = 1;
    std::vector<float> inputPeak, inputSumOfSquares, outputPeak, outputSumOfSquares;
    // Largest reduction in dB within each point, over all channels.
    std::vector<float> compressorReduction, limiterReduction;
};
} // namespace tessel::render
