#pragma once

#include "ParameterTable.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The saved-state block without JUCE, for the LV2 plug-in whose binary links none of it: the
// bytes the JUCE formats write (source/State.cpp through JUCE's value tree and XML writer), and
// the values their restore ends up with for any block, read by a small XML reader of our own that
// follows JUCE's where a block could be applied.
namespace tessel::state
{
// The first four bytes of every state block, little-endian: JUCE's marker of an XML state.
inline constexpr uint32_t blockMagic = 0x21324356;
} // namespace tessel::state

namespace tessel::state::portable
{
// Base64 as juce::MemoryBlock writes it: the byte count in decimal, a '.', then the bits taken six
// at a time from the lowest, each written with ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+".
std::string encodeBase64 (const void* data, size_t size);

// The most bytes decodeBase64 hands back: far beyond any state block, small enough for any host.
inline constexpr size_t maximumDecodedBytes = size_t { 1 } << 20;

// The bytes encodeBase64 (or JUCE) wrote, or nothing. Reads the text after the count as JUCE does
// (characters outside '+'..'z' are skipped, others outside the alphabet read as zero bits, a zero
// character ends the text), but the count must be plain decimal digits, no more than the text
// after the dot holds and no more than maximumDecodedBytes: JUCE would allocate whatever it says.
std::optional<std::vector<unsigned char>> decodeBase64 (std::string_view text);

// The block a JUCE build of the plug-in writes when its parameters are set to these values
// (each through parameters::Parameter::apply; a non-finite value gives the default) and its state
// holds nothing else.
std::vector<unsigned char> write (const parameters::Values& values);

struct Restored
{
    // False: the block was unusable and `values` is `current`.
    bool applied = false;
    // What the parameters hold afterwards, in the table's order.
    parameters::Values values {};
    // What is wrong with the block, in the JUCE path's words; "" when nothing is. A block can be
    // applied and still have a fault (a value that is not a number keeps its parameter's value).
    std::string fault;
};

// The deepest a block's elements may nest. JUCE's reader recurses without a limit (and would
// run out of stack first); ours refuses deeper blocks, which differ from the JUCE path only here.
inline constexpr int maximumElementDepth = 64;

// The values the JUCE path's restore gives for this block when the parameters hold `current`,
// by the same rules: the header, the text cut at the block's end or its first zero byte, the
// guards in front of JUCE's XML reader, the root compared with PARAMETERS ignoring case, each
// parameter taken from the first child naming it (missing: kept; no value: the default; not a
// number: kept, with a fault; infinite or out of range: limited), snapped as the parameter snaps.
// Bounded in time and memory by the block's size; never reads outside it.
Restored read (const void* data, size_t size, const parameters::Values& current);
} // namespace tessel::state::portable
