// A seeded hostile host: rates, layouts, lifecycle calls, block sizes, input garbage, automation
// and state restores in random order, over tens of millions of samples.
#include "helpers/HeapCalls.h"
#include "helpers/ProcessorRig.h"
#include "helpers/Signals.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <chrono>
#include <iostream>
#include <map>
#include <random>

using namespace tessel::test;

namespace
{
// Also the capacity given to the audio buffers. One case goes past it: randomBlockSize can return
// 8193 when the announced size is 8192.
constexpr int maxBlock = 8192;
// Three release time constants and a margin: long enough for any gain reduction left by a
// disturbance to have released (the compressor's release is the slowest memory in the chain).
constexpr double settleSeconds = 3.0;
// The comparison covers the last part of the settling stretch. At 48000 Hz that is samples 120000
// to 143999 out of 144000.
constexpr double comparedSeconds = 0.5;
constexpr float convergenceTolerance = 1.0e-3f;

const double rates[] = { 8000.0, 11025.0, 16000.0, 22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 384000.0 };
// Built on first use: the IDs are globals of another translation unit.
const juce::String& parameterID (int index)
{
    static const juce::String ids[] = { thresholdID, gainID, airID };
    return ids[index];
}

// Values in the 0..1 range, indexed like parameterID: 0 threshold, 1 gain, 2 air. settleAndCompare
// relies on index 2 being air.
struct Values
{
    float normalised[3];
};

// Two seconds of vocal per channel at each rate, made once and read in a loop.
const Channels& vocalAt (double rate)
{
    // Map references stay valid when other rates are added, so the returned channels can be held.
    // Exact double keys work because the rates come from the fixed table.
    static std::map<double, Channels> cache;
    auto& channels = cache[rate];

    if (channels.empty())
    {
        const auto n = (int) (2.0 * rate);
        channels = { vocalLike (rate, n, 1.0f, 3), vocalLike (rate, n, 0.7f, 4) };
    }

    return channels;
}

// Takes plain parameter values, not normalised ones. copyXmlToBinary puts an 8-byte header, the
// magic number and the text length, before the XML, and the corruption cases in restoreState
// depend on that layout.
juce::MemoryBlock stateBlockFor (const float plainValues[3])
{
    juce::XmlElement root ("PARAMETERS");
    for (int p = 0; p < 3; ++p)
    {
        auto* child = root.createNewChildElement ("PARAM");
        child->setAttribute ("id", parameterID (p));
        child->setAttribute ("value", plainValues[p]);
    }
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (root, block);
    return block;
}

class HostileHost
{
public:
    // Every random choice comes from this one generator, so a seed repeats a whole run. Adding or
    // reordering a draw changes everything after it.
    explicit HostileHost (uint32_t seed) : random (seed) {}

    // The total is checked only between episodes, so a run finishes its last episode and usually
    // overshoots the wanted count.
    void run (long long wantedSamples)
    {
        while (samplesProcessed < wantedSamples && ! ::testing::Test::HasFatalFailure())
            episode();
    }

    long long samplesProcessed = 0;
    int episodes = 0, restoresValid = 0, restoresCorrupt = 0, burstsInjected = 0, oversizedBlocks = 0;
    float worstConvergenceError = 0.0f;

private:
    // Both ends are inclusive, and lo must not exceed hi; callers guard ranges that could turn out
    // empty.
    int uniform (int lo, int hi) { return std::uniform_int_distribution<int> (lo, hi) (random); }
    float unit() { return std::uniform_real_distribution<float> (0.0f, 1.0f) (random); }
    bool chance (float p) { return unit() < p; }

    double randomRate() { return rates[uniform (0, (int) std::size (rates) - 1)]; }

    // Of ten equal draws, one gives a tiny or empty block, one exactly the limit, two an oversized
    // block and six an ordinary size.
    int randomBlockSize (int limit)
    {
        switch (uniform (0, 9))
        {
            case 0: return uniform (0, 3);
            case 1: return limit;
            case 2:
            // A limit of 512 gives 513 to 8192. At a limit of 8192 the inner max keeps the range
            // valid, and the result is 8193.
            case 3: ++oversizedBlocks; return uniform (limit + 1, std::max (limit + 1, maxBlock));
            default: return uniform (1, std::max (1, limit));
        }
    }

    juce::RangedAudioParameter& parameter (TesselAudioProcessor& p, int index) { return *p.apvts.getParameter (parameterID (index)); }

    void setNormalised (TesselAudioProcessor& p, const Values& v)
    {
        for (int i = 0; i < 3; ++i)
            parameter (p, i).setValueNotifyingHost (v.normalised[i]);
    }

