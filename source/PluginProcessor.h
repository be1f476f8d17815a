#pragma once

#include "Parameters.h"
#include "dsp/Engine.h"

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

    // The detector's high-pass, 2 kHz and 7 kHz peak filters designed for a rate, in that order
    // (each a pass-through where the rate cannot hold it).
    static std::array<tessel::dsp::BiquadCoefficients, 3> designDetectorFilters (double sampleRate);
    // The air shelf designed for an Air value at a rate (a pass-through where the rate cannot
    // hold an 8 kHz shelf).
    static tessel::dsp::BiquadCoefficients designAirShelf (double sampleRate, float air);

    // The sample rate of the last prepareToPlay (44100 before the first).
    double getPreparedSampleRate() const noexcept { return engine.getSampleRate(); }
    // The air shelf the engine runs with now.
    const tessel::dsp::BiquadCoefficients& getAirCoefficients() const noexcept { return engine.getAirFilter(); }
    // What each channel's chain did in the last block; safe from any thread.
    tessel::dsp::ChannelMeter getMeter (int channel) const noexcept { return engine.getMeter (channel); }
    int getNumPreparedChannels() const noexcept { return engine.getNumChannels(); }

    juce::AudioProcessorValueTreeState apvts;

private:
    // Designs the air shelf for this Air value and hands it to the engine. Only numbers change,
    // so it never touches the heap and is safe on the audio thread.
    void updateAirFilterCoefficients (float air) noexcept;

    tessel::dsp::Engine engine;

    std::atomic<float>& thresholdValue;
    std::atomic<float>& gainValue;
    std::atomic<float>& airValue;

    // The air change value ((Air / 100) × the full shelf's gain) of the last shelf design.
    float lastAirGain = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TesselAudioProcessor)
};
