#include "PluginProcessor.h"

#include "PluginEditor.h"
#include "dsp/ChainMath.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <emmintrin.h>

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

    for (auto& state : channelStates)
    {
        state.lookaheadDelay.prepare (lookaheadSamples, ringSize);
        state.clear();
    }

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

    // Channels run in pairs: two independent chains in one loop keep the CPU's pipelines busy
    // where a single chain would wait on its own recursions.
    auto channel = 0;

    for (; channel + 1 < numProcessed; channel += 2)
    {
        ChannelState* const states[] = { &channelStates[(size_t) channel], &channelStates[(size_t) channel + 1] };

        for (int start = 0; start < numSamples; start += chunkSize)
        {
            float* const samples[] = { buffer.getWritePointer (channel, start), buffer.getWritePointer (channel + 1, start) };
            processPairChunk (samples, states, std::min (chunkSize, numSamples - start), settings);
        }
    }

    if (channel < numProcessed)
    {
        ChannelState* const states[] = { &channelStates[(size_t) channel] };

        for (int start = 0; start < numSamples; start += chunkSize)
        {
            float* const samples[] = { buffer.getWritePointer (channel, start) };
            processChunk<1> (samples, states, std::min (chunkSize, numSamples - start), settings);
        }
    }

    // Channels the host never prepared us for have no state to run on: silence is the only output
    // that cannot exceed the ceiling.
    for (auto unprepared = numProcessed; unprepared < numIn; ++unprepared)
        buffer.clear (unprepared, 0, numSamples);
}

// The chain in stages over a chunk: the detector filters, then the target gains (the only stage
// that needs logarithms, and only for loud samples), then the envelopes, shelf, delay and limiter.
// Each stage keeps every floating-point operation of the per-sample chain in its order, so the
// output is the same to the bit; the channels of a pair run side by side to overlap their
// recursions.
template <int numChannels>
void TesselAudioProcessor::processChunk (float* const* channels, ChannelState* const* states, int numSamples, const BlockSettings& settings) noexcept
{
    auto& s = scratch;
    // Stays 0 while every filter output is finite; turns NaN as soon as one is not.
    float poison[numChannels] = {};

    // Filter memories and coefficients are worked on as local copies: written through pointers
    // the compiler would have to store and reload them around every output sample, which puts
    // memory round trips into the filters' recursions.
    const auto highPass = highPassCoefficients, peak2k = peak2kCoefficients, peak7k = peak7kCoefficients, air = airCoefficients;
    tessel::dsp::BiquadState highPassState[numChannels], peak2kState[numChannels], peak7kState[numChannels], airState[numChannels];

    for (int c = 0; c < numChannels; ++c)
    {
        highPassState[c] = states[c]->detectorHighPass;
        peak2kState[c] = states[c]->detectorPeak2k;
        peak7kState[c] = states[c]->detectorPeak7k;
        airState[c] = states[c]->airFilter;
    }

    for (int i = 0; i < numSamples; ++i)
    {
        for (int c = 0; c < numChannels; ++c)
        {
            const auto raw = channels[c][i];

            // A non-finite input is treated as a silent sample, so it never reaches a filter memory.
            const auto finite = std::isfinite (raw);
            const auto x = finite ? raw : 0.0f;
            s.input[c][i] = x;
            s.inputIsFinite[c][i] = finite;

            auto detected = highPassState[c].process (highPass, x);
            detected = peak2kState[c].process (peak2k, detected);
            detected = peak7kState[c].process (peak7k, detected);

            s.magnitude[c][i] = chain::detectorMagnitude (detected);
            poison[c] += detected - detected;
        }
    }

    // Samples clearly below the threshold need no logarithm; the rest are gathered first so the
    // measuring loop has no unpredictable branch.
    for (int c = 0; c < numChannels; ++c)
    {
        int numLoud = 0;

        for (int i = 0; i < numSamples; ++i)
        {
            s.target[c][i] = 1.0f;
            s.loudSamples[numLoud] = i;
            numLoud += s.magnitude[c][i] > settings.compressorQuietMagnitude ? 1 : 0;
        }

        for (int k = 0; k < numLoud; ++k)
        {
            const auto i = s.loudSamples[k];
            s.target[c][i] = chain::compressorTargetGain (chain::levelOfMagnitude (s.magnitude[c][i]), settings.threshold);
        }
    }

    float compressorEnvelope[numChannels], limiterEnvelope[numChannels];

    for (int c = 0; c < numChannels; ++c)
    {
        compressorEnvelope[c] = states[c]->compressorEnvelope;
        limiterEnvelope[c] = states[c]->limiterEnvelope;
    }

    for (int i = 0; i < numSamples; ++i)
    {
        for (int c = 0; c < numChannels; ++c)
        {
            compressorEnvelope[c] = chain::followEnvelope (compressorEnvelope[c], s.target[c][i], settings.compressorRelease);

            const auto compressed = s.input[c][i] * compressorEnvelope[c] * settings.makeUpGain;
            const auto aired = airState[c].process (air, compressed);
            // ...and it leaves the delay as exact silence.
            const auto entering = s.inputIsFinite[c][i] ? aired : 0.0f;
            const auto delayed = states[c]->lookaheadDelay.pushPop (entering);

            const auto enteringMagnitude = chain::detectorMagnitude (entering);
            const auto limiterTarget = enteringMagnitude <= settings.limiterQuietMagnitude
                                           ? 1.0f
                                           : chain::limiterTargetGain (chain::levelOfMagnitude (enteringMagnitude));
            limiterEnvelope[c] = chain::followEnvelope (limiterEnvelope[c], limiterTarget, settings.limiterRelease);

            channels[c][i] = delayed * limiterEnvelope[c] * settings.outputGain;
            poison[c] += aired - aired;
        }
    }

    for (int c = 0; c < numChannels; ++c)
    {
        auto& state = *states[c];
        state.compressorEnvelope = compressorEnvelope[c];
        state.limiterEnvelope = limiterEnvelope[c];
        state.detectorHighPass = highPassState[c];
        state.detectorPeak2k = peak2kState[c];
        state.detectorPeak7k = peak7kState[c];
        state.airFilter = airState[c];

        recoverIfOverflowed (state, channels[c], numSamples, poison[c]);
    }
}


