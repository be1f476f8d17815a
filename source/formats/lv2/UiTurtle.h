#pragma once

#include "Ports.h"

#include <ostream>
#include <string>

// What the LV2 bundle says about the editor's UI binary, for the program that writes the Turtle.
namespace tessel::lv2
{
inline void writeUiManifest (std::ostream& out, const std::string& uiBinary, const std::string& seeAlso)
{
    out << "<" << uiUri << ">\n"
        << "\ta ui:X11UI ;\n"
        << "\tui:binary <" << uiBinary << "> ;\n"
        << "\trdfs:seeAlso <" << seeAlso << "> .\n\n";
}

inline void writeUiTurtle (std::ostream& out)
{
    out << "<" << uiUri << ">\n"
        << "\ta ui:X11UI ;\n"
        << "\tlv2:requiredFeature ui:idleInterface , ui:parent ;\n"
        << "\tlv2:optionalFeature ui:resize , ui:noUserResize ;\n"
        << "\tlv2:extensionData ui:idleInterface , ui:resize .\n";
}
} // namespace tessel::lv2
