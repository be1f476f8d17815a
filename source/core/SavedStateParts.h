#pragma once

#include "SavedState.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the saved-state codec's files share; not for the formats.
namespace tessel::state::portable::detail
{
inline constexpr size_t headerBytes = 8;
inline constexpr std::string_view rootTag = "PARAMETERS";

// The block's text once the header and the guards allow it, or nothing with the fault.
std::optional<std::string_view> textOf (const void* data, size_t size, std::string& fault);

// The header, the text and the zero byte JUCE's copyXmlToBinary writes around it.
std::vector<unsigned char> blockAround (std::string_view xml);

// The root element JUCE's XmlDocument would read from guarded text, as its value tree holds it;
// nothing with the fault in the restore's words.
std::optional<Element> readXml (std::string_view text, std::string& fault);

// The element as XmlElement::writeTo writes it on one line, declaration first.
std::string xmlText (const Element& root);

// A finite double as juce::var writes it.
std::string numberText (double value);

// A character as JUCE's string writes it into UTF-8, for any 32-bit value; zero adds nothing.
void appendCharacter (std::string& text, uint32_t c);
} // namespace tessel::state::portable::detail
