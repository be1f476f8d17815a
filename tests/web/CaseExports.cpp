// The engine's case table for the WebAssembly runner (tests/web/engine.test.mjs) and the page's
// benchmark: tests/helpers/EngineCases.h and Signals.h compiled to WebAssembly by scripts/web.sh
// (<build>/web-tests/engine-cases.wasm). JavaScript reads the table, makes each case's input and
// takes the automated cases' moves through this module, never by itself, so it feeds the
// WebAssembly engine what the native runners feed theirs.
#include "../helpers/EngineCases.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#define TESSEL_TEST_EXPORT extern "C" __attribute__ ((used, visibility ("default")))

namespace
{
std::string text, json;
std::vector<tessel::test::EngineCase> cases;
std::vector<float> samples;

void addString (std::string_view s)
{
    json += '"';
    for (const auto ch : s)
    {
        if (ch == '"' || ch == '\\')
            json += '\\';
        json += ch;
    }
    json += '"';
}

// Exact: 17 digits give the value back; what JSON has no number for, as text Number() reads.
void addNumber (double x)
{
    char digits[32];
    if (std::isnan (x))
        return addString ("NaN");
    if (std::isinf (x))
        return addString (x > 0 ? "Infinity" : "-Infinity");
    std::snprintf (digits, sizeof digits, "%.17g", x);
    json += digits;
}

void addCase (const tessel::test::EngineCase& c)
{
    json += "{\"name\":";
    addString (c.name);
    json += ",\"rate\":";
    addNumber (c.rate);
    json += ",\"channels\":" + std::to_string (c.channels) + ",\"blocks\":[";
    for (size_t i = 0; i < c.blocks.size(); ++i)
        json += (i > 0 ? "," : "") + std::to_string (c.blocks[i]);
    json += "],\"threshold\":";
    addNumber (c.threshold);
    json += ",\"gain\":";
    addNumber (c.gain);
    json += ",\"air\":";
    addNumber (c.air);
    json += ",\"frames\":" + std::to_string (c.frames) + ",\"signal\":";
    addString (c.signalText);
    json += std::string (",\"automated\":") + (c.automated ? "true" : "false") + ",\"skip\":";
    addString (tessel::test::whyNotThroughWebInterface (c));
    json += ",\"moves\":[";
    for (size_t i = 0; i < c.moves.size(); ++i)
    {
        json += i > 0 ? ",{\"parameter\":" : "{\"parameter\":";
        addString (c.moves[i].parameter);
        json += ",\"frame\":" + std::to_string (c.moves[i].frame) + ",\"value\":";
        addNumber (c.moves[i].value);
        json += "}";
    }
    json += "]}";
}
} // namespace

// Where the caller writes the table's text (`bytes` long; a NUL follows) before tessel_read_cases.
TESSEL_TEST_EXPORT char* tessel_text (int32_t bytes)
{
    text.assign ((size_t) std::max (bytes, 0), ' ');
    return text.data();
}

// Reads the text as the table; the cases, in order, as JSON ({ "cases": [...] }: name, rate,
// channels, blocks, threshold, gain, air, frames, signal, automated, skip (why the page's interface
// cannot run it, or empty), moves in order), or { "error": "..." }. NUL-terminated.
TESSEL_TEST_EXPORT const char* tessel_read_cases()
{
    std::string error;
    cases = tessel::test::parseEngineCases (text, error);
    json = "{";

    if (! error.empty())
    {
        json += "\"error\":";
        addString (error);
    }
    else
    {
        json += "\"cases\":[";
        for (size_t i = 0; i < cases.size(); ++i)
        {
            if (i > 0)
                json += ",";
            addCase (cases[i]);
        }
        json += "]";
    }

    json += "}";
    return json.c_str();
}

// Makes one channel of case `index`'s input (frames long), kept at tessel_samples until the next
// call: 0, or 1 for no such case or channel.
TESSEL_TEST_EXPORT int32_t tessel_case_input (int32_t index, int32_t channel)
{
    if (index < 0 || (size_t) index >= cases.size() || channel < 0 || channel >= cases[(size_t) index].channels)
        return 1;

    samples = tessel::test::caseInput (cases[(size_t) index], channel);
    return 0;
}

TESSEL_TEST_EXPORT float* tessel_samples() { return samples.data(); }

// What automated case `index` sets before block `block` (tessel::test::automationAt): which = 0
// threshold, 1 gain, 2 air, 3 bypass (0 or 1).
TESSEL_TEST_EXPORT float tessel_automation (int32_t index, int32_t block, int32_t which)
{
    if (index < 0 || (size_t) index >= cases.size())
        return 0.0f;

    const auto a = tessel::test::automationAt (cases[(size_t) index], block);
    const float values[] = { a.threshold, a.gain, a.air, a.bypassed ? 1.0f : 0.0f };
    return values[which & 3];
}
