#pragma once

#include "Levels.h"
#include "Options.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <functional>
#include <vector>

namespace tessel::render
{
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
