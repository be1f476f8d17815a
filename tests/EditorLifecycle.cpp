// Opens and closes the editor 100 times while an audio thread processes blocks and a host thread
// automates the parameters. Run under valgrind by CTest: any touch of freed memory or any leak
// fails it. The steps run from the message loop so that the attachments' asynchronous updates
// (posted by the host thread) are delivered, including those still queued when an editor closes.

#include "formats/juce/ProcessorEditor.h"
#include "formats/juce/PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <iostream>
#include <memory>
#include <thread>

namespace
{
constexpr int openings = 100;

class Lifecycle
{
public:
    explicit Lifecycle (TesselAudioProcessor& p) : processor (p) {}

    void step()
    {
        if (editor == nullptr)
        {
            open();
        }
        else
        {
            exercise();
            editor.reset();

            if (++closed == openings)
            {
                juce::MessageManager::getInstance()->stopDispatchLoop();
                return;
            }
        }

        // Let queued messages (parameter updates from the host thread) through between steps.
        juce::Timer::callAfterDelay (1, [this] { step(); });
    }

    int closed = 0;

private:
    void open()
    {
        editor.reset (dynamic_cast<TesselAudioProcessorEditor*> (processor.createEditor()));
        const auto snapshot = editor->createComponentSnapshot (editor->getLocalBounds());
        juce::ignoreUnused (snapshot);
    }

    // Shows a read-out, opens an edit on another and moves a knob, so that the editor closes
    // with all of its moving parts in use.
    void exercise()
    {
        auto& content = editor->getEditor();
        auto* thresholdSlider = dynamic_cast<juce::Slider*> (content.findChildWithID (TesselEditor::knobComponentID (thresholdID)));
        auto* gainLabel = dynamic_cast<juce::Label*> (content.findChildWithID (TesselEditor::readoutComponentID (gainID)));
        auto* airArea = content.findChildWithID (TesselEditor::hoverAreaComponentID (airID));
        const auto now = juce::Time::getCurrentTime();
        const juce::MouseEvent event (juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 1.0f, 0.0f, 0.0f,
                                      0.0f, 0.0f, airArea, airArea, now, {}, now, 1, false);

        airArea->mouseEnter (event);
        thresholdSlider->setValue (-static_cast<double> (closed % 36), juce::sendNotificationSync);
        gainLabel->showEditor();

        if (closed % 2 == 0)
            gainLabel->getCurrentTextEditor()->setText ("-3", false);
    }

    TesselAudioProcessor& processor;
    std::unique_ptr<TesselAudioProcessorEditor> editor;
};
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;
    auto processor = std::make_unique<TesselAudioProcessor>();
    processor->setRateAndBufferSizeDetails (48000.0, 256);
    processor->prepareToPlay (48000.0, 256);

    std::atomic<bool> running { true };

    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        juce::Random random (1);

        while (running)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    buffer.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);

            processor->processBlock (buffer, midi);
            std::this_thread::yield();
        }
    });

    std::thread host ([&] {
        auto* threshold = processor->apvts.getParameter (thresholdID);
        auto* air = processor->apvts.getParameter (airID);
        float x = 0.0f;

        while (running)
        {
            x = std::fmod (x + 0.01f, 1.0f);
            threshold->setValueNotifyingHost (x);
            air->setValueNotifyingHost (1.0f - x);
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    });

    Lifecycle lifecycle (*processor);
    juce::MessageManager::callAsync ([&] { lifecycle.step(); });
    juce::MessageManager::getInstance()->runDispatchLoop();

    running = false;
    audio.join();
    host.join();
    processor.reset();

    std::cout << "editor opened and closed " << lifecycle.closed << " times\n";
    return lifecycle.closed == openings ? 0 : 1;
}
