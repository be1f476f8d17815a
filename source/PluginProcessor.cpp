/*
 * Connects the host to the engine: it declares the parameters, designs the filters, passes
 * settings and audio to the engine each block, and saves and restores the parameter state. The
 * constructor binds three atomics to raw values inside apvts, which works because apvts is
 * declared before them in the class. Setup and audio processing share one route for the air shelf,
 * while the detector filters depend on the sample rate alone and are designed only in
 * prepareToPlay.
 */
#include "PluginProcessor.h"

#include "PluginEditor.h"
#include "State.h"
#include "dsp/ChainConstants.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>

namespace
{
namespace chain = tessel::chain;
using CoefficientArray = std::array<float, 6>;
using ArrayCoefficients = juce::dsp::IIR::ArrayCoefficients<float>;

// A second-order pass-through, for designs the rate cannot hold.
constexpr CoefficientArray identityDesign { 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f };

// A design frequency at or above Nyquist has no valid bilinear design and would blow up the
// filter; such a filter passes the signal unchanged instead.
template <typename Design>
tessel::dsp::BiquadCoefficients designBelowNyquist (float sampleRate, float frequency, Design&& design)
{
    // The design callable runs only when its frequency fits, so an invalid design is never
    // computed. The comparison is strict: an 8 kHz filter at a 16 kHz rate tests 8000 < 8000,
    // which is false, and becomes the pass-through.
    return tessel::dsp::BiquadCoefficients::fromUnnormalised (frequency < 0.5f * sampleRate ? design() : identityDesign);
}
} // namespace

//==============================================================================
TesselAudioProcessor::TesselAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "PARAMETERS", createParameterLayout()),
      thresholdValue (*apvts.getRawParameterValue (thresholdID)),
      gainValue (*apvts.getRawParameterValue (gainID)),
      airValue (*apvts.getRawParameterValue (airID))
{
}

TesselAudioProcessor::~TesselAudioProcessor() = default;

const juce::String TesselAudioProcessor::getName() const { return "Tessel Lead Compressor"; }

// Static because the constructor calls it while apvts is still being initialised, so it can use no
// instance state.
juce::AudioProcessorValueTreeState::ParameterLayout TesselAudioProcessor::createParameterLayout()
{
    const auto attributes = juce::AudioParameterFloatAttributes()
                                .withLabel ({})
                                .withCategory (juce::AudioProcessorParameter::genericParameter)
                                .withAutomatable (true)
                                .withMeta (false)
                                .withStringFromValueFunction (tessel::parameterValueToText)
                                .withValueFromStringFunction (tessel::parameterTextToValue);

    constexpr float interval = 0.01f;
    // One default serves both ranges: 0 is the top of the decibel range and the bottom of the
    // percent range.
    constexpr float defaultValue = 0.0f;
    // A skew of 1 keeps the range linear, so a host's normalised 0.5 means -18 dB here and 50 in
    // the percent range.
    const juce::NormalisableRange<float> decibelRange { -36.0f, 0.0f, interval, 1.0f, false };
    const juce::NormalisableRange<float> percentRange { 0.0f, 100.0f, interval, 1.0f, false };

    std::vector<std::unique_ptr<juce::RangedAudioParameter>> parameters;
    // The order of these three calls is the parameter order hosts see, and it must stay the same
    // as in tessel::parameters::table.
    parameters.push_back (std::make_unique<tessel::FiniteFloatParameter> (juce::ParameterID { thresholdID, 1 }, thresholdName, decibelRange, defaultValue, attributes));
    parameters.push_back (std::make_unique<tessel::FiniteFloatParameter> (juce::ParameterID { gainID, 1 }, gainName, decibelRange, defaultValue, attributes));
    parameters.push_back (std::make_unique<tessel::FiniteFloatParameter> (juce::ParameterID { airID, 1 }, airName, percentRange, defaultValue, attributes));

    // The layout moves the parameters out of the vector and takes ownership of them.
    return { parameters.begin(), parameters.end() };
}

//==============================================================================
void TesselAudioProcessor::prepareToPlay (double sampleRate, int)
{
    // This must come first: the air shelf below is designed for the rate the engine reports, which
    // would otherwise still be the previous one.
    engine.prepare (sampleRate, getTotalNumInputChannels());
    const auto [highPass, peak2k, peak7k] = designDetectorFilters (sampleRate);
    engine.setDetectorFilters (highPass, peak2k, peak7k);
    updateAirFilterCoefficients (airValue.load (std::memory_order_relaxed));
    // Read after prepare, so the host compensates for the latency of the engine as now configured.
    setLatencySamples (engine.getLatencySamples());
}

void TesselAudioProcessor::releaseResources()
{
    engine.reset();
}

