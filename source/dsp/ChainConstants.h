#pragma once

// Every number that defines the sound, written once. The engine, its filter designs, the
// renderer's report and the tests all read them from here.
namespace tessel::chain
{
namespace detail
{
// 10^(dB / 20) by the Taylor series of e^x, for the few gains below worked out at compile time
// (the series is far past a double's precision for their small arguments).
constexpr double gainOfDecibels (double decibels)
{
    const auto x = decibels / 20.0 * 2.30258509299404568402;
    auto sum = 1.0, term = 1.0;
    for (int k = 1; k < 30; ++k)
    {
        term *= x / k;
        sum += term;
    }
    return sum;
}
} // namespace detail

// The sample rates the engine is built for: the formats that may refuse a rate (the LV2 plug-in,
// the web page) refuse any other.
constexpr double lowestSampleRate = 1000.0;
constexpr double highestSampleRate = 1536000.0;

// Detector: what the level measurement listens through.
constexpr float highPassFrequency = 80.0f;
constexpr float peak2kFrequency = 2000.0f;
constexpr float peak2kQ = 1.5f;
constexpr float peak2kGainDb = 6.0f;
constexpr float peak7kFrequency = 7000.0f;
constexpr float peak7kQ = 3.0f;
constexpr float peak7kGainDb = -4.0f;

// Gain computer: a soft knee 3 dB wide whose ratio rises from 1 to 20; beyond it the whole
// overshoot is removed.
constexpr float kneeWidthDb = 3.0f;
constexpr float kneeTopRatio = 20.0f;
constexpr float compressorReleaseSeconds = 0.33f;

// Air: a high shelf adding 0 to +2 dB.
constexpr float airShelfFrequency = 8000.0f;
constexpr float airShelfQ = 0.707f;
constexpr float airShelfMaxGainDb = 2.0f;
// Air moves are judged on the scale of the full shelf's linear gain; a smaller move than this
// keeps the current design.
constexpr float airFullScaleGain = static_cast<float> (detail::gainOfDecibels (airShelfMaxGainDb));
constexpr float airRedesignTolerance = 0.01f;

// Look-ahead limiter.
constexpr double lookaheadSeconds = 0.0005;
constexpr float limiterCeilingDb = -0.1f;
constexpr float limiterReleaseSeconds = 0.001f;
// The ceiling as the nearest float: the largest magnitude a sample leaves the limiter with.
constexpr float limiterCeilingGain = static_cast<float> (detail::gainOfDecibels (limiterCeilingDb));

// Levels: the detectors measure |x| + levelOffset, so silence has a finite level; every level
// and every gain conversion is floored at floorDb (gain 0).
constexpr float levelOffset = 1.0e-10f;
constexpr float floorDb = -100.0f;

// Peaks at +99.9 dBFS and above are silenced rather than scaled: their target, the ceiling over
// the magnitude, is at the floor (gain 0). 1e5 is 10^(-floorDb / 20).
static_assert (floorDb == -100.0f);
constexpr float limiterSilenceMagnitude = static_cast<float> (static_cast<double> (limiterCeilingGain) * 1.0e5);

// Bypass switches over this long, crossfading the processed and the delayed dry signal.
constexpr double bypassFadeSeconds = 0.01;

// What the host is told: the compressor's release time.
constexpr double tailSeconds = compressorReleaseSeconds;
} // namespace tessel::chain
