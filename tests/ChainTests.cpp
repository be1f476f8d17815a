#include "dsp/ChainMath.h"
#include "dsp/FilterDesigns.h"
#include "dsp/LevelMath.h"
#include "helpers/ProcessorRig.h"
#include "helpers/ReferenceChain.h"
#include "helpers/Signals.h"

#include <gtest/gtest.h>

using namespace tessel::test;

namespace
{
float reductionDb (float gain) { return -juce::Decibels::gainToDecibels (gain, -1000.0f); }

std::array<float, 5> normalisedShelf (double sampleRate, float air)
{
    const auto c = tessel::dsp::designAirShelf (sampleRate, air);
    return { c.b0, c.b1, c.b2, c.a1, c.a2 };
}

// Magnitudes of the detector's filters at a frequency, from their analog prototypes through the
// bilinear transform (prewarped at the design frequency): Ω is tan (π f / rate) over tan (π f0 / rate).
double prewarped (double frequency, double designFrequency, double rate)
{
    return std::tan (juce::MathConstants<double>::pi * frequency / rate)
         / std::tan (juce::MathConstants<double>::pi * designFrequency / rate);
}

// Second-order high-pass, s² / (s² + s / Q + 1), Q = 1/√2.
double highPassMagnitude (double frequency, double cutoff, double rate)
{
    const auto w = prewarped (frequency, cutoff, rate);
    const auto q = 1.0 / std::sqrt (2.0);
    return w * w / std::sqrt (std::pow (1.0 - w * w, 2.0) + std::pow (w / q, 2.0));
}

// Peak, (s² + s A / Q + 1) / (s² + s / (A Q) + 1), with A² the gain at the centre.
double peakMagnitude (double frequency, double centre, double q, double gainDb, double rate)
{
    const auto w = prewarped (frequency, centre, rate);
    const auto a = std::pow (10.0, gainDb / 40.0);
    const auto real = std::pow (1.0 - w * w, 2.0);
    return std::sqrt ((real + std::pow (w * a / q, 2.0)) / (real + std::pow (w / (a * q), 2.0)));
}

std::array<float, 5> airCoefficientsOf (TesselAudioProcessor& processor)
{
    const auto& c = processor.getAirCoefficients();
    return { c.b0, c.b1, c.b2, c.a1, c.a2 };
}
} // namespace

TEST (GainComputer, SoftKneeAndFullReductionBeyondIt)
{
    // over the threshold in dB -> reduction in dB, from over * (1 - 1 / (1 + 19 (over / 3)^2)).
    // (Levels a hair from the knee's top are left out: there the reduction steps by 0.15 dB.)
    const std::pair<float, float> cases[] = {
        { -10.0f, 0.0f }, { 0.0f, 0.0f }, { 1.0f, 0.6786f }, { 2.0f, 1.7882f }, { 2.99f, 2.8395f }, { 3.01f, 3.01f }, { 4.0f, 4.0f }, { 20.0f, 20.0f },
    };

    for (const auto threshold : { 0.0f, -18.0f, -36.0f })
        for (const auto& [over, expected] : cases)
        {
            const auto magnitude = static_cast<float> (std::pow (10.0, (threshold + over) / 20.0));
            EXPECT_NEAR (reductionDb (tessel::chain::compressorTargetGain (magnitude, threshold)), expected, 2.0e-3f)
                << "threshold " << threshold << ", over " << over;
        }

    // An overshoot of 100 dB or more removes the signal entirely.
    EXPECT_EQ (tessel::chain::compressorTargetGain (1.0e5f, -36.0f), 0.0f);
}

TEST (GainComputer, LimiterBringsPeaksToTheCeilingAndLeavesTheCeilingAlone)
{
    const auto ceiling = tessel::chain::limiterCeilingGain;
    EXPECT_EQ (tessel::chain::limiterTargetGain (ceiling), 1.0f);
    EXPECT_EQ (tessel::chain::limiterTargetGain (0.1f), 1.0f);
    EXPECT_EQ (tessel::chain::limiterTargetGain (1.0f), ceiling);
    EXPECT_NEAR (tessel::chain::limiterTargetGain (2.0f), std::pow (10.0, -6.1206 / 20.0), 1.0e-6);
    // A peak at +99.9 dBFS or above is silenced, as its -100 dB target says.
    EXPECT_EQ (tessel::chain::limiterTargetGain (1.0e6f), 0.0f);

    // Silence and NaN both measure -100 dB, not -200 dB.
    EXPECT_EQ (tessel::dsp::levels::gainToDecibels (0.0f + tessel::chain::levelOffset), -100.0f);
    EXPECT_EQ (tessel::dsp::levels::gainToDecibels (std::numeric_limits<float>::quiet_NaN()), -100.0f);
}

