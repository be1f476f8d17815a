/*
 * Drives the offline renderer with command lines and checks what comes back: exit code, printed
 * text, audio and the files left in the folder. Most tests call runRender and read the result from
 * disk with a reader of their own; the RenderProgram tests and the signal test start the built
 * executable instead. The expected audio comes from the plug-in's processor run in-process, from a
 * second render, or from a committed checksum. A fixture gives each of its tests a new temporary
 * folder, so a listing taken before and after a run shows whatever the run left behind.
 */
#include "CommandLine.h"
#include "helpers/RenderRun.h"
#include "helpers/Fnv1a.h"
#include "core/Presets.h"
#include "helpers/ProcessorRig.h"
#include "helpers/Signals.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>

#ifndef _WIN32
 #include <csignal>
 #include <fcntl.h>
 #include <sys/wait.h>
 #include <unistd.h>
#endif

using tessel::test::Channels;

namespace
{
namespace exitCode = tessel::render::exitCode;

using Run = tessel::test::RenderRun;
using tessel::test::runRender;

// The extension picks the format, and anything unknown becomes WAV. The default of 32 bits makes a
// float WAV, so samples reach the renderer unrounded and may exceed 1.0; the callers that write
// other formats pass their own depth. A failed assertion in here leaves this helper but not the
// test that called it.
void writeAudio (const juce::File& file, const Channels& channels, double sampleRate, int bits = 32)
{
    // A FileOutputStream on an existing file starts writing at its end, so without this the new
    // audio would follow the old bytes.
    file.deleteFile();
    std::unique_ptr<juce::AudioFormat> format;

    if (file.hasFileExtension ("flac"))
        format = std::make_unique<juce::FlacAudioFormat>();
    else if (file.hasFileExtension ("aiff"))
        format = std::make_unique<juce::AiffAudioFormat>();
    else if (file.hasFileExtension ("ogg"))
        format = std::make_unique<juce::OggVorbisAudioFormat>();
    else
        format = std::make_unique<juce::WavAudioFormat>();

    auto stream = std::make_unique<juce::FileOutputStream> (file);
    ASSERT_TRUE (stream->openedOk());
    std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (stream.get(), sampleRate, static_cast<unsigned int> (channels.size()), bits, {}, 0));
    ASSERT_NE (writer, nullptr);
    // The writer owns the stream once it has been created, and deletes it. Ownership is given up
    // only after the null check, because a failed createWriterFor leaves the stream with its
    // caller.
    stream.release();

    // The length is taken from the first channel: there must be at least one channel, and the
    // others must be no shorter than the first, since the copy below reads that many samples from
    // each.
    juce::AudioBuffer<float> buffer (static_cast<int> (channels.size()), static_cast<int> (channels.front().size()));

    for (size_t c = 0; c < channels.size(); ++c)
        buffer.copyFrom (static_cast<int> (c), 0, channels[c].data(), buffer.getNumSamples());

    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()));
}

// As built by default, with no channels and a rate of 0, this is also what readAudio returns for a
// file it cannot open.
struct Audio
{
    Channels channels;
    double sampleRate = 0.0;
};

// Decodes a whole file to floats, whatever its sample type. A file without a reader gives an empty
// result and no test failure, so callers check the exit code or the channel list before they touch
// channels.front().
Audio readAudio (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr)
        return {};

    juce::AudioBuffer<float> buffer (static_cast<int> (reader->numChannels), static_cast<int> (reader->lengthInSamples));
    // Reads from the file's first sample into the buffer's first sample; the two flags ask for
    // both the left and the right channel.
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);

    Audio audio { Channels (reader->numChannels), reader->sampleRate };

    for (int c = 0; c < buffer.getNumChannels(); ++c)
        audio.channels[(size_t) c].assign (buffer.getReadPointer (c), buffer.getReadPointer (c) + buffer.getNumSamples());

    return audio;
}

// Makes the test input, seconds * sampleRate samples a channel. The last argument differs by
// channel, 1 for the first and 2 for the second, and depends on nothing else, so a repeated call
// asks for the same signal.
Channels vocal (int numChannels, double sampleRate, double seconds)
{
    Channels channels;

    for (int c = 0; c < numChannels; ++c)
        channels.push_back (tessel::test::vocalLike (sampleRate, static_cast<int> (seconds * sampleRate), 0.9f, static_cast<uint32_t> (c + 1)));

    return channels;
}

// What a host would get, run in-process: the reference the renderer must match.
Channels processInProcess (const Channels& input, double sampleRate, int blockSize, float threshold, float gain, float air, bool compensate)
{
    tessel::test::ProcessorRig rig (static_cast<int> (input.size()), sampleRate, blockSize);
    rig.set (thresholdID, threshold);
    rig.set (gainID, gain);
    rig.set (airID, air);
    // Prepared again once the three values are set, so that processing starts from a prepare that
    // has already seen them.
    rig.prepare (sampleRate, blockSize);

    // Compensation adds as many zeros to the end as the processor delays by, then drops that many
    // samples from the front of the output. With a delay of 24 samples, 1000 become 1024 and then
    // 1000 again, aligned with the input and with the tail complete. Without compensation the
    // latency counts as 0 and both steps do nothing.
    const auto latency = compensate ? static_cast<size_t> (rig.processor.getLatencySamples()) : 0;
    auto padded = input;

    for (auto& channel : padded)
        channel.resize (channel.size() + latency, 0.0f);

    auto output = rig.process (padded, blockSize);

    for (auto& channel : output)
        channel.erase (channel.begin(), channel.begin() + static_cast<std::ptrdiff_t> (latency));

    return output;
}