namespace
{
// Two channels side by side in the lanes of one SSE register (lanes 2 and 3 idle). Each lane does
// exactly the scalar operations in the same order, so the bits do not change; what changes is
// that one instruction serves both channels.
inline __m128 lanes (float a, float b) noexcept { return _mm_setr_ps (a, b, 0.0f, 0.0f); }
inline __m128 broadcast (float a) noexcept { return _mm_set1_ps (a); }
inline float lane0 (__m128 v) noexcept { return _mm_cvtss_f32 (v); }
inline float lane1 (__m128 v) noexcept { return _mm_cvtss_f32 (_mm_shuffle_ps (v, v, _MM_SHUFFLE (1, 1, 1, 1))); }
inline __m128 select (__m128 mask, __m128 ifTrue, __m128 ifFalse) noexcept
{
    return _mm_or_ps (_mm_and_ps (mask, ifTrue), _mm_andnot_ps (mask, ifFalse));
}
inline __m128 absolute (__m128 v) noexcept { return _mm_andnot_ps (_mm_set1_ps (-0.0f), v); }

struct BiquadLanes
{
    BiquadLanes (const tessel::dsp::BiquadCoefficients& c, const tessel::dsp::BiquadState& left, const tessel::dsp::BiquadState& right) noexcept
        : b0 (broadcast (c.b0)), b1 (broadcast (c.b1)), b2 (broadcast (c.b2)), a1 (broadcast (c.a1)), a2 (broadcast (c.a2)),
          s0 (lanes (left.s0, right.s0)), s1 (lanes (left.s1, right.s1))
    {
    }

