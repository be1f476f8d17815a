// The chain itself, compiled once for each instruction set (see Engine::Kernel).
#include "ChainMath.h"
#include "EnginePair.h"
#include "KneeList.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <type_traits>
#include <utility>

// A per-frame step the WebAssembly build inlines: out of line, its call and spills cost more than
// the step. Native builds are left to the compiler.
#if TESSEL_DSP_WASM_SIMD
    #define TESSEL_FRAME_INLINE __attribute__ ((always_inline))
#else
    #define TESSEL_FRAME_INLINE
#endif

// The wider kernels are built where they are tested: x86-64 Linux with GCC or Clang. Elsewhere
// the baseline runs alone, with the same bits.
#if TESSEL_DSP_SSE2 && defined(__x86_64__) && defined(__linux__) && defined(__GNUC__)
    #define TESSEL_ENGINE_KERNELS 1
    #define TESSEL_ENGINE_INLINE [[gnu::always_inline]] inline
#else
    #define TESSEL_ENGINE_KERNELS 0
    #define TESSEL_ENGINE_INLINE inline
#endif

namespace tessel::dsp
{
using namespace engine;

namespace
{
bool isFinite (float x) noexcept { return x - x == 0.0f; }

// The arithmetic of the chain's per-frame steps: Float4's own operations (on WebAssembly each
// result is flushed, as x86's flush-to-zero would).
struct FlushedSteps
{
    static Float4 loadPair (const float* p) noexcept { return Float4::loadPair (p); }
    static Float4 add (Float4 a, Float4 b) noexcept { return a + b; }
    static Float4 multiply (Float4 a, Float4 b) noexcept { return a * b; }
    static Float4 follow (Float4 envelope, Float4 target, Float4 release) noexcept { return chain::followEnvelope (envelope, target, release); }
    static Float4 filter (BiquadLanes& f, Float4 x) noexcept { return f.process (x); }
    static Float4 filterKeeping (BiquadLanes& f, Float4 x, Float4 keep) noexcept { return f.processKeeping (x, keep); }
    // The same for an input made of values already seen.
    static Float4 filterSeen (BiquadLanes& f, Float4 x) noexcept { return f.process (x); }
    static Float4 filterKeepingSeen (BiquadLanes& f, Float4 x, Float4 keep) noexcept { return f.processKeeping (x, keep); }
    static Float4 limiterTarget (Float4 magnitude) noexcept { return chain::limiterTargetGain (magnitude); }
    static Float4 lanes (float a, float b) noexcept { return Float4::lanes (a, b); }
    static void see (Float4) noexcept {}
#if TESSEL_DSP_WASM_SIMD
    static void seeStored (const float*, int) noexcept {}
#endif
};

#if TESSEL_DSP_WASM_SIMD
// The same steps on the bare operations, every value the size of the results depends on shown to
// `seen`. A chunk that ran on these is kept only if no value seen was nonzero and below 2^-56 (see
// Engine::processPair): then no step had a tiny result, and the flushes would have changed nothing.
struct BareSteps
{
    static Float4 loadPair (const float* p) noexcept { return bare::loadPair (p); }
    static Float4 add (Float4 a, Float4 b) noexcept { return bare::add (a, b); }
    static Float4 multiply (Float4 a, Float4 b) noexcept { return bare::multiply (a, b); }

    // chain::followEnvelope, step for step.
    static Float4 follow (Float4 envelope, Float4 target, Float4 release) noexcept
    {
        return select (target < envelope, target, bare::add (target, bare::multiply (bare::subtract (envelope, target), release)));
    }

    Float4 filter (BiquadLanes& f, Float4 x) noexcept { return f.processBare (x, seen); }
    Float4 filterKeeping (BiquadLanes& f, Float4 x, Float4 keep) noexcept { return f.processKeepingBare (x, keep, seen); }
    Float4 filterSeen (BiquadLanes& f, Float4 x) noexcept { return f.processBare<true> (x, seen); }
    Float4 filterKeepingSeen (BiquadLanes& f, Float4 x, Float4 keep) noexcept { return f.processKeepingBare<true> (x, keep, seen); }

    // chain::limiterTargetGain: a tiny quotient has a magnitude past the silence (10^5 times the
    // ceiling, far below 2^126 times it), and is masked to 0 either way.
    static Float4 limiterTarget (Float4 magnitude) noexcept
    {
        const auto ceiling = Float4::broadcast (chain::limiterCeilingGain);
        const auto scaled = andNot (Float4::broadcast (chain::limiterSilenceMagnitude) <= magnitude, bare::divide (ceiling, magnitude));
        return select (magnitude > ceiling, scaled, Float4::broadcast (1.0f));
    }

    static Float4 lanes (float a, float b) noexcept { return bare::lanes (a, b); }
    void see (Float4 x) noexcept { seen.see (x); }

