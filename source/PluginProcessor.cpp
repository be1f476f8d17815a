#include "PluginProcessor.h"

#include "PluginEditor.h"
#include "dsp/ChainMath.h"
#include "dsp/Lanes.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <string_view>

namespace
{
namespace chain = tessel::chain;

constexpr float airShelfFrequency = 8000.0f;
constexpr float airShelfQ = 0.707f;
constexpr float airShelfMaxGainDb = 2.0f;
// Linear gain of the full +2 dB of air: the scale on which Air moves are judged for a redesign.
constexpr float airFullScaleGain = 1.25892541f;
constexpr float airRedesignTolerance = 0.01f;

constexpr float highPassFrequency = 80.0f;
constexpr float peak2kFrequency = 2000.0f;
constexpr float peak2kQ = 1.5f;
constexpr float peak2kGainDb = 6.0f;
constexpr float peak7kFrequency = 7000.0f;
constexpr float peak7kQ = 3.0f;
constexpr float peak7kGainDb = -4.0f;

constexpr float compressorReleaseSeconds = 0.33f;
constexpr float limiterReleaseSeconds = 0.001f;

using CoefficientArray = std::array<float, 6>;
using ArrayCoefficients = juce::dsp::IIR::ArrayCoefficients<float>;

// A second-order pass-through: keeps the filter's memory size the same as the real designs.
constexpr CoefficientArray identityDesign { 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f };

// A design frequency at or above Nyquist has no valid bilinear design and would blow up the
// filter; such a filter passes the signal unchanged instead.
template <typename Design>
CoefficientArray designBelowNyquist (float sampleRate, float frequency, Design&& design)
{
    if (frequency < 0.5f * sampleRate)
        return design();

    return identityDesign;
}

tessel::dsp::BiquadCoefficients makeAirShelf (float sampleRate, float air)
{
    const auto gain = juce::Decibels::decibelsToGain ((air / 100.0f) * airShelfMaxGainDb);
    return tessel::dsp::BiquadCoefficients::fromUnnormalised (
        designBelowNyquist (sampleRate, airShelfFrequency, [&]
                            { return ArrayCoefficients::makeHighShelf (sampleRate, airShelfFrequency, airShelfQ, gain); }));
}

// Rate-dependent look-ahead; one value serves both the delay and the reported latency so the two
// can never disagree.
int lookaheadForRate (double sampleRate)
{
    const auto samples = sampleRate * TesselAudioProcessor::lookaheadSeconds;

    if (! (samples > 0.0))
        return 0;

    return juce::roundToInt (std::min (samples, 1.0e6));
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
void TesselAudioProcessor::ChannelState::clear() noexcept
{
    compressorEnvelope = 1.0f;
    limiterEnvelope = 1.0f;
    lookaheadDelay.clear();
    airFilter.reset();
    detectorHighPass.reset();
    detectorPeak2k.reset();
    detectorPeak7k.reset();
}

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
    using tessel::dsp::BiquadCoefficients;

    currentSampleRate = static_cast<float> (sampleRate);
    channelStates.resize (static_cast<size_t> (getTotalNumInputChannels()));

    lookaheadSamples = lookaheadForRate (sampleRate);

    // Sized here, never on the audio thread; rates above 256 kHz need more than the default. The
    // ring is as long as a JUCE delay line of that maximum would be, which decides its output bits.
    const auto maximumDelay = std::max (defaultMaximumDelaySamples, lookaheadSamples);
    const auto ringSize = std::max (4, maximumDelay + 1);

    const auto prepareState = [&] (ChannelState& state)
    {
        state.lookaheadDelay.prepare (lookaheadSamples, ringSize);
        state.clear();
    };

    prepareState (spareState);
    for (auto& state : channelStates)
        prepareState (state);

    updateAirFilterCoefficients();

    const auto rate = currentSampleRate;
    highPassCoefficients = BiquadCoefficients::fromUnnormalised (
        designBelowNyquist (rate, highPassFrequency, [rate] { return ArrayCoefficients::makeHighPass (rate, highPassFrequency); }));
    peak2kCoefficients = BiquadCoefficients::fromUnnormalised (
        designBelowNyquist (rate, peak2kFrequency, [rate]
                            { return ArrayCoefficients::makePeakFilter (rate, peak2kFrequency, peak2kQ, juce::Decibels::decibelsToGain (peak2kGainDb)); }));
    peak7kCoefficients = BiquadCoefficients::fromUnnormalised (
        designBelowNyquist (rate, peak7kFrequency, [rate]
                            { return ArrayCoefficients::makePeakFilter (rate, peak7kFrequency, peak7kQ, juce::Decibels::decibelsToGain (peak7kGainDb)); }));

    setLatencySamples (lookaheadSamples);
}

void TesselAudioProcessor::releaseResources()
{
    for (auto& state : channelStates)
        state.clear();

    spareState.clear();
}

void TesselAudioProcessor::updateAirFilterCoefficients()
{
    airCoefficients = makeAirShelf (currentSampleRate, airValue.load (std::memory_order_relaxed));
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

    const auto threshold = thresholdValue.load (std::memory_order_relaxed);
    const auto gainDb = gainValue.load (std::memory_order_relaxed);
    const auto air = airValue.load (std::memory_order_relaxed);
    const auto airChange = (air / 100.0f) * airFullScaleGain;

    const BlockSettings settings { threshold,
                                   juce::Decibels::decibelsToGain (-threshold),
                                   juce::Decibels::decibelsToGain (gainDb),
                                   chain::releaseCoefficient (compressorReleaseSeconds, currentSampleRate),
                                   chain::releaseCoefficient (limiterReleaseSeconds, currentSampleRate),
                                   chain::magnitudeSurelyAtOrBelow (threshold),
                                   chain::magnitudeSurelyAtOrBelow (chain::limiterCeilingDb) };

    if (std::abs (airChange - lastAirGain) > airRedesignTolerance)
    {
        updateAirFilterCoefficients();
        lastAirGain = airChange;
    }

    const auto numProcessed = std::min (numIn, static_cast<int> (channelStates.size()));

    // Channels run in pairs, in the lanes of one register.
    auto channel = 0;

    for (; channel + 1 < numProcessed; channel += 2)
    {
        ChannelState* const states[] = { &channelStates[(size_t) channel], &channelStates[(size_t) channel + 1] };
        float* const samples[] = { buffer.getWritePointer (channel), buffer.getWritePointer (channel + 1) };
        processPair (samples, states, numSamples, settings);
    }

    // A lone channel runs beside a silent spare, which only ever sees and makes zeros.
    if (channel < numProcessed)
    {
        ChannelState* const states[] = { &channelStates[(size_t) channel], &spareState };

        for (int start = 0; start < numSamples; start += pairChunkSize)
        {
            float* const samples[] = { buffer.getWritePointer (channel, start), spareChannel.data() };
            processPair (samples, states, std::min (pairChunkSize, numSamples - start), settings);
        }
    }

    // Channels the host never prepared us for have no state to run on: silence is the only output
    // that cannot exceed the ceiling.
    for (auto unprepared = numProcessed; unprepared < numIn; ++unprepared)
        buffer.clear (unprepared, 0, numSamples);
}

namespace
{
using namespace tessel::dsp::lanes;
using PairChunk = TesselAudioProcessor::PairChunk;

inline __m128 loadPair (const float (&pair)[2]) noexcept
{
    return _mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (pair)));
}

