#pragma once

// Every number that defines the sound, written once. The engine, the filter designs on the
// plug-in side, the renderer's report and the tests all read them from here.
namespace tessel::chain
{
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
// Air moves are judged on the scale of the full shelf's linear gain (10^(2/20)); a smaller move
// than this keeps the current design.
constexpr float airFullScaleGain = 1.25892541f;
constexpr float airRedesignTolerance = 0.01f;

// Look-ahead limiter.
constexpr double lookaheadSeconds = 0.0005;
constexpr float limiterCeilingDb = -0.1f;
constexpr float limiterReleaseSeconds = 0.001f;
// 10^(-0.1 / 20) as the nearest float: the largest magnitude a sample leaves the limiter with.
constexpr float limiterCeilingGain = 0.988553107f;
// Peaks at +99.9 dBFS and above are silenced rather than scaled (their target, -100 dB, is gain 0).
constexpr float limiterSilenceMagnitude = 98855.31f;

// Levels: the detectors measure |x| + levelOffset, so silence has a finite level; every level
// and every gain conversion is floored at floorDb (gain 0).
constexpr float levelOffset = 1.0e-10f;
constexpr float floorDb = -100.0f;

// Bypass switches over this long, crossfading the processed and the delayed dry signal.
constexpr double bypassFadeSeconds = 0.01;

// What the host is told: the compressor's release time.
constexpr double tailSeconds = 0.33;
} // namespace tessel::chain