    Values randomValues()
    {
        // About one value in five is exactly 0 or 1, because a continuous draw would hardly ever
        // land on the ends of the range.
        Values v;
        for (auto& x : v.normalised)
            x = chance (0.2f) ? (float) uniform (0, 1) : unit();
        return v;
    }

    static void prepare (TesselAudioProcessor& p, double sampleRate, int numChannels, int blockSize)
    {
        // A failed ASSERT returns from this function only, not from its caller. That is why the
        // loops also test HasFatalFailure.
        ASSERT_TRUE (p.setBusesLayout (layoutFor (numChannels)));
        p.setRateAndBufferSizeDetails (sampleRate, blockSize);
        p.prepareToPlay (sampleRate, blockSize);
    }

    // Copies input into the buffer, runs one block through the processor under test with its heap
    // calls counted, and checks every output sample.
    void processBlock (TesselAudioProcessor& p, juce::AudioBuffer<float>& buffer, bool isUnderTest)
    {
        // The MIDI buffer is made before the counted scope, and the output checks run after it, so
        // only the processor's own call is counted. This holds for the fresh processor's blocks
        // too.
        juce::MidiBuffer midi;
        {
            ScopedHeapCount counting;
            p.processBlock (buffer, midi);
        }

        if (isUnderTest)
        {
            samplesProcessed += buffer.getNumSamples();

            for (int c = 0; c < buffer.getNumChannels(); ++c)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    if (! std::isfinite (buffer.getSample (c, i)))
                        FAIL() << "non-finite output at " << rate << " Hz, episode " << episodes;
        }
    }

    void fill (juce::AudioBuffer<float>& buffer, int n)
    {
        // The read position carries on across blocks and wraps at the end of the vocal, so the
        // input does not restart at each block boundary.
        const auto& vocal = vocalAt (rate);
        const auto length = vocal.front().size();
        buffer.setSize (channels, n, false, false, true);

        for (int i = 0; i < n; ++i, ++position)
            for (int c = 0; c < channels; ++c)
                buffer.setSample (c, i, vocal[(size_t) c][position % length]);
    }

    void injectGarbage (juce::AudioBuffer<float>& buffer)
    {
        const auto n = buffer.getNumSamples();
        // An empty block has no valid start index, since the range below would be 0 to -1. It does
        // not count as a burst.
        if (n == 0)
            return;

        static const float garbage[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                         -std::numeric_limits<float>::infinity(), FLT_TRUE_MIN, -1.0e-40f, 1.0e30f,
                                         FLT_MAX, -FLT_MAX };
        const auto kind = garbage[uniform (0, (int) std::size (garbage) - 1)];
        const auto start = uniform (0, n - 1);
        // Keeps the burst inside the block: with n = 10 and start = 7 the length is 1 to 3, so the
        // last index is at most 9.
        const auto length = uniform (1, n - start);
        const auto channel = uniform (0, channels - 1);

        // Finite values change sign on every third index, which adds jumps within the burst. NaN
        // and the infinities are written as they are.
        for (int i = start; i < start + length; ++i)
            buffer.setSample (channel, i, (i % 3 == 0 && std::isfinite (kind)) ? -kind : kind);

        ++burstsInjected;
    }

    void restoreState (TesselAudioProcessor& p)
    {
        float plain[3];
        // The plain values go through each parameter's own range, so a valid restore can be
        // checked with exact equality.
        for (int i = 0; i < 3; ++i)
            plain[i] = parameter (p, i).convertFrom0to1 (unit());
        auto block = stateBlockFor (plain);

        if (chance (0.5f))
        {
            p.setStateInformation (block.getData(), (int) block.getSize());
            for (int i = 0; i < 3; ++i)
                ASSERT_EQ (p.apvts.getRawParameterValue (parameterID (i))->load(), plain[i]) << "valid restore of " << parameterID (i);
            ++restoresValid;
            return;
        }

        // Corrupt: cut short, bytes overwritten, or a different magic number.
        auto* bytes = static_cast<char*> (block.getData());
        // Must be read before the corrupt block is handed over, as it is what a rejected restore
        // has to leave in place.
        const auto before = currentPlainValues (p);
        bool surelyInvalid = false;

        switch (uniform (0, 2))
        {
            // At most the 8 header bytes remain, so there is no XML to read. Resizing may move the
            // data, so the bytes pointer is not used in this case.
            case 0: block.setSize ((size_t) uniform (0, 8)); surelyInvalid = true; break;
            case 1:
                // The header is spared and only the text is hit. The result may still parse,
                // perhaps with another digit in a value, so only finiteness and range are checked
                // afterwards.
                for (int k = uniform (1, 8); --k >= 0;)
                    bytes[uniform (8, (int) block.getSize() - 1)] = (char) uniform (0, 255);
                break;
            // XOR with a nonzero constant is sure to change the byte, so the magic number cannot
            // match.
            default: bytes[0] ^= 0x5a; surelyInvalid = true; break;
        }

        p.setStateInformation (block.getData(), (int) block.getSize());
        const auto after = currentPlainValues (p);

        for (int i = 0; i < 3; ++i)
        {
            auto& param = parameter (p, i);
            ASSERT_TRUE (std::isfinite (after[(size_t) i]));
            ASSERT_GE (after[(size_t) i], param.getNormalisableRange().start);
            ASSERT_LE (after[(size_t) i], param.getNormalisableRange().end);
            if (surelyInvalid)
            {
                ASSERT_EQ (after[(size_t) i], before[(size_t) i]);
            }
        }
        ++restoresCorrupt;
    }

