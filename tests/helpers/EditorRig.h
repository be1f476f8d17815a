/*
 * Opens the plug-in's editor on a live processor so a test can drive it. Construction runs open,
 * which fills the window, the editor pointer and the knob handles. set and get go straight to the
 * parameters, while mouseEvent and type act on components reached through those handles. The
 * handles point into the window, so after close they are not to be used until open runs again.
 */
#pragma once

#include "editor/Editor.h"
#include "formats/juce/PluginProcessor.h"
#include "formats/juce/ProcessorEditor.h"
#include "parameters/Parameters.h"

#include <memory>

namespace tessel::test
{
using Editor = TesselEditor;

// A processor with its editor window open as a host opens it, the editor in it, and handles on
// each knob's children found by component ID.
struct EditorRig
{
    struct Knob
    {
        Editor::HoverableSlider* slider = nullptr;
        Editor::HoverableLabel* label = nullptr;
        Editor::LabelHoverArea* hoverArea = nullptr;
    };

    EditorRig()
    {
        open();
    }

    void open()
    {
        window.reset (processor.createEditor());
        // A reference cast, so an editor of another type throws here instead of leaving a null
        // pointer.
        editor = &dynamic_cast<TesselAudioProcessorEditor&> (*window).getEditor();
        threshold = knobOf (*editor, thresholdID);
        gain = knobOf (*editor, gainID);
        air = knobOf (*editor, airID);
    }

    // A handle is null when no direct child has the ID or the child is of another type.
    static Knob knobOf (Editor& editor, const juce::String& parameterID)
    {
        return { dynamic_cast<Editor::HoverableSlider*> (editor.findChildWithID (Editor::knobComponentID (parameterID))),
                 dynamic_cast<Editor::HoverableLabel*> (editor.findChildWithID (Editor::readoutComponentID (parameterID))),
                 dynamic_cast<Editor::LabelHoverArea*> (editor.findChildWithID (Editor::hoverAreaComponentID (parameterID))) };
    }

    void set (const juce::String& id, float value)
    {
        tessel::setPlainValue (*processor.apvts.getParameter (id), value);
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
        // The label has no text editor until showEditor; the false given to hideEditor keeps the
        // typed text instead of discarding it.
        label.showEditor();
        label.getCurrentTextEditor()->setText (text, false);
        label.hideEditor (false);
    }

    void close()
    {
        editor = nullptr;
        window = nullptr;
    }

    // Declared before the window so that it is destroyed after it.
    TesselAudioProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> window;
    Editor* editor = nullptr;
    Knob threshold, gain, air;
};
} // namespace tessel::test
