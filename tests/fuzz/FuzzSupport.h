#pragma once

#include <juce_events/juce_events.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// A failed check aborts, which libFuzzer records as a crash with the input that caused it.
#define TESSEL_FUZZ_CHECK(condition)                                                                  \
    do                                                                                               \
    {                                                                                                \
        if (! (condition))                                                                           \
        {                                                                                            \
            std::fprintf (stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);      \
            std::abort();                                                                            \
        }                                                                                            \
    } while (false)

namespace tessel::fuzz
{
// Value trees, parameters and components expect JUCE to be initialised; one for the whole run.
// Never torn down: libFuzzer exits from inside its loop, and JUCE's shutdown would then race the
// other statics' destructors. It stays reachable, so it is no leak.
inline void initialiseJuce()
{
    static auto* juce = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juce);
}

// Hosts and the editor only ever hand over well-formed strings: bytes that are not valid UTF-8
// are read as Latin-1 characters instead.
inline juce::String textFrom (const uint8_t* data, size_t size)
{
    const auto* chars = reinterpret_cast<const char*> (data);

    if (juce::CharPointer_UTF8::isValidString (chars, (int) size))
        return juce::String::fromUTF8 (chars, (int) size);

    juce::String text;
    text.preallocateBytes (size * 2);
    for (size_t i = 0; i < size && data[i] != 0; ++i)
        text += (juce::juce_wchar) data[i];
    return text;
}

// Reads plain values off the front of the input; zeros once it is used up.
struct Reader
{
    const uint8_t* data;
    size_t size;

    template <typename T>
    T take()
    {
        T value {};
        const auto n = std::min (sizeof (T), size);
        std::memcpy (&value, data, n);
        data += n;
        size -= n;
        return value;
    }

    bool empty() const { return size == 0; }
};
} // namespace tessel::fuzz
