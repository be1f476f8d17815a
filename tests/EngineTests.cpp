// The engine on its own: the look-ahead limiter's closed forms and ceiling, its meters, and the
// level maths against long double and against the C library.
#include "dsp/ChainMath.h"
#include "dsp/Engine.h"
#include "dsp/FilterDesigns.h"
#include "dsp/LevelMath.h"
#include "helpers/ProcessorRig.h"
#include "helpers/ReferenceChain.h"
#include "helpers/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iostream>
#include <random>
#include <thread>

using namespace tessel::test;
namespace chain = tessel::chain;
namespace levels = tessel::dsp::levels;

namespace
{
constexpr float ceiling = chain::limiterCeilingGain;

// An engine whose detector and shelf pass the signal unchanged and whose compressor never acts
// on magnitudes up to 1: what it does to a signal is the limiter's work alone.
struct LimiterOnly
{
    explicit LimiterOnly (double rate = 48000.0)
    {
        engine.prepare (rate, 1);
        const tessel::dsp::BiquadCoefficients identity;
        engine.setDetectorFilters (identity, identity, identity);
        engine.setAirFilter (identity);
        engine.setThreshold (0.0f);
        engine.setOutputGain (0.0f);
    }

    std::vector<float> process (std::vector<float> samples, int blockSize = 512)
    {
        for (size_t start = 0; start < samples.size(); start += (size_t) blockSize)
        {
            float* channel = samples.data() + start;
            engine.process (&channel, 1, (int) std::min<size_t> ((size_t) blockSize, samples.size() - start));
        }
        return samples;
    }

    tessel::dsp::Engine engine;
};

float peakOf (const Channels& channels)
{
    auto peak = 0.0f;
    for (const auto& channel : channels)
        for (const auto x : channel)
            peak = std::max (peak, std::abs (x));
    return peak;
}

double rmsDifferenceDb (const Channels& a, const Channels& b)
{
    double sum = 0.0;
    size_t count = 0;
    for (size_t c = 0; c < a.size(); ++c)
        for (size_t i = 0; i < a[c].size(); ++i, ++count)
            sum += ((double) a[c][i] - b[c][i]) * ((double) a[c][i] - b[c][i]);
    return 10.0 * std::log10 (std::max (1.0e-300, sum / (double) count));
}
} // namespace

TEST (Limiter, ALoneFullScaleClickLeavesAtExactlyTheCeilingAndTheGainArrivesAheadOfIt)
{
    LimiterOnly limiter;
    const auto L = limiter.engine.getLatencySamples();
    ASSERT_EQ (L, 24);
    const auto release = chain::releaseCoefficient (0.001, 48000.0);

    // A steady 0.5 with one sample at full scale.
    std::vector<float> input (4000, 0.5f);
    const int click = 1000;
    input[(size_t) click] = 1.0f;
    const auto output = limiter.process (input);

    // Before the click enters, nothing is touched.
    for (int i = L; i < click; ++i)
        ASSERT_EQ (output[(size_t) i], 0.5f) << i;
    // From its entry the whole look-ahead is held at the click's target, so the samples ahead of
    // it are already reduced and the click itself leaves at the ceiling.
    for (int i = click; i < click + L; ++i)
        ASSERT_EQ (output[(size_t) i], 0.5f * ceiling) << i;
    EXPECT_EQ (output[(size_t) (click + L)], ceiling);
    // Then the 1 ms release.
    for (int k = 1; k < 200; ++k)
        ASSERT_NEAR (output[(size_t) (click + L + k)], 0.5 * (1.0 - (1.0 - ceiling) * std::pow ((double) release, k)), 2.0e-7) << k;
}

TEST (Limiter, TwoClicksInsideOneLookaheadEachLeaveAtOrBelowTheCeiling)
{
    LimiterOnly limiter;
    const auto L = limiter.engine.getLatencySamples();
    const double release = chain::releaseCoefficient (0.001, 48000.0);

    std::vector<float> input (3000, 0.0f);
    const int first = 1000, gap = 10;
    input[(size_t) first] = 1.0f;
    input[(size_t) (first + gap)] = 0.995f;
    const auto output = limiter.process (input, 7);

    // The first click holds the gain at the ceiling until it has left; from then on the second
    // click's higher target is released towards, for `gap` samples, before the second leaves.
    EXPECT_EQ (output[(size_t) (first + L)], ceiling);
    const double secondTarget = ceiling / 0.995f;
    const double expected = 0.995 * (secondTarget + (ceiling - secondTarget) * std::pow (release, gap));
    EXPECT_NEAR (output[(size_t) (first + gap + L)], expected, 2.0e-7);
    EXPECT_LT (output[(size_t) (first + gap + L)], ceiling);
}