// The engine works in stages over chunks and in channel pairs; every output bit must still be
// what the plain per-sample chain gives.
TEST (Chain, MatchesThePlainPerSampleChainBitForBit)
{
    struct Setting
    {
        float threshold, gain, air;
    };

    struct Case
    {
        Setting setting;
        double rate;
        int numChannels, blockSize;
        double seconds;
    };

    const Setting settings[] = { { 0.0f, 0.0f, 0.0f }, { -6.0f, -1.5f, 20.0f }, { -18.0f, 0.0f, 50.0f }, { -36.0f, -12.0f, 100.0f } };
    // Rates from 22.05 kHz up: below 16 kHz the processor deliberately replaces designs that
    // cannot exist with pass-through filters.
    const double rates[] = { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 };
    const int blockSizes[] = { 1, 7, 256, 257, 512, 4096 };

    // Half a second of every setting, rate and channel count, the block sizes taking turns so
    // the table stays small while each size meets every rate; and a whole minute of vocal.
    std::vector<Case> cases;
    for (const auto& setting : settings)
        for (const auto rate : rates)
            for (const auto numChannels : { 1, 2 })
                cases.push_back ({ setting, rate, numChannels, blockSizes[cases.size() % 6], 0.5 });

    cases.push_back ({ { -18.0f, 0.0f, 50.0f }, 48000.0, 2, 512, 60.0 });

    for (const auto& [setting, rate, numChannels, blockSize, seconds] : cases)
    {
        const auto n = static_cast<int> (rate * seconds);
        Channels input { vocalLike (rate, n, 1.0f, 1) };
        if (numChannels == 2)
            input.push_back (vocalLike (rate, n, 0.7f, 2));

        ProcessorRig rig (numChannels, rate, blockSize);
        rig.set (thresholdID, setting.threshold);
        rig.set (gainID, setting.gain);
        rig.set (airID, setting.air);

        const auto expected = renderReference (input, { rate, setting.threshold, setting.gain, setting.air });
        ASSERT_TRUE (rig.process (input, blockSize) == expected)
            << seconds << " s at " << rate << " Hz, " << numChannels << " channels, blocks of " << blockSize << ", threshold "
            << setting.threshold << ", gain " << setting.gain << ", air " << setting.air;
    }
}

TEST (Chain, PassesAudioUnchangedAtDefaultsDelayedByTheLatencyAtEveryRate)
{
    const double rates[] = { 8000.0, 11025.0, 16000.0, 22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 256000.0, 300000.0, 352800.0, 384000.0 };

    for (const auto rate : rates)
    {
        const auto expectedLatency = static_cast<int> (std::lround (rate * 0.0005));
        ProcessorRig rig (1, rate);
        ASSERT_EQ (rig.processor.getLatencySamples(), expectedLatency) << rate;

        // Well below threshold and ceiling every gain is exactly 1, and the flat shelf's numerator
        // is its denominator: the signal comes out exactly as it went in.
        const auto input = vocalLike (rate, 4000, 0.25f);
        const auto output = rig.processMono (input, 512);

        for (int i = 0; i < expectedLatency; ++i)
            ASSERT_EQ (output[(size_t) i], 0.0f) << rate << " Hz, sample " << i;

        for (size_t i = 0; i + (size_t) expectedLatency < input.size(); ++i)
            ASSERT_EQ (output[i + (size_t) expectedLatency], input[i]) << rate << " Hz, sample " << i;
    }
}

TEST (Chain, MakeUpGainEqualsTheThresholdDepth)
{
    for (const auto threshold : { -36.0f, -20.0f, -6.0f })
    {
        ProcessorRig rig (1, 48000.0);
        rig.set (thresholdID, threshold);

        // -60 dBFS stays below every threshold, so only the make-up gain acts.
        const auto input = sine (1000.0, 48000.0, 4800, 0.001f);
        const auto output = rig.processMono (input);
        const auto makeUp = std::pow (10.0f, -threshold / 20.0f);

        for (size_t i = 0; i + 24 < input.size(); ++i)
            ASSERT_NEAR (output[i + 24], input[i] * makeUp, 1.0e-6f) << threshold << " dB, sample " << i;
    }
}

