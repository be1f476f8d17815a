// Side-by-side cost of our chain and of peer LV2 plug-ins from Debian, all fed the same 60 s of
// stereo, 48 kHz audio in blocks of one size. Repetitions are interleaved so that every contender
// sees the same machine conditions; costs are thread CPU time per sample per channel.
//
//   TesselSideBySide [--block N] [--signal vocal|hot|noise|half-silent]
//
// vocal: the vocal-like signal (default); hot: the same 12 dB louder; noise: white noise peaking
// at -6 dBFS. Default block: 512 samples.
#include "dsp/Biquad.h"
#include "dsp/ChainConstants.h"
#include "dsp/FilterDesigns.h"
#include "dsp/Float4.h"
#include "helpers/LV2Format.h"
#include "helpers/ReferenceChain.h"
#include "SideBySideCommon.h"
#include "inprocess/InProcess.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>

namespace
{
using namespace tessel::benchmark;
// Written once by main, from --block, before any contender is created with it; a contender's own
// blockSize overrides it when above 0.
int blockSize = 512;
// Odd, so the median is a measured cost: of 7 sorted costs printTable() takes index 7 / 2 = 3, the
// fourth.
constexpr int repetitions = 7;

// One row of the table and the means to measure it. The name is also the key printTable() files
// the figures under, so two contenders with one name would share one set of figures.
struct Contender
{
    juce::String name;
    juce::String note;
    // Processes one block in place; called over the whole signal once per repetition.
    std::function<void (float* const*, int)> process;
    std::function<void()> reset;
    std::vector<double> costs;
    // 0: the run's block size.
    int blockSize = 0;
};

// The linear parts of the chain alone: three detector filters, the shelf and the look-ahead delay,
// with no level detection, no envelopes and no gain, both channels in the lanes of one register
// as our chain runs them. No implementation of the chain can cost less.
struct Floor
{
    Floor()
    {
        const auto [hp, p2, p7] = tessel::dsp::designDetectorFilters (sampleRate);
        highPass = hp;
        peak2k = p2;
        peak7k = p7;
        // The shelf at Air 50.
        shelf = tessel::dsp::designAirShelf (sampleRate, 50.0f);
        reset();
    }

    void reset()
    {
        for (auto& c : channels)
        {
            c = {};
            // 24 samples at 48 kHz are 0.5 ms. This must follow the assignment above, which leaves
            // the delay empty; process() would otherwise index an empty vector.
            c.delay.assign (24, 0.0f);
            c.position = 0;
        }
    }

    // Runs one biquad for both channels at once, left in lane 0 and right in lane 1. It works on
    // copies of the two states for the length of a block, so storeInto() has to follow or the next
    // block starts from the old state.
    struct Lanes
    {
        using F = tessel::dsp::Float4;

        Lanes (const tessel::dsp::BiquadCoefficients& c, const tessel::dsp::BiquadState& l, const tessel::dsp::BiquadState& r)
            : b0 (F::broadcast (c.b0)), b1 (F::broadcast (c.b1)), b2 (F::broadcast (c.b2)), a1 (F::broadcast (c.a1)), a2 (F::broadcast (c.a2)),
              s0 (F::lanes (l.s0, r.s0)), s1 (F::lanes (l.s1, r.s1))
        {
        }

        F process (F x)
        {
            const auto out = b0 * x + s0;
            // The order matters: s0 needs the previous sample's s1, so s1 is updated last. From
            // zero states an input of 1 gives out = b0, then s0 = b1 - a1 * b0 and s1 = b2 - a2 *
            // b0, which feed the next two outputs.
            s0 = (b1 * x - a1 * out) + s1;
            s1 = b2 * x - a2 * out;
            return out;
        }

        void storeInto (tessel::dsp::BiquadState& l, tessel::dsp::BiquadState& r) const
        {
            l = { s0.lane0(), s1.lane0() };
            r = { s0.lane1(), s1.lane1() };
        }

