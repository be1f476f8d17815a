#pragma once

#include "Options.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <functional>
#include <vector>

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

struct Summary
{
    juce::File input, output;
    juce::String inputFormat, outputFormat;
    int numChannels = 0;
    double sampleRate = 0.0;
    juce::int64 numFrames = 0;

    float threshold = 0.0f, gain = 0.0f, air = 0.0f;
    int blockSize = 0;
    int latencySamples = 0;
    bool latencyCompensated = true;

    LevelStats inputLevel, outputLevel;
    float maximumCompressorReduction = 0.0f, maximumLimiterReduction = 0.0f;
    // Samples beyond full scale, which an integer file cannot hold.
    juce::int64 clippedSamples = 0;
    bool floatOutput = false;
    Trace trace;

    double secondsTaken = 0.0;
    double durationSeconds() const noexcept { return sampleRate > 0.0 ? static_cast<double> (numFrames) / sampleRate : 0.0; }
    double realtimeFactor() const noexcept { return secondsTaken > 0.0 ? durationSeconds() / secondsTaken : 0.0; }
};

// fraction done, and the length of the audio in seconds.
using ProgressCallback = std::function<void (double fraction, double durationSeconds)>;

// Renders, writes the report and the state, then moves every file into place. Throws UsageError
// or RenderError; on any throw no requested file has been created or replaced.
Summary render (const Options& options, const ProgressCallback& progress, const std::atomic<bool>& cancelled);

// What the summary prints, one fact per line.
juce::String describe (const Summary& summary, const Options& options);
} // namespace tessel::render
