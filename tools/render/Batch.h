#pragma once

#include "Options.h"

#include <atomic>
#include <ostream>
#include <vector>

namespace tessel::render
{
struct BatchJob
{
    juce::File input, output;
    // Set when the job cannot run at all (missing input, output that is another input...).
    juce::String refusal;
};

// Every file given, and the audio files directly inside every folder given, each to the output
// folder under its own name: FLAC stays FLAC, anything else becomes WAV.
std::vector<BatchJob> planBatch (const Options& options);

// Renders the plan on options.jobs threads (one per core when 0); one line on err per failure,
// a table on out at the end. Exit status: 0 all rendered, 1 any failed, 130 interrupted.
int runBatch (const Options& options, std::ostream& out, std::ostream& err, bool errIsTerminal,
              const std::atomic<bool>& cancelled);
} // namespace tessel::render
