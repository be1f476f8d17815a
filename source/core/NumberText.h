#pragma once

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>

#include <cerrno>
#include <cstdlib>
#include <string>

// Numbers read from text, the same way everywhere: saved states, hosts' and typed parameter text,
// the renderer's options. By std::from_chars, so a point is the decimal separator whatever locale
// a host or a shell has set.
namespace tessel::numbers
{
inline bool isSpace (char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }

namespace detail
{
// What std::from_chars (general format) reads at the start of a text.
struct Scanned
{
    double value = 0.0;
    // 0: no number there.
    size_t length = 0;
    bool outOfRange = false;
};

// For libraries without floating-point from_chars (emscripten's, for the web page): the prefix
// from_chars would take, by its grammar, converted by strtod (in the C locale, the only one the
// web build has). Tests hold it to from_chars.
inline Scanned scanWithoutFromChars (std::string_view text)
{
    const auto lower = [] (char c) { return c >= 'A' && c <= 'Z' ? static_cast<char> (c - 'A' + 'a') : c; };
    const auto startsWith = [&] (size_t at, std::string_view word)
    {
        if (text.size() - at < word.size())
            return false;
        for (size_t k = 0; k < word.size(); ++k)
            if (lower (text[at + k]) != word[k])
                return false;
        return true;
    };
    const auto isDigit = [] (char c) { return c >= '0' && c <= '9'; };
    const auto digitsFrom = [&] (size_t from)
    {
        while (from < text.size() && isDigit (text[from]))
            ++from;
        return from;
    };

    Scanned result;
    const auto negative = ! text.empty() && text.front() == '-';
    const size_t at = negative ? 1 : 0;

    if (startsWith (at, "inf"))
    {
        result.value = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        result.length = at + (startsWith (at, "infinity") ? 8 : 3);
        return result;
    }

    if (startsWith (at, "nan"))
    {
        result.value = std::numeric_limits<double>::quiet_NaN();
        result.length = at + 3;

        if (result.length < text.size() && text[result.length] == '(')
        {
            auto close = result.length + 1;
            const auto isNameCharacter = [&] (char c) { return isDigit (c) || (lower (c) >= 'a' && lower (c) <= 'z') || c == '_'; };
            while (close < text.size() && isNameCharacter (text[close]))
                ++close;
            if (close < text.size() && text[close] == ')')
                result.length = close + 1;
        }

        return result;
    }

    const auto wholeEnd = digitsFrom (at);
    auto end = wholeEnd;
    auto hasDigits = wholeEnd > at;

    if (end < text.size() && text[end] == '.')
    {
        const auto fractionEnd = digitsFrom (end + 1);
        hasDigits = hasDigits || fractionEnd > end + 1;
        end = fractionEnd;
    }

    if (! hasDigits)
        return result;

    if (end < text.size() && (text[end] == 'e' || text[end] == 'E'))
    {
        auto exponent = end + 1;
        if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-'))
            ++exponent;
        if (const auto exponentEnd = digitsFrom (exponent); exponentEnd > exponent)
            end = exponentEnd;
    }

    const std::string copy (text.substr (0, end));
    errno = 0;
    result.value = std::strtod (copy.c_str(), nullptr);
    result.length = end;
    // strtod also reports a subnormal result as out of range; from_chars only one that overflows
    // or underflows to zero.
    result.outOfRange = errno == ERANGE && (result.value == 0.0 || std::isinf (result.value));
    return result;
}

inline Scanned scan (std::string_view text) noexcept
{
#if defined(__cpp_lib_to_chars)
    Scanned result;
    const auto [end, error] = std::from_chars (text.data(), text.data() + text.size(), result.value, std::chars_format::general);
    result.length = static_cast<size_t> (end - text.data());
    result.outOfRange = error == std::errc::result_out_of_range;
    return result;
#else
    return scanWithoutFromChars (text);
#endif
}
} // namespace detail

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

    const auto scanned = detail::scan (text);

    if (scanned.outOfRange || scanned.length != text.size() || std::isnan (scanned.value))
        return std::nullopt;

    return scanned.value;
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

    const auto number = text.substr (static_cast<size_t> (first - text.begin()));
    const auto scanned = detail::scan (number);
    auto value = scanned.value;

    if (scanned.length == 0)
        return 0.0;

    if (scanned.outOfRange)
    {
        const auto read = number.substr (0, scanned.length);
        const auto exponent = read.find_first_of ("eE");
        const auto tiny = exponent != std::string_view::npos && exponent + 1 < read.size() && read[exponent + 1] == '-';
        value = tiny ? 0.0 : std::numeric_limits<double>::max();
    }

    return negative ? -value : value;
}
} // namespace tessel::numbers
