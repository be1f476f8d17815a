// Writes the LV2 bundle's Turtle at build time from the parameter table and the port layout, so
// ranges, defaults, names and units are stated once, in code.
//
// TesselLv2Turtle OUTPUT_DIR VERSION NAME DESCRIPTION MAINTAINER HOMEPAGE DSP_BINARY [UI_BINARY]

#include "InlineDisplay.h"
#include "Ports.h"
#include "UiTurtle.h"
#include "core/Presets.h"
#include "core/SavedState.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <locale>
#include <sstream>
#include <string>

namespace
{
using namespace tessel;

// The command-line arguments after OUTPUT_DIR. main fills this by position, so the members must
// stay in the order of argv[2] to argv[8].
struct Bundle
{
    // uiBinary is empty when the bundle has no UI, and each statement about the UI is written only
    // when it is not.
    std::string version, name, description, maintainer, homepage, dspBinary, uiBinary;
};

// A Turtle decimal: always a point and at least one digit after it, whatever the locale.
std::string decimal (double value)
{
    char text[64];
    // Nine significant digits are enough to tell any two floats apart, so 0.1f comes out as
    // 0.100000001.
    std::snprintf (text, sizeof text, "%.9g", value);
    std::string s (text);

    // snprintf follows the C locale, which may use a decimal comma, and in Turtle a comma
    // separates objects.
    for (auto& c : s)
        if (c == ',')
            c = '.';

    // A whole number gains its decimals here: 40 becomes 40.0. Text with an exponent, such as
    // 1e-05, is left alone, because ".0" after the exponent would not be a number.
    if (s.find_first_of (".eE") == std::string::npos)
        s += ".0";

    return s;
}

// Text inside a Turtle string literal.
std::string quoted (const std::string& text)
{
    std::string s = "\"";

    for (const auto c : text)
    {
        // The backslash has to go in before the character it escapes, so a"b is written as "a\"b".
        if (c == '"' || c == '\\')
            s += '\\';

        s += c;
    }

    return s + "\"";
}

// Counts parts from zero: for "1.4.2", index 1 gives 4 and index 2 gives 2. A part that is absent
// gives 0; one that is there must begin with a number, or std::stoi throws.
int versionPart (const std::string& version, int index)
{
    std::istringstream in (version);
    std::string part;

    for (int i = 0; std::getline (in, part, '.'); ++i)
        if (i == index)
            return std::stoi (part);

    return 0;
}

// Starts each of the three files, since prefixes declared in one Turtle file do not carry over to
// another. It also covers the prefixes that UiTurtle.h expects its caller to declare.
const char* prefixes = "@prefix atom:  <http://lv2plug.in/ns/ext/atom#> .\n"
                       "@prefix doap:  <http://usefulinc.com/ns/doap#> .\n"
                       "@prefix foaf:  <http://xmlns.com/foaf/0.1/> .\n"
                       "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
                       "@prefix opts:  <http://lv2plug.in/ns/ext/options#> .\n"
                       "@prefix pg:    <http://lv2plug.in/ns/ext/port-groups#> .\n"
                       "@prefix pprop: <http://lv2plug.in/ns/ext/port-props#> .\n"
                       "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n"
                       "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
                       "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
                       "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                       "@prefix ui:    <http://lv2plug.in/ns/extensions/ui#> .\n"
                       "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
                       "@prefix urid:  <http://lv2plug.in/ns/ext/urid#> .\n"
                       "@prefix xsd:   <http://www.w3.org/2001/XMLSchema#> .\n\n";

// Writes the inside of a bracketed list that writePlugin opens and closes. Each parameter's block
// ends by opening the next one, and the last meter's block is left open, so whatever follows must
// begin by closing it.
void writeControlPorts (std::ostream& out)
{
    // i is also the port's index: the Port enum takes its first three values from the parameter
    // table's own indices.
    for (size_t i = 0; i < parameters::table.size(); ++i)
    {
        const auto& parameter = parameters::table[i];
        // The number of values the control can take, both ends included. Adding 0.5 rounds a
        // quotient that float division leaves just under a whole number. A range of 0 to 10 in
        // steps of 0.5 gives 20, then 20.5 cut to 20, plus 1: 21.
        const auto steps = (long) ((parameter.maximum - parameter.minimum) / parameter.step + 0.5f) + 1;
        // The symbol is the parameter's ID, which writePresets uses again to name the port. Any
        // unit other than decibels is written as percent, so a new unit in the table needs its own
        // case here.
        out << "\t\ta lv2:InputPort , lv2:ControlPort ;\n"
            << "\t\tlv2:index " << i << " ;\n"
            << "\t\tlv2:symbol " << quoted (std::string (parameter.id)) << " ;\n"
            << "\t\tlv2:name " << quoted (std::string (parameter.name)) << " ;\n"
            << "\t\tlv2:default " << decimal (parameter.defaultValue) << " ;\n"
            << "\t\tlv2:minimum " << decimal (parameter.minimum) << " ;\n"
            << "\t\tlv2:maximum " << decimal (parameter.maximum) << " ;\n"
            << "\t\tpprop:rangeSteps " << steps << " ;\n"
            << "\t\tunits:unit " << (parameter.unit == parameters::Unit::decibels ? "units:db" : "units:pc") << " ;\n"
            << "\t] , [\n";
    }

    // These two ports are not in the parameter table, so their ranges are literals here. The
    // designations tell a host what they are for without relying on their names, and
    // connectionOptional lets it leave them unconnected. The latency block stays open for the
    // first meter to close.
    out << "\t\ta lv2:InputPort , lv2:ControlPort ;\n"
        << "\t\tlv2:index " << lv2::enabledPort << " ;\n"
        << "\t\tlv2:symbol \"enabled\" ;\n"
        << "\t\tlv2:name \"Enabled\" ;\n"
        << "\t\tlv2:designation lv2:enabled ;\n"
        << "\t\tlv2:default 1.0 ;\n"
        << "\t\tlv2:minimum 0.0 ;\n"
        << "\t\tlv2:maximum 1.0 ;\n"
        << "\t\tlv2:portProperty lv2:toggled , lv2:connectionOptional , pprop:notOnGUI ;\n"
        << "\t] , [\n"
        << "\t\ta lv2:OutputPort , lv2:ControlPort ;\n"
        << "\t\tlv2:index " << lv2::latencyPort << " ;\n"
        << "\t\tlv2:symbol \"latency\" ;\n"
        << "\t\tlv2:name \"Latency\" ;\n"
        << "\t\tlv2:designation lv2:latency ;\n"
        << "\t\tlv2:minimum 0.0 ;\n"
        << "\t\tlv2:maximum 1024.0 ;\n"
        << "\t\tlv2:portProperty lv2:reportsLatency , lv2:integer , lv2:connectionOptional , pprop:notOnGUI ;\n"
        << "\t\tunits:unit units:frame ;\n";

    // Hosts identify ports by symbol, so changing one of these strings breaks what they have
    // stored, while the names are only for display.
    const struct
    {
        uint32_t index;
        const char *symbol, *name;
    } meters[] = { { lv2::compressorReductionPort, "compressor_reduction", "Compressor Reduction" },
                   { lv2::limiterReductionPort, "limiter_reduction", "Limiter Reduction" } };

    for (const auto& meter : meters)
        out << "\t] , [\n"
            << "\t\ta lv2:OutputPort , lv2:ControlPort ;\n"
            << "\t\tlv2:index " << meter.index << " ;\n"
            << "\t\tlv2:symbol \"" << meter.symbol << "\" ;\n"
            << "\t\tlv2:name \"" << meter.name << "\" ;\n"
            << "\t\tlv2:default 0.0 ;\n"
            << "\t\tlv2:minimum 0.0 ;\n"
            << "\t\tlv2:maximum " << decimal (lv2::meterRangeDb) << " ;\n"
            << "\t\tlv2:portProperty lv2:connectionOptional ;\n"
            << "\t\tunits:unit units:db ;\n";
}

// Continues the list that writeControlPorts left open, and leaves its own last block open for
// writePlugin to close.
void writeAudioPorts (std::ostream& out, uint32_t numChannels)
{
    // Indexed by channel only when there are two channels, so c stays within the array.
    const char* sides[] = { "pg:left", "pg:right" };

    // Inputs come before outputs, as the index functions in Ports.h number them. With
    // firstAudioPort at 7, stereo has inputs 7 and 8 and outputs 9 and 10; mono has input 7 and
    // output 8.
    for (const auto input : { true, false })
        for (uint32_t c = 0; c < numChannels; ++c)
        {
            const auto index = input ? lv2::audioInputPort (c) : lv2::audioOutputPort (c, numChannels);
            out << "\t] , [\n"
                << "\t\ta " << (input ? "lv2:InputPort" : "lv2:OutputPort") << " , lv2:AudioPort ;\n"
                << "\t\tlv2:index " << index << " ;\n"
                << "\t\tlv2:symbol \"" << (input ? "audio_in_" : "audio_out_") << c + 1 << "\" ;\n"
                << "\t\tlv2:name \"" << (input ? "Audio In " : "Audio Out ") << c + 1 << "\" ;\n";

            // The group URIs must match the ones writePlugin defines, which it does only for two
            // channels.
            if (numChannels == 2)
                out << "\t\tpg:group <" << lv2::stereoUri << (input ? "#input" : "#output") << "> ;\n"
                    << "\t\tlv2:designation " << sides[c] << " ;\n";
            else
                out << "\t\tlv2:designation pg:center ;\n";
        }
}

// The URI and the channel count must belong together: the stereo groups are defined under uri
// here, but writeAudioPorts refers to them under stereoUri.
void writePlugin (std::ostream& out, const Bundle& bundle, std::string_view uri, uint32_t numChannels)
{
    const auto variantName = numChannels == 1 ? bundle.name + " Mono" : bundle.name;

    // The groups are subjects of their own, so they are finished with a full stop before the
    // plug-in's statement begins.
    if (numChannels == 2)
        for (const auto input : { true, false })
            out << "<" << uri << (input ? "#input" : "#output") << ">\n"
                << "\ta pg:StereoGroup , " << (input ? "pg:InputGroup" : "pg:OutputGroup") << " ;\n"
                << "\tlv2:symbol \"" << (input ? "in" : "out") << "\" ;\n"
                << "\tlv2:name \"" << (input ? "Input" : "Output") << "\" .\n\n";

    // Version "1.4.2" gives minorVersion 4 and microVersion 2; the leading 1 appears only in the
    // doap:revision text. The homepage goes between angle brackets unescaped, so it must already
    // be a valid URI.
    out << "<" << uri << ">\n"
        << "\ta lv2:Plugin , lv2:CompressorPlugin , doap:Project ;\n"
        << "\tdoap:name " << quoted (variantName) << " ;\n"
        << "\trdfs:comment " << quoted (bundle.description) << " ;\n"
        << "\tdoap:license <https://spdx.org/licenses/GPL-3.0-or-later> ;\n"
        << "\tdoap:maintainer [\n"
        << "\t\ta foaf:Person ;\n"
        << "\t\tfoaf:name " << quoted (bundle.maintainer) << " ;\n"
        << "\t\tfoaf:homepage <" << bundle.homepage << "> ;\n"
        << "\t] ;\n"
        << "\tlv2:minorVersion " << versionPart (bundle.version, 1) << " ;\n"
        << "\tlv2:microVersion " << versionPart (bundle.version, 2) << " ;\n"
        << "\tdoap:release [ a doap:Version ; doap:revision " << quoted (bundle.version) << " ] ;\n"
        << "\tlv2:optionalFeature lv2:hardRTCapable , urid:map , <" << lv2::inlinedisplay::queueDrawUri << "> ;\n"
        << "\tlv2:extensionData state:interface , <" << lv2::inlinedisplay::interfaceUri << "> ;\n";

    if (! bundle.uiBinary.empty())
        out << "\tui:ui <" << lv2::uiUri << "> ;\n";

    out << "\tlv2:port [\n";
    // The control ports must be written first: their text starts inside the bracket just opened,
    // while the audio ports' text starts by closing a block.
    writeControlPorts (out);
    writeAudioPorts (out, numChannels);
    out << "\t] .\n\n";
}

// "Upfront Pop" → <…lead-compressor/presets/upfront-pop>.
std::string presetUri (const presets::Preset& preset)
{
    std::string slug;

    // Each byte that is not a letter or digit becomes its own dash, so names that differ only in
    // punctuation would share a URI. The casts are needed because the cctype functions are
    // undefined for negative char values.
    for (const auto c : preset.name)
        slug += std::isalnum ((unsigned char) c) ? (char) std::tolower ((unsigned char) c) : '-';

    // Built on the stereo URI even though presets apply to both variants. The manifest and
    // presets.ttl both call this function, so a preset has the same URI in each.
    return std::string (lv2::stereoUri) + "/presets/" + slug;
}

const char* presetsTurtle = "presets.ttl";

// Lets a host list the presets from the manifest alone; labels and values are in the file named by
// rdfs:seeAlso.
void writePresetManifest (std::ostream& out)
{
    for (const auto& preset : presets::table)
        out << "<" << presetUri (preset) << ">\n"
            << "\ta pset:Preset ;\n"
            << "\tlv2:appliesTo <" << lv2::stereoUri << "> , <" << lv2::monoUri << "> ;\n"
            << "\trdfs:seeAlso <" << presetsTurtle << "> .\n\n";
}

// Each preset as hosts save one: the port values, and the plug-in's saved state holding the same
// values (snapped as every format snaps them), so a host that restores either gets the preset.
void writePresets (std::ostream& out)
{
    // The property the plug-in saves its state under, defined so that validators know it.
    out << "<" << lv2::stateKey << ">\n"
        << "\ta rdf:Property ;\n"
        << "\trdfs:label \"saved state\" ;\n"
        << "\trdfs:comment \"The plug-in's saved-state block, in the base64 form JUCE writes, as every format saves it\" ;\n"
        << "\trdfs:range xsd:string .\n\n";

    for (const auto& preset : presets::table)
    {
        parameters::Values snapped {};

        // Uses the same snapping call as the VST3 preset writer, with the parameter's default
        // passed as the value to fall back on.
        for (size_t i = 0; i < snapped.size(); ++i)
            snapped[i] = parameters::table[i].apply (preset.values[i], parameters::table[i].defaultValue);

        const auto block = state::portable::write (snapped);
        out << "<" << presetUri (preset) << ">\n"
            << "\ta pset:Preset ;\n"
            << "\tlv2:appliesTo <" << lv2::stereoUri << "> , <" << lv2::monoUri << "> ;\n"
            << "\trdfs:label " << quoted (std::string (preset.name)) << " ;\n"
            << "\trdfs:comment " << quoted (std::string (preset.purpose)) << " ;\n"
            << "\tlv2:port [\n";

        // Ports are named by symbol, not index, so one preset fits both variants. The first block
        // was opened by the text above, so only later ones write a separator.
        for (size_t i = 0; i < parameters::table.size(); ++i)
            out << (i == 0 ? "" : "\t] , [\n")
                << "\t\tlv2:symbol " << quoted (std::string (parameters::table[i].id)) << " ;\n"
                << "\t\tpset:value " << decimal (preset.values[i]) << "\n";

        out << "\t] ;\n"
            << "\tstate:state [\n"
            << "\t\t<" << lv2::stateKey << "> " << quoted (state::portable::encodeBase64 (block.data(), block.size())) << "\n"
            << "\t] .\n\n";
    }
}

bool writeFile (const std::string& path, const std::string& text)
{
    // Binary mode keeps line endings as written on every platform.
    std::ofstream file (path, std::ios::binary | std::ios::trunc);
    file << text;
    // Closing flushes the buffer, so a failure such as a full disk shows in the stream's state
    // before it is tested.
    file.close();

    if (! file)
        std::cerr << "TesselLv2Turtle: cannot write " << path << "\n";

    return static_cast<bool> (file);
}
} // namespace

