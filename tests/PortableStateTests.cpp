// The saved-state codec (source/core/SavedState) held to JUCE: its base64, the bytes a processor
// writes, and what JUCE's own reader restores from sessions, fuzz inputs and changed blocks.
#include "core/SavedState.h"
#include "helpers/ProcessorRig.h"
#include "helpers/StateBlocks.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

using namespace tessel;
using namespace tessel::test;
namespace portable = tessel::state::portable;

namespace
{
Bytes load (const juce::File& file)
{
    juce::MemoryBlock data;
    EXPECT_TRUE (file.loadFileAsData (data)) << file.getFullPathName();
    const auto* bytes = static_cast<const unsigned char*> (data.getData());
    return { bytes, bytes + data.getSize() };
}

std::string juceBase64 (const Bytes& bytes) { return juce::MemoryBlock (bytes.data(), bytes.size()).toBase64Encoding().toStdString(); }

// As JUCE's LV2 wrapper reads the state string: its bytes as characters, then MemoryBlock.
Bytes juceDecoded (const std::string& text)
{
    juce::MemoryBlock decoded;
    decoded.fromBase64Encoding (juce::String (text.data(), text.size()));
    const auto* bytes = static_cast<const unsigned char*> (decoded.getData());
    return { bytes, bytes + decoded.getSize() };
}
} // namespace

TEST (PortableBase64, RoundTripsAndEqualsJucesEncodingForEveryLength)
{
    std::mt19937 random (20240611);
    std::vector<size_t> lengths;

    for (size_t n = 0; n <= 130; ++n)
        lengths.push_back (n);

    for (const size_t n : { 255u, 256u, 1000u, 4099u, 65536u })
        lengths.push_back (n);

    for (const auto n : lengths)
    {
        Bytes bytes (n);
        for (auto& b : bytes)
            b = (unsigned char) random();

        const auto text = portable::encodeBase64 (bytes.data(), bytes.size());
        EXPECT_EQ (text, juceBase64 (bytes)) << n;
        EXPECT_EQ (portable::decodeBase64 (text), bytes) << n;
        EXPECT_EQ (juceDecoded (text), bytes) << n;
    }
}

// A count the text cannot hold, or that is not plain digits, gives nothing (JUCE would allocate
// whatever it says: a negative count as 2^64 - n bytes, 4294967297 as 1). Past the count, text
// reads as JUCE reads it.
TEST (PortableBase64, HostileTextsAreRefusedOrReadAsJuceReadsThem)
{
    const auto limit = std::to_string (portable::maximumDecodedBytes);
    const auto beyond = std::to_string (portable::maximumDecodedBytes + 1);
    const std::string enoughForBeyond ((portable::maximumDecodedBytes + 1) * 8 / 6 + 1, 'A');

    const std::pair<std::string, bool> texts[] = {
        { "", false },
        { "AAAA", false },
        { ".AAAA", false },
        { "-1.AAAA", false },
        { "-4294967295.AAAA", false },
        { " 2.AAAA", false },
        { "+2.AAAA", false },
        { "2x.AAAA", false },
        { "4294967297.AAAA", false },
        { "99999999999999999999999999.AAAA", false },
        { "3.AAA", false },
        { "4." + std::string (5, 'A') + "\n \t", false },
        { beyond + "." + enoughForBeyond, false },
        { limit + "." + enoughForBeyond, true },
        { "0.", true },
        { "0.AB", true },
        { "007.uBHdcIPa.sd", true },
        { "3.uBH dcI\r\n", true },
        { "3.uB,H:dc", true },
        { "3.u\xc3\xa9" "BH\xff" "dcI", true },
        { "2.uB~{Hd", true },
        { "2.ABCDEFGHIJ", true },
    };

    for (const auto& [text, accepted] : texts)
    {
        const auto label = text.substr (0, 40);
        const auto decoded = portable::decodeBase64 (text);
        ASSERT_EQ (decoded.has_value(), accepted) << label;

        if (accepted)
        {
            EXPECT_EQ (*decoded, juceDecoded (text)) << label;
        }
    }

    // LV2 hands the string over with its terminating zero.
    const std::string terminated ("3.uBHdcI\0ABCD", 13);
    EXPECT_EQ (portable::decodeBase64 (terminated), portable::decodeBase64 ("3.uBHdcI"));
    EXPECT_EQ (portable::decodeBase64 (std::string ("3.uB\0HdcI", 9)), std::nullopt);
}

TEST (PortableStateWrite, BytesEqualTheProcessorsForATableOfValues)
{
    constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
    constexpr auto inf = std::numeric_limits<float>::infinity();

    const std::pair<const char*, parameters::Values> cases[] = {
        { "defaults", parameters::defaults() },
        { "lowest", { -36.0f, -36.0f, 0.0f } },
        { "highest", { 0.0f, 0.0f, 100.0f } },
        { "fine steps", { -17.99f, -0.01f, 33.33f } },
        { "smallest steps", { -35.99f, -0.01f, 0.01f } },
        { "session values", { -12.34f, -3.27f, 42.42f } },
        { "between steps", { -6.004f, -3.2651f, 63.995f } },
        { "out of range", { 5.0f, -1000.0f, 1.0e30f } },
        // A parameter never takes a non-finite value: a fresh processor keeps its default.
        { "not finite", { nan, -inf, inf } },
    };

    for (const auto& [name, values] : cases)
    {
        ProcessorRig rig;
        setValues (rig, values);
        juce::MemoryBlock expected;
        rig.processor.getStateInformation (expected);

        const auto written = portable::write (values);
        EXPECT_EQ (juce::MemoryBlock (written.data(), written.size()), expected) << name;
    }
}