inline void storePair (float (&pair)[2], __m128 v) noexcept
{
    _mm_storel_pi (reinterpret_cast<__m64*> (pair), v);
}

// Input to detector magnitudes: the three detector filters, both channels in lanes.
struct DetectorStage
{
    DetectorStage (const tessel::dsp::BiquadCoefficients& hp, const tessel::dsp::BiquadCoefficients& p2, const tessel::dsp::BiquadCoefficients& p7,
                   TesselAudioProcessor::ChannelState& l, TesselAudioProcessor::ChannelState& r) noexcept
        : left (l), right (r),
          highPass (hp, l.detectorHighPass, r.detectorHighPass),
          peak2k (p2, l.detectorPeak2k, r.detectorPeak2k),
          peak7k (p7, l.detectorPeak7k, r.detectorPeak7k)
    {
    }

    ~DetectorStage()
    {
        highPass.storeInto (left.detectorHighPass, right.detectorHighPass);
        peak2k.storeInto (left.detectorPeak2k, right.detectorPeak2k);
        peak7k.storeInto (left.detectorPeak7k, right.detectorPeak7k);
    }

    void process (PairChunk& chunk, const float* inLeft, const float* inRight, int i) noexcept
    {
        const auto raw = lanes (inLeft[i], inRight[i]);
        // x - x is 0 exactly when x is finite: a non-finite input becomes a silent sample.
        const auto isFinite = _mm_cmpeq_ps (_mm_sub_ps (raw, raw), zero);
        const auto x = _mm_and_ps (isFinite, raw);
        storePair (chunk.input[i], x);
        storePair (chunk.finite[i], isFinite);

        const auto detected = peak7k.process (peak2k.process (highPass.process (x)));
        storePair (chunk.magnitude[i], _mm_add_ps (absolute (detected), offset));
        poison = _mm_add_ps (poison, _mm_sub_ps (detected, detected));
    }

