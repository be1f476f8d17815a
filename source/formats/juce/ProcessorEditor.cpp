/*
 * The window takes its size from the child editor at construction; afterwards resized() passes
 * size the other way, from window to child.
 */
#include "formats/juce/ProcessorEditor.h"

#include "formats/juce/PluginProcessor.h"
#include "parameters/Parameters.h"

TesselAudioProcessorEditor::TesselAudioProcessorEditor (TesselAudioProcessor& owningProcessor)
    : juce::AudioProcessorEditor (owningProcessor),
      editor (*owningProcessor.apvts.getParameter (thresholdID), *owningProcessor.apvts.getParameter (gainID),
              *owningProcessor.apvts.getParameter (airID))
{
    addAndMakeVisible (editor);
    // A changed size calls resized() synchronously, so the child must already have its own size.
    setSize (editor.getWidth(), editor.getHeight());
}

TesselAudioProcessorEditor::~TesselAudioProcessorEditor() = default;

void TesselAudioProcessorEditor::resized()
{
    editor.setBounds (getLocalBounds());
}
