// Cost of the processor per sample and channel (stereo, 48 kHz, a vocal-like signal that keeps both
// the compressor and the limiter working, Air 50), in one run:
// - in 512-sample blocks, with the deepest reductions and the realtime factor;
// - in blocks of 32 to 4096, each against 4096 (what the engine spends on each block);
// - a settled silence against the vocal, in blocks of 512 and 32;
// - whole tracks with pauses (the demo vocal; a minute of vocal silent half the time) through the
//   engine with silence's shortcut and with the chain always on.
// Every figure is thread CPU time, the median of interleaved repetitions: compare ratios within
// one run, not figures between runs.
//
//   TesselProcessorBenchmark [THRESHOLD]   (default -18 dB)
#if __has_include("formats/juce/PluginProcessor.h")
    #include "formats/juce/PluginProcessor.h"
#else
    #include "PluginProcessor.h"
#endif
#include "dsp/LeadCompressor.h"
#include "helpers/Signals.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int seconds = 60;
constexpr int numSamples = static_cast<int> (sampleRate) * seconds;
constexpr int repetitions = 7;

using Stereo = std::vector<std::vector<float>>;

// CPU time of this thread: on a shared machine, time spent preempted is not ours.
double threadSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return double (t.tv_sec) + double (t.tv_nsec) * 1.0e-9;
}

double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    return v[v.size() / 2];
}

// The engine's shortcut for silence at rest, where this build has one (figures from a build
// without it are the always-on chain's).
template <typename T>
auto setShortcut (T& c, bool enabled, int) -> decltype (c.setRestShortcut (enabled), bool())
{
    c.setRestShortcut (enabled);
    return true;
}

template <typename T>
bool setShortcut (T&, bool, long)
{
    return false;
}

// Something timed: runs a signal through in blocks and returns ns per sample per channel.
struct Timed
{
    std::string name;
    std::function<double()> run;
    std::vector<double> costs = {};
};

// Times `process` over `length` frames of the signal (looped, for a short one) in blocks.
double timeBlocks (const Stereo& signal, int block, const std::function<void (float* const*, int)>& process, int length = 0)
{
    std::vector<float> left ((size_t) block), right ((size_t) block);
    float* const channels[] = { left.data(), right.data() };
    const auto looped = (int) signal[0].size();
    length = length > 0 ? length : looped;
    const auto start = threadSeconds();

    for (int offset = 0; offset < length; offset += block)
    {
        const auto n = std::min (block, length - offset);
        std::copy_n (signal[0].begin() + offset % looped, n, left.begin());
        std::copy_n (signal[1].begin() + offset % looped, n, right.begin());
        process (channels, n);
    }

    return (threadSeconds() - start) * 1.0e9 / (2.0 * length);
}

// The JUCE processor as a host runs it.
struct Processor
{
    explicit Processor (float threshold)
    {
        for (const auto& [id, value] : { std::pair { thresholdID, threshold }, std::pair { gainID, 0.0f }, std::pair { airID, 50.0f } })
            tessel::setPlainValue (*processor.apvts.getParameter (id), value);
    }

    void prepare (int block)
    {
        processor.prepareToPlay (sampleRate, block);
        buffer.setSize (2, block);
    }

    void process (float* const* channels, int n)
    {
        buffer.setDataToReferTo (const_cast<float**> (channels), 2, n);
        processor.processBlock (buffer, midi);
    }

    TesselAudioProcessor processor;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
};

