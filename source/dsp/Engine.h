#pragma once

#include "Biquad.h"
#include "ChainMath.h"
#include "Float4.h"

#include <atomic>
#include <memory>
#include <vector>

namespace tessel::dsp
{
// What one channel's chain did in the last block.
struct ChannelMeter
{
    // Largest gain reduction within the block, in dB (0 = none).
    float compressorReductionDb = 0.0f;
    float limiterReductionDb = 0.0f;
    // The gains being applied at the block's end, linear (1 = no reduction).
    float compressorEnvelope = 1.0f;
    float limiterEnvelope = 1.0f;
};

// The whole chain of every channel, with no framework in it: detector filters, soft-knee gain
// computer, compressor envelope with make-up gain, air shelf, look-ahead delay, limiter and output
// gain. Filter coefficients are handed in as numbers; everything else about the sound is fixed
// in ChainConstants.h. Channels run in pairs, side by side in the lanes of one register.
//
// prepare() allocates; nothing else does. process() takes no lock and makes no system call.
class Engine
{
public:
    // Blocks are worked through in chunks of this many frames, whatever size the host sends.
    static constexpr int chunkFrames = 64;

    Engine();
    ~Engine();

    // Sizes everything for the rate and channel count and clears it.
    void prepare (double sampleRate, int numChannels);
    // Back to the freshly prepared condition: memories zero, no gain reduction.
    void reset() noexcept;

    void setDetectorFilters (const BiquadCoefficients& highPass, const BiquadCoefficients& peak2k, const BiquadCoefficients& peak7k) noexcept;
    void setAirFilter (const BiquadCoefficients& shelf) noexcept;
    void setThreshold (float decibels) noexcept;
    void setOutputGain (float decibels) noexcept;

    // Processes channels in place. Channels beyond those prepared for are silenced: they have no
    // state to run on, and silence is the only output that cannot exceed the ceiling. Non-finite
    // input samples count as silence; a channel whose filters overflow starts afresh at the end
    // of the block, and every output sample is finite.
    void process (float* const* channels, int numChannels, int numSamples) noexcept;

    int getLatencySamples() const noexcept { return lookahead; }
    int getNumChannels() const noexcept { return numPreparedChannels; }
    double getSampleRate() const noexcept { return sampleRate; }
    const BiquadCoefficients& getAirFilter() const noexcept { return airShelf; }

    // Safe to call from any thread while audio runs or the engine is prepared (each figure is read
    // atomically; a channel being prepared reads as idle or as its last block).
    ChannelMeter getMeter (int channel) const noexcept;
    // The deepest compressor and limiter reductions of any channel in the last block, in dB, with
    // one conversion for both (a host's meter ports read this every block).
    void getDeepestReductions (float& compressorDb, float& limiterDb) const noexcept;
    // The same, for the thread that processes (an LV2 plug-in's meter ports, every block): while
    // the gains stay as they were, as in a silence at rest, the last conversion is repeated.
    void readDeepestReductions (float& compressorDb, float& limiterDb) noexcept;

    // The instruction sets the chain is compiled for. Each runs the same operations in the same
    // order, so each gives the same bits; the wider ones only encode them more compactly (VEX)
    // or keep more of the chain's state in registers (EVEX's 32). A new engine takes the widest
    // this build and this CPU can run.
    enum class Kernel
    {
        baseline,
        avx,
        avx512
    };

    // A pair whose chain sits at a resting point (every memory where a block of zeros leaves it)
    // skips the chain for a block of +0.0 input: its output is that input and its meters repeat,
    // which is what the chain would give, bit for bit. On by default; tests and benchmarks turn it
    // off to compare with the full chain.
    void setRestShortcut (bool enabled) noexcept;
    // The next block of every pair runs the full chain, which finds the resting point again if it
    // is still there. Every setting's change calls it.
    void leaveRest() noexcept;
    // Every prepared pair at a resting point after the last block.
    bool isResting() const noexcept;
    // A channel's detector memories (high-pass, 2 kHz and 7 kHz peaks; s0 and s1 of each) as the
    // chain would have them now: tests hold the shortcut to the chain's own evolution of them.
    void getDetectorMemories (int channel, float (&memories)[6]) const noexcept;

    static bool canRun (Kernel) noexcept;
    static Kernel widestKernel() noexcept;
    // Tests and benchmarks compare kernels with this; a kernel the CPU cannot run is ignored.
    void useKernel (Kernel) noexcept;
    Kernel getKernel() const noexcept { return kernel; }

private:
    struct Pair;
    struct Chunk;
    // Gains, linear: converted to dB when read, not on the audio thread.
    struct Meter
    {
        std::atomic<float> compressorMinimum { 1.0f }, limiterMinimum { 1.0f };
        std::atomic<float> compressorEnvelope { 1.0f }, limiterEnvelope { 1.0f };
    };

