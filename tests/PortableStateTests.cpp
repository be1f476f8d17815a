// The JUCE-free saved-state block (source/core/SavedState) held to the JUCE path: JUCE's base64,
// the bytes the processor writes, and the values its restore ends up with.
#include "State.h"
#include "core/SavedState.h"
#include "helpers/ProcessorRig.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

using tessel::test::ProcessorRig;
namespace portable = tessel::state::portable;
namespace parameters = tessel::parameters;

namespace
{
using Bytes = std::vector<unsigned char>;

juce::String idOf (size_t index)
{
    const auto id = parameters::table[index].id;
    return { id.data(), id.size() };
}

parameters::Values valuesOf (ProcessorRig& rig)
{
    parameters::Values values {};

    for (size_t i = 0; i < values.size(); ++i)
        values[i] = rig.get (idOf (i));

    return values;
}

void set (ProcessorRig& rig, const parameters::Values& values)
{
    for (size_t i = 0; i < values.size(); ++i)
        rig.set (idOf (i), values[i]);
}

// Legal values away from every default, as a processor holds them (made once JUCE is running).
const parameters::Values& start()
{
    static const auto values = []
    {
        ProcessorRig rig;
        set (rig, { -10.0f, -5.0f, 30.0f });
        return valuesOf (rig);
    }();
    return values;
}

struct Outcome
{
    bool applied;
    parameters::Values values;
    std::string fault;

    bool operator== (const Outcome& o) const { return applied == o.applied && values == o.values && fault == o.fault; }
};

std::ostream& operator<< (std::ostream& os, const Outcome& o)
{
    return os << (o.applied ? "applied" : "refused") << " {" << o.values[0] << ", " << o.values[1] << ", " << o.values[2] << "} \"" << o.fault << "\"";
}

Outcome throughJuce (const Bytes& block, const parameters::Values& current = start())
{
    ProcessorRig rig;
    set (rig, current);
    const auto restored = tessel::state::restore (rig.processor.apvts, block.data(), block.size());
    return { restored.applied, valuesOf (rig), restored.fault.toStdString() };
}

Outcome throughPortable (const Bytes& block, const parameters::Values& current = start())
{
    const auto restored = portable::read (block.data(), block.size(), current);
    return { restored.applied, restored.values, restored.fault };
}

Bytes littleEndian (uint32_t value) { return { (unsigned char) value, (unsigned char) (value >> 8), (unsigned char) (value >> 16), (unsigned char) (value >> 24) }; }

// A block around this text, ended by a zero byte, with the length field given or the text's own.
Bytes block (std::string_view xml, std::optional<int32_t> length = {}, uint32_t magic = tessel::state::blockMagic)
{
    auto bytes = littleEndian (magic);
    const auto lengthField = littleEndian ((uint32_t) length.value_or ((int32_t) xml.size()));
    bytes.insert (bytes.end(), lengthField.begin(), lengthField.end());
    bytes.insert (bytes.end(), xml.begin(), xml.end());
    bytes.push_back (0);
    return bytes;
}

std::string params (std::string_view children, std::string_view tag = "PARAMETERS")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <" + std::string (tag) + ">" + std::string (children) + "</" + std::string (tag) + ">";
}

std::string param (std::string_view id, std::string_view value)
{
    return "<PARAM id=\"" + std::string (id) + "\" value=\"" + std::string (value) + "\"/>";
}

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
        set (rig, values);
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
            rig.set (idOf (index), values[index]);
            juce::MemoryBlock expected;
            rig.processor.getStateInformation (expected);

            const auto written = portable::write (valuesOf (rig));
            ASSERT_EQ (juce::MemoryBlock (written.data(), written.size()), expected) << parameter.id << " step " << k;
        }

        rig.set (idOf (index), parameter.defaultValue);
    }
}

// Sessions saved by earlier versions and every committed input of the state fuzzer.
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
            EXPECT_EQ (throughPortable (bytes), throughJuce (bytes)) << entry.getFile().getFullPathName();
            EXPECT_EQ (throughPortable (bytes, parameters::defaults()), throughJuce (bytes, parameters::defaults())) << entry.getFile().getFullPathName();
            ++files;
        }
    }

    EXPECT_GT (files, 0);
}

