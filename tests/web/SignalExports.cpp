// What a case of the engine's table feeds the engine, for the web tests and benchmark: the test
// signals of tests/helpers/Signals.h and the automated cases' moves, compiled to WebAssembly by
// scripts/web.sh (<build>/web-tests/signals.wasm). JavaScript asks this module rather than making
// them again, so it feeds the WebAssembly engine the bits the native runners feed theirs.
#include "../helpers/EngineCases.h"

#include <cstdint>
#include <vector>

#define TESSEL_TEST_EXPORT extern "C" __attribute__ ((used, visibility ("default")))

namespace
{
char signalName[64];
std::vector<float> samples;
} // namespace

// Where the caller writes a signal kind's name, NUL-terminated, before tessel_signal.
TESSEL_TEST_EXPORT char* tessel_signal_name() { return signalName; }
TESSEL_TEST_EXPORT int32_t tessel_signal_name_capacity() { return (int32_t) sizeof signalName; }

// Makes one channel of the named kind (tessel::test::caseSignal), which stays at tessel_samples
// until the next call. 0, or 1 for a name that is no kind.
TESSEL_TEST_EXPORT int32_t tessel_signal (int32_t channel, int32_t frames, double rate, float level)
{
    signalName[sizeof signalName - 1] = 0;
    const auto kind = tessel::test::findCaseSignal (signalName);

    if (! kind || frames < 0)
        return 1;

    samples = tessel::test::caseSignal (kind->kind, channel, frames, rate, level);
    return 0;
}

TESSEL_TEST_EXPORT float* tessel_samples() { return samples.data(); }

// An automated case's settings before block `block` (tessel::test::automationAt): which = 0
// threshold, 1 gain, 2 air, 3 bypass (0 or 1).
TESSEL_TEST_EXPORT float tessel_automation (float threshold, float gain, float air, int32_t block, int32_t which)
{
    const auto a = tessel::test::automationAt (threshold, gain, air, block);
    const float values[] = { a.threshold, a.gain, a.air, a.bypassed ? 1.0f : 0.0f };
    return values[which & 3];
}
