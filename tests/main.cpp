#include "helpers/ListingWithoutLeakCheck.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

int main (int argc, char** argv)
{
    tessel::test::noteCommandLine (argc, argv);

    // Value trees, parameters and the message manager all expect JUCE to be initialised.
    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
