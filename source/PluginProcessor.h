#pragma once

#include "Parameters.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <vector>

class TesselAudioProcessor : public juce::AudioProcessor
{
public:
    // Everything one channel's chain remembers from sample to sample.
    struct ChannelState
    {
        ChannelState();

        // Back to the freshly prepared condition: memories zero, no gain reduction.
        void clear();

        float compressorEnvelope = 1.0f;
        float limiterEnvelope = 1.0f;
        juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear> lookaheadDelay;
        juce::dsp::IIR::Filter<float> airFilter;
        juce::dsp::IIR::Filter<float> detectorHighPass;
        juce::dsp::IIR::Filter<float> detectorPeak2k;
        juce::dsp::IIR::Filter<float> detectorPeak7k;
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

    // Designs the air shelf from the current Air value. Rewrites the shared coefficient object in
    // place, so it never touches the heap and is safe on the audio thread.
    void updateAirFilterCoefficients();

    // Look-ahead in samples; also the latency reported to the host.
    int getLookaheadSamples() const noexcept { return lookaheadSamples; }

    juce::AudioProcessorValueTreeState apvts;
    float currentSampleRate = 44100.0f;
    std::vector<ChannelState> channelStates;
    float lastAirGain = 0.0f;

private:
    using Coefficients = juce::dsp::IIR::Coefficients<float>;

    // Values fixed for the length of one block.
    struct BlockSettings
    {
        float threshold;
        float makeUpGain;
        float outputGain;
        float compressorRelease;
        float limiterRelease;
    };

    void processChannel (float* samples, int numSamples, ChannelState& state, const BlockSettings& settings) noexcept;

    std::atomic<float>& thresholdValue;
    std::atomic<float>& gainValue;
    std::atomic<float>& airValue;

    // One design per filter role, shared by every channel. Created once here so that a redesign
    // only overwrites numbers.
    Coefficients::Ptr airCoefficients;
    Coefficients::Ptr highPassCoefficients;
    Coefficients::Ptr peak2kCoefficients;
    Coefficients::Ptr peak7kCoefficients;

    int lookaheadSamples = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TesselAudioProcessor)
};
