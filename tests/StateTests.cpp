#include "State.h"
#include "core/SavedState.h"
#include "helpers/ProcessorRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using tessel::test::ProcessorRig;

namespace
{
constexpr juce::uint32 magic = tessel::state::blockMagic;

juce::MemoryBlock makeBlock (const juce::String& xml, juce::uint32 magicNumber = magic, std::optional<juce::int32> length = {})
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeInt ((int) magicNumber);
    out.writeInt (length.value_or ((juce::int32) xml.getNumBytesAsUTF8()));
    out.write (xml.toRawUTF8(), xml.getNumBytesAsUTF8());
    out.writeByte (0);
    out.flush();
    return block;
}

juce::String paramsXml (const juce::String& children, const juce::String& tag = "PARAMETERS")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <" + tag + ">" + children + "</" + tag + ">";
}

struct Values
{
    float threshold, gain, air;
    bool operator== (const Values& o) const { return threshold == o.threshold && gain == o.gain && air == o.air; }
};

std::ostream& operator<< (std::ostream& os, const Values& v)
{
    return os << "{" << v.threshold << ", " << v.gain << ", " << v.air << "}";
}

Values valuesOf (ProcessorRig& rig) { return { rig.get (thresholdID), rig.get (gainID), rig.get (airID) }; }

void restore (ProcessorRig& rig, const juce::MemoryBlock& block)
{
    rig.processor.setStateInformation (block.getData(), (int) block.getSize());
}
} // namespace

TEST (SavedState, DefaultBlockIsJucesXmlEnvelopeByteForByte)
{
    ProcessorRig rig;
    juce::MemoryBlock block;
    block.append ("stale", 5);
    rig.processor.getStateInformation (block);

    const juce::String xml = paramsXml ("<PARAM id=\"air\" value=\"0.0\"/><PARAM id=\"gain\" value=\"0.0\"/><PARAM id=\"threshold\" value=\"0.0\"/>");
    const auto expected = makeBlock (xml);
    EXPECT_EQ (block, expected);

    const auto* bytes = static_cast<const juce::uint8*> (block.getData());
    EXPECT_EQ (bytes[0], 0x56);
    EXPECT_EQ (bytes[1], 0x43);
    EXPECT_EQ (bytes[2], 0x32);
    EXPECT_EQ (bytes[3], 0x21);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);
}

TEST (SavedState, RoundTripRestoresEveryValue)
{
    ProcessorRig rig;
    rig.set (thresholdID, -12.5f);
    rig.set (gainID, -3.27f);
    rig.set (airID, 42.0f);
    const auto saved = valuesOf (rig);

    juce::MemoryBlock block;
    rig.processor.getStateInformation (block);

    rig.set (thresholdID, -30.0f);
    rig.set (gainID, 0.0f);
    rig.set (airID, 99.0f);
    restore (rig, block);
    EXPECT_EQ (valuesOf (rig), saved);

    // A second instance (a reopened session) restores the same values too.
    ProcessorRig other;
    restore (other, block);
    EXPECT_EQ (valuesOf (other), saved);
}

