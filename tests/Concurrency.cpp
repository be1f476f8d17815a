// One thread runs processBlock without pause while others automate all three parameters through
// the host-facing parameter objects, save state, and restore known states; the message thread
// opens, paints and closes editors meanwhile. Built plain, and under ThreadSanitizer (which then
// fails it on any data race). Every output sample must be finite and every restore exact.

#include "formats/juce/ProcessorEditor.h"
#include "formats/juce/PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cmath>
#include <iostream>
#include <memory>
#include <random>
#include <thread>

namespace
{
// Both counts are minimums that must be met together: step() ends the run once at least 40 editors
// have closed and 400 restores are made, so editors go on opening and closing while the restores
// catch up.
constexpr int editorsToOpen = 40;
constexpr int restoresToMake = 400;
// saveAndRestore() waits until this many threads report a pause, so it must equal the number of
// automate() threads; with fewer of them running, the wait would last until running is cleared.
constexpr int automationThreads = 2;

std::atomic<int> failures { 0 };

// Several threads call this, hence the atomic count. fetch_add returns the count before the
// addition, so the first ten failures see 0 to 9 and are printed; later ones are only counted, but
// still make main() return 1.
void fail (const juce::String& what)
{
    if (failures.fetch_add (1) < 10)
        std::cerr << "FAILED: " << what << "\n";
}

// The index must name an AudioParameterFloat, since the cast gives null for another type; callers
// here pass 0 to 2.
juce::AudioParameterFloat& parameter (TesselAudioProcessor& p, int index)
{
    return *dynamic_cast<juce::AudioParameterFloat*> (p.getParameters()[index]);
}

// A saved block must always be a complete, legal state, even while values change under it.
void checkSavedBlock (TesselAudioProcessor& processor, const juce::MemoryBlock& block)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    if (xml == nullptr || xml->getNumChildElements() != 3)
        return fail ("a saved block is not a complete state");

    for (auto* child : xml->getChildIterator())
    {
        const auto* p = dynamic_cast<juce::AudioParameterFloat*> (processor.apvts.getParameter (child->getStringAttribute ("id")));
        // The NaN default makes a missing value attribute fail the isfinite test; a default of 0
        // could pass for a legal value.
        const auto value = (float) child->getDoubleAttribute ("value", std::nan (""));
        if (p == nullptr || ! std::isfinite (value) || value < p->range.start || value > p->range.end)
            fail ("a saved block holds an unknown parameter or an illegal value");
    }
}

// Owns the processor and the threads that work on it. stop() must run before destruction, because
// destroying a std::thread that is still joinable terminates the program. The threads capture
// this, so the object must also stay at one address.
class Host
{
public:
    Host()
    {
        processor.setRateAndBufferSizeDetails (48000.0, 256);
        processor.prepareToPlay (48000.0, 256);
    }

    void start()
    {
        threads.emplace_back ([this] { audio(); });
        for (int t = 0; t < automationThreads; ++t)
            threads.emplace_back ([this, t] { automate ((unsigned) t); });
        threads.emplace_back ([this] { saveAndRestore(); });
        threads.emplace_back ([this] { saveOnly(); });
    }

    void stop()
    {
        // Both wait loops test running as well as the pause state, so a pause requested after this
        // point cannot keep join() waiting.
        running = false;
        pauseAutomation = false;
        for (auto& t : threads)
            t.join();
    }

    std::atomic<bool> running { true };
    std::atomic<int> restoresMade { 0 };
    std::atomic<long long> samplesProcessed { 0 };
    TesselAudioProcessor processor;

private:
    void audio()
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        std::minstd_rand random (1);

        while (running)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                    buffer.setSample (c, i, (float) random() / (float) random.max() * 2.0f - 1.0f);
            // One NaN goes into the first channel of each block, after the fill so that it is not
            // overwritten. The check below therefore also requires that bad input never reaches
            // either output channel.
            buffer.setSample (0, (int) (random() % 256), std::numeric_limits<float>::quiet_NaN());

            processor.processBlock (buffer, midi);
            samplesProcessed += 256;

