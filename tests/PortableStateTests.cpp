// The saved-state block as the LV2 plug-in reads and writes it without JUCE, held to the JUCE
// formats' own reading and writing.
#include "PluginProcessor.h"
#include "State.h"
#include "core/SavedState.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace
{
namespace portable = tessel::state::portable;
using tessel::parameters::Values;

Values valuesOf (TesselAudioProcessor& p)
{
    Values v {};

    for (size_t i = 0; i < v.size(); ++i)
    {
        auto* parameter = p.apvts.getParameter (juce::String (std::string (tessel::parameters::table[i].id)));
        v[i] = parameter->convertFrom0to1 (parameter->getValue());
    }

    return v;
}

void setValues (TesselAudioProcessor& p, const Values& v)
{
    for (size_t i = 0; i < v.size(); ++i)
    {
        auto* parameter = p.apvts.getParameter (juce::String (std::string (tessel::parameters::table[i].id)));
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (v[i]));
    }
}

std::vector<unsigned char> bytesOf (const std::filesystem::path& file)
{
    std::ifstream in (file, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), {} };
}

TEST (PortableState, WritesTheBytesTheProcessorWrites)
{
    const Values table[] = { { 0.0f, 0.0f, 0.0f }, { -36.0f, -36.0f, 100.0f }, { -17.99f, -0.01f, 33.33f }, { -12.34f, -3.27f, 42.42f }, { -0.5f, -9.99f, 0.01f } };

    for (const auto& v : table)
    {
        TesselAudioProcessor processor;
        setValues (processor, v);
        juce::MemoryBlock expected;
        processor.getStateInformation (expected);

        const auto written = portable::write (valuesOf (processor));
        EXPECT_EQ (juce::MemoryBlock (written.data(), written.size()), expected);
    }
}

// Every committed block the JUCE formats have been tested with: the sessions, the fuzzers' seeds
// and the inputs that once broke the reader. Where the processor applies a block without a fault,
// the portable reader gives the same values; it applies nothing the processor refuses.
TEST (PortableState, ReadsEveryCommittedBlockAsTheProcessorDoes)
{
    std::vector<std::filesystem::path> files;

    for (const auto* folder : { TESSEL_SESSION_FIXTURES, TESSEL_FUZZ_DIR "/corpus/fuzz_state_restore", TESSEL_FUZZ_DIR "/regressions/fuzz_state_restore" })
        for (const auto& entry : std::filesystem::directory_iterator (folder))
            if (entry.is_regular_file() && entry.path().extension() != ".md")
                files.push_back (entry.path());

    ASSERT_GT (files.size(), 20u);
    const Values start { -7.0f, -8.0f, 9.0f };

    for (const auto& file : files)
    {
        const auto bytes = bytesOf (file);
        TesselAudioProcessor processor;
        setValues (processor, start);
        const auto restored = tessel::state::restore (processor.apvts, bytes.data(), bytes.size());
        const auto portableResult = portable::read (bytes.data(), bytes.size(), start);

        if (restored.applied && restored.fault.isEmpty())
        {
            EXPECT_TRUE (portableResult.applied) << file << ": " << portableResult.fault;
            EXPECT_EQ (portableResult.values, valuesOf (processor)) << file;
        }

        if (! restored.applied)
        {
            EXPECT_FALSE (portableResult.applied) << file;
        }
    }
}

TEST (PortableState, Base64IsJucesOwn)
{
    std::mt19937 random (1);

    for (size_t size : { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 63, 64, 65, 211, 1000 })
    {
        std::vector<unsigned char> bytes (size);

        for (auto& b : bytes)
            b = (unsigned char) random();

        const juce::MemoryBlock block (bytes.data(), bytes.size());
        const auto text = portable::encodeBase64 (bytes.data(), bytes.size());
        EXPECT_EQ (text, block.toBase64Encoding().toStdString());

        const auto decoded = portable::decodeBase64 (text);
        ASSERT_TRUE (decoded.has_value());
        EXPECT_EQ (*decoded, bytes);
    }

    // Text no encoder wrote: refused, or read within what it holds.
    for (const auto* text : { "", "no dot", ".", "-5.AAAA", "99999999999999999999.AB", "4294967296.AB", "3.A" })
    {
        const auto decoded = portable::decodeBase64 (text);
        EXPECT_TRUE (! decoded || decoded->size() <= 1024) << text;
    }
}
} // namespace
