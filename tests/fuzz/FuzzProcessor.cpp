// The processor driven by arbitrary audio, parameter values (any float a host may send, NaN
// included), block sizes up to 8192 whatever was announced, and lifecycle calls: the output is
// always finite.
#include "FuzzSupport.h"
#include "formats/juce/PluginProcessor.h"

#include <cmath>

namespace
{
const double rates[] = { 8000.0, 11025.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0, 384000.0 };
constexpr int maxBlock = 8192;
// Keeps each input quick to run, so the fuzzer tries many of them.
constexpr int maxSamplesPerInput = 1 << 16;

} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    tessel::fuzz::initialiseJuce();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    tessel::fuzz::Reader reader { data, size };
    const auto setup = reader.take<uint8_t>();
    const auto rate = rates[setup % std::size (rates)];
    const auto channels = (setup & 0x80) != 0 ? 2 : 1;
    const auto announced = 1 + reader.take<uint16_t>() % maxBlock;

    TesselAudioProcessor processor;
    TESSEL_FUZZ_CHECK (processor.setBusesLayout (TesselAudioProcessor::matchingLayout (channels)));
    processor.setRateAndBufferSizeDetails (rate, announced);
    processor.prepareToPlay (rate, announced);

    juce::AudioBuffer<float> buffer (channels, maxBlock);
    juce::MidiBuffer midi;
    auto samplesLeft = maxSamplesPerInput;

    while (! reader.empty() && samplesLeft > 0)
    {
        const auto blockSize = std::min<int> (reader.take<uint16_t>() % (maxBlock + 1), samplesLeft);
        const auto actions = reader.take<uint8_t>();
        auto& parameters = processor.getParameters();

        for (int p = 0; p < 3; ++p)
            if ((actions & (1 << p)) != 0)
                parameters[p]->setValueNotifyingHost (reader.take<float>());

        if ((actions & 0x08) != 0)
            processor.releaseResources();
        if ((actions & 0x10) != 0)
            processor.prepareToPlay (rate, announced);

        // Samples from the input as long as it lasts, then that stretch again.
        buffer.setSize (channels, blockSize, false, false, true);
        const auto* source = reader.data;
        const auto available = reader.size / sizeof (float);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < blockSize; ++i)
            {
                float sample = 0.0f;
                if (available > 0)
                    std::memcpy (&sample, source + sizeof (float) * ((size_t) (c * blockSize + i) % available), sizeof (float));
                buffer.setSample (c, i, sample);
            }
        const auto consumed = std::min (reader.size, (size_t) (channels * blockSize) * sizeof (float));
        reader.data += consumed;
        reader.size -= consumed;

        processor.processBlock (buffer, midi);
        samplesLeft -= blockSize;

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < blockSize; ++i)
                TESSEL_FUZZ_CHECK (std::isfinite (buffer.getSample (c, i)));
    }

    return 0;
}
