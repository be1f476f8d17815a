#include "Engine.h"

#include "ChainMath.h"
#include "EnginePair.h"

#include <algorithm>
#include <cstring>

namespace tessel::dsp
{
namespace
{
// A gain's level in dB as the reduction it stands for. Taken from zero rather than negated: a
// unity gain's 0 dB is +0, and its negation, -0, is what hosts print as "-0" on a meter at rest.
constexpr float reductionDb (float levelDb) noexcept
{
    return 0.0f - levelDb;
}
} // namespace

Engine::Engine() : chunk (std::make_unique<Chunk>()) {}
// Defined here, not in the header, where Pair and Chunk are only declared: destroying their owners
// needs the complete types.
Engine::~Engine() = default;

void Engine::prepare (double newSampleRate, int numChannels)
{
    sampleRate = newSampleRate;
    numPreparedChannels = std::max (0, numChannels);
    lookahead = chain::lookaheadSamples (sampleRate);
    settings.compressorRelease = chain::releaseCoefficient (chain::compressorReleaseSeconds, sampleRate);
    settings.limiterRelease = chain::releaseCoefficient (chain::limiterReleaseSeconds, sampleRate);

    pairs.resize ((size_t) (numPreparedChannels + 1) / 2);
    // Room for 16 chunks: the history is copied back once in 16 chunks rather than after each.
    const auto historyFloats = (size_t) (lookahead + 16 * chunkFrames) * 2;

    for (auto& pair : pairs)
    {
        pair.delayed.assign (historyFloats, 0.0f);
        pair.targets.assign (historyFloats, 1.0f);
    }

    // Readers see the fewer channels of the two while the meters change.
    numMeteredChannels.store (std::min (numMeteredChannels.load(), numPreparedChannels));

    if (meterBlocks.empty() || meterBlocks.back()->capacity < numPreparedChannels)
    {
        meterBlocks.push_back (std::make_unique<MeterBlock> (std::max (2, numPreparedChannels)));
        meters.store (meterBlocks.back().get(), std::memory_order_release);
        newestMeters = meterBlocks.back()->meters.get();
    }

    spare.assign ((size_t) chunkFrames, 0.0f);
    reset();
    numMeteredChannels.store (numPreparedChannels);
}

void Engine::reset() noexcept
{
    // Cleared, every pair runs its next block in full (clear() leaves it not resting).
    for (auto& pair : pairs)
        pair.clear();

    for (int c = 0; c < numPreparedChannels; ++c)
        publishMeters (c, 1.0f, 1.0f, 1.0f, 1.0f);
}

void Engine::setDetectorFilters (const BiquadCoefficients& hp, const BiquadCoefficients& p2, const BiquadCoefficients& p7) noexcept
{
    highPass = hp;
    peak2k = p2;
    peak7k = p7;
    layFilterLanes();
    leaveRest();
}

void Engine::setAirFilter (const BiquadCoefficients& shelf) noexcept
{
    airShelf = shelf;
    layFilterLanes();
    leaveRest();
}

void Engine::layFilterLanes() noexcept
{
    filterLanes = { BiquadLaneCoefficients (highPass), BiquadLaneCoefficients (peak2k), BiquadLaneCoefficients (peak7k),
                    BiquadLaneCoefficients (airShelf), BiquadLaneCoefficients (highPass, airShelf), BiquadLaneCoefficients (peak2k, peak7k) };
}

void Engine::setThreshold (float decibels) noexcept
{
    // A repeated value costs nothing and leaves resting pairs at rest. The initial 0 dB already
    // matches the default curve and make-up.
    if (decibels == threshold)
        return;

    leaveRest();
    threshold = decibels;
    settings.curve = chain::CompressorCurve::Points::forThreshold (threshold);
    // Make-up undoes the threshold: at -20 dB the signal gets +20 dB.
    settings.makeUp = levels::decibelsToGain (-threshold);
}

void Engine::setOutputGain (float decibels) noexcept
{
    if (decibels == outputGainDb)
        return;

    leaveRest();
    outputGainDb = decibels;
    settings.outputGain = levels::decibelsToGain (outputGainDb);
}

void Engine::setRestShortcut (bool enabled) noexcept
{
    // Once off, the pairs leave rest at the next block and are not tested for it again.
    restShortcut = enabled;
    leaveRest();
}

void Engine::leaveRest() noexcept
{
    // Taken by the next block, which works the detector's memories out where needed (inside the
    // engine's flush-to-zero scope, as the chain would).
    restLeft = true;
}

bool Engine::isResting() const noexcept
{
    // A pair still searching for its cycle does not count, nor does a setting change still to be
    // taken. Without the empty check, all_of would report an unprepared engine as resting.
    return ! pairs.empty() && ! restLeft && std::all_of (pairs.begin(), pairs.end(), [] (const Pair& pair) { return pair.rest == Pair::Rest::yes; });
}

ChannelMeter Engine::getMeter (int channel) const noexcept
{
    const auto* block = meters.load (std::memory_order_acquire);

    // The block may be older than the count: neither alone bounds the index.
    if (block == nullptr || channel < 0 || channel >= std::min (block->capacity, numMeteredChannels.load (std::memory_order_relaxed)))
        return {};

    const auto& m = block->meters[(size_t) channel];
    return { reductionDb (levels::gainToDecibels (m.compressorMinimum.load (std::memory_order_relaxed))),
             reductionDb (levels::gainToDecibels (m.limiterMinimum.load (std::memory_order_relaxed))),
             m.compressorEnvelope.load (std::memory_order_relaxed), m.limiterEnvelope.load (std::memory_order_relaxed) };
}

void Engine::MeterBlock::lowestGains (int numChannels, float& compressor, float& limiter) const noexcept
{
    compressor = limiter = 1.0f;

    for (int c = 0; c < std::min (capacity, numChannels); ++c)
    {
        compressor = std::min (compressor, meters[(size_t) c].compressorMinimum.load (std::memory_order_relaxed));
        limiter = std::min (limiter, meters[(size_t) c].limiterMinimum.load (std::memory_order_relaxed));
    }
}

namespace
{
// Gains as reductions in dB, both with one conversion.
void toReductions (float compressor, float limiter, float& compressorDb, float& limiterDb) noexcept
{
    float db[4];
    levels::gainToDecibels (Float4::lanes (compressor, limiter, 1.0f, 1.0f)).store (db);
    compressorDb = reductionDb (db[0]);
    limiterDb = reductionDb (db[1]);
}
} // namespace

void Engine::getDeepestReductions (float& compressorDb, float& limiterDb) const noexcept
{
    auto compressor = 1.0f, limiter = 1.0f;

    // Before the first prepare() there is no block, and both reductions come out as 0 dB.
    if (const auto* block = meters.load (std::memory_order_acquire))
        block->lowestGains (numMeteredChannels.load (std::memory_order_relaxed), compressor, limiter);

    toReductions (compressor, limiter, compressorDb, limiterDb);
}

void Engine::readDeepestReductions (float& compressorDb, float& limiterDb) noexcept
{
    if (deepestConverted && ! metersMoved)
    {
        compressorDb = lastDeepestDb[0];
        limiterDb = lastDeepestDb[1];
        return;
    }

    metersMoved = false;
    auto compressor = 1.0f, limiter = 1.0f;

    if (! meterBlocks.empty())
        meterBlocks.back()->lowestGains (numPreparedChannels, compressor, limiter);

    // The same gains, bit for bit, convert to the same figures.
    if (! deepestConverted || std::memcmp (&compressor, &lastDeepestGains[0], sizeof compressor) != 0
        || std::memcmp (&limiter, &lastDeepestGains[1], sizeof limiter) != 0)
    {
        toReductions (compressor, limiter, lastDeepestDb[0], lastDeepestDb[1]);
        lastDeepestGains[0] = compressor;
        lastDeepestGains[1] = limiter;
        deepestConverted = true;
    }

    compressorDb = lastDeepestDb[0];
    limiterDb = lastDeepestDb[1];
}
} // namespace tessel::dsp
