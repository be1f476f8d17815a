#include "SavedState.h"

#include "NumberText.h"
#include "TextGuards.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tessel::state::portable
{
namespace
{
constexpr size_t headerBytes = 8;
constexpr std::string_view rootTag = "PARAMETERS";

//==============================================================================
// Base64

constexpr char base64Alphabet[] = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
constexpr char firstBase64Character = '+', lastBase64Character = 'z';

// Six bits for each character from '+' to 'z': its place in the alphabet, or zero for those
// outside it (which JUCE reads as zero bits too).
constexpr std::array<unsigned char, lastBase64Character - firstBase64Character + 1> base64Values = []
{
    std::array<unsigned char, lastBase64Character - firstBase64Character + 1> values {};

    for (unsigned char i = 0; i < 64; ++i)
        values[static_cast<size_t> (base64Alphabet[i] - firstBase64Character)] = i;

    return values;
}();

// Six bits from `bit` on, lowest first, with zeros past the end (JUCE's getBitRange).
unsigned sixBits (const unsigned char* bytes, size_t size, size_t bit)
{
    const auto byte = bit / 8;
    const unsigned low = byte < size ? bytes[byte] : 0u;
    const unsigned high = byte + 1 < size ? bytes[byte + 1] : 0u;
    return ((low | (high << 8)) >> (bit % 8)) & 0x3fu;
}

//==============================================================================
// Numbers as juce::var writes a double (serialiseDouble in juce_String.cpp), without a locale.

std::string fixedDecimals (double value, int places, std::chars_format format)
{
    // Enough for any value serialiseDouble writes in fixed form (below 1e6 in magnitude, at most
    // 20 decimals) and for 15 decimals in scientific form.
    char buffer[64];
#if defined(__cpp_lib_to_chars)
    const auto [end, error] = std::to_chars (buffer, buffer + sizeof (buffer), value, format, places);
    return error == std::errc() ? std::string (buffer, end) : std::string();
#else
    // Without floating-point to_chars (emscripten's library, for the web page): to_chars with a
    // precision is defined as printf's conversion in the C locale, the only locale there.
    const auto length = std::snprintf (buffer, sizeof (buffer), format == std::chars_format::fixed ? "%.*f" : "%.*e", places, value);
    return length > 0 && static_cast<size_t> (length) < sizeof (buffer) ? std::string (buffer, static_cast<size_t> (length)) : std::string();
#endif
}

// JUCE's trimming of zeros from the end of the decimals and from the exponent, step for step.
std::string reduceLengthOfFloatString (const std::string& input)
{
    const size_t start = 0, end = input.size();

    if (end < 2)
        return input;

    auto trimStart = end, trimEnd = end, exponentTrimStart = end, exponentTrimEnd = end;
    char currentChar = '\0';

    for (auto c = end - 1; c > start; --c)
    {
        currentChar = input[c];

        if (currentChar == '0' && c + 1 == trimStart)
        {
            --trimStart;
        }
        else if (currentChar == '.')
        {
            if (trimStart == c + 1 && trimStart != end && input[trimStart] == '0')
                ++trimStart;

            break;
        }
        else if (currentChar == 'e' || currentChar == 'E')
        {
            auto next = c + 1;

            if (next != end)
            {
                if (input[next] == '-')
                    ++next;

                exponentTrimStart = next;

                if (next != end && input[next] == '+')
                    ++next;

                exponentTrimEnd = next;
            }

            while (next != end && input[next++] == '0')
                exponentTrimEnd = next;

            if (exponentTrimEnd == end)
                exponentTrimStart = c;

            trimStart = c;
            trimEnd = trimStart;
        }
    }

    if ((trimStart != trimEnd && currentChar == '.') || exponentTrimStart != exponentTrimEnd)
    {
        if (trimStart == trimEnd)
            return input.substr (0, exponentTrimStart) + input.substr (exponentTrimEnd);

        if (exponentTrimStart == exponentTrimEnd)
            return input.substr (0, trimStart) + input.substr (trimEnd);

        if (trimEnd == exponentTrimStart)
            return input.substr (0, trimStart) + input.substr (exponentTrimEnd);

        return input.substr (0, trimStart) + input.substr (trimEnd, exponentTrimStart - trimEnd) + input.substr (exponentTrimEnd);
    }

    return input;
}

// For finite values (the parameters never hold others).
std::string serialiseDouble (double input)
{
    const auto absInput = std::abs (input);

    if (absInput >= 1.0e6 || absInput <= 1.0e-5)
        return reduceLengthOfFloatString (fixedDecimals (input, 15, std::chars_format::scientific));

    if (static_cast<double> (static_cast<int> (input)) == input)
        return fixedDecimals (input, 1, std::chars_format::fixed);

    const auto places = [absInput]
    {
        if (absInput < 1.0)
        {
            if (absInput >= 1.0e-3)
            {
                if (absInput >= 1.0e-1) return 16;
                if (absInput >= 1.0e-2) return 17;
                return 18;
            }

            if (absInput >= 1.0e-4) return 19;
            return 20;
        }

        if (absInput < 1.0e3)
        {
            if (absInput < 1.0e1) return 15;
            if (absInput < 1.0e2) return 14;
            return 13;
        }

        if (absInput < 1.0e4) return 12;
        if (absInput < 1.0e5) return 11;
        return 10;
    }();

    return reduceLengthOfFloatString (fixedDecimals (input, places, std::chars_format::fixed));
}

//==============================================================================
// The parameters in the order JUCE's value-tree state keeps them: by ID.

std::array<size_t, parameters::table.size()> idOrder()
{
    std::array<size_t, parameters::table.size()> order {};

    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;

    std::sort (order.begin(), order.end(), [] (size_t a, size_t b) { return parameters::table[a].id < parameters::table[b].id; });
    return order;
}

float defaultOf (const parameters::Parameter& parameter) { return parameter.apply (parameter.defaultValue, parameter.defaultValue); }

//==============================================================================
// The guards the JUCE path puts in front of JUCE's XML reader are in TextGuards.h, shared with it.

//==============================================================================
// JUCE's XML reader (juce_XmlDocument.cpp), followed step for step on text that has passed the
// guards, as it behaves in the C locale: only ASCII counts as white space, as a letter in a name
// and for case. Where it is lenient (unquoted values end the tag, any close tag closes, a later
// lenient error clears an earlier fatal one, an unknown entity stands for its name), so is this,
// because the JUCE path applies whatever it hands back. Unlike it, every read is bounded by the
// text, searches remember what they found (JUCE's rescan the rest of the text, so runs of '&'
// take quadratic time), and nesting is limited.

bool isSpace (char32_t c) { return c == ' ' || (c >= 0x09 && c <= 0x0d); }

bool isNameCharacter (char32_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == ':' || c == '.';
}

char32_t toUpper (char32_t c) { return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c; }

int hexDigitValue (char32_t c)
{
    if (c >= '0' && c <= '9') return static_cast<int> (c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int> (c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<int> (c - 'A' + 10);
    return -1;
}

// A character as JUCE's string writes it into UTF-8, for any 32-bit value a character reference
// can give (past U+10FFFF too); zero adds nothing, as it ends JUCE's string.
void appendCharacter (std::string& text, uint32_t c)
{
    if (c == 0)
        return;

    if (c < 0x80)
    {
        text += static_cast<char> (c);
        return;
    }

    int numExtraBytes = c >= 0x10000 ? 3 : (c >= 0x800 ? 2 : 1);
    text += static_cast<char> ((0xffu << (7 - numExtraBytes)) | (c >> (numExtraBytes * 6)));

    while (--numExtraBytes >= 0)
        text += static_cast<char> (0x80u | (0x3fu & (c >> (numExtraBytes * 6))));
}

// Characters of well-formed UTF-8, read in place at byte positions. Reading at or past the end
// gives 0 (JUCE's terminator), and moving past the end stays there.
class Text
{
public:
    explicit Text (std::string_view t) : bytes (t) {}

    std::string_view bytes;

    char32_t at (size_t p) const
    {
        if (p >= bytes.size())
            return 0;

        const auto lead = byteAt (p);
        const auto length = sequenceLength (lead);

        if (length == 1)
            return lead;

        char32_t c = lead & (0x7fu >> length);

        for (size_t k = 1; k < length; ++k)
            c = (c << 6) | (byteAt (p + k) & 0x3fu);

        return c;
    }

    size_t next (size_t p) const { return p >= bytes.size() ? bytes.size() : std::min (bytes.size(), p + sequenceLength (byteAt (p))); }

    size_t previous (size_t p) const
    {
        if (p == 0)
            return 0;

        do
            --p;
        while (p > 0 && (byteAt (p) & 0xc0u) == 0x80u);

        return p;
    }

    size_t advance (size_t p, size_t n) const
    {
        while (n-- > 0)
            p = next (p);

        return p;
    }

    bool startsWith (size_t p, std::string_view ascii) const { return bytes.substr (std::min (p, bytes.size())).substr (0, ascii.size()) == ascii; }

    bool startsWithIgnoringCase (size_t p, std::string_view ascii) const
    {
        for (size_t k = 0; k < ascii.size(); ++k, p = next (p))
            if (toUpper (at (p)) != toUpper (static_cast<char32_t> (ascii[k])))
                return false;

        return true;
    }

    // Where an ASCII pattern next starts at or after p (an ASCII byte is never part of a longer
    // character), or npos. A search is remembered: the answer holds for any later start up to it.
    size_t find (size_t p, std::string_view ascii) const
    {
        auto* search = std::find_if (searches.begin(), searches.begin() + numSearches, [&] (const Search& s) { return s.pattern == ascii; });

        if (search == searches.begin() + numSearches)
        {
            if (numSearches == searches.size())
                return bytes.find (ascii, p);

            *search = { ascii, 0, std::string_view::npos, false };
            ++numSearches;
        }

        if (! search->done || p < search->from || (search->found != std::string_view::npos && p > search->found))
            *search = { ascii, p, bytes.find (ascii, std::min (p, bytes.size())), true };

        return search->found;
    }

private:
    unsigned byteAt (size_t p) const { return p < bytes.size() ? static_cast<unsigned char> (bytes[p]) : 0u; }

    static size_t sequenceLength (unsigned lead) { return lead < 0x80 ? 1 : (lead < 0xe0 ? 2 : (lead < 0xf0 ? 3 : 4)); }

    struct Search
    {
        std::string_view pattern;
        size_t from, found;
        bool done;
    };

    mutable std::array<Search, 4> searches {};
    mutable size_t numSearches = 0;
};

// What the restore needs of an element: its tag, and for the root's children the first `id` and
// the first `value` attribute (the value tree keeps only the first of a name).
struct Element
{
    std::string_view tag;
    std::optional<std::string> id, value;
};

// The first of the root's children naming a parameter, and its value attribute if it has one.
struct Named
{
    bool found = false;
    std::optional<std::string> value;
};

class XmlReader
{
public:
    explicit XmlReader (std::string_view document) : text (document) {}

    // JUCE's getDocumentElement: true with the root's tag and what its children name, or false
    // with the error.
    bool read()
    {
        if (text.bytes.empty())
        {
            lastError = "not enough input";
            return false;
        }

        if (! parseHeader())
        {
            lastError = "malformed header";
            return false;
        }

        // A DOCTYPE would be read here; the guard has refused any block holding one.
        lastError.clear();
        Element root;
        const auto made = readNextElement (1, root);

        if (abandoned.has_value() || errorOccurred || ! made)
            return false;

        rootTagName = root.tag;
        return true;
    }

    std::string_view rootTagName;
    // In the parameter table's order.
    std::array<Named, parameters::table.size()> named;
    std::string lastError;
    // Set when the text was given up on where JUCE's reader would not have: it is the fault.
    std::optional<std::string> abandoned;

private:
    Text text;
    size_t input = 0;
    bool outOfData = false, errorOccurred = false;

    char32_t current() const { return text.at (input); }
    char32_t peek (size_t n) const { return text.at (text.advance (input, n)); }

    void setLastError (std::string description, bool carryOn)
    {
        lastError = std::move (description);
        errorOccurred = ! carryOn;
    }

    void abandon (std::string fault)
    {
        if (! abandoned.has_value())
            abandoned = std::move (fault);

        outOfData = true;
    }

    size_t endOfName (size_t p) const
    {
        while (isNameCharacter (text.at (p)))
            p = text.next (p);

        return p;
    }

    std::string_view slice (size_t from, size_t to) const { return text.bytes.substr (from, to - from); }

    char32_t readNextChar()
    {
        const auto c = current();

        if (c == 0)
            outOfData = true;
        else
            input = text.next (input);

        return c;
    }

    bool parseHeader()
    {
        skipNextWhiteSpace();

        if (text.startsWith (input, "<?xml"))
        {
            const auto headerEnd = text.find (input, "?>");

            if (headerEnd == std::string_view::npos)
                return false;

            input = headerEnd + 2;
            skipNextWhiteSpace();
        }

        return true;
    }

    void skipNextWhiteSpace()
    {
        for (;;)
        {
            while (isSpace (current()))
                input = text.next (input);

            if (current() == 0)
            {
                outOfData = true;
                break;
            }

            // A comment or a processing instruction: skipped to just past its end, or to the end of
            // the data when it has none.
            const auto skipPast = [this] (size_t openingLength, std::string_view closing)
            {
                input = text.advance (input, openingLength);
                const auto close = text.find (input, closing);

                if (close == std::string_view::npos)
                {
                    outOfData = true;
                    return false;
                }

                input = close + closing.size();
                return true;
            };

            if (current() == '<')
            {
                if (peek (1) == '!' && peek (2) == '-' && peek (3) == '-')
                {
                    if (! skipPast (4, "-->"))
                        break;
                    continue;
                }

                if (peek (1) == '?')
                {
                    if (! skipPast (2, "?>"))
                        break;
                    continue;
                }
            }

            break;
        }
    }

    void readQuotedString (std::string& result)
    {
        const auto quote = readNextChar();

        while (! outOfData)
        {
            const auto c = readNextChar();

            if (c == quote)
                break;

            // Back to c, or at the end of the text to the character before it, as JUCE steps back.
            input = text.previous (input);

            if (c == '&')
            {
                readEntity (result);
            }
            else
            {
                const auto start = input;

                for (;;)
                {
                    const auto character = current();

                    if (character == quote)
                    {
                        result += slice (start, input);
                        input = text.next (input);
                        return;
                    }

                    if (character == '&')
                    {
                        result += slice (start, input);
                        break;
                    }

                    if (character == 0)
                    {
                        setLastError ("unmatched quotes", false);
                        outOfData = true;
                        break;
                    }

                    input = text.next (input);
                }
            }
        }
    }

    // Appends what the reference at the input stands for. An unknown entity stands for its own
    // name: there is never a DTD to look it up in.
    void readEntity (std::string& result)
    {
        input = text.next (input); // the ampersand

        for (const auto& [name, character] : { std::pair { std::string_view ("amp;"), '&' }, std::pair { std::string_view ("quot;"), '"' },
                                               std::pair { std::string_view ("apos;"), '\'' }, std::pair { std::string_view ("lt;"), '<' },
                                               std::pair { std::string_view ("gt;"), '>' } })
        {
            if (text.startsWithIgnoringCase (input, name))
            {
                input = text.advance (input, name.size());
                result += character;
                return;
            }
        }

        if (current() == '#')
        {
            int64_t charCode = 0;
            input = text.next (input);

            if (current() == 'x' || current() == 'X')
            {
                input = text.next (input);
                int numChars = 0;

                while (current() != ';')
                {
                    const auto hexValue = hexDigitValue (current());

                    if (hexValue < 0 || ++numChars > 8)
                    {
                        setLastError ("illegal escape sequence", true);
                        break;
                    }

                    charCode = (charCode << 4) | hexValue;
                    input = text.next (input);
                }

                input = text.next (input);
            }
            else if (current() >= '0' && current() <= '9')
            {
                int numChars = 0;

                for (;;)
                {
                    const auto firstChar = current();

                    if (firstChar == 0)
                    {
                        setLastError ("unexpected end of input", true);
                        return;
                    }

                    if (firstChar == ';')
                        break;

                    if (++numChars > 12)
                    {
                        setLastError ("illegal escape sequence", true);
                        break;
                    }

                    charCode = charCode * 10 + (static_cast<int64_t> (firstChar) - '0');
                    input = text.next (input);
                }

                input = text.next (input);
            }
            else
            {
                setLastError ("illegal escape sequence", true);
                result += '&';
                return;
            }

            // JUCE keeps the low 32 bits.
            appendCharacter (result, static_cast<uint32_t> (charCode));
            return;
        }

        const auto nameStart = input;
        const auto semicolon = text.find (input, ";");

        if (semicolon == std::string_view::npos)
        {
            outOfData = true;
            result += '&';
            return;
        }

        input = semicolon + 1;
        const auto name = slice (nameStart, semicolon);
        setLastError ("unknown entity", true);
        result += name;
    }

    void noteRootChild (Element& child)
    {
        if (! child.id.has_value())
            return;

        for (size_t i = 0; i < named.size(); ++i)
        {
            if (! named[i].found && *child.id == parameters::table[i].id)
            {
                named[i] = { true, std::move (child.value) };
                return;
            }
        }
    }

    // Reads an element at this depth (the root is 1) if the input holds one; true when one was
    // made (possibly with an error, which JUCE's parent elements keep anyway).
    bool readNextElement (int depth, Element& node)
    {
        skipNextWhiteSpace();

        if (outOfData || current() != '<')
            return false;

        if (depth > maximumElementDepth)
        {
            abandon ("its XML nests elements more than " + std::to_string (maximumElementDepth) + " deep");
            return false;
        }

        input = text.next (input);
        auto endOfToken = endOfName (input);

        if (endOfToken == input)
        {
            // A gap after the '<' is allowed.
            skipNextWhiteSpace();
            endOfToken = endOfName (input);

            if (endOfToken == input)
            {
                setLastError ("tag name missing", false);
                return false;
            }
        }

        node.tag = slice (input, endOfToken);
        input = endOfToken;

        for (;;)
        {
            skipNextWhiteSpace();
            const auto c = current();

            if (c == '/' && peek (1) == '>')
            {
                input = text.advance (input, 2);
                break;
            }

            if (c == '>')
            {
                input = text.next (input);
                readChildElements (depth);
                break;
            }

            if (isNameCharacter (c))
            {
                const auto nameStart = input;
                input = endOfName (input);
                const auto name = slice (nameStart, input);
                skipNextWhiteSpace();

                if (readNextChar() == '=')
                {
                    skipNextWhiteSpace();

                    if (current() == '"' || current() == '\'')
                    {
                        std::string value;
                        readQuotedString (value);

                        // Kept for the root's children alone, the only ones the restore reads.
                        if (depth == 2 && name == "id" && ! node.id.has_value())
                            node.id = std::move (value);
                        else if (depth == 2 && name == "value" && ! node.value.has_value())
                            node.value = std::move (value);

                        continue;
                    }
                }
                else
                {
                    setLastError ("expected '=' after attribute '" + std::string (name) + "'", false);
                    return true;
                }
            }
            else if (! outOfData)
            {
                std::string description = "illegal character found in " + std::string (node.tag) + ": '";
                appendCharacter (description, static_cast<uint32_t> (c));
                setLastError (description + "'", false);
            }

            break;
        }

        return true;
    }

    void readChildElements (int depth)
    {
        for (;;)
        {
            const auto preWhitespaceInput = input;
            skipNextWhiteSpace();

            if (outOfData)
            {
                setLastError ("unmatched tags", false);
                break;
            }

            if (current() == '<')
            {
                const auto c1 = peek (1);

                if (c1 == '/')
                {
                    // Whatever element it closes.
                    const auto closeTag = text.find (input, ">");

                    if (closeTag != std::string_view::npos)
                        input = closeTag + 1;

                    break;
                }

                if (c1 == '!' && text.startsWith (text.advance (input, 2), "[CDATA["))
                {
                    input = text.advance (input, 9);

                    for (;;)
                    {
                        const auto c0 = current();

                        if (c0 == 0)
                        {
                            setLastError ("unterminated CDATA section", false);
                            outOfData = true;
                            break;
                        }

                        if (c0 == ']' && peek (1) == ']' && peek (2) == '>')
                        {
                            input = text.advance (input, 3);
                            break;
                        }

                        input = text.next (input);
                    }
                }
                else
                {
                    Element child;

                    if (! readNextElement (depth + 1, child))
                        break;

                    if (depth == 1)
                        noteRootChild (child);
                }
            }
            else
            {
                input = preWhitespaceInput;

                if (! readText())
                    return;

                // JUCE's reader goes round this loop for ever when text stops where it started (at
                // a processing instruction); the guard refuses those blocks, and this stops anyway.
                if (input == preWhitespaceInput)
                {
                    abandon ("its XML holds a processing instruction after the declaration");
                    return;
                }
            }
        }
    }

    // The text between elements, which the restore has no use for.
    bool readText()
    {
        for (;;)
        {
            const auto c = current();

            if (c == '<')
            {
                if (peek (1) == '!' && peek (2) == '-' && peek (3) == '-')
                {
                    input = text.advance (input, 4);
                    const auto closeComment = text.find (input, "-->");

                    if (closeComment == std::string_view::npos)
                    {
                        setLastError ("unterminated comment", false);
                        outOfData = true;
                        return false;
                    }

                    input = closeComment + 3;
                    continue;
                }

                break;
            }

            if (c == 0)
            {
                setLastError ("unmatched tags", false);
                outOfData = true;
                return false;
            }

            if (c == '&')
            {
                // JUCE's reader would parse an unknown entity whose name starts with '<' as
                // elements; the guard has refused any block holding "&<".
                std::string discarded;
                readEntity (discarded);
            }
            else
            {
                for (;; input = text.next (input))
                {
                    auto nextChar = current();

                    if (nextChar == '\r')
                    {
                        nextChar = '\n';

                        if (peek (1) == '\n')
                            continue;
                    }

                    if (nextChar == '<' || nextChar == '&')
                        break;

                    if (nextChar == 0)
                    {
                        setLastError ("unmatched tags", false);
                        outOfData = true;
                        return false;
                    }
                }
            }
        }

        return true;
    }
};

bool equalsIgnoringCase (std::string_view a, std::string_view b)
{
    return a.size() == b.size()
        && std::equal (a.begin(), a.end(), b.begin(), [] (char x, char y) { return toUpper (static_cast<unsigned char> (x)) == toUpper (static_cast<unsigned char> (y)); });
}

uint32_t littleEndian32 (const unsigned char* bytes)
{
    return static_cast<uint32_t> (bytes[0]) | static_cast<uint32_t> (bytes[1]) << 8 | static_cast<uint32_t> (bytes[2]) << 16
         | static_cast<uint32_t> (bytes[3]) << 24;
}

void appendLittleEndian32 (std::vector<unsigned char>& bytes, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back (static_cast<unsigned char> (value >> shift));
}

// What stands between the block and the XML reader: the header and the guards.
std::optional<std::string_view> textOf (const void* data, size_t size, std::string& fault)
{
    if (data == nullptr || size <= headerBytes)
    {
        fault = "it is too short to hold one";
        return std::nullopt;
    }

    const auto* bytes = static_cast<const unsigned char*> (data);

    if (littleEndian32 (bytes) != blockMagic)
    {
        fault = "it does not start with the state header";
        return std::nullopt;
    }

    const auto rawLength = littleEndian32 (bytes + 4);
    const auto length = static_cast<int64_t> (rawLength) - (rawLength >= 0x80000000u ? int64_t { 1 } << 32 : 0);

    if (length <= 0)
    {
        fault = "its length field is " + std::to_string (length);
        return std::nullopt;
    }

    // A length beyond the block is no error: the text ends with the block.
    const auto available = std::min (static_cast<size_t> (length), size - headerBytes);
    std::string_view text (reinterpret_cast<const char*> (bytes + headerBytes), available);
    text = text.substr (0, text.find ('\0'));

    if (! isWellFormedUtf8 (text))
    {
        fault = "its text is not UTF-8";
        return std::nullopt;
    }

    if (! characterReferencesAreComplete (text))
    {
        fault = "its XML holds an incomplete character reference";
        return std::nullopt;
    }

    if (text.find ("&<") != std::string_view::npos)
    {
        fault = "its XML holds an ampersand before a '<'";
        return std::nullopt;
    }

    const auto firstTag = text.find ('<');

    if (firstTag != std::string_view::npos)
    {
        const auto afterDeclaration = text.compare (firstTag, 2, "<?") == 0 ? firstTag + 2 : firstTag;

        if (text.find ("<?", afterDeclaration) != std::string_view::npos)
        {
            fault = "its XML holds a processing instruction after the declaration";
            return std::nullopt;
        }

        if (text.find ("<!DOCTYPE") != std::string_view::npos)
        {
            fault = "its XML declares a document type";
            return std::nullopt;
        }
    }

    return text;
}
} // namespace

std::string encodeBase64 (const void* data, size_t size)
{
    const auto* bytes = static_cast<const unsigned char*> (data);
    const auto numChars = (size * 8 + 5) / 6;

    auto text = std::to_string (size);
    text.reserve (text.size() + 1 + numChars);
    text += '.';

    for (size_t i = 0; i < numChars; ++i)
        text += base64Alphabet[sixBits (bytes, size, i * 6)];

    return text;
}

std::optional<std::vector<unsigned char>> decodeBase64 (std::string_view text)
{
    // JUCE reads up to the first zero character (LV2 hands the string over with its terminator).
    text = text.substr (0, text.find ('\0'));
    const auto dot = text.find ('.');

    if (dot == std::string_view::npos || dot == 0)
        return std::nullopt;

    size_t count = 0;

    for (const auto c : text.substr (0, dot))
    {
        if (c < '0' || c > '9')
            return std::nullopt;

        count = count * 10 + static_cast<size_t> (c - '0');

        if (count > maximumDecodedBytes)
            return std::nullopt;
    }

    const auto isSixBits = [] (char c) { return c >= firstBase64Character && c <= lastBase64Character; };
    const auto payload = text.substr (dot + 1);
    const auto numSixBits = static_cast<size_t> (std::count_if (payload.begin(), payload.end(), isSixBits));

    if (count > numSixBits * 6 / 8)
        return std::nullopt;

    std::vector<unsigned char> bytes (count);
    size_t bit = 0;

    for (const auto c : payload)
    {
        if (! isSixBits (c))
            continue;

        const unsigned value = base64Values[static_cast<size_t> (c - firstBase64Character)];

        // Bits past the last byte are dropped, as JUCE drops them.
        for (unsigned k = 0; k < 6 && bit + k < count * 8; ++k)
            bytes[(bit + k) / 8] = static_cast<unsigned char> (bytes[(bit + k) / 8] | (((value >> k) & 1u) << ((bit + k) % 8)));

        bit += 6;

        if (bit >= count * 8)
            break;
    }

    return bytes;
}

std::vector<unsigned char> write (const parameters::Values& values)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <";
    xml += rootTag;
    xml += '>';

    for (const auto index : idOrder())
    {
        const auto& parameter = parameters::table[index];
        xml += "<PARAM id=\"";
        xml += parameter.id;
        xml += "\" value=\"";
        // The value tree holds the parameter's float as a double.
        xml += serialiseDouble (static_cast<double> (parameter.apply (values[index], defaultOf (parameter))));
        xml += "\"/>";
    }

    xml += "</";
    xml += rootTag;
    xml += '>';

    std::vector<unsigned char> block;
    block.reserve (headerBytes + xml.size() + 1);
    appendLittleEndian32 (block, blockMagic);
    appendLittleEndian32 (block, static_cast<uint32_t> (xml.size()));
    block.insert (block.end(), xml.begin(), xml.end());
    block.push_back (0);
    return block;
}

Restored read (const void* data, size_t size, const parameters::Values& current)
{
    Restored result;
    result.values = current;

    const auto text = textOf (data, size, result.fault);

    if (! text.has_value())
        return result;

    XmlReader reader (*text);

    if (! reader.read())
    {
        if (reader.abandoned.has_value())
            result.fault = *reader.abandoned;
        else
            result.fault = "its text is not well-formed XML" + (reader.lastError.empty() ? std::string() : " (" + reader.lastError + ")");

        return result;
    }

    if (! equalsIgnoringCase (reader.rootTagName, rootTag))
    {
        result.fault = "its root element is <" + std::string (reader.rootTagName) + ">, not <" + std::string (rootTag) + ">";
        return result;
    }

    // In ID order, as the JUCE path goes through them, so the first fault named is the same.
    for (const auto index : idOrder())
    {
        const auto& parameter = parameters::table[index];
        const auto& child = reader.named[index];

        // A block that lacks a parameter leaves it where it is.
        if (! child.found)
            continue;

        if (! child.value.has_value())
        {
            result.values[index] = defaultOf (parameter);
            continue;
        }

        if (const auto number = numbers::wholeNumber (*child.value))
        {
            const auto limited = std::clamp (*number, static_cast<double> (parameter.minimum), static_cast<double> (parameter.maximum));
            result.values[index] = parameter.apply (static_cast<float> (limited), current[index]);

            if (! std::isfinite (*number) && result.fault.empty())
                result.fault = "the value of '" + std::string (parameter.id) + "' is infinite";
        }
        else if (result.fault.empty())
        {
            // Not a number (NaN included): the parameter keeps its value.
            result.fault = "the value of '" + std::string (parameter.id) + "' is not a number";
        }
    }

    result.applied = true;
    return result;
}
} // namespace tessel::state::portable