TEST (PortableStateRead, AgreesWithTheJucePathOnHandMadeBlocks)
{
    const auto gain = param ("gain", "-7.5");
    const auto all = param ("threshold", "-20") + gain + param ("air", "80");
    const auto full = params (all);
    const auto accented = params (gain + "<!--\xc3\xa9-->");

    const auto withLength = [] (const std::string& xml, int32_t length) { return block (xml, length); };
    const auto cutAt = [] (const std::string& xml, size_t size) { auto b = block (xml); b.resize (size); return b; };
    const auto withByte = [] (std::string xml, char byte, size_t at) { xml.insert (at, 1, byte); return block (xml); };

    const std::pair<const char*, Bytes> cases[] = {
        // The header and the text's extent.
        { "complete", block (full) },
        { "empty", {} },
        { "header only", cutAt (full, 8) },
        { "one byte of text", cutAt (full, 9) },
        { "magic reversed", block (full, {}, 0x56433221) },
        { "length 0", withLength (full, 0) },
        { "length negative", withLength (full, -5) },
        { "length most negative", withLength (full, std::numeric_limits<int32_t>::min()) },
        { "length beyond the block", withLength (full, 100000) },
        { "length cuts the text", withLength (full, (int32_t) full.size() - 20) },
        { "block cut inside the text", cutAt (full, full.size() - 10) },
        { "zero byte inside the text", withByte (full, '\0', full.size() - 30) },
        { "no declaration", block ("<PARAMETERS>" + all + "</PARAMETERS>") },
        // Text that is not UTF-8, or that JUCE's reader cannot survive.
        { "byte 0xff", withByte (full, '\xff', 60) },
        { "overlong form", block (params (gain + "<L\xc1\xad/>")) },
        { "surrogate", block (params (gain + "<L\xed\xa0\x80/>")) },
        { "beyond U+10FFFF", block (params (gain + "<L\xf4\x90\x80\x80/>")) },
        { "length cuts a character", withLength (accented, (int32_t) accented.find ('\xc3') + 1) },
        { "incomplete hex reference", block ("<PARAMETERS>" + gain + "&#X") },
        { "reference without its semicolon", block (params (gain + "&#x41 ")) },
        { "reference without digits", block (params (gain + "&#;")) },
        { "instruction after the declaration", block (params (gain + "<?x?>y")) },
        { "instruction before the root", block ("<?xml version=\"1.0\"?><?x?><PARAMETERS>" + gain + "</PARAMETERS>") },
        { "document type", block ("<!DOCTYPE a [<!ENTITY b \"c\">]><PARAMETERS>&b;</PARAMETERS>") },
        { "declaration without its end", block ("<?xml version=\"1.0\" <PARAMETERS>" + gain + "</PARAMETERS>") },
        // The root.
        { "lower-case root", block (params (all, "parameters")) },
        { "mixed-case root", block (params (all, "Parameters")) },
        { "other root", block (params (all, "SETTINGS")) },
        { "root with a longer name", block (params (all, "PARAMETERSX")) },
        { "empty root", block ("<PARAMETERS/>") },
        { "root without children", block (params ("")) },
        { "no root", block ("<?xml version=\"1.0\"?> just text") },
        { "two roots", block ("<PARAMETERS>" + gain + "</PARAMETERS><PARAMETERS>" + param ("air", "20") + "</PARAMETERS>") },
        { "text after the root", block (params (gain) + " trailing <text") },
        // Children and their attributes.
        { "gain only", block (params (gain)) },
        { "unknown id", block (params (param ("ratio", "4") + gain)) },
        { "duplicate children", block (params (gain + param ("gain", "-20") + param ("air", "10") + param ("air", "20abc"))) },
        { "duplicate with a first that is not a number", block (params (param ("gain", "loud") + param ("gain", "-20"))) },
        { "other tag", block (params ("<X id=\"gain\" value=\"-7.5\"/>" + param ("gain", "-20"))) },
        { "nested deeper than a child", block (params ("<G>" + gain + "</G>")) },
        { "no value attribute", block (params ("<PARAM id=\"gain\"/>")) },
        { "value before id", block (params ("<PARAM value=\"-7.5\" id=\"gain\"/>")) },
        { "second id ignored", block (params ("<PARAM id=\"air\" id=\"gain\" value=\"12\"/>")) },
        { "second value ignored", block (params ("<PARAM id=\"gain\" value=\"-7.5\" value=\"-20\"/>")) },
        { "id differs in case", block (params (param ("GAIN", "-7.5"))) },
        { "single quotes", block (params ("<PARAM id='gain' value='-7.5'/>")) },
        { "spaces around '=' and after '<'", block (params ("< PARAM id = \"gain\"\n\tvalue\r\n=\"-7.5\" />")) },
        { "children with children", block (params ("<PARAM id=\"gain\" value=\"-7.5\"><x a=\"1\"/>text</PARAM>" + param ("air", "5"))) },
        { "comments, CDATA and text between", block (params ("<!-- a -->" + gain + " text &amp; <![CDATA[<PARAM id=\"air\" value=\"9\"/>]]> more " + param ("air", "20"))) },
        // Values.
        { "entities in values", block (params (param ("gain", "-7&#46;5") + param ("air", "5&#x35;") + param ("threshold", "&#x2D;8"))) },
        { "named entities", block (params (param ("gain", "&amp;") + param ("air", "&lt;5&gt;") + param ("threshold", "&QUOT;"))) },
        { "reference in an id", block (params (param ("g&#97;in", "-7.5"))) },
        { "NaN", block (params (param ("gain", "nan") + param ("air", "-NaN") + param ("threshold", "nan(1)"))) },
        { "infinities", block (params (param ("gain", "-inf") + param ("air", "Infinity") + param ("threshold", "+INF"))) },
        { "out of range", block (params (param ("threshold", "5") + param ("air", "-3") + param ("gain", "1e39"))) },
        { "beyond a double", block (params (param ("gain", "1e999") + param ("air", "-1e999"))) },
        { "below the smallest double", block (params (param ("gain", "1e-400") + param ("air", "4.9e-324"))) },
        { "number forms", block (params (param ("gain", " -7.5 ") + param ("air", "+7") + param ("threshold", ".5"))) },
        { "sign twice", block (params (param ("gain", "+-7.5") + param ("air", "--7"))) },
        { "hexadecimal", block (params (param ("gain", "-0x10") + param ("air", "0x10"))) },
        { "units after the number", block (params (param ("gain", "-7.5dB") + param ("air", "5 %"))) },
        { "empty and blank values", block (params (param ("gain", "") + param ("air", " \t\n"))) },
        { "negative zero and exponents", block (params (param ("gain", "-0") + param ("air", "1E1") + param ("threshold", "-1.2345e1"))) },
        { "between steps", block (params (param ("gain", "-6.004") + param ("air", "63.995") + param ("threshold", "-35.995"))) },
        { "text beyond ASCII", block (params ("<PARAM id=\"gain\" note=\"na\xc3\xafve \xe2\x82\xac \xf0\x9d\x84\x9e\" value=\"-7.5\"/>" + param ("air", "5\xc2\xa0"))) },
        // Where JUCE's reader is lenient, the JUCE path applies what it hands back.
        { "unknown entity stands for its name", block (params (param ("&gain;", "-7.5"))) },
        { "ampersand before a '<'", block (params (gain + "&<PARAM id=\"air\" value=\"20\"/>;")) },
        { "reference keeps its low 32 bits", block (params (param ("gain", "-7&#4294967342;5"))) },
        { "zero reference adds nothing", block (params (param ("gain", "-&#0;8&#x0;"))) },
        { "reference past U+10FFFF", block (params (param ("gain", "-8&#x110000;") + param ("air", "&#xFFFFFFFF;5"))) },
        { "reference with too many digits", block (params (param ("gain", "&#0000000000045;7") + param ("air", "&#x000000035;"))) },
        { "error cleared by an unknown entity", block (params ("<PARAM id=\"gain\" value=\"-7.5\" !/><X a=\"&foo;\"/>")) },
        { "unclosed close tag", block ("<PARAMETERS>" + gain + "</") },
        { "close tag names another element", block ("<PARAMETERS><PARAM id=\"gain\" value=\"-7.5\"></X>" + param ("air", "9") + "</PARAMETERS>") },
        { "unmatched tags", block ("<PARAMETERS><PARAM id=\"gain\" value=\"-7.5\"></PARAMETERS>") },
        { "unquoted value", block (params ("<PARAM id=\"gain\" value=-7.5/>")) },
        { "attribute without '='", block (params ("<PARAM id=\"gain\" value/>")) },
        { "unmatched quotes", block ("<PARAMETERS><PARAM id=\"gain\" value=\"-7.5/></PARAMETERS>") },
        { "quote at the very end", block ("<PARAMETERS><PARAM id=\"gain\" value=\"") },
        { "ampersand without a semicolon", block (params (param ("gain", "-7&5"))) },
        { "ampersand without a semicolon in text", block (params (gain + "a & b & c")) },
        { "unterminated comment", block (params (gain + "<!-- a")) },
        { "unterminated CDATA", block (params (gain + "<![CDATA[ a")) },
        { "tag name missing", block (params (gain + "<!ELEMENT x>")) },
        { "illegal character", block (params ("<PARAM id=\"gain\" value=\"-7.5\" \xc3\xa9/>")) },
    };

    for (const auto& [name, bytes] : cases)
    {
        EXPECT_EQ (throughPortable (bytes), throughJuce (bytes)) << name;
        EXPECT_EQ (throughPortable (bytes, parameters::defaults()), throughJuce (bytes, parameters::defaults())) << name;
    }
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

        EXPECT_EQ (throughPortable (block (cut)), throughJuce (block (cut))) << size;
        EXPECT_EQ (throughPortable (endsEarly), throughJuce (endsEarly)) << size;
    }

    for (size_t at = 0; at < xml.size(); ++at)
    {
        for (const auto c : std::string_view ("<>/&;\"'= ?!-#x[]"))
        {
            auto changed = xml;
            changed[at] = c;
            EXPECT_EQ (throughPortable (block (changed)), throughJuce (block (changed))) << at << " '" << c << "': " << changed;
        }
    }
}

