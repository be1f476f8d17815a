/*
 * Runs the renderer's batch mode on files in a temporary folder and judges it from outside: by
 * exit code, error lines and the files left on disk. The fixture gives each test a folder of its
 * own, writes short audio into it and lists what a run produced. The tests hold the batch to three
 * things: a bad input costs only its own output, inputs and earlier outputs are not overwritten
 * unasked, and a refused command line or an interrupted run leaves no output.
 */
#include "CommandLine.h"
#include "helpers/RenderRun.h"
#include "helpers/Signals.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <sstream>

namespace
{
namespace exitCode = tessel::render::exitCode;

using Run = tessel::test::RenderRun;
using tessel::test::runRender;

// Trimming the end keeps a final newline from counting as one more, empty line. Empty text gives
// no lines at all, which the tests use to expect a run without errors.
juce::StringArray linesOf (const std::string& text)
{
    return juce::StringArray::fromLines (juce::String (text).trimEnd());
}

class BatchRenderTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        // The random part of the name keeps test processes that run at the same time out of each
        // other's files.
        root = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tessel-batch-test-" + juce::Uuid().toString());
        ASSERT_TRUE (root.createDirectory());
    }

    // Runs after a failed assertion too, so a failing test also removes its folder.
    void TearDown() override { root.deleteRecursively(); }

    juce::String path (const juce::String& name) const { return root.getChildFile (name).getFullPathName(); }

    // A short stereo vocal; FLAC or WAV by the name.
    void writeVocal (const juce::String& name, uint32_t seed)
    {
        const auto file = root.getChildFile (name);
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        const auto numSamples = 9600;
        juce::AudioBuffer<float> buffer (2, numSamples);

        // The second channel takes seed + 1, so callers step their seeds by two (1, 3, 5) to keep
        // every channel of every file different.
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, tessel::test::vocalLike (48000.0, numSamples, 0.9f, seed + static_cast<uint32_t> (c)).data(), numSamples);

        std::unique_ptr<juce::AudioFormat> format;
        if (file.hasFileExtension ("flac"))
            format = std::make_unique<juce::FlacAudioFormat>();
        else
            format = std::make_unique<juce::WavAudioFormat>();

        // The writer owns the stream from here on. Its destruction at the end of this function
        // completes the file, so the audio is ready to read once writeVocal returns.
        std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (file.createOutputStream().release(), 48000.0, 2, 24, {}, 0));
        ASSERT_NE (writer, nullptr);
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (buffer, 0, numSamples));
    }

    // Lists folders as well as files, so a stray temporary of either kind shows up. A folder that
    // does not exist gives an empty list.
    juce::StringArray filesIn (const juce::String& folder) const
    {
        juce::StringArray names;

        for (const auto& entry : juce::RangedDirectoryIterator (root.getChildFile (folder), false, "*", juce::File::findFilesAndDirectories))
            names.add (entry.getFile().getFileName());

        // Directory order is not defined, so the names are sorted, case-sensitively, to compare
        // with a fixed list.
        names.sort (false);
        return names;
    }

    juce::File root;
};
} // namespace

TEST_F (BatchRenderTest, RendersFilesAndFoldersLikeSingleRendersAndSkipsABadFile)
{
    writeVocal ("takes/verse.wav", 1);
    writeVocal ("takes/chorus.flac", 3);
    writeVocal ("bridge.wav", 5);
    root.getChildFile ("takes/notes.txt").replaceWithText ("not audio, not given: left alone");
    root.getChildFile ("broken.wav").replaceWithText ("not a wave file");

    const auto run = runRender ({ "--output-dir", path ("out"), "--jobs", "3", "--threshold", "-20", "--air", "40",
                                  path ("takes"), path ("broken.wav"), path ("bridge.wav") });

    // One failed input is enough for the failure code, even though the other three were rendered.
    // The text file in the given folder counts neither as rendered nor as failed.
    EXPECT_EQ (run.code, exitCode::failure);
    const auto errors = linesOf (run.err);
    ASSERT_EQ (errors.size(), 1) << run.err;
    EXPECT_TRUE (errors[0].contains (path ("broken.wav"))) << errors[0];
    EXPECT_TRUE (juce::String (run.out).contains ("3 rendered, 1 failed")) << run.out;

    // Same names, FLAC kept, everything else WAV; nothing for the bad file, no temporary left.
    EXPECT_EQ (filesIn ("out"), juce::StringArray ({ "bridge.wav", "chorus.flac", "verse.wav" }));

    // Each file exactly as a single render with the same settings writes it.
    const std::pair<const char*, const char*> rendered[] = { { "takes/verse.wav", "verse.wav" }, { "takes/chorus.flac", "chorus.flac" }, { "bridge.wav", "bridge.wav" } };

    for (const auto& [input, output] : rendered)
    {
        // The single renders go beside the output folder rather than into it, under a prefix that
        // keeps bridge.wav from being its own output.
        const auto single = path (juce::String ("single-") + output);
        ASSERT_EQ (runRender ({ path (input), single, "--threshold", "-20", "--air", "40" }).code, exitCode::success);
        EXPECT_TRUE (juce::File (single).hasIdenticalContentTo (root.getChildFile ("out").getChildFile (output))) << output;
    }
}