int main (int argc, char** argv)
{
    // argc counts the program's own name, so this accepts seven arguments, or eight with a UI
    // binary. Wrong usage exits with 2, a failed write with 1.
    if (argc != 8 && argc != 9)
    {
        std::cerr << "usage: TesselLv2Turtle OUTPUT_DIR VERSION NAME DESCRIPTION MAINTAINER HOMEPAGE DSP_BINARY [UI_BINARY]\n";
        return 2;
    }

    const std::string dir = argv[1];
    const Bundle bundle { argv[2], argv[3], argv[4], argv[5], argv[6], argv[7], argc == 9 ? argv[8] : "" };
    const std::string pluginTurtle = "TesselLeadCompressor.ttl";

    std::ostringstream manifest;
    // The classic locale keeps integers such as port indices free of digit grouping, whatever the
    // global locale.
    manifest.imbue (std::locale::classic());
    manifest << prefixes;

    // Both variants name the same binary, which therefore has to provide a plug-in for each URI.
    for (const auto uri : { lv2::stereoUri, lv2::monoUri })
        manifest << "<" << uri << ">\n"
                 << "\ta lv2:Plugin ;\n"
                 << "\tlv2:binary <" << bundle.dspBinary << "> ;\n"
                 << "\trdfs:seeAlso <" << pluginTurtle << "> .\n\n";

    // Must go with the writeUiTurtle call below under the same condition, since this entry points
    // to the plug-in file for the UI's description.
    if (! bundle.uiBinary.empty())
        tessel::lv2::writeUiManifest (manifest, bundle.uiBinary, pluginTurtle);

    writePresetManifest (manifest);
    std::ostringstream presetText;
    presetText.imbue (std::locale::classic());
    presetText << prefixes;
    writePresets (presetText);

    std::ostringstream plugin;
    plugin.imbue (std::locale::classic());
    plugin << prefixes;
    // Ardour's inline-display URIs come with no Turtle of their own: typed here so validators know them.
    plugin << "<" << lv2::inlinedisplay::interfaceUri << "> a lv2:ExtensionData .\n"
           << "<" << lv2::inlinedisplay::queueDrawUri << "> a lv2:Feature .\n\n";
    writePlugin (plugin, bundle, lv2::stereoUri, 2);
    writePlugin (plugin, bundle, lv2::monoUri, 1);

    if (! bundle.uiBinary.empty())
        tessel::lv2::writeUiTurtle (plugin);

    // All text is complete in memory before the first file is opened. The files are written in
    // turn, and the first failure skips the rest.
    return writeFile (dir + "/manifest.ttl", manifest.str()) && writeFile (dir + "/" + pluginTurtle, plugin.str())
                   && writeFile (dir + "/" + presetsTurtle, presetText.str())
               ? 0
               : 1;
}
