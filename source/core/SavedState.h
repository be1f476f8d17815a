#pragma once

#include "ParameterTable.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The saved-state block without JUCE, for formats whose binaries carry no framework (the LV2
// plug-in): the same bytes the JUCE formats write, read by the same rules, so a session moves
// between formats and builds with its values.
namespace tessel::state::portable
{
// JUCE's own base64 (MemoryBlock::toBase64Encoding): the byte count in decimal, a dot, then six
// bits at a time from the lowest up. LV2 sessions of every build hold the block this way.
std::string encodeBase64 (const void* data, size_t size);
// Nothing for text that is not such an encoding; never more bytes than the text can hold.
std::optional<std::vector<unsigned char>> decodeBase64 (std::string_view text);

// The block a processor holding these values writes: JUCE's XML state envelope around
// <PARAMETERS> with one <PARAM> per parameter in ID order.
std::vector<unsigned char> write (const parameters::Values& values);

struct Result
{
    // False: the block was unusable and `values` are the current ones.
    bool applied = false;
    parameters::Values values {};
    // What is wrong with the block, empty when nothing is.
    std::string fault;
};

// The values a block gives, by the JUCE formats' rules: a parameter the block lacks, or whose
// value is not a number, keeps its current value; a missing value attribute gives the default;
// an infinite or out-of-range value is limited; every value lands on the 0.01 grid.
Result read (const void* data, size_t size, const parameters::Values& current);
} // namespace tessel::state::portable
