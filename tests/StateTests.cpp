// The saved-state block through the JUCE processor: the bytes it writes, what it restores, and the
// one table of restore cases every way in is held to.
#include "formats/juce/State.h"
#include "core/SavedState.h"
#include "helpers/JucesStateReader.h"
#include "helpers/ProcessorRig.h"
#include "helpers/StateBlocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>

using namespace tessel;
using namespace tessel::test;

#ifdef _WIN32
// Read by one restore case, the illegal character at the end of the table.
constexpr bool onWindows = true;
#else
constexpr bool onWindows = false;
#endif

namespace
{
// Stored low byte first: the bytes 0x56 0x43 0x32 0x21 that the default-block test checks are the
// number 0x21324356.
constexpr juce::uint32 magic = state::blockMagic;

// Builds the expected block by hand, so the tests do not check the state writer against itself:
// four bytes of magic, four of length, the UTF-8 text, then a zero byte. The length counts the
// text alone, so 100 bytes of XML make a block of 109 whose length field says 100.
juce::MemoryBlock makeBlock (const juce::String& xml, juce::uint32 magicNumber = magic, std::optional<juce::int32> length = {})
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeInt ((int) magicNumber);
    out.writeInt (length.value_or ((juce::int32) xml.getNumBytesAsUTF8()));
    out.write (xml.toRawUTF8(), xml.getNumBytesAsUTF8());
    out.writeByte (0);
    // The stream may grow the block ahead of what it has written, and flushing trims it to the
    // exact size. That has to happen before the return, since the tests compare whole blocks, size
    // included.
    out.flush();
    return block;
}

// One space follows the declaration, not a line break, because the result is compared with the
// processor's output byte for byte. The children go in as given, so a caller can pass markup that
// repeats an attribute.
juce::String paramsXml (const juce::String& children, const juce::String& tag = "PARAMETERS")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <" + tag + ">" + children + "</" + tag + ">";
}

// Goes in by the call a JUCE host makes, which returns nothing; a test that needs the verdict or
// the fault calls state::restore instead.
void restore (ProcessorRig& rig, const juce::MemoryBlock& block)
{
    rig.processor.setStateInformation (block.getData(), (int) block.getSize());
}
} // namespace

TEST (SavedState, DefaultBlockIsJucesXmlEnvelopeByteForByte)
{
    ProcessorRig rig;
    juce::MemoryBlock block;
    // The block arrives with bytes in it, so a save that appended instead of replacing would fail
    // the comparison below.
    block.append ("stale", 5);
    rig.processor.getStateInformation (block);

    // The children stand in ID order, air before gain before threshold, while parameters::Values
    // lists threshold first.
    const juce::String xml = paramsXml ("<PARAM id=\"air\" value=\"0.0\"/><PARAM id=\"gain\" value=\"0.0\"/><PARAM id=\"threshold\" value=\"0.0\"/>");
    const auto expected = makeBlock (xml);
    EXPECT_EQ (block, expected);

    // makeBlock takes its magic from state::blockMagic, so a change to that constant could pass
    // the comparison above. These literal bytes would catch it.
    const auto* bytes = static_cast<const juce::uint8*> (block.getData());
    EXPECT_EQ (bytes[0], 0x56);
    EXPECT_EQ (bytes[1], 0x43);
    EXPECT_EQ (bytes[2], 0x32);
    EXPECT_EQ (bytes[3], 0x21);
    // Nine bytes are not text: four of magic, four of length and the closing zero.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);
}