TEST (Limiter, BelowTheCeilingItChangesNothing)
{
    for (const auto rate : { 8000.0, 44100.0, 48000.0, 96000.0, 384000.0 })
    {
        LimiterOnly limiter (rate);
        const auto L = (size_t) limiter.engine.getLatencySamples();
        auto input = vocalLike (rate, 20000, ceiling, 3);
        input[5000] = ceiling;
        input[5001] = -ceiling;
        const auto output = limiter.process (input, 333);

        for (size_t i = 0; i + L < input.size(); ++i)
            ASSERT_EQ (output[i + L], input[i]) << rate << " Hz, sample " << i;
    }
}

TEST (Limiter, NoSampleLeavesAboveTheCeilingAtAnyRate)
{
    // The rates where a filter cannot be designed and becomes a pass-through are among them.
    const double rates[] = { 8000.0, 11025.0, 14000.0, 15000.0, 16000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0, 300000.0, 384000.0 };

    for (const auto rate : rates)
    {
        const auto n = (int) (rate / 2);
        std::minstd_rand random (7);
        std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);

        std::vector<float> noise ((size_t) n), clicks ((size_t) n, 0.0f), square ((size_t) n);
        for (auto& x : noise)
            x = 4.0f * uniform (random);
        for (size_t i = 0; i < clicks.size(); i += 37 + i % 11)
            clicks[i] = (i % 3 == 0 ? -1.0f : 1.0f) * (1.0f + 3.0f * std::abs (uniform (random)));
        for (size_t i = 0; i < square.size(); ++i)
            square[i] = (i / 20) % 2 == 0 ? 1.5f : -1.5f;

        const std::pair<const char*, Channels> signals[] = {
            { "vocal 12 dB hot", { vocalLike (rate, n, 4.0f, 1), vocalLike (rate, n, 3.0f, 2) } },
            { "noise", { noise, noise } },
            { "clicks", { clicks, square } },
            { "full-scale sine", { sine (997.0, rate, n, 1.0f), sine (13001.0, rate, n, 1.0f) } },
        };

        for (const auto& [name, input] : signals)
            for (const auto threshold : { 0.0f, -18.0f, -36.0f })
            {
                ProcessorRig rig (2, rate, 256);
                rig.set (thresholdID, threshold);
                rig.set (airID, 100.0f);
                EXPECT_LE (peakOf (rig.process (input, 256)), ceiling) << name << " at " << rate << " Hz, threshold " << threshold;
            }
    }
}

TEST (Engine, MetersReportEachBlocksDeepestReductionAndTheEnvelopesAtItsEnd)
{
    LimiterOnly limiter;
    float* channel = nullptr;
    std::vector<float> block (512, 0.25f);

    channel = block.data();
    limiter.engine.process (&channel, 1, 512);
    auto meter = limiter.engine.getMeter (0);
    EXPECT_EQ (meter.limiterReductionDb, 0.0f);
    EXPECT_EQ (meter.compressorReductionDb, 0.0f);
    EXPECT_EQ (meter.limiterEnvelope, 1.0f);

    std::fill (block.begin(), block.end(), 0.25f);
    block[100] = 1.0f; // 0.1 dB above the ceiling
    limiter.engine.process (&channel, 1, 512);
    meter = limiter.engine.getMeter (0);
    EXPECT_NEAR (meter.limiterReductionDb, -20.0 * std::log10 (ceiling), 1.0e-5);
    EXPECT_GT (meter.limiterEnvelope, ceiling);
    EXPECT_LT (meter.limiterEnvelope, 1.0f);

    // A compressor at -20 dB on a steady tone well above it.
    limiter.engine.setThreshold (-20.0f);
    std::fill (block.begin(), block.end(), 0.5f);
    limiter.engine.process (&channel, 1, 512);
    meter = limiter.engine.getMeter (0);
    EXPECT_NEAR (meter.compressorReductionDb, 20.0 * std::log10 (0.5) + 20.0, 1.0e-3);
    EXPECT_NEAR (meter.compressorEnvelope, std::pow (10.0, -meter.compressorReductionDb / 20.0), 1.0e-5);

    // Out of range channels read as idle.
    EXPECT_EQ (limiter.engine.getMeter (5).limiterEnvelope, 1.0f);
}

