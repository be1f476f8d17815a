#include "SavedStateParts.h"

#include <charconv>
#include <cmath>
#include <cstdio>

// Numbers as juce::var writes a double (serialiseDouble in juce_String.cpp), without a locale.
namespace tessel::state::portable::detail
{
namespace
{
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

} // namespace

// For finite values (the parameters never hold others).
std::string numberText (double input)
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
} // namespace tessel::state::portable::detail
