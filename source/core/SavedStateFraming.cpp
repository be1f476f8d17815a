#include "SavedStateParts.h"
#include "TextGuards.h"

#include <algorithm>
#include <cstdint>

// The block around the XML: JUCE's header (a marker and the text's length), the text cut where
// JUCE's copyXmlToBinary reader cuts it, and the guards in front of the XML reader.
namespace tessel::state::portable::detail
{
namespace
{
uint32_t littleEndian32 (const unsigned char* bytes)
{
    return static_cast<uint32_t> (bytes[0]) | static_cast<uint32_t> (bytes[1]) << 8 | static_cast<uint32_t> (bytes[2]) << 16
         | static_cast<uint32_t> (bytes[3]) << 24;
}

void appendLittleEndian32 (std::vector<unsigned char>& bytes, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back (static_cast<unsigned char> (value >> shift));
}
} // namespace

// What stands between the block and the XML reader: the header and the guards.
std::optional<std::string_view> textOf (const void* data, size_t size, std::string& fault)
{
    if (data == nullptr || size <= headerBytes)
    {
        fault = "it is too short to hold one";
        return std::nullopt;
    }

    const auto* bytes = static_cast<const unsigned char*> (data);

    if (littleEndian32 (bytes) != blockMagic)
    {
        fault = "it does not start with the state header";
        return std::nullopt;
    }

    const auto rawLength = littleEndian32 (bytes + 4);
    const auto length = static_cast<int64_t> (rawLength) - (rawLength >= 0x80000000u ? int64_t { 1 } << 32 : 0);

    if (length <= 0)
    {
        fault = "its length field is " + std::to_string (length);
        return std::nullopt;
    }

    // A length beyond the block is no error: the text ends with the block.
    const auto available = std::min (static_cast<size_t> (length), size - headerBytes);
    std::string_view text (reinterpret_cast<const char*> (bytes + headerBytes), available);
    text = text.substr (0, text.find ('\0'));

    if (! isWellFormedUtf8 (text))
    {
        fault = "its text is not UTF-8";
        return std::nullopt;
    }

    if (! characterReferencesAreComplete (text))
    {
        fault = "its XML holds an incomplete character reference";
        return std::nullopt;
    }

    if (text.find ("&<") != std::string_view::npos)
    {
        fault = "its XML holds an ampersand before a '<'";
        return std::nullopt;
    }

    const auto firstTag = text.find ('<');

    if (firstTag != std::string_view::npos)
    {
        const auto afterDeclaration = text.compare (firstTag, 2, "<?") == 0 ? firstTag + 2 : firstTag;

        if (text.find ("<?", afterDeclaration) != std::string_view::npos)
        {
            fault = "its XML holds a processing instruction after the declaration";
            return std::nullopt;
        }

        if (text.find ("<!DOCTYPE") != std::string_view::npos)
        {
            fault = "its XML declares a document type";
            return std::nullopt;
        }
    }

    return text;
}

std::vector<unsigned char> blockAround (std::string_view xml)
{
    std::vector<unsigned char> block;
    block.reserve (headerBytes + xml.size() + 1);
    appendLittleEndian32 (block, blockMagic);
    appendLittleEndian32 (block, static_cast<uint32_t> (xml.size()));
    block.insert (block.end(), xml.begin(), xml.end());
    block.push_back (0);
    return block;
}
} // namespace tessel::state::portable::detail