    TesselAudioProcessor::ChannelState& left;
    TesselAudioProcessor::ChannelState& right;
    BiquadLanes highPass, peak2k, peak7k;
    const __m128 zero = _mm_setzero_ps();
    const __m128 offset = broadcast (tessel::chain::levelOffset);
    __m128 poison = _mm_setzero_ps();
};

// Targets: 1 for the clearly quiet samples, measured for the others (gathered first, so the
// measuring loop has no unpredictable branch).
void computeTargets (PairChunk& chunk, int numSamples, float quietMagnitude, float threshold) noexcept
{
    int numLoud = 0;

    for (int i = 0; i < numSamples; ++i)
    {
        chunk.target[i][0] = 1.0f;
        chunk.target[i][1] = 1.0f;
        chunk.loud[numLoud] = 2 * i;
        numLoud += chunk.magnitude[i][0] > quietMagnitude ? 1 : 0;
        chunk.loud[numLoud] = 2 * i + 1;
        numLoud += chunk.magnitude[i][1] > quietMagnitude ? 1 : 0;
    }

    const auto* magnitudes = &chunk.magnitude[0][0];
    auto* targets = &chunk.target[0][0];

    for (int k = 0; k < numLoud; ++k)
    {
        const auto j = chunk.loud[k];
        targets[j] = tessel::chain::compressorTargetGain (tessel::chain::levelOfMagnitude (magnitudes[j]), threshold);
    }
}

// Targets to output: compressor envelope, make-up, shelf, look-ahead delay, limiter, output gain.
struct OutputStage
{
    OutputStage (const tessel::dsp::BiquadCoefficients& airCoefficients, TesselAudioProcessor::ChannelState& l, TesselAudioProcessor::ChannelState& r,
                 float compressorReleaseValue, float limiterReleaseValue, float makeUpValue, float outputGainValue, float limiterQuietValue) noexcept
        : left (l), right (r),
          air (airCoefficients, l.airFilter, r.airFilter),
          compressorEnvelope (lanes (l.compressorEnvelope, r.compressorEnvelope)),
          limiterEnvelope (lanes (l.limiterEnvelope, r.limiterEnvelope)),
          compressorRelease (broadcast (compressorReleaseValue)),
          limiterRelease (broadcast (limiterReleaseValue)),
          makeUp (broadcast (makeUpValue)),
          outputGain (broadcast (outputGainValue)),
          limiterQuiet (broadcast (limiterQuietValue)),
          // The two delays always stand at the same place: they are prepared and advanced together.
          timing (l.lookaheadDelay),
          leftRing (l.lookaheadDelay.getRing()),
          rightRing (r.lookaheadDelay.getRing()),
          position (l.lookaheadDelay.getPosition())
    {
    }

    ~OutputStage()
    {
        left.lookaheadDelay.setPosition (position);
        right.lookaheadDelay.setPosition (position);
        air.storeInto (left.airFilter, right.airFilter);
        left.compressorEnvelope = lane0 (compressorEnvelope);
        right.compressorEnvelope = lane1 (compressorEnvelope);
        left.limiterEnvelope = lane0 (limiterEnvelope);
        right.limiterEnvelope = lane1 (limiterEnvelope);
    }

