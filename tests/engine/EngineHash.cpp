// Renders a table of cases through the engine and prints one line per case: its name and a hash
// of the output bits and of the meters after every block; first, two lines for Float4's own
// operations on awkward values, in the caller's floating-point mode and in the engine's. Built on SSE2 lanes (every x86 kernel
// the CPU runs, which must agree), on the plain arrays and for 64-bit ARM: every build must print
// the same lines, compared program against program.
//
// The signals are made with + and * alone (no libm), so every machine feeds the same bits.
//
// TesselEngineHash [NAME-SUBSTRING]: only the cases whose names contain it.
#include "../helpers/Fnv1a.h"
#include "dsp/Engine.h"
#include "dsp/FilterDesigns.h"
#include "dsp/LeadCompressor.h"

#include <algorithm>
#include <iterator>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace
{
using namespace tessel::dsp;

using Hash = tessel::test::Fnv1a64;

// xorshift32, scaled to -1 .. 1.
struct Noise
{
    uint32_t state;

    float next() noexcept
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return (float) (int32_t) state * (1.0f / 2147483648.0f);
    }
};

// A sine by its two-term recursion, y[n] = 2 k y[n-1] - y[n-2]: amplitude about 1 for
// start = sqrt (1 - k^2).
struct Tone
{
    double k, previous = 0.0, current;

    Tone (double cosine, double start) : k (cosine), current (start) {}

    double next() noexcept
    {
        const auto n = 2.0 * k * current - previous;
        previous = current;
        current = n;
        return n;
    }
};

enum class Signal
{
    voice,          // tone times a slow swell, plus noise
    burstThenSilence, // a quarter second far over the ceiling, then digital silence to decay in
    nonFinite,      // voice with NaN, infinities, an overflowing spike and a whole block of NaN
    denormalInput   // voice alternating with stretches of denormal samples
};

std::vector<std::vector<float>> makeSignal (Signal kind, int channels, int frames, float level, double rate)
{
    std::vector<std::vector<float>> out ((size_t) channels, std::vector<float> ((size_t) frames, 0.0f));
    constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
    constexpr auto inf = std::numeric_limits<float>::infinity();

    for (int c = 0; c < channels; ++c)
    {
        auto& x = out[(size_t) c];
        Noise noise { 0x9e3779b9u + 7919u * (uint32_t) c };
        Tone tone (0.9995 - 0.0003 * c, 0.0316), swell (0.999999, 0.0014);

        for (int i = 0; i < frames; ++i)
        {
            const auto envelope = 0.55 + 0.45 * swell.next();
            x[(size_t) i] = level * (float) (tone.next() * envelope) + 0.05f * level * noise.next();
        }

        switch (kind)
        {
            case Signal::voice:
                break;

            case Signal::burstThenSilence:
                for (int i = 0; i < frames; ++i)
                    x[(size_t) i] = i < (int) (0.25 * rate) ? 4.0f * x[(size_t) i] : 0.0f;
                break;

            case Signal::nonFinite:
            {
                const float bad[] = { nan, inf, -inf, -nan, 3.0e38f, -3.0e38f };
                for (int i = 100 + 37 * c, n = 0; i < frames; i += 997 + 13 * c, ++n)
                    x[(size_t) i] = bad[(size_t) n % std::size (bad)];
                for (int i = frames / 2; i < std::min (frames, frames / 2 + 300); ++i)
                    x[(size_t) i] = nan;
                break;
            }

            case Signal::denormalInput:
                for (int i = 0; i < frames; ++i)
                    if ((i / 4000) % 2 == 1)
                        x[(size_t) i] *= 1.0e-39f;
                break;
        }
    }

    return out;
}

enum class Filters
{
    synthetic, // fixed coefficients near the edge of stability
    designed   // the chain's own designs for the rate
};

struct Case
{
    const char* name;
    double rate;
    int channels;
    std::vector<int> blocks; // cycled through
    Filters filters;
    float air, threshold, gain, level;
    Signal signal;
    double seconds;
    // Through LeadCompressor with the settings moving and the bypass switched, not the bare engine.
    bool automated = false;
};