// The caller unpacks the result by position, and all three entries have the same type, so a
// changed order would compile and put filters in the wrong places.
std::array<tessel::dsp::BiquadCoefficients, 3> TesselAudioProcessor::designDetectorFilters (double sampleRate)
{
    const auto rate = static_cast<float> (sampleRate);
    return {
        designBelowNyquist (rate, chain::highPassFrequency, [rate] { return ArrayCoefficients::makeHighPass (rate, chain::highPassFrequency); }),
        designBelowNyquist (rate, chain::peak2kFrequency, [rate]
                            { return ArrayCoefficients::makePeakFilter (rate, chain::peak2kFrequency, chain::peak2kQ, juce::Decibels::decibelsToGain (chain::peak2kGainDb)); }),
        designBelowNyquist (rate, chain::peak7kFrequency, [rate]
                            { return ArrayCoefficients::makePeakFilter (rate, chain::peak7kFrequency, chain::peak7kQ, juce::Decibels::decibelsToGain (chain::peak7kGainDb)); }),
    };
}

// Air scales the shelf's gain in decibels, not as a linear factor: 50 gives half of
// airShelfMaxGainDb, and 0 gives 0 dB, a gain of 1 that leaves the shelf flat.
tessel::dsp::BiquadCoefficients TesselAudioProcessor::designAirShelf (double sampleRate, float air)
{
    const auto rate = static_cast<float> (sampleRate);
    const auto gain = juce::Decibels::decibelsToGain ((air / 100.0f) * chain::airShelfMaxGainDb);
    return designBelowNyquist (rate, chain::airShelfFrequency, [&]
                               { return ArrayCoefficients::makeHighShelf (rate, chain::airShelfFrequency, chain::airShelfQ, gain); });
}

void TesselAudioProcessor::updateAirFilterCoefficients (float air) noexcept
{
    engine.setAirFilter (designAirShelf (engine.getSampleRate(), air));
}

//==============================================================================
void TesselAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // No ScopedNoDenormals: the engine sets flush-to-zero around its own work, and only when the
    // host has not, sparing the two control-register writes a block that most hosts make needless.

    const auto numSamples = buffer.getNumSamples();
    const auto numBufferChannels = buffer.getNumChannels();
    // Both counts are limited to the channels the buffer really has, so no loop or engine call
    // reaches past it.
    const auto numIn = std::min (getTotalNumInputChannels(), numBufferChannels);
    const auto numOut = std::min (getTotalNumOutputChannels(), numBufferChannels);

    // Output channels without an input may hold leftover data, so they are silenced. With one
    // input and two outputs, channel 1 is cleared; with equal counts the loop does nothing.
    for (auto channel = numIn; channel < numOut; ++channel)
        buffer.clear (channel, 0, numSamples);

    // Each value is read once, so the whole block sees one setting.
    const auto air = airValue.load (std::memory_order_relaxed);
    const auto airChange = (air / 100.0f) * chain::airFullScaleGain;

    // The comparison is with the value at the last redesign here, not with the previous block's,
    // so a slow drift adds up until it passes the tolerance instead of being missed.
    if (std::abs (airChange - lastAirGain) > chain::airRedesignTolerance)
    {
        updateAirFilterCoefficients (air);
        lastAirGain = airChange;
    }

    // Relaxed loads are enough, since each atomic is a setting on its own and publishes no other
    // data.
    engine.setThreshold (thresholdValue.load (std::memory_order_relaxed));
    engine.setOutputGain (gainValue.load (std::memory_order_relaxed));
    engine.process (buffer.getArrayOfWritePointers(), numIn, numSamples);
}

//==============================================================================
double TesselAudioProcessor::getTailLengthSeconds() const { return chain::tailSeconds; }
bool TesselAudioProcessor::acceptsMidi() const { return false; }
bool TesselAudioProcessor::producesMidi() const { return false; }
bool TesselAudioProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* TesselAudioProcessor::createEditor()
{
    // The caller takes ownership of the editor.
    return new TesselAudioProcessorEditor (*this, apvts);
}

bool TesselAudioProcessor::hasEditor() const { return true; }

int TesselAudioProcessor::getNumPrograms() { return 1; }
int TesselAudioProcessor::getCurrentProgram() { return 0; }
void TesselAudioProcessor::setCurrentProgram (int) {}
const juce::String TesselAudioProcessor::getProgramName (int) { return {}; }
void TesselAudioProcessor::changeProgramName (int, const juce::String&) {}

//==============================================================================
void TesselAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    tessel::state::write (apvts, destData);
}

// The size check also protects the cast, which would turn a negative size into a huge unsigned
// one.
void TesselAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // A host reports nothing back: a block that cannot be used changes nothing.
    if (sizeInBytes > 0)
        tessel::state::restore (apvts, data, static_cast<size_t> (sizeInBytes));
}

// Any count other than 1 gives stereo, so the result is a layout isBusesLayoutSupported accepts.
juce::AudioProcessor::BusesLayout TesselAudioProcessor::matchingLayout (int numChannels)
{
    const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    return layout;
}

//==============================================================================
bool TesselAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    // Requiring equal sets rejects mono to stereo, and also a disabled input.
    return layouts.getMainInputChannelSet() == output;
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TesselAudioProcessor();
}