// Every value each parameter can hold is written as juce::var writes the double.
TEST (PortableStateWrite, EveryStepOfEveryParameterIsWrittenAsTheProcessorWritesIt)
{
    ProcessorRig rig;

    for (size_t index = 0; index < parameters::table.size(); ++index)
    {
        const auto& parameter = parameters::table[index];
        const auto steps = (int) std::lround ((parameter.maximum - parameter.minimum) / parameter.step);
        auto values = parameters::defaults();

        for (int k = 0; k <= steps; ++k)
        {
            values[index] = parameter.minimum + (float) k * parameter.step;
            rig.set (parameterId (index), values[index]);
            juce::MemoryBlock expected;
            rig.processor.getStateInformation (expected);

            const auto written = portable::write (valuesOf (rig));
            ASSERT_EQ (juce::MemoryBlock (written.data(), written.size()), expected) << parameter.id << " step " << k;
        }

        rig.set (parameterId (index), parameter.defaultValue);
    }
}

// Sessions saved by earlier versions and every committed input of the state fuzzer, through the
// codec (alone and in the processor) and through JUCE's reader.
TEST (PortableStateRead, AgreesWithTheJucePathOnSessionsAndFuzzInputs)
{
    int files = 0;

    for (const auto* folder : { TESSEL_SESSION_FIXTURES, TESSEL_FUZZ_DIR "/corpus/fuzz_state_restore", TESSEL_FUZZ_DIR "/regressions/fuzz_state_restore" })
    {
        for (const auto& entry : juce::RangedDirectoryIterator (juce::File (folder), false, "*", juce::File::findFiles))
        {
            if (entry.getFile().getFileName() == "README.md")
                continue;

            const auto bytes = load (entry.getFile());

            for (const auto& current : { startValues, parameters::defaults() })
            {
                const auto expected = throughJucesReader (bytes, current);
                EXPECT_EQ (throughPortable (bytes, current), expected) << entry.getFile().getFullPathName();
                EXPECT_EQ (throughProcessor (bytes, current), expected) << entry.getFile().getFullPathName();
            }
            ++files;
        }
    }

    EXPECT_GT (files, 0);
}

// Every cut of a block (by the end of the data, by the length field) and every single byte
// changed to each of the characters XML gives meaning to.
TEST (PortableStateRead, AgreesWithTheJucePathOnEveryCutAndChangedByte)
{
    const auto xml = params ("<!-- c -->" + param ("gain", "-7&#46;5") + "<X id='air' value=\"&#x35;5\">t<![CDATA[x]]></X>" + param ("threshold", " -2e1 "));

    for (size_t size = 0; size <= xml.size(); ++size)
    {
        const auto cut = xml.substr (0, size);
        auto endsEarly = block (xml);
        endsEarly.resize (8 + size);

        EXPECT_EQ (throughPortable (block (cut)), throughJucesReader (block (cut))) << size;
        EXPECT_EQ (throughPortable (endsEarly), throughJucesReader (endsEarly)) << size;
    }

    for (size_t at = 0; at < xml.size(); ++at)
    {
        for (const auto c : std::string_view ("<>/&;\"'= ?!-#x[]"))
        {
            auto changed = xml;
            changed[at] = c;
            EXPECT_EQ (throughPortable (block (changed)), throughJucesReader (block (changed))) << at << " '" << c << "': " << changed;
        }
    }
}

// What our LV2 plug-in stores is what JUCE's LV2 build stored, and reads back to the same values.
TEST (PortableStateRead, StateStringsRoundTripLikeJucesLv2Build)
{
    for (const auto& values : { parameters::defaults(), parameters::Values { -12.34f, -3.27f, 42.42f }, parameters::Values { -36.0f, 0.0f, 100.0f } })
    {
        ProcessorRig rig;
        setValues (rig, values);
        juce::MemoryBlock saved;
        rig.processor.getStateInformation (saved);

        const auto written = portable::write (valuesOf (rig));
        const auto text = portable::encodeBase64 (written.data(), written.size());
        EXPECT_EQ (text, saved.toBase64Encoding().toStdString());

        const auto decoded = portable::decodeBase64 (text);
        ASSERT_TRUE (decoded.has_value());
        const auto restored = portable::read (decoded->data(), decoded->size(), startValues);
        EXPECT_TRUE (restored.applied);
        EXPECT_EQ (restored.fault, "");
        EXPECT_EQ (restored.values, valuesOf (rig));
    }
}