namespace
{
// The chain's filters designed as the plug-in designs them, for engines driven without it.
void configure (tessel::dsp::Engine& engine, double rate, int numChannels, float threshold, float gain, float air)
{
    engine.prepare (rate, numChannels);
    const auto [highPass, peak2k, peak7k] = tessel::dsp::designDetectorFilters (rate);
    engine.setDetectorFilters (highPass, peak2k, peak7k);
    engine.setAirFilter (tessel::dsp::designAirShelf (rate, air));
    engine.setThreshold (threshold);
    engine.setOutputGain (gain);
}
} // namespace

// No reduction reads +0, never -0 (which hosts print as "-0" on a meter at rest), on every reader
// the formats use: each channel's meter (the renderer), the deepest of all (the web page) and the
// processing thread's own (the LV2 meter ports). A reduction never carries a sign bit at all.
TEST (Engine, NoReductionReadsPlusZeroOnEveryReader)
{
    struct Case
    {
        const char* what;
        float level; // of a steady tone, linear (0: silence)
        int quietBlocks; // of silence after a loud second, as the gains come back towards rest
        bool none; // no reduction at all (after a loud second a trace of release is left)
    };

    const Case cases[] { { "silence from the start", 0.0f, 0, true }, { "a tone 40 dB under the threshold", 0.01f, 0, true },
                         { "silence after a loud second", 0.0f, 200, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto plusZero = [&] (float v) { return ! std::signbit (v) && (v == 0.0f || ! c.none); };
        tessel::dsp::Engine engine;
        configure (engine, 48000.0, 2, 0.0f, 0.0f, 0.0f);
        std::vector<float> left (512), right (512);
        float* channels[] { left.data(), right.data() };

        const auto run = [&] (float level) {
            for (size_t i = 0; i < left.size(); ++i)
                left[i] = right[i] = level * (float) std::sin (0.05 * (double) i);

            engine.process (channels, 2, 512);
        };

        if (c.quietBlocks > 0)
        {
            engine.setThreshold (-30.0f);

            for (int i = 0; i < 94; ++i)
                run (0.9f);

            engine.setThreshold (0.0f);

            for (int i = 0; i < c.quietBlocks; ++i)
                run (0.0f);
        }

        for (int block = 0; block < 4; ++block)
        {
            run (c.level);
            float deepest[2], read[2];
            engine.getDeepestReductions (deepest[0], deepest[1]);
            engine.readDeepestReductions (read[0], read[1]);

            for (int channel = 0; channel < 2; ++channel)
            {
                const auto meter = engine.getMeter (channel);
                EXPECT_TRUE (plusZero (meter.compressorReductionDb)) << "channel " << channel << ": " << meter.compressorReductionDb;
                EXPECT_TRUE (plusZero (meter.limiterReductionDb)) << "channel " << channel << ": " << meter.limiterReductionDb;
            }

            for (const auto v : { deepest[0], deepest[1], read[0], read[1] })
                EXPECT_TRUE (plusZero (v)) << v;
        }
    }
}

// The wider kernels only encode the baseline's operations differently: the same bits, meters
// included, through the limiter's holds, non-finite input and a filter overflowing.
TEST (Engine, EveryKernelTheMachineRunsGivesTheBaselinesBits)
{
    using Kernel = tessel::dsp::Engine::Kernel;
    std::vector<Kernel> wider;
    for (const auto k : { Kernel::avx, Kernel::avx512 })
        if (tessel::dsp::Engine::canRun (k))
            wider.push_back (k);

    if (wider.empty())
        GTEST_SKIP() << "this machine runs only the baseline kernel";

    struct Setting
    {
        float threshold, gain, air;
    };
    const Setting settings[] = { { 0.0f, 0.0f, 0.0f }, { -18.0f, 0.0f, 50.0f }, { -36.0f, -12.0f, 100.0f } };
    const int blockSizes[] = { 1, 7, 32, 64, 333, 512, 4096 };
    int run = 0;

    for (const auto rate : { 8000.0, 44100.0, 48000.0, 192000.0 })
        for (const auto numChannels : { 1, 2, 3 })
            for (const auto& s : settings)
            {
                const auto n = (int) rate / 2;
                Channels input;
                for (int c = 0; c < numChannels; ++c)
                    input.push_back (vocalLike (rate, n, 4.0f - (float) c, (uint32_t) c + 1));

                // Non-finite samples in one channel, and a burst loud enough to overflow the filters.
                for (size_t i = 1000; i < (size_t) n; i += 1777)
                    input[0][i] = i % 2 == 0 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
                for (size_t i = (size_t) n / 2; i < (size_t) n / 2 + 64; ++i)
                    input.back()[i] = 3.0e38f;

                const auto blockSize = blockSizes[(size_t) (run++ % 7)];

                const auto render = [&] (Kernel kernel)
                {
                    tessel::dsp::Engine engine;
                    configure (engine, rate, numChannels, s.threshold, s.gain, s.air);
                    engine.useKernel (kernel);
                    EXPECT_EQ (engine.getKernel(), kernel);

                    auto output = input;
                    std::vector<float> meters;
                    for (int start = 0; start < n; start += blockSize)
                    {
                        std::vector<float*> channels;
                        for (auto& channel : output)
                            channels.push_back (channel.data() + start);
                        engine.process (channels.data(), numChannels, std::min (blockSize, n - start));

                        for (int c = 0; c < numChannels; ++c)
                        {
                            const auto m = engine.getMeter (c);
                            meters.insert (meters.end(), { m.compressorReductionDb, m.limiterReductionDb, m.compressorEnvelope, m.limiterEnvelope });
                        }
                    }
                    return std::pair { output, meters };
                };

                const auto baseline = render (Kernel::baseline);

                for (const auto kernel : wider)
                {
                    const auto other = render (kernel);
                    const auto where = [&] { return ::testing::Message() << "kernel " << (int) kernel << ", " << rate << " Hz, " << numChannels << " channels, blocks of " << blockSize << ", threshold " << s.threshold; };
                    ASSERT_EQ (std::memcmp (other.second.data(), baseline.second.data(), baseline.second.size() * sizeof (float)), 0) << "meters, " << where();

                    for (int c = 0; c < numChannels; ++c)
                        ASSERT_EQ (std::memcmp (other.first[(size_t) c].data(), baseline.first[(size_t) c].data(), (size_t) n * sizeof (float)), 0)
                            << "channel " << c << ", " << where();
                }
            }
}

//==============================================================================
namespace
{
constexpr long double log10Of2 = 0.301029995663981195213738894724493027L;
constexpr long double octavesPerDecibel = 0.166096404744368117393515971474469508L; // log2 (10) / 20
constexpr long double ln2 = 0.693147180559945309417232121458176568L;

float floatFromBits (uint32_t bits)
{
    float f;
    std::memcpy (&f, &bits, 4);
    return f;
}

uint32_t bitsOf (float f)
{
    uint32_t bits;
    std::memcpy (&bits, &f, 4);
    return bits;
}

// 10^(decibels / 20) in long double: a whole power of two times e^z, |z| <= 0.35, by 14 terms of
// its series (good to 1e-19).
long double exactGain (long double decibels)
{
    const auto octaves = decibels * octavesPerDecibel;
    const auto whole = (int) (octaves + 512.5L) - 512;
    const auto z = (octaves - whole) * ln2;
    static const auto inverseFactorial = []
    {
        std::array<long double, 15> f {};
        f[0] = 1.0L;
        for (size_t k = 1; k < f.size(); ++k)
            f[k] = f[k - 1] / (long double) k;
        return f;
    }();
    long double sum = 0.0L;
    for (int k = 14; k >= 0; --k)
        sum = sum * z + inverseFactorial[(size_t) k];
    return sum * std::ldexp (1.0L, whole);
}

// Splits [0, count) across the machine's cores.
template <typename Fn>
double largestOverThreads (uint32_t count, Fn&& fn)
{
    const auto numThreads = std::max (1u, std::min (8u, std::thread::hardware_concurrency()));
    std::vector<double> worst (numThreads, 0.0);
    std::vector<std::thread> threads;

    for (unsigned t = 0; t < numThreads; ++t)
        threads.emplace_back ([&, t]
                              {
                                  const tessel::dsp::ScopedFlushToZero flushToZero;
                                  const auto begin = (uint32_t) ((uint64_t) count * t / numThreads) & ~3u;
                                  const auto end = t + 1 == numThreads ? count : (uint32_t) ((uint64_t) count * (t + 1) / numThreads) & ~3u;
                                  worst[t] = fn (begin, end);
                              });

    for (auto& thread : threads)
        thread.join();

    return *std::max_element (worst.begin(), worst.end());
}
} // namespace

// Every float magnitude from 1e-10 to 1e6 (levels -200 to +120 dB, what the detectors can see),
// four at a time through the engine's own code, against long double. The reference's logarithm
// is taken once per mantissa and shared by every exponent.
TEST (LevelMaths, GainToDecibelsIsWithinFiveMillionthsOfADecibelOfLongDouble)
{
#if TESSEL_SANITIZED
    GTEST_SKIP() << "pure arithmetic over a billion floats: the plain build checks it";
#endif
    const auto lowest = 1.0e-10f, highest = 1.0e6f;
    const int lowestExponent = (int) (bitsOf (lowest) >> 23) - 127, highestExponent = (int) (bitsOf (highest) >> 23) - 127;

    const auto largest = largestOverThreads (1u << 23, [&] (uint32_t begin, uint32_t end)
    {
        double worst = 0.0;
        for (uint32_t mantissa = begin; mantissa < end; mantissa += 4)
        {
            long double mantissaLog[4];
            for (uint32_t k = 0; k < 4; ++k)
                mantissaLog[k] = std::log10 ((long double) floatFromBits (0x3f800000u | (mantissa + k)));

            for (int e = lowestExponent; e <= highestExponent; ++e)
            {
                float x[4], level[4];
                for (uint32_t k = 0; k < 4; ++k)
                    x[k] = floatFromBits ((uint32_t) (e + 127) << 23 | (mantissa + k));
                tessel::dsp::levels::gainToDecibels (tessel::dsp::Float4::load (x)).store (level);

                for (int k = 0; k < 4; ++k)
                {
                    if (x[k] < lowest || x[k] > highest)
                        continue;
                    const auto exact = std::max (-100.0L, 20.0L * (mantissaLog[k] + e * log10Of2));
                    worst = std::max (worst, (double) std::abs ((long double) level[k] - exact));
                }
            }
        }
        return worst;
    });

    EXPECT_LE (largest, 5.0e-6) << "largest error " << largest << " dB";
    std::cout << "gainToDecibels: largest error " << largest << " dB\n";
}

// Every float reduction from 2^-20 to 100 dB (and one float in 16 below), and every float gain
// from +0.001 to +100 dB.
TEST (LevelMaths, DecibelsToGainIsWithinTwoMillionthsOfADecibelOfLongDouble)
{
#if TESSEL_SANITIZED
    GTEST_SKIP() << "pure arithmetic over a billion floats: the plain build checks it";
#endif
    const auto errorDb = [] (const float* decibels)
    {
        float gain[4];
        tessel::dsp::levels::decibelsToGain (tessel::dsp::Float4::load (decibels)).store (gain);
        double worst = 0.0;
        for (int k = 0; k < 4; ++k)
        {
            // Most floats of the range are tiny: 10^(x/20) = 1 + z + z^2/2 there, z = x ln10/20,
            // and double already holds that to 1e-16.
            if (std::abs (decibels[k]) < 0x1p-20f)
            {
                const auto z = (double) decibels[k] * 0.11512925464970228420;
                worst = std::max (worst, 8.685889638065037 * std::abs ((double) gain[k] - (1.0 + z + z * z * 0.5)));
                continue;
            }
            if (decibels[k] <= -100.0f)
            {
                worst = std::max (worst, gain[k] == 0.0f ? 0.0 : 1.0);
                continue;
            }
            // 20 log10 (1 + e) = 8.6859 e to far better than the bound for |e| < 1e-5.
            const auto relative = (long double) gain[k] / exactGain (decibels[k]) - 1.0L;
            worst = std::max (worst, (double) (8.68588963806503655302L * std::abs (relative)));
        }
        return worst;
    };

    // stride 1 checks every float; the floats below 2^-20 dB (four fifths of the range, all of
    // them gains within 1e-7 of 1) are taken one in every 16.
    const auto sweep = [&] (float first, float last, float sign, uint32_t stride)
    {
        const auto base = bitsOf (first);
        return largestOverThreads ((bitsOf (last) - base) / stride + 1, [&] (uint32_t begin, uint32_t end)
        {
            double worst = 0.0;
            for (uint32_t i = begin; i < end; i += 4)
            {
                float decibels[4];
                for (uint32_t k = 0; k < 4; ++k)
                    decibels[k] = sign * floatFromBits (base + std::min (i + k, end - 1) * stride);
                worst = std::max (worst, errorDb (decibels));
            }
            return worst;
        });
    };

    const auto reductions = std::max (sweep (0.0f, 0x1p-20f, -1.0f, 16), sweep (0x1p-20f, 100.0f, -1.0f, 1));
    const auto boosts = sweep (1.0e-3f, 100.0f, 1.0f, 1);
    EXPECT_LE (reductions, 2.0e-6) << "largest error " << reductions << " dB";
    EXPECT_LE (boosts, 2.0e-6) << "largest error " << boosts << " dB";
    std::cout << "decibelsToGain: largest error " << std::max (reductions, boosts) << " dB\n";
}

TEST (LevelMaths, FloorsAndOddInputsFollowJuceDecibels)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto infinity = std::numeric_limits<float>::infinity();
    EXPECT_EQ (levels::gainToDecibels (0.0f), -100.0f);
    EXPECT_EQ (levels::gainToDecibels (-1.0f), -100.0f);
    EXPECT_EQ (levels::gainToDecibels (nan), -100.0f);
    EXPECT_EQ (levels::gainToDecibels (1.0e-6f), -100.0f);
    EXPECT_EQ (levels::gainToDecibels (1.0f), 0.0f);
    EXPECT_TRUE (std::isfinite (levels::gainToDecibels (infinity)));
    EXPECT_EQ (levels::decibelsToGain (-100.0f), 0.0f);
    EXPECT_EQ (levels::decibelsToGain (-infinity), 0.0f);
    EXPECT_EQ (levels::decibelsToGain (nan), 0.0f);
    EXPECT_EQ (levels::decibelsToGain (0.0f), 1.0f);
    EXPECT_TRUE (std::isfinite (levels::decibelsToGain (infinity)));
    EXPECT_GT (levels::decibelsToGain (-99.99f), 0.0f);
}

