#include "State.h"
#include "helpers/ProcessorRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using tessel::test::ProcessorRig;

namespace
{
constexpr juce::uint32 magic = 0x21324356;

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

TEST (SavedState, RestoreCases)
{
    const Values start { -10.0f, -5.0f, 30.0f };
    const auto all = "<PARAM id=\"threshold\" value=\"-20.0\"/><PARAM id=\"gain\" value=\"-7.5\"/><PARAM id=\"air\" value=\"80.0\"/>";

    juce::MemoryBlock eightBytes = makeBlock ("");
    eightBytes.setSize (8);

    auto truncated = makeBlock (paramsXml (all), magic, 100000);

    // Bytes that are not UTF-8 in the text: JUCE's XML reader would walk past the end of them.
    auto notText = makeBlock (paramsXml (all));
    std::memset (static_cast<char*> (notText.getData()) + 12, 0xff, 40);

    const std::tuple<const char*, juce::MemoryBlock, Values> cases[] = {
        { "complete block", makeBlock (paramsXml (all)), { -20.0f, -7.5f, 80.0f } },
        { "8 bytes", eightBytes, start },
        { "magic reversed", makeBlock (paramsXml (all), 0x56433221), start },
        { "length 0", makeBlock (paramsXml (all), magic, 0), start },
        { "length negative", makeBlock (paramsXml (all), magic, -5), start },
        { "not xml", makeBlock ("this is not <xml"), start },
        { "other root", makeBlock (paramsXml (all, "SETTINGS")), start },
        { "lower-case root", makeBlock (paramsXml (all, "parameters")), { -20.0f, -7.5f, 80.0f } },
        { "length beyond the block", truncated, { -20.0f, -7.5f, 80.0f } },
        { "text not UTF-8", notText, start },
        // JUCE's XML reader loops for ever on a processing instruction followed by text inside
        // an element (found by fuzzing).
        { "instruction inside an element", makeBlock (paramsXml ("<PARAM id=\"gain\" value=\"-7.5\"/><?x?>y")), start },
        { "gain only", makeBlock (paramsXml ("<PARAM id=\"gain\" value=\"-7.5\"/>")), { -10.0f, -7.5f, 30.0f } },
        { "out of range", makeBlock (paramsXml ("<PARAM id=\"threshold\" value=\"5\"/><PARAM id=\"air\" value=\"-3\"/>")), { 0.0f, -5.0f, 0.0f } },
        { "snapped", makeBlock (paramsXml ("<PARAM id=\"threshold\" value=\"-6.004\"/>")), { -6.0f, -5.0f, 30.0f } },
        { "no value gives the default", makeBlock (paramsXml ("<PARAM id=\"gain\"/>")), { -10.0f, 0.0f, 30.0f } },
        { "unknown id", makeBlock (paramsXml ("<PARAM id=\"ratio\" value=\"4\"/>")), start },
        // The first child naming a parameter counts, whatever its tag; the value-tree state
        // would otherwise apply the later ones over it, read by JUCE's own number reader.
        { "named twice", makeBlock (paramsXml ("<X id=\"gain\" value=\"-7.5\"/><PARAM id=\"gain\" value=\"-20\"/><PARAM id=\"air\" value=\"55\"/><PARAM id=\"air\" value=\"20abc\"/>")), { -10.0f, -7.5f, 55.0f } },
        { "NaN value keeps the setting", makeBlock (paramsXml ("<PARAM id=\"gain\" value=\"nan\"/><PARAM id=\"air\" value=\"55\"/>")), { -10.0f, -5.0f, 55.0f } },
        { "infinite value is limited", makeBlock (paramsXml ("<PARAM id=\"gain\" value=\"-inf\"/>")), { -10.0f, -36.0f, 30.0f } },
        // Complete character references and text beyond ASCII are read as they stand.
        { "character references", makeBlock (paramsXml ("<PARAM id=\"gain\" value=\"-7&#46;5\"/><PARAM id=\"air\" value=\"5&#x35;\"/>")), { -10.0f, -7.5f, 55.0f } },
        { "text beyond ASCII", makeBlock (paramsXml (juce::String::fromUTF8 ("<PARAM id=\"gain\" note=\"na\xc3\xafve \xe2\x82\xac \xf0\x9d\x84\x9e\" value=\"-7.5\"/>"))), { -10.0f, -7.5f, 30.0f } },
    };

    for (const auto& [name, block, expected] : cases)
    {
        ProcessorRig rig;
        rig.set (thresholdID, start.threshold);
        rig.set (gainID, start.gain);
        rig.set (airID, start.air);

        restore (rig, block);
        EXPECT_EQ (valuesOf (rig), expected) << name;

        // Whatever was restored, the tree holds a child for every parameter and saves again.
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

TEST (SavedState, EveryUnusableBlockIsNamedAndChangesNothing)
{
    const auto gain = "<PARAM id=\"gain\" value=\"-7.5\"/>";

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
    auto notText = makeBlock (paramsXml (gain));
    std::memset (static_cast<char*> (notText.getData()) + 12, 0xff, 4);

    const std::pair<juce::MemoryBlock, const char*> cases[] = {
        { eightBytes, "too short" },
        { makeBlock (paramsXml (gain), 0x56433221), "does not start with the state header" },
        { makeBlock (paramsXml (gain), magic, 0), "its length field is 0" },
        { makeBlock (paramsXml (gain), magic, -5), "its length field is -5" },
        { notText, "not UTF-8" },
        // Forms JUCE's own check lets through: its XML writer then saved a name cut short.
        { withBytes (makeBlock (paramsXml (juce::String (gain) + "<Lxx/>")), "xx", "\xc1\xad"), "not UTF-8" },
        { withBytes (makeBlock (paramsXml (juce::String (gain) + "<Lxxx/>")), "xxx", "\xed\xa0\x80"), "not UTF-8" },
        { withBytes (makeBlock (paramsXml (juce::String (gain) + "<Lxxxx/>")), "xxxx", "\xf4\x90\x80\x80"), "not UTF-8" },
        // JUCE's reader stepped over the end of text that stops inside a hexadecimal reference.
        { makeBlock ("<PARAMETERS>" + juce::String (gain) + "&#X"), "incomplete character reference" },
        { makeBlock (paramsXml (juce::String (gain) + "&#x41 ")), "incomplete character reference" },
        { makeBlock (paramsXml (juce::String (gain) + "&#;")), "incomplete character reference" },
        // JUCE's reader parses "&<...;" as elements, in a string that ends inside the hexadecimal
        // reference, and stepped over its end (found by fuzzing).
        { makeBlock (paramsXml (juce::String (gain) + "&<a>&#x35;")), "ampersand before a '<'" },
        { makeBlock (paramsXml (juce::String (gain) + "<?x?>y")), "processing instruction" },
        { makeBlock ("<!DOCTYPE a [<!ENTITY b \"c\">]><PARAMETERS>&b;</PARAMETERS>"), "document type" },
        { makeBlock ("this is not <xml"), "not well-formed XML" },
        { makeBlock (paramsXml (gain, "SETTINGS")), "its root element is <SETTINGS>, not <PARAMETERS>" },
    };

    for (const auto& [block, fault] : cases)
    {
        ProcessorRig rig;
        rig.set (gainID, -3.0f);
        const auto tree = rig.processor.apvts.copyState().toXmlString();

        const auto restored = tessel::state::restore (rig.processor.apvts, block.getData(), block.getSize());
        EXPECT_FALSE (restored.applied) << fault;
        EXPECT_TRUE (restored.fault.contains (fault)) << restored.fault;
        EXPECT_EQ (rig.get (gainID), -3.0f) << fault;
        EXPECT_EQ (rig.processor.apvts.copyState().toXmlString(), tree) << fault;
    }
}

TEST (SavedState, ValuesThatAreNotNumbersAreNamedAndKeepTheirSetting)
{
    for (const auto& [value, fault, expected] : { std::tuple { "loud", "the value of 'gain' is not a number", -3.0f },
                                                  std::tuple { "nan", "the value of 'gain' is not a number", -3.0f },
                                                  std::tuple { "-inf", "the value of 'gain' is infinite", -36.0f },
                                                  std::tuple { " +1e300 ", "", 0.0f } })
    {
        ProcessorRig rig;
        rig.set (gainID, -3.0f);
        const auto block = makeBlock (paramsXml ("<PARAM id=\"gain\" value=\"" + juce::String (value) + "\"/><PARAM id=\"air\" value=\"55\"/>"));

        const auto restored = tessel::state::restore (rig.processor.apvts, block.getData(), block.getSize());
        EXPECT_TRUE (restored.applied) << value;
        EXPECT_EQ (restored.fault, fault) << value;
        EXPECT_EQ (rig.get (gainID), expected) << value;
        EXPECT_EQ (rig.get (airID), 55.0f) << value;
    }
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
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File (TESSEL_FUZZ_DIR "/regressions/fuzz_state_restore"), false))
    {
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
}
