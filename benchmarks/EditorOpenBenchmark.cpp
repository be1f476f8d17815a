// How long opening the editor takes: construction to the end of its first paint, painted with
// the software renderer into an image the window's size (what a host window's first frame costs
// us, without the windowing system). The first open decodes the artwork; later opens find it in
// the image cache; "after cache release" is an open once the cache has dropped the picture.

#include "formats/juce/ProcessorEditor.h"
#include "formats/juce/PluginProcessor.h"

#include <algorithm>
#include <iostream>
#include <vector>

namespace
{
double openOnceMilliseconds (TesselAudioProcessor& processor)
{
    const auto start = juce::Time::getHighResolutionTicks();
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        juce::Image frame (juce::Image::RGB, editor->getWidth(), editor->getHeight(), false);
        juce::Graphics g (frame);
        editor->paintEntireComponent (g, true);
    }
    return juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - start) * 1000.0;
}

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;
    TesselAudioProcessor processor;

    const auto first = openOnceMilliseconds (processor);

    std::vector<double> later;
    for (int i = 0; i < 50; ++i)
        later.push_back (openOnceMilliseconds (processor));

    std::vector<double> afterRelease;
    for (int i = 0; i < 5; ++i)
    {
        juce::ImageCache::releaseUnusedImages();
        afterRelease.push_back (openOnceMilliseconds (processor));
    }

    std::cout << "editor open, construction to first paint finished\n"
              << "  first open:           " << first << " ms\n"
              << "  later opens (median): " << median (later) << " ms  (min "
              << *std::min_element (later.begin(), later.end()) << ", max "
              << *std::max_element (later.begin(), later.end()) << ")\n"
              << "  after cache release:  " << median (afterRelease) << " ms (median of 5)\n";
    return 0;
}
