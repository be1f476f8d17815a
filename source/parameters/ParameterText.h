#pragma once

// The parameters' texts (core/ValueText.h) as JUCE strings, for hosts and for the editor's
// read-outs alike. Header-only on juce_core, so the hosting tests (which compile JUCE their own way)
// judge the binaries' text by these same rules.
#include "core/ValueText.h"

#include <juce_core/juce_core.h>

namespace tessel
{
// The units the read-outs show after the number, and that typed text may carry.
inline const juce::String decibelUnit { text::decibelUnit.data() };
inline const juce::String percentUnit { text::percentUnit.data() };

inline juce::String twoDecimals (float value) { return text::twoDecimals (value); }

inline juce::String hostText (float value) { return text::hostText (value); }

inline juce::String readoutText (double value, const juce::String& unit)
{
    return text::readoutText (value, unit.toStdString());
}

// The number a text starts with (see core/NumberText.h), on the text's own bytes: JUCE's trimming
// misreads some malformed UTF-8, and JUCE's reader overflows its exponent on text like
// "1e777777787049998".
inline double leadingNumber (const juce::String& text)
{
    return numbers::leadingNumber (text.toRawUTF8());
}
} // namespace tessel
