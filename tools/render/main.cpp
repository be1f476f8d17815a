#include "CommandLine.h"

#include <juce_events/juce_events.h>

#include <csignal>
#include <iostream>
#include <unistd.h>

namespace
{
std::atomic<bool> cancelled { false };

// Ctrl-C ends the run between chunks, so the temporary file is removed rather than left behind.
extern "C" void requestCancel (int) { cancelled.store (true); }
} // namespace

int main (int argc, char* argv[])
{
    // The processor's parameter tree expects JUCE's message machinery to exist.
    juce::ScopedJuceInitialiser_GUI juce;

    std::signal (SIGINT, requestCancel);
    std::signal (SIGTERM, requestCancel);

    juce::StringArray arguments;

    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    return tessel::render::runCommandLine (arguments, std::cout, std::cerr, isatty (STDERR_FILENO) != 0, cancelled);
}
