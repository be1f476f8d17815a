#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// JUCE's own reader and writer of the saved-state block, with the restore rules on a value tree:
// what the codec in source/core must match on every block a JUCE build writes.
namespace tessel::test::jucesReader
{
// The element JUCE's XmlDocument reads from a block that passes the guards, or null with the fault.
std::unique_ptr<juce::XmlElement> parse (const void* data, size_t sizeInBytes, juce::String& fault);

struct Restored
{
    bool applied = false;
    juce::String fault;
};

// Restores a block into the value-tree state through JUCE's reader.
Restored restore (juce::AudioProcessorValueTreeState& state, const void* data, size_t sizeInBytes);

// The block JUCE's XML writer makes of the state's tree.
void write (juce::AudioProcessorValueTreeState& state, juce::MemoryBlock& destination);
} // namespace tessel::test::jucesReader
