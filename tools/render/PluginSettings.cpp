#include "PluginSettings.h"

#include "formats/juce/PluginProcessor.h"
#include "formats/juce/State.h"

#include <array>
#include <optional>

namespace tessel::render
{
namespace
{
constexpr juce::int64 maximumStateBytes = 1 << 20;

struct ParameterOption
{
    const juce::String& id;
    const char* option;
    const char* unit;
    std::optional<float> value;
};

std::array<ParameterOption, 3> parameterOptions (const Options& options)
{
    return { { { thresholdID, "--threshold", "dB", options.threshold },
               { gainID, "--gain", "dB", options.gain },
               { airID, "--air", "%", options.air } } };
}
} // namespace

// The processor ignores a block it cannot use without a word; here the user must hear about it.
// The bytes go through the same state module as the plug-in's, never straight to an XML reader.
void loadState (const juce::File& file, TesselAudioProcessor& processor)
{
    const auto name = file.getFullPathName();

    if (! file.existsAsFile())
        fail ("cannot read state " + name + ": " + (file.isDirectory() ? "it is a folder" : "no such file"));

    if (file.getSize() > maximumStateBytes)
        fail (name + " is not a saved Tessel Lead Compressor state: it is far too large");

    juce::MemoryBlock data;

    if (! file.loadFileAsData (data))
        fail ("cannot read state " + name);

    const auto restored = tessel::state::restore (processor.apvts, data.getData(), data.getSize());

    if (restored.fault.isNotEmpty())
        fail (name + " is not a saved Tessel Lead Compressor state: " + restored.fault);
}

// The ranges come from the plug-in's own parameters, so the two can never disagree.
void checkRanges (TesselAudioProcessor& processor, const Options& options)
{
    for (const auto& p : parameterOptions (options))
    {
        const auto range = processor.apvts.getParameter (p.id)->getNormalisableRange().getRange();

        if (p.value.has_value() && (*p.value < range.getStart() || *p.value > range.getEnd()))
            throw UsageError ((juce::String (p.option) + " must be between " + juce::String (range.getStart()) + " and "
                               + juce::String (range.getEnd()) + " " + p.unit + ", got " + juce::String (*p.value))
                                  .toStdString());
    }
}

void applyParameters (TesselAudioProcessor& processor, const Options& options)
{
    for (const auto& p : parameterOptions (options))
    {
        if (! p.value.has_value())
            continue;

        tessel::setPlainValue (*processor.apvts.getParameter (p.id), *p.value);
    }
}

float parameterValue (TesselAudioProcessor& processor, const juce::String& id)
{
    return processor.apvts.getRawParameterValue (id)->load();
}
} // namespace tessel::render
