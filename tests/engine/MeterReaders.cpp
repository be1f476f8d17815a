// Meters read from another thread while the engine is prepared again and again for other channel
// counts and rates, and runs between. Under ThreadSanitizer any race fails it; under
// AddressSanitizer so does a read of freed meters. Every figure read must be a real reduction.
#include "dsp/Engine.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

int main()
{
    tessel::dsp::Engine engine;
    std::atomic<bool> done { false };
    std::atomic<int> bad { 0 };

    const auto plausible = [] (float reductionDb, float envelope)
    { return reductionDb >= 0.0f && reductionDb <= 100.0f && envelope >= 0.0f && envelope <= 1.0f; };

    std::thread reader ([&]
    {
        while (! done.load())
            for (int c = -1; c < 10; ++c)
            {
                const auto m = engine.getMeter (c);
                if (! plausible (m.compressorReductionDb, m.compressorEnvelope) || ! plausible (m.limiterReductionDb, m.limiterEnvelope))
                    ++bad;
            }
    });

    std::vector<std::vector<float>> audio (9, std::vector<float> (300));
    std::vector<float*> channels;
    for (auto& a : audio)
        channels.push_back (a.data());

    const double rates[] = { 44100.0, 96000.0, 8000.0, 192000.0 };
    const int channelCounts[] = { 1, 2, 8, 3, 0, 6, 9, 2 };

    for (int round = 0; round < 400; ++round)
    {
        const auto numChannels = channelCounts[round % 8];
        engine.prepare (rates[round % 4], numChannels);
        engine.setThreshold (-30.0f);

        for (auto& a : audio)
            for (size_t i = 0; i < a.size(); ++i)
                a[i] = (i % 7 == 0 ? 1.5f : 0.25f) * (float) std::sin (0.05 * (double) (i + (size_t) round));

        engine.process (channels.data(), numChannels, 300);

        float compressorDb = -1.0f, limiterDb = -1.0f;
        engine.getDeepestReductions (compressorDb, limiterDb);
        if (! plausible (compressorDb, 1.0f) || ! plausible (limiterDb, 1.0f) || (numChannels > 0 && compressorDb <= 0.0f))
            ++bad;
    }

    done = true;
    reader.join();

    if (bad.load() != 0)
    {
        std::printf ("%d implausible meter readings\n", bad.load());
        return 1;
    }

    std::printf ("meters read safely across 400 prepares\n");
    return 0;
}