    __m128 process (__m128 x) noexcept
    {
        const auto out = _mm_add_ps (_mm_mul_ps (b0, x), s0);
        s0 = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (b1, x), _mm_mul_ps (a1, out)), s1);
        s1 = _mm_sub_ps (_mm_mul_ps (b2, x), _mm_mul_ps (a2, out));
        return out;
    }

    void storeInto (tessel::dsp::BiquadState& left, tessel::dsp::BiquadState& right) const noexcept
    {
        left = { lane0 (s0), lane0 (s1) };
        right = { lane1 (s0), lane1 (s1) };
    }

    __m128 b0, b1, b2, a1, a2, s0, s1;
};

inline __m128 followEnvelopeLanes (__m128 envelope, __m128 target, __m128 release) noexcept
{
    const auto released = _mm_add_ps (target, _mm_mul_ps (_mm_sub_ps (envelope, target), release));
    return select (_mm_cmplt_ps (target, envelope), target, released);
}
} // namespace

void TesselAudioProcessor::processPairChunk (float* const* channels, ChannelState* const* states, int numSamples, const BlockSettings& settings) noexcept
{
    auto& s = scratch;
    auto& left = *states[0];
    auto& right = *states[1];
    const auto zero = _mm_setzero_ps();
    const auto offset = broadcast (chain::levelOffset);
    auto poison = zero;

    {
        BiquadLanes highPass (highPassCoefficients, left.detectorHighPass, right.detectorHighPass);
        BiquadLanes peak2k (peak2kCoefficients, left.detectorPeak2k, right.detectorPeak2k);
        BiquadLanes peak7k (peak7kCoefficients, left.detectorPeak7k, right.detectorPeak7k);

        for (int i = 0; i < numSamples; ++i)
        {
            const auto raw = lanes (channels[0][i], channels[1][i]);
            // x - x is 0 exactly when x is finite: a non-finite input becomes a silent sample.
            const auto finite = _mm_cmpeq_ps (_mm_sub_ps (raw, raw), zero);
            const auto x = _mm_and_ps (finite, raw);
            _mm_storel_pi (reinterpret_cast<__m64*> (s.pairInput[i]), x);
            _mm_storel_pi (reinterpret_cast<__m64*> (s.pairFinite[i]), finite);

            const auto detected = peak7k.process (peak2k.process (highPass.process (x)));
            _mm_storel_pi (reinterpret_cast<__m64*> (s.pairMagnitude[i]), _mm_add_ps (absolute (detected), offset));
            poison = _mm_add_ps (poison, _mm_sub_ps (detected, detected));
        }

        highPass.storeInto (left.detectorHighPass, right.detectorHighPass);
        peak2k.storeInto (left.detectorPeak2k, right.detectorPeak2k);
        peak7k.storeInto (left.detectorPeak7k, right.detectorPeak7k);
    }

    // Targets: 1 for the clearly quiet samples, measured for the others (gathered first, so the
    // measuring loop has no unpredictable branch).
    {
        int numLoud = 0;
        const auto quiet = settings.compressorQuietMagnitude;

        for (int i = 0; i < numSamples; ++i)
        {
            s.pairTarget[i][0] = 1.0f;
            s.pairTarget[i][1] = 1.0f;
            s.loudSamples[numLoud] = 2 * i;
            numLoud += s.pairMagnitude[i][0] > quiet ? 1 : 0;
            s.loudSamples[numLoud] = 2 * i + 1;
            numLoud += s.pairMagnitude[i][1] > quiet ? 1 : 0;
        }

        auto* magnitudes = &s.pairMagnitude[0][0];
        auto* targets = &s.pairTarget[0][0];

        for (int k = 0; k < numLoud; ++k)
        {
            const auto j = s.loudSamples[k];
            targets[j] = chain::compressorTargetGain (chain::levelOfMagnitude (magnitudes[j]), settings.threshold);
        }
    }

    BiquadLanes airLanes (airCoefficients, left.airFilter, right.airFilter);
    auto compressorEnvelope = lanes (left.compressorEnvelope, right.compressorEnvelope);
    auto limiterEnvelope = lanes (left.limiterEnvelope, right.limiterEnvelope);
    const auto compressorRelease = broadcast (settings.compressorRelease);
    const auto limiterRelease = broadcast (settings.limiterRelease);
    const auto makeUp = broadcast (settings.makeUpGain);
    const auto outputGain = broadcast (settings.outputGain);
    const auto limiterQuiet = broadcast (settings.limiterQuietMagnitude);
    const auto one = broadcast (1.0f);

    // The two delays always stand at the same place (they are prepared, and advanced, together).
    auto& leftDelay = left.lookaheadDelay;
    auto* leftRing = leftDelay.getRing();
    auto* rightRing = right.lookaheadDelay.getRing();
    auto position = leftDelay.getPosition();
    const auto ringSize = leftDelay.getSize();
    const auto delay = leftDelay.getDelay();

    for (int i = 0; i < numSamples; ++i)
    {
        const auto target = _mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (s.pairTarget[i])));
        const auto x = _mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (s.pairInput[i])));
        const auto finite = _mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (s.pairFinite[i])));

        compressorEnvelope = followEnvelopeLanes (compressorEnvelope, target, compressorRelease);
        const auto aired = airLanes.process (_mm_mul_ps (_mm_mul_ps (x, compressorEnvelope), makeUp));
        // ...and it leaves the delay as exact silence.
        const auto entering = _mm_and_ps (finite, aired);

        leftRing[position] = lane0 (entering);
        rightRing[position] = lane1 (entering);
        auto index1 = position + delay;
        auto index2 = index1 + 1;
        if (index1 >= ringSize)
            index1 -= ringSize;
        if (index2 >= ringSize)
            index2 -= ringSize;
        position = position == 0 ? ringSize - 1 : position - 1;
        const auto value1 = lanes (leftRing[index1], rightRing[index1]);
        const auto value2 = lanes (leftRing[index2], rightRing[index2]);
        const auto delayed = _mm_add_ps (value1, _mm_mul_ps (zero, _mm_sub_ps (value2, value1)));

        const auto enteringMagnitude = _mm_add_ps (absolute (entering), offset);
        auto limiterTarget = one;

        if (_mm_movemask_ps (_mm_cmpgt_ps (enteringMagnitude, limiterQuiet)) != 0)
        {
            // Rare: a peak near the ceiling; measured exactly, lane by lane.
            const auto measure = [] (float magnitude)
            { return chain::limiterTargetGain (chain::levelOfMagnitude (magnitude)); };
            limiterTarget = lanes (measure (lane0 (enteringMagnitude)), measure (lane1 (enteringMagnitude)));
        }

        limiterEnvelope = followEnvelopeLanes (limiterEnvelope, limiterTarget, limiterRelease);
        const auto out = _mm_mul_ps (_mm_mul_ps (delayed, limiterEnvelope), outputGain);
        channels[0][i] = lane0 (out);
        channels[1][i] = lane1 (out);
        poison = _mm_add_ps (poison, _mm_sub_ps (aired, aired));
    }

    leftDelay.setPosition (position);
    right.lookaheadDelay.setPosition (position);
    airLanes.storeInto (left.airFilter, right.airFilter);
    left.compressorEnvelope = lane0 (compressorEnvelope);
    right.compressorEnvelope = lane1 (compressorEnvelope);
    left.limiterEnvelope = lane0 (limiterEnvelope);
    right.limiterEnvelope = lane1 (limiterEnvelope);

    const float poisons[] = { lane0 (poison), lane1 (poison) };

    for (int c = 0; c < 2; ++c)
        recoverIfOverflowed (*states[c], channels[c], numSamples, poisons[c]);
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
