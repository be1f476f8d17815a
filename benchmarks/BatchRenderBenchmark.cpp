// Batch rendering on every core against one file after another: 32 one-minute stereo files
// (48 kHz, vocal-like), rendered once with --jobs 1 and once with --jobs 2. Prints the wall
// times and the speed-up. Usage: TesselBatchRenderBenchmark [FILES] [SECONDS] [JOBS]
#include "CommandLine.h"
#include "helpers/Signals.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <iostream>
#include <sstream>

namespace
{
constexpr double sampleRate = 48000.0;

// Channel c takes seed * 2 + c. main passes seeds from 1, so the first file uses 2 and 3, the
// second 4 and 5, and no two channels share a seed.
void writeVocal (const juce::File& file, int seconds, uint32_t seed)
{
    // The count is an int: 60 s gives 2,880,000 samples, and it would overflow past 44,739 s.
    const auto numSamples = static_cast<int> (sampleRate) * seconds;
    juce::AudioBuffer<float> buffer (2, numSamples);

    for (int c = 0; c < 2; ++c)
    {
        const auto signal = tessel::test::vocalLike (sampleRate, numSamples, 0.9f, seed * 2u + static_cast<uint32_t> (c));
        buffer.copyFrom (c, 0, signal.data(), numSamples);
    }

    juce::WavAudioFormat wav;
    // The writer takes over the released stream and finishes the WAV header when it is destroyed
    // on return, so each file is complete before a batch reads it.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (file.createOutputStream().release(), sampleRate, 2, 24, {}, 0));
    writer->writeFromAudioSampleBuffer (buffer, 0, numSamples);
}

double timeBatch (const juce::File& inputs, const juce::File& outputs, int jobs)
{
    // Clears what the previous run wrote, so both runs start without existing outputs.
    outputs.deleteRecursively();
    std::atomic<bool> cancelled { false };
    // The command line's text is collected here rather than printed while the clock runs, and
    // shown only if the batch fails.
    std::ostringstream out, err;
    const juce::StringArray arguments { "--output-dir", outputs.getFullPathName(), "--jobs", juce::String (jobs),
                                        "--threshold", "-20", "--air", "40", inputs.getFullPathName() };

    const auto start = juce::Time::getMillisecondCounterHiRes();
    const auto status = tessel::render::runCommandLine (arguments, out, err, false, cancelled);
    const auto seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;

    // A failed batch has no meaningful time, so the whole program ends here.
    if (status != 0)
    {
        std::cerr << err.str() << out.str();
        std::exit (1);
    }

    return seconds;
}
} // namespace

int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juce;
    const auto files = argc > 1 ? std::atoi (argv[1]) : 32;
    const auto seconds = argc > 2 ? std::atoi (argv[2]) : 60;
    const auto jobs = argc > 3 ? std::atoi (argv[3]) : 2;

    // This only picks an unused name; creating "in" below also creates the parent folder.
    const auto work = juce::File::createTempFile ("tessel-batch-benchmark");
    const auto inputs = work.getChildFile ("in"), outputs = work.getChildFile ("out");
    inputs.createDirectory();

    for (int i = 0; i < files; ++i)
        writeVocal (inputs.getChildFile ("take-" + juce::String (i).paddedLeft ('0', 2) + ".wav"), seconds, static_cast<uint32_t> (i + 1));

    // Both runs render the same inputs, so the folder can go only after the second.
    const auto oneAfterAnother = timeBatch (inputs, outputs, 1);
    const auto together = timeBatch (inputs, outputs, jobs);
    work.deleteRecursively();

    // The speed-up is the first time over the second: 40 s against 20 s prints 2 x, and below 1
    // means the parallel run was slower.
    std::cout << files << " stereo files of " << seconds << " s at 48 kHz, " << std::thread::hardware_concurrency() << " cores\n"
              << "  one after another: " << oneAfterAnother << " s\n"
              << "  " << jobs << " at once:         " << together << " s\n"
              << "  speed-up:          " << oneAfterAnother / together << " x\n";
    return 0;
}
