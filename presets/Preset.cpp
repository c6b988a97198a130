#include "presets/Preset.h"

#include "core/Utils.h"

namespace {

// The tag a node record gives, "" for none; the first matching rule wins.
std::string TagFor(const std::string& node, const std::string& sofar)
{
    if (node == "VID")
        return "V";
    if (node == "AUD" || node == "AUFX" || node == "FREQ") {
        // One "A" however many audio nodes the preset holds.
        return sofar.find('A') == std::string::npos ? "A" : "";
    }
    if (node.find("XY") != std::string::npos)
        return "XY";
    if (node.find("IMG") != std::string::npos)
        return "I";
    if (node == "TXT")
        return "T";
    if (node.find("CL") != std::string::npos)
        return "C";
    return "";
}

}  // namespace

void Preset::extractSpecialTypeForDisplay()
{
    for (pugi::xml_node n : XML.doc.children("n")) {
        const std::string tag = TagFor(GLBMapNames(n.attribute("name").as_string()), specialType);
        if (tag.empty())
            continue;
        specialType += specialType.empty() ? tag : "+" + tag;
    }
}