            // The first non-finite sample ends the audio thread, so this fault is reported once
            // rather than for each later block.
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                    if (! std::isfinite (buffer.getSample (c, i)))
                        return fail ("non-finite output");
            std::this_thread::yield();
        }
    }

    void automate (unsigned seed)
    {
        std::minstd_rand random (seed + 10);

        while (running)
        {
            if (pauseAutomation)
            {
                // Counted only between rounds of changes, so a thread that has reported itself
                // paused is not halfway through a gesture.
                ++automationPaused;
                while (pauseAutomation && running)
                    std::this_thread::yield();
                --automationPaused;
                // Goes back to test pauseAutomation again before touching a parameter. A thread
                // may see the pause end, yet still be counted when the next one begins;
                // saveAndRestore() then proceeds on a count of 2, which holds only because this
                // thread finds the new pause and waits again.
                continue;
            }

            for (int i = 0; i < 3; ++i)
            {
                auto& p = parameter (processor, i);
                p.beginChangeGesture();
                p.setValueNotifyingHost ((float) random() / (float) random.max());
                p.endChangeGesture();
            }
            std::this_thread::yield();
        }
    }

    void saveOnly()
    {
        while (running)
        {
            juce::MemoryBlock block;
            processor.getStateInformation (block);
            checkSavedBlock (processor, block);
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    }

    void saveAndRestore()
    {
        std::minstd_rand random (99);

        while (running && restoresMade < restoresToMake)
        {
            juce::MemoryBlock block;
            processor.getStateInformation (block);
            checkSavedBlock (processor, block);

            // Known values, restored while audio, saving and the editors go on; only automation
            // holds still, or it would rightly overwrite what was restored.
            juce::XmlElement root (processor.apvts.state.getType().toString());
            float wanted[3];
            for (int i = 0; i < 3; ++i)
            {
                auto& p = parameter (processor, i);
                // Snapped to the parameter's own steps, so that a restore has no reason to round
                // the value; the comparison below is exact and would report even the smallest
                // difference.
                wanted[i] = p.range.snapToLegalValue (p.range.convertFrom0to1 ((float) random() / (float) random.max()));
                auto* child = root.createNewChildElement ("PARAM");
                child->setAttribute ("id", p.paramID);
                child->setAttribute ("value", wanted[i]);
            }
            juce::MemoryBlock state;
            juce::AudioProcessor::copyXmlToBinary (root, state);

            pauseAutomation = true;
            // Setting the flag is not enough: a thread may still be inside its three-parameter
            // loop and would overwrite a restored value. The restore waits until both have
            // reported in.
            while (automationPaused < automationThreads && running)
                std::this_thread::yield();

            processor.setStateInformation (state.getData(), (int) state.getSize());
            // Compares two views of each parameter, the parameter object and the raw atomic value
            // that the state object hands out, so the two may not drift apart.
            for (int i = 0; i < 3; ++i)
                if (parameter (processor, i).get() != wanted[i] || processor.apvts.getRawParameterValue (parameter (processor, i).paramID)->load() != wanted[i])
                    fail ("restored " + parameter (processor, i).paramID + " is not exact");

            pauseAutomation = false;
            ++restoresMade;
        }
    }

    std::atomic<bool> pauseAutomation { false };
    std::atomic<int> automationPaused { 0 };
    std::vector<std::thread> threads;
};

// Opens, paints and closes editors from the message loop, so the attachments' updates posted by
// the other threads are delivered in between, until enough of everything has happened.
class Editors
{
public:
    explicit Editors (Host& h) : host (h) {}

    // Each call either opens or closes an editor, then schedules the next call 2 ms later, which
    // returns control to the message loop. The pending call captures this, so the object must
    // outlive the loop.
    void step()
    {
        if (editor == nullptr)
        {
            editor.reset (dynamic_cast<TesselAudioProcessorEditor*> (host.processor.createEditor()));
            // Taking a snapshot runs the paint code without needing a window on screen.
            const auto snapshot = editor->createComponentSnapshot (editor->getLocalBounds());
            juce::ignoreUnused (snapshot);
        }
        else
        {
            editor.reset();
            ++closed;
        }

        if (closed >= editorsToOpen && host.restoresMade >= restoresToMake)
        {
            juce::MessageManager::getInstance()->stopDispatchLoop();
            return;
        }

        juce::Timer::callAfterDelay (2, [this] { step(); });
    }

    int closed = 0;

private:
    Host& host;
    std::unique_ptr<TesselAudioProcessorEditor> editor;
};
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;
    auto host = std::make_unique<Host>();
    host->start();

    Editors editors (*host);
    // Posted rather than called directly, so that the first step already runs inside the dispatch
    // loop, which blocks main() until step() stops it.
    juce::MessageManager::callAsync ([&] { editors.step(); });
    juce::MessageManager::getInstance()->runDispatchLoop();
    host->stop();

    std::cout << "concurrency: " << editors.closed << " editors, " << host->restoresMade << " exact restores, "
              << host->samplesProcessed << " samples processed, " << failures << " failures\n";

    // The counts are final here, since stop() has joined the threads. Requiring processed samples
    // keeps a run in which no block was completed from passing merely for having no failures.
    const auto ok = failures == 0 && host->samplesProcessed > 0;
    host.reset();
    return ok ? 0 : 1;
}
