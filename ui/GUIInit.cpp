// The menu object's page defaults and hatch, its colours, and GUI::Init: the drawing surface
// and the registration of every menu function.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <thread>

#include "core/Utils.h"
#include "core/XMLParser.h"
#include "graph/NodeMaster.h"
#include "graph/OutputNode.h"
#include "platform/Log.h"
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

namespace {

// The bundled table's colours (install/config/color_table.xml): a table that cannot be read
// or lacks one of them gets these, so questions, messages and soft keys never draw unseen.
const std::pair<const char*, color> kBundledColors[] = {
    {"question_background", {0.10f, 0.12f, 0.20f, 0.95f}}, {"question_text", {1.00f, 1.00f, 1.00f, 1.00f}},
    {"message_background", {0.45f, 0.08f, 0.10f, 0.95f}},  {"message_text", {1.00f, 0.95f, 0.85f, 1.00f}},
    {"menu_bg_default", {0.18f, 0.22f, 0.30f, 1.00f}},     {"menu_fg_default", {0.92f, 0.94f, 1.00f, 1.00f}},
    {"menu_quick_bg", {0.45f, 0.30f, 0.60f, 1.00f}},       {"menu_bg_ok", {0.12f, 0.40f, 0.22f, 1.00f}},
    {"menu_bg_back", {0.30f, 0.30f, 0.30f, 1.00f}},        {"menu_bg_warn", {0.55f, 0.16f, 0.12f, 1.00f}},
    {"menu_bg_hold", {0.15f, 0.35f, 0.50f, 1.00f}},        {"menu_fg_accent", {1.00f, 0.85f, 0.30f, 1.00f}},
};

}  // namespace

void GUI::LoadColorTable(const std::string& scheme, const std::string& file)
{
    XMLParser xml;
    std::string problem;
    if (!xml.LoadFile(file)) {
        problem = std::string("could not be read (") + xml.result.description() + ")";
    } else {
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
    std::string missing;
    for (const auto& [name, col] : kBundledColors)
        if (colorTable.emplace(name, col).second)
            missing += std::string(missing.empty() ? "" : ", ") + name;
    if (problem.empty() && !missing.empty())
        problem = "lacks " + missing + " in the scheme \"" + scheme + "\"";
    if (problem.empty())
        return;
    LogWarning("the colour table %s %s; the bundled colours are used", file.c_str(), problem.c_str());
    QueueMessage({"Colour table broken!", "bundled colours used"}, "warning");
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
    WatchCardWrites();
    if (!EVENTS)
        return true;
    for (const MenuFunction& f : MenuFunctions()) {
        if (f.handler0) {
            auto h = f.handler0;
            EVENTS->AddFunc(f.name, [this, h] { (this->*h)(); }, 1);
        } else if (f.kind == MenuArg::Step) {
            // A fast turn brings several detents in one frame: each of them is one step.
            auto h = f.handler1;
            EVENTS->AddFunc1Arg(f.name, [this, h](const std::string& a) {
                for (int i = DetentSteps(a); i > 0; --i)
                    (this->*h)(a);
            }, 1);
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