    // Meters for up to `capacity` channels. A reader on another thread may hold one while prepare
    // makes a larger one, so none is freed before the engine: prepare only ever grows them.
    struct MeterBlock
    {
        explicit MeterBlock (int size) : capacity (size), meters (std::make_unique<Meter[]> ((size_t) size)) {}

        // The lowest compressor and limiter gains of the first channels (1 where there are none).
        void lowestGains (int numChannels, float& compressor, float& limiter) const noexcept;

        const int capacity;
        const std::unique_ptr<Meter[]> meters;
    };

    // What the settings mean for the chain, worked out when they change rather than every block.
    // Plain floats: the engine may live wherever its owner does, with no alignment for vectors.
    struct Settings
    {
        chain::CompressorCurve::Points curve = chain::CompressorCurve::Points::forThreshold (0.0f);
        float makeUp = 1.0f, outputGain = 1.0f, compressorRelease = 0.0f, limiterRelease = 0.0f;
    };

    struct BlockValues
    {
        explicit BlockValues (const Settings& s) noexcept
            : curve (s.curve), makeUp (Float4::broadcast (s.makeUp)), outputGain (Float4::broadcast (s.outputGain)),
              compressorRelease (Float4::broadcast (s.compressorRelease)), limiterRelease (Float4::broadcast (s.limiterRelease))
        {
        }

        chain::CompressorCurve curve;
        Float4 makeUp, outputGain, compressorRelease, limiterRelease;
    };

    // The chain itself, compiled into one entry per kernel.
    void processPair (Pair&, float* left, float* right, bool rightIsSpare, int numSamples, const BlockValues&) noexcept;
    void processPairBaseline (Pair&, float* left, float* right, bool rightIsSpare, int numSamples, const BlockValues&) noexcept;
    void processPairAvx (Pair&, float* left, float* right, bool rightIsSpare, int numSamples, const BlockValues&) noexcept;
    void processPairAvx512 (Pair&, float* left, float* right, bool rightIsSpare, int numSamples, const BlockValues&) noexcept;
    // Inline: a block's meters are a few stores, and a call around them costs more than they do.
    void publishMeters (int channel, float compressorMinimum, float limiterMinimum, float compressorEnvelope, float limiterEnvelope) noexcept
    {
        // Only the thread that prepares and processes writes: it owns the newest block.
        metersMoved = true;
        auto& m = newestMeters[channel];
        m.compressorMinimum.store (compressorMinimum, std::memory_order_relaxed);
        m.limiterMinimum.store (limiterMinimum, std::memory_order_relaxed);
        m.compressorEnvelope.store (compressorEnvelope, std::memory_order_relaxed);
        m.limiterEnvelope.store (limiterEnvelope, std::memory_order_relaxed);
    }
    // At a resting point but for the detector's memories: see setRestShortcut. Worked out after a
    // block of the full chain.
    bool isAtRest (const Pair&, const BlockValues&) const noexcept;
    // A pair's block of silence at rest, without the chain: false if the chain must run.
    bool restsThrough (Pair&, int numSamples) noexcept;
    // The detector's memories where the chain would have taken them, from the pair's cycle.
    void leaveCycle (Pair&) noexcept;
    void cycleMemories (const Pair&, int lane, Float4 (&memories)[6]) const noexcept;
    void publishRestMeters (Pair&, int firstChannel, int numLanes) noexcept;

    double sampleRate = 44100.0;
    int numPreparedChannels = 0;
    int lookahead = 0;
    Kernel kernel = widestKernel();
    bool restShortcut = true;
    // readDeepestReductions' last gains and their conversion (the processing thread's alone).
    float lastDeepestGains[2] = { 1.0f, 1.0f }, lastDeepestDb[2] = {};
    bool deepestConverted = false;
    // Some meter was published since readDeepestReductions last looked.
    bool metersMoved = true;
    // A setting changed since the last block: every pair leaves rest.
    bool restLeft = false;
    float threshold = 0.0f, outputGainDb = 0.0f;
    Settings settings;

    BiquadCoefficients highPass, peak2k, peak7k, airShelf;

    // The same designs as the chain's registers take them: each filter alone, the high-pass
    // beside the air shelf and the 2 kHz peak beside the 7 kHz one.
    struct FilterLanes
    {
        BiquadLaneCoefficients highPass, peak2k, peak7k, air, front, back;
    };

    FilterLanes filterLanes;
    void layFilterLanes() noexcept;

    std::vector<Pair> pairs;
    std::unique_ptr<Chunk> chunk;
    std::vector<std::unique_ptr<MeterBlock>> meterBlocks;
    // The newest block's meters, the ones this thread writes.
    Meter* newestMeters = nullptr;
    std::atomic<const MeterBlock*> meters { nullptr };
    // How many of the meters are the prepared channels', for readers on other threads.
    std::atomic<int> numMeteredChannels { 0 };
    std::vector<float> spare;
};
} // namespace tessel::dsp