const std::vector<Case>& cases()
{
    static const std::vector<Case> table {
        { "synthetic-48k-stereo-333", 48000, 2, { 333 }, Filters::synthetic, 0, -18, -1, 0.9f, Signal::voice, 2.0 },
        { "designs-44k1-stereo-512-air50", 44100, 2, { 512 }, Filters::designed, 50, -18, -1, 0.9f, Signal::voice, 2.0 },
        { "designs-48k-mono-blocks-of-1", 48000, 1, { 1 }, Filters::designed, 100, -24, 0, 0.7f, Signal::voice, 0.5 },
        { "designs-96k-3ch-odd-blocks", 96000, 3, { 7, 61, 1023, 3 }, Filters::designed, 0, -30, -6, 0.9f, Signal::voice, 1.0 },
        { "designs-192k-stereo-4096-limiting", 192000, 2, { 4096 }, Filters::designed, 75, -12, -3, 1.6f, Signal::voice, 1.0 },
        { "designs-16k-mono-shelf-passes", 16000, 1, { 100 }, Filters::designed, 50, -20, 0, 0.9f, Signal::voice, 1.0 },
        { "burst-then-silence-48k-stereo", 48000, 2, { 64 }, Filters::designed, 100, -36, 0, 1.0f, Signal::burstThenSilence, 3.0 },
        { "burst-then-silence-44k1-mono-odd-blocks", 44100, 1, { 17, 1, 300 }, Filters::designed, 50, -18, 0, 1.0f, Signal::burstThenSilence, 3.0 },
        { "burst-then-silence-96k-3ch-synthetic", 96000, 3, { 255 }, Filters::synthetic, 0, -18, 0, 1.0f, Signal::burstThenSilence, 2.0 },
        { "non-finite-48k-stereo", 48000, 2, { 128, 5 }, Filters::designed, 50, -18, -1, 0.9f, Signal::nonFinite, 1.0 },
        { "non-finite-44k1-3ch", 44100, 3, { 64 }, Filters::designed, 100, -24, 0, 0.9f, Signal::nonFinite, 1.0 },
        { "denormal-input-48k-stereo", 48000, 2, { 256 }, Filters::designed, 100, -18, 0, 0.9f, Signal::denormalInput, 1.0 },
        { "automated-bypass-48k-stereo", 48000, 2, { 480, 31 }, Filters::designed, 50, -18, -1, 0.9f, Signal::voice, 2.0, true },
        { "automated-bypass-44k1-mono", 44100, 1, { 1024 }, Filters::designed, 0, -24, 0, 1.2f, Signal::burstThenSilence, 2.0, true },
    };
    return table;
}

void setFilters (Engine& engine, const Case& c)
{
    if (c.filters == Filters::synthetic)
    {
        const BiquadCoefficients highPass { 0.9926f, -1.9852f, 0.9926f, -1.9851f, 0.98524f };
        const BiquadCoefficients peak { 1.05f, -1.8f, 0.85f, -1.8f, 0.9f };
        engine.setDetectorFilters (highPass, peak, peak);
        engine.setAirFilter ({ 1.1f, -1.2f, 0.35f, -0.8f, 0.2f });
        return;
    }

    const auto detector = designDetectorFilters (c.rate);
    engine.setDetectorFilters (detector[0], detector[1], detector[2]);
    engine.setAirFilter (designAirShelf (c.rate, c.air));
}

