#pragma once

#include "ChainConstants.h"
#include "Float4.h"

// The chain's conversions between linear gains and decibels, of our own rather than the C
// library's: no libm call, so the bits are the same on every x86-64 machine whatever its libm, and
// four values go through at once. Error bounds (checked against long double over every float of
// the ranges the chain uses, see the level-maths tests):
//   gainToDecibels: within 5e-6 dB for magnitudes 1e-10 .. 1e6 (the half-unit rounding of a float
//                   level of that size is up to 3.8e-6 dB of it);
//   decibelsToGain: within 2e-6 dB (relative 2.3e-7) for -100 .. +100 dB.
// A lone float goes through the same code in one lane, so scalar and four-wide results are equal.
namespace tessel::dsp::levels
{
namespace detail
{
// 20 log10 (2) = 6.0205999..., split so that a whole exponent times the high part is exact.
constexpr float decibelsPerOctaveHigh = 6.0205078125f; // 24660 / 4096
constexpr float decibelsPerOctaveLow = 9.2100779624e-05f;
// 2 × 20 / ln (10): dB per unit of atanh-series argument.
constexpr float twiceDecibelsPerNeper = 17.371779276130073f;
constexpr float sqrtTwo = 1.41421356237f;

// log2 (10) / 20 = 0.16609640474..., split into 12 significant bits and the rest.
constexpr float octavesPerDecibelHigh = 0.166015625f; // 680 / 4096
constexpr float octavesPerDecibelLow = 8.0779744e-05f;

// Rounds to the nearest whole number (ties to even) for |x| < 2^22, by the float adder itself.
inline Float4 roundToWhole (Float4 x) noexcept
{
    const auto magic = Float4::broadcast (12582912.0f); // 1.5 × 2^23
    return (x + magic) - magic;
}

// Splits x into a high part of 12 significant bits and an exact remainder (Veltkamp).
inline void split (Float4 x, Float4& high, Float4& low) noexcept
{
    const auto c = Float4::broadcast (4097.0f) * x;
    high = c - (c - x);
    low = x - high;
}
} // namespace detail

// 20 log10 (magnitude), floored at -100 dB; a magnitude that is not above zero (or NaN) reads
// -100 dB, as juce::Decibels::gainToDecibels does.
inline Float4 gainToDecibels (Float4 magnitude) noexcept
{
    using namespace detail;
    const auto bits = asInt (magnitude);
    // magnitude = m × 2^e with m in [1, 2), then m folded into [sqrt(1/2), sqrt(2)).
    auto exponent = toFloat ((shiftRightLogical<23> (bits) & broadcastInt (0xff)) - broadcastInt (127));
    auto m = asFloat ((bits & broadcastInt (0x007fffff)) | broadcastInt (0x3f800000));
    const auto fold = m > Float4::broadcast (sqrtTwo);
    m = select (fold, m * Float4::broadcast (0.5f), m);
    exponent = exponent + (fold & Float4::broadcast (1.0f));

    // ln m = 2 atanh t = 2 (t + t^3/3 + t^5/5 + ...), t = (m - 1) / (m + 1), |t| <= 0.1716.
    const auto one = Float4::broadcast (1.0f);
    const auto t = (m - one) / (m + one);
    const auto t2 = t * t;
    auto series = Float4::broadcast (1.0f / 11.0f);
    series = Float4::broadcast (1.0f / 9.0f) + t2 * series;
    series = Float4::broadcast (1.0f / 7.0f) + t2 * series;
    series = Float4::broadcast (1.0f / 5.0f) + t2 * series;
    series = Float4::broadcast (1.0f / 3.0f) + t2 * series;
    const auto scaled = t * Float4::broadcast (twiceDecibelsPerNeper);
    const auto mantissaDb = scaled + scaled * (t2 * series);

    const auto level = exponent * Float4::broadcast (decibelsPerOctaveHigh)
                     + (exponent * Float4::broadcast (decibelsPerOctaveLow) + mantissaDb);

    const auto floor = Float4::broadcast (chain::floorDb);
    const auto measurable = magnitude > Float4::zero();
    return select (measurable, max (level, floor), floor);
}

// 10^(decibels / 20); 0 at -100 dB and below (and for NaN), as juce::Decibels::decibelsToGain does. Inputs above
// +700 dB are taken as +700 (the gain stays finite).
inline Float4 decibelsToGain (Float4 decibels) noexcept
{
    using namespace detail;
    const auto clamped = min (decibels, Float4::broadcast (700.0f));

    // octaves = decibels × log2 (10) / 20, with its whole part taken from an exact product.
    Float4 high, low;
    split (clamped, high, low);
    const auto exactPart = high * Float4::broadcast (octavesPerDecibelHigh);
    const auto whole = roundToWhole (exactPart);
    const auto fraction = (exactPart - whole)
                        + (high * Float4::broadcast (octavesPerDecibelLow)
                           + low * Float4::broadcast (octavesPerDecibelHigh)
                           + low * Float4::broadcast (octavesPerDecibelLow));

    // 2^f for |f| <= 0.5 + tiny: Taylor series of e^(f ln 2), degree 7 (truncation below 5e-9).
    const auto x = fraction * Float4::broadcast (0.69314718056f);
    auto p = Float4::broadcast (1.0f / 5040.0f);
    p = Float4::broadcast (1.0f / 720.0f) + x * p;
    p = Float4::broadcast (1.0f / 120.0f) + x * p;
    p = Float4::broadcast (1.0f / 24.0f) + x * p;
    p = Float4::broadcast (1.0f / 6.0f) + x * p;
    p = Float4::broadcast (0.5f) + x * p;
    p = Float4::broadcast (1.0f) + x * p;
    const auto mantissa = Float4::broadcast (1.0f) + x * p;

    // Two factors of 2^(whole / 2) keep every step a normal float down to 2^-127.
    const auto halfWhole = roundToWhole (whole * Float4::broadcast (0.5f));
    const auto power = [] (Float4 n) { return asFloat (shiftLeft<23> (wholeToInt (n) + broadcastInt (127))); };
    const auto gain = (mantissa * power (halfWhole)) * power (whole - halfWhole);

    return (decibels > Float4::broadcast (chain::floorDb)) & gain;
}

inline float gainToDecibels (float magnitude) noexcept { return gainToDecibels (Float4::broadcast (magnitude)).lane0(); }
inline float decibelsToGain (float decibels) noexcept { return decibelsToGain (Float4::broadcast (decibels)).lane0(); }
} // namespace tessel::dsp::levels