// Holds the temporary folder a test works in. The members are public because the preparation
// functions of the error cases reach them through a RenderTest reference, and that test calls
// SetUp and TearDown itself to get a new folder for each case.
class RenderTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        // CTest runs these in parallel processes: a folder name no other test can pick as well.
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tessel-render-test-" + juce::Uuid().toString());
        ASSERT_TRUE (folder.createDirectory());
    }

    void TearDown() override { folder.deleteRecursively(); }

    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }

    // The same location as file() gives, as the full path text a command line needs.
    juce::String path (const juce::String& name) const { return file (name).getFullPathName(); }

    // Leftover temporary files would be "half-written output".
    juce::StringArray filesInFolder() const
    {
        // Lists files and folders directly inside the test folder, hidden ones included, since the
        // flags do not leave them out. Sorting makes two listings comparable, as the order a
        // directory is read in is not fixed.
        juce::StringArray names;

        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
            names.add (entry.getFile().getFileName());

        names.sort (false);
        return names;
    }

    juce::File folder;
};
} // namespace

//==============================================================================
struct MatchCase
{
    int numChannels;
    double sampleRate;
    // Used twice: as the renderer's --block value and as the block length of the in-process run it
    // is compared with.
    int blockSize;
    bool compensate;
};

// Writes an input, renders it, and runs the same samples through a processor in this process. The
// comparison is exact, with no tolerance, so both paths must use the same values, block length and
// latency handling.
TEST_F (RenderTest, OutputEqualsTheInProcessProcessorSampleForSample)
{
    // These must stay equal to the texts in the argument list below, -20, -1.5 and 60: one set
    // drives the reference, the other the renderer.
    constexpr float threshold = -20.0f, gain = -1.5f, air = 60.0f;

    for (const auto& c : { MatchCase { 2, 48000.0, 512, true },
                           MatchCase { 1, 44100.0, 100, true },
                           MatchCase { 2, 96000.0, 1, true },
                           MatchCase { 2, 48000.0, 333, false } })
    {
        SCOPED_TRACE (testing::Message() << c.numChannels << " channels, " << c.sampleRate << " Hz, block " << c.blockSize << (c.compensate ? "" : ", raw"));
        const auto input = vocal (c.numChannels, c.sampleRate, 1.3);
        writeAudio (file ("in.wav"), input, c.sampleRate);

        // The gain is given as --gain=-1.5 and the others as two words, so both spellings are
        // covered. --float keeps the output from being rounded to 24 bits, which would break the
        // exact comparison, and --force is needed because out.wav remains from the case before.
        juce::StringArray arguments { path ("in.wav"), path ("out.wav"), "--float", "--force", "--threshold", "-20", "--gain=-1.5",
                                      "--air", "60", "--block", juce::String (c.blockSize) };

        if (! c.compensate)
            arguments.add ("--no-latency-compensation");

        const auto run = runRender (arguments);
        ASSERT_EQ (run.code, exitCode::success) << run.err;

        // The file is read back only after the run is known to have succeeded; the channel count
        // is asserted before the samples are compared.
        const auto output = readAudio (file ("out.wav"));
        EXPECT_EQ (output.sampleRate, c.sampleRate);
        ASSERT_EQ (output.channels.size(), input.size());
        EXPECT_EQ (output.channels, processInProcess (input, c.sampleRate, c.blockSize, threshold, gain, air, c.compensate));
    }
}

TEST_F (RenderTest, AnImpulseComesOutWhereItWentInAndTheLengthIsKept)
{
    // A single sample of 0.5 at index 1234 shows any shift directly. No settings are given, so
    // this also requires the defaults to pass it at its original height.
    constexpr int length = 5000, position = 1234;

    for (const auto rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        writeAudio (file ("impulse.wav"), { tessel::test::impulse (length, position, 0.5f) }, rate);

        for (const auto compensate : { true, false })
        {
            juce::StringArray arguments { path ("impulse.wav"), path ("out.wav"), "--float", "--force" };

            if (! compensate)
                arguments.add ("--no-latency-compensation");

            ASSERT_EQ (runRender (arguments).code, exitCode::success);
            const auto output = readAudio (file ("out.wav")).channels.front();
            ASSERT_EQ (output.size(), size_t (length));

            // Searches by magnitude, so a peak of the wrong sign would be found too and then fail
            // the comparison with 0.5.
            const auto peak = std::max_element (output.begin(), output.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); });
            // Half a millisecond in whole samples: 22.05 rounds to 22 at 44.1 kHz, and 48 and 96
            // kHz give 24 and 48. At 48 kHz the peak is therefore expected at 1234 with
            // compensation and at 1258 without it, while the file has 5000 samples either way.
            const auto latency = juce::roundToInt (rate * 0.0005);
            EXPECT_EQ (peak - output.begin(), position + (compensate ? 0 : latency));
            EXPECT_FLOAT_EQ (*peak, 0.5f);
        }
    }
}

TEST_F (RenderTest, ReadsEveryInputFormatAndWritesTwentyFourBitWavAndFlac)
{
    const auto input = vocal (1, 22050.0, 0.5);

    // Each input is rendered to both output types. Only the output's format, rate and length are
    // checked, not its samples, which suits Ogg Vorbis as a lossy input.
    for (const auto& [name, bits] : { std::pair { "in.wav", 32 }, std::pair { "in.aiff", 24 }, std::pair { "in.flac", 24 }, std::pair { "in.ogg", 16 } })
    {
        writeAudio (file (name), input, 22050.0, bits);

        for (const auto* output : { "out.wav", "out.flac" })
        {
            SCOPED_TRACE (juce::String (name) + " to " + output);
            const auto run = runRender ({ path (name), path (output), "--force" });
            ASSERT_EQ (run.code, exitCode::success) << run.err;

            // Opened here rather than with readAudio, whose result does not carry the bit depth or
            // the sample type.
            juce::AudioFormatManager formats;
            formats.registerBasicFormats();
            std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file (output)));
            ASSERT_NE (reader, nullptr);
            EXPECT_EQ (reader->bitsPerSample, 24u);
            EXPECT_FALSE (reader->usesFloatingPointData);
            EXPECT_EQ (reader->numChannels, 1u);
            EXPECT_EQ (reader->sampleRate, 22050.0);
            // Half a second at 22050 Hz is 11025 samples, and the output must have exactly as many
            // as were written to the input.
            EXPECT_EQ (reader->lengthInSamples, static_cast<juce::int64> (input.front().size()));
        }
    }
}