uint64_t run (const Case& c, Engine::Kernel kernel)
{
    const auto frames = (int) (c.seconds * c.rate);
    auto audio = makeSignal (c.signal, c.channels, frames, c.level, c.rate);
    Hash hash;

    Engine engine;
    LeadCompressor compressor;

    if (c.automated)
    {
        compressor.prepare (c.rate, c.channels, c.air);
        compressor.setParameters (c.threshold, c.gain, c.air);
    }
    else
    {
        engine.useKernel (kernel);
        engine.prepare (c.rate, c.channels);
        setFilters (engine, c);
        engine.setThreshold (c.threshold);
        engine.setOutputGain (c.gain);
    }

    std::vector<float*> channels ((size_t) c.channels);

    for (int start = 0, b = 0; start < frames; ++b)
    {
        const auto n = std::min (c.blocks[(size_t) b % c.blocks.size()], frames - start);

        for (size_t ch = 0; ch < channels.size(); ++ch)
            channels[ch] = audio[ch].data() + start;

        float compressorDb = 0.0f, limiterDb = 0.0f;

        if (c.automated)
        {
            // Settings moved every block, the bypass switched on and off mid-fade.
            const auto step = (float) (b % 40);
            compressor.setParameters (c.threshold - 0.25f * step, c.gain + 0.1f * (float) (b % 7), std::min (100.0f, c.air + 2.5f * step));
            compressor.setBypassed ((b / 9) % 3 == 1);
            compressor.process (channels.data(), c.channels, n);
            compressor.getDeepestReductions (compressorDb, limiterDb);
        }
        else
        {
            engine.process (channels.data(), c.channels, n);
            engine.getDeepestReductions (compressorDb, limiterDb);
        }

        hash.add (compressorDb);
        hash.add (limiterDb);
        start += n;
    }

    for (const auto& channel : audio)
        for (const auto x : channel)
            hash.add (x);

    return hash.value;
}

//==============================================================================
// Every Float4 and Int4 operation over pairs of awkward values: signed zeros, infinities, NaN,
// the largest and smallest normal floats, denormals, whole numbers at the int range's ends and
// int-to-float roundings. Catches a lane flavour that differs from SSE2 where the engine's
// signals might not reach (min and max on NaN and signed zeros, a reciprocal estimate, a lane
// order). A NaN result is hashed as one value: its sign and payload are the processor's choice
// (x86 makes -NaN, ARM +NaN) and the engine never lets one out.
// Not inlined, and its values read at run time, so nothing is worked out by the compiler or
// outside the caller's flush scope.
[[gnu::noinline]] uint64_t primitives (bool flushed)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();
    const auto denormal = 3.0e-39f;
    static volatile float source[] = { 0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 3.0f, -2.75f, 0.1f, 1.0e30f, -1.0e-30f, 16777216.0f,
                             std::numeric_limits<float>::max(), std::numeric_limits<float>::min(), -std::numeric_limits<float>::min(),
                             inf, -inf, nan, denormal, -denormal };
    float values[std::size (source)];
    std::copy (std::begin (source), std::end (source), values);
    Hash hash;
    const auto add = [&] (Float4 v)
    {
        float lanes[4];
        v.store (lanes);
        for (auto x : lanes)
            hash.add (x != x ? nan : x);
    };
    const auto addInt = [&] (Int4 v)
    {
        int32_t lanes[4];
        v.store (lanes);
        for (auto x : lanes)
            hash.add ((uint32_t) x);
    };

    // x86's min and max, under DAZ, return a denormal operand as zero; compare-and-select keeps
    // its bits. The engine only compares what arithmetic made (already flushed) inside the scope.
    // By the bits: inside the scope a comparison sees a denormal as zero.
    const auto isDenormal = [] (float x)
    {
        uint32_t bits;
        std::memcpy (&bits, &x, sizeof bits);
        return (bits & 0x7f800000u) == 0 && (bits & 0x007fffffu) != 0;
    };

    for (const auto a : values)
        for (const auto b : values)
        {
            // Every lane from the run-time values: a constant lane would let the compiler fold x * 1 to x
            // and skip the flush of a denormal x.
            const auto x = Float4::lanes (a, b, -a, -b), y = Float4::lanes (b, a, b, -a);

            for (const auto v : { x + y, x - y, x * y, x / y, absolute (x) })
                add (v);

            for (const auto mask : { x < y, x > y, x <= y, x == y })
            {
                add (mask);
                hash.add ((uint32_t) bitsOf (mask));
                add (select (mask, x, y));
                add (andNot (mask, x));
                add (mask & y);
                add (mask | y);
            }

            if (! flushed || (! isDenormal (a) && ! isDenormal (b)))
            {
                add (min (x, y));
                add (max (x, y));
            }

            add (interleaveLow (x, y));
            add (interleaveHigh (x, y));
            add (evenLanes (x, y));
            add (oddLanes (x, y));
            add (Float4::halves (x, y));
            add (x.upperHalf());
            hash.add (x.lane0());
            hash.add (x.lane1());

            float pair[4] = { 7.0f, 7.0f, 7.0f, 7.0f };
            x.storePair (pair + 1);
            add (Float4::load (pair));
            add (Float4::loadPair (pair + 1));
        }

    static volatile float wholeSource[] = { 0.0f, -0.0f, 2.7f, -2.7f, 0.5f, -0.5f, 16777216.0f, -8388607.5f, 2147483520.0f, -2147483648.0f };
    float wholes[std::size (wholeSource)];
    std::copy (std::begin (wholeSource), std::end (wholeSource), wholes);

    for (size_t i = 0; i < std::size (wholes); ++i)
    {
        const auto w = Float4::lanes (wholes[i % std::size (wholes)], wholes[(i + 1) % std::size (wholes)],
                                      wholes[(i + 2) % std::size (wholes)], wholes[(i + 3) % std::size (wholes)]);
        addInt (wholeToInt (w));
        addInt (asInt (w));
    }

    static volatile int32_t intSource[] = { 0, 1, -1, 16777217, -16777217, 16777219, 33554435, 2147483647, -2147483647 - 1, 123456789 };
    int32_t ints[std::size (intSource)];
    std::copy (std::begin (intSource), std::end (intSource), ints);

    for (size_t i = 0; i + 4 <= std::size (ints); ++i)
    {
        const auto n = Int4::load (ints + i), m = Int4::load (ints + (std::size (ints) - 4 - i));
        add (toFloat (n));
        add (asFloat (n));
        for (const auto r : { n + m, n - m, n & m, n | m, shiftLeft<23> (n), shiftRightLogical<23> (n), broadcastInt (ints[i]) })
            addInt (r);
    }

    return hash.value;
}

