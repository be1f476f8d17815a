#pragma once

#include <algorithm>
#include <utility>
#include <vector>

namespace tessel::dsp
{
// A whole-sample delay that returns exactly what juce::dsp::DelayLine with linear interpolation
// returns for the same integer delay: the same ring length and the same v1 + 0 * (v2 - v1) read
// (which can turn -0 into +0), without the integer divisions. The output depends only on the
// samples pushed since the last clear, never on where in the ring they sit, so clearing keeps the
// position: the delays of a channel pair then always stand at the same place and can be run
// together.
class LookaheadDelay
{
public:
    // ringSize is the JUCE delay line's buffer length: one more than its maximum delay.
    void prepare (int delaySamples, int ringSize)
    {
        ring.assign (static_cast<size_t> (std::max (ringSize, delaySamples + 1)), 0.0f);
        size = static_cast<int> (ring.size());
        delay = delaySamples;
        position = 0;
    }

    void clear() noexcept { std::fill (ring.begin(), ring.end(), 0.0f); }

    float pushPop (float sample) noexcept
    {
        ring[(size_t) position] = sample;
        const auto value = read (ring.data(), position);
        advance();
        return value;
    }

    // For running several delays in step: where the next sample goes, and the ring itself.
    int getPosition() const noexcept { return position; }
    float* getRing() noexcept { return ring.data(); }
    void setPosition (int newPosition) noexcept { position = newPosition; }

    void advance() noexcept { position = positionAfter (position); }
    int positionAfter (int writtenAt) const noexcept { return writtenAt == 0 ? size - 1 : writtenAt - 1; }

    // Where the two samples that a read combines stand, for the sample just written at writtenAt.
    std::pair<int, int> readIndices (int writtenAt) const noexcept
    {
        auto index1 = writtenAt + delay;
        auto index2 = index1 + 1;
        if (index1 >= size)
            index1 -= size;
        if (index2 >= size)
            index2 -= size;
        return { index1, index2 };
    }

    float read (const float* data, int writtenAt) const noexcept
    {
        const auto [index1, index2] = readIndices (writtenAt);
        const auto value1 = data[index1];
        const auto value2 = data[index2];
        return value1 + 0.0f * (value2 - value1);
    }

private:
    std::vector<float> ring = std::vector<float> (4, 0.0f);
    int size = 4;
    int delay = 0;
    int position = 0;
};
} // namespace tessel::dsp