//==============================================================================
// The help is written from the plug-in's own ranges and look-ahead; the manual page must say the
// same of the options that carry them.
TEST_F (RenderTest, TheManualStatesTheRangesTheHelpDoes)
{
    const auto help = runRender ({ "--help" });
    ASSERT_EQ (help.code, exitCode::success);
    // A manual page's source writes a hyphen in an option as \-; turning these back into plain
    // hyphens lets the help's text be searched for as it stands.
    const auto manual = juce::File (TESSEL_RENDER_MANUAL).loadFileAsString().replace ("\\-", "-");
    ASSERT_TRUE (manual.isNotEmpty());

    // Takes the description out of the option's help line. For the --air line shown below, the
    // text after the option starts with PERCENT; cutting at the line's end and dropping the first
    // word leaves "air shelf, 0 to 100 % (default 0)". The manual must contain that text word for
    // word, so a wording or range changed in one place has to be changed in the other.
    for (const auto* option : { "--threshold", "--gain", "--air" })
    {
        // "  --air PERCENT              air shelf, 0 to 100 % (default 0)"
        const auto line = juce::String (help.out).fromFirstOccurrenceOf ("  " + juce::String (option) + " ", false, false)
                              .upToFirstOccurrenceOf ("\n", false, false).trim().fromFirstOccurrenceOf (" ", false, false).trim();
        // Needed before the search: an option missing from the help gives an empty string, and
        // every string contains the empty one.
        ASSERT_TRUE (line.isNotEmpty()) << option;
        EXPECT_TRUE (manual.contains (line)) << option << ": " << line;
    }

    // Keeps the words " look-ahead" at the end of the extracted text. If the help lacks the
    // sentence the result is empty, and the endsWith check fails before the manual search could
    // pass on nothing.
    const auto lookahead = juce::String (help.out).fromFirstOccurrenceOf ("keep the plug-in's ", false, false).upToFirstOccurrenceOf (" look-ahead", true, false);
    EXPECT_TRUE (lookahead.endsWith ("ms look-ahead")) << lookahead;
    EXPECT_TRUE (manual.contains (lookahead)) << lookahead;
}

// Every factory preset renders exactly what its three values given one by one render; a value
// given beside it overrides it; an unknown name is refused with the names; the list and the
// manual name them all.
TEST_F (RenderTest, PresetsRenderTheirValuesBitForBit)
{
    writeAudio (file ("in.wav"), vocal (2, 44100.0, 0.5), 44100.0);
    const auto list = runRender ({ "--list-presets" });
    ASSERT_EQ (list.code, exitCode::success);
    const auto manual = juce::File (TESSEL_RENDER_MANUAL).loadFileAsString();

    for (const auto& preset : tessel::presets::table)
    {
        const juce::String name (std::string (preset.name));
        SCOPED_TRACE (name);
        // Two decimals, as the summary prints them. A preset value that needed more would be
        // rounded here, and the two renders could then differ.
        const auto number = [] (float v) { return juce::String (v, 2); };
        const auto& v = preset.values;
        EXPECT_TRUE (juce::String (list.out).contains (name)) << list.out;
        EXPECT_TRUE (manual.contains (name));

        // The name is passed in upper case, so presets have to be found without regard to case.
        ASSERT_EQ (runRender ({ path ("in.wav"), path ("preset.wav"), "--float", "--force", "--preset", name.toUpperCase() }).code, exitCode::success);
        // The preset's values are in the order threshold, gain, air, and the options have to
        // follow it.
        ASSERT_EQ (runRender ({ path ("in.wav"), path ("values.wav"), "--float", "--force", "--threshold", number (v[0]), "--gain", number (v[1]), "--air", number (v[2]) }).code,
                   exitCode::success);
        // Compared as floats without tolerance, which is why both renders ask for --float.
        EXPECT_EQ (readAudio (file ("preset.wav")).channels, readAudio (file ("values.wav")).channels);

        // The gain given beside the preset wins, wherever it stands on the line.
        const auto overridden = runRender ({ path ("in.wav"), path ("o.wav"), "--force", "--gain", "-7", "--preset", name });
        ASSERT_EQ (overridden.code, exitCode::success) << overridden.err;
        EXPECT_NE (overridden.out.find ("threshold " + number (v[0]).toStdString() + " dB, gain -7.00 dB, air " + number (v[2]).toStdString() + " %"), std::string::npos)
            << overridden.out;
    }

    // The message has to quote the name as typed and go on with the presets in their listed order,
    // so a change to the first two presets' names or places has to be made here as well.
    const auto unknown = runRender ({ path ("in.wav"), path ("x.wav"), "--preset", "Shouty" });
    EXPECT_EQ (unknown.code, exitCode::usage);
    EXPECT_NE (unknown.err.find ("no preset named 'Shouty'; the presets are: Gentle Levelling, Podcast Voice"), std::string::npos) << unknown.err;
    EXPECT_FALSE (file ("x.wav").exists());
}

