// Renders each case of the engine's case table (tests/fixtures/engine-cases.txt) through the web
// page's C interface (WebEngine.cpp) compiled natively, and prints "name hash" per case: the bits the
// WebAssembly build must give (tests/web/engine.test.mjs, which reads the table and makes the
// signals through the same C++ compiled to WebAssembly). A case the interface cannot run is printed
// as "name - why".

#include "../helpers/EngineCases.h"
#include "../helpers/Fnv1a.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

// Left incomplete on purpose: only pointers to it are passed along here, so its layout stays
// behind the interface.
struct Instance;
// Declared by hand. C linkage leaves parameter types out of the symbol names, so a signature that
// differs from its definition would still link; change both together.
extern "C"
{
Instance* tessel_create();
void tessel_destroy (Instance*);
int32_t tessel_prepare (Instance*, double, int32_t);
float tessel_set_threshold (Instance*, float);
float tessel_set_gain (Instance*, float);
float tessel_set_air (Instance*, float);
void tessel_set_bypass (Instance*, int32_t);
void tessel_set_dry_gain (Instance*, float);
void tessel_process (Instance*, float*, float*, int32_t);
}

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: TesselWebEngineCases CASES-FILE\n";
        return 2;
    }

    std::vector<tessel::test::EngineCase> cases;

    // A bad command line or table exits with 2, a refused prepare with 1.
    if (std::string error; ! tessel::test::readEngineCases (argv[1], cases, error))
    {
        std::cerr << error << "\n";
        return 2;
    }

    for (const auto& c : cases)
    {
        if (const auto why = tessel::test::whyNotThroughWebInterface (c); ! why.empty())
        {
            std::printf ("%s - %s\n", c.name.c_str(), why.c_str());
            continue;
        }

        auto* engine = tessel_create();
        tessel_set_threshold (engine, c.threshold);
        tessel_set_gain (engine, c.gain);
        tessel_set_air (engine, c.air);

        if (tessel_prepare (engine, c.rate, c.channels) != 0)
        {
            std::cerr << c.name << ": prepare refused\n";
            return 1;
        }

        // One full-length buffer per channel, rendered in place: input now, output by the time it
        // is hashed.
        std::vector<std::vector<float>> audio;
        for (int ch = 0; ch < c.channels; ++ch)
            audio.push_back (tessel::test::caseInput (c, ch));

        size_t nextMove = 0;

        // b counts blocks and start counts frames. Block sizes must be above zero, or start would
        // not advance.
        for (long start = 0, b = 0; start < c.frames; ++b)
        {
            // Set afresh for each block and before the listed moves, so a move due in the same
            // block wins until the next block's automation.
            if (c.automated)
            {
                const auto a = tessel::test::automationAt (c, b);
                tessel_set_threshold (engine, a.threshold);
                tessel_set_gain (engine, a.gain);
                tessel_set_air (engine, a.air);
                tessel_set_bypass (engine, a.bypassed);
            }

            // Moves land on block starts: with blocks of 512, one at frame 600 waits for frame
            // 1024. nextMove carries over between blocks, so moves must be in frame order.
            for (; nextMove < c.moves.size() && c.moves[nextMove].frame <= start; ++nextMove)
            {
                const auto& m = c.moves[nextMove];
                if (m.parameter == "threshold") tessel_set_threshold (engine, m.value);
                else if (m.parameter == "gain") tessel_set_gain (engine, m.value);
                else if (m.parameter == "air") tessel_set_air (engine, m.value);
                else if (m.parameter == "bypass") tessel_set_bypass (engine, m.value != 0.0f);
                else if (m.parameter == "dry") tessel_set_dry_gain (engine, m.value);
            }

            // Sizes repeat in turn and the last block is cut to fit: sizes 64 and 100 over 200
            // frames give 64, 100, 36.
            const auto n = (int) std::min<long> (c.blocks[(size_t) b % c.blocks.size()], c.frames - start);
            tessel_process (engine, audio[0].data() + start, c.channels > 1 ? audio[1].data() + start : nullptr, n);
            start += n;
        }

        // The hash depends on order: all of channel 0, then channel 1.
        tessel::test::Fnv1a64 hash;
        for (const auto& channel : audio)
            hash.add (channel.data(), channel.size());

        std::printf ("%s %016llx\n", c.name.c_str(), (unsigned long long) hash.value);
        tessel_destroy (engine);
    }

    return 0;
}