    std::array<float, 3> currentPlainValues (TesselAudioProcessor& p)
    {
        return { p.apvts.getRawParameterValue (thresholdID)->load(), p.apvts.getRawParameterValue (gainID)->load(),
                 p.apvts.getRawParameterValue (airID)->load() };
    }

    void episode()
    {
        ++episodes;
        // Zeroed per episode, so the check at the end of the episode points to the one that made
        // the heap calls.
        resetHeapCalls();

        // The lifecycle calls hosts make, in whatever order they like.
        if (chance (0.3f))
            processor.releaseResources();
        // These settings are not stored in the members. The prepare below replaces them, so the
        // processor often moves between unrelated rates and layouts.
        if (chance (0.3f))
            prepare (processor, randomRate(), uniform (1, 2), uniform (1, maxBlock));
        if (chance (0.2f))
            processor.releaseResources();

        rate = randomRate();
        channels = uniform (1, 2);
        // Drawn from 1 to 8192 alone, sizes up to 64 would come up in under 1 % of episodes; the
        // extra one-in-six case makes them common.
        announced = uniform (0, 5) == 0 ? uniform (1, 64) : uniform (1, maxBlock);
        prepare (processor, rate, channels, announced);

        juce::AudioBuffer<float> buffer (2, maxBlock);
        const auto disturbedBlocks = uniform (10, 120);

        for (int b = 0; b < disturbedBlocks && ! ::testing::Test::HasFatalFailure(); ++b)
        {
            setNormalised (processor, randomValues());
            fill (buffer, randomBlockSize (announced));

            if (chance (0.3f))
                injectGarbage (buffer);
            if (chance (0.05f))
                restoreState (processor);
            // Usually no prepare follows, so the next block reaches a processor whose resources
            // were just released.
            if (chance (0.02f))
                processor.releaseResources();
            if (chance (0.02f))
            {
                // The buffer was already filled using the old size, so this block may exceed the
                // new announcement without being counted as oversized.
                announced = uniform (1, maxBlock);
                prepare (processor, rate, channels, announced);
            }

            processBlock (processor, buffer, true);
        }

        if (::testing::Test::HasFatalFailure())
            return;

        settleAndCompare (buffer);
        // Covers the disturbed blocks and the settling stretch, including the fresh processor's
        // blocks. Being an EXPECT, it lets the run go on to further episodes.
        EXPECT_EQ (heapCalls(), 0) << "heap calls in processBlock, episode " << episodes << " at " << rate << " Hz";
    }

