#pragma once

#include "Parameters.h"
#include "dsp/Biquad.h"
#include "dsp/LookaheadDelay.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <vector>

class TesselAudioProcessor : public juce::AudioProcessor
{
public:
    // Everything one channel's chain remembers from sample to sample.
    // The filters keep only their memories; each filter role's coefficients are held once by the
    // processor and shared by every channel.
    struct ChannelState
    {
        // Back to the freshly prepared condition: memories zero, no gain reduction.
        void clear() noexcept;

        float compressorEnvelope = 1.0f;
        float limiterEnvelope = 1.0f;
        tessel::dsp::LookaheadDelay lookaheadDelay;
        tessel::dsp::BiquadState airFilter;
        tessel::dsp::BiquadState detectorHighPass;
        tessel::dsp::BiquadState detectorPeak2k;
        tessel::dsp::BiquadState detectorPeak7k;
    };

    static constexpr int defaultMaximumDelaySamples = 128;
    static constexpr double lookaheadSeconds = 0.0005;
    static constexpr double tailSeconds = 0.33;

    TesselAudioProcessor();
    ~TesselAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    // The accepted layouts: mono in and out, or stereo in and out.
    static BusesLayout matchingLayout (int numChannels);

    // Designs the air shelf from the current Air value. Only numbers change, so it never touches
    // the heap and is safe on the audio thread.
    void updateAirFilterCoefficients();

    const tessel::dsp::BiquadCoefficients& getAirCoefficients() const noexcept { return airCoefficients; }

    // Look-ahead in samples; also the latency reported to the host.
    int getLookaheadSamples() const noexcept { return lookaheadSamples; }

    juce::AudioProcessorValueTreeState apvts;
    float currentSampleRate = 44100.0f;
    std::vector<ChannelState> channelStates;
    float lastAirGain = 0.0f;

private:
    // Values fixed for the length of one block.
    struct BlockSettings
    {
        float threshold;
        float makeUpGain;
        float outputGain;
        float compressorRelease;
        float limiterRelease;
        // Detector magnitudes up to these are known to need no gain reduction.
        float compressorQuietMagnitude;
        float limiterQuietMagnitude;
    };

public:
    // Blocks are worked through in chunks of this many samples, whatever size the host sends.
    static constexpr int pairChunkSize = 256;

    // One chunk of a channel pair between the stages of the chain, interleaved sample by sample.
    struct PairChunk
    {
        alignas (16) float input[pairChunkSize][2];
        alignas (16) float finite[pairChunkSize][2];
        alignas (16) float magnitude[pairChunkSize][2];
        alignas (16) float target[pairChunkSize][2];
        int loud[2 * pairChunkSize];
    };

private:
    void processPair (float* const* channels, ChannelState* const* states, int numSamples, const BlockSettings& settings) noexcept;
    static void recoverIfOverflowed (ChannelState&, float* samples, int numSamples, float poison) noexcept;

    PairChunk pairChunk;
    ChannelState spareState;
    std::array<float, pairChunkSize> spareChannel {};

    std::atomic<float>& thresholdValue;
    std::atomic<float>& gainValue;
    std::atomic<float>& airValue;

    // One design per filter role, shared by every channel.
    tessel::dsp::BiquadCoefficients airCoefficients;
    tessel::dsp::BiquadCoefficients highPassCoefficients;
    tessel::dsp::BiquadCoefficients peak2kCoefficients;
    tessel::dsp::BiquadCoefficients peak7kCoefficients;

    int lookaheadSamples = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TesselAudioProcessor)
};
