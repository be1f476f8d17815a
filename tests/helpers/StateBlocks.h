#pragma once

// Saved-state blocks made by hand, and what restoring one gives through each way in: the JUCE
// processor's (the codec and the JUCE glue), the JUCE-free one (the codec alone, as the LV2
// plug-in and the web page use it) and JUCE's own reader (the reference).
#include "formats/juce/State.h"
#include "core/SavedState.h"
#include "helpers/JucesStateReader.h"
#include "helpers/ProcessorRig.h"

#include <charconv>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace tessel::test
{
using Bytes = std::vector<unsigned char>;

inline juce::String parameterId (size_t index)
{
    const auto id = parameters::table[index].id;
    return { id.data(), id.size() };
}

inline parameters::Values valuesOf (ProcessorRig& rig)
{
    parameters::Values values {};

    for (size_t i = 0; i < values.size(); ++i)
        values[i] = rig.get (parameterId (i));

    return values;
}

inline void setValues (ProcessorRig& rig, const parameters::Values& values)
{
    for (size_t i = 0; i < values.size(); ++i)
        rig.set (parameterId (i), values[i]);
}

// Legal values away from every default, as a processor holds them.
inline constexpr parameters::Values startValues { -10.0f, -5.0f, 30.0f };

struct Outcome
{
    bool applied;
    parameters::Values values;
    std::string fault;

    bool operator== (const Outcome& o) const { return applied == o.applied && values == o.values && fault == o.fault; }
    bool operator!= (const Outcome& o) const { return ! operator== (o); }
};

inline std::ostream& operator<< (std::ostream& os, const Outcome& o)
{
    const auto text = [] (float v)
    {
        char buffer[32];
        return std::string (buffer, std::to_chars (buffer, buffer + sizeof (buffer), v).ptr);
    };
    return os << (o.applied ? "applied" : "refused") << " {" << text (o.values[0]) << ", " << text (o.values[1]) << ", " << text (o.values[2])
              << "} \"" << o.fault << "\"";
}

// Through the JUCE processor's restore.
inline Outcome throughProcessor (const Bytes& block, const parameters::Values& current = startValues)
{
    ProcessorRig rig;
    setValues (rig, current);
    const auto restored = state::restore (rig.processor.apvts, block.data(), block.size());
    return { restored.applied, valuesOf (rig), restored.fault.toStdString() };
}

// Through the JUCE-free restore.
inline Outcome throughPortable (const Bytes& block, const parameters::Values& current = startValues)
{
    const auto restored = state::portable::read (block.data(), block.size(), current);
    return { restored.applied, restored.values, restored.fault };
}

// Through JUCE's own XML reader.
inline Outcome throughJucesReader (const Bytes& block, const parameters::Values& current = startValues)
{
    ProcessorRig rig;
    setValues (rig, current);
    const auto restored = jucesReader::restore (rig.processor.apvts, block.data(), block.size());
    return { restored.applied, valuesOf (rig), restored.fault.toStdString() };
}

inline Bytes littleEndian (uint32_t value)
{
    return { (unsigned char) value, (unsigned char) (value >> 8), (unsigned char) (value >> 16), (unsigned char) (value >> 24) };
}

// A block around this text, ended by a zero byte, with the length field given or the text's own.
inline Bytes block (std::string_view xml, std::optional<int32_t> length = {}, uint32_t magic = state::blockMagic)
{
    auto bytes = littleEndian (magic);
    const auto lengthField = littleEndian ((uint32_t) length.value_or ((int32_t) xml.size()));
    bytes.insert (bytes.end(), lengthField.begin(), lengthField.end());
    bytes.insert (bytes.end(), xml.begin(), xml.end());
    bytes.push_back (0);
    return bytes;
}

inline std::string params (std::string_view children, std::string_view tag = "PARAMETERS")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <" + std::string (tag) + ">" + std::string (children) + "</" + std::string (tag) + ">";
}

inline std::string param (std::string_view id, std::string_view value)
{
    return "<PARAM id=\"" + std::string (id) + "\" value=\"" + std::string (value) + "\"/>";
}

inline Bytes bytesOf (const juce::MemoryBlock& data)
{
    const auto* bytes = static_cast<const unsigned char*> (data.getData());
    return { bytes, bytes + data.getSize() };
}
} // namespace tessel::test