// Every kind of block a host may hand back: what is restored, and the fault named. A block that
// cannot be used changes nothing at all; one that can always leaves a child for every parameter.
TEST (SavedState, RestoreCases)
{
    const Values start { -10.0f, -5.0f, 30.0f };
    const auto all = "<PARAM id=\"threshold\" value=\"-20.0\"/><PARAM id=\"gain\" value=\"-7.5\"/><PARAM id=\"air\" value=\"80.0\"/>";
    const auto gain = juce::String ("<PARAM id=\"gain\" value=\"-7.5\"/>");
    const auto gainValue = [] (const juce::String& value)
    { return makeBlock (paramsXml ("<PARAM id=\"gain\" value=\"" + value + "\"/><PARAM id=\"air\" value=\"55\"/>")); };

    // A block whose placeholder bytes are replaced by others that no juce::String would hold.
    const auto withBytes = [] (juce::MemoryBlock block, const char* placeholder, const char* bytes)
    {
        auto* data = static_cast<char*> (block.getData());
        const auto at = std::search (data, data + block.getSize(), placeholder, placeholder + std::strlen (placeholder));
        std::memcpy (at, bytes, std::strlen (bytes));
        return block;
    };

    juce::MemoryBlock eightBytes = makeBlock ("");
    eightBytes.setSize (8);

    // Bytes that are not UTF-8 in the text: JUCE's XML reader would walk past the end of them.
    auto notText = makeBlock (paramsXml (all));
    std::memset (static_cast<char*> (notText.getData()) + 12, 0xff, 40);

    struct Case
    {
        const char* name;
        juce::MemoryBlock block;
        // Empty: restored with no fault. Otherwise the fault's text, or part of it.
        juce::String fault;
        // Not set: refused, nothing changes.
        std::optional<Values> restored;
    };

    const Case cases[] = {
        { "complete block", makeBlock (paramsXml (all)), {}, Values { -20.0f, -7.5f, 80.0f } },
        { "lower-case root", makeBlock (paramsXml (all, "parameters")), {}, Values { -20.0f, -7.5f, 80.0f } },
        { "length beyond the block", makeBlock (paramsXml (all), magic, 100000), {}, Values { -20.0f, -7.5f, 80.0f } },
        { "gain only", makeBlock (paramsXml (gain)), {}, Values { -10.0f, -7.5f, 30.0f } },
        { "out of range", makeBlock (paramsXml ("<PARAM id=\"threshold\" value=\"5\"/><PARAM id=\"air\" value=\"-3\"/>")), {}, Values { 0.0f, -5.0f, 0.0f } },
        { "snapped", makeBlock (paramsXml ("<PARAM id=\"threshold\" value=\"-6.004\"/>")), {}, Values { -6.0f, -5.0f, 30.0f } },
        { "no value gives the default", makeBlock (paramsXml ("<PARAM id=\"gain\"/>")), {}, Values { -10.0f, 0.0f, 30.0f } },
        { "unknown id", makeBlock (paramsXml ("<PARAM id=\"ratio\" value=\"4\"/>")), {}, start },
        // The first child naming a parameter counts, whatever its tag; the value-tree state
        // would otherwise apply the later ones over it, read by JUCE's own number reader.
        { "named twice", makeBlock (paramsXml ("<X id=\"gain\" value=\"-7.5\"/><PARAM id=\"gain\" value=\"-20\"/><PARAM id=\"air\" value=\"55\"/><PARAM id=\"air\" value=\"20abc\"/>")), {}, Values { -10.0f, -7.5f, 55.0f } },
        // Complete character references and text beyond ASCII are read as they stand.
        { "character references", makeBlock (paramsXml ("<PARAM id=\"gain\" value=\"-7&#46;5\"/><PARAM id=\"air\" value=\"5&#x35;\"/>")), {}, Values { -10.0f, -7.5f, 55.0f } },
        { "text beyond ASCII", makeBlock (paramsXml (juce::String::fromUTF8 ("<PARAM id=\"gain\" note=\"na\xc3\xafve \xe2\x82\xac \xf0\x9d\x84\x9e\" value=\"-7.5\"/>"))), {}, Values { -10.0f, -7.5f, 30.0f } },

        // Values that are not numbers keep their setting; an infinite one is limited.
        { "word for a value", gainValue ("loud"), "the value of 'gain' is not a number", Values { -10.0f, -5.0f, 55.0f } },
        { "NaN value", gainValue ("nan"), "the value of 'gain' is not a number", Values { -10.0f, -5.0f, 55.0f } },
        { "infinite value", gainValue ("-inf"), "the value of 'gain' is infinite", Values { -10.0f, -36.0f, 55.0f } },
        { "huge value with spaces", gainValue (" +1e300 "), {}, Values { -10.0f, 0.0f, 55.0f } },

        // Blocks that cannot be used.
        { "8 bytes", eightBytes, "too short", {} },
        { "magic reversed", makeBlock (paramsXml (all), 0x56433221), "does not start with the state header", {} },
        { "length 0", makeBlock (paramsXml (all), magic, 0), "its length field is 0", {} },
        { "length negative", makeBlock (paramsXml (all), magic, -5), "its length field is -5", {} },
        { "not xml", makeBlock ("this is not <xml"), "not well-formed XML", {} },
        { "other root", makeBlock (paramsXml (all, "SETTINGS")), "its root element is <SETTINGS>, not <PARAMETERS>", {} },
        { "text not UTF-8", notText, "not UTF-8", {} },
        // Forms JUCE's own check lets through: its XML writer then saved a name cut short.
        { "overlong UTF-8", withBytes (makeBlock (paramsXml (gain + "<Lxx/>")), "xx", "\xc1\xad"), "not UTF-8", {} },
        { "UTF-8 surrogate", withBytes (makeBlock (paramsXml (gain + "<Lxxx/>")), "xxx", "\xed\xa0\x80"), "not UTF-8", {} },
        { "UTF-8 beyond U+10FFFF", withBytes (makeBlock (paramsXml (gain + "<Lxxxx/>")), "xxxx", "\xf4\x90\x80\x80"), "not UTF-8", {} },
        // JUCE's reader stepped over the end of text that stops inside a hexadecimal reference.
        { "text ends in a reference", makeBlock ("<PARAMETERS>" + gain + "&#X"), "incomplete character reference", {} },
        { "reference without its semicolon", makeBlock (paramsXml (gain + "&#x41 ")), "incomplete character reference", {} },
        { "reference without digits", makeBlock (paramsXml (gain + "&#;")), "incomplete character reference", {} },
        // JUCE's reader parses "&<...;" as elements, in a string that ends inside the hexadecimal
        // reference, and stepped over its end (found by fuzzing).
        { "ampersand before a tag", makeBlock (paramsXml (gain + "&<a>&#x35;")), "ampersand before a '<'", {} },
        // JUCE's XML reader loops for ever on a processing instruction followed by text inside
        // an element (found by fuzzing).
        { "instruction inside an element", makeBlock (paramsXml (gain + "<?x?>y")), "processing instruction", {} },
        { "document type", makeBlock ("<!DOCTYPE a [<!ENTITY b \"c\">]><PARAMETERS>&b;</PARAMETERS>"), "document type", {} },
    };

    for (const auto& [name, block, fault, restored] : cases)
    {
        ProcessorRig rig;
        rig.set (thresholdID, start.threshold);
        rig.set (gainID, start.gain);
        rig.set (airID, start.air);
        const auto before = rig.processor.apvts.copyState().toXmlString();

        const auto result = tessel::state::restore (rig.processor.apvts, block.getData(), block.getSize());
        EXPECT_EQ (result.applied, restored.has_value()) << name;
        EXPECT_TRUE (fault.isEmpty() ? result.fault.isEmpty() : result.fault.contains (fault)) << name << ": " << result.fault;
        EXPECT_EQ (valuesOf (rig), restored.value_or (start)) << name;

        if (! restored.has_value())
        {
            EXPECT_EQ (rig.processor.apvts.copyState().toXmlString(), before) << name;
        }

        const auto tree = rig.processor.apvts.copyState();
        for (const auto& id : { thresholdID, gainID, airID })
            EXPECT_TRUE (tree.getChildWithProperty ("id", id).isValid()) << name << ": " << id;
    }
}