TEST (Chain, OutputDoesNotDependOnBlockSize)
{
    const auto input = Channels { vocalLike (48000.0, 48000, 1.0f, 3), vocalLike (48000.0, 48000, 0.6f, 4) };

    const auto render = [&] (int blockSize)
    {
        ProcessorRig rig (2, 48000.0, blockSize);
        rig.set (thresholdID, -24.0f);
        rig.set (gainID, -2.0f);
        rig.set (airID, 60.0f);
        return rig.process (input, blockSize);
    };

    const auto whole = render (48000);
    for (const auto blockSize : { 1, 3, 64, 441, 512, 1024 })
        EXPECT_EQ (render (blockSize), whole) << "block size " << blockSize;
}

TEST (Chain, AirShelfIsRedesignedOnlyWhenAirMovesByMoreThanTheTolerance)
{
    ProcessorRig rig (2, 48000.0);
    juce::AudioBuffer<float> buffer (2, 64);

    const std::pair<float, float> steps[] = {
        // Air set -> Air the shelf is designed for afterwards.
        { 50.0f, 50.0f }, { 50.5f, 50.0f }, { 51.0f, 51.0f }, { 50.3f, 51.0f }, { 0.0f, 0.0f }, { 0.7f, 0.0f }, { 100.0f, 100.0f },
    };

    for (const auto& [air, designedFor] : steps)
    {
        rig.set (airID, air);
        buffer.clear();
        rig.processInPlace (buffer);
        EXPECT_EQ (airCoefficientsOf (rig.processor), normalisedShelf (48000.0, designedFor)) << "air " << air;
    }

    // Air 0 leaves the processor's own shelf exactly flat: numerator and denominator are the same.
    rig.set (airID, 0.0f);
    rig.processInPlace (buffer);
    const auto flat = airCoefficientsOf (rig.processor);
    EXPECT_EQ (flat[0], 1.0f);
    EXPECT_EQ (flat[1], flat[3]);
    EXPECT_EQ (flat[2], flat[4]);
}

TEST (Chain, EachInstanceAppliesItsOwnAir)
{
    const auto input = sine (12000.0, 48000.0, 9600, 0.05f);
    const auto rmsDb = [] (const std::vector<float>& x)
    {
        double sum = 0.0;
        for (size_t i = 4800; i < x.size(); ++i)
            sum += (double) x[i] * x[i];
        return 10.0 * std::log10 (sum / double (x.size() - 4800));
    };

    ProcessorRig flat (1, 48000.0), airy (1, 48000.0);
    airy.set (airID, 100.0f);

    const auto boost = rmsDb (airy.processMono (input)) - rmsDb (flat.processMono (input));
    EXPECT_GT (boost, 1.5);
    EXPECT_LT (boost, 2.05);
}

TEST (Chain, SilenceStaysSilentAndReleasesBothEnvelopes)
{
    ProcessorRig rig (2, 48000.0);
    rig.set (thresholdID, -36.0f);
    const auto loud = vocalLike (48000.0, 9600, 1.0f);
    rig.process ({ loud, loud }, 512);
    ASSERT_LT (rig.processor.getMeter (0).compressorEnvelope, 0.5f);

    // Ten seconds of digital silence: the output fades to exact zero and the envelopes recover.
    // (In single precision the compressor's release stalls a few hundred ulps below 1, about
    // 0.004 dB: the step it would take rounds away.)
    const auto out = rig.process ({ std::vector<float> (480000, 0.0f), std::vector<float> (480000, 0.0f) }, 512);
    EXPECT_EQ (out[0].back(), 0.0f);
    EXPECT_NEAR (rig.processor.getMeter (0).compressorEnvelope, 1.0f, 1.0e-3f);
    EXPECT_NEAR (rig.processor.getMeter (0).limiterEnvelope, 1.0f, 1.0e-5f);
}

