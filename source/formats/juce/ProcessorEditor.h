#pragma once

#include "editor/Editor.h"

#include <juce_audio_processors/juce_audio_processors.h>

class TesselAudioProcessor;

// The JUCE formats' editor window: the editor on the processor's parameters, filling it. Knob
// moves reach the host through the parameters, which belong to the processor.
class TesselAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit TesselAudioProcessorEditor (TesselAudioProcessor&);
    ~TesselAudioProcessorEditor() override;

    void resized() override;

    TesselEditor& getEditor() noexcept { return editor; }

private:
    TesselEditor editor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TesselAudioProcessorEditor)
};
