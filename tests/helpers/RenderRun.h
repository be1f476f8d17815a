#pragma once

#include "CommandLine.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <sstream>
#include <string>

namespace tessel::test
{
// One run of the renderer's command line in-process, with what it printed.
struct RenderRun
{
    int code;
    std::string out, err;
};

inline RenderRun runRender (const juce::StringArray& arguments, bool cancelled = false)
{
    std::ostringstream out, err;
    const std::atomic<bool> cancel { cancelled };
    const auto code = tessel::render::runCommandLine (arguments, out, err, false, cancel);
    return { code, out.str(), err.str() };
}
} // namespace tessel::test
