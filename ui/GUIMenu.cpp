// The page stack's two returns and the frame elements every page shares: soft keys, the
// next-page arrow, title bars, the quick-change and letter-jump bars, the encoder glyph and the
// version line. Everything here runs on the display thread; the drawing inside the frame pump
// with LAYOUT_MTX held.
#include <algorithm>
#include <cmath>

#include "core/Utils.h"
#include "graph/NodeMaster.h"
#include "hardware/PanelHardware.h"
#include "ui/GUI.h"

namespace {

// Every page after the root goes; the encoder turns node sets again.
void CutToRoot(EventSystem* events)
{
    std::lock_guard<std::mutex> lock(events->STATE_MTX);
    events->state.assign(1, "MAIN");
    events->incrEncoder = "NM_Next_NodeSet";
    events->decrEncoder = "NM_Prev_NodeSet";
}

} // namespace

void GUI::StateReturn()
{
    if (!EVENTS)
        return;
    std::string incr, decr;
    EVENTS->GetEncoderFuncs(incr, decr);
    if (incr == "MODVIEW_JumpNext")
        return;  // the modulator letter jump owns the encoder
    const std::string page = EVENTS->CurrentPage();
    if (page == "FILE" && NM) {
        for (const std::string& name : NM->ReturnActiveNodes()) {
            Node* n = NM->GetNode(name);
            if (n && n->selected.load() && n->lock.load()) {
                n->selected = 0;
                break;
            }
        }
    }
    // Leaving the status page this way writes the node override list first.
    if (page == "MODSRC")
        SaveOverrideState();
    CutToRoot(EVENTS);
    currentQuestionActive = 0;
    quickChange = 0;
    menu_offset = 0;
}

void GUI::MAINExitTo()
{
    if (!EVENTS)
        return;
    CutToRoot(EVENTS);
    menu_selections.clear();
}

// ------------------------------------------------------------------------ soft keys

int GUI::SoftKeyOffset()
{
    int offset = menu_offset.load();
    if (offset > 0 && offset >= static_cast<int>(menu_selections.size())) {
        // The page's entries changed under a later page of keys (another row kind, a shorter
        // list): back to the first four rather than an empty row.
        offset = 0;
        menu_offset = 0;
    }
    return offset;
}

int GUI::SoftKeyPages()
{
    // Key 10 does not page on FILTER (its keys beyond the first four are reached by ENTER).
    const std::string page = EVENTS ? EVENTS->CurrentPage() : std::string();
    if (page.compare(0, 6, "FILTER") == 0)
        return 1;
    return std::max(1, (static_cast<int>(menu_selections.size()) + 3) / 4);
}

void GUI::PublishSoftKeys()
{
    if (!EVENTS)
        return;
    // The preset grid draws no soft-key row: its keys act through the event map's own entries
    // for the page at the current offset, which the event system falls back to.
    const std::string page = EVENTS->CurrentPage();
    if (page == "PRESET")
        return;
    SoftKeyOffset();
    EVENTS->PublishSoftKeys(page, menu_selections);
}

void GUI::DrawMenu()
{
    if (menu_selections.empty())
        return;
    const int offset = SoftKeyOffset();
    const int n = static_cast<int>(menu_selections.size());
    for (int k = 0; k < 4 && offset + k < n; ++k) {
        const menuItem& e = menu_selections[offset + k];
        if (e.visible)
            DrawButton(k, e.name, e.foreground, e.background, e.def);
    }
    if (SoftKeyPages() > 1)
        DrawNextPage(1);
}

void GUI::DrawButton(int slot, const std::string& label, const std::string& foreground, const std::string& background,
                     int underlined)
{
    const int x = (bSpacer + bWidth) * slot + 1;
    const int y = 240 - bHeight - bOffset;
    int tabX = 0;
    switch (slot) {
    case 0: tabX = bWidth - 14; break;
    case 1: tabX = static_cast<int>(bWidth * 1.55 + bSpacer); break;
    case 2: tabX = static_cast<int>(319 - bWidth * 1.55 - bSpacer - 15); break;
    default: tabX = 319 - bWidth; break;
    }
    SetColorFromTable(background, 0.5f);
    FillRect(tabX, 239 - bOffset, 15, bOffset);
    SetColorFromTable(background);
    if (slot == 0)
        FillRRectCust(x, y, bWidth, bHeight, 5, 1, 0, 0, 0);
    else if (slot == 3)
        FillRRectCust(x, y, bWidth, bHeight, 5, 0, 1, 0, 0);
    else
        FillRect(x, y, bWidth, bHeight);
    SetColorFromTable(foreground);
    SetFontSize(15);
    DrawMenuText(label, x, y, bWidth, bHeight, underlined);
}

void GUI::DrawVertButton(int p, const std::string& label, const std::string& foreground, const std::string& background,
                         int underlined)
{
    SetColorFromTable(background);
    FillRect(1, 47 * p + 2, 50, 45);
    SetColorFromTable(foreground);
    SetFontSize(15);
    DrawMenuText(label, 0, 48 * p - 4, 50, 48, underlined);
}

void GUI::DrawNextPage(int active)
{
    const float g = active ? 0.5f : 0.2f;
    SetColor(g, g, g, 1);
    DrawLine(289, 236, 25, 0);
    DrawLine(290, 236, 25, 0);
    DrawLine(314, 236, -5, -4);
    DrawLine(315, 236, -5, -4);
    DrawLine(314, 236, -5, 4);
    DrawLine(315, 236, -5, 4);
}

// ------------------------------------------------------------------------ title bars

std::string GUI::PageTitle(const std::string& page)
{
    std::string t = page;
    const size_t brace = t.find('{');
    if (brace != std::string::npos)
        t.erase(brace, 3);
    return t;
}

