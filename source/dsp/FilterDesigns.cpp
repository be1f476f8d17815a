#include "FilterDesigns.h"

#include "ChainConstants.h"
#include "DesignMath.h"

namespace tessel::dsp
{
namespace
{
namespace dm = designmath;

// b0, b1, b2, a0, a1, a2.
using Design = std::array<double, 6>;

// The cookbook designs, worked out in double from the exact ratio frequency / rate and rounded to
// float once, after normalising: each coefficient is the float nearest the true design but for a
// few units in the last place of a double.
BiquadCoefficients normalise (const Design& d) noexcept
{
    const auto a0 = d[3];
    return { static_cast<float> (d[0] / a0), static_cast<float> (d[1] / a0), static_cast<float> (d[2] / a0),
             static_cast<float> (d[4] / a0), static_cast<float> (d[5] / a0) };
}

// Second order, Q = 1/sqrt 2.
Design highPass (double turns) noexcept
{
    constexpr double inverseQ = 1.41421356237309504880;
    const auto n = dm::tangentOfHalfTurns (turns);
    const auto nSquared = n * n;
    return { 1.0, -2.0, 1.0, 1.0 + inverseQ * n + nSquared, 2.0 * (nSquared - 1.0), 1.0 - inverseQ * n + nSquared };
}

// A is the square root of the gain at the centre.
Design peak (double turns, double q, double gainDb) noexcept
{
    const auto a = dm::powerOfTen (gainDb / 40.0);
    const auto alpha = dm::sineOfTurns (turns) / (2.0 * q);
    const auto c2 = -2.0 * dm::cosineOfTurns (turns);
    return { 1.0 + alpha * a, c2, 1.0 - alpha * a, 1.0 + alpha / a, c2, 1.0 - alpha / a };
}

Design highShelf (double turns, double q, double gainDb) noexcept
{
    const auto a = dm::powerOfTen (gainDb / 40.0);
    const auto cosine = dm::cosineOfTurns (turns);
    // sin w sqrt (A) / Q, with sqrt (A) = 10^(gain / 80).
    const auto beta = dm::sineOfTurns (turns) * dm::powerOfTen (gainDb / 80.0) / q;
    const auto aMinus1 = a - 1.0, aPlus1 = a + 1.0;
    return { a * (aPlus1 + aMinus1 * cosine + beta), -2.0 * a * (aMinus1 + aPlus1 * cosine), a * (aPlus1 + aMinus1 * cosine - beta),
             aPlus1 - aMinus1 * cosine + beta, 2.0 * (aMinus1 - aPlus1 * cosine), aPlus1 - aMinus1 * cosine - beta };
}

// A design frequency at or above Nyquist has no valid bilinear design and would blow up the
// filter; such a filter passes the signal unchanged instead.
template <typename MakeDesign>
BiquadCoefficients belowNyquist (double rate, double frequency, MakeDesign&& design) noexcept
{
    if (! (frequency < 0.5 * rate))
        return {};

    return normalise (design (frequency / rate));
}
} // namespace

std::array<BiquadCoefficients, 3> designDetectorFilters (double sampleRate) noexcept
{
    return {
        belowNyquist (sampleRate, chain::highPassFrequency, [] (double t) { return highPass (t); }),
        belowNyquist (sampleRate, chain::peak2kFrequency, [] (double t) { return peak (t, chain::peak2kQ, chain::peak2kGainDb); }),
        belowNyquist (sampleRate, chain::peak7kFrequency, [] (double t) { return peak (t, chain::peak7kQ, chain::peak7kGainDb); }),
    };
}

BiquadCoefficients designAirShelf (double sampleRate, float air) noexcept
{
    // Air in percent of the full shelf's gain in dB.
    const auto gainDb = static_cast<double> (air) * chain::airShelfMaxGainDb / 100.0;
    return belowNyquist (sampleRate, chain::airShelfFrequency, [gainDb] (double t) { return highShelf (t, chain::airShelfQ, gainDb); });
}
} // namespace tessel::dsp
