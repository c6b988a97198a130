// The menu object's page defaults and hatch, its colours, and GUI::Init: the drawing surface
// and the registration of every menu function.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <thread>

#include "core/XMLParser.h"
#include "graph/NodeMaster.h"
#include "graph/OutputNode.h"
#include "ui/GUI.h"
#include "ui/GUIFunctions.h"

void GUI::InitDefaults()
{
    const auto now = std::chrono::system_clock::now;
    guiNow = now();
    guiLast = now();
    as_add_ptr["gate"] = 0;
    as_add_ptr["keyboard"] = 43;
    as_add_ptr["midi"] = 0;
    as_add_max = {{"gate", 2}, {"midi", 127}, {"keyboard", 255}};
    jumpChars.push_back('#');
    for (char c = 'A'; c <= 'Z'; ++c)
        jumpChars.push_back(c);

    // The hatch of the preview frame's title strip: a diagonal rising to the right, opaque in
    // Cairo's red (the panel shows it blue), one 8 x 8 tile covering 4 x 4 pixels.
    std::memset(patData, 0, sizeof patData);
    for (int r = 0; r < 8; ++r) {
        const int px = (r * 8 + (7 - r)) * 4;
        patData[px + 2] = static_cast<signed char>(255);
        patData[px + 3] = static_cast<signed char>(255);
    }
    BuildHatch();

    paramColorName = "GREY";
    SetArrayColor(paramColorName, paramColor);
}

void GUI::SetArrayColor(const std::string& name, float c[4])
{
    c[3] = 1;
    struct Named {
        const char* name;
        float r, g, b;
    };
    static const Named table[] = {
        {"GREY", 0.2f, 0.2f, 0.2f}, {"GREEN", 0, 0.6f, 0}, {"ORANGE", 0, 0.5f, 0.8f}, {"CYAN", 0.6f, 0.6f, 0}};
    for (const Named& n : table)
        if (name == n.name) {
            c[0] = n.r;
            c[1] = n.g;
            c[2] = n.b;
        }
}

// A float attribute whose text begins with a number; anything else counts 0.
static float LeadingFloat(const pugi::xml_attribute& a)
{
    if (!a)
        return 0;
    const char* text = a.value();
    char* end = nullptr;
    const float v = std::strtof(text, &end);
    return end == text ? 0.0f : v;
}

void GUI::LoadColorTable(const std::string& scheme, const std::string& file)
{
    XMLParser xml;
    if (!xml.LoadFile(file)) {
        std::fprintf(stderr, "lumagen: the colour table %s could not be read (%s); menu colours stay blank\n",
                     file.c_str(), xml.result.description());
        return;
    }
    for (pugi::xml_node schemes : xml.doc.children("color_schemes"))
        for (pugi::xml_node s : schemes.children("color_scheme")) {
            if (s.attribute("name").value() != scheme)
                continue;
            for (pugi::xml_node c : s.children("color")) {
                color col;
                col.r = LeadingFloat(c.attribute("R"));
                col.g = LeadingFloat(c.attribute("G"));
                col.b = LeadingFloat(c.attribute("B"));
                col.a = LeadingFloat(c.attribute("A"));
                colorTable.emplace(c.text().get(), col);  // the first definition wins
            }
        }
}

std::optional<int> GUI::ParseInt(const std::string& text)
{
    int v = 0;
    const char* first = text.data();
    const char* last = first + text.size();
    if (first != last && *first == '+')
        return std::nullopt;
    auto [ptr, ec] = std::from_chars(first, last, v);
    if (ec != std::errc() || ptr != last)
        return std::nullopt;
    return v;
}

int GUI::CountSteps(const std::string& text, int direction)
{
    const std::optional<int> n = ParseInt(text);
    if (!n || (direction > 0 ? *n <= 0 : *n >= 0))
        return 0;
    return *n > 0 ? *n : -*n;
}

bool GUI::Init()
{
    mvJumpActive = 0;
    if (!OpenSurface(320, 240))
        return false;  // the caller reports it and ends the program
    SetColor(1, 1, 1, 1);
    SetFontFace("monospace", 0);
    SetFontSize(16);
    if (!EVENTS)
        return true;
    for (const MenuFunction& f : MenuFunctions()) {
        if (f.handler0) {
            auto h = f.handler0;
            EVENTS->AddFunc(f.name, [this, h] { (this->*h)(); }, 1);
        } else {
            auto h = f.handler1;
            EVENTS->AddFunc1Arg(f.name, [this, h](const std::string& a) { (this->*h)(a); }, 1);
        }
    }
    outNode = NM ? dynamic_cast<OutputNode*>(NM->GetNode("OUT")) : nullptr;
    for (const MenuActionEntry& e : MotionActionEntries())
        EVENTS->addFuncInfo("ACTIONS", "MOTION", e.shortName, e.command, e.description);
    return true;
}

// ------------------------------------------------------------------------ built handlers

void GUI::SDCARDInsertedRstCallback()
{
    if (EVENTS)
        EVENTS->ExitForRestart();
}

void GUI::SYSTEMRestart()
{
    if (EVENTS)
        EVENTS->ExitForRestart();
}

void GUI::NextPreviewMode()
{
    const int m = previewMode.load();
    previewMode = m >= 3 ? 0 : m + 1;
}