    // `frames` frames stored by a Float4, two at a time.
    void seeStored (const float* p, int frames) noexcept
    {
        auto i = 0;
        for (; i + 2 <= frames; i += 2)
            seen.see (loadStored (p + 2 * i));
        if (i < frames)
            seen.see (bare::loadPair (p + 2 * i));
    }

    // A filter's states at the start of the chunk: zero or at least 2^-80 (BiquadLanes::processBare).
    void seeState (Float4 x) noexcept { states.see (x); }

    bool exact() const noexcept { return seen.noneBelow (bareSmallestExponent) && states.noneBelow (-80); }

    SmallestSeen seen, states;
};

// Zero, or at least 2^-24 in magnitude (and for a release, below 1).
bool bareIsExact (float x) noexcept { return x == 0.0f || std::abs (x) >= 0x1p-24f; }
bool bareIsExactRelease (float r) noexcept { return r == 0.0f || (r >= 0x1p-24f && r < 1.0f); }
#endif
} // namespace

//==============================================================================
namespace
{
// Lanes 0 and 1, bit for bit: -0.0 differs from +0.0.
uint64_t pairBits (Float4 v) noexcept
{
    float lanes[4];
    v.store (lanes);
    uint64_t bits;
    std::memcpy (&bits, lanes, sizeof bits);
    return bits;
}

uint32_t bitsOfFloat (float x) noexcept
{
    uint32_t bits;
    std::memcpy (&bits, &x, sizeof bits);
    return bits;
}

// Every sample +0.0, judged on the bits (a load into the lanes could flush a subnormal). Most
// blocks with sound end the scan at their first sample.
bool allPositiveZero (const float* x, int n) noexcept
{
    if (n <= 0 || bitsOfFloat (x[0]) != 0)
        return false;

    // Sixteen bytes at a time in the vector registers, as plain bits (no float load). Every build
    // is GCC's or Clang's, which both have vector types.
    using Bits = uint64_t __attribute__ ((vector_size (16)));
    Bits any[2] = {};
    auto i = 0;

    for (; i + 8 <= n; i += 8)
        for (int k = 0; k < 2; ++k)
        {
            Bits four;
            std::memcpy (&four, x + i + 4 * k, sizeof four);
            any[k] |= four;
        }

    any[0] |= any[1];
    auto rest = any[0][0] | any[0][1];

    for (; i < n; ++i)
        rest |= bitsOfFloat (x[i]);

    return rest == 0;
}
} // namespace

void Engine::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    if (numSamples <= 0)
        return;

    // Channels the engine was never prepared for have no state to run on.
    for (int c = numPreparedChannels; c < numChannels; ++c)
        std::fill (channels[c], channels[c] + numSamples, 0.0f);

    const auto numProcessed = std::min (numChannels, numPreparedChannels);
    const auto leaving = std::exchange (restLeft, false);
    // Set only for work with the chain's arithmetic: a block of silence at rest needs none.
    std::optional<ScopedFlushToZero> flushToZero;

    for (int c = 0; c < numProcessed; c += 2)
    {
        const auto lone = c + 1 >= numProcessed;
        auto& pair = pairs[(size_t) c / 2];
        auto* right = lone ? spare.data() : channels[c + 1];

        // The spare lane's chain reads the spare's first frames again in every chunk.
        const auto silent = pair.rest != Pair::Rest::no && ! leaving && allPositiveZero (channels[c], numSamples)
                         && allPositiveZero (right, lone ? std::min (numSamples, chunkFrames) : numSamples);

        if (silent && pair.rest == Pair::Rest::yes)
        {
            // A division only when a block spans more than a period.
            for (int lane = 0; lane < 2; ++lane)
            {
                const auto period = pair.period[lane];
                auto phase = (int64_t) pair.phase[lane] + numSamples;
                phase = phase < period ? phase : phase < 2 * (int64_t) period ? phase - period : phase % period;
                pair.phase[lane] = (int) phase;
            }

            publishRestMeters (pair, c, lone ? 1 : 2);
            continue;
        }

        if (! flushToZero)
            flushToZero.emplace();

        if (silent && restsThrough (pair, numSamples))
        {
            publishRestMeters (pair, c, lone ? 1 : 2);
            continue;
        }

        if (pair.rest == Pair::Rest::yes)
            leaveCycle (pair);

        pair.rest = Pair::Rest::no;
        pair.restMetersPublished = false;
        // Made here, where the chain runs, not for a block of silence at rest.
        const BlockValues values (settings);

        switch (kernel)
        {
            case Kernel::avx512: processPairAvx512 (pair, channels[c], right, lone, numSamples, values); break;
            case Kernel::avx:    processPairAvx (pair, channels[c], right, lone, numSamples, values); break;
            case Kernel::baseline:
            default:             processPairBaseline (pair, channels[c], right, lone, numSamples, values); break;
        }

        if (restShortcut && isAtRest (pair, values))
        {
            // The search for the detector's cycle starts from here.
            pair.rest = Pair::Rest::cycling;
            pair.searched = 0;
            pair.period[0] = pair.period[1] = 0;
            const Float4 start[6] = { pair.highPass0, pair.highPass1, pair.peak2k0, pair.peak2k1, pair.peak7k0, pair.peak7k1 };
            std::copy (std::begin (start), std::end (start), pair.snapshots[0]);
        }
    }
}

