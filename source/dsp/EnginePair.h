#pragma once

// The engine's state, shared by its lifecycle (Engine.cpp) and the chain itself (EngineKernels.cpp).
#include "BiquadLanes.h"
#include "Engine.h"
#include "EngineStage.h"

#include <vector>

namespace tessel::dsp
{
// Two channels' state, one per lane (lanes 0 and 1; 2 and 3 stay zero). The look-ahead history
// and the limiter targets are kept as interleaved frames in buffers with room for many chunks:
// from `historyStart` on, `lookahead` frames of history are followed by the chunk's, so a sample
// is written at [lookahead + i] and read back at [i]. The start moves on with every chunk, and
// only when the room runs out are the last `lookahead` frames copied back to the front.
struct Engine::Pair
{
    void clear() noexcept
    {
        clearLane (0);
        clearLane (1);
        historyStart = 0;
    }

    void clearLane (int lane) noexcept
    {
        for (auto* state : { &highPass0, &highPass1, &peak2k0, &peak2k1, &peak7k0, &peak7k1, &air0, &air1 })
            *state = engine::withLane (*state, lane, 0.0f);

        compressorEnvelope = engine::withLane (compressorEnvelope, lane, 1.0f);
        limiterEnvelope = engine::withLane (limiterEnvelope, lane, 1.0f);

        for (size_t i = (size_t) lane; i < delayed.size(); i += 2)
        {
            delayed[i] = 0.0f;
            targets[i] = 1.0f;
        }

        held[lane] = 1.0f;
        heldAge[lane] = 0;
        rest = Rest::no;
        restMetersPublished = false;
    }

    // Moves the look-ahead on by a chunk of `length` frames.
    void advanceHistory (int length, int lookaheadFrames) noexcept
    {
        historyStart += (size_t) length * 2;

        if (historyStart + (size_t) (lookaheadFrames + chunkFrames) * 2 <= delayed.size())
            return;

        for (auto* history : { delayed.data(), targets.data() })
        {
            const auto* from = history + historyStart;
            const auto numFloats = lookaheadFrames * 2;
            auto i = 0;

            // Copied forwards in place: a library call costs more than the copy at these sizes.
            for (; i + 4 <= numFloats; i += 4)
                loadStored (from + i).store (history + i);

            for (; i < numFloats; ++i)
                history[i] = from[i];
        }

        historyStart = 0;
    }

    Float4 highPass0 = Float4::zero(), highPass1 = Float4::zero();
    Float4 peak2k0 = Float4::zero(), peak2k1 = Float4::zero();
    Float4 peak7k0 = Float4::zero(), peak7k1 = Float4::zero();
    Float4 air0 = Float4::zero(), air1 = Float4::zero();
    Float4 compressorEnvelope = Float4::lanes (1.0f, 1.0f);
    Float4 limiterEnvelope = Float4::lanes (1.0f, 1.0f);

    std::vector<float> delayed, targets;
    size_t historyStart = 0;

    // The lowest limiter target still inside the look-ahead, and how many frames ago it entered.
    float held[2] = { 1.0f, 1.0f };
    int heldAge[2] = { 0, 0 };

    // Silence's resting point (Engine::isAtRest). With only zeros in, the detector's filters may
    // never reach zero: flush-to-zero can hold them in a cycle of tiny values (at 48 kHz, periods of
    // thousands of frames), far too small to move the detector's level. The chain's output and every
    // other memory then stand still, but the detector's memories must still be where the chain
    // would have taken them when sound comes back. So a resting pair first runs the detector alone
    // (`cycling`) until each lane's memories come back to where they were at the start: then the
    // period is known and silent blocks only count frames (`yes`), and leaving rest works the
    // detector's memories out from the nearest snapshot of the cycle.
    enum class Rest
    {
        no,
        cycling,
        yes
    };

    static constexpr int snapshotFrames = 1024, maxSnapshots = 64;
    static constexpr int longestCycle = snapshotFrames * maxSnapshots;

    Rest rest = Rest::no;
    // The meters of a block at rest are out already: the next ones would be the same.
    bool restMetersPublished = false;
    // The detector's memories (high-pass, 2 kHz, 7 kHz; s0 and s1) every snapshotFrames frames
    // from the start of the search, the first being where each lane must come back to.
    Float4 snapshots[maxSnapshots][6];
    // Frames since the start of the search, and each lane's period once found (0 before).
    int searched = 0;
    int period[2] = { 0, 0 };
    // While at rest: each lane's frames past the start of its cycle.
    int phase[2] = { 0, 0 };
};

struct Engine::Chunk
{
    engine::Stage stages[2];
    int inKnee[2 * chunkFrames + 4];
};
} // namespace tessel::dsp
