#pragma once

#include <array>

namespace tessel::dsp
{
// Coefficients normalised by a0, in the order b0, b1, b2, a1, a2.
struct BiquadCoefficients
{
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;

    // Takes b0, b1, b2, a0, a1, a2 and normalises exactly as juce::dsp::IIR::Coefficients does
    // (multiplying by the reciprocal of a0), so filtering gives the same bits as JUCE's filter.
    static BiquadCoefficients fromUnnormalised (const std::array<float, 6>& c) noexcept
    {
        const auto a0 = c[3];
        const auto a0Inverse = a0 != 0.0f ? 1.0f / a0 : 0.0f;
        return { c[0] * a0Inverse, c[1] * a0Inverse, c[2] * a0Inverse, c[4] * a0Inverse, c[5] * a0Inverse };
    }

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
