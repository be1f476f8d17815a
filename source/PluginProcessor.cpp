#include "PluginProcessor.h"

#include "PluginEditor.h"
#include "dsp/ChainConstants.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <string_view>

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
    return tessel::dsp::BiquadCoefficients::fromUnnormalised (frequency < 0.5f * sampleRate ? design() : identityDesign);
}

// JUCE's XML reader walks past the end of text that is not UTF-8, and never returns from a
// processing instruction followed by text inside an element. Blocks we write hold neither (the
// declaration comes first), so a corrupt block that does is refused before it reaches the reader.
bool isSafeForJucesXmlReader (const void* data, int sizeInBytes)
{
    if (sizeInBytes <= 8)
        return true;

    const auto textBytes = std::min (sizeInBytes - 8, (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4)));

    if (textBytes <= 0)
        return true;

    const auto* text = static_cast<const char*> (data) + 8;

    if (! juce::CharPointer_UTF8::isValidString (text, textBytes))
        return false;

    std::string_view view (text, (size_t) textBytes);
    view = view.substr (0, view.find ('\0'));
    const auto firstTag = view.find ('<');

    if (firstTag == std::string_view::npos)
        return true;

    const auto afterDeclaration = view.compare (firstTag, 2, "<?") == 0 ? firstTag + 2 : firstTag;
    return view.find ("<?", afterDeclaration) == std::string_view::npos;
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
    constexpr float defaultValue = 0.0f;
    const juce::NormalisableRange<float> decibelRange { -36.0f, 0.0f, interval, 1.0f, false };
    const juce::NormalisableRange<float> percentRange { 0.0f, 100.0f, interval, 1.0f, false };

    std::vector<std::unique_ptr<juce::RangedAudioParameter>> parameters;
    parameters.push_back (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { thresholdID, 1 }, thresholdName, decibelRange, defaultValue, attributes));
    parameters.push_back (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { gainID, 1 }, gainName, decibelRange, defaultValue, attributes));
    parameters.push_back (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { airID, 1 }, airName, percentRange, defaultValue, attributes));

    return { parameters.begin(), parameters.end() };
}

//==============================================================================
void TesselAudioProcessor::prepareToPlay (double sampleRate, int)
{
    const auto rate = static_cast<float> (sampleRate);
    engine.prepare (sampleRate, getTotalNumInputChannels());
    engine.setDetectorFilters (
        designBelowNyquist (rate, chain::highPassFrequency, [rate] { return ArrayCoefficients::makeHighPass (rate, chain::highPassFrequency); }),
        designBelowNyquist (rate, chain::peak2kFrequency, [rate]
                            { return ArrayCoefficients::makePeakFilter (rate, chain::peak2kFrequency, chain::peak2kQ, juce::Decibels::decibelsToGain (chain::peak2kGainDb)); }),
        designBelowNyquist (rate, chain::peak7kFrequency, [rate]
                            { return ArrayCoefficients::makePeakFilter (rate, chain::peak7kFrequency, chain::peak7kQ, juce::Decibels::decibelsToGain (chain::peak7kGainDb)); }));
    updateAirFilterCoefficients (airValue.load (std::memory_order_relaxed));
    setLatencySamples (engine.getLatencySamples());
}

void TesselAudioProcessor::releaseResources()
{
    engine.reset();
}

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
    juce::ScopedNoDenormals noDenormals;

    const auto numSamples = buffer.getNumSamples();
    const auto numBufferChannels = buffer.getNumChannels();
    const auto numIn = std::min (getTotalNumInputChannels(), numBufferChannels);
    const auto numOut = std::min (getTotalNumOutputChannels(), numBufferChannels);

    for (auto channel = numIn; channel < numOut; ++channel)
        buffer.clear (channel, 0, numSamples);

    // Each value is read once, so the whole block sees one setting.
    const auto air = airValue.load (std::memory_order_relaxed);
    const auto airChange = (air / 100.0f) * chain::airFullScaleGain;

    if (std::abs (airChange - lastAirGain) > chain::airRedesignTolerance)
    {
        updateAirFilterCoefficients (air);
        lastAirGain = airChange;
    }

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
    const auto state = apvts.copyState();

    if (const auto xml = state.createXml())
    {
        destData.reset();
        copyXmlToBinary (*xml, destData);
    }
}

void TesselAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (! isSafeForJucesXmlReader (data, sizeInBytes))
        return;

    const auto xml = getXmlFromBinary (data, sizeInBytes);

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (apvts.state.getType().toString()))
        return;

    auto restored = juce::ValueTree::fromXml (*xml);
    static const juce::Identifier idProperty { "id" }, valueProperty { "value" }, paramType { "PARAM" };

    // Missing parameters are appended in ID order, as the value-tree state itself orders them.
    std::vector<juce::RangedAudioParameter*> parameters;

    for (auto* parameter : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            parameters.push_back (ranged);

    std::sort (parameters.begin(), parameters.end(), [] (auto* a, auto* b) { return a->paramID < b->paramID; });

    for (auto* ranged : parameters)
    {
        const auto current = ranged->convertFrom0to1 (ranged->getValue());
        auto found = false;

        for (auto child : restored)
        {
            if (child.getProperty (idProperty).toString() != ranged->paramID)
                continue;

            found = true;

            // A value that reads as NaN would poison the parameter and every block after it.
            if (child.hasProperty (valueProperty) && std::isnan (static_cast<float> (child.getProperty (valueProperty))))
                child.setProperty (valueProperty, current, nullptr);
        }

        // A block that lacks a parameter leaves it where it is rather than at its default.
        if (! found)
            restored.appendChild (juce::ValueTree { paramType, { { idProperty, ranged->paramID }, { valueProperty, current } } }, nullptr);
    }

    apvts.replaceState (restored);
}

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

    return layouts.getMainInputChannelSet() == output;
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TesselAudioProcessor();
}
