#pragma once

namespace tessel::dsp
{
// Coefficients normalised by a0, in the order b0, b1, b2, a1, a2.
struct BiquadCoefficients
{
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;

    bool operator== (const BiquadCoefficients& o) const noexcept
    {
        return b0 == o.b0 && b1 == o.b1 && b2 == o.b2 && a1 == o.a1 && a2 == o.a2;
    }
};

// Two designs laid out for the four lanes of a register, the first in lanes 0 and 1 and the second
// in lanes 2 and 3: made when a design changes, so that a block loads them instead of building them.
struct BiquadLaneCoefficients
{
    BiquadLaneCoefficients() = default;
    BiquadLaneCoefficients (const BiquadCoefficients& low, const BiquadCoefficients& high) noexcept
    {
        const auto lay = [] (float (&lanes)[4], float l, float h) { lanes[0] = lanes[1] = l; lanes[2] = lanes[3] = h; };
        lay (b0, low.b0, high.b0);
        lay (b1, low.b1, high.b1);
        lay (b2, low.b2, high.b2);
        lay (a1, low.a1, high.a1);
        lay (a2, low.a2, high.a2);
    }

    explicit BiquadLaneCoefficients (const BiquadCoefficients& c) noexcept : BiquadLaneCoefficients (c, c) {}

    float b0[4] = { 1.0f, 1.0f, 1.0f, 1.0f }, b1[4] = {}, b2[4] = {}, a1[4] = {}, a2[4] = {};
};

// Transposed direct form II, with JUCE's evaluation order: changing the order of these
// operations changes the output bits.
struct BiquadState
{
    float s0 = 0.0f, s1 = 0.0f;

    float process (const BiquadCoefficients& c, float x) noexcept
    {
        const auto out = c.b0 * x + s0;
        s0 = c.b1 * x - c.a1 * out + s1;
        s1 = c.b2 * x - c.a2 * out;
        return out;
    }

    void reset() noexcept { s0 = s1 = 0.0f; }
};
} // namespace tessel::dsp
