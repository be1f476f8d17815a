// Renders a fixed stereo signal through the engine and prints a hash of the output bits. Built
// twice, on SSE2 lanes and on the plain fallback an ARM build uses: the two must print the same.
#include "dsp/Engine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

int main()
{
    tessel::dsp::Engine engine;
    engine.prepare (48000.0, 2);
    const tessel::dsp::BiquadCoefficients highPass { 0.9926f, -1.9852f, 0.9926f, -1.9851f, 0.98524f };
    const tessel::dsp::BiquadCoefficients peak { 1.05f, -1.8f, 0.85f, -1.8f, 0.9f };
    const tessel::dsp::BiquadCoefficients shelf { 1.1f, -1.2f, 0.35f, -0.8f, 0.2f };
    engine.setDetectorFilters (highPass, peak, peak);
    engine.setAirFilter (shelf);
    engine.setThreshold (-18.0f);
    engine.setOutputGain (-1.0f);

    std::vector<float> left (96000), right (96000);
    for (size_t i = 0; i < left.size(); ++i)
    {
        left[i] = 0.9f * (float) (std::sin ((double) i * 0.0123) * std::sin ((double) i * 0.00031));
        right[i] = 1.3f * (float) (std::sin ((double) i * 0.031) * std::sin ((double) i * 0.00017));
    }

    for (size_t start = 0; start < left.size(); start += 333)
    {
        float* channels[] = { left.data() + start, right.data() + start };
        engine.process (channels, 2, (int) std::min<size_t> (333, left.size() - start));
    }

    unsigned long long hash = 1469598103934665603ull;
    for (const auto* channel : { &left, &right })
        for (const auto x : *channel)
        {
            unsigned bits;
            std::memcpy (&bits, &x, sizeof bits);
            hash = (hash ^ bits) * 1099511628211ull;
        }

    std::printf ("%016llx\n", hash);
    return 0;
}
