// The native side of the web benchmark (scripts/web-benchmark.sh): the page's C interface
// compiled natively, over the signal the page renders (10 minutes of tests/helpers/Signals.h's voice,
// stereo, 48 kHz, blocks of 512, Threshold -18 dB, Gain -1 dB, Air 50 %). Prints the engine's ns
// per sample per channel (the fastest of five passes), the number the page's is compared with.
#include "helpers/Signals.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

struct Instance;
extern "C"
{
Instance* tessel_create();
int32_t tessel_prepare (Instance*, double, int32_t);
float tessel_set_threshold (Instance*, float);
float tessel_set_gain (Instance*, float);
float tessel_set_air (Instance*, float);
void tessel_process (Instance*, float*, float*, int32_t);
}

int main (int argc, char** argv)
{
    const auto seconds = argc > 1 ? std::atof (argv[1]) : 600.0;
    const auto frames = static_cast<long> (seconds * 48000.0);
    using tessel::test::CaseSignal;
    const auto left = tessel::test::caseSignal (CaseSignal::voice, 0, frames, 48000.0, 1.0f);
    const auto right = tessel::test::caseSignal (CaseSignal::voice, 1, frames, 48000.0, 1.0f);
    std::vector<float> l, r;
    auto best = 1.0e30;

    for (int pass = 0; pass < 5; ++pass)
    {
        auto* engine = tessel_create();
        tessel_set_threshold (engine, -18.0f);
        tessel_set_gain (engine, -1.0f);
        tessel_set_air (engine, 50.0f);
        tessel_prepare (engine, 48000.0, 2);
        l = left;
        r = right;

        const auto start = std::chrono::steady_clock::now();
        for (long s = 0; s < frames; s += 512)
            tessel_process (engine, l.data() + s, r.data() + s, (int32_t) std::min<long> (512, frames - s));
        const std::chrono::duration<double, std::nano> taken = std::chrono::steady_clock::now() - start;

        best = std::min (best, taken.count() / (double) frames / 2.0);
    }

    std::printf ("%.3f\n", best);
    return 0;
}
