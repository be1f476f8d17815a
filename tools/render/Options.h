#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <stdexcept>

namespace tessel::render
{
// The user asked for something the program cannot do: exit code 2.
struct UsageError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// A file or the audio in it stopped the run: exit code 1.
struct RenderError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

[[noreturn]] inline void fail (const juce::String& message)
{
    throw RenderError (message.toStdString());
}

// The user stopped the run: exit code 130, as for any program ended by Ctrl-C.
struct Interrupted : RenderError
{
    using RenderError::RenderError;
};

struct Options
{
    static constexpr int defaultBlockSize = 512;
    static constexpr int maximumBlockSize = 65536;
    static constexpr int maximumJobs = 256;

    juce::File input;
    juce::File output;

    // Unset parameters keep the value from the state file, or the plug-in's default.
    std::optional<float> threshold;
    std::optional<float> gain;
    std::optional<float> air;

    juce::File stateIn;
    juce::File stateOut;
    juce::File report;

    int blockSize = defaultBlockSize;
    bool compensateLatency = true;
    bool floatOutput = false;
    bool force = false;
    bool showHelp = false;
    bool listPresets = false;
    bool showVersion = false;

    // Batch mode (--output-dir): the files and folders given, all rendered with the same settings.
    juce::File outputDir;
    juce::StringArray batchInputs;
    int jobs = 0; // 0: one per core
};

// Relative paths are taken from the current directory. Throws UsageError.
Options parseArguments (const juce::StringArray& arguments);

juce::String usageText();

// The factory presets, a line each: name, values and what each is for.
juce::String presetListText();
} // namespace tessel::render