    // Clean input to the disturbed processor and to a freshly prepared one with the same settings;
    // by the end they must agree, and the reported latency must be where an impulse comes out.
    void settleAndCompare (juce::AudioBuffer<float>& buffer)
    {
        const auto settings = randomValues();

        // Air moves far on the last disturbed block, so the settled Air is a fresh design in both
        // processors (small Air moves keep the previous design on purpose).
        auto far = settings;
        // Moves Air by at least half its range: 0.3 goes to 1, and 0.5 goes to 0. The one-sample
        // block below makes the processor run with that value before the real settings arrive.
        far.normalised[2] = settings.normalised[2] < 0.5f ? 1.0f : 0.0f;
        setNormalised (processor, far);
        fill (buffer, 1);
        processBlock (processor, buffer, true);

        auto fresh = std::make_unique<TesselAudioProcessor>();
        setNormalised (*fresh, settings);
        prepare (*fresh, rate, channels, announced);
        setNormalised (processor, settings);

        const auto settleSamples = (long long) (settleSeconds * rate);
        const auto comparedFrom = settleSamples - (long long) (comparedSeconds * rate);
        const auto latency = processor.getLatencySamples();
        // The silence before the impulse lets delayed audio drain. With a latency of 100 at 48000
        // Hz, the probe is at 144000 + 200 + 4096 = 148296 and the total is 148460, leaving 64
        // samples beyond the expected peak.
        const auto probeAt = settleSamples + 2 * latency + 4096;
        const auto total = probeAt + latency + 64;

        juce::AudioBuffer<float> reference (2, maxBlock);
        float worst = 0.0f;
        float probePeak[2] = { 0.0f, 0.0f };
        // Offsets are relative to the impulse; -1 stays if the output is entirely zero from the
        // end of settling.
        long long probePeakAt[2] = { -1, -1 };

        for (long long done = 0; done < total && ! ::testing::Test::HasFatalFailure();)
        {
            // The last block is cut to end exactly at the total. An empty block is still processed
            // but does not advance the count.
            const auto n = (int) std::min<long long> (randomBlockSize (announced), total - done);
            fill (buffer, n);

            // After the settling stretch: silence, one impulse, silence.
            for (int i = 0; i < n; ++i)
                if (done + i >= settleSamples)
                    for (int c = 0; c < channels; ++c)
                        buffer.setSample (c, i, done + i == probeAt ? 0.5f : 0.0f);

            // Processing overwrites its buffer, so the copy has to be taken first for both
            // processors to get identical input.
            reference.makeCopyOf (buffer, true);
            processBlock (processor, buffer, true);

            // The fresh processor never gets more than it announced, so a block larger than
            // announced that is not processed in full, in order, shows up as a difference.
            for (int offset = 0; offset < n; offset += announced)
            {
                // The piece points into the reference buffer, so the output lands there in place.
                // With 512 announced, a block of 1200 is fed as 512, 512 and 176.
                juce::AudioBuffer<float> piece (reference.getArrayOfWritePointers(), channels, offset, std::min (announced, n - offset));
                processBlock (*fresh, piece, false);
            }

            for (int i = 0; i < n; ++i)
            {
                const auto at = done + i;
                for (int c = 0; c < channels; ++c)
                {
                    const auto a = buffer.getSample (c, i), b = reference.getSample (c, i);
                    if (at >= comparedFrom && at < settleSamples)
                        worst = std::max (worst, std::abs (a - b));

                    // The strict comparison keeps the earliest of equal peaks. The search starts
                    // at the silence, so a leftover tail louder than the impulse would show up as
                    // a wrong delay.
                    if (at >= settleSamples && c == 0)
                        for (const auto& [value, slot] : { std::pair { a, 0 }, std::pair { b, 1 } })
                            if (std::abs (value) > probePeak[slot])
                                probePeak[slot] = std::abs (value), probePeakAt[slot] = at - probeAt;
                }
            }

            done += n;
        }

        worstConvergenceError = std::max (worstConvergenceError, worst);
        EXPECT_LE (worst, convergenceTolerance) << "episode " << episodes << " at " << rate << " Hz, " << channels << " channels";
        EXPECT_EQ (probePeakAt[0], latency) << "real delay of the disturbed processor at " << rate << " Hz";
        EXPECT_EQ (probePeakAt[1], fresh->getLatencySamples()) << "real delay of a fresh processor at " << rate << " Hz";
        EXPECT_EQ (latency, fresh->getLatencySamples());
    }

    std::mt19937 random;
    // Lives as long as the host, so each episode starts from whatever state the previous one left
    // behind.
    TesselAudioProcessor processor;
    double rate = 48000.0;
    int channels = 2, announced = 512;
    size_t position = 0;
};

// Text that is not a number gives 0 through atoll. No episode then runs, and the test's checks on
// the restore counts fail.
long long wantedSamples()
{
    // Sanitizer builds run the same host over fewer samples.
    if (const auto* text = std::getenv ("TESSEL_STRESS_SAMPLES"))
        return std::atoll (text);
    return 30'000'000;
}
} // namespace

TEST (HostileHost, SurvivesEverythingAndConvergesToAFreshProcessor)
{
    HostileHost host (20240611u);
    const auto start = std::chrono::steady_clock::now();
    host.run (wantedSamples());
    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();

    EXPECT_GE (host.samplesProcessed, wantedSamples());
    // These guard the test itself: a run that never reached a restore or an oversized block would
    // otherwise pass without having tried them.
    EXPECT_GT (host.restoresValid, 0);
    EXPECT_GT (host.restoresCorrupt, 0);
    EXPECT_GT (host.oversizedBlocks, 0);

    std::cout << "hostile host: " << host.samplesProcessed << " samples, " << host.episodes << " episodes, "
              << host.burstsInjected << " bursts, " << host.oversizedBlocks << " oversized blocks, "
              << host.restoresValid << " valid and " << host.restoresCorrupt << " corrupt restores, worst convergence error "
              << host.worstConvergenceError << ", " << seconds << " s\n";
}
