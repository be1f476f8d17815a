#pragma once

// The engine's case table, tests/fixtures/engine-cases.txt, as the C++ runners read it (the engine
// hash program on every architecture, the web interface's native runner). The file's header says
// what each column means; tests/web/signals.mjs reads it the same way for the WebAssembly runner.
#include "Signals.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessel::test
{
struct EngineMove
{
    std::string parameter; // threshold, gain, air, bypass or dry
    long frame;
    float value;
};

struct EngineCase
{
    std::string name, signalText;
    double rate = 0;
    int channels = 0;
    std::vector<int> blocks; // cycled through
    float threshold = 0, gain = 0, air = 0;
    long frames = 0;
    CaseSignal signal = CaseSignal::voice;
    float level = 1.0f;
    bool synthetic = false; // fixed filters near the edge of stability, not the rate's designs
    bool automated = false; // settings moved every block and the bypass switched (automationAt)
    std::vector<EngineMove> moves; // by frame; each applies before the first block starting at or after it

    bool needsCompressor() const { return automated || ! moves.empty(); }
};

// What an automated case sets before block `block`: the settings moved every block, the bypass
// switched on and off mid-fade. The web tests ask the C++ for it (tests/web/SignalExports.cpp).
struct Automation
{
    float threshold, gain, air;
    bool bypassed;
};

inline Automation automationAt (float threshold, float gain, float air, long block) noexcept
{
    const auto step = (float) (block % 40);
    return { threshold - 0.25f * step, gain + 0.1f * (float) (block % 7), std::min (100.0f, air + 2.5f * step), (block / 9) % 3 == 1 };
}

inline Automation automationAt (const EngineCase& c, long block) noexcept
{
    return automationAt (c.threshold, c.gain, c.air, block);
}

inline std::vector<EngineCase> readEngineCases (const std::string& path)
{
    std::ifstream file (path);

    if (! file)
        throw std::runtime_error ("cannot read " + path);

    std::vector<EngineCase> cases;
    std::string line;

    for (int number = 1; std::getline (file, line); ++number)
    {
        const auto fail = [&] (const std::string& why) { throw std::runtime_error (path + ":" + std::to_string (number) + ": " + why); };
        std::istringstream fields (line.substr (0, line.find ('#')));
        EngineCase c;
        std::string blocks;

        if (! (fields >> c.name))
            continue;

        if (! (fields >> c.rate >> c.channels >> blocks >> c.threshold >> c.gain >> c.air >> c.frames >> c.signalText))
            fail ("expected name rate channels blocks threshold gain air frames signal");

        if (! (c.rate > 0) || c.channels < 1 || c.frames < 0)
            fail ("bad rate, channels or frames");

        for (std::istringstream sizes (blocks); std::getline (sizes, blocks, ',');)
            if (const auto size = std::stoi (blocks); size > 0)
                c.blocks.push_back (size);
            else
                fail ("block sizes must be positive");

        const auto star = c.signalText.find ('*');
        const auto signal = findCaseSignal (c.signalText.substr (0, star));

        if (! signal)
            fail ("no signal " + c.signalText);

        c.signal = signal->kind;

        if (star != std::string::npos)
        {
            if (! signal->takesLevel)
                fail ("signal " + std::string (signal->name) + " takes no level");

            c.level = std::stof (c.signalText.substr (star + 1));
        }

        for (std::string option; fields >> option;)
        {
            const auto at = option.find ('@'), equals = option.find ('=');

            if (option == "synthetic")
                c.synthetic = true;
            else if (option == "automated")
                c.automated = true;
            else if (at != std::string::npos && equals != std::string::npos && at < equals)
            {
                const EngineMove move { option.substr (0, at), std::stol (option.substr (at + 1, equals - at - 1)), std::stof (option.substr (equals + 1)) };

                if (move.parameter != "threshold" && move.parameter != "gain" && move.parameter != "air" && move.parameter != "bypass" && move.parameter != "dry")
                    fail ("no parameter " + move.parameter);

                c.moves.push_back (move);
            }
            else
                fail ("no option " + option);
        }

        if (c.synthetic && c.needsCompressor())
            fail ("synthetic filters are the bare engine's: no moves or automation");

        if (std::any_of (cases.begin(), cases.end(), [&] (const EngineCase& other) { return other.name == c.name; }))
            fail ("a second case named " + c.name);

        std::stable_sort (c.moves.begin(), c.moves.end(), [] (const EngineMove& a, const EngineMove& b) { return a.frame < b.frame; });
        cases.push_back (c);
    }

    return cases;
}
} // namespace tessel::test