TEST (SavedState, RestoredTreeShapeIsKeptInTheNextSave)
{
    ProcessorRig rig;
    rig.set (thresholdID, -10.0f);
    rig.set (airID, 30.0f);

    // A lower-case root and an unknown child survive; missing parameters are appended in ID order.
    restore (rig, makeBlock (paramsXml ("<PARAM id=\"ratio\" value=\"4\"/><PARAM id=\"gain\" value=\"-7.5\"/>", "parameters")));

    juce::MemoryBlock block;
    rig.processor.getStateInformation (block);
    const auto expected = paramsXml ("<PARAM id=\"ratio\" value=\"4\"/><PARAM id=\"gain\" value=\"-7.5\"/>"
                                     "<PARAM id=\"air\" value=\"30.0\"/><PARAM id=\"threshold\" value=\"-10.0\"/>",
                                     "parameters");
    EXPECT_EQ (block, makeBlock (expected));
}

// A block naming an attribute twice (found by fuzzing): whatever the first restore gave, the
// next save holds exactly that, once, and restores to the same values.
TEST (SavedState, DuplicatedAttributesRestoreAndResaveToTheSameValues)
{
    juce::MemoryBlock finding;
    ASSERT_TRUE (juce::File (TESSEL_FUZZ_DIR "/regressions/fuzz_state_restore/duplicate-value-attribute").loadFileAsData (finding));

    const juce::MemoryBlock cases[] = {
        finding,
        makeBlock (paramsXml ("<PARAM id=\"gain\" value=\"-7.5\" value=\"-20\"/><PARAM id=\"air\" id=\"gain\" value=\"12\" value=\"x\"/>")),
        makeBlock (paramsXml ("<PARAM id=\"threshold\" value=\"nan\" value=\"-6\"/><PARAM id=\"threshold\" value=\"-30\"/>")),
    };

    for (const auto& block : cases)
    {
        ProcessorRig first;
        first.set (thresholdID, -10.0f);
        first.set (gainID, -5.0f);
        first.set (airID, 30.0f);
        restore (first, block);
        const auto applied = valuesOf (first);

        juce::MemoryBlock saved;
        first.processor.getStateInformation (saved);
        juce::String fault;
        const auto xml = tessel::state::parse (saved.getData(), saved.getSize(), fault);
        ASSERT_NE (xml, nullptr) << fault;

        for (auto* child : xml->getChildIterator())
            EXPECT_EQ (child->getNumAttributes(), 2) << child->toString();

        ProcessorRig second;
        restore (second, saved);
        EXPECT_EQ (valuesOf (second), applied);

        juce::MemoryBlock savedAgain;
        second.processor.getStateInformation (savedAgain);
        EXPECT_EQ (savedAgain, saved);
    }
}

// Every input that once made the state fuzzer fail is named; one that is refused changes nothing.
TEST (SavedState, FuzzRegressionsAreNamedAndRefusedOnesChangeNothing)
{
    // Inputs are only ever added: fewer means the folder moved and nothing was checked.
    constexpr int regressionsKept = 6;
    int found = 0;

    for (const auto& entry : juce::RangedDirectoryIterator (juce::File (TESSEL_FUZZ_DIR "/regressions/fuzz_state_restore"), false))
    {
        ++found;
        juce::MemoryBlock block;
        ASSERT_TRUE (entry.getFile().loadFileAsData (block));

        ProcessorRig rig;
        rig.set (gainID, -3.0f);
        const auto restored = tessel::state::restore (rig.processor.apvts, block.getData(), block.getSize());
        EXPECT_TRUE (restored.fault.isNotEmpty()) << entry.getFile().getFileName();

        if (! restored.applied)
        {
            EXPECT_EQ (rig.get (gainID), -3.0f) << entry.getFile().getFileName();
        }
    }

    EXPECT_GE (found, regressionsKept);
}
