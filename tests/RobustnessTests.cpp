#include "helpers/ProcessorRig.h"
#include "helpers/Signals.h"

#include <gtest/gtest.h>

using namespace tessel::test;

namespace
{
bool allFinite (const Channels& channels)
{
    for (const auto& channel : channels)
        for (const auto sample : channel)
            if (! std::isfinite (sample))
                return false;
    return true;
}

double rmsDb (const std::vector<float>& x, size_t from)
{
    double sum = 0.0;
    for (size_t i = from; i < x.size(); ++i)
        sum += (double) x[i] * x[i];
    return 10.0 * std::log10 (sum / double (x.size() - from));
}
} // namespace

TEST (Robustness, NonFiniteInputComesOutAsSilenceAndLeavesTheChainUntouched)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();
    // A lone bad sample, and a run of them across a block boundary.
    const std::vector<int> badPositions = [] {
        std::vector<int> p { 3000 };
        for (int i = 10200; i < 10300; ++i)
            p.push_back (i);
        return p;
    }();

    for (const auto bad : { nan, inf, -inf })
    {
        const auto clean = vocalLike (48000.0, 48000, 0.2f);
        auto dirty = clean, zeroed = clean;
        for (const auto i : badPositions)
        {
            dirty[(size_t) i] = bad;
            zeroed[(size_t) i] = 0.0f;
        }

        const auto render = [] (const std::vector<float>& input)
        {
            ProcessorRig rig (2, 48000.0);
            rig.set (thresholdID, -12.0f);
            rig.set (airID, 50.0f);
            return rig.process ({ input, input }, 512);
        };

        const auto out = render (dirty);
        const auto expected = render (zeroed);
        ASSERT_TRUE (allFinite (out)) << bad;

        // Where a bad sample emerges from the look-ahead there is exact silence; everywhere else
        // the output is what a zero in its place would have given.
        auto reference = expected;
        for (auto& channel : reference)
            for (const auto i : badPositions)
                channel[(size_t) i + 24] = 0.0f;

        EXPECT_EQ (out, reference) << bad;
    }
}

TEST (Robustness, AbsurdlyLoudFiniteInputStaysFiniteAndRecovers)
{
    for (const auto level : { 1.0e30f, std::numeric_limits<float>::max() })
    {
        const auto after = vocalLike (48000.0, 4 * 48000, 0.5f);
        auto input = std::vector<float> (4800, level);
        for (size_t i = 0; i < input.size(); i += 3)
            input[i] = -level;
        input.insert (input.end(), after.begin(), after.end());

        ProcessorRig rig (2, 48000.0);
        rig.set (thresholdID, -20.0f);
        rig.set (airID, 100.0f);
        const auto out = rig.process ({ input, input }, 512);
        ASSERT_TRUE (allFinite (out)) << level;

        // Within a few release times it compresses exactly as a processor that never saw the burst.
        ProcessorRig fresh (2, 48000.0);
        fresh.set (thresholdID, -20.0f);
        fresh.set (airID, 100.0f);
        const auto expected = fresh.process ({ after, after }, 512);

        for (size_t i = 3 * 48000; i < after.size(); ++i)
            ASSERT_NEAR (out[0][i + 4800], expected[0][i], 1.0e-3f) << level << ", sample " << i;
    }
}

TEST (Robustness, AnOverflowInOneChannelLeavesItsPartnerUntouched)
{
    // The channels of a pair share registers and chunks; a reset of one must not reach the other.
    const auto voice = vocalLike (48000.0, 48000, 0.5f, 3);
    auto burst = voice;
    for (size_t i = 1000; i < 3000; ++i)
        burst[i] = (i % 2 == 0 ? 1.0f : -1.0f) * std::numeric_limits<float>::max();

    ProcessorRig rig (2, 48000.0), fresh (2, 48000.0);
    for (auto* r : { &rig, &fresh })
        r->set (thresholdID, -20.0f);

    const auto out = rig.process ({ burst, voice }, 512);
    const auto expected = fresh.process ({ voice, voice }, 512);
    ASSERT_TRUE (allFinite (out));
    EXPECT_EQ (out[1], expected[1]);
}

// The ceiling at these rates is held by the limiter's own test; the latency and the pass-through
// at defaults by the chain's.
TEST (Robustness, EveryRateFrom8kHzTo384kHzPassesAQuietToneAtFullAir)
{
    // Below 16 kHz the air shelf, below 14 kHz the 7 kHz peak, cannot be designed: they must not
    // blow up the chain.
    for (const auto rate : { 8000.0, 11025.0, 12000.0, 14000.0, 15000.0, 16000.0, 22050.0, 44100.0, 96000.0, 192000.0, 384000.0 })
    {
        ProcessorRig quiet (1, rate);
        quiet.set (airID, 100.0f);
        const auto tone = sine (500.0, rate, (int) rate, 0.1f);
        const auto out = quiet.processMono (tone);
        ASSERT_TRUE (allFinite ({ out })) << rate;
        EXPECT_NEAR (rmsDb (out, (size_t) rate / 2), rmsDb (tone, (size_t) rate / 2), 0.25) << rate;
    }
}

TEST (Robustness, MoreChannelsThanPreparedStatesAreSilencedNotOverrun)
{
    ProcessorRig rig (1, 48000.0);
    const auto voice = vocalLike (48000.0, 4800, 0.3f);

    // The host switched to stereo and went on processing without preparing again.
    ASSERT_TRUE (rig.processor.setBusesLayout (layoutFor (2)));
    juce::AudioBuffer<float> buffer (2, 4800);
    for (int c = 0; c < 2; ++c)
        buffer.copyFrom (c, 0, voice.data(), 4800);

    rig.processInPlace (buffer);

    ProcessorRig mono (1, 48000.0);
    const auto expected = mono.processMono (voice, 4800);

    for (int i = 0; i < 4800; ++i)
    {
        ASSERT_EQ (buffer.getSample (0, i), expected[(size_t) i]);
        ASSERT_EQ (buffer.getSample (1, i), 0.0f);
    }
}
