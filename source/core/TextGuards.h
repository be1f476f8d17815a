#pragma once

#include <string_view>

// Checks on a saved state's text before any XML reader sees it: both readers of the block (the
// JUCE formats' and the portable one) apply them, so they refuse the same blocks.
namespace tessel::state
{
// Well-formed UTF-8 as RFC 3629 defines it: no overlong forms, no surrogates, nothing past U+10FFFF.
inline bool isWellFormedUtf8 (std::string_view text)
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

// Whether every character reference ("&#65;", "&#x41;") is complete: JUCE's reader steps over
// the end of text that stops inside a hexadecimal one.
inline bool characterReferencesAreComplete (std::string_view text)
{
    const auto isDigit = [] (char c) { return c >= '0' && c <= '9'; };
    const auto isHexDigit = [&] (char c) { return isDigit (c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };

    for (auto start = text.find ("&#"); start != std::string_view::npos; start = text.find ("&#", start + 2))
    {
        auto i = start + 2;
        const auto hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
        i += hex ? 1 : 0;
        const auto firstDigit = i;

        while (i < text.size() && (hex ? isHexDigit (text[i]) : isDigit (text[i])))
            ++i;

        if (i == firstDigit || i == text.size() || text[i] != ';')
            return false;
    }

    return true;
}
} // namespace tessel::state