void Engine::publishRestMeters (Pair& pair, int firstChannel, int numLanes) noexcept
{
    if (pair.restMetersPublished)
        return;

    // The chain's meters for such a block: its envelopes stay put, and each is the lowest of itself
    // and of targets of 1.
    for (int lane = 0; lane < numLanes; ++lane)
    {
        const auto compressor = laneOf (pair.compressorEnvelope, lane), limiter = laneOf (pair.limiterEnvelope, lane);
        publishMeters (firstChannel + lane, compressor, limiter, compressor, limiter);
    }

    pair.restMetersPublished = true;
}

namespace
{
// Far below half a unit of the level offset: such a detector output leaves the level at the
// offset exactly, as silence's.
constexpr float cycleLimit = 0x1p-64f;
} // namespace

bool Engine::restsThrough (Pair& pair, int numSamples) noexcept
{
    // The detector alone, as the chain runs it on zeros: each of its filters the same steps.
    const auto zero = Float4::zero();
    BiquadLanes highPassLanes (filterLanes.highPass, pair.highPass0, pair.highPass1);
    BiquadLanes peak2kLanes (filterLanes.peak2k, pair.peak2k0, pair.peak2k1);
    BiquadLanes peak7kLanes (filterLanes.peak7k, pair.peak7k0, pair.peak7k1);
    const auto& start = pair.snapshots[0];
    auto largest = zero;
    auto searched = pair.searched;
    int period[2] = { pair.period[0], pair.period[1] };
    auto i = 0;

    for (; i < numSamples && (period[0] == 0 || period[1] == 0); ++i)
    {
        largest = max (largest, absolute (peak7kLanes.process (peak2kLanes.process (highPassLanes.process (zero)))));
        ++searched;
        const Float4 now[6] = { highPassLanes.s0, highPassLanes.s1, peak2kLanes.s0, peak2kLanes.s1, peak7kLanes.s0, peak7kLanes.s1 };

        if (searched % Pair::snapshotFrames == 0 && searched < Pair::longestCycle)
            std::copy (std::begin (now), std::end (now), pair.snapshots[searched / Pair::snapshotFrames]);

        // The high-pass's first memory alone, each frame; all six only where it has come back.
        const auto pending = (period[0] == 0 ? 1 : 0) | (period[1] == 0 ? 2 : 0);

        if ((bitsOf (now[0] == start[0]) & pending) != 0)
            for (int lane = 0; lane < 2; ++lane)
            {
                const auto bit = 1 << lane;
                auto back = (pending & bit) != 0;
                for (int k = 0; k < 6 && back; ++k)
                    back = (bitsOf (now[k] == start[k]) & bit) != 0 && (bitsOf (now[k]) & bit) == (bitsOf (start[k]) & bit);
                if (back)
                    period[lane] = searched;
            }

        // No cycle this short from that start (perhaps it was still settling): start again here.
        if (searched >= Pair::longestCycle && (period[0] == 0 || period[1] == 0))
        {
            std::copy (std::begin (now), std::end (now), pair.snapshots[0]);
            searched = 0;
            period[0] = period[1] = 0;
        }
    }

    // A detector loud enough to move the level: the chain runs the block from where it was.
    if ((bitsOf (largest < Float4::broadcast (cycleLimit)) & 3) != 3)
    {
        pair.rest = Pair::Rest::no;
        return false;
    }

    pair.highPass0 = highPassLanes.s0;
    pair.highPass1 = highPassLanes.s1;
    pair.peak2k0 = peak2kLanes.s0;
    pair.peak2k1 = peak2kLanes.s1;
    pair.peak7k0 = peak7kLanes.s0;
    pair.peak7k1 = peak7kLanes.s1;
    pair.searched = searched;
    pair.period[0] = period[0];
    pair.period[1] = period[1];

    if (period[0] != 0 && period[1] != 0)
    {
        // Both cycles known: the frames left in the block are only counted.
        pair.rest = Pair::Rest::yes;
        for (int lane = 0; lane < 2; ++lane)
            pair.phase[lane] = (int) (((int64_t) searched + (numSamples - i)) % period[lane]);
    }

    return true;
}

void Engine::cycleMemories (const Pair& pair, int lane, Float4 (&memories)[6]) const noexcept
{
    const auto zero = Float4::zero();
    const auto& snapshot = pair.snapshots[pair.phase[lane] / Pair::snapshotFrames];
    BiquadLanes highPassLanes (filterLanes.highPass, snapshot[0], snapshot[1]);
    BiquadLanes peak2kLanes (filterLanes.peak2k, snapshot[2], snapshot[3]);
    BiquadLanes peak7kLanes (filterLanes.peak7k, snapshot[4], snapshot[5]);

    for (int i = 0; i < pair.phase[lane] % Pair::snapshotFrames; ++i)
        peak7kLanes.process (peak2kLanes.process (highPassLanes.process (zero)));

    const Float4 now[6] = { highPassLanes.s0, highPassLanes.s1, peak2kLanes.s0, peak2kLanes.s1, peak7kLanes.s0, peak7kLanes.s1 };
    std::copy (std::begin (now), std::end (now), memories);
}

