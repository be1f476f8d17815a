#include "SavedStateParts.h"

#include <algorithm>
#include <array>

// Base64 as juce::MemoryBlock writes and reads it.
namespace tessel::state::portable
{
namespace
{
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
} // namespace tessel::state::portable