// The detector hears the input through an 80 Hz high-pass, +6 dB at 2 kHz (Q 1.5) and -4 dB at
// 7 kHz (Q 3). A steady sine well over the threshold is reduced by exactly its detected overshoot
// (instant attack, full reduction beyond the knee), so the deepest reduction gives the detector's
// level: it must match the filters' analytic magnitude at the sine's frequency.
TEST (Chain, DetectorWeightsSteadySinesByTheFiltersMagnitude)
{
    // At 192 kHz a sample lands within 0.005 dB of every sine's crest.
    constexpr double rate = 192000.0;
    constexpr float threshold = -36.0f;
    constexpr float amplitude = 0.5f;

    for (const auto frequency : { 80.0, 2000.0, 7000.0 })
    {
        const auto magnitude = highPassMagnitude (frequency, 80.0, rate) * peakMagnitude (frequency, 2000.0, 1.5, 6.0, rate)
                             * peakMagnitude (frequency, 7000.0, 3.0, -4.0, rate);
        const auto expectedReductionDb = 20.0 * std::log10 (amplitude * magnitude) - threshold;

        ProcessorRig rig (1, rate, 4096);
        rig.set (thresholdID, threshold);
        // Half a second lets the filters settle; the meter then holds the last block's deepest reduction.
        rig.processMono (sine (frequency, rate, (int) rate / 2 + 4096, amplitude), 4096);

        EXPECT_NEAR (rig.processor.getMeter (0).compressorReductionDb, expectedReductionDb, 0.005)
            << frequency << " Hz, detector at " << 20.0 * std::log10 (magnitude) << " dB";
    }
}

// After a loud passage stops, the compressor's gain returns to unity as a one-pole release: its
// distance from unity falls by e^-1 every 0.33 s, at every rate.
TEST (Chain, CompressorReleaseClosesDistanceToUnityByEToTheMinusOneEvery330Milliseconds)
{
    for (const auto rate : { 44100.0, 48000.0, 96000.0 })
    {
        const auto releaseSamples = (int) std::lround (0.33 * rate);
        ProcessorRig rig (1, rate, releaseSamples);
        rig.set (thresholdID, -36.0f);

        // A step down from -6 dBFS to silence, then the envelope at each 0.33 s mark.
        rig.processMono (sine (1000.0, rate, (int) rate / 10, 0.5f), releaseSamples);
        std::vector<double> distance;
        for (int mark = 0; mark < 4; ++mark)
        {
            rig.processMono (std::vector<float> ((size_t) releaseSamples, 0.0f), releaseSamples);
            distance.push_back (1.0 - rig.processor.getMeter (0).compressorEnvelope);
        }

        ASSERT_GT (distance.front(), 0.1) << rate;
        for (size_t k = 1; k < distance.size(); ++k)
            EXPECT_NEAR (distance[k] / distance[k - 1], std::exp (-1.0), 2.0e-3) << rate << " Hz, mark " << k;
    }
}

#if defined(__SSE2__)
// Hosts differ in whether they flush denormals; the sound must not, and the host's own setting
// must come back as it was after every block. Subnormal input and long filter tails give the
// setting something to change.
TEST (Chain, NeitherTheOutputNorTheCallersFlushToZeroDependsOnTheOther)
{
    auto input = vocalLike (48000.0, 24000, 1.0f, 5);
    input.resize (96000, 0.0f);
    for (size_t i = 40000; i < 50000; ++i)
        input[i] = i % 2 == 0 ? 1.0e-39f : -3.0e-40f;

    const auto render = [&] (unsigned int callersFlags)
    {
        ProcessorRig rig (1);
        rig.set (thresholdID, -30.0f);
        rig.set (airID, 80.0f);

        const auto saved = _mm_getcsr();
        const auto callers = (saved & ~0x8040u) | callersFlags;
        _mm_setcsr (callers);
        std::vector<float> output;
        juce::AudioBuffer<float> buffer (1, 512);
        auto blocksThatChangedIt = 0;

        for (size_t start = 0; start < input.size(); start += 512)
        {
            const auto n = (int) std::min<size_t> (512, input.size() - start);
            buffer.setSize (1, n, false, false, true);
            buffer.copyFrom (0, 0, input.data() + start, n);
            rig.processInPlace (buffer);
            // The low six bits are sticky exception flags, which any arithmetic may raise.
            blocksThatChangedIt += (_mm_getcsr() & ~0x3fu) != (callers & ~0x3fu) ? 1 : 0;
            output.insert (output.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + n);
        }

        _mm_setcsr (saved);
        EXPECT_EQ (blocksThatChangedIt, 0) << "caller's flags " << callersFlags;
        return output;
    };

    EXPECT_EQ (render (0u), render (0x8040u));
}
#endif
