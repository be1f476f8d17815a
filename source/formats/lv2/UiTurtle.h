#pragma once

#include "Ports.h"

#include <ostream>
#include <string>

// What the LV2 bundle says about the editor's UI binary (source/formats/lv2/Lv2Ui.cpp), for the
// program that writes the Turtle. The text uses the prefixes lv2:, ui: and rdfs:, which the
// caller declares (and opts:, urid:); each plug-in that has this UI also says `ui:ui <uiUri>`.
namespace tessel::lv2
{
// For manifest.ttl: the UI's class and binary, and the file that describes it.
inline void writeUiManifest (std::ostream& out, const std::string& uiBinary, const std::string& seeAlso)
{
    out << "<" << uiUri << ">\n"
        << "\ta ui:X11UI ;\n"
        << "\tui:binary <" << uiBinary << "> ;\n"
        << "\trdfs:seeAlso <" << seeAlso << "> .\n\n";
}

// The UI's needs. It drives JUCE's message loop from the host's idle calls and embeds its
// window in the host's, so it cannot run without either. It tells the host its one size through
// ui:resize and refuses any other through its own; ui:touch tells the host when a knob is held,
// so automation recording follows the user's gestures. It draws at the host's ui:scaleFactor
// (an option, read through urid:map), its one size scaled with it.
inline void writeUiTurtle (std::ostream& out)
{
    out << "<" << uiUri << ">\n"
        << "\ta ui:X11UI ;\n"
        << "\tlv2:requiredFeature ui:idleInterface , ui:parent ;\n"
        << "\tlv2:optionalFeature ui:resize , ui:noUserResize , ui:touch , opts:options , urid:map ;\n"
        << "\topts:supportedOption ui:scaleFactor ;\n"
        << "\tlv2:extensionData ui:idleInterface , ui:resize .\n";
}
} // namespace tessel::lv2