// The chain with the product's own level maths against the same chain with the C library's
// log10f and powf: a hair apart, with rare single samples where a level sits on the knee's edge.
TEST (LevelMaths, OutputStaysWithinAHairOfTheLibraryChain)
{
    struct Setting
    {
        float threshold, gain, air;
    };
    const Setting settings[] = { { 0.0f, 0.0f, 0.0f }, { -6.0f, -1.5f, 20.0f }, { -18.0f, 0.0f, 50.0f }, { -36.0f, -12.0f, 100.0f } };
    double worstRmsDb = -1000.0, worstSampleDb = -1000.0;
    size_t departures = 0, total = 0;

    for (const auto rate : { 44100.0, 48000.0, 96000.0 })
        for (const auto& s : settings)
        {
            const auto n = (int) rate * 4;
            const Channels input { vocalLike (rate, n, 1.0f, 1), vocalLike (rate, n, 0.7f, 2) };
            ProcessorRig rig (2, rate, 512);
            rig.set (thresholdID, s.threshold);
            rig.set (gainID, s.gain);
            rig.set (airID, s.air);
            const auto ours = rig.process (input, 512);
            const auto library = renderReference (input, { rate, s.threshold, s.gain, s.air, LevelMaths::library });

            const auto rms = rmsDifferenceDb (ours, library);
            EXPECT_LT (rms, -100.0) << rate << " Hz, threshold " << s.threshold;
            worstRmsDb = std::max (worstRmsDb, rms);

            for (size_t c = 0; c < ours.size(); ++c)
                for (size_t i = 0; i < ours[c].size(); ++i, ++total)
                {
                    const auto difference = std::abs ((double) ours[c][i] - library[c][i]);
                    worstSampleDb = std::max (worstSampleDb, 20.0 * std::log10 (std::max (difference, 1.0e-30)));
                    departures += difference > 1.0e-5 ? 1 : 0;
                }
        }

    std::cout << "against the C library's maths: RMS difference at most " << worstRmsDb << " dBFS, largest sample difference "
              << worstSampleDb << " dBFS, " << departures << " of " << total << " samples more than -100 dBFS apart\n";
}