void Engine::leaveCycle (Pair& pair) noexcept
{
    Float4* const states[6] = { &pair.highPass0, &pair.highPass1, &pair.peak2k0, &pair.peak2k1, &pair.peak7k0, &pair.peak7k1 };

    for (int lane = 0; lane < 2; ++lane)
    {
        Float4 now[6];
        cycleMemories (pair, lane, now);
        for (int k = 0; k < 6; ++k)
            *states[k] = withLane (*states[k], lane, laneOf (now[k], lane));
    }
}

void Engine::getDetectorMemories (int channel, float (&memories)[6]) const noexcept
{
    std::fill (std::begin (memories), std::end (memories), 0.0f);

    if (channel < 0 || channel >= numPreparedChannels)
        return;

    const auto& pair = pairs[(size_t) channel / 2];
    const auto lane = channel % 2;
    Float4 now[6] = { pair.highPass0, pair.highPass1, pair.peak2k0, pair.peak2k1, pair.peak7k0, pair.peak7k1 };

    if (pair.rest == Pair::Rest::yes)
    {
        const ScopedFlushToZero flushToZero;
        cycleMemories (pair, lane, now);
    }

    for (int k = 0; k < 6; ++k)
        memories[k] = laneOf (now[k], lane);
}

// A block of +0.0 leaves a pair here as it finds it, but for the detector's memories, and puts out
// +0.0: worked out with the chain's own operations on its state and settings, lanes 0 and 1 (2 and
// 3 never reach an output). Each frame of such a block: the detector puts out far less than half a
// unit of the level offset (restsThrough checks every frame), so its magnitude is the offset,
// below the knee, and the compressor's target is 1; its envelope, at the fixed point of its
// release, stays; the shelf, from memories of +0.0, puts out +0.0 and keeps them; the limiter
// holds no target and the magnitude is below its ceiling, so its envelope, at its fixed point
// too, stays, and its targets are 1; the look-ahead holds +0.0, which leaves as +0.0 after the
// output gain. Where the held target's age goes is never read while the held target is 1.
bool Engine::isAtRest (const Pair& pair, const BlockValues& values) const noexcept
{
    const auto zero = Float4::zero();
    const auto one = Float4::broadcast (1.0f);

    if (pairBits (pair.air0 | pair.air1) != 0 || pair.held[0] != 1.0f || pair.held[1] != 1.0f)
        return false;

    // The detector already down among the tiny values flush-to-zero leaves it (or at zero).
    const auto detector = max (max (max (absolute (pair.highPass0), absolute (pair.highPass1)), max (absolute (pair.peak2k0), absolute (pair.peak2k1))),
                               max (absolute (pair.peak7k0), absolute (pair.peak7k1)));
    if ((bitsOf (detector < Float4::broadcast (cycleLimit)) & 3) != 3)
        return false;

    const auto compressorEnvelope = pair.compressorEnvelope, limiterEnvelope = pair.limiterEnvelope;

    if (pairBits (chain::followEnvelope (compressorEnvelope, Float4::lanes (1.0f, 1.0f), values.compressorRelease)) != pairBits (compressorEnvelope)
        || pairBits (chain::followEnvelope (limiterEnvelope, one, values.limiterRelease)) != pairBits (limiterEnvelope))
        return false;

    BiquadLanes air (filterLanes.air, zero, zero);
    if (pairBits (air.process (zero) | air.s0 | air.s1) != 0)
        return false;

    const auto magnitude = absolute (zero) + Float4::broadcast (chain::levelOffset);
    const auto ceiling = Float4::broadcast (chain::limiterCeilingGain);

    if ((bitsOf ((magnitude > values.curve.kneeTopMagnitude) | (magnitude > values.curve.quietMagnitude) | (magnitude > ceiling)) & 3) != 0)
        return false;

    const auto limited = min (max (zero * limiterEnvelope, Float4::broadcast (-chain::limiterCeilingGain)), ceiling);

    if (pairBits ((zero * compressorEnvelope) * values.makeUp) != 0 || pairBits (limited * values.outputGain) != 0)
        return false;

    // The look-ahead's frames still to leave, and the limiter targets the hold would look back on.
    const auto* delayed = pair.delayed.data() + pair.historyStart;
    const auto* targets = pair.targets.data() + pair.historyStart;
    uint32_t differs = 0;

    for (int i = 0; i < 2 * lookahead; ++i)
        differs |= bitsOfFloat (delayed[i]) | (bitsOfFloat (targets[i]) ^ bitsOfFloat (1.0f));

    return differs == 0;
}