        F b0, b1, b2, a1, a2, s0, s1;
    };

    // Works in place; data must hold two channels of n samples. Filter states and delay position
    // are loaded once, carried through the loop and stored back after it, so the output does not
    // depend on how the signal is cut into blocks.
    void process (float* const* data, int n)
    {
        using F = tessel::dsp::Float4;
        auto& left = channels[0];
        auto& right = channels[1];
        Lanes hp (highPass, left.hp, right.hp), p2 (peak2k, left.p2, right.p2), p7 (peak7k, left.p7, right.p7), shelfLanes (shelf, left.air, right.air);
        auto detectorSum = F::zero();
        auto position = left.position;
        const auto length = left.delay.size();

        for (int i = 0; i < n; ++i)
        {
            const auto x = F::lanes (data[0][i], data[1][i]);
            // Summed so the detector is not optimised away, without adding work to the signal path.
            detectorSum = detectorSum + p7.process (p2.process (hp.process (x)));
            const auto aired = shelfLanes.process (x);
            // Read before write: the slot holds the sample stored 24 steps ago, which makes the
            // delay 24 samples. Writing first would hand back the current sample, with no delay at
            // all.
            const auto outLeft = left.delay[position], outRight = right.delay[position];
            left.delay[position] = aired.lane0();
            right.delay[position] = aired.lane1();
            // Wraps without a modulo: after slot 23 of 24 comes slot 0.
            position = position + 1 == length ? 0 : position + 1;
            data[0][i] = outLeft;
            data[1][i] = outRight;
        }

        left.position = right.position = position;
        hp.storeInto (left.hp, right.hp);
        p2.storeInto (left.p2, right.p2);
        p7.storeInto (left.p7, right.p7);
        shelfLanes.storeInto (left.air, right.air);
        sink += detectorSum.lane0() + detectorSum.lane1();
    }

    struct Channel
    {
        tessel::dsp::BiquadState hp, p2, p7, air;
        std::vector<float> delay;
        size_t position = 0;
    };

    tessel::dsp::BiquadCoefficients highPass, peak2k, peak7k, shelf;
    std::array<Channel, numChannels> channels;
    float sink = 0.0f;
};

// Matches the displayed name exactly, case included, asking for up to 100 characters of it. The
// first match wins if names repeat, and null means there is none.
juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* p : plugin.getParameters())
        if (p->getName (100) == name)
            return p;
    return nullptr;
}

// Sets a hosted parameter from its plain value, as a user typing into the host would.
bool setPlain (juce::AudioPluginInstance& plugin, const juce::String& name, float value, juce::String& report)
{
    auto* p = findParameter (plugin, name);
    if (p == nullptr)
    {
        // The gap goes into the report, which main prints as the row's settings, so a renamed
        // parameter shows in the table and does not stop the run.
        report << " [no parameter '" << name << "']";
        return false;
    }

    // The plug-in's own text conversion turns the plain value into the 0 to 1 value this call
    // expects, so no range or curve needs to be known here. The report then reads the parameter
    // back, showing what it holds and not what was asked for.
    p->setValueNotifyingHost (p->getValueForText (juce::String (value)));
    report << " " << name << "=" << p->getText (p->getValue(), 20);
    return true;
}