// One batch run and its expected refusals; inputs and output folder are relative to the test's
// root.
struct RefusalCase
{
    const char* what;
    std::vector<const char*> inputs;
    const char* outputDir;
    bool force;
    std::vector<const char*> refused; // inputs reported as failed, one line each
};

TEST_F (BatchRenderTest, NeverOverwritesAnInputOrAnotherOutputAndReplacesOnlyWithForce)
{
    // With two inputs for one output name, the one given first is rendered and the later one
    // refused. Force is on in the first two cases to show that it lifts neither refusal; it only
    // permits replacing a file that was there before.
    const RefusalCase cases[] = {
        // one.ogg would become a/one.wav, which is another input.
        { "output folder is the input folder", { "a/one.wav", "a/two.flac", "a/one.ogg" }, "a", true, { "a/one.wav", "a/two.flac", "a/one.ogg" } },
        { "two inputs, one output name", { "a/one.wav", "b/one.wav" }, "out", true, { "b/one.wav" } },
        { "existing output without --force", { "a/one.wav", "a/two.flac" }, "existing", false, { "a/one.wav" } },
        { "existing output with --force", { "a/one.wav", "a/two.flac" }, "existing", true, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case starts from an empty root, so outputs of the case before cannot cause a
        // refusal.
        root.deleteRecursively();
        ASSERT_TRUE (root.createDirectory());
        uint32_t seed = 1;
        juce::StringArray arguments { "--output-dir", path (c.outputDir) };

        for (const auto* input : c.inputs)
        {
            if (juce::String (input).endsWith (".ogg"))
                ASSERT_TRUE (root.getChildFile (input).replaceWithText ("never read"));
            else
                writeVocal (input, seed += 2);
            // The copy is taken before the run, as the measure for the check below that no input
            // changed.
            const auto original = root.getChildFile ("originals").getChildFile (input);
            ASSERT_TRUE (original.getParentDirectory().createDirectory());
            ASSERT_TRUE (root.getChildFile (input).copyFileTo (original));
            arguments.add (path (input));
        }

        // Made in every case, so that a run with another output folder is also seen to leave this
        // file alone.
        ASSERT_TRUE (root.getChildFile ("existing").createDirectory());
        ASSERT_TRUE (root.getChildFile ("existing/one.wav").replaceWithText ("kept unless forced"));
        if (c.force)
            arguments.add ("--force");

        const auto run = runRender (arguments);
        const auto errors = linesOf (run.err);

        EXPECT_EQ (run.code, c.refused.empty() ? exitCode::success : exitCode::failure) << run.err;
        // The exact count together with the search for each name means that no input beyond the
        // listed ones was reported.
        EXPECT_EQ (errors.size(), (int) c.refused.size()) << run.err;
        for (const auto* refused : c.refused)
            EXPECT_TRUE (errors.joinIntoString ("\n").contains (path (refused) + ": ")) << refused << " not reported in:\n" << run.err;

        for (const auto* input : c.inputs)
            EXPECT_TRUE (root.getChildFile (input).hasIdenticalContentTo (root.getChildFile ("originals").getChildFile (input))) << input << " changed";

        const auto kept = root.getChildFile ("existing/one.wav").loadFileAsString() == "kept unless forced";
        // Only the last case may replace the file. The third names the same folder without force,
        // so there the text must survive.
        EXPECT_EQ (kept, ! (c.force && juce::String (c.outputDir) == "existing"));
    }
}

TEST_F (BatchRenderTest, BadCommandLinesAreRefusedBeforeAnythingIsWritten)
{
    writeVocal ("in.wav", 1);
    // Each line breaks one rule: no input, zero jobs, a fractional job count, a report or a saved
    // state asked of a batch, and jobs without an output folder.
    const std::vector<juce::StringArray> cases = {
        { "--output-dir", path ("out") },
        { "--output-dir", path ("out"), "--jobs", "0", path ("in.wav") },
        { "--output-dir", path ("out"), "--jobs", "1.5", path ("in.wav") },
        { "--output-dir", path ("out"), "--report", path ("r.png"), path ("in.wav") },
        { "--output-dir", path ("out"), "--save-state", path ("s.state"), path ("in.wav") },
        { "--jobs", "2", path ("in.wav"), path ("x.wav") },
    };

    for (const auto& arguments : cases)
    {
        const auto run = runRender (arguments);
        EXPECT_EQ (run.code, exitCode::usage) << arguments.joinIntoString (" ");
        EXPECT_EQ (linesOf (run.err).size(), 1) << run.err;
        // The listing includes folders, so even creating an empty output folder before the refusal
        // would fail here. It also means the cases can share one root without cleaning up in
        // between.
        EXPECT_EQ (filesIn (""), juce::StringArray ({ "in.wav" })) << arguments.joinIntoString (" ");
    }
}

TEST_F (BatchRenderTest, AnInterruptedBatchLeavesNoOutputBehind)
{
    writeVocal ("in/one.wav", 1);
    writeVocal ("in/two.wav", 3);

    const auto run = runRender ({ "--output-dir", path ("out"), path ("in") }, true);
    EXPECT_EQ (run.code, exitCode::interrupted);
    // Holds whether the output folder was never made or was left empty.
    EXPECT_TRUE (filesIn ("out").isEmpty());
}
