#pragma once

#include "Biquad.h"

#include <emmintrin.h>

// Two channels side by side in the lanes of one SSE register (lanes 2 and 3 idle). Each lane does
// exactly the scalar operations in the same order, so the bits do not change; what changes is
// that one instruction serves both channels. SSE2 is part of every x86-64 processor.
namespace tessel::dsp::lanes
{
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
    BiquadLanes (const BiquadCoefficients& c, const BiquadState& left, const BiquadState& right) noexcept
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

    void storeInto (BiquadState& left, BiquadState& right) const noexcept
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
} // namespace tessel::dsp::lanes
