#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

// The functions the filter designs and the release coefficients need, in double precision and of
// our own: only IEEE additions, multiplications and divisions in a fixed order, so every machine
// and every C library gives the same bits (the engine is built with -ffp-contract=off). Each is
// good to a few units in the last place of a double, far below the float rounding of a
// coefficient.
namespace tessel::dsp::designmath
{
// e^x, by reduction to r = x - k ln 2 with |r| <= ln 2 / 2 and a Taylor series; 0 from -700 down and
// for NaN, e^700 above +700 (no design asks for more).
inline double exponential (double x) noexcept
{
    if (! (x > -700.0))
        return 0.0;

    if (x > 700.0)
        x = 700.0;

    constexpr double ln2High = 6.93147180369123816490e-01;
    constexpr double ln2Low = 1.90821492927058770002e-10;
    const auto whole = std::floor (x / 0.69314718055994530942 + 0.5);
    const auto r = (x - whole * ln2High) - whole * ln2Low;

    auto sum = 1.0, term = 1.0;
    for (int k = 1; k <= 20; ++k)
    {
        term *= r / k;
        sum += term;
    }

    const auto bits = static_cast<uint64_t> (static_cast<int64_t> (whole) + 1023) << 52;
    double scale;
    std::memcpy (&scale, &bits, sizeof scale);
    return sum * scale;
}

// 10^x.
inline double powerOfTen (double x) noexcept { return exponential (x * 2.30258509299404568402); }

namespace detail
{
// sin x and cos x for |x| <= pi/4 by their Taylor series (the terms left out are below 1e-30).
inline void sineAndCosine (double x, double& sine, double& cosine) noexcept
{
    const auto x2 = x * x;
    auto s = x, sTerm = x, c = 1.0, cTerm = 1.0;

    for (int k = 1; k <= 12; ++k)
    {
        sTerm *= -x2 / ((2 * k) * (2 * k + 1));
        cTerm *= -x2 / ((2 * k - 1) * (2 * k));
        s += sTerm;
        c += cTerm;
    }

    sine = s;
    cosine = c;
}

// sin and cos of a whole turn times `turns`, for 0 <= turns <= 1/2. The angle is reduced in turns,
// where it is exact (turns - 1/4 and turns - 1/2 lose no bit in that range), so a design close to
// Nyquist keeps its relative accuracy.
inline void ofTurns (double turns, double& sine, double& cosine) noexcept
{
    constexpr double twoPi = 6.28318530717958647693;
    const auto quadrant = turns < 0.125 ? 0 : (turns <= 0.375 ? 1 : 2);
    const auto rest = turns - 0.25 * quadrant;

    double s, c;
    sineAndCosine (rest * twoPi, s, c);

    switch (quadrant)
    {
        case 0:  sine = s;  cosine = c;  break;
        case 1:  sine = c;  cosine = -s; break;
        default: sine = -s; cosine = -c; break;
    }
}
} // namespace detail

// sin (2 pi turns) and cos (2 pi turns), for 0 <= turns <= 1/2: a digital frequency's angle, with
// turns = frequency / rate.
inline double sineOfTurns (double turns) noexcept
{
    double s, c;
    detail::ofTurns (turns, s, c);
    return s;
}

inline double cosineOfTurns (double turns) noexcept
{
    double s, c;
    detail::ofTurns (turns, s, c);
    return c;
}

// tan (pi turns), for 0 <= turns < 1/2: the bilinear transform's prewarping.
inline double tangentOfHalfTurns (double turns) noexcept
{
    double s, c;
    detail::ofTurns (turns * 0.5, s, c);
    return s / c;
}
} // namespace tessel::dsp::designmath