TESSEL_ENGINE_INLINE void Engine::processPair (Pair& pair, float* left, float* right, bool rightIsSpare, int numSamples, const BlockValues& values) noexcept
{
    auto& ch = *chunk;
    const auto L = lookahead;
    auto* delayed = pair.delayed.data() + pair.historyStart;
    auto* targets = pair.targets.data() + pair.historyStart;

    BiquadLanes highPassLanes (filterLanes.highPass, pair.highPass0, pair.highPass1);
    BiquadLanes peak2kLanes (filterLanes.peak2k, pair.peak2k0, pair.peak2k1);
    BiquadLanes peak7kLanes (filterLanes.peak7k, pair.peak7k0, pair.peak7k1);
    BiquadLanes airLanes (filterLanes.air, pair.air0, pair.air1);

    auto compressorEnvelope = pair.compressorEnvelope;
    auto limiterEnvelope = pair.limiterEnvelope;
    // An envelope only falls by taking a target, and rises otherwise: its lowest value in the
    // block is the lowest of where it started and of the targets it followed.
    auto compressorLowest = compressorEnvelope;
    auto limiterLowest = limiterEnvelope;
    auto limiterActive = pair.held[0] < 1.0f || pair.held[1] < 1.0f;
    auto limiterSettled = false;

    const auto zero = Float4::zero();
    const auto one = Float4::broadcast (1.0f);
    const auto offset = Float4::broadcast (chain::levelOffset);
    const auto ceiling = Float4::broadcast (chain::limiterCeilingGain);
    const auto negativeCeiling = Float4::broadcast (-chain::limiterCeilingGain);

    // Short blocks are still cut in two, so that half of the detector work can run beside the
    // output work; more, shorter chunks cost more in overhead than they save. Each chunk waits
    // once for its knee's level maths, a long chain of steps, and has set-up of its own: up to 40
    // frames, one chunk is cheaper than two halves side by side (by 8 % at 24 frames, 4 % at 32,
    // 3 % at 40; 2 % dearer at 48).
    const auto framesPerChunk = numSamples <= 40 ? numSamples : std::clamp ((numSamples + 1) / 2, 8, chunkFrames);
    const auto chunkStart = [&] (int k) { return std::min (numSamples, k * framesPerChunk); };
    const auto numChunks = (numSamples + framesPerChunk - 1) / framesPerChunk;

    // Detector, one frame: input to magnitude.
    const auto detect = [&] (Stage& stage, int i, auto& steps) noexcept
    {
        const auto x = steps.loadPair (stage.input[i]);
        const auto detected = steps.filter (peak7kLanes, steps.filter (peak2kLanes, steps.filter (highPassLanes, x)));
        steps.add (absolute (detected), offset).storePair (stage.magnitude[i]);
    };

    // Envelope and make-up, one frame: what enters the air shelf.
    const auto compress = [&] (const Stage& stage, int i, auto& steps) noexcept
    {
        compressorEnvelope = steps.follow (compressorEnvelope, steps.loadPair (stage.target[i]), values.compressorRelease);
        return steps.multiply (steps.multiply (steps.loadPair (stage.input[i]), compressorEnvelope), values.makeUp);
    };

    // Look-ahead, limiter and output gain, one frame, from what left the air shelf.
    const auto limit = [&] (Stage& stage, int i, Float4 aired, auto allFinite, auto& steps) TESSEL_FRAME_INLINE noexcept
    {
        // What a non-finite input produced leaves the look-ahead as exact silence.
        auto entering = aired;
        if constexpr (! decltype (allFinite)::value)
            entering = steps.loadPair (stage.finite[i]) & aired;

        const auto h = (size_t) (L + i) * 2;
        entering.storePair (delayed + h);
        // Shown to the steps after the chunk (`work`).
        const auto leaving = steps.loadPair (delayed + (size_t) i * 2);

        const auto magnitude = steps.add (absolute (entering), offset);
        auto hold = one;

        if ((bitsOf (magnitude > ceiling) & 3) != 0 || limiterActive)
        {
            // A peak near the ceiling, or one still inside the look-ahead: the gain applied to
            // a leaving sample is held at the lowest target of every sample the delay spans.
            const auto target = steps.limiterTarget (magnitude);
            target.storePair (targets + h);
            float lanesHeld[2];

            for (int lane = 0; lane < 2; ++lane)
            {
                const auto t = laneOf (target, lane);
                auto& held = pair.held[lane];
                auto& age = pair.heldAge[lane];

                if (t <= held)
                {
                    held = t;
                    age = 0;
                }
                else if (++age > L)
                {
                    // The held target has left the look-ahead: the lowest of those inside.
                    held = 1.0f;
                    age = 0;

                    for (int back = 0; back <= L; ++back)
                    {
                        const auto candidate = targets[h - (size_t) back * 2 + (size_t) lane];
                        if (candidate < held)
                        {
                            held = candidate;
                            age = back;
                        }
                    }
                }

                lanesHeld[lane] = held;
            }

            hold = steps.lanes (lanesHeld[0], lanesHeld[1]);
            limiterLowest = min (limiterLowest, hold);
            limiterActive = lanesHeld[0] < 1.0f || lanesHeld[1] < 1.0f;
            limiterSettled = false;
        }
        else
        {
            one.storePair (targets + h);
        }

        // Released as far as it goes, an idle limiter's envelope stops changing: skip the work.
        if (! limiterSettled)
        {
            const auto previous = limiterEnvelope;
            limiterEnvelope = steps.follow (limiterEnvelope, hold, values.limiterRelease);
            limiterSettled = ! limiterActive && bitsOf (limiterEnvelope == previous) == 0xf;
        }

        // The hold keeps every leaving sample at or below the ceiling; the bound takes out the
        // last rounding of the target's division.
        const auto limited = min (max (steps.multiply (leaving, limiterEnvelope), negativeCeiling), ceiling);
        steps.multiply (limited, values.outputGain).storePair (stage.output[i]);
    };

    const auto leftAt = [&] (int k) { return left + chunkStart (k); };
    const auto rightAt = [&] (int k) { return rightIsSpare ? right : right + chunkStart (k); };

#if TESSEL_DSP_WASM_SIMD
    // WebAssembly has no flush-to-zero: a chunk runs on the bare operations (BareSteps) when the
    // block's numbers allow it, and again on flushed ones, from where it started, if it saw a small
    // value. Bare, the envelopes stay in {0} and [2^-42, 1] (a release from a target t of at least
    // 2^-18, with 0 <= release < 1, ends at least one unit of t / 2 below t): so the products of
    // the input, the delayed signal and the output (all zero or at least 2^-56, with gains of at
    // least 2^-24) are at least 2^-122, the envelopes' own steps are products of at least 2^-103
    // and sums with a term of at least 2^-18, and the offset added to a magnitude is 2^-33.
    // The limiter's targets are 0 or above 10^-5 from its ceiling alone; the compressor's are
    // checked for each chunk.
    const auto bareAllowed = highPassLanes.bareIsExact() && peak2kLanes.bareIsExact() && peak7kLanes.bareIsExact()
                          && airLanes.bareIsExact() && bareIsExact (settings.makeUp) && bareIsExact (settings.outputGain)
                          && bareIsExactRelease (settings.compressorRelease) && bareIsExactRelease (settings.limiterRelease)
                          && (settings.curve.thresholdGain == 0.0f || settings.curve.silenceMagnitude <= settings.curve.thresholdGain * 0x1p100f);

    struct Saved
    {
        Float4 states[8], compressorEnvelope, limiterEnvelope, limiterLowest;
        float held[2];
        int heldAge[2];
        bool limiterActive, limiterSettled;
    };

    const auto runChecked = [&] (bool bare, auto&& run) noexcept
    {
        if (bare)
        {
            const Saved saved { { highPassLanes.s0, highPassLanes.s1, peak2kLanes.s0, peak2kLanes.s1, peak7kLanes.s0, peak7kLanes.s1, airLanes.s0, airLanes.s1 },
                                compressorEnvelope, limiterEnvelope, limiterLowest, { pair.held[0], pair.held[1] },
                                { pair.heldAge[0], pair.heldAge[1] }, limiterActive, limiterSettled };
            BareSteps steps;
            steps.see (compressorEnvelope);
            steps.see (limiterEnvelope);
            // Lanes 0 and 1 alone: a filter's lanes 2 and 3 never reach a value kept.
            for (const auto& [a, b] : { std::pair { 0, 6 }, { 1, 7 }, { 2, 4 }, { 3, 5 } })
                steps.seeState (Float4::halves (saved.states[a], saved.states[b]));
            run (steps);

            if (steps.exact())
                return;

            // What the run wrote to the stages and the look-ahead is written again, in order.
            highPassLanes.s0 = saved.states[0];
            highPassLanes.s1 = saved.states[1];
            peak2kLanes.s0 = saved.states[2];
            peak2kLanes.s1 = saved.states[3];
            peak7kLanes.s0 = saved.states[4];
            peak7kLanes.s1 = saved.states[5];
            airLanes.s0 = saved.states[6];
            airLanes.s1 = saved.states[7];
            compressorEnvelope = saved.compressorEnvelope;
            limiterEnvelope = saved.limiterEnvelope;
            limiterLowest = saved.limiterLowest;
            for (int lane = 0; lane < 2; ++lane)
            {
                pair.held[lane] = saved.held[lane];
                pair.heldAge[lane] = saved.heldAge[lane];
            }
            limiterActive = saved.limiterActive;
            limiterSettled = saved.limiterSettled;
        }

        FlushedSteps steps;
        run (steps);
    };
#else
    const auto runChecked = [] (bool, auto&& run) noexcept
    {
        FlushedSteps steps;
        run (steps);
    };
    constexpr auto bareAllowed = false;
#endif

    gather (ch.stages[0], left, right, chunkStart (1));

    runChecked (bareAllowed, [&] (auto& steps) noexcept
    {
        for (int i = 0, length = chunkStart (1); i < length; ++i)
            detect (ch.stages[0], i, steps);
    });

    BiquadLanes front (filterLanes.front, zero, zero);
    BiquadLanes back (filterLanes.back, zero, zero);
    const auto allLanes = one == one;
    const auto lowLanes = Float4::halves (allLanes, zero);
    const auto highLanes = Float4::halves (zero, allLanes);

    for (int k = 0; k < numChunks; ++k)
    {
        auto& stage = ch.stages[k & 1];
        auto& next = ch.stages[(k + 1) & 1];
        const auto length = chunkStart (k + 1) - chunkStart (k);
        const auto nextLength = chunkStart (k + 2) - chunkStart (k + 1);
        const auto together = std::min (length, nextLength);

#if TESSEL_DSP_WASM_SIMD
        const auto chunkLowest = bareAllowed ? computeCompressorTargets<true> (stage, ch.inKnee, length, values.curve)
                                             : computeCompressorTargets (stage, ch.inKnee, length, values.curve);
#else
        const auto chunkLowest = computeCompressorTargets (stage, ch.inKnee, length, values.curve);
#endif
        compressorLowest = min (compressorLowest, chunkLowest);
        gather (next, leftAt (k + 1), rightAt (k + 1), nextLength);

        // The chunk's work, with the look-ahead's masking compiled in only for chunks that need it.
        const auto work = [&] (auto allFinite, auto& steps) noexcept
        {
            if (together > 0)
            {
                // The next chunk's detector runs beside this chunk's output, all four lanes full:
                // the high-pass with the air shelf, the 2 kHz peak with the 7 kHz peak one frame
                // behind it. Their recursions do not wait for each other.
                front.s0 = Float4::halves (highPassLanes.s0, airLanes.s0);
                front.s1 = Float4::halves (highPassLanes.s1, airLanes.s1);
                back.s0 = Float4::halves (peak2kLanes.s0, peak7kLanes.s0);
                back.s1 = Float4::halves (peak2kLanes.s1, peak7kLanes.s1);

                const auto enter = [&] (int i) noexcept
                { return steps.filter (front, Float4::halves (steps.loadPair (next.input[i]), compress (stage, i, steps))); };

                // The 7 kHz peak has no frame before the first.
                auto frontOut = enter (0);
                auto peak2kOut = steps.filterKeepingSeen (back, frontOut, highLanes);
                limit (stage, 0, frontOut.upperHalf(), allFinite, steps);

                for (int i = 1; i < together; ++i)
                {
                    frontOut = enter (i);
                    const auto backOut = steps.filterSeen (back, Float4::halves (frontOut, peak2kOut));
                    peak2kOut = backOut;
                    steps.add (absolute (backOut.upperHalf()), offset).storePair (next.magnitude[i - 1]);
                    limit (stage, i, frontOut.upperHalf(), allFinite, steps);
                }

                // The 7 kHz peak catches up with the last frame.
                const auto lastOut = steps.filterKeepingSeen (back, Float4::halves (zero, peak2kOut), lowLanes);
                steps.add (absolute (lastOut.upperHalf()), offset).storePair (next.magnitude[together - 1]);

                highPassLanes.s0 = front.s0;
                highPassLanes.s1 = front.s1;
                airLanes.s0 = front.s0.upperHalf();
                airLanes.s1 = front.s1.upperHalf();
                peak2kLanes.s0 = back.s0;
                peak2kLanes.s1 = back.s1;
                peak7kLanes.s0 = back.s0.upperHalf();
                peak7kLanes.s1 = back.s1.upperHalf();
            }

            // Only a block's first and last chunks can differ in length from their neighbours.
            for (int i = together; i < nextLength; ++i)
                detect (next, i, steps);

            for (int i = together; i < length; ++i)
            {
#if TESSEL_DSP_WASM_SIMD
                // The shelf's unused lanes 2 and 3 take the same input as lanes 0 and 1: left
                // without input they ring down to tiny values within a chunk, which the bare
                // run's check would take for the chain's and run the chunk again flushed.
                const auto entering = compress (stage, i, steps);
                limit (stage, i, steps.filter (airLanes, Float4::halves (entering, entering)), allFinite, steps);
#else
                limit (stage, i, steps.filter (airLanes, compress (stage, i, steps)), allFinite, steps);
#endif
            }

#if TESSEL_DSP_WASM_SIMD
            // The delayed samples the chunk's frames took, all at once: each frame's is still
            // where it was read.
            steps.seeStored (delayed, length);
#endif
        };

#if TESSEL_DSP_WASM_SIMD
        // Bare, the compressor's targets must be 0 or at least 2^-18 (0 only where the input is
        // 100 dB over the threshold, rare enough to leave to the flushed steps), and the input
        // zero or no smaller than the bound: the detector saw it, but perhaps in a chunk that
        // ran flushed.
        const auto bareChunk = bareAllowed && stage.noSmallInput && (bitsOf (Float4::broadcast (0x1p-18f) <= chunkLowest) & 3) == 3;
#else
        constexpr auto bareChunk = false;
#endif
        runChecked (bareChunk, [&] (auto& steps) noexcept
        {
            if (stage.allFinite)
                work (std::true_type {}, steps);
            else
                work (std::false_type {}, steps);
        });

        spread (stage, leftAt (k), rightAt (k), length);

        pair.advanceHistory (length, L);
        delayed = pair.delayed.data() + pair.historyStart;
        targets = pair.targets.data() + pair.historyStart;
    }

    pair.highPass0 = highPassLanes.s0;
    pair.highPass1 = highPassLanes.s1;
    pair.peak2k0 = peak2kLanes.s0;
    pair.peak2k1 = peak2kLanes.s1;
    pair.peak7k0 = peak7kLanes.s0;
    pair.peak7k1 = peak7kLanes.s1;
    pair.air0 = airLanes.s0;
    pair.air1 = airLanes.s1;
    pair.compressorEnvelope = compressorEnvelope;
    pair.limiterEnvelope = limiterEnvelope;

    // Absurdly loud but finite input can still overflow a filter: start that channel afresh
    // rather than let a NaN sit in its memory, and let nothing non-finite out.
    const auto numLanes = rightIsSpare ? 1 : 2;
    float* const outputs[] = { left, right };

    // An overflow anywhere in a filter leaves its memory non-finite for good, so the memories at
    // the block's end tell whether any sample overflowed: both lanes judged at once, the sums
    // paired up so that the block's end waits for three of them, not nine.
    const auto lost = [] (Float4 x) noexcept { return x - x; };
    const auto sum = ((lost (pair.highPass0) + lost (pair.highPass1)) + (lost (pair.peak2k0) + lost (pair.peak2k1)))
                   + ((lost (pair.peak7k0) + lost (pair.peak7k1)) + (lost (pair.air0) + lost (pair.air1)))
                   + (compressorEnvelope + limiterEnvelope);
    const auto finiteLanes = bitsOf ((sum - sum) == zero);

    for (int lane = 0; lane < numLanes; ++lane)
    {
        if ((finiteLanes & (1 << lane)) != 0)
            continue;

        pair.clearLane (lane);

        for (int i = 0; i < numSamples; ++i)
            if (! isFinite (outputs[lane][i]))
                outputs[lane][i] = 0.0f;
    }

    const auto firstChannel = static_cast<int> (&pair - pairs.data()) * 2;

    for (int lane = 0; lane < numLanes; ++lane)
        publishMeters (firstChannel + lane, laneOf (compressorLowest, lane), laneOf (limiterLowest, lane),
                       laneOf (pair.compressorEnvelope, lane), laneOf (pair.limiterEnvelope, lane));
}

