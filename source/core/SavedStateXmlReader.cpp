#include "SavedStateParts.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace tessel::state::portable::detail
{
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

namespace
{
// JUCE's XML reader (juce_XmlDocument.cpp), followed step for step on text that has passed the
// guards, as it behaves in the C locale: only ASCII counts as white space, as a letter in a name
// and for case. Where it is lenient (unquoted values end the tag, any close tag closes, a later
// lenient error clears an earlier fatal one, an unknown entity stands for its name), so is this,
// because the JUCE formats applied whatever it handed back. Unlike it, every read is bounded by the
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

class XmlReader
{
public:
    explicit XmlReader (std::string_view document) : text (document) {}

    // JUCE's getDocumentElement: true with the root, or false with the error.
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
        const auto made = readNextElement (1, root);
        return ! abandoned.has_value() && ! errorOccurred && made;
    }

    Element root;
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

        node.tag = std::string (slice (input, endOfToken));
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
                readChildElements (depth, node);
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

                        // The value tree keeps the first attribute of a name.
                        const auto sameName = [name] (const auto& attribute) { return attribute.first == name; };

                        if (std::none_of (node.attributes.begin(), node.attributes.end(), sameName))
                            node.attributes.emplace_back (name, std::move (value));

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

    void readChildElements (int depth, Element& parent)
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
                    parent.children.emplace_back();

                    if (! readNextElement (depth + 1, parent.children.back()))
                    {
                        parent.children.pop_back();
                        break;
                    }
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
} // namespace

std::optional<Element> readXml (std::string_view text, std::string& fault)
{
    XmlReader reader (text);

    if (! reader.read())
    {
        if (reader.abandoned.has_value())
            fault = *reader.abandoned;
        else
            fault = "its text is not well-formed XML" + (reader.lastError.empty() ? std::string() : " (" + reader.lastError + ")");

        return std::nullopt;
    }

    return std::move (reader.root);
}
} // namespace tessel::state::portable::detail
