// Cost of the processor per sample and channel: stereo, 48 kHz, 512-sample blocks, a vocal-like
// signal that keeps both the compressor and the limiter working, Air 50.
#include "formats/juce/PluginProcessor.h"
#include "helpers/Signals.h"

#include <algorithm>
#include <ctime>
#include <cstdio>

// Optional argument: the threshold in dB (default -18).
int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;

    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;
    constexpr int seconds = 60;
    constexpr int numSamples = static_cast<int> (sampleRate) * seconds;
    constexpr int repetitions = 7;

    const std::vector<float> left = tessel::test::vocalLike (sampleRate, numSamples, 1.0f, 1);
    const std::vector<float> right = tessel::test::vocalLike (sampleRate, numSamples, 0.9f, 2);

    TesselAudioProcessor processor;
    const auto setParameter = [&] (const juce::String& id, float value)
    { tessel::setPlainValue (*processor.apvts.getParameter (id), value); };
    const auto threshold = argc > 1 ? juce::String (argv[1]).getFloatValue() : -18.0f;
    setParameter (thresholdID, threshold);
    setParameter (gainID, 0.0f);
    setParameter (airID, 50.0f);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    const auto runOnce = [&]
    {
        processor.prepareToPlay (sampleRate, blockSize);
        float limiterMinimum = 1.0f, compressorMinimum = 1.0f;
        // CPU time of this thread: on a shared machine, time spent preempted is not ours.
        timespec start {}, end {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &start);

        for (int offset = 0; offset < numSamples; offset += blockSize)
        {
            const auto n = std::min (blockSize, numSamples - offset);
            buffer.setSize (2, n, false, false, true);
            buffer.copyFrom (0, 0, left.data() + offset, n);
            buffer.copyFrom (1, 0, right.data() + offset, n);
            processor.processBlock (buffer, midi);
            const auto meter = processor.getMeter (0);
            limiterMinimum = std::min (limiterMinimum, juce::Decibels::decibelsToGain (-meter.limiterReductionDb));
            compressorMinimum = std::min (compressorMinimum, juce::Decibels::decibelsToGain (-meter.compressorReductionDb));
        }

        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &end);
        const auto elapsed = double (end.tv_sec - start.tv_sec) * 1.0e9 + double (end.tv_nsec - start.tv_nsec);
        return std::make_tuple (elapsed / (2.0 * numSamples), compressorMinimum, limiterMinimum);
    };

    runOnce(); // warm-up

    std::vector<double> costs;
    float compressorMinimum = 1.0f, limiterMinimum = 1.0f;
    for (int i = 0; i < repetitions; ++i)
    {
        const auto [cost, compressor, limiter] = runOnce();
        costs.push_back (cost);
        compressorMinimum = compressor;
        limiterMinimum = limiter;
    }

    std::sort (costs.begin(), costs.end());
    const auto minimum = costs.front();
    const auto median = costs[costs.size() / 2];
    const auto realtime = 1.0e9 / (median * 2.0 * sampleRate);

    std::printf ("Tessel Lead Compressor, stereo 48 kHz, %d-sample blocks, %d s vocal-like, threshold %.1f dB, Air 50\n", blockSize, seconds, threshold);
    std::printf ("  deepest gain reduction seen: compressor %.1f dB, limiter %.2f dB\n",
                 juce::Decibels::gainToDecibels (compressorMinimum), juce::Decibels::gainToDecibels (limiterMinimum));
    std::printf ("  ns per sample per channel: min %.2f, median %.2f (%d runs)\n", minimum, median, repetitions);
    std::printf ("  realtime factor (stereo, median): %.0fx\n", realtime);
    return 0;
}