TEST_F (RenderTest, SavedStateRoundTripsAndFlagsOverrideIt)
{
    // Three runs form a chain: the first writes its settings to voice.state, the second renders
    // from that file alone and must give the same samples, and the third changes the gain beside
    // it and saves the merged result to louder.state.
    writeAudio (file ("in.wav"), vocal (2, 48000.0, 0.5), 48000.0);

    const auto first = runRender ({ path ("in.wav"), path ("a.wav"), "--float", "--threshold", "-24", "--gain", "-3", "--air", "25", "--save-state", path ("voice.state") });
    ASSERT_EQ (first.code, exitCode::success) << first.err;
    ASSERT_TRUE (file ("voice.state").existsAsFile());

    const auto again = runRender ({ path ("in.wav"), path ("b.wav"), "--float", "--state", path ("voice.state") });
    ASSERT_EQ (again.code, exitCode::success) << again.err;
    EXPECT_NE (again.out.find ("threshold -24.00 dB, gain -3.00 dB, air 25.00 %"), std::string::npos) << again.out;
    EXPECT_EQ (readAudio (file ("a.wav")).channels, readAudio (file ("b.wav")).channels);

    // Only the gain is given, so the threshold of -24 and the air of 25 must come from the file.
    // The new state has to hold the values used in this run, not a copy of the state that was
    // read.
    const auto overridden = runRender ({ path ("in.wav"), path ("c.wav"), "--state", path ("voice.state"), "--gain", "-6", "--save-state", path ("louder.state") });
    ASSERT_EQ (overridden.code, exitCode::success) << overridden.err;
    EXPECT_NE (overridden.out.find ("threshold -24.00 dB, gain -6.00 dB, air 25.00 %"), std::string::npos) << overridden.out;

    // The saved file is the plug-in's own state block: a processor restores it.
    juce::MemoryBlock block;
    ASSERT_TRUE (file ("louder.state").loadFileAsData (block));
    // A processor with default values, so the -24 and -6 read below can only come from the
    // restored block.
    TesselAudioProcessor processor;
    processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    EXPECT_EQ (processor.apvts.getRawParameterValue (gainID)->load(), -6.0f);
    EXPECT_EQ (processor.apvts.getRawParameterValue (thresholdID)->load(), -24.0f);
}

TEST_F (RenderTest, SummaryAndReportDescribeTheRun)
{
    // Hot enough that both the compressor and the limiter work.
    auto input = vocal (2, 48000.0, 2.0);
    for (auto& channel : input)
        for (auto& x : channel)
            x *= 1.6f;

    // Written as 32-bit float, so samples that the factor of 1.6 lifts above 1.0 keep their value
    // instead of being clipped in the file.
    writeAudio (file ("in.wav"), input, 48000.0);
    const auto run = runRender ({ path ("in.wav"), path ("out.wav"), "--float", "--threshold", "-18", "--report", path ("report.png") });
    ASSERT_EQ (run.code, exitCode::success) << run.err;

    // The figure printed after a label, as the summary rounds it.
    const auto figureAfter = [&run] (const std::string& label)
    {
        // Uses the first place the label occurs; strtod skips spaces before the number and stops
        // at the unit after it. A missing label gives NaN, which fails any EXPECT_NEAR, so a
        // changed summary text cannot pass unnoticed.
        const auto at = run.out.find (label);
        return at == std::string::npos ? std::nan ("") : std::strtod (run.out.c_str() + at + label.size(), nullptr);
    };
    const auto peakDb = [] (const Channels& channels)
    {
        // The largest magnitude over both channels, in decibels relative to 1.0: a peak of 0.5
        // gives about -6.02 dB.
        auto peak = 0.0f;
        for (const auto& channel : channels)
            for (const auto x : channel)
                peak = std::max (peak, std::abs (x));
        return 20.0 * std::log10 ((double) peak);
    };

    // The deepest reductions the engine's meters report over the same run, block by block, the
    // look-ahead's tail included.
    tessel::test::ProcessorRig rig (2, 48000.0, 512);
    rig.set (thresholdID, -18.0f);
    auto compressorDb = 0.0f, limiterDb = 0.0f;
    // Read back from the file, so this run gets the samples the renderer got.
    const auto written = readAudio (file ("in.wav")).channels;
    // Two seconds are 96000 samples; with a latency of 24 the loop covers 96024. The last block
    // starts at 95744 and has 280 samples: 256 from the file and 24 of silence that push out what
    // the look-ahead still holds.
    const auto length = (int) written[0].size() + rig.processor.getLatencySamples();

    for (int start = 0; start < length; start += 512)
    {
        const auto n = std::min (512, length - start);
        juce::AudioBuffer<float> block (2, n);
        // A new buffer's contents are undefined, and the copy below stops at the end of the file,
        // so the clear supplies the silence after it.
        block.clear();
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n && start + i < (int) written[(size_t) c].size(); ++i)
                block.setSample (c, i, written[(size_t) c][(size_t) (start + i)]);

        rig.processInPlace (block);
        for (int c = 0; c < 2; ++c)
        {
            // The meters are read after each block and only the largest reading is kept, over both
            // channels, to match the summary's "up to" figures.
            compressorDb = std::max (compressorDb, rig.processor.getMeter (c).compressorReductionDb);
            limiterDb = std::max (limiterDb, rig.processor.getMeter (c).limiterReductionDb);
        }
    }

    // Makes sure the input really drives the limiter; otherwise the comparison below could succeed
    // with both figures near zero.
    ASSERT_GT (limiterDb, 0.5f);
    // The tolerance allows for a figure rounded to one decimal, which is at most 0.05 off, and a
    // thousandth more for the arithmetic. The same holds for the three checks that follow.
    EXPECT_NEAR (figureAfter ("Level in   peak "), peakDb (written), 0.051) << run.out;
    EXPECT_NEAR (figureAfter ("Level out  peak "), peakDb (readAudio (file ("out.wav")).channels), 0.051) << run.out;
    EXPECT_NEAR (figureAfter ("compressor up to "), compressorDb, 0.051) << run.out;
    EXPECT_NEAR (figureAfter ("limiter up to "), limiterDb, 0.051) << run.out;
    EXPECT_NE (run.out.find ("x realtime"), std::string::npos) << run.out;
    EXPECT_NE (run.out.find ("report.png"), std::string::npos) << run.out;

    const auto image = juce::ImageFileFormat::loadFrom (file ("report.png"));
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 1600);
    EXPECT_EQ (image.getHeight(), 1000);
}

