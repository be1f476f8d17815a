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