const char* kernelName (Engine::Kernel k)
{
    return k == Engine::Kernel::avx512 ? "avx512" : k == Engine::Kernel::avx ? "avx" : "baseline";
}
} // namespace

int main (int argc, char** argv)
{
    const std::string only = argc > 1 ? argv[1] : "";
    std::vector<Engine::Kernel> kernels;

    for (const auto k : { Engine::Kernel::baseline, Engine::Kernel::avx, Engine::Kernel::avx512 })
        if (Engine::canRun (k))
            kernels.push_back (k);

    auto status = 0;

    for (const auto flushed : { false, true })
    {
        const auto* name = flushed ? "float4-primitives-flushed" : "float4-primitives";

        if (! only.empty() && std::string (name).find (only) == std::string::npos)
            continue;

        uint64_t h = 0;

        if (flushed)
        {
            const ScopedFlushToZero flushToZero;
            h = primitives (true);
        }
        else
        {
            h = primitives (false);
        }

        std::printf ("%s %016llx\n", name, (unsigned long long) h);
    }

    for (const auto& c : cases())
    {
        if (only.empty() ? false : std::string (c.name).find (only) == std::string::npos)
            continue;

        const auto reference = run (c, kernels.front());
        std::printf ("%s %016llx\n", c.name, (unsigned long long) reference);
        std::fflush (stdout);

        // The automated cases go through LeadCompressor, which runs the widest kernel.
        for (size_t k = 1; k < kernels.size() && ! c.automated; ++k)
            if (const auto other = run (c, kernels[k]); other != reference)
            {
                std::fprintf (stderr, "%s: the %s kernel gives %016llx\n", c.name, kernelName (kernels[k]), (unsigned long long) other);
                status = 1;
            }
    }

    return status;
}
