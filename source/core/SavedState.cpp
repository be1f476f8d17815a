#include "SavedState.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace tessel::state::portable
{
namespace
{
constexpr uint32_t magicNumber = 0x21324356; // JUCE's XML state envelope
constexpr size_t headerBytes = 8;
// Far beyond any block of three parameters; a decoded count above it is not ours.
constexpr size_t largestBlock = 1 << 20;
constexpr char base64Alphabet[] = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";

uint32_t littleEndian (const unsigned char* p) { return (uint32_t) p[0] | (uint32_t) p[1] << 8 | (uint32_t) p[2] << 16 | (uint32_t) p[3] << 24; }

// A double as JUCE's var writes one: one decimal for whole numbers, otherwise a number of
// decimals that shrinks as the magnitude grows, trailing zeros dropped. Values of the three
// parameters never reach JUCE's exponent forms (beyond a million or within 1e-5 of zero, but 0).
std::string writeDouble (double value)
{
    char text[64];
    const auto magnitude = std::abs (value);

    if (value == 0.0)
        return "0.0";

    if ((double) (int) value == value)
    {
        std::snprintf (text, sizeof text, "%.1f", value);
        return text;
    }

    const auto decimals = magnitude < 1.0e-4 ? 20 : magnitude < 1.0e-3 ? 19 : magnitude < 1.0e-2 ? 18 : magnitude < 1.0e-1 ? 17
                        : magnitude < 1.0 ? 16 : magnitude < 1.0e1 ? 15 : magnitude < 1.0e2 ? 14 : magnitude < 1.0e3 ? 13
                        : magnitude < 1.0e4 ? 12 : magnitude < 1.0e5 ? 11 : 10;
    std::snprintf (text, sizeof text, "%.*f", decimals, value);
    std::string s (text);

    // The C library writes with the locale's separator; the block always has a point.
    for (auto& c : s)
        if (c == ',')
            c = '.';

    while (s.size() > 2 && s.back() == '0' && s[s.size() - 2] != '.')
        s.pop_back();

    return s;
}

//==============================================================================
// Well-formed UTF-8 as RFC 3629 defines it: no overlong forms, no surrogates, nothing past U+10FFFF.
bool isWellFormedUtf8 (std::string_view text)
{
    const auto byte = [&] (size_t i) { return static_cast<unsigned char> (text[i]); };
    const auto inRange = [&] (size_t i, unsigned low, unsigned high) { return i < text.size() && byte (i) >= low && byte (i) <= high; };

    for (size_t i = 0; i < text.size();)
    {
        const auto lead = byte (i);
        size_t length = 1;

        if (lead <= 0x7f)
            length = 1;
        else if (lead >= 0xc2 && lead <= 0xdf)
            length = 2;
        else if (lead >= 0xe0 && lead <= 0xef)
            length = 3;
        else if (lead >= 0xf0 && lead <= 0xf4)
            length = 4;
        else
            return false;

        if (length > 1)
        {
            const auto low = lead == 0xe0 ? 0xa0u : lead == 0xf0 ? 0x90u : 0x80u;
            const auto high = lead == 0xed ? 0x9fu : lead == 0xf4 ? 0x8fu : 0xbfu;

            if (! inRange (i + 1, low, high))
                return false;

            for (size_t k = 2; k < length; ++k)
                if (! inRange (i + k, 0x80, 0xbf))
                    return false;
        }

        i += length;
    }

    return true;
}

bool equalsIgnoringCase (std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;

    for (size_t i = 0; i < a.size(); ++i)
    {
        const auto lower = [] (char c) { return c >= 'A' && c <= 'Z' ? (char) (c - 'A' + 'a') : c; };

        if (lower (a[i]) != lower (b[i]))
            return false;
    }

    return true;
}

void appendUtf8 (std::string& out, uint32_t code)
{
    if (code < 0x80)
        out += (char) code;
    else if (code < 0x800)
        out += { (char) (0xc0 | code >> 6), (char) (0x80 | (code & 0x3f)) };
    else if (code < 0x10000)
        out += { (char) (0xe0 | code >> 12), (char) (0x80 | ((code >> 6) & 0x3f)), (char) (0x80 | (code & 0x3f)) };
    else
        out += { (char) (0xf0 | code >> 18), (char) (0x80 | ((code >> 12) & 0x3f)), (char) (0x80 | ((code >> 6) & 0x3f)), (char) (0x80 | (code & 0x3f)) };
}

struct Element
{
    std::string tag;
    std::vector<std::pair<std::string, std::string>> attributes;

    const std::string* attribute (std::string_view name) const
    {
        for (const auto& [key, value] : attributes)
            if (key == name)
                return &value;

        return nullptr;
    }
};

// Just enough XML for a state block, and strict about it: the declaration, comments, one root
// element whose children's attributes are kept, nested elements, text and CDATA between them.
// Anything else, or a document that does not close, is refused. Depth and size are bounded by
// the text, which is read once, front to back.
class Reader
{
public:
    explicit Reader (std::string_view t) : text (t) {}

    bool parse (Element& root, std::vector<Element>& children, std::string& fault)
    {
        skipProlog();

        if (! startsWith ("<") || startsWith ("</") || startsWith ("<!") || startsWith ("<?"))
            return fail (fault, "it holds no XML element");

        if (! readElement (root, &children, 0))
            return fail (fault, error.empty() ? "its text is not well-formed XML" : "its text is not well-formed XML (" + error + ")");

        skipMisc();

        if (at < text.size())
            return fail (fault, "its text is not well-formed XML (text after the root element)");

        return true;
    }

private:
    static bool fail (std::string& fault, std::string what)
    {
        fault = std::move (what);
        return false;
    }

    bool startsWith (std::string_view s) const { return text.substr (at, s.size()) == s; }
    static bool isSpace (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    static bool isNameChar (char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == ':' || c == '.' || (unsigned char) c >= 0x80; }

    void skipSpace()
    {
        while (at < text.size() && isSpace (text[at]))
            ++at;
    }

    bool skipPast (std::string_view end)
    {
        const auto found = text.find (end, at);

        if (found == std::string_view::npos)
            return false;

        at = found + end.size();
        return true;
    }

    void skipMisc()
    {
        for (;;)
        {
            skipSpace();

            if (startsWith ("<!--"))
            {
                if (! skipPast ("-->"))
                    at = text.size() + 1;
            }
            else
                return;
        }
    }

    void skipProlog()
    {
        skipSpace();

        if (startsWith ("<?xml") && skipPast ("?>"))
            skipMisc();
        else
            skipMisc();
    }

    std::string readName()
    {
        const auto start = at;

        while (at < text.size() && isNameChar (text[at]))
            ++at;

        return std::string (text.substr (start, at - start));
    }

    // Entity and character references resolved; false for one that is unknown or unfinished.
    bool readReferenced (std::string_view raw, std::string& out)
    {
        for (size_t i = 0; i < raw.size(); ++i)
        {
            if (raw[i] != '&')
            {
                out += raw[i];
                continue;
            }

            const auto end = raw.find (';', i);

            if (end == std::string_view::npos)
                return false;

            const auto name = raw.substr (i + 1, end - i - 1);
            i = end;

            if (name == "amp") out += '&';
            else if (name == "lt") out += '<';
            else if (name == "gt") out += '>';
            else if (name == "quot") out += '"';
            else if (name == "apos") out += '\'';
            else if (name.size() > 1 && name[0] == '#')
            {
                const auto hex = name[1] == 'x' || name[1] == 'X';
                const auto digits = name.substr (hex ? 2 : 1);
                uint32_t code = 0;
                const auto [end2, err] = std::from_chars (digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);

                if (digits.empty() || err != std::errc() || end2 != digits.data() + digits.size() || code == 0 || code > 0x10ffff
                    || (code >= 0xd800 && code <= 0xdfff))
                    return false;

                appendUtf8 (out, code);
            }
            else
                return false;
        }

        return true;
    }

    bool readElement (Element& element, std::vector<Element>* children, int depth)
    {
        if (depth > 64)
            return (error = "too deeply nested", false);

        ++at; // '<'
        element.tag = readName();

        if (element.tag.empty())
            return (error = "an element without a name", false);

        for (;;)
        {
            const auto before = at;
            skipSpace();

            if (at >= text.size())
                return (error = "unexpected end of input", false);

            if (startsWith ("/>"))
            {
                at += 2;
                return true;
            }

            if (text[at] == '>')
            {
                ++at;
                break;
            }

            if (at == before)
                return (error = "no space between attributes", false);

            auto name = readName();
            skipSpace();

            if (name.empty() || at >= text.size() || text[at] != '=')
                return (error = "an attribute without a value", false);

            ++at;
            skipSpace();

            if (at >= text.size() || (text[at] != '"' && text[at] != '\''))
                return (error = "an attribute value without quotes", false);

            const auto quote = text[at++];
            const auto end = text.find (quote, at);

            if (end == std::string_view::npos)
                return (error = "an attribute value that does not end", false);

            std::string value;
            const auto raw = text.substr (at, end - at);

            if (raw.find ('<') != std::string_view::npos || ! readReferenced (raw, value))
                return (error = "a malformed attribute value", false);

            at = end + 1;

            // As JUCE's value tree answers for an attribute named twice: the first.
            if (element.attribute (name) == nullptr)
                element.attributes.emplace_back (std::move (name), std::move (value));
        }

        // Content: text, CDATA, comments and child elements, up to the matching end tag.
        for (;;)
        {
            const auto next = text.find ('<', at);

            if (next == std::string_view::npos)
                return (error = "unexpected end of input", false);

            std::string ignored;

            if (! readReferenced (text.substr (at, next - at), ignored))
                return (error = "a malformed reference in text", false);

            at = next;

            if (startsWith ("<!--"))
            {
                if (! skipPast ("-->"))
                    return (error = "a comment that does not end", false);
            }
            else if (startsWith ("<![CDATA["))
            {
                if (! skipPast ("]]>"))
                    return (error = "a CDATA section that does not end", false);
            }
            else if (startsWith ("</"))
            {
                at += 2;
                const auto name = readName();
                skipSpace();

                if (name != element.tag || at >= text.size() || text[at] != '>')
                    return (error = "an end tag that does not match", false);

                ++at;
                return true;
            }
            else if (startsWith ("<!") || startsWith ("<?"))
                return (error = "markup that a state never holds", false);
            else
            {
                Element child;

                if (! readElement (child, nullptr, depth + 1))
                    return false;

                if (children != nullptr)
                    children->push_back (std::move (child));
            }
        }
    }

    std::string_view text;
    size_t at = 0;
    std::string error;
};

// Hosts may have set a locale whose decimal separator is a comma: numbers are read without it.
std::optional<double> readNumber (std::string_view text)
{
    while (! text.empty() && (text.front() == ' ' || (text.front() >= '\t' && text.front() <= '\r')))
        text.remove_prefix (1);

    while (! text.empty() && (text.back() == ' ' || (text.back() >= '\t' && text.back() <= '\r')))
        text.remove_suffix (1);

    if (! text.empty() && text.front() == '+')
        text.remove_prefix (1);

    double value = 0.0;
    const auto [end, error] = std::from_chars (text.data(), text.data() + text.size(), value);

    if (text.empty() || end != text.data() + text.size() || std::isnan (value))
        return std::nullopt;

    if (error == std::errc::result_out_of_range)
    {
        // Too large is still a number someone wrote (it lands on the range's end), too small is zero.
        const auto exponent = text.find_first_of ("eE");
        const auto tiny = exponent != std::string_view::npos && exponent + 1 < text.size() && text[exponent + 1] == '-';
        return tiny ? 0.0 : (text.front() == '-' ? -HUGE_VAL : HUGE_VAL);
    }

    if (error != std::errc())
        return std::nullopt;

    return value;
}
} // namespace

//==============================================================================
std::string encodeBase64 (const void* data, size_t size)
{
    const auto* bytes = static_cast<const unsigned char*> (data);
    auto text = std::to_string (size) + ".";
    const auto numChars = (size * 8 + 5) / 6;

    for (size_t i = 0; i < numChars; ++i)
    {
        const auto bit = i * 6;
        const auto byte = bit / 8, shift = bit % 8;
        unsigned value = bytes[byte] >> shift;

        if (shift > 2 && byte + 1 < size)
            value |= (unsigned) bytes[byte + 1] << (8 - shift);

        text += base64Alphabet[value & 0x3f];
    }

    return text;
}

std::optional<std::vector<unsigned char>> decodeBase64 (std::string_view text)
{
    const auto dot = text.find ('.');

    if (dot == std::string_view::npos || dot == 0)
        return std::nullopt;

    size_t size = 0;
    const auto [end, error] = std::from_chars (text.data(), text.data() + dot, size);

    if (error != std::errc() || end != text.data() + dot || size > largestBlock)
        return std::nullopt;

    std::vector<unsigned char> bytes (size, 0);
    size_t bit = 0;

    for (auto c : text.substr (dot + 1))
    {
        if (c == '\0')
            break;

        const auto* found = std::strchr (base64Alphabet, c);

        // JUCE's reader steps over characters outside its alphabet.
        if (found == nullptr)
            continue;

        const auto value = (unsigned) (found - base64Alphabet);

        for (unsigned k = 0; k < 6; ++k, ++bit)
            if (bit / 8 < size && ((value >> k) & 1) != 0)
                bytes[bit / 8] = (unsigned char) (bytes[bit / 8] | 1u << (bit % 8));

        if (bit / 8 >= size)
            break;
    }

    return bytes;
}

std::vector<unsigned char> write (const parameters::Values& values)
{
    // The value tree lists its children in ID order: air, gain, threshold.
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS>";

    for (const auto index : { parameters::air, parameters::gain, parameters::threshold })
        xml += "<PARAM id=\"" + std::string (parameters::table[(size_t) index].id) + "\" value=\""
             + writeDouble ((double) values[(size_t) index]) + "\"/>";

    xml += "</PARAMETERS>";

    // The text, then one zero byte.
    std::vector<unsigned char> block (headerBytes + xml.size() + 1, 0);
    const auto length = (uint32_t) xml.size();

    for (size_t i = 0; i < 4; ++i)
    {
        block[i] = (unsigned char) (magicNumber >> (8 * i));
        block[i + 4] = (unsigned char) (length >> (8 * i));
    }

    std::memcpy (block.data() + headerBytes, xml.data(), xml.size());
    return block;
}

Result read (const void* data, size_t size, const parameters::Values& current)
{
    Result result;
    result.values = current;
    const auto* bytes = static_cast<const unsigned char*> (data);

    if (data == nullptr || size <= headerBytes)
        return result.fault = "it is too short to hold one", result;

    if (littleEndian (bytes) != magicNumber)
        return result.fault = "it does not start with the state header", result;

    const auto length = (int32_t) littleEndian (bytes + 4);

    if (length <= 0)
        return result.fault = "its length field is " + std::to_string (length), result;

    // A length beyond the block is no error: the text ends with the block.
    std::string_view text (reinterpret_cast<const char*> (bytes) + headerBytes, std::min ((size_t) length, size - headerBytes));
    text = text.substr (0, text.find ('\0'));

    if (! isWellFormedUtf8 (text))
        return result.fault = "its text is not UTF-8", result;

    if (text.find ("<!DOCTYPE") != std::string_view::npos)
        return result.fault = "its XML declares a document type", result;

    Element root;
    std::vector<Element> children;

    if (! Reader (text).parse (root, children, result.fault))
        return result;

    if (! equalsIgnoringCase (root.tag, "PARAMETERS"))
        return result.fault = "its root element is <" + root.tag + ">, not <PARAMETERS>", result;

    for (size_t i = 0; i < parameters::table.size(); ++i)
    {
        const auto& spec = parameters::table[i];
        const Element* child = nullptr;

        // Named twice, the value tree state ends on the last child naming the parameter.
        for (const auto& c : children)
            if (const auto* id = c.attribute ("id"); id != nullptr && *id == spec.id)
                child = &c;

        // A block that lacks a parameter leaves it where it is rather than at its default.
        if (child == nullptr)
            continue;

        const auto* value = child->attribute ("value");

        if (value == nullptr)
        {
            result.values[i] = spec.defaultValue;
            continue;
        }

        const auto number = readNumber (*value);

        if (! number)
        {
            if (result.fault.empty())
                result.fault = "the value of '" + std::string (spec.id) + "' is not a number";

            continue;
        }

        if (! std::isfinite (*number) && result.fault.empty())
            result.fault = "the value of '" + std::string (spec.id) + "' is infinite";

        const auto limited = std::isfinite (*number) ? std::min ((double) spec.maximum, std::max ((double) spec.minimum, *number))
                                                     : (*number > 0 ? (double) spec.maximum : (double) spec.minimum);
        result.values[i] = spec.apply ((float) limited, current[i]);
    }

    result.applied = true;
    return result;
}
} // namespace tessel::state::portable
