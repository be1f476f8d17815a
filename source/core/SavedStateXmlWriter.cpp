#include "SavedStateParts.h"

#include <cstdint>

// The text XmlElement::writeTo makes of a value tree's XML, on one line, as copyXmlToBinary asks
// for it: the declaration, a space, then the elements with no space between them.
namespace tessel::state::portable::detail
{
namespace
{
// Characters JUCE's writer leaves as they are (its LegalCharLookupTable).
bool isLegal (uint32_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
        || (c < 0x80 && std::string_view (" .,;:-()_+=?!$#@[]/|*%~{}'\\").find (static_cast<char> (c)) != std::string_view::npos);
}

// The next character as JUCE's UTF-8 pointer reads it (CharPointer_UTF8::getAndAdvance): the
// text may hold what a character reference beyond Unicode made, which no strict decoder takes.
uint32_t nextCharacter (std::string_view text, size_t& p)
{
    const auto lead = static_cast<unsigned char> (text[p++]);

    if (lead < 0x80)
        return lead;

    uint32_t n = lead, mask = 0x7f, bit = 0x40;
    int numExtraValues = 0;

    while ((n & bit) != 0 && bit > 0x8)
    {
        mask >>= 1;
        ++numExtraValues;
        bit >>= 1;
    }

    n &= mask;

    while (--numExtraValues >= 0 && p < text.size())
    {
        const auto nextByte = static_cast<unsigned char> (text[p]);

        if ((nextByte & 0xc0) != 0x80)
            break;

        ++p;
        n = (n << 6) | (nextByte & 0x3fu);
    }

    return n;
}

void appendEscaped (std::string& out, std::string_view text)
{
    for (size_t p = 0; p < text.size();)
    {
        const auto c = nextCharacter (text, p);

        if (c == 0)
            break;

        if (isLegal (c))
            out += static_cast<char> (c);
        else if (c == '&')
            out += "&amp;";
        else if (c == '"')
            out += "&quot;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '<')
            out += "&lt;";
        else // new lines included, as in every attribute
            out += "&#" + std::to_string (static_cast<int32_t> (c)) + ";";
    }
}

void appendElement (std::string& out, const Element& element)
{
    out += '<';
    out += element.tag;

    for (const auto& [name, value] : element.attributes)
    {
        out += ' ';
        out += name;
        out += "=\"";

        if (const auto* number = std::get_if<double> (&value))
            out += numberText (*number);
        else
            appendEscaped (out, std::get<std::string> (value));

        out += '"';
    }

    if (element.children.empty())
    {
        out += "/>";
        return;
    }

    out += '>';

    for (const auto& child : element.children)
        appendElement (out, child);

    out += "</";
    out += element.tag;
    out += '>';
}
} // namespace

std::string xmlText (const Element& root)
{
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";
    appendElement (out, root);
    return out;
}
} // namespace tessel::state::portable::detail