// The one place the two may differ: JUCE's reader recurses for every level of nesting, ours
// refuses a block whose elements nest deeper than its limit.
TEST (PortableStateRead, DiffersOnlyOnBlocksNestedBeyondItsLimit)
{
    const auto nested = [] (int levels)
    {
        std::string inner;
        for (int i = 0; i < levels; ++i)
            inner += "<a>";
        for (int i = 0; i < levels; ++i)
            inner += "</a>";
        return block (params (param ("gain", "-7.5") + inner));
    };

    // The root is the first level; its children the second.
    const auto deepest = nested (portable::maximumElementDepth - 1);
    EXPECT_EQ (throughPortable (deepest), throughJuce (deepest));
    EXPECT_TRUE (throughPortable (deepest).applied);

    const auto tooDeep = nested (portable::maximumElementDepth);
    const auto juce = throughJuce (tooDeep);
    const auto ours = throughPortable (tooDeep);
    EXPECT_TRUE (juce.applied);
    EXPECT_FALSE (ours.applied);
    EXPECT_EQ (ours.values, start());
    EXPECT_EQ (ours.fault, "its XML nests elements more than " + std::to_string (portable::maximumElementDepth) + " deep");
}

// What our LV2 plug-in stores is what JUCE's LV2 build stored, and reads back to the same values.
TEST (PortableStateRead, StateStringsRoundTripLikeJucesLv2Build)
{
    for (const auto& values : { parameters::defaults(), parameters::Values { -12.34f, -3.27f, 42.42f }, parameters::Values { -36.0f, 0.0f, 100.0f } })
    {
        ProcessorRig rig;
        set (rig, values);
        juce::MemoryBlock saved;
        rig.processor.getStateInformation (saved);

        const auto written = portable::write (valuesOf (rig));
        const auto text = portable::encodeBase64 (written.data(), written.size());
        EXPECT_EQ (text, saved.toBase64Encoding().toStdString());

        const auto decoded = portable::decodeBase64 (text);
        ASSERT_TRUE (decoded.has_value());
        const auto restored = portable::read (decoded->data(), decoded->size(), start());
        EXPECT_TRUE (restored.applied);
        EXPECT_EQ (restored.fault, "");
        EXPECT_EQ (restored.values, valuesOf (rig));
    }
}
