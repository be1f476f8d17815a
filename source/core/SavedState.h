#pragma once

#include "ParameterTable.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

// The saved-state block, read and written for every format: the JUCE processor
// (source/formats/juce/State.cpp turns the tree here into its value tree and back), the LV2
// plug-in, the renderer and the web page. Blocks are the bytes JUCE's value tree and XML writer
// made, and are read by an XML reader of our own that follows JUCE's wherever a block could be
// applied, so sessions saved by any JUCE build restore as they always did.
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

// The block the plug-in writes when its parameters are set to these values
// (each through parameters::Parameter::apply; a non-finite value gives the default) and its state
// holds nothing else.
std::vector<unsigned char> write (const parameters::Values& values);

struct Restored
{
    // False: the block was unusable and `values` is `current`.
    bool applied = false;
    // What the parameters hold afterwards, in the table's order.
    parameters::Values values {};
    // What is wrong with the block, in the words the JUCE formats always used; "" when nothing is.
    // A block can be applied and still have a fault (a value that is not a number keeps its
    // parameter's value).
    std::string fault;
};

// The deepest a block's elements may nest. JUCE's reader recurses without a limit (and would run
// out of stack first); ours refuses deeper blocks, the one place it reads a block otherwise.
inline constexpr int maximumElementDepth = 64;

// The values a restore gives for this block when the parameters hold `current`: the header, the
// text cut at the block's end or its first zero byte, the guards in front of the XML reader (text
// JUCE's reader could not survive), the root compared with PARAMETERS ignoring case, each
// parameter taken from the first child naming it (missing: kept; no value: the default; not a
// number: kept, with a fault; infinite or out of range: limited), snapped as the parameter snaps.
// Bounded in time and memory by the block's size; never reads outside it.
Restored read (const void* data, size_t size, const parameters::Values& current);

// An element as JUCE's value tree holds a block's XML: no text, the first attribute of each name,
// a value the restore applied held as a number (written as juce::var writes a double).
struct Element
{
    using Value = std::variant<std::string, double>;

    std::string tag;
    std::vector<std::pair<std::string, Value>> attributes;
    std::vector<Element> children;
};

struct RestoredTree : Restored
{
    // When applied: the tree the state holds afterwards, so the next save writes what was
    // applied. Children for unknown IDs and the root's own tag are kept, later children naming a
    // parameter are dropped (the value tree would apply them over the first), and a parameter the
    // block lacks gets a child of its own, in ID order.
    std::optional<Element> tree;
};

// read(), with the tree the values came from.
RestoredTree readTree (const void* data, size_t size, const parameters::Values& current);

// The block JUCE's XML writer makes of this tree, on one line after its declaration.
std::vector<unsigned char> writeTree (const Element& root);
} // namespace tessel::state::portable
