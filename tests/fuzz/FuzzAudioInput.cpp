// Arbitrary bytes as an input file, through exactly what the renderer does with one: InputFile
// opens and probes it (format, channels, rate, truncation), then every frame is read in the
// renderer's chunks. A refusal is a RenderError; anything else (a crash, a hang, a sanitizer
// report, another exception) is a finding.
#include "AudioFiles.h"
#include "FuzzSupport.h"
#include "Options.h"

#include <cstdlib>
#include <unistd.h>

namespace
{
constexpr int framesPerChunk = 4096;
// Headers may promise any length; reading stops here so a tiny file cannot make a run last hours.
constexpr juce::int64 maximumFrames = 1 << 17;

juce::File scratchFile()
{
    static const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                 .getChildFile ("tessel-fuzz-audio-input-" + juce::String (::getpid()));
    return file;
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    tessel::fuzz::initialiseJuce();
    // Made before the handler is registered, so it is destroyed after the handler has run.
    scratchFile();
    std::atexit ([] { scratchFile().deleteFile(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto file = scratchFile();

    if (! file.replaceWithData (data, size))
        return 0;

    try
    {
        tessel::render::InputFile input (file);
        const auto& reader = input.reader();
        TESSEL_FUZZ_CHECK (reader.numChannels == 1 || reader.numChannels == 2);
        TESSEL_FUZZ_CHECK (reader.sampleRate > 0.0);

        juce::AudioBuffer<float> chunk (static_cast<int> (reader.numChannels), framesPerChunk);
        const auto total = std::min (reader.lengthInSamples, maximumFrames);

        for (juce::int64 start = 0; start < total; start += framesPerChunk)
            input.read (chunk, start, static_cast<int> (std::min<juce::int64> (framesPerChunk, total - start)));
    }
    catch (const tessel::render::RenderError&)
    {
    }

    return 0;
}
