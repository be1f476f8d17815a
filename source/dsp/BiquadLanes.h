#pragma once

#include "Biquad.h"
#include "Float4.h"

#include <initializer_list>

namespace tessel::dsp::engine
{
// A biquad per lane in transposed direct form II: out = b0 x + s0; s0 = b1 x - a1 out + s1;
// s1 = b2 x - a2 out.
struct BiquadLanes
{
    // The coefficients as laid out when the design was set (a block loads them, four lanes each).
    BiquadLanes (const BiquadLaneCoefficients& c, Float4 state0, Float4 state1) noexcept
        : b0 (Float4::load (c.b0)), b1 (Float4::load (c.b1)), b2 (Float4::load (c.b2)), a1 (Float4::load (c.a1)),
          a2 (Float4::load (c.a2)), s0 (state0), s1 (state1)
    {
    }

    Float4 process (Float4 x) noexcept
    {
        const auto out = b0 * x + s0;
        s0 = (b1 * x - a1 * out) + s1;
        s1 = b2 * x - a2 * out;
        return out;
    }

    // A step in which the lanes set in `keep` do not advance.
    Float4 processKeeping (Float4 x, Float4 keep) noexcept
    {
        const auto old0 = s0, old1 = s1;
        const auto out = process (x);
        s0 = select (keep, old0, s0);
        s1 = select (keep, old1, s1);
        return out;
    }

#if TESSEL_DSP_WASM_SIMD
    // process() on the bare operations. With x and out each zero or at least 2^-56 in magnitude,
    // every coefficient zero or at least 2^-24, and the states multiples of 2^-103, no step is
    // tiny: the products are zero or at least 2^-80, so multiples of 2^-103, and so is every sum
    // and difference of them and of the states, which is then zero or at least 2^-103; the new
    // states are multiples of 2^-103 again. States of at least 2^-80 (or zero) are such multiples:
    // the chunk shows its starting states (see Engine::processPair).
    // An input made only of values seen already need not be shown again.
    template <bool inputSeen = false>
    Float4 processBare (Float4 x, SmallestSeen& seen) noexcept
    {
        using namespace bare;
        const auto out = add (multiply (b0, x), s0);
        if constexpr (! inputSeen)
            seen.see (x);
        seen.see (out);
        s0 = add (subtract (multiply (b1, x), multiply (a1, out)), s1);
        s1 = subtract (multiply (b2, x), multiply (a2, out));
        return out;
    }

    template <bool inputSeen = false>
    Float4 processKeepingBare (Float4 x, Float4 keep, SmallestSeen& seen) noexcept
    {
        const auto old0 = s0, old1 = s1;
        const auto out = processBare<inputSeen> (x, seen);
        s0 = select (keep, old0, s0);
        s1 = select (keep, old1, s1);
        return out;
    }

    // Every coefficient zero or at least 2^-24 in magnitude, as processBare needs.
    bool bareIsExact() const noexcept
    {
        SmallestSeen seen;
        for (const auto c : { b0, b1, b2, a1, a2 })
            seen.see (c);
        return seen.noneBelow (-24);
    }
#endif

    Float4 b0, b1, b2, a1, a2, s0, s1;
};

inline float laneOf (Float4 v, int lane) noexcept { return lane == 0 ? v.lane0() : v.lane1(); }

inline Float4 withLane (Float4 v, int lane, float value) noexcept
{
    return lane == 0 ? Float4::lanes (value, v.lane1()) : Float4::lanes (v.lane0(), value);
}
} // namespace tessel::dsp::engine