//==============================================================================
bool Engine::canRun (Kernel k) noexcept
{
    if (k == Kernel::baseline)
        return true;

#if TESSEL_ENGINE_KERNELS
    // __builtin_cpu_supports also checks that the system saves the wider registers.
    __builtin_cpu_init();

    if (k == Kernel::avx)
        return __builtin_cpu_supports ("avx");

    if (k == Kernel::avx512)
        return __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512vl");
#endif

    return false;
}

Engine::Kernel Engine::widestKernel() noexcept
{
    for (const auto k : { Kernel::avx512, Kernel::avx })
        if (canRun (k))
            return k;

    return Kernel::baseline;
}

void Engine::useKernel (Kernel k) noexcept
{
    if (canRun (k))
        kernel = k;
}

void Engine::processPairBaseline (Pair& p, float* left, float* right, bool rightIsSpare, int n, const BlockValues& v) noexcept
{
    processPair (p, left, right, rightIsSpare, n, v);
}

#if TESSEL_ENGINE_KERNELS
// Flattened, so that every helper the chain calls is compiled for the kernel's instruction set
// too. Fused multiply-adds stay off (-ffp-contract=off), or these would give other bits.
[[gnu::target ("avx"), gnu::flatten]] void Engine::processPairAvx (Pair& p, float* left, float* right, bool rightIsSpare, int n,
                                                                   const BlockValues& v) noexcept
{
    processPair (p, left, right, rightIsSpare, n, v);
}

[[gnu::target ("avx512f,avx512vl"), gnu::flatten]] void Engine::processPairAvx512 (Pair& p, float* left, float* right, bool rightIsSpare,
                                                                                   int n, const BlockValues& v) noexcept
{
    processPair (p, left, right, rightIsSpare, n, v);
}
#else
void Engine::processPairAvx (Pair& p, float* left, float* right, bool rightIsSpare, int n, const BlockValues& v) noexcept
{
    processPairBaseline (p, left, right, rightIsSpare, n, v);
}

void Engine::processPairAvx512 (Pair& p, float* left, float* right, bool rightIsSpare, int n, const BlockValues& v) noexcept
{
    processPairBaseline (p, left, right, rightIsSpare, n, v);
}
#endif
} // namespace tessel::dsp
