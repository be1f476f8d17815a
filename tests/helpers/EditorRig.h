#pragma once

#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <memory>

namespace tessel::test
{
using Editor = TesselAudioProcessorEditor;

// A processor with an open editor, and handles on the editor's children taken in the order the
// editor adds them (knob, read-out, hover area; Threshold, Gain, Air).
struct EditorRig
{
    struct Knob
    {
        Editor::HoverableSlider* slider = nullptr;
        Editor::HoverableLabel* label = nullptr;
        Editor::LabelHoverArea* hoverArea = nullptr;
    };

    EditorRig() : editor (std::make_unique<Editor> (processor, processor.apvts))
    {
        for (int i = 0; i < 3; ++i)
        {
            auto& knob = i == 0 ? threshold : (i == 1 ? gain : air);
            knob.slider = dynamic_cast<Editor::HoverableSlider*> (editor->getChildComponent (3 * i));
            knob.label = dynamic_cast<Editor::HoverableLabel*> (editor->getChildComponent (3 * i + 1));
            knob.hoverArea = dynamic_cast<Editor::LabelHoverArea*> (editor->getChildComponent (3 * i + 2));
        }
    }

    void set (const juce::String& id, float value)
    {
        auto& p = *processor.apvts.getParameter (id);
        p.setValueNotifyingHost (p.convertTo0to1 (value));
    }

    float get (const juce::String& id) { return processor.apvts.getRawParameterValue (id)->load(); }

    static juce::MouseEvent mouseEvent (juce::Component& component, int numberOfClicks = 1)
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), {}, {},
                                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &component,
                                 &component, now, {}, now, numberOfClicks, false);
    }

    // Commits typed text the way the label's own text editor does on Return.
    static void type (Editor::HoverableLabel& label, const juce::String& text)
    {
        label.showEditor();
        label.getCurrentTextEditor()->setText (text, false);
        label.hideEditor (false);
    }

    TesselAudioProcessor processor;
    std::unique_ptr<Editor> editor;
    Knob threshold, gain, air;
};
} // namespace tessel::test
