#pragma once

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>

// Numbers read from text, the same way everywhere: saved states, hosts' and typed parameter text,
// the renderer's options. By std::from_chars, so a point is the decimal separator whatever locale
// a host or a shell has set.
namespace tessel::numbers
{
inline bool isSpace (char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The whole text a number, spaces either side and one leading '+' allowed. NaN, hexadecimal, text
// after the number and values beyond a double's range are not numbers; infinities are, and each
// caller decides what they mean.
inline std::optional<double> wholeNumber (std::string_view text) noexcept
{
    while (! text.empty() && isSpace (text.front()))
        text.remove_prefix (1);

    while (! text.empty() && isSpace (text.back()))
        text.remove_suffix (1);

    if (! text.empty() && text.front() == '+')
        text.remove_prefix (1);

    if (text.empty())
        return std::nullopt;

    double value = 0.0;
    const auto [end, error] = std::from_chars (text.data(), text.data() + text.size(), value);

    if (error != std::errc() || end != text.data() + text.size() || std::isnan (value))
        return std::nullopt;

    return value;
}

// The number a text starts with, leading spaces skipped; 0 when it has none. NaN and infinities
// come through as read. A number too large for a double reads as the largest double (it is still
// a number someone wrote), one too small as zero.
inline double leadingNumber (std::string_view text) noexcept
{
    auto first = text.begin();
    const auto last = text.end();

    while (first != last && isSpace (*first))
        ++first;

    const auto negative = first != last && *first == '-';

    if (first != last && (*first == '-' || *first == '+'))
        ++first;

    auto value = 0.0;
    const auto* const start = text.data() + (first - text.begin());
    const auto [end, error] = std::from_chars (start, text.data() + text.size(), value, std::chars_format::general);

    if (end == start)
        return 0.0;

    if (error == std::errc::result_out_of_range)
    {
        const auto* const exponent = std::find_if (start, end, [] (char c) { return c == 'e' || c == 'E'; });
        const auto tiny = exponent != end && exponent + 1 != end && exponent[1] == '-';
        value = tiny ? 0.0 : std::numeric_limits<double>::max();
    }

    return negative ? -value : value;
}
} // namespace tessel::numbers
