#include "FilterDesigns.h"

#include "ChainConstants.h"

#include <algorithm>
#include <cmath>

namespace tessel::dsp
{
namespace
{
using Design = std::array<float, 6>;

constexpr float pi = static_cast<float> (3.141592653589793238L);

// A design frequency at or above Nyquist has no valid bilinear design and would blow up the
// filter; such a filter passes the signal unchanged instead.
constexpr Design identityDesign { 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f };

// dB to gain with the chain's -100 dB floor.
float decibelsToGain (float decibels) noexcept
{
    return decibels > chain::floorDb ? std::pow (10.0f, decibels * 0.05f) : 0.0f;
}

// The cookbook designs (b0, b1, b2, a0, a1, a2), in single precision with the operations in the
// order the product has always computed them: reordering changes the coefficients' last bits.
Design highPass (float rate, float frequency) noexcept
{
    constexpr auto q = static_cast<float> (0.70710678118654752440L);
    const auto n = std::tan (pi * frequency / rate);
    const auto nSquared = n * n;
    const auto invQ = 1 / q;
    const auto c1 = 1 / (1 + invQ * n + nSquared);
    return { c1, c1 * -2, c1, 1, c1 * 2 * (nSquared - 1), c1 * (1 - invQ * n + nSquared) };
}

Design peak (float rate, float frequency, float q, float gainFactor) noexcept
{
    const auto a = std::max (0.0f, std::sqrt (gainFactor));
    const auto omega = (2 * pi * std::max (frequency, 2.0f)) / rate;
    const auto alpha = std::sin (omega) / (q * 2);
    const auto c2 = -2 * std::cos (omega);
    const auto alphaTimesA = alpha * a;
    const auto alphaOverA = alpha / a;
    return { 1 + alphaTimesA, c2, 1 - alphaTimesA, 1 + alphaOverA, c2, 1 - alphaOverA };
}

Design highShelf (float rate, float frequency, float q, float gainFactor) noexcept
{
    const auto a = std::max (0.0f, std::sqrt (gainFactor));
    const auto aMinus1 = a - 1;
    const auto aPlus1 = a + 1;
    const auto omega = (2 * pi * std::max (frequency, 2.0f)) / rate;
    const auto cosOmega = std::cos (omega);
    const auto beta = std::sin (omega) * std::sqrt (a) / q;
    const auto aMinus1TimesCos = aMinus1 * cosOmega;
    return { a * (aPlus1 + aMinus1TimesCos + beta), a * -2 * (aMinus1 + aPlus1 * cosOmega), a * (aPlus1 + aMinus1TimesCos - beta),
             aPlus1 - aMinus1TimesCos + beta, 2 * (aMinus1 - aPlus1 * cosOmega), aPlus1 - aMinus1TimesCos - beta };
}

template <typename MakeDesign>
BiquadCoefficients belowNyquist (float rate, float frequency, MakeDesign&& design) noexcept
{
    return BiquadCoefficients::fromUnnormalised (frequency < 0.5f * rate ? design() : identityDesign);
}
} // namespace

std::array<BiquadCoefficients, 3> designDetectorFilters (double sampleRate) noexcept
{
    const auto rate = static_cast<float> (sampleRate);
    return {
        belowNyquist (rate, chain::highPassFrequency, [rate] { return highPass (rate, chain::highPassFrequency); }),
        belowNyquist (rate, chain::peak2kFrequency, [rate] { return peak (rate, chain::peak2kFrequency, chain::peak2kQ, decibelsToGain (chain::peak2kGainDb)); }),
        belowNyquist (rate, chain::peak7kFrequency, [rate] { return peak (rate, chain::peak7kFrequency, chain::peak7kQ, decibelsToGain (chain::peak7kGainDb)); }),
    };
}

BiquadCoefficients designAirShelf (double sampleRate, float air) noexcept
{
    const auto rate = static_cast<float> (sampleRate);
    const auto gain = decibelsToGain ((air / 100.0f) * chain::airShelfMaxGainDb);
    return belowNyquist (rate, chain::airShelfFrequency, [&] { return highShelf (rate, chain::airShelfFrequency, chain::airShelfQ, gain); });
}
} // namespace tessel::dsp