Stereo readDemo()
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (juce::File (TESSEL_DEMO_FILE)));
    if (reader == nullptr)
        return {};

    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    const auto* l = audio.getReadPointer (0);
    const auto* r = audio.getReadPointer (audio.getNumChannels() > 1 ? 1 : 0);
    return { std::vector<float> (l, l + audio.getNumSamples()), std::vector<float> (r, r + audio.getNumSamples()) };
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    // Denormals flushed, as DAWs run their audio threads (the engine then leaves the register be).
    juce::FloatVectorOperations::disableDenormalisedNumberSupport();

    const auto threshold = argc > 1 ? juce::String (argv[1]).getFloatValue() : -18.0f;
    const Stereo vocal { tessel::test::vocalLike (sampleRate, numSamples, 1.0f, 1), tessel::test::vocalLike (sampleRate, numSamples, 0.9f, 2) };
    // Copied into each block from a stretch that stays in the cache, as a host's silence would be.
    const Stereo silence (2, std::vector<float> (8192, 0.0f));

    // Vocal for 10 s, then 10 s of digital silence, three times.
    auto halfSilent = vocal;
    for (auto& channel : halfSilent)
        for (int i = 0; i < numSamples; ++i)
            if ((i / (10 * 48000)) % 2 == 1)
                channel[(size_t) i] = 0.0f;

    const auto demo = readDemo();

    Processor processor (threshold);
    float compressorMinimum = 1.0f, limiterMinimum = 1.0f;

    const auto vocalIn = [&] (int block)
    {
        return [&, block]
        {
            processor.prepare (block);
            return timeBlocks (vocal, block, [&] (float* const* c, int n) { processor.process (c, n); });
        };
    };

    // Silence after the vocal has come to rest (10 s of it, untimed, is far more than it needs).
    const auto silenceIn = [&] (int block)
    {
        return [&, block]
        {
            processor.prepare (block);
            const Stereo settle { std::vector<float> (vocal[0].begin(), vocal[0].begin() + 48000 * 2), std::vector<float> (vocal[1].begin(), vocal[1].begin() + 48000 * 2) };
            timeBlocks (settle, block, [&] (float* const* c, int n) { processor.process (c, n); });
            const Stereo rest (2, std::vector<float> (48000 * 10, 0.0f));
            timeBlocks (rest, block, [&] (float* const* c, int n) { processor.process (c, n); });
            return timeBlocks (silence, block, [&] (float* const* c, int n) { processor.process (c, n); }, numSamples);
        };
    };

    // A track through the engine, in 512-sample blocks, with or without the shortcut.
    auto shortcutKnown = false;
    const auto track = [&] (const Stereo& signal, bool shortcut)
    {
        return [&, shortcut]
        {
            tessel::dsp::LeadCompressor engine;
            engine.prepare (sampleRate, 2, 50.0f);
            engine.setParameters (threshold, 0.0f, 50.0f);
            shortcutKnown = setShortcut (engine, shortcut, 0);
            return timeBlocks (signal, 512, [&] (float* const* c, int n) { engine.process (c, 2, n); });
        };
    };

    std::vector<Timed> timed;
    const int blocks[] = { 32, 64, 128, 512, 4096 };
    for (const auto block : blocks)
        timed.push_back ({ "vocal " + std::to_string (block), vocalIn (block) });
    for (const auto block : { 512, 32 })
        timed.push_back ({ "silence " + std::to_string (block), silenceIn (block) });
    for (const auto shortcut : { true, false })
    {
        const std::string how = shortcut ? " shortcut" : " always on";
        timed.push_back ({ "half-silent" + how, track (halfSilent, shortcut) });
        if (! demo.empty())
            timed.push_back ({ "demo" + how, track (demo, shortcut) });
    }

    // The deepest reductions, from one untimed pass in 512-sample blocks.
    processor.prepare (512);
    timeBlocks (vocal, 512, [&] (float* const* c, int n)
    {
        processor.process (c, n);
        const auto meter = processor.processor.getMeter (0);
        limiterMinimum = std::min (limiterMinimum, juce::Decibels::decibelsToGain (-meter.limiterReductionDb));
        compressorMinimum = std::min (compressorMinimum, juce::Decibels::decibelsToGain (-meter.compressorReductionDb));
    });

    for (auto& t : timed)
        t.run(); // warm-up

    for (int r = 0; r < repetitions; ++r)
        for (auto& t : timed)
            t.costs.push_back (t.run());

    const auto cost = [&] (const std::string& name)
    {
        for (const auto& t : timed)
            if (t.name == name)
                return median (t.costs);
        return 0.0;
    };

    const auto at512 = cost ("vocal 512");
    std::printf ("Tessel Lead Compressor, stereo 48 kHz, %d s vocal-like, threshold %.1f dB, Air 50 (medians of %d interleaved runs)\n",
                 seconds, threshold, repetitions);
    std::printf ("  deepest gain reduction seen: compressor %.1f dB, limiter %.2f dB\n", juce::Decibels::gainToDecibels (compressorMinimum),
                 juce::Decibels::gainToDecibels (limiterMinimum));
    std::printf ("  512-sample blocks: %.2f ns per sample per channel, realtime factor (stereo) %.0fx\n\n", at512, 1.0e9 / (at512 * 2.0 * sampleRate));

    std::printf ("The processor in-process, vocal, ns per sample per channel:\n");
    std::printf ("  %-8s %8s %10s\n", "block", "ns", "/ 4096");
    for (const auto block : blocks)
        std::printf ("  %-8d %8.2f %10.2f\n", block, cost ("vocal " + std::to_string (block)), cost ("vocal " + std::to_string (block)) / cost ("vocal 4096"));

    std::printf ("\nA settled silence against the vocal, in-process:\n");
    for (const auto block : { 512, 32 })
        std::printf ("  blocks of %-5d %6.2f ns against %6.2f: %5.1f %%\n", block, cost ("silence " + std::to_string (block)),
                     cost ("vocal " + std::to_string (block)), 100.0 * cost ("silence " + std::to_string (block)) / cost ("vocal " + std::to_string (block)));

    std::printf ("\nTracks through the engine (LeadCompressor), 512-sample blocks%s:\n",
                 shortcutKnown ? "" : " (this build has no shortcut: both are the chain always on)");
    for (const std::string name : { "half-silent", "demo" })
        if (cost (name + " always on") > 0.0)
            std::printf ("  %-12s %6.2f ns with the shortcut, %6.2f always on: %5.1f %%\n", name.c_str(), cost (name + " shortcut"),
                         cost (name + " always on"), 100.0 * cost (name + " shortcut") / cost (name + " always on"));
    std::printf ("  (half-silent: 10 s of vocal and 10 s of digital silence, three times; demo: demo/vocal-phrase.flac, %.1f s)\n",
                 demo.empty() ? 0.0 : (double) demo[0].size() / sampleRate);
    return 0;
}
