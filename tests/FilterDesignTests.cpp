// The chain's filter designs against the same formulas worked out in long double with the C
// library's functions: every rate from 8 kHz to 384 kHz, every Air value on the 0.01 grid.
#include "dsp/ChainConstants.h"
#include "dsp/DesignMath.h"
#include "dsp/FilterDesigns.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <iomanip>
#include <iostream>

namespace
{
namespace chain = tessel::chain;
using tessel::dsp::BiquadCoefficients;
using Exact = std::array<long double, 5>;

constexpr long double pi = 3.141592653589793238462643383279502884L;

Exact normalised (long double b0, long double b1, long double b2, long double a0, long double a1, long double a2)
{
    return { b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0 };
}

Exact highPass (long double rate)
{
    const auto n = std::tan (pi * chain::highPassFrequency / rate);
    const auto invQ = std::sqrt (2.0L);
    return normalised (1, -2, 1, 1 + invQ * n + n * n, 2 * (n * n - 1), 1 - invQ * n + n * n);
}

Exact peak (long double rate, long double frequency, long double q, long double gainDb)
{
    const auto a = std::pow (10.0L, gainDb / 40);
    const auto w = 2 * pi * frequency / rate;
    const auto alpha = std::sin (w) / (2 * q);
    const auto c2 = -2 * std::cos (w);
    return normalised (1 + alpha * a, c2, 1 - alpha * a, 1 + alpha / a, c2, 1 - alpha / a);
}

Exact highShelf (long double rate, long double air)
{
    const auto gainDb = air * chain::airShelfMaxGainDb / 100;
    const auto a = std::pow (10.0L, gainDb / 40);
    const auto w = 2 * pi * chain::airShelfFrequency / rate;
    const auto c = std::cos (w);
    const auto beta = std::sin (w) * std::sqrt (a) / (long double) chain::airShelfQ;
    return normalised (a * ((a + 1) + (a - 1) * c + beta), -2 * a * ((a - 1) + (a + 1) * c), a * ((a + 1) + (a - 1) * c - beta),
                       (a + 1) - (a - 1) * c + beta, 2 * ((a - 1) - (a + 1) * c), (a + 1) - (a - 1) * c - beta);
}

// The largest error seen, in units in the last place of the float coefficient.
struct WorstError
{
    double ulps = 0.0;
    std::string where;

    void check (const BiquadCoefficients& designed, const Exact& exact, const std::string& what)
    {
        const float got[] = { designed.b0, designed.b1, designed.b2, designed.a1, designed.a2 };

        for (int k = 0; k < 5; ++k)
        {
            const auto value = static_cast<float> (exact[(size_t) k]);
            // Coefficients that are zero in exact arithmetic come out of long double as about
            // 1e-19: errors are measured in units of at least 2^-50.
            const auto ulp = std::max ((long double) std::nextafter (std::fabs (value), INFINITY) - std::fabs (value), 0x1p-50L);
            const auto error = (double) (std::fabs ((long double) got[k] - exact[(size_t) k]) / ulp);

            if (error > ulps)
            {
                ulps = error;
                where = what + ", coefficient " + std::to_string (k);
            }
        }
    }
};

const BiquadCoefficients passThrough {};
} // namespace

// Each coefficient is the float nearest the exact design, but for the last bits of the double it
// is worked out in: at most half a unit in the last place (and a hair for the double's error, where
// the exact value falls all but on the midpoint of two floats).
TEST (FilterDesigns, EveryRateAndEveryAirValueWithinHalfAUnitOfTheExactDesign)
{
    WorstError detector, air;

    for (int rate = 8000; rate <= 384000; ++rate)
    {
        const auto [highPassDesign, peak2kDesign, peak7kDesign] = tessel::dsp::designDetectorFilters (rate);
        const auto at = " at " + std::to_string (rate) + " Hz";
        detector.check (highPassDesign, highPass (rate), "high-pass" + at);
        detector.check (peak2kDesign, peak (rate, chain::peak2kFrequency, chain::peak2kQ, chain::peak2kGainDb), "2 kHz peak" + at);

        if (2 * chain::peak7kFrequency < rate)
            detector.check (peak7kDesign, peak (rate, chain::peak7kFrequency, chain::peak7kQ, chain::peak7kGainDb), "7 kHz peak" + at);
        else
            EXPECT_EQ (peak7kDesign, passThrough) << at;

        // The shelf at every rate for a few values; every value at the common rates and at one rate
        // in 4999 between them.
        const auto everyValue = rate % 4999 == 0 || rate % 44100 == 0 || rate % 48000 == 0 || rate == 16001;

        for (int step = 0; step <= 10000; step += everyValue ? 1 : 2500)
        {
            // Air as the parameter holds it: the float nearest the grid value.
            const auto value = static_cast<float> (step / 100.0);
            const auto designed = tessel::dsp::designAirShelf (rate, value);

            if (2 * chain::airShelfFrequency < rate)
                air.check (designed, highShelf (rate, value), "air " + std::to_string (value) + at);
            else
                ASSERT_EQ (designed, passThrough) << at;
        }
    }

    std::cout << std::setprecision (9) << "largest detector coefficient error: " << detector.ulps << " ulp (" << detector.where << ")\n"
              << "largest air shelf coefficient error: " << air.ulps << " ulp (" << air.where << ")\n";
    EXPECT_LE (detector.ulps, 0.5 + 1.0e-6) << detector.where;
    EXPECT_LE (air.ulps, 0.5 + 1.0e-6) << air.where;
}

// Our own functions against long double, over the arguments the designs and the release use.
TEST (FilterDesigns, OwnFunctionsAgreeWithLongDouble)
{
    namespace dm = tessel::dsp::designmath;
    auto worstTrig = 0.0L, worstExp = 0.0L;

    for (int i = 0; i <= 100000; ++i)
    {
        const auto turns = 0.5 * i / 100000.0;
        const auto w = 2 * pi * (long double) turns;
        worstTrig = std::max (worstTrig, std::fabs (dm::sineOfTurns (turns) - std::sin (w)));
        worstTrig = std::max (worstTrig, std::fabs (dm::cosineOfTurns (turns) - std::cos (w)));

        if (turns < 0.49)
        {
            const auto tangent = std::tan (pi * (long double) turns);
            worstTrig = std::max (worstTrig, std::fabs (dm::tangentOfHalfTurns (turns) - tangent) / std::max (1.0L, tangent));
        }

        const auto x = -699.0 + 1399.0 * i / 100000.0;
        worstExp = std::max (worstExp, std::fabs (dm::exponential (x) / std::exp ((long double) x) - 1));
    }

    std::cout << "largest sine/cosine/tangent error: " << (double) worstTrig << ", largest relative e^x error: " << (double) worstExp << "\n";
    EXPECT_LT (worstTrig, 1.0e-15L);
    EXPECT_LT (worstExp, 1.0e-15L);

    // The ends: silence and overflow stay finite.
    EXPECT_EQ (dm::exponential (-1000.0), 0.0);
    EXPECT_EQ (dm::exponential (std::nan ("")), 0.0);
    EXPECT_TRUE (std::isfinite (dm::exponential (1.0e6)));
    EXPECT_EQ (dm::sineOfTurns (0.0), 0.0);
    EXPECT_EQ (dm::cosineOfTurns (0.25), 0.0);
}
