// Writes the factory presets as VST3 preset files (.vstpreset), the host-side preset files VST3
// hosts list: the header ('VST3', version 1, the processor component's class ID as 32 hex
// characters, the chunk list's offset), the component state (the saved-state block, as the
// plug-in's getState writes it without JUCE's private data, which its setState does not need),
// meta information naming the preset, and the chunk list. All integers little-endian.
//
// TesselVst3Presets OUTPUT_DIR MANUFACTURER_CODE PLUGIN_CODE

#include "core/Presets.h"
#include "core/SavedState.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace
{
using namespace tessel;

void put32 (std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back ((uint8_t) (v >> (8 * i)));
}

void put64 (std::vector<uint8_t>& out, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        out.push_back ((uint8_t) (v >> (8 * i)));
}

void putText (std::vector<uint8_t>& out, const std::string& text) { out.insert (out.end(), text.begin(), text.end()); }

uint32_t fourCharCode (const std::string& code)
{
    uint32_t v = 0;

    for (const auto c : code)
        v = (v << 8) | (uint8_t) c;

    return v;
}

// JUCE's VST3 component ID when it does not stand in for a VST2 plug-in:
// { 0xABCDEF01, 0x9182FAEB, manufacturer code, plug-in code }, written as the SDK's FUID writes
// it outside Windows (each of the four words as eight upper-case hex digits).
std::string componentClassId (const std::string& manufacturer, const std::string& plugin)
{
    char text[33];
    std::snprintf (text, sizeof text, "%08X%08X%08X%08X", 0xABCDEF01u, 0x9182FAEBu, fourCharCode (manufacturer), fourCharCode (plugin));
    return text;
}

std::string xmlEscaped (std::string_view text)
{
    std::string s;

    for (const auto c : text)
        s += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '"' ? "&quot;" : std::string (1, c);

    return s;
}

std::vector<uint8_t> presetFile (const presets::Preset& preset, const std::string& classId)
{
    parameters::Values snapped {};

    for (size_t i = 0; i < snapped.size(); ++i)
        snapped[i] = parameters::table[i].apply (preset.values[i], parameters::table[i].defaultValue);

    const auto component = state::portable::write (snapped);
    const std::string info = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<MetaInfo>\n"
                             "\t<Attr id=\"MediaType\" value=\"VstPreset\" type=\"string\" flags=\"writeProtected\"/>\n"
                             "\t<Attr id=\"MusicalInstrument\" value=\"\" type=\"string\"/>\n"
                             "\t<Attr id=\"Name\" value=\""
                             + xmlEscaped (preset.name) + "\" type=\"string\"/>\n</MetaInfo>\n";

    constexpr uint64_t headerSize = 4 + 4 + 32 + 8;
    const auto componentAt = headerSize, infoAt = componentAt + component.size(), listAt = infoAt + info.size();

    std::vector<uint8_t> file;
    putText (file, "VST3");
    put32 (file, 1);
    putText (file, classId);
    put64 (file, listAt);
    file.insert (file.end(), component.begin(), component.end());
    putText (file, info);
    putText (file, "List");
    put32 (file, 2);
    putText (file, "Comp");
    put64 (file, componentAt);
    put64 (file, component.size());
    putText (file, "Info");
    put64 (file, infoAt);
    put64 (file, info.size());
    return file;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 4)
    {
        std::cerr << "usage: TesselVst3Presets OUTPUT_DIR MANUFACTURER_CODE PLUGIN_CODE\n";
        return 2;
    }

    const std::string dir = argv[1];
    const auto classId = componentClassId (argv[2], argv[3]);

    for (const auto& preset : presets::table)
    {
        const auto bytes = presetFile (preset, classId);
        const auto path = dir + "/" + std::string (preset.name) + ".vstpreset";
        std::ofstream out (path, std::ios::binary | std::ios::trunc);
        out.write (reinterpret_cast<const char*> (bytes.data()), (std::streamsize) bytes.size());

        if (! out)
        {
            std::cerr << "TesselVst3Presets: cannot write " << path << "\n";
            return 1;
        }
    }

    std::ofstream stamp (dir + "/presets.stamp", std::ios::trunc);
    return stamp ? 0 : 1;
}
