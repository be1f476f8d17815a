/*
 * Connects the host to the compressor engine. Preparation sets up the engine and then reports its
 * latency; after that, normal and bypassed blocks take one path, which reads the parameter values
 * from atomics, hands them to the engine and lets it work in place on the host's buffer. Saved
 * state goes through the parameter tree, and a successful restore leaves the engine a request that
 * the next block picks up.
 */
#include "formats/juce/PluginProcessor.h"

#include "formats/juce/ProcessorEditor.h"
#include "formats/juce/State.h"
#include "core/ParameterTable.h"
#include "dsp/ChainConstants.h"

namespace chain = tessel::chain;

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

const juce::String TesselAudioProcessor::getName() const { return JucePlugin_Name; }

// Static because it runs while apvts is still being built. The list has to contain the three IDs
// the constructor looks up: getRawParameterValue returns null for an unknown ID, and the result is
// dereferenced at once.
juce::AudioProcessorValueTreeState::ParameterLayout TesselAudioProcessor::createParameterLayout()
{
    auto parameters = tessel::makeParameters();
    return { parameters.begin(), parameters.end() };
}

//==============================================================================
void TesselAudioProcessor::prepareToPlay (double sampleRate, int)
{
    // The current air value goes in with the preparation. Latency is asked for afterwards, so the
    // host is told the figure that belongs to this sample rate.
    compressor.prepare (sampleRate, getTotalNumInputChannels(), airValue.load (std::memory_order_relaxed));
    setLatencySamples (compressor.getLatencySamples());
}

void TesselAudioProcessor::releaseResources()
{
    compressor.reset();
}

//==============================================================================
void TesselAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    process (buffer, false);
}

void TesselAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // Bypassed blocks still pass on parameter values and take a pending exact-air request.
    process (buffer, true);
}

void TesselAudioProcessor::process (juce::AudioBuffer<float>& buffer, bool bypassed) noexcept
{
    // No ScopedNoDenormals: the engine sets flush-to-zero around its own work, and only when the
    // host has not, sparing the two control-register writes a block that most hosts make needless.

    const auto numSamples = buffer.getNumSamples();
    const auto numBufferChannels = buffer.getNumChannels();
    // Limited to the buffer, which may hold fewer channels than the bus layout promises.
    const auto numIn = std::min (getTotalNumInputChannels(), numBufferChannels);
    const auto numOut = std::min (getTotalNumOutputChannels(), numBufferChannels);

    // Outputs without an input may hold leftover data: with one input and two outputs, channel 1
    // is silenced.
    for (auto channel = numIn; channel < numOut; ++channel)
        buffer.clear (channel, 0, numSamples);

    // Each value is read once, so the whole block sees one setting; a restore's request is taken
    // first, so the values read are the restored ones.
    const auto exactAir = compressor.takeExactAirRequest();
    // Relaxed loads keep each value whole but do not tie the three together, so a block may mix
    // settings from slightly different moments.
    compressor.setParameters (thresholdValue.load (std::memory_order_relaxed), gainValue.load (std::memory_order_relaxed),
                              airValue.load (std::memory_order_relaxed), exactAir);
    compressor.setBypassed (bypassed);
    compressor.process (buffer.getArrayOfWritePointers(), numIn, numSamples);
}

//==============================================================================
double TesselAudioProcessor::getTailLengthSeconds() const { return chain::tailSeconds; }
bool TesselAudioProcessor::acceptsMidi() const { return false; }
bool TesselAudioProcessor::producesMidi() const { return false; }
bool TesselAudioProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* TesselAudioProcessor::createEditor()
{
    // The caller owns the editor, which refers back to this processor.
    return new TesselAudioProcessorEditor (*this);
}

bool TesselAudioProcessor::hasEditor() const { return true; }

// One rather than none, because some hosts cope badly with zero programs; the single program has
// no name and ignores changes.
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

void TesselAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // A host reports nothing back: a block that cannot be used changes nothing.
    if (sizeInBytes > 0 && tessel::state::restore (apvts, data, static_cast<size_t> (sizeInBytes)).applied)
        compressor.requestExactAir();
}

juce::AudioProcessor::BusesLayout TesselAudioProcessor::matchingLayout (int numChannels)
{
    // Any count other than 1 gives stereo.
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

    // Equality also limits the input to mono or stereo, and refuses mono in with stereo out.
    return layouts.getMainInputChannelSet() == output;
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TesselAudioProcessor();
}