    void process (const PairChunk& chunk, float* outLeft, float* outRight, int i) noexcept
    {
        compressorEnvelope = followEnvelopeLanes (compressorEnvelope, loadPair (chunk.target[i]), compressorRelease);
        const auto aired = air.process (_mm_mul_ps (_mm_mul_ps (loadPair (chunk.input[i]), compressorEnvelope), makeUp));
        // A non-finite input leaves the delay as exact silence.
        const auto entering = _mm_and_ps (loadPair (chunk.finite[i]), aired);

        leftRing[position] = lane0 (entering);
        rightRing[position] = lane1 (entering);
        const auto [index1, index2] = timing.readIndices (position);
        position = timing.positionAfter (position);
        const auto value1 = lanes (leftRing[index1], rightRing[index1]);
        const auto value2 = lanes (leftRing[index2], rightRing[index2]);
        const auto delayed = _mm_add_ps (value1, _mm_mul_ps (zero, _mm_sub_ps (value2, value1)));

        const auto enteringMagnitude = _mm_add_ps (absolute (entering), offset);
        auto limiterTarget = one;

        if (_mm_movemask_ps (_mm_cmpgt_ps (enteringMagnitude, limiterQuiet)) != 0)
        {
            // Rare: a peak near the ceiling, measured exactly lane by lane.
            const auto measure = [] (float magnitude)
            { return tessel::chain::limiterTargetGain (tessel::chain::levelOfMagnitude (magnitude)); };
            limiterTarget = lanes (measure (lane0 (enteringMagnitude)), measure (lane1 (enteringMagnitude)));
        }

        limiterEnvelope = followEnvelopeLanes (limiterEnvelope, limiterTarget, limiterRelease);
        const auto out = _mm_mul_ps (_mm_mul_ps (delayed, limiterEnvelope), outputGain);
        outLeft[i] = lane0 (out);
        outRight[i] = lane1 (out);
        poison = _mm_add_ps (poison, _mm_sub_ps (aired, aired));
    }

    TesselAudioProcessor::ChannelState& left;
    TesselAudioProcessor::ChannelState& right;
    BiquadLanes air;
    __m128 compressorEnvelope, limiterEnvelope;
    const __m128 compressorRelease, limiterRelease, makeUp, outputGain, limiterQuiet;
    const __m128 zero = _mm_setzero_ps();
    const __m128 one = broadcast (1.0f);
    const __m128 offset = broadcast (tessel::chain::levelOffset);
    __m128 poison = _mm_setzero_ps();
    const tessel::dsp::LookaheadDelay& timing;
    float* const leftRing;
    float* const rightRing;
    int position;
};
} // namespace

// A channel pair over a whole block, in chunks, stage by stage. Every operation is still the
// per-sample chain's, in its order, so the output bits do not change.
void TesselAudioProcessor::processPair (float* const* channels, ChannelState* const* states, int numSamples, const BlockSettings& settings) noexcept
{
    auto& left = *states[0];
    auto& right = *states[1];
    float poisons[2];

    {
        DetectorStage detector (highPassCoefficients, peak2kCoefficients, peak7kCoefficients, left, right);
        OutputStage output (airCoefficients, left, right, settings.compressorRelease, settings.limiterRelease, settings.makeUpGain,
                            settings.outputGain, settings.limiterQuietMagnitude);

        for (int start = 0; start < numSamples; start += pairChunkSize)
        {
            const auto length = std::min (pairChunkSize, numSamples - start);
            auto* chunkLeft = channels[0] + start;
            auto* chunkRight = channels[1] + start;

            for (int i = 0; i < length; ++i)
                detector.process (pairChunk, chunkLeft, chunkRight, i);

            computeTargets (pairChunk, length, settings.compressorQuietMagnitude, settings.threshold);

            for (int i = 0; i < length; ++i)
                output.process (pairChunk, chunkLeft, chunkRight, i);
        }

        const auto poison = _mm_add_ps (detector.poison, output.poison);
        poisons[0] = lane0 (poison);
        poisons[1] = lane1 (poison);
    }

    recoverIfOverflowed (left, channels[0], numSamples, poisons[0]);
    recoverIfOverflowed (right, channels[1], numSamples, poisons[1]);
}

void TesselAudioProcessor::recoverIfOverflowed (ChannelState& state, float* samples, int numSamples, float poison) noexcept
{
    // Absurdly loud but finite input can still overflow a filter. Start the channel afresh rather
    // than let a NaN sit in its memory until the next prepareToPlay.
    if (std::isfinite (poison + state.compressorEnvelope + state.limiterEnvelope))
        return;

    state.clear();

    for (int i = 0; i < numSamples; ++i)
        if (! std::isfinite (samples[i]))
            samples[i] = 0.0f;
}

//==============================================================================
double TesselAudioProcessor::getTailLengthSeconds() const { return tailSeconds; }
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
