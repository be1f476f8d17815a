#pragma once

#include "parameters/Parameters.h"
#include "dsp/LeadCompressor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

// The plug-in around the engine: parameters, saved state, bus layouts, the editor and the
// latency the host is told; the sound itself is tessel::dsp::Engine's.
class TesselAudioProcessor : public juce::AudioProcessor
{
public:
    TesselAudioProcessor();
    ~TesselAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    // A host's bypass (VST3's bypass parameter): the input delayed by the reported latency,
    // crossfaded in and out, so the track never moves in time.
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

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

    // The sample rate of the last prepareToPlay (44100 before the first).
    double getPreparedSampleRate() const noexcept { return compressor.getSampleRate(); }
    // The air shelf the engine runs with now.
    const tessel::dsp::BiquadCoefficients& getAirCoefficients() const noexcept { return compressor.getAirFilter(); }
    // What each channel's chain did in the last block; safe from any thread.
    tessel::dsp::ChannelMeter getMeter (int channel) const noexcept { return compressor.getMeter (channel); }
    int getNumPreparedChannels() const noexcept { return compressor.getNumChannels(); }

    juce::AudioProcessorValueTreeState apvts;

private:
    void process (juce::AudioBuffer<float>&, bool bypassed) noexcept;

    tessel::dsp::LeadCompressor compressor;

    std::atomic<float>& thresholdValue;
    std::atomic<float>& gainValue;
    std::atomic<float>& airValue;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TesselAudioProcessor)
};
