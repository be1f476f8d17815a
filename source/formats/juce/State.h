#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The saved-state block for the JUCE formats: the codec in source/core/SavedState reads and writes
// it, and this hands its tree to the parameters' value-tree state and back. Everything that reads
// outside bytes as a state (the plug-in's setStateInformation, the renderer's --state) comes
// through here.
namespace tessel::state
{
struct Restored
{
    // False: the block was unusable and nothing changed.
    bool applied = false;
    // What is wrong with the block, "" when nothing is. A block can be applied and still have a
    // fault (a value that is not a number keeps its parameter's value): the plug-in restores
    // what it can, the renderer refuses the file.
    juce::String fault;
};

// Restores a block into the value-tree state by the codec's rules (portable::readTree): each
// parameter takes its value from the first child naming it, whatever its tag, and later children
// naming it are dropped; a parameter the block lacks keeps its value; a value that is not a
// number (NaN included) keeps it too; an infinite or out-of-range value is limited to the range; a
// missing value attribute gives the default; children for unknown IDs are kept. The tree takes
// exactly the values the parameters were given, so the next save writes what was applied.
Restored restore (juce::AudioProcessorValueTreeState& state, const void* data, size_t sizeInBytes);

// Replaces the block's content with the state's tree.
void write (juce::AudioProcessorValueTreeState& state, juce::MemoryBlock& destination);
} // namespace tessel::state
