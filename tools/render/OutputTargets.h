#pragma once

#include "Options.h"

namespace tessel::render
{
// Throws UsageError for a file that exists, unless the run may replace it.
void refuseExisting (const juce::File& file, bool force);

// Throws UsageError when an output would overwrite the input, the loaded state or another
// output, or would replace a file without --force.
void checkTargets (const Options& options);
} // namespace tessel::render
