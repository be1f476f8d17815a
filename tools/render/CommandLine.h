#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <ostream>

namespace tessel::render
{
namespace exitCode
{
constexpr int success = 0;
constexpr int failure = 1;
constexpr int usage = 2;
constexpr int interrupted = 130;
} // namespace exitCode

// The whole program behind main(), so tests run it in-process. Errors are one line on err.
int runCommandLine (const juce::StringArray& arguments, std::ostream& out, std::ostream& err,
                    bool errIsTerminal, const std::atomic<bool>& cancelled);
} // namespace tessel::render