TEST (SavedState, RoundTripRestoresEveryValue)
{
    ProcessorRig rig;
    rig.set (thresholdID, -12.5f);
    rig.set (gainID, -3.27f);
    rig.set (airID, 42.0f);
    // Read back from the rig and not written out as constants, so any rounding done by set() is
    // already in the expected values.
    const auto saved = valuesOf (rig);

    juce::MemoryBlock block;
    rig.processor.getStateInformation (block);

    // All three move away from the saved values; without this, a restore that did nothing would
    // pass.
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

namespace
{
// A block can be applied and still carry a fault: a value that is not a number is reported, its
// parameter stays where it was, and the others are restored.
Outcome applied (parameters::Values values, std::string fault = {}) { return { true, values, std::move (fault) }; }
// The values are startValues because a refused block must leave every parameter alone, even when
// some of its children could be read.
Outcome refused (std::string fault) { return { false, startValues, std::move (fault) }; }
} // namespace

// Every kind of block a host may hand back, and what restoring it gives from startValues: the
// values, or a refusal that changes nothing, and the fault named. The JUCE processor and the
// JUCE-free restore give exactly this; so does JUCE's own reader, except where a case says not.
// From the defaults, all three agree with each other too.
TEST (SavedState, RestoreCases)
{
    const auto gain = param ("gain", "-7.5");
    // Each value differs from its start value (-20 from -10, -7.5 from -5, 80 from 30), so a
    // restored parameter cannot be mistaken for one left alone.
    const auto all = param ("threshold", "-20") + gain + param ("air", "80");
    const auto full = params (all);
    // The é takes two bytes, 0xc3 0xa9. The case using this sets the length to the offset of 0xc3
    // plus one, so the text ends between them and is no longer UTF-8.
    const auto accented = params (gain + "<!--\xc3\xa9-->");
    // Air follows the gain under test, so its 55 shows that the restore went on past a gain it
    // could not use.
    const auto gainThenAir = [] (std::string_view value) { return block (params (param ("gain", value) + param ("air", "55"))); };

    // Only the length field changes. A length of 100000 claims more text than follows, and its
    // case expects the text to be read as far as the block goes.
    const auto withLength = [] (const std::string& xml, int32_t length) { return block (xml, length); };
    // Cuts the finished block and leaves the length field as it was. Size 8 keeps the header
    // alone, size 9 adds a single byte of text.
    const auto cutAt = [] (const std::string& xml, size_t size) { auto b = block (xml); b.resize (size); return b; };
    const auto withByte = [] (std::string xml, char byte, size_t at) { xml.insert (at, 1, byte); return block (xml); };
    // The root counts as a level, so 63 inner elements make 64 and are read, while 64 make 65 and
    // are refused. The two cases that use this sit on either side of the limit.
    const auto nested = [&] (int levels)
    {
        std::string inner;
        for (int i = 0; i < levels; ++i)
            inner += "<a>";
        for (int i = 0; i < levels; ++i)
            inner += "</a>";
        return block (params (gain + inner));
    };
    // Bytes 0 to 7 are the header and stay, or the block would be refused before its text was
    // looked at. The overwriting starts four bytes into the text and covers 40 bytes with 0xff, a
    // byte UTF-8 never uses.
    auto notText = block (full);
    std::fill (notText.begin() + 12, notText.begin() + 52, (unsigned char) 0xff);

    struct Case
    {
        const char* name;
        Bytes block;
        // Compared whole, wording of the fault included, so rewording a message in the codec means
        // changing its rows here.
        Outcome expected;
        // JUCE's reader reads the block otherwise (the codec's one rule of its own).
        bool jucesReaderDiffers = false;
    };

    // Values are listed as threshold, gain, air, and a parameter the block does not name keeps its
    // start value: -10, -5 or 30. A child whose value attribute is missing gives the default
    // instead, as gain 0. Limits clamp: threshold 5 becomes 0, gain -inf becomes -36. Steps round:
    // gain -6.004 becomes -6. The reference 4294967342 is 2^32 + 46, which leaves 46, a full stop,
    // and so -7.5. Where both air and gain are bad the fault names air, even if gain comes first
    // in the block.
    const Case cases[] = {
        // The header and the text's extent.
        { "complete", block (full), applied ({ -20.0f, -7.5f, 80.0f }) },
        { "empty", {}, refused ("it is too short to hold one") },
        { "header only", cutAt (full, 8), refused ("it is too short to hold one") },
        { "one byte of text", cutAt (full, 9), refused ("its text is not well-formed XML (tag name missing)") },
        { "magic reversed", block (full, {}, 0x56433221), refused ("it does not start with the state header") },
        { "length 0", withLength (full, 0), refused ("its length field is 0") },
        { "length negative", withLength (full, -5), refused ("its length field is -5") },
        { "length most negative", withLength (full, std::numeric_limits<int32_t>::min()), refused ("its length field is -2147483648") },
        { "length beyond the block", withLength (full, 100000), applied ({ -20.0f, -7.5f, 80.0f }) },
        { "length cuts the text", withLength (full, (int32_t) full.size() - 20), refused ("its text is not well-formed XML (unmatched tags)") },
        { "block cut inside the text", cutAt (full, full.size() - 10), refused ("its text is not well-formed XML (unmatched tags)") },
        { "zero byte inside the text", withByte (full, '\0', full.size() - 30), refused ("its text is not well-formed XML (unmatched tags)") },
        { "no declaration", block ("<PARAMETERS>" + all + "</PARAMETERS>"), applied ({ -20.0f, -7.5f, 80.0f }) },
        // Text that is not UTF-8, or that JUCE's reader cannot survive.
        { "bytes 0xff", notText, refused ("its text is not UTF-8") },
        { "byte 0xff", withByte (full, '\xff', 60), refused ("its text is not UTF-8") },
        { "overlong form", block (params (gain + "<L\xc1\xad/>")), refused ("its text is not UTF-8") },
        { "surrogate", block (params (gain + "<L\xed\xa0\x80/>")), refused ("its text is not UTF-8") },
        { "beyond U+10FFFF", block (params (gain + "<L\xf4\x90\x80\x80/>")), refused ("its text is not UTF-8") },
        { "length cuts a character", withLength (accented, (int32_t) accented.find ('\xc3') + 1), refused ("its text is not UTF-8") },
        { "incomplete hex reference", block ("<PARAMETERS>" + gain + "&#X"), refused ("its XML holds an incomplete character reference") },
        { "reference without its semicolon", block (params (gain + "&#x41 ")), refused ("its XML holds an incomplete character reference") },
        { "reference without digits", block (params (gain + "&#;")), refused ("its XML holds an incomplete character reference") },
        // JUCE's reader parses "&<...;" as elements in a string of its own (found by fuzzing).
        { "ampersand before a tag", block (params (gain + "&<a>&#x35;")), refused ("its XML holds an ampersand before a '<'") },
        { "ampersand before a '<'", block (params (gain + "&<PARAM id=\"air\" value=\"20\"/>;")), refused ("its XML holds an ampersand before a '<'") },
        // JUCE's reader loops for ever on these (found by fuzzing).
        { "instruction after the declaration", block (params (gain + "<?x?>y")), refused ("its XML holds a processing instruction after the declaration") },
        { "instruction before the root", block ("<?xml version=\"1.0\"?><?x?><PARAMETERS>" + gain + "</PARAMETERS>"), refused ("its XML holds a processing instruction after the declaration") },
        { "document type", block ("<!DOCTYPE a [<!ENTITY b \"c\">]><PARAMETERS>&b;</PARAMETERS>"), refused ("its XML declares a document type") },
        { "declaration without its end", block ("<?xml version=\"1.0\" <PARAMETERS>" + gain + "</PARAMETERS>"), refused ("its text is not well-formed XML") },
        { "not XML", block ("this is not <xml"), refused ("its text is not well-formed XML") },
        // The root.
        { "lower-case root", block (params (all, "parameters")), applied ({ -20.0f, -7.5f, 80.0f }) },
        { "mixed-case root", block (params (all, "Parameters")), applied ({ -20.0f, -7.5f, 80.0f }) },
        { "other root", block (params (all, "SETTINGS")), refused ("its root element is <SETTINGS>, not <PARAMETERS>") },
        { "root with a longer name", block (params (all, "PARAMETERSX")), refused ("its root element is <PARAMETERSX>, not <PARAMETERS>") },
        { "empty root", block ("<PARAMETERS/>"), applied ({ -10.0f, -5.0f, 30.0f }) },
        { "root without children", block (params ("")), applied ({ -10.0f, -5.0f, 30.0f }) },
        { "no root", block ("<?xml version=\"1.0\"?> just text"), refused ("its text is not well-formed XML") },
        { "two roots", block ("<PARAMETERS>" + gain + "</PARAMETERS><PARAMETERS>" + param ("air", "20") + "</PARAMETERS>"), applied ({ -10.0f, -7.5f, 30.0f }) },
        { "text after the root", block (params (gain) + " trailing <text"), applied ({ -10.0f, -7.5f, 30.0f }) },
        { "nested as deep as the codec reads", nested (state::portable::maximumElementDepth - 1), applied ({ -10.0f, -7.5f, 30.0f }) },
        // JUCE's reader recurses for every level; the codec refuses the block instead.
        { "nested deeper than the codec reads", nested (state::portable::maximumElementDepth), refused ("its XML nests elements more than 64 deep"), true },
        // Children and their attributes.
        { "gain only", block (params (gain)), applied ({ -10.0f, -7.5f, 30.0f }) },
        { "unknown id", block (params (param ("ratio", "4") + gain)), applied ({ -10.0f, -7.5f, 30.0f }) },
        // The first child naming a parameter counts, whatever its tag; the value-tree state
        // would otherwise apply the later ones over it, read by JUCE's own number reader.
        { "named twice", block (params ("<X id=\"gain\" value=\"-7.5\"/>" + param ("gain", "-20") + param ("air", "55") + param ("air", "20abc"))), applied ({ -10.0f, -7.5f, 55.0f }) },
        { "duplicate children", block (params (gain + param ("gain", "-20") + param ("air", "10") + param ("air", "20abc"))), applied ({ -10.0f, -7.5f, 10.0f }) },
        { "duplicate with a first that is not a number", block (params (param ("gain", "loud") + param ("gain", "-20"))), applied ({ -10.0f, -5.0f, 30.0f }, "the value of 'gain' is not a number") },
        { "nested deeper than a child", block (params ("<G>" + gain + "</G>")), applied ({ -10.0f, -5.0f, 30.0f }) },
        { "no value attribute", block (params ("<PARAM id=\"gain\"/>")), applied ({ -10.0f, 0.0f, 30.0f }) },
        { "value before id", block (params ("<PARAM value=\"-7.5\" id=\"gain\"/>")), applied ({ -10.0f, -7.5f, 30.0f }) },
        { "second id ignored", block (params ("<PARAM id=\"air\" id=\"gain\" value=\"12\"/>")), applied ({ -10.0f, -5.0f, 12.0f }) },
        { "second value ignored", block (params ("<PARAM id=\"gain\" value=\"-7.5\" value=\"-20\"/>")), applied ({ -10.0f, -7.5f, 30.0f }) },
        { "id differs in case", block (params (param ("GAIN", "-7.5"))), applied ({ -10.0f, -5.0f, 30.0f }) },
        { "single quotes", block (params ("<PARAM id='gain' value='-7.5'/>")), applied ({ -10.0f, -7.5f, 30.0f }) },
        { "spaces around '=' and after '<'", block (params ("< PARAM id = \"gain\"\n\tvalue\r\n=\"-7.5\" />")), applied ({ -10.0f, -7.5f, 30.0f }) },
        { "children with children", block (params ("<PARAM id=\"gain\" value=\"-7.5\"><x a=\"1\"/>text</PARAM>" + param ("air", "5"))), applied ({ -10.0f, -7.5f, 5.0f }) },
        { "comments, CDATA and text between", block (params ("<!-- a -->" + gain + " text &amp; <![CDATA[<PARAM id=\"air\" value=\"9\"/>]]> more " + param ("air", "20"))), applied ({ -10.0f, -7.5f, 20.0f }) },
        // Values.
        { "word for a value", gainThenAir ("loud"), applied ({ -10.0f, -5.0f, 55.0f }, "the value of 'gain' is not a number") },
        { "entities in values", block (params (param ("gain", "-7&#46;5") + param ("air", "5&#x35;") + param ("threshold", "&#x2D;8"))), applied ({ -8.0f, -7.5f, 55.0f }) },
        { "named entities", block (params (param ("gain", "&amp;") + param ("air", "&lt;5&gt;") + param ("threshold", "&QUOT;"))), applied ({ -10.0f, -5.0f, 30.0f }, "the value of 'air' is not a number") },
        { "reference in an id", block (params (param ("g&#97;in", "-7.5"))), applied ({ -10.0f, -7.5f, 30.0f }) },
        { "NaN", block (params (param ("gain", "nan") + param ("air", "-NaN") + param ("threshold", "nan(1)"))), applied ({ -10.0f, -5.0f, 30.0f }, "the value of 'air' is not a number") },
        { "infinities", block (params (param ("gain", "-inf") + param ("air", "Infinity") + param ("threshold", "+INF"))), applied ({ 0.0f, -36.0f, 100.0f }, "the value of 'air' is infinite") },
        { "out of range", block (params (param ("threshold", "5") + param ("air", "-3") + param ("gain", "1e39"))), applied ({ 0.0f, 0.0f, 0.0f }) },
        { "huge value with spaces", gainThenAir (" +1e300 "), applied ({ -10.0f, 0.0f, 55.0f }) },
        { "beyond a double", block (params (param ("gain", "1e999") + param ("air", "-1e999"))), applied ({ -10.0f, -5.0f, 30.0f }, "the value of 'air' is not a number") },
        { "below the smallest double", block (params (param ("gain", "1e-400") + param ("air", "4.9e-324"))), applied ({ -10.0f, -5.0f, 0.0f }, "the value of 'gain' is not a number") },
        { "number forms", block (params (param ("gain", " -7.5 ") + param ("air", "+7") + param ("threshold", ".5"))), applied ({ 0.0f, -7.5f, 7.0f }) },
        { "sign twice", block (params (param ("gain", "+-7.5") + param ("air", "--7"))), applied ({ -10.0f, -7.5f, 30.0f }, "the value of 'air' is not a number") },
        { "hexadecimal", block (params (param ("gain", "-0x10") + param ("air", "0x10"))), applied ({ -10.0f, -5.0f, 30.0f }, "the value of 'air' is not a number") },
        { "units after the number", block (params (param ("gain", "-7.5dB") + param ("air", "5 %"))), applied ({ -10.0f, -5.0f, 30.0f }, "the value of 'air' is not a number") },
        { "empty and blank values", block (params (param ("gain", "") + param ("air", " \t\n"))), applied ({ -10.0f, -5.0f, 30.0f }, "the value of 'air' is not a number") },
        { "negative zero and exponents", block (params (param ("gain", "-0") + param ("air", "1E1") + param ("threshold", "-1.2345e1"))), applied ({ -12.34f, 0.0f, 10.0f }) },
        { "between steps", block (params (param ("gain", "-6.004") + param ("air", "63.995") + param ("threshold", "-35.995"))), applied ({ -35.99f, -6.0f, 64.0f }) },
        { "text beyond ASCII", block (params ("<PARAM id=\"gain\" note=\"na\xc3\xafve \xe2\x82\xac \xf0\x9d\x84\x9e\" value=\"-7.5\"/>" + param ("air", "5\xc2\xa0"))), applied ({ -10.0f, -7.5f, 30.0f }, "the value of 'air' is not a number") },
        // Where JUCE's reader is lenient, the restore applies what it hands back.
        { "unknown entity stands for its name", block (params (param ("&gain;", "-7.5"))), applied ({ -10.0f, -7.5f, 30.0f }) },
        { "reference keeps its low 32 bits", block (params (param ("gain", "-7&#4294967342;5"))), applied ({ -10.0f, -7.5f, 30.0f }) },
        { "zero reference adds nothing", block (params (param ("gain", "-&#0;8&#x0;"))), applied ({ -10.0f, -8.0f, 30.0f }) },
        { "reference past U+10FFFF", block (params (param ("gain", "-8&#x110000;") + param ("air", "&#xFFFFFFFF;5"))), applied ({ -10.0f, -5.0f, 30.0f }, "the value of 'air' is not a number") },
        { "reference with too many digits", block (params (param ("gain", "&#0000000000045;7") + param ("air", "&#x000000035;"))), applied ({ -10.0f, -5.0f, 30.0f }, "the value of 'air' is not a number") },
        { "error cleared by an unknown entity", block (params ("<PARAM id=\"gain\" value=\"-7.5\" !/><X a=\"&foo;\"/>")), applied ({ -10.0f, -7.5f, 30.0f }) },
        { "unclosed close tag", block ("<PARAMETERS>" + gain + "</"), applied ({ -10.0f, -7.5f, 30.0f }) },
        { "close tag names another element", block ("<PARAMETERS><PARAM id=\"gain\" value=\"-7.5\"></X>" + param ("air", "9") + "</PARAMETERS>"), applied ({ -10.0f, -7.5f, 9.0f }) },
        { "unmatched tags", block ("<PARAMETERS><PARAM id=\"gain\" value=\"-7.5\"></PARAMETERS>"), refused ("its text is not well-formed XML (unmatched tags)") },
        { "unquoted value", block (params ("<PARAM id=\"gain\" value=-7.5/>")), applied ({ -10.0f, 0.0f, 30.0f }) },
        { "attribute without '='", block (params ("<PARAM id=\"gain\" value/>")), refused ("its text is not well-formed XML (expected '=' after attribute 'value')") },
        { "unmatched quotes", block ("<PARAMETERS><PARAM id=\"gain\" value=\"-7.5/></PARAMETERS>"), refused ("its text is not well-formed XML (unmatched tags)") },
        { "quote at the very end", block ("<PARAMETERS><PARAM id=\"gain\" value=\""), refused ("its text is not well-formed XML (unmatched tags)") },
        { "ampersand without a semicolon", block (params (param ("gain", "-7&5"))), refused ("its text is not well-formed XML (unmatched tags)") },
        { "ampersand without a semicolon in text", block (params (gain + "a & b & c")), refused ("its text is not well-formed XML (unmatched tags)") },
        { "unterminated comment", block (params (gain + "<!-- a")), refused ("its text is not well-formed XML (unmatched tags)") },
        { "unterminated CDATA", block (params (gain + "<![CDATA[ a")), refused ("its text is not well-formed XML (unmatched tags)") },
        { "tag name missing", block (params (gain + "<!ELEMENT x>")), refused ("its text is not well-formed XML (tag name missing)") },
        // JUCE's reader asks the C runtime's iswalnum whether 'é' may be in a name: Windows' says
        // yes (and JUCE then wants an '='), glibc's no. Ours answers as on Linux everywhere.
        { "illegal character", block (params ("<PARAM id=\"gain\" value=\"-7.5\" \xc3\xa9/>")), refused ("its text is not well-formed XML (illegal character found in PARAM: '\xc3\xa9')"),
          onWindows },
    };

    for (const auto& [name, bytes, expected, jucesReaderDiffers] : cases)
    {
        // Both processors are new for each case, so nothing a block leaves in the tree reaches the
        // next one. The first restores with the codec, the second with JUCE's reader.
        ProcessorRig rig, reference;
        // The start values differ from the defaults, so a parameter left alone can be told from
        // one reset to its default.
        setValues (rig, startValues);
        setValues (reference, startValues);
        // Taken after the start values are set, and as the whole tree in text, so a refused block
        // that added, dropped or reordered a child shows up even if the three values still match.
        const auto before = rig.processor.apvts.copyState().toXmlString();

        // Called directly and not through setStateInformation, because this call returns whether
        // the block was applied and which fault it names.
        const auto restored = state::restore (rig.processor.apvts, bytes.data(), bytes.size());
        const auto byJucesReader = jucesReader::restore (reference.processor.apvts, bytes.data(), bytes.size());
        EXPECT_EQ ((Outcome { restored.applied, valuesOf (rig), restored.fault.toStdString() }), expected) << name;
        EXPECT_EQ (throughPortable (bytes), expected) << name;
        // Equality must be the opposite of the flag. The line fails when JUCE's reader strays from
        // an unflagged case, and also when a flagged case begins to agree, so an outdated flag
        // cannot stay in the table.
        EXPECT_EQ ((Outcome { byJucesReader.applied, valuesOf (reference), byJucesReader.fault.toStdString() }) == expected, ! jucesReaderDiffers) << name;

        // The tree left behind is JUCE's reader's, and the codec writes it as JUCE's writer does.
        juce::MemoryBlock saved, savedByJuce, savedFromJucesReader;
        rig.processor.getStateInformation (saved);
        // Writes the same tree as the line above, so a difference between the two lies in the
        // writer and not in the restore.
        jucesReader::write (rig.processor.apvts, savedByJuce);
        jucesReader::write (reference.processor.apvts, savedFromJucesReader);
        EXPECT_EQ (saved, savedByJuce) << name;

        if (! jucesReaderDiffers)
        {
            // Comparing saved bytes covers the shape of the tree as well as the values: the root's
            // tag, unknown children and their order.
            EXPECT_EQ (saved, savedFromJucesReader) << name;
        }

        // A refused block changes nothing at all; an applied one leaves a child for every parameter.
        if (! restored.applied)
        {
            EXPECT_EQ (rig.processor.apvts.copyState().toXmlString(), before) << name;
        }

        // Runs for refused blocks as well. The child is looked up by its id property, so its tag
        // does not matter.
        const auto tree = rig.processor.apvts.copyState();
        for (size_t i = 0; i < parameters::table.size(); ++i)
            EXPECT_TRUE (tree.getChildWithProperty ("id", parameterId (i)).isValid()) << name << ": " << parameters::table[i].id;

        // This pass compares the ways in with each other and not with `expected`, whose untouched
        // values are startValues. An empty root, for instance, gives 0, 0, 0 here and not -10, -5,
        // 30.
        const auto fromDefaults = throughPortable (bytes, parameters::defaults());
        EXPECT_EQ (throughProcessor (bytes, parameters::defaults()), fromDefaults) << name;

        if (! jucesReaderDiffers)
        {
            EXPECT_EQ (throughJucesReader (bytes, parameters::defaults()), fromDefaults) << name;
        }
    }
}

TEST (SavedState, RestoredTreeShapeIsKeptInTheNextSave)
{
    ProcessorRig rig;
    // Threshold and air are missing from the block below and stand away from their defaults, so
    // the children appended for them have to carry the live values.
    rig.set (thresholdID, -10.0f);
    rig.set (airID, 30.0f);

    // A lower-case root and an unknown child survive; missing parameters are appended in ID order.
    restore (rig, makeBlock (paramsXml ("<PARAM id=\"ratio\" value=\"4\"/><PARAM id=\"gain\" value=\"-7.5\"/>", "parameters")));

    juce::MemoryBlock block;
    rig.processor.getStateInformation (block);
    // The restored children keep the block's order and text, so 4 is not rewritten as 4.0. The two
    // absent ones follow, air before threshold.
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
    // Asserted, because without the file the first case would be an empty block and say nothing
    // about duplicates. TESSEL_FUZZ_DIR has to be a string literal, since it is joined to the
    // literal after it.
    ASSERT_TRUE (juce::File (TESSEL_FUZZ_DIR "/regressions/fuzz_state_restore/duplicate-value-attribute").loadFileAsData (finding));

    // The first block written out here repeats value in one child and both id and value in the
    // next. The second puts a number after a nan in one tag, then names threshold again in another
    // child. No expected values are listed: the test requires only that restoring and saving
    // agree.
    const juce::MemoryBlock cases[] = {
        finding,
        makeBlock (paramsXml ("<PARAM id=\"gain\" value=\"-7.5\" value=\"-20\"/><PARAM id=\"air\" id=\"gain\" value=\"12\" value=\"x\"/>")),
        makeBlock (paramsXml ("<PARAM id=\"threshold\" value=\"nan\" value=\"-6\"/><PARAM id=\"threshold\" value=\"-30\"/>")),
    };

    for (const auto& block : cases)
    {
        ProcessorRig first;
        // All three start away from their defaults, so a parameter the block fails to set still
        // gives the save a value that the second rig does not already hold.
        first.set (thresholdID, -10.0f);
        first.set (gainID, -5.0f);
        first.set (airID, 30.0f);
        restore (first, block);
        const auto applied = valuesOf (first);

        juce::MemoryBlock saved;
        first.processor.getStateInformation (saved);
        juce::String fault;
        // JUCE's own reader parses the save, so the check does not rely on the codec reading its
        // own output.
        const auto xml = jucesReader::parse (saved.getData(), saved.getSize(), fault);
        ASSERT_NE (xml, nullptr) << fault;

        // Two means one id and one value; a repeated attribute carried into the save would make it
        // three or more.
        for (auto* child : xml->getChildIterator())
            EXPECT_EQ (child->getNumAttributes(), 2) << child->toString();

        ProcessorRig second;
        restore (second, saved);
        EXPECT_EQ (valuesOf (second), applied);

        juce::MemoryBlock savedAgain;
        second.processor.getStateInformation (savedAgain);
        // The save must be a fixed point: restoring it and saving again gives the same bytes, so a
        // session opened and saved over and over does not drift.
        EXPECT_EQ (savedAgain, saved);
    }
}

// Every input that once made the state fuzzer fail is named; one that is refused changes nothing.
TEST (SavedState, FuzzRegressionsAreNamedAndRefusedOnesChangeNothing)
{
    // Inputs are only ever added: fewer means the folder moved and nothing was checked.
    constexpr int regressionsKept = 6;
    // Counted because a folder that is not there gives an empty iteration, and the loop would pass
    // without running.
    int found = 0;

    // False keeps the iterator in this one folder. The file used by the duplicated-attributes test
    // lives here too, so it must also name a fault.
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File (TESSEL_FUZZ_DIR "/regressions/fuzz_state_restore"), false))
    {
        ++found;
        juce::MemoryBlock block;
        ASSERT_TRUE (entry.getFile().loadFileAsData (block));

        ProcessorRig rig;
        // Away from the default of 0, so a refused block that reset the parameter would show.
        rig.set (gainID, -3.0f);
        const auto restored = tessel::state::restore (rig.processor.apvts, block.getData(), block.getSize());
        // Required whether or not the block was applied, since an applied block can still report a
        // bad value.
        EXPECT_TRUE (restored.fault.isNotEmpty()) << entry.getFile().getFileName();

        if (! restored.applied)
        {
            EXPECT_EQ (rig.get (gainID), -3.0f) << entry.getFile().getFileName();
        }
    }

    // At least and not exactly, so adding an input needs no change here.
    EXPECT_GE (found, regressionsKept);
}
