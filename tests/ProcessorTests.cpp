/*
 * Builds the plug-in's processor, directly or through a rig, and checks what a host sees of it:
 * identity, accepted bus layouts, its single program, reported latency and the handling of
 * internal state. The tests about state follow one pattern: play loud material at a lowered
 * threshold so reduction builds up, then prepare, release or restore, and compare. Where the
 * comparison is with a second processor that has no history, it is exact, sample for sample, so
 * any remnant of earlier audio fails. The rig is already prepared when its constructor returns.
 */
#include "helpers/ProcessorRig.h"
#include "helpers/Signals.h"

#include <gtest/gtest.h>

using tessel::test::ProcessorRig;

namespace
{
// The two flags leave a bus out of the layout altogether, which is a different case from a bus
// that is present with the disabled channel set. When a flag is false, the channel set given for
// that bus is not used.
juce::AudioProcessor::BusesLayout layout (juce::AudioChannelSet in, juce::AudioChannelSet out, bool withInputBus = true, bool withOutputBus = true)
{
    juce::AudioProcessor::BusesLayout l;
    if (withInputBus)
        l.inputBuses.add (in);
    if (withOutputBus)
        l.outputBuses.add (out);
    return l;
}

// Counts latency notifications alone. Other kinds of change leave the number as it is, so a test
// can tell exactly how often a new latency was announced.
struct LatencyChangeCounter : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.latencyChanged)
            ++latencyChanges;
    }
    int latencyChanges = 0;
};
} // namespace

