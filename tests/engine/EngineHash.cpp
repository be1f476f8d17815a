// Renders the engine's case table (tests/fixtures/engine-cases.txt) and prints one line per case:
// its name and a hash of the output bits and of the meters after every block; first, two lines for
// Float4's own operations on awkward values, in the caller's floating-point mode and in the engine's.
// Built on SSE2 lanes (every x86 kernel the CPU runs, which must agree), on the plain arrays and for
// 64-bit ARM: every build must print the same lines, compared program against program.
//
// The signals are made with + and * alone (no libm), so every machine feeds the same bits.
//
// TesselEngineHash [NAME-SUBSTRING]: only the cases whose names contain it.
#include "../helpers/EngineCases.h"
#include "../helpers/Fnv1a.h"
#include "core/ParameterTable.h"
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

using tessel::test::EngineCase;

void setFilters (Engine& engine, const EngineCase& c)
{
    if (c.synthetic)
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

// Moves set the parameters as a host sets the plug-in's (snapped, limited), and the values held
// reach the compressor before every block, as the web page's C interface does.
struct HeldParameters
{
    tessel::parameters::Values values = tessel::parameters::defaults();

    void set (tessel::parameters::Index index, float value) noexcept { values[index] = tessel::parameters::table[index].apply (value, values[index]); }
};

uint64_t run (const EngineCase& c, Engine::Kernel kernel)
{
    namespace parameters = tessel::parameters;
    const auto frames = c.frames;
    std::vector<std::vector<float>> audio;
    for (int ch = 0; ch < c.channels; ++ch)
        audio.push_back (tessel::test::caseInput (c, ch));
    Hash hash;

    Engine engine;
    LeadCompressor compressor;
    HeldParameters held;

    if (c.automated)
    {
        compressor.prepare (c.rate, c.channels, c.air);
        compressor.setParameters (c.threshold, c.gain, c.air);
    }
    else if (c.needsCompressor())
    {
        held.set (parameters::threshold, c.threshold);
        held.set (parameters::gain, c.gain);
        held.set (parameters::air, c.air);
        compressor.prepare (c.rate, c.channels, held.values[parameters::air]);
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
    size_t nextMove = 0;

    for (long start = 0, b = 0; start < frames; ++b)
    {
        const auto n = (int) std::min<long> (c.blocks[(size_t) b % c.blocks.size()], frames - start);

        for (size_t ch = 0; ch < channels.size(); ++ch)
            channels[ch] = audio[ch].data() + start;

        float compressorDb = 0.0f, limiterDb = 0.0f;

        if (c.automated)
        {
            const auto a = tessel::test::automationAt (c, b);
            compressor.setParameters (a.threshold, a.gain, a.air);
            compressor.setBypassed (a.bypassed);
        }
        else if (c.needsCompressor())
        {
            for (; nextMove < c.moves.size() && c.moves[nextMove].frame <= start; ++nextMove)
            {
                const auto& m = c.moves[nextMove];
                if (m.parameter == "threshold") held.set (parameters::threshold, m.value);
                else if (m.parameter == "gain") held.set (parameters::gain, m.value);
                else if (m.parameter == "air") held.set (parameters::air, m.value);
                else if (m.parameter == "bypass") compressor.setBypassed (m.value != 0.0f);
                else if (m.parameter == "dry" && m.value >= 0.0f && m.value <= 64.0f) compressor.setDryGain (m.value);
            }

            compressor.setParameters (held.values[parameters::threshold], held.values[parameters::gain], held.values[parameters::air]);
        }

        if (c.needsCompressor())
        {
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

    std::vector<EngineCase> cases;

    if (std::string error; ! tessel::test::readEngineCases (TESSEL_ENGINE_CASES, cases, error))
    {
        std::fprintf (stderr, "%s\n", error.c_str());
        return 2;
    }

    for (const auto& c : cases)
    {
        if (only.empty() ? false : c.name.find (only) == std::string::npos)
            continue;

        const auto reference = run (c, kernels.front());
        std::printf ("%s %016llx\n", c.name.c_str(), (unsigned long long) reference);
        std::fflush (stdout);

        // Cases with moves go through LeadCompressor, which runs the widest kernel.
        for (size_t k = 1; k < kernels.size() && ! c.needsCompressor(); ++k)
            if (const auto other = run (c, kernels[k]); other != reference)
            {
                std::fprintf (stderr, "%s: the %s kernel gives %016llx\n", c.name.c_str(), kernelName (kernels[k]), (unsigned long long) other);
                status = 1;
            }
    }

    return status;
}
