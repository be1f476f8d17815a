#pragma once

// The engine's case table, tests/fixtures/engine-cases.txt: its one reader, and what a case feeds
// the engine. Used by the engine hash program (every architecture), the web interface's native
// runner and, compiled to WebAssembly (tests/web/CaseExports.cpp), the WebAssembly runner. The
// file's header says what each column means.
#include "Signals.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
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
    std::vector<std::pair<long, long>> silences; // frames [first, end) cut to zero in every channel

    bool needsCompressor() const { return automated || ! moves.empty(); }
};

// Why the web page's C interface cannot run a case (it designs its own filters and takes one or
// two channels); empty when it can.
inline std::string whyNotThroughWebInterface (const EngineCase& c)
{
    if (c.synthetic)
        return "synthetic filters (the interface designs its own)";
    if (c.channels > 2)
        return "more than two channels";
    return {};
}

// One channel of what a case feeds the engine.
inline std::vector<float> caseInput (const EngineCase& c, int channel)
{
    auto x = caseSignal (c.signal, channel, c.frames, c.rate, c.level);

    for (const auto& [first, end] : c.silences)
        std::fill (x.begin() + std::min (first, c.frames), x.begin() + std::min (end, c.frames), 0.0f);

    return x;
}

// What an automated case sets before block `block`: the settings moved every block, the bypass
// switched on and off mid-fade.
struct Automation
{
    float threshold, gain, air;
    bool bypassed;
};

inline Automation automationAt (const EngineCase& c, long block) noexcept
{
    const auto step = (float) (block % 40);
    return { c.threshold - 0.25f * step, c.gain + 0.1f * (float) (block % 7), std::min (100.0f, c.air + 2.5f * step), (block / 9) % 3 == 1 };
}

namespace detail
{
// Whole text as a number, or false (no exceptions: the WebAssembly build has none).
inline bool parse (const std::string& text, long& out)
{
    char* end = nullptr;
    errno = 0;
    out = std::strtol (text.c_str(), &end, 10);
    return ! text.empty() && *end == 0 && errno == 0;
}

inline bool parse (const std::string& text, float& out)
{
    char* end = nullptr;
    out = std::strtof (text.c_str(), &end);
    return ! text.empty() && *end == 0;
}

inline bool parse (const std::string& text, double& out)
{
    char* end = nullptr;
    out = std::strtod (text.c_str(), &end);
    return ! text.empty() && *end == 0;
}

inline bool parse (const std::string& text, int& out)
{
    long value = 0;
    const auto ok = parse (text, value) && value == (int) value;
    out = (int) value;
    return ok;
}
} // namespace detail

// The table's cases; on a fault, `error` says where and what, and no case is returned.
inline std::vector<EngineCase> parseEngineCases (std::string_view text, std::string& error, const std::string& source = "engine-cases.txt")
{
    using detail::parse;
    std::vector<EngineCase> cases;
    std::istringstream lines { std::string (text) };
    std::string line;
    error.clear();

    for (int number = 1; std::getline (lines, line); ++number)
    {
        const auto fault = [&] (const std::string& why)
        {
            error = source + ":" + std::to_string (number) + ": " + why;
            return std::vector<EngineCase> {};
        };
        std::istringstream fields (line.substr (0, line.find ('#')));
        std::string name, rate, channels, blocks, threshold, gain, air, frames;
        EngineCase c;

        if (! (fields >> name))
            continue;

        c.name = name;

        if (! (fields >> rate >> channels >> blocks >> threshold >> gain >> air >> frames >> c.signalText))
            return fault ("expected name rate channels blocks threshold gain air frames signal");

        if (! parse (rate, c.rate) || ! parse (channels, c.channels) || ! parse (threshold, c.threshold) || ! parse (gain, c.gain)
            || ! parse (air, c.air) || ! parse (frames, c.frames))
            return fault ("a column that is not a number");

        if (! (c.rate > 0) || c.channels < 1 || c.frames < 0)
            return fault ("bad rate, channels or frames");

        for (std::istringstream sizes (blocks); std::getline (sizes, blocks, ',');)
        {
            int size = 0;
            if (! parse (blocks, size) || size < 1)
                return fault ("block sizes must be whole numbers above 0");
            c.blocks.push_back (size);
        }

        const auto star = c.signalText.find ('*');
        const auto signal = findCaseSignal (std::string_view (c.signalText).substr (0, star));

        if (! signal)
            return fault ("no signal " + c.signalText);

        c.signal = signal->kind;

        if (star != std::string::npos && (! signal->takesLevel || ! parse (c.signalText.substr (star + 1), c.level)))
            return fault ("signal " + c.signalText + ": only a tone takes a level, a number after *");

        for (std::string option; fields >> option;)
        {
            const auto at = option.find ('@'), equals = option.find ('='), dash = option.find ('-', at);

            if (option == "synthetic")
                c.synthetic = true;
            else if (option == "automated")
                c.automated = true;
            else if (option.rfind ("silence@", 0) == 0 && dash != std::string::npos)
            {
                long first = 0, end = 0;
                if (! parse (option.substr (at + 1, dash - at - 1), first) || ! parse (option.substr (dash + 1), end) || first < 0 || end < first)
                    return fault ("silence@FIRST-END takes frames, FIRST <= END");
                c.silences.emplace_back (first, end);
            }
            else if (at != std::string::npos && equals != std::string::npos && at < equals)
            {
                EngineMove move { option.substr (0, at), 0, 0.0f };

                if (move.parameter != "threshold" && move.parameter != "gain" && move.parameter != "air" && move.parameter != "bypass" && move.parameter != "dry")
                    return fault ("no parameter " + move.parameter);

                if (! parse (option.substr (at + 1, equals - at - 1), move.frame) || move.frame < 0 || ! parse (option.substr (equals + 1), move.value))
                    return fault ("a move is parameter@frame=value");

                c.moves.push_back (move);
            }
            else
                return fault ("no option " + option);
        }

        if (c.synthetic && c.needsCompressor())
            return fault ("synthetic filters are the bare engine's: no moves or automation");

        if (std::any_of (cases.begin(), cases.end(), [&] (const EngineCase& other) { return other.name == c.name; }))
            return fault ("a second case named " + c.name);

        std::stable_sort (c.moves.begin(), c.moves.end(), [] (const EngineMove& a, const EngineMove& b) { return a.frame < b.frame; });
        cases.push_back (c);
    }

    return cases;
}

// The table from a file, or false with `error` set.
inline bool readEngineCases (const std::string& path, std::vector<EngineCase>& cases, std::string& error)
{
    std::ifstream file (path);
    std::stringstream text;

    if (! (text << file.rdbuf()))
    {
        error = "cannot read " + path;
        return false;
    }

    cases = parseEngineCases (text.str(), error, path);
    return error.empty();
}
} // namespace tessel::test