//==============================================================================
struct ErrorCase
{
    const char* name;
    // Runs in the new folder before the listing is taken. It may be empty, as for the missing
    // input, and is then skipped.
    std::function<void (RenderTest&)> prepare;
    std::vector<juce::String> arguments; // "@name" becomes a path in the test folder
    int code;
    // Looked for anywhere in the error line, so a case may give just the part that identifies its
    // reason.
    const char* message;
};

// Runs a table of command lines that must be refused. Each case must give its exit code and one
// line on stderr, print nothing to stdout, and leave the folder's listing and the contents of
// in.wav, out.wav and bad.state as they were.
TEST_F (RenderTest, BadInputIsRefusedWithOneLineAndLeavesNothingBehind)
{
    const auto validWav = [] (RenderTest& t) { writeAudio (t.file ("in.wav"), vocal (2, 48000.0, 0.3), 48000.0, 24); };
    // Returns a preparation that writes a good in.wav and then a text file of the given name. The
    // pointers are copied, not the text, so name and content must outlive the case table; string
    // literals do.
    const auto withFile = [validWav] (const char* name, const char* content)
    {
        return [=] (RenderTest& t)
        {
            validWav (t);
            t.file (name).replaceWithText (content);
        };
    };

    // Puts a committed input of the state fuzzer into the folder as bad.state, beside a good
    // in.wav.
    const auto withRegression = [validWav] (const char* name)
    {
        return [=] (RenderTest& t)
        {
            validWav (t);
            juce::File (TESSEL_FUZZ_DIR "/regressions/fuzz_state_restore").getChildFile (name).copyFileTo (t.file ("bad.state"));
        };
    };

    const std::vector<ErrorCase> cases {
        { "missing input", {}, { "@nothing.wav", "@out.wav" }, exitCode::failure, "no such file" },
        { "input is a folder", [] (RenderTest& t) { t.file ("dir.wav").createDirectory(); }, { "@dir.wav", "@out.wav" }, exitCode::failure, "it is a folder" },
        { "not audio", withFile ("text.wav", "just some words"), { "@text.wav", "@out.wav" }, exitCode::failure, "is not a WAV, AIFF, FLAC or Ogg Vorbis file" },
        { "truncated wav", [validWav] (RenderTest& t)
          {
              validWav (t);
              juce::MemoryBlock data;
              t.file ("in.wav").loadFileAsData (data);
              // The first half keeps the header, which still declares the full length, so the
              // audio ends before the point the header promises.
              t.file ("cut.wav").replaceWithData (data.getData(), data.getSize() / 2);
          },
          { "@cut.wav", "@out.wav" }, exitCode::failure, "is truncated" },
        { "truncated flac", [] (RenderTest& t)
          {
              writeAudio (t.file ("in.flac"), vocal (2, 48000.0, 2.0), 48000.0, 24);
              juce::MemoryBlock data;
              t.file ("in.flac").loadFileAsData (data);
              t.file ("cut.flac").replaceWithData (data.getData(), data.getSize() / 2);
          },
          { "@cut.flac", "@out.wav" }, exitCode::failure, "is truncated" },
        // Cut inside a page: the decoder alone would read it as a shorter file.
        { "truncated ogg", [] (RenderTest& t)
          {
              writeAudio (t.file ("in.ogg"), vocal (2, 48000.0, 2.0), 48000.0, 16);
              juce::MemoryBlock data;
              t.file ("in.ogg").loadFileAsData (data);
              t.file ("cut.ogg").replaceWithData (data.getData(), data.getSize() * 2 / 3);
          },
          { "@cut.ogg", "@out.wav" }, exitCode::failure, "cut.ogg is truncated" },
        // Two seconds cut to two thirds: the decoder alone read it as an empty file.
        { "truncated ogg read as empty", [] (RenderTest& t)
          { juce::File (TESSEL_FUZZ_DIR "/regressions/fuzz_audio_input/ogg-cut-inside-a-page").copyFileTo (t.file ("cut.ogg")); },
          { "@cut.ogg", "@out.wav" }, exitCode::failure, "cut.ogg is truncated" },
        { "three channels", [] (RenderTest& t) { writeAudio (t.file ("three.wav"), vocal (3, 48000.0, 0.1), 48000.0); }, { "@three.wav", "@out.wav" }, exitCode::failure, "has 3 channels; the plug-in takes mono or stereo" },
        // A fuzzer's finding: a channel mask and count that JUCE's reader maps to channel types
        // that do not exist.
        { "204 channels", [] (RenderTest& t)
          { juce::File (TESSEL_FUZZ_DIR "/regressions/fuzz_audio_input/wav-channel-mask-beyond-the-channel-types").copyFileTo (t.file ("many.wav")); },
          { "@many.wav", "@out.wav" }, exitCode::failure, "has 204 channels; the plug-in takes mono or stereo" },
        { "threshold out of range", validWav, { "@in.wav", "@out.wav", "--threshold", "5" }, exitCode::usage, "--threshold must be between -36 and 0 dB, got 5" },
        { "air out of range", validWav, { "@in.wav", "@out.wav", "--air", "101" }, exitCode::usage, "--air must be between 0 and 100 %" },
        { "gain not a number", validWav, { "@in.wav", "@out.wav", "--gain", "loud" }, exitCode::usage, "--gain needs a number, got 'loud'" },
        { "number with junk", validWav, { "@in.wav", "@out.wav", "--air", "12abc" }, exitCode::usage, "--air needs a number" },
        { "block size", validWav, { "@in.wav", "@out.wav", "--block", "0" }, exitCode::usage, "--block must be a whole number from 1 to 65536" },
        { "missing value", validWav, { "@in.wav", "@out.wav", "--threshold" }, exitCode::usage, "--threshold needs a value" },
        { "unknown option", validWav, { "@in.wav", "@out.wav", "--ratio", "4" }, exitCode::usage, "unknown option --ratio" },
        { "one file only", validWav, { "@in.wav" }, exitCode::usage, "expected INPUT and OUTPUT files, got 1" },
        { "unknown output type", validWav, { "@in.wav", "@out.mp3" }, exitCode::usage, "OUTPUT must end in .wav or .flac" },
        { "float flac", validWav, { "@in.wav", "@out.flac", "--float" }, exitCode::usage, "--float needs a .wav OUTPUT" },
        { "output folder missing", validWav, { "@in.wav", "@no/such/folder/out.wav" }, exitCode::failure, "does not exist" },
        { "output exists", withFile ("out.wav", "precious"), { "@in.wav", "@out.wav" }, exitCode::usage, "already exists (use --force to replace it)" },
        { "report exists", withFile ("r.png", "precious"), { "@in.wav", "@out.wav", "--report", "@r.png" }, exitCode::usage, "already exists" },
        { "output is input", validWav, { "@in.wav", "@in.wav", "--force" }, exitCode::usage, "OUTPUT is the INPUT file; refusing to overwrite the source" },
#ifndef _WIN32 // no link made there (tests/windows/left-out.txt)
        { "output links to input", [validWav] (RenderTest& t)
          {
              validWav (t);
              // Two different paths now lead to one file, so comparing the path texts would not
              // reveal that the output is the source.
              t.file ("in.wav").createSymbolicLink (t.file ("link.wav"), true);
          },
          { "@in.wav", "@link.wav", "--force" }, exitCode::usage, "is the INPUT file" },
#endif
        { "corrupt state", withFile ("bad.state", "VC2!garbage"), { "@in.wav", "@out.wav", "--state", "@bad.state" }, exitCode::failure, "is not a saved Tessel Lead Compressor state" },
        { "state with a bad value", [validWav] (RenderTest& t)
          {
              validWav (t);
              juce::MemoryBlock block;
              // Built with JUCE's own writer, so the block and its XML are well formed and the
              // refusal has to come from the value "loud".
              juce::AudioProcessor::copyXmlToBinary (*juce::parseXML ("<PARAMETERS><PARAM id=\"gain\" value=\"loud\"/></PARAMETERS>"), block);
              t.file ("bad.state").replaceWithData (block.getData(), block.getSize());
          },
          { "@in.wav", "@out.wav", "--state", "@bad.state" }, exitCode::failure, "the value of 'gain' is not a number" },
        { "missing state", validWav, { "@in.wav", "@out.wav", "--state", "@none.state" }, exitCode::failure, "cannot read state" },
        // Blocks JUCE's XML reader never returns from or reads past: refused by the same guard as
        // the plug-in's, before any reader sees them.
        { "state the XML reader loops on", withRegression ("instruction-inside-element"), { "@in.wav", "@out.wav", "--state", "@bad.state" },
          exitCode::failure, "bad.state is not a saved Tessel Lead Compressor state: its XML holds a processing instruction after the declaration" },
        { "state not UTF-8", withRegression ("text-not-utf8"), { "@in.wav", "@out.wav", "--state", "@bad.state" }, exitCode::failure, "its text is not UTF-8" },
        { "state with a duplicated value", withRegression ("duplicate-value-attribute"),
          { "@in.wav", "@out.wav", "--state", "@bad.state", "--save-state", "@bad.state", "--force" }, exitCode::failure, "the value of 'air' is not a number" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Replaces the folder before each case, the first one included, so files from one case
        // cannot count in the next. The last folder is removed by the fixture's usual TearDown.
        TearDown();
        SetUp();

        if (c.prepare)
            c.prepare (*this);

        // Taken after the preparation, so its files belong to the expected listing.
        const auto before = filesInFolder();
        // Contents are compared as well as names, since a file replaced under its own name would
        // not show in the listing. A file a case does not have leaves its block empty both times,
        // and the comparison still holds.
        juce::MemoryBlock inputBefore, outputBefore, stateBefore;
        file ("in.wav").loadFileAsData (inputBefore);
        file ("out.wav").loadFileAsData (outputBefore);
        file ("bad.state").loadFileAsData (stateBefore);

        juce::StringArray arguments;

        // A leading "@" is replaced by the folder's path only now, because the folder is a
        // different one for each case.
        for (const auto& a : c.arguments)
            arguments.add (a.startsWith ("@") ? path (a.substring (1)) : a);

        const auto run = runRender (arguments);
        EXPECT_EQ (run.code, c.code);
        EXPECT_NE (run.err.find (c.message), std::string::npos) << run.err;
        // rfind with position 0 can match only at the very start, so this checks that the line
        // begins with the program's name. The count of newlines below then limits the text to one
        // line.
        EXPECT_EQ (run.err.rfind ("tessel-render: ", 0), 0u) << run.err;
        EXPECT_EQ (std::count (run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_TRUE (run.out.empty()) << run.out;

        // Nothing created, nothing replaced, the source untouched.
        EXPECT_EQ (filesInFolder(), before);
        juce::MemoryBlock inputAfter, outputAfter, stateAfter;
        file ("in.wav").loadFileAsData (inputAfter);
        file ("out.wav").loadFileAsData (outputAfter);
        file ("bad.state").loadFileAsData (stateAfter);
        EXPECT_EQ (inputAfter, inputBefore);
        EXPECT_EQ (outputAfter, outputBefore);
        EXPECT_EQ (stateAfter, stateBefore);
    }
}

TEST_F (RenderTest, AnInterruptedRunLeavesNothingBehind)
{
    writeAudio (file ("in.wav"), vocal (2, 48000.0, 0.3), 48000.0);
    const auto before = filesInFolder();

    // The output, the report and the saved state are all asked for, so the listing shows whether
    // any one of them was left. The final true is passed to runRender as a separate argument, not
    // as part of the command line.
    const auto run = runRender ({ path ("in.wav"), path ("out.wav"), "--report", path ("r.png"), "--save-state", path ("s.state") }, true);
    EXPECT_EQ (run.code, exitCode::interrupted);
    EXPECT_EQ (filesInFolder(), before);
}

TEST_F (RenderTest, ForceReplacesAnExistingOutput)
{
    writeAudio (file ("in.wav"), vocal (1, 48000.0, 0.3), 48000.0);
    // Plain text and not audio, so the file can be read as audio below only if it was really
    // replaced.
    file ("out.wav").replaceWithText ("old");

    ASSERT_EQ (runRender ({ path ("in.wav"), path ("out.wav"), "--force" }).code, exitCode::success);
    // 0.3 seconds at 48 kHz are 14400 samples.
    EXPECT_EQ (readAudio (file ("out.wav")).channels.front().size(), size_t (14400));
    // The exact list of names also rules out a temporary file left beside the replaced output.
    EXPECT_EQ (filesInFolder(), juce::StringArray ({ "in.wav", "out.wav" }));
}

TEST (RenderProgram, HelpAndExitCodesOfTheBuiltProgram)
{
    for (const auto& [arguments, code, text] : { std::tuple { juce::StringArray { TESSEL_RENDER_PATH, "--help" }, exitCode::success, "Usage: tessel-render INPUT OUTPUT" },
                                                 std::tuple { juce::StringArray { TESSEL_RENDER_PATH, "--version" }, exitCode::success, "tessel-render " TESSEL_VERSION "\n" },
                                                 std::tuple { juce::StringArray { TESSEL_RENDER_PATH, "--bogus" }, exitCode::usage, "unknown option --bogus" } })
    {
        juce::ChildProcess program;
        // Both streams are captured together, because the help and the version are printed
        // normally while the usage error goes to stderr. The first string in each list is the
        // program itself.
        ASSERT_TRUE (program.start (arguments, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));
        // Windows ends console lines with CR LF.
        const auto output = program.readAllProcessOutput().replace ("\r\n", "\n");
        // The exit code is only known once the process has been reaped; end of output is earlier.
        ASSERT_TRUE (program.waitForProcessToFinish (10000));
        EXPECT_EQ (static_cast<int> (program.getExitCode()), code);
        EXPECT_TRUE (output.contains (text)) << output;
    }
}

// The state block JUCE's XML reader never returned from once made the program spin for ever,
// deaf to SIGTERM. The bound here only tells a hang from an answer; it measures nothing.
TEST (RenderProgram, ACorruptStateFileIsRefusedWithoutHanging)
{
    // This test has no fixture, so it makes a folder of its own and deletes it at the end.
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("tessel-render-state", "");
    ASSERT_TRUE (folder.createDirectory());
    const auto output = folder.getChildFile ("out.wav");
    const auto state = juce::File (TESSEL_FUZZ_DIR "/regressions/fuzz_state_restore/instruction-inside-element");

    juce::ChildProcess program;
    ASSERT_TRUE (program.start (juce::StringArray { TESSEL_RENDER_PATH, TESSEL_DEMO_FILE, output.getFullPathName(), "--state", state.getFullPathName() },
                                juce::ChildProcess::wantStdErr));
    // Waiting comes before reading: reading the output blocks until the program closes it, so a
    // hang there would get round the time limit. The one short line expected fits in the pipe
    // meanwhile.
    const auto finished = program.waitForProcessToFinish (20000);

    // Ends a stuck program so that the read below can reach the end of its output.
    if (! finished)
        program.kill();

    EXPECT_TRUE (finished);
    const auto error = program.readAllProcessOutput().replace ("\r\n", "\n");
    EXPECT_EQ (static_cast<int> (program.getExitCode()), exitCode::failure);
    // The whole of stderr is compared, so an additional line would fail as well.
    EXPECT_EQ (error, "tessel-render: " + state.getFullPathName() + " is not a saved Tessel Lead Compressor state: its XML holds a processing instruction after the declaration\n");
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 0);
    folder.deleteRecursively();
}

// POSIX signals to a forked program: not on Windows (tests/windows/left-out.txt).
#ifndef _WIN32
//==============================================================================
namespace
{
// The built program, started with its stderr on a pipe so a test can wait for a line from it and
// then signal it.
struct Program
{
    // Forks and runs the renderer with stderr on a pipe and stdout discarded. hangIn is handed
    // over in an environment variable set only in the child, so the test process and later
    // children do not inherit it.
    explicit Program (const std::vector<std::string>& arguments, const char* hangIn)
    {
        int pipeEnds[2];

        // On failure pid stays -1, which the test checks before it uses the object; the destructor
        // then has nothing to kill or close.
        if (::pipe (pipeEnds) != 0)
            return;

        pid = ::fork();

        if (pid == 0)
        {
            ::dup2 (pipeEnds[1], STDERR_FILENO);
            const auto devNull = ::open ("/dev/null", O_WRONLY);
            ::dup2 (devNull, STDOUT_FILENO);
            ::close (pipeEnds[0]);
            ::setenv ("TESSEL_RENDER_TEST_HANG", hangIn, 1);

            // The vector points into the caller's strings, which live until execv has replaced the
            // process. By convention the first entry is the program's own path.
            std::vector<char*> argv { const_cast<char*> (TESSEL_RENDER_PATH) };
            for (const auto& a : arguments)
                argv.push_back (const_cast<char*> (a.c_str()));
            // execv finds the end of the list by this null pointer. If it returns at all it has
            // failed, and _exit then ends the child without running the test process's exit
            // handlers a second time.
            argv.push_back (nullptr);
            ::execv (TESSEL_RENDER_PATH, argv.data());
            ::_exit (127);
        }

        ::close (pipeEnds[1]);
        // The parent has closed its copy of the writing end by now. While it stayed open, reads
        // would not see the end of the output even after the child had gone.
        errorPipe = pipeEnds[0];
    }

    ~Program()
    {
        // Stops and reaps a child that is still there, for instance when an assertion left the
        // test early. Once waitForExit has reaped it this must not run, since the system may have
        // given the same pid to another process.
        if (pid > 0 && ! exited)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }

        if (errorPipe >= 0)
            ::close (errorPipe);
    }

    // Everything written to stderr up to and including the first line holding the text (or
    // everything, when the program ends first).
    std::string readUntil (const std::string& text)
    {
        // One byte at a time, so nothing after the wanted line is taken from the pipe. The text
        // collects in error across calls, and each call returns everything received so far.
        char c;

        while (error.find (text) == std::string::npos && ::read (errorPipe, &c, 1) == 1)
            error += c;

        // The text may be complete in the middle of a line; this goes on to the line's end, or to
        // the end of the output.
        while (! error.empty() && error.back() != '\n' && ::read (errorPipe, &c, 1) == 1)
            error += c;

        return error;
    }

    // The exit status, or -1 when the program is still running after the time given. The bound
    // only tells a hang from an answer.
    int waitForExit (std::chrono::seconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;

        while (std::chrono::steady_clock::now() < deadline)
        {
            int status = 0;

            // With WNOHANG the call returns 0 while the child runs, so the loop can keep to its
            // deadline. Getting the pid back means the child has been reaped, which can happen
            // only once.
            if (::waitpid (pid, &status, WNOHANG) == pid)
            {
                exited = true;
                // A child ended by a signal is reported the way shells do it, as 128 plus the
                // signal's number: SIGKILL, 9, gives 137.
                return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
            }

            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }

        return -1;
    }

    // The -1 in both members marks what was never started or opened; the destructor relies on it.
    pid_t pid = -1;
    int errorPipe = -1;
    bool exited = false;
    std::string error;
};
} // namespace

// Every signal that asks a program to stop, during every phase a run goes through: a phase that
// stops by itself and one stuck as a library call that never returns would be. Either way the
// program ends with 130 and one line, and nothing is left beside the input: no output, report,
// state or hidden temporary file.
TEST_F (RenderTest, EverySignalStopsEveryPhaseAndLeavesNothingBehind)
{
    // Longer than one chunk, so the render phase is reached with output already written.
    writeAudio (file ("in.wav"), vocal (2, 48000.0, 3.0), 48000.0);
    // Saves a default processor's state as the run's --state file, so that the state phase has
    // something to read.
    juce::MemoryBlock state;
    TesselAudioProcessor processor;
    processor.getStateInformation (state);
    file ("in.state").replaceWithData (state.getData(), state.getSize());
    // Holds in.wav and in.state; after each of the fifteen runs the folder must list just these
    // two.
    const auto before = filesInFolder();

    for (const auto* phase : { "input", "state", "render", "report", "commit" })
        for (const auto signal : { SIGINT, SIGTERM, SIGHUP })
        {
            SCOPED_TRACE (juce::String (phase) + ", signal " + juce::String (signal));
            // Asks for every kind of file the program can write here, so that whichever phase is
            // interrupted, a leftover of any of them would show in the listing.
            Program program ({ path ("in.wav").toStdString(), path ("out.wav").toStdString(), "--state", path ("in.state").toStdString(),
                               "--report", path ("r.png").toStdString(), "--save-state", path ("out.state").toStdString() },
                             phase);
            ASSERT_GT (program.pid, 0);

            const auto hanging = std::string ("tessel-render: hanging in ") + phase;
            // Waits until the program reports that it has reached the phase. A signal sent earlier
            // could arrive in another phase, or before the program was ready for it.
            ASSERT_NE (program.readUntil (hanging).find (hanging), std::string::npos) << program.error;
            ::kill (program.pid, signal);

            EXPECT_EQ (program.waitForExit (std::chrono::seconds (20)), exitCode::interrupted);
            // The expected output has no blank line, so asking for one reads to the end and
            // returns all of stderr. The text matters beside the exit code: a program simply
            // killed by SIGINT would also be reported as 128 + 2 = 130, but without the second
            // line.
            EXPECT_EQ (program.readUntil ("\n\n"), hanging + "\ntessel-render: interrupted; no output written\n");
            EXPECT_EQ (filesInFolder(), before);
        }
}

#endif

// The same bits on every machine: the renderer's float output for the bundled demo at a fixed
// setting, hashed sample by sample, against the checksum committed when the chain last changed
// its sound on purpose. A libm, CPU dispatch, compiler or flag that changed one bit fails here.
TEST_F (RenderTest, TheDemoRendersToTheCommittedBitsOnEveryMachine)
{
    // --float keeps the samples as the chain computed them; rounding to 24 bits could hide a
    // difference in the lowest bits.
    const auto run = runRender ({ TESSEL_DEMO_FILE, path ("demo.wav"), "--float", "--threshold", "-18", "--gain", "-1", "--air", "50" });
    ASSERT_EQ (run.code, exitCode::success) << run.err;

    const auto audio = readAudio (file ("demo.wav"));
    ASSERT_FALSE (audio.channels.empty());

    // The channels are hashed one after the other, each in full, so their order is part of the
    // checksum.
    tessel::test::Fnv1a64 hash;
    for (const auto& channel : audio.channels)
        hash.add (channel.data(), channel.size());

    const auto expected = juce::File (TESSEL_DEMO_CHECKSUM_FILE).loadFileAsString().trim();
    // toHexString leaves out leading zeros, so the text is padded to the 16 digits of a 64-bit
    // value: abc becomes 0000000000000abc. Trimming the committed text above removes the line end
    // of its file.
    EXPECT_EQ (juce::String::toHexString ((juce::int64) hash.value).paddedLeft ('0', 16), expected);
}
