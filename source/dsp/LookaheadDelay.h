#pragma once

#include <algorithm>
#include <vector>

namespace tessel::dsp
{
// A whole-sample delay that returns exactly what juce::dsp::DelayLine with linear interpolation
// returns for the same integer delay: the same ring layout and the same
// v1 + 0 * (v2 - v1) read (which can turn -0 into +0), without the integer divisions.
class LookaheadDelay
{
public:
    // ringSize is the delay line's buffer length: one more than its maximum delay.
    void prepare (int delaySamples, int ringSize)
    {
        ring.assign (static_cast<size_t> (std::max (ringSize, delaySamples + 1)), 0.0f);
        size = static_cast<int> (ring.size());
        delay = delaySamples;
        reset();
    }

    void reset() noexcept
    {
        std::fill (ring.begin(), ring.end(), 0.0f);
        writePosition = readPosition = 0;
    }

    int getDelay() const noexcept { return delay; }

    float pushPop (float sample) noexcept
    {
        ring[(size_t) writePosition] = sample;
        writePosition = writePosition == 0 ? size - 1 : writePosition - 1;

        auto index1 = readPosition + delay;
        auto index2 = index1 + 1;
        if (index1 >= size)
            index1 -= size;
        if (index2 >= size)
            index2 -= size;

        const auto value1 = ring[(size_t) index1];
        const auto value2 = ring[(size_t) index2];
        readPosition = readPosition == 0 ? size - 1 : readPosition - 1;

        return value1 + 0.0f * (value2 - value1);
    }

private:
    std::vector<float> ring = std::vector<float> (4, 0.0f);
    int size = 4;
    int delay = 0;
    int writePosition = 0;
    int readPosition = 0;
};
} // namespace tessel::dsp