TEST (Processor, ReportsItsIdentityAndHostFacingProperties)
{
    TesselAudioProcessor processor;
    EXPECT_EQ (processor.getName(), "Tessel Lead Compressor");
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_NEAR (processor.getTailLengthSeconds(), 0.33, 1.0e-6);
    EXPECT_FALSE (processor.supportsDoublePrecisionProcessing());
    EXPECT_EQ (processor.getBypassParameter(), nullptr);

    // Before the first prepare the rate reads 44100 and no channels are prepared, so these two
    // checks need a processor built without the rig.
    EXPECT_EQ (processor.getPreparedSampleRate(), 44100.0);
    EXPECT_EQ (processor.getNumPreparedChannels(), 0);

    ASSERT_EQ (processor.getBusCount (true), 1);
    ASSERT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getBus (true, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (processor.getBus (false, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());
}

TEST (Processor, AcceptsOnlyMatchingMonoOrStereoBuses)
{
    TesselAudioProcessor processor;
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    const auto disabled = juce::AudioChannelSet::disabled();

    const std::tuple<juce::AudioProcessor::BusesLayout, bool, const char*> cases[] = {
        { layout (mono, mono), true, "mono -> mono" },
        { layout (stereo, stereo), true, "stereo -> stereo" },
        { layout (mono, stereo), false, "mono -> stereo" },
        { layout (stereo, mono), false, "stereo -> mono" },
        { layout (disabled, stereo), false, "input disabled" },
        { layout (stereo, stereo, false, true), false, "no input bus" },
        { layout (stereo, disabled), false, "output disabled" },
        { layout (stereo, stereo, true, false), false, "no output bus" },
        { layout (juce::AudioChannelSet::createLCR(), juce::AudioChannelSet::createLCR()), false, "three channels" },
        { layout (juce::AudioChannelSet::create5point1(), juce::AudioChannelSet::create5point1()), false, "5.1" },
    };

    for (const auto& [l, accepted, name] : cases)
        EXPECT_EQ (processor.checkBusesLayoutSupported (l), accepted) << name;
}

TEST (Processor, HasOneUnnamedProgram)
{
    TesselAudioProcessor processor;
    EXPECT_EQ (processor.getNumPrograms(), 1);

    // Indices on both sides of the one valid program are tried, each with a rename: the current
    // program stays 0 and the name stays empty.
    for (const auto index : { -5, -1, 0, 1, 7 })
    {
        processor.setCurrentProgram (index);
        processor.changeProgramName (index, "Lead");
        EXPECT_EQ (processor.getCurrentProgram(), 0);
        EXPECT_EQ (processor.getProgramName (index), "");
    }
}

TEST (Processor, PrepareSizesClearsAndReportsLatencyOnlyWhenItChanges)
{
    ProcessorRig rig (2, 44100.0);
    LatencyChangeCounter counter;
    // The listener is added after the rig has prepared once, so that first latency report is not
    // counted and the totals below start from zero.
    rig.processor.addListener (&counter);

    ASSERT_EQ (rig.processor.getNumPreparedChannels(), 2);
    // The latency is half a millisecond in whole samples: 44100 * 0.0005 = 22.05 gives 22, and
    // 48000 * 0.0005 gives the 24 expected after the change of rate.
    EXPECT_EQ (rig.processor.getLatencySamples(), 22);

    // Leave some state behind, then prepare again at the same rate.
    rig.set (thresholdID, -30.0f);
    rig.process ({ tessel::test::vocalLike (44100.0, 4410), tessel::test::vocalLike (44100.0, 4410) }, 256);
    // An envelope of 1 means no reduction, so it must be below 1 here; otherwise the reset checked
    // after the next prepare would prove nothing.
    ASSERT_LT (rig.processor.getMeter (0).compressorEnvelope, 1.0f);

    rig.prepare (44100.0, 512);
    EXPECT_EQ (counter.latencyChanges, 0);

    for (int c = 0; c < 2; ++c)
    {
        EXPECT_EQ (rig.processor.getMeter (c).compressorEnvelope, 1.0f);
        EXPECT_EQ (rig.processor.getMeter (c).limiterEnvelope, 1.0f);
    }

    // Cleared memories: silence in gives exact silence out.
    const auto out = rig.process ({ std::vector<float> (2048, 0.0f), std::vector<float> (2048, 0.0f) }, 512);
    for (const auto& channel : out)
        for (const auto sample : channel)
            ASSERT_EQ (sample, 0.0f);

    rig.prepare (48000.0, 512);
    EXPECT_EQ (counter.latencyChanges, 1);
    EXPECT_EQ (rig.processor.getLatencySamples(), 24);
    // The counter is declared after the rig and so is destroyed first. It has to be taken off the
    // processor here, or a dangling pointer would stay registered.
    rig.processor.removeListener (&counter);
}

TEST (Processor, GoingFromStereoToMonoRunsLikeAFreshMonoProcessor)
{
    // Stereo first, with reduction left in both channels.
    ProcessorRig rig (2, 48000.0);
    rig.set (thresholdID, -30.0f);
    const auto loud = tessel::test::vocalLike (48000.0, 9600);
    rig.process ({ loud, loud }, 512);
    ASSERT_LT (rig.processor.getMeter (0).compressorEnvelope, 1.0f);

    // The layout changes before prepare, which is given no channel count of its own.
    rig.processor.setBusesLayout (tessel::test::layoutFor (1));
    rig.prepare (48000.0, 512);
    ASSERT_EQ (rig.processor.getNumPreparedChannels(), 1);

    ProcessorRig fresh (1, 48000.0);
    fresh.set (thresholdID, -30.0f);
    EXPECT_EQ (rig.processMono (loud), fresh.processMono (loud));
}

TEST (Processor, ReleaseResourcesClearsStatesButKeepsThemUsable)
{
    ProcessorRig rig (2, 48000.0);
    rig.set (thresholdID, -30.0f);
    const auto loud = tessel::test::vocalLike (48000.0, 9600);
    rig.process ({ loud, loud }, 512);

    rig.processor.releaseResources();
    // Releasing resets the envelopes but keeps both prepared channels, which is why the next
    // process call needs no prepare in between.
    ASSERT_EQ (rig.processor.getNumPreparedChannels(), 2);
    EXPECT_EQ (rig.processor.getMeter (0).compressorEnvelope, 1.0f);

    // Processing resumes from cleared states at the previous rate: same as a fresh processor.
    ProcessorRig fresh (2, 48000.0);
    fresh.set (thresholdID, -30.0f);
    EXPECT_EQ (rig.process ({ loud, loud }, 512), fresh.process ({ loud, loud }, 512));
}

namespace
{
// Restoring a state mid-session brings the shelf to exactly the Air the state holds, even from a
// shelf a small live move away: a session sounds the same whatever played before it was opened.
TEST (Processor, ARestoredStateSoundsTheSameAfterAnyHistory)
{
    const struct
    {
        // The first three pairs lie 0.4 or 0.5 apart, the small moves; the last is a jump of 50.
        float before, restored;
    } cases[] = { { 50.0f, 50.4f }, { 0.0f, 0.5f }, { 100.0f, 99.5f }, { 30.0f, 80.0f } };

    const auto input = tessel::test::vocalLike (48000.0, 24000, 0.9f, 4);

    for (const auto& c : cases)
    {
        ProcessorRig source;
        source.set (airID, c.restored);
        source.set (thresholdID, -18.0f);
        juce::MemoryBlock state;
        source.processor.getStateInformation (state);

        ProcessorRig fresh;
        fresh.processor.setStateInformation (state.getData(), (int) state.getSize());
        // Both processors release after the restore, so they differ in history alone: this one has
        // played nothing, the other has run the whole input at the earlier Air value.
        fresh.processor.releaseResources();
        const auto expected = fresh.processMono (input);

        ProcessorRig lived;
        lived.set (airID, c.before);
        lived.processMono (input);
        lived.processor.setStateInformation (state.getData(), (int) state.getSize());
        lived.processor.releaseResources();

        EXPECT_EQ (lived.processMono (input), expected) << c.before << " -> " << c.restored;
    }
}
} // namespace