void GUI::DrawTitle()
{
    DrawTitle(0, std::string());
}

void GUI::DrawFixedTitle(const std::string& title)
{
    DrawTitle(1, title);
}

void GUI::DrawTitle(int fixedTitle, const std::string& title)
{
    SetColor(0.75f, 0, 0, 1);
    FillRRectCust(1, 0, 318, 25, 5, 0, 0, 1, 1);
    SetFontSize(20);
    SetColor(1, 1, 1, 1);
    const std::string name = fixedTitle ? title : PageTitle(EVENTS ? EVENTS->CurrentPage() : std::string());
    DrawText(10, 20, name);
    titleEnd = 10 + GetTextWidth(name);
    const std::string counter = Format("(%d/%d)", SoftKeyOffset() / 4 + 1, SoftKeyPages());
    const int w = GetTextWidth(counter);
    SetColor(1, 1, 1, 0.5f);
    DrawText(319 - w - 6, 20, counter);
}

namespace {

// Where the version line sits in the title bar, and where the text ending at 250 may start
// on the pages that draw both.
constexpr int kVersionX = 130, kTemperatureX = 170, kExtraInfoEnd = 250;

}  // namespace

void GUI::DrawTitleExtraInfo(const std::string& text)
{
    SetColor(1, 1, 1, 1);
    // It gets the room right of the page name, and on SYSTEM right of the version and
    // temperature standing there.
    int start = titleEnd + 8;
    if (EVENTS && EVENTS->CurrentPage().compare(0, 6, "SYSTEM") == 0) {
        SetFontSize(12);
        start = std::max(start, kTemperatureX + GetTextWidth("00\xC2\xB0" "C") + 4);
    }
    const int room = kExtraInfoEnd - start;
    const std::string shown = FitText(text, room, 12, 8);
    DrawText(kExtraInfoEnd - GetTextWidth(shown), 20, shown);
}

void GUI::DrawVersion()
{
    SetFontSize(12);
    SetColor(1, 1, 1, 1);
    DrawText(kVersionX, 20, "v4.4");
    const int temp = HW ? static_cast<int>(HW->GetTemperature()) : 0;
    DrawText(kTemperatureX, 20, Format("%2d\xC2\xB0" "C", temp));
}

std::string GUI::FitText(const std::string& text, int width, int size, int smallest)
{
    for (int s = size; s >= smallest; --s) {
        SetFontSize(s);
        if (GetTextWidth(text) <= width)
            return text;
    }
    std::string cut = text;
    while (!cut.empty() && GetTextWidth(cut) > width) {
        cut.pop_back();
        while (!cut.empty() && (static_cast<unsigned char>(cut.back()) & 0xC0) == 0x80)
            cut.pop_back();  // never half a character
    }
    return cut;
}

std::vector<std::string> GUI::FitListNames(const std::vector<std::string>& names, int first, int count, int width,
                                           int size)
{
    const int from = std::max(0, first);
    const int to = std::min(static_cast<int>(names.size()), from + std::max(0, count));
    SetFontSize(static_cast<float>(size));
    std::vector<std::string> shown;
    for (int i = from; i < to; ++i)
        shown.push_back(FitMiddle(names[static_cast<size_t>(i)], width, &names));
    return shown;
}

// ------------------------------------------------------------------------ bars and glyphs

void GUI::DrawQuickChange()
{
    if (quickChange != 1)
        return;
    SetColor(0.5f, 0, 0.5f, 1);
    FillRRectCust(1, 0, 318, 25, 5, 0, 0, 1, 1);
    SetFontSize(20);
    SetColor(1, 1, 1, 1);
    if (quickChangeType == quickFloat && quickVal)
        DrawText(10, 20, Format("QUICK CHANGE %3.2f", *static_cast<float*>(quickVal)));
    else
        DrawText(10, 20, "QUICK CHANGE");
    DrawEncoder(235, 13, 1);
    SetColor(1, 1, 1, 1);
    SetFontSize(10);
    DrawCenteredText(280, 10, "NEXT");
    DrawCenteredText(280, 20, "(FINE)");
}

void GUI::DrawJump(int sizeMode)
{
    if (jumpActive != 1)
        return;
    SetColor(0.5f, 0, 0.5f, 1);
    if (sizeMode)
        FillRRectCust(1, 0, 318, 25, 5, 0, 0, 1, 1);
    else
        FillRRectCust(68, 0, 251, 25, 5, 0, 0, 1, 0);
    const int n = static_cast<int>(jumpChars.size());
    if (jumpPointer >= 0 && jumpPointer < n) {
        SetFontSize(20);
        SetColor(1, 1, 1, 1);
        DrawCenteredText(160, 20, std::string(1, jumpChars[jumpPointer]));
        SetFontSize(15);
        SetColor(0.7f, 0.7f, 0.7f, 1);
        for (int i = 1; i <= 3; ++i) {
            if (jumpPointer - i >= 0)
                DrawCenteredText(160 - 20 * i, 20, std::string(1, jumpChars[jumpPointer - i]));
            if (jumpPointer + i < n)
                DrawCenteredText(160 + 20 * i, 20, std::string(1, jumpChars[jumpPointer + i]));
        }
    }
    DrawEncoder(255, 13, 1);
}

void GUI::DrawEncoder(int x, int y, int light)
{
    const bool bright = encCounter > 0;
    if (bright)
        --encCounter;
    float g = light ? (bright ? 0.6f : 0.4f) : (bright ? 0.2f : 0.0f);
    SetColor(g, g, g, 1);
    FillCircle(x, y, 10);
    if (light)
        SetColor(0, 0, 0, 1);
    else
        SetColor(0.5f, 0.5f, 0.5f, 1);
    DrawDashedCircle(x, y, 6);
}