struct Peer
{
    const char* name;
    const char* uri;
    std::vector<std::pair<const char*, float>> settings;
    int blockSize = 0;
};
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;

    const juce::StringArray arguments (argv + 1, argc - 1);
    // Gives the argument that follows the name, or the fallback when the name is absent or comes
    // last.
    const auto option = [&] (const char* name, const juce::String& fallback)
    {
        const auto at = arguments.indexOf (name);
        return at >= 0 && at + 1 < arguments.size() ? arguments[at + 1] : fallback;
    };

    // Text without a number reads as 0 and is raised to 1; anything above 8192 is cut to 8192.
    blockSize = juce::jlimit (1, maximumBlockSize, option ("--block", "512").getIntValue());
    const auto signalKind = option ("--signal", "vocal");

    // Checked before the signal is made because makeSignal() treats a kind it does not know as
    // vocal, and the table would then carry the wrong label.
    if (! isSignalKind (signalKind.toStdString()))
    {
        std::fprintf (stderr, "usage: TesselSideBySide [--block N] [--signal vocal|hot|noise|half-silent]\n");
        return 2;
    }

    const auto input = makeSignal (signalKind.toStdString());

    std::vector<Contender> contenders;
    std::vector<std::string> notLoaded;

    // Ours, in-process.
    void* ours = tessel_inprocess_create (sampleRate, blockSize, numChannels, threshold, gain, air);
    // The lambdas capture the handle by reference: reset replaces it, and process must then reach
    // the new processor, not the destroyed one.
    contenders.push_back ({ "Tessel, processor in-process", "threshold -18, gain 0, air 50",
                            [&] (float* const* d, int n) { tessel_inprocess_process (ours, d, numChannels, n); },
                            [&] {
                                tessel_inprocess_destroy (ours);
                                ours = tessel_inprocess_create (sampleRate, blockSize, numChannels, threshold, gain, air);
                            },
                            {} });

    // The same at the ends of the threshold's range: how much the compressor's maths costs.
    void* oursAt0 = tessel_inprocess_create (sampleRate, blockSize, numChannels, 0.0f, gain, air);
    void* oursAt36 = tessel_inprocess_create (sampleRate, blockSize, numChannels, -36.0f, gain, air);
    contenders.push_back ({ "Tessel in-process, threshold 0", "threshold 0, gain 0, air 50",
                            [&] (float* const* d, int n) { tessel_inprocess_process (oursAt0, d, numChannels, n); },
                            [&] {
                                tessel_inprocess_destroy (oursAt0);
                                oursAt0 = tessel_inprocess_create (sampleRate, blockSize, numChannels, 0.0f, gain, air);
                            },
                            {} });
    contenders.push_back ({ "Tessel in-process, threshold -36", "threshold -36, gain 0, air 50",
                            [&] (float* const* d, int n) { tessel_inprocess_process (oursAt36, d, numChannels, n); },
                            [&] {
                                tessel_inprocess_destroy (oursAt36);
                                oursAt36 = tessel_inprocess_create (sampleRate, blockSize, numChannels, -36.0f, gain, air);
                            },
                            {} });

    // LV2 plug-ins, ours and the peers, through JUCE's LV2 hosting.
    juce::AudioPluginFormatManager formats;
    const juce::TemporaryFile emptyHome;
    // The format manager takes ownership on the next line; the raw pointer is kept for the
    // LV2-only calls and is valid as long as the manager lives.
    auto* lv2 = tessel::test::makeLV2FormatWithoutUserBundles (emptyHome.getFile()).release();
    formats.addFormat (lv2);

    // Checked before the scan because /usr/lib/lv2 is on the search path too, and both copies
    // would carry the same URI.
    if (const auto copy = tessel::test::systemWideCopyOf (TESSEL_LV2_URI); copy.isNotEmpty())
    {
        std::fprintf (stderr, "TesselSideBySide: the LV2 bundle installed at %s would be measured in place of the built one\n", copy.toRawUTF8());
        return 1;
    }

    lv2->searchPathsForPlugins (juce::FileSearchPath ("/usr/lib/lv2;" + juce::File (TESSEL_LV2_BUNDLE).getParentDirectory().getFullPathName()), false, false);

    const std::vector<std::pair<const char*, float>> ourSettings { { "Threshold", threshold }, { "Gain", gain }, { "Air", air } };
    // printTable() finds rows by these exact names: the two x42 names for the summed row and
    // "Tessel LV2 (hosted)" for the ratios. Settings are in each plug-in's own units.
    std::vector<Peer> plugins = {
        { "Tessel LV2 (hosted)", TESSEL_LV2_URI, ourSettings },
        { "x42 compressor (darc)", "http://gareus.org/oss/lv2/darc#stereo", { { "Threshold", -18.0f }, { "Ratio", 0.75f }, { "Attack Time", 0.001f }, { "Release Time", 0.3f } } },
        { "x42 limiter (dpl)", "http://gareus.org/oss/lv2/dpl#stereo", { { "Threshold", -0.1f }, { "Release Time", 0.001f } } },
        { "LSP compressor stereo", "http://lsp-plug.in/plugins/lv2/compressor_stereo", { { "Attack threshold", 0.1259f }, { "Ratio", 4.0f }, { "Attack time", 1.0f }, { "Release time", 300.0f } } },
        { "Calf compressor", "http://calf.sourceforge.net/plugins/Compressor", { { "Threshold", 0.1259f }, { "Ratio", 4.0f }, { "Attack", 1.0f }, { "Release", 300.0f } } },
        { "ZamCompX2", "urn:zamaudio:ZamCompX2", { { "Threshold", -18.0f }, { "Ratio", 4.0f }, { "Attack", 1.0f }, { "Release", 300.0f }, { "Knee", 3.0f } } },
    };

    // Small blocks are judged against our own cost in 512-sample blocks, measured in the same run.
    if (blockSize != referenceBlockSize)
        plugins.push_back ({ referenceRowName.c_str(), TESSEL_LV2_URI, ourSettings, referenceBlockSize });

    std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;
    std::vector<juce::AudioBuffer<float>> pluginBuffers;
    instances.reserve (plugins.size());
    // This reservation is required: the lambdas below keep pointers to the buffers, and a vector
    // that grew would move them.
    pluginBuffers.reserve (plugins.size());

    for (const auto& peer : plugins)
    {
        const auto peerBlockSize = peer.blockSize > 0 ? peer.blockSize : blockSize;
        juce::OwnedArray<juce::PluginDescription> types;
        lv2->findAllTypesForFile (types, peer.uri);
        juce::String error;
        std::unique_ptr<juce::AudioPluginInstance> instance;
        // An unknown URI leaves both the list and the instance empty, so a missing plug-in and a
        // failed creation end in the same branch below: the peer is listed after the table and the
        // run goes on.
        if (! types.isEmpty())
            instance = formats.createPluginInstance (*types[0], sampleRate, peerBlockSize, error);

        if (instance == nullptr)
        {
            notLoaded.push_back ((juce::String (peer.name) + " (" + peer.uri + "): " + (types.isEmpty() ? juce::String ("not installed") : error))
                                     .toStdString());
            continue;
        }

        juce::String report;
        for (const auto& [name, value] : peer.settings)
            setPlain (*instance, name, value, report);

        instance->enableAllBuses();
        instance->prepareToPlay (sampleRate, peerBlockSize);
        // Counted after the buses are enabled, which can add channels such as a side-chain input.
        // At least two are needed, since the copies below touch channels 0 and 1.
        const auto bufferChannels = std::max ({ instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels(), numChannels });
        pluginBuffers.emplace_back (bufferChannels, peerBlockSize);
        auto* plugin = instance.get();
        auto* buffer = &pluginBuffers.back();
        instances.push_back (std::move (instance));

        contenders.push_back ({ peer.name, report.trim(),
                                [plugin, buffer] (float* const* d, int n)
                                {
                                    juce::MidiBuffer midi;
                                    // The last argument keeps the existing allocation, so a
                                    // shorter final block allocates nothing here while the clock
                                    // runs.
                                    buffer->setSize (buffer->getNumChannels(), n, false, false, true);
                                    // Channels beyond the first two would otherwise still hold the
                                    // previous block's contents, which a plug-in could read as
                                    // input.
                                    buffer->clear();
                                    for (int c = 0; c < numChannels; ++c)
                                        buffer->copyFrom (c, 0, d[c], n);
                                    plugin->processBlock (*buffer, midi);
                                    for (int c = 0; c < numChannels; ++c)
                                        std::copy (buffer->getReadPointer (c), buffer->getReadPointer (c) + n, d[c]);
                                },
                                [plugin] { plugin->reset(); },
                                {},
                                peer.blockSize });
    }

    // The yardsticks.
    auto reference = std::make_unique<tessel::test::ReferenceChain> (tessel::test::ReferenceSettings { sampleRate, threshold, gain, air }, numChannels);
    contenders.push_back ({ "Straightforward reference chain", "per sample, JUCE filters and delay line",
                            [&] (float* const* d, int n) { reference->process (d, n); },
                            [&] { reference = std::make_unique<tessel::test::ReferenceChain> (tessel::test::ReferenceSettings { sampleRate, threshold, gain, air }, numChannels); },
                            {} });
    Floor floor;
    contenders.push_back ({ "Floor: 4 biquads + 0.5 ms delay", "no detector, envelopes or gains",
                            [&] (float* const* d, int n) { floor.process (d, n); },
                            [&] { floor.reset(); },
                            {} });

    std::vector<float> work[numChannels];
    // Sized for the larger of the two: with --block 64 the reference row still runs in 512-sample
    // blocks.
    for (auto& w : work)
        w.resize ((size_t) std::max (blockSize, referenceBlockSize));

    // Resets the contender before the clock starts, so rebuilding a processor costs it nothing.
    // The input is copied inside the timed span, because contenders overwrite their blocks and the
    // source must stay intact; each figure therefore includes that copy.
    const auto runOnce = [&] (Contender& contender)
    {
        contender.reset();
        const auto start = threadSeconds();
        float* const pointers[] = { work[0].data(), work[1].data() };
        const auto size = contender.blockSize > 0 ? contender.blockSize : blockSize;

        for (int offset = 0; offset < numSamples; offset += size)
        {
            // The last block may be short: at 8192 samples, 351 full blocks leave 4608 of the
            // 2,880,000 samples.
            const auto n = std::min (size, numSamples - offset);
            for (int c = 0; c < numChannels; ++c)
                std::copy (input[(size_t) c].begin() + offset, input[(size_t) c].begin() + offset + n, work[c].begin());
            contender.process (pointers, n);
        }

        // Seconds to nanoseconds, over 2,880,000 samples times 2 channels: a pass of 0.0576 s
        // comes to 10 ns.
        return (threadSeconds() - start) * 1.0e9 / (double (numSamples) * numChannels);
    };

    for (auto& contender : contenders)
        runOnce (contender); // warm-up

    for (int r = 0; r < repetitions; ++r)
        for (auto& contender : contenders)
            contender.costs.push_back (runOnce (contender));

    std::vector<Row> rows;
    for (const auto& contender : contenders)
        rows.push_back ({ contender.name.toStdString(), contender.note.toStdString(), contender.costs });

    auto medians = printTable ("Stereo 48 kHz, " + std::to_string (blockSize) + "-sample blocks, 60 s of the " + signalKind.toStdString()
                                   + " signal; " + std::to_string (repetitions) + " interleaved repetitions after a warm-up.",
                               rows, "Tessel LV2 (hosted)", blockSize);

    if (medians.count ("Tessel in-process, threshold 0") && medians.count ("Tessel in-process, threshold -36"))
        std::printf ("threshold -36 costs %.2f x threshold 0 (in-process medians)\n",
                     medians["Tessel in-process, threshold -36"] / medians["Tessel in-process, threshold 0"]);

    printNotLoaded (notLoaded);

    // The contenders' lambdas still hold pointers to these plug-ins, so no contender may run from
    // here on.
    instances.clear();
    tessel_inprocess_destroy (ours);
    tessel_inprocess_destroy (oursAt0);
    tessel_inprocess_destroy (oursAt36);
    return 0;
}
