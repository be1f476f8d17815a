// Renders each case of engine-cases.txt through the web page's C interface (WebEngine.cpp) compiled
// natively, and prints "name hash" per case: the bits the WebAssembly build must give
// (tests/web/engine.test.mjs makes the same signals, in tests/web/signals.mjs, and compares).

#include "Signals.h"
#include "../helpers/Fnv1a.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

struct Instance;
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

namespace
{
struct Move
{
    std::string parameter;
    long frame;
    float value;
};

struct Case
{
    std::string name, signal;
    double rate = 0;
    int channels = 0, block = 0;
    float threshold = 0, gain = 0, air = 0;
    long frames = 0;
    std::vector<Move> moves;
};

std::vector<Case> readCases (const char* path)
{
    std::ifstream file (path);
    std::vector<Case> cases;
    std::string line;

    while (std::getline (file, line))
    {
        line = line.substr (0, line.find ('#'));
        std::istringstream fields (line);
        Case c;

        if (! (fields >> c.name))
            continue;

        fields >> c.rate >> c.channels >> c.block >> c.threshold >> c.gain >> c.air >> c.frames >> c.signal;

        for (std::string move; fields >> move;)
        {
            const auto at = move.find ('@'), equals = move.find ('=');
            c.moves.push_back ({ move.substr (0, at), std::stol (move.substr (at + 1, equals - at - 1)), std::stof (move.substr (equals + 1)) });
        }

        std::stable_sort (c.moves.begin(), c.moves.end(), [] (const Move& a, const Move& b) { return a.frame < b.frame; });
        cases.push_back (c);
    }

    return cases;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: TesselWebEngineCases CASES-FILE\n";
        return 2;
    }

    for (const auto& c : readCases (argv[1]))
    {
        auto* engine = tessel_create();
        tessel_set_threshold (engine, c.threshold);
        tessel_set_gain (engine, c.gain);
        tessel_set_air (engine, c.air);

        if (tessel_prepare (engine, c.rate, c.channels) != 0)
        {
            std::cerr << c.name << ": prepare refused\n";
            return 1;
        }

        std::vector<std::vector<float>> audio;
        for (int ch = 0; ch < c.channels; ++ch)
            audio.push_back (tessel::web::makeSignal (c.signal, ch, c.frames));

        size_t nextMove = 0;

        for (long start = 0; start < c.frames; start += c.block)
        {
            for (; nextMove < c.moves.size() && c.moves[nextMove].frame <= start; ++nextMove)
            {
                const auto& m = c.moves[nextMove];
                if (m.parameter == "threshold") tessel_set_threshold (engine, m.value);
                else if (m.parameter == "gain") tessel_set_gain (engine, m.value);
                else if (m.parameter == "air") tessel_set_air (engine, m.value);
                else if (m.parameter == "bypass") tessel_set_bypass (engine, m.value != 0.0f);
                else if (m.parameter == "dry") tessel_set_dry_gain (engine, m.value);
            }

            const auto n = (int) std::min<long> (c.block, c.frames - start);
            tessel_process (engine, audio[0].data() + start, c.channels > 1 ? audio[1].data() + start : nullptr, n);
        }

        tessel::test::Fnv1a64 hash;
        for (const auto& channel : audio)
            hash.add (channel.data(), channel.size());

        std::printf ("%s %016llx\n", c.name.c_str(), (unsigned long long) hash.value);
        tessel_destroy (engine);
    }

    return 0;
}
