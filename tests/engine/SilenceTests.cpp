// Silence at a resting point skips the chain: the output and the meters must be the full chain's,
// bit for bit, through sound, a long silence with every kind of change inside it, and sound again.
#include "dsp/LeadCompressor.h"
#include "helpers/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace
{
using tessel::dsp::LeadCompressor;

uint32_t bitsOf (float x)
{
    uint32_t bits;
    std::memcpy (&bits, &x, sizeof bits);
    return bits;
}

// What happens at a moment of the silent stretch (or of the sound, for the input's oddities).
enum class Event
{
    threshold,   // to -36 dB
    gain,        // to -6 dB
    air,         // to 100 %, a new shelf design
    airNudge,    // by less than the redesign tolerance: no new design
    exactAir,    // a restore's exact design of the Air in force
    bypassOn,
    bypassOff,
    dryGain,     // the bypass's level matched to 0.5
    reset,
    negativeZero, // a block of -0.0 in place of +0.0
    subnormal,    // one subnormal sample
    notANumber    // one NaN sample
};

struct At
{
    double second; // from the start of the silence
    Event event;
};

struct Case
{
    const char* name;
    double rate;
    int channels;
    std::vector<int> blocks; // cycled through
    double silenceSeconds;
    std::vector<At> events;
};

// Sound for a second, the silence, sound for a second. Events in the silence come after the chain
// has come to rest (about 2.5 s after the sound at these settings), so each one leaves it.
const std::vector<Case>& cases()
{
    static const std::vector<Case> table {
        { "44k1-stereo-512", 44100, 2, { 512 }, 4.0, {} },
        { "48k-stereo-32-with-moves", 48000, 2, { 32 }, 6.0,
          { { 3.0, Event::threshold }, { 3.3, Event::gain }, { 3.6, Event::air }, { 3.9, Event::airNudge }, { 4.2, Event::exactAir } } },
        { "48k-stereo-64-bypass", 48000, 2, { 64 }, 6.0,
          { { 3.0, Event::bypassOn }, { 3.2, Event::dryGain }, { 3.5, Event::bypassOff }, { 4.5, Event::bypassOn } } },
        { "96k-mono-odd-blocks", 96000, 1, { 1, 333, 64, 4096, 7 }, 4.0, { { 3.0, Event::threshold }, { 3.5, Event::reset } } },
        { "192k-3ch-4096", 192000, 3, { 4096 }, 4.5, { { 3.2, Event::air }, { 3.6, Event::bypassOn } } },
        { "44k1-stereo-blocks-of-1", 44100, 2, { 1 }, 3.5, { { 3.0, Event::gain } } },
        { "48k-stereo-128-odd-zeros", 48000, 2, { 128 }, 6.0,
          { { 3.0, Event::negativeZero }, { 3.4, Event::subnormal }, { 3.8, Event::notANumber }, { 4.2, Event::bypassOn } } },
        { "48k-mono-bypassed-through-silence", 48000, 1, { 100, 31 }, 5.0, { { -0.5, Event::bypassOn }, { 4.0, Event::bypassOff } } },
    };
    return table;
}

struct Run
{
    std::vector<uint32_t> bits; // each block's meters and detector memories, then the outputs
    bool rested = false;        // came to rest in the silence
    bool wokeForSound = false;  // not at rest after the first block of sound that follows
};

Run render (const Case& c, bool shortcut)
{
    const auto sound = (int) c.rate;
    const auto silence = (int) (c.silenceSeconds * c.rate);
    const auto frames = 2 * sound + silence;

    std::vector<std::vector<float>> audio;
    for (int ch = 0; ch < c.channels; ++ch)
    {
        auto x = tessel::test::vocalLike (c.rate, frames, 0.9f - 0.1f * (float) ch, (uint32_t) ch + 1);
        std::fill (x.begin() + sound, x.begin() + sound + silence, 0.0f);
        audio.push_back (std::move (x));
    }

    // Input oddities are written into the audio itself, at their moment.
    for (const auto& at : c.events)
    {
        const auto i = sound + (int) (at.second * c.rate);
        for (auto& x : audio)
        {
            if (at.event == Event::negativeZero)
                std::fill (x.begin() + i, x.begin() + i + (int) (0.01 * c.rate), -0.0f);
            else if (at.event == Event::subnormal)
                x[(size_t) i] = std::numeric_limits<float>::denorm_min();
            else if (at.event == Event::notANumber)
                x[(size_t) i] = std::numeric_limits<float>::quiet_NaN();
        }
    }

    LeadCompressor compressor;
    compressor.setRestShortcut (shortcut);
    compressor.prepare (c.rate, c.channels, 50.0f);
    float threshold = -18.0f, gain = -1.0f, air = 50.0f;
    auto exactAir = false;
    compressor.setParameters (threshold, gain, air);

    Run run;
    auto wakeChecked = false;
    auto next = c.events.begin();
    std::vector<float*> channels ((size_t) c.channels);

    for (int start = 0, b = 0; start < frames; ++b)
    {
        const auto n = std::min (c.blocks[(size_t) b % c.blocks.size()], frames - start);

        for (; next != c.events.end() && sound + (int) (next->second * c.rate) <= start; ++next)
        {
            switch (next->event)
            {
                case Event::threshold: threshold = -36.0f; break;
                case Event::gain: gain = -6.0f; break;
                case Event::air: air = 100.0f; break;
                case Event::airNudge: air += 0.5f; break;
                case Event::exactAir: exactAir = true; break;
                case Event::bypassOn: compressor.setBypassed (true); break;
                case Event::bypassOff: compressor.setBypassed (false); break;
                case Event::dryGain: compressor.setDryGain (0.5f); break;
                case Event::reset: compressor.reset(); break;
                case Event::negativeZero:
                case Event::subnormal:
                case Event::notANumber: break;
            }
        }

        compressor.setParameters (threshold, gain, air, exactAir);
        exactAir = false;

        for (size_t ch = 0; ch < channels.size(); ++ch)
            channels[ch] = audio[ch].data() + start;

        const auto audible = start + n > sound + silence
                          && std::any_of (audio[0].begin() + start, audio[0].begin() + start + n, [] (float x) { return std::abs (x) > 1.0e-3f; });

        compressor.process (channels.data(), c.channels, n);

        for (int ch = 0; ch < c.channels; ++ch)
        {
            const auto m = compressor.getMeter (ch);
            for (const auto v : { m.compressorReductionDb, m.limiterReductionDb, m.compressorEnvelope, m.limiterEnvelope })
                run.bits.push_back (bitsOf (v));
        }

        // The detector's memories too: sound after silence hides their last bits in its own.
        for (int ch = 0; ch < c.channels; ++ch)
        {
            float memories[6];
            compressor.getEngine().getDetectorMemories (ch, memories);
            for (const auto v : memories)
                run.bits.push_back (bitsOf (v));
        }

        float compressorDb = 0.0f, limiterDb = 0.0f;
        compressor.getDeepestReductions (compressorDb, limiterDb);
        run.bits.push_back (bitsOf (compressorDb));
        run.bits.push_back (bitsOf (limiterDb));

        run.rested = run.rested || compressor.isResting();
        if (audible && ! wakeChecked)
        {
            run.wokeForSound = ! compressor.isResting();
            wakeChecked = true;
        }

        start += n;
    }

    for (const auto& x : audio)
        for (const auto v : x)
            run.bits.push_back (bitsOf (v));

    return run;
}

TEST (EngineSilence, SkippingTheChainAtRestGivesTheFullChainsBits)
{
    for (const auto& c : cases())
    {
        SCOPED_TRACE (c.name);
        const auto full = render (c, false);
        const auto skipping = render (c, true);

        EXPECT_FALSE (full.rested) << "the full chain alone never reports rest";
        EXPECT_TRUE (skipping.rested) << "the silence never came to rest, so nothing was skipped";
        EXPECT_TRUE (skipping.wokeForSound);
        ASSERT_EQ (full.bits.size(), skipping.bits.size());

        const auto differ = std::mismatch (full.bits.begin(), full.bits.end(), skipping.bits.begin());
        EXPECT_TRUE (differ.first == full.bits.end()) << "first difference at value " << (differ.first - full.bits.begin());
    }
}

// How long the chain takes to come to rest after the last sound: the compressor's envelope
// releasing to the fixed point of its release, which the filters' decay to zero comes well before.
// Printed per rate for the README; the bound catches a chain that never rests.
TEST (EngineSilence, ComesToRestSoonAfterTheLastSound)
{
    for (const auto threshold : { -18.0f, -36.0f })
        for (const auto rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
        {
            const auto sound = (int) (2.0 * rate);
            const auto frames = sound + (int) (10.0 * rate);
            auto left = tessel::test::vocalLike (rate, frames, 0.9f, 1), right = tessel::test::vocalLike (rate, frames, 0.8f, 2);
            std::fill (left.begin() + sound, left.end(), 0.0f);
            std::fill (right.begin() + sound, right.end(), 0.0f);

            LeadCompressor compressor;
            compressor.prepare (rate, 2, 50.0f);
            compressor.setParameters (threshold, 0.0f, 50.0f);
            constexpr int block = 64;
            auto restedAt = -1;

            for (int start = 0; start < frames && restedAt < 0; start += block)
            {
                float* channels[] = { left.data() + start, right.data() + start };
                compressor.process (channels, 2, std::min (block, frames - start));
                if (start >= sound && compressor.isResting())
                    restedAt = start + block;
            }

            ASSERT_GT (restedAt, 0) << rate << " Hz, threshold " << threshold;
            std::printf ("threshold %g dB, %g Hz: at rest %.2f s after the last sound\n", threshold, rate, (restedAt - sound) / rate);
        }
}
} // namespace
