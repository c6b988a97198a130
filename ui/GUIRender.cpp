// The menu's frame pump: one complete 320 x 240 menu frame per call of GUI::Render, on the
// display thread. Order of a pass: preview wait; under MTX the double-buffer flip and the
// encoder count (the encoder's call runs after MTX is released); the deferred calls; under
// LAYOUT_MTX the page, the overlays, the question and the message; then the LCD hand-off.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <thread>

#include "core/Globals.h"
#include "core/MotionRecorder.h"
#include "core/Utils.h"
#include "graph/NodeMaster.h"
#include "graph/OutputNode.h"
#include "hardware/PanelHardware.h"
#include "modulation/ModMatrix.h"
#include "ui/GUI.h"

namespace {

enum class Test { Exact, Prefix, Contains };

struct PageRow {
    int number;
    Test test;
    std::vector<const char*> texts;
    void (*draw)(GUI& g, const std::string& page);
};

bool Matches(const PageRow& row, const std::string& page)
{
    for (const char* t : row.texts) {
        const std::string text(t);
        switch (row.test) {
        case Test::Exact:
            if (page == text)
                return true;
            break;
        case Test::Prefix:
            if (page.compare(0, text.size(), text) == 0)
                return true;
            break;
        case Test::Contains:
            if (page.find(text) != std::string::npos)
                return true;
            break;
        }
    }
    return false;
}

// Copies w x h pixels of `buf` into the menu image at (xo, yo), clipped to the 320 x 240
// panel. Only the colour bytes are written, so the menu image stays opaque; row(r) is where
// the source's row r starts.
template <typename Row>
void CopyIntoMenuImage(CairoDraw& d, unsigned xo, unsigned yo, unsigned w, unsigned h, const uint8_t* buf, Row row)
{
    if (!d.surfData || !buf)
        return;
    cairo_surface_flush(d.surface);
    for (unsigned r = 0; r < h && yo + r < 240; ++r) {
        const uint8_t* src = row(r);
        uint8_t* dst = d.surfData + static_cast<size_t>(yo + r) * 1280 + static_cast<size_t>(xo) * 4;
        for (unsigned c = 0; c < w && xo + c < 320; ++c) {
            dst[c * 4 + 0] = src[c * 4 + 0];
            dst[c * 4 + 1] = src[c * 4 + 1];
            dst[c * 4 + 2] = src[c * 4 + 2];
        }
    }
    cairo_surface_mark_dirty(d.surface);
}

// A page's title and soft keys, over what the page drew.
void TitleAndKeys(GUI& g, const std::string&)
{
    g.DrawTitle();
    g.DrawMenu();
}

// "FILE" and "FILE/SET": the preview of layout 4 under everything, the node graph, the list
// with the narrow jump strip over its title bar, the corner under the graph cleared for the
// soft keys (from the keys' top: on a soft-key page whose first key is hidden no part of the
// graph's lowest box may show there), and on "FILE/SET" the set chooser on top.
void FilePage(GUI& g, const std::string& page)
{
    if (g.NM && g.NM->activeBufferType.load() == 4)
        g.CopyPreview(69);
    g.DrawNodes();
    g.DrawFileList();
    g.DrawJump(0);
    g.SetColor(0, 0, 0, 1);
    g.FillRect(0, 190, 80, 50);
    if (page == "FILE")
        g.ShowNodeKeys();
    g.DrawMenu();
    if (page == "FILE/SET")
        g.DrawFileSetList();
}

// The parameter list, its frame, and the box of an open sub-page on top.
void ParamsPages(GUI& g, const std::string&)
{
    g.DrawParamsList();
    g.DrawMenu();
    g.DrawTitle();
    g.DrawQuickChange();
    // The list may have turned the top state into the selected row's state.
    const std::string page = g.EVENTS ? g.EVENTS->CurrentPage() : std::string();
    if (page == "PARAMS/FILE/SELECT" || page == "PARAMS/FILE/TEXT") {
        g.DrawParamFileList();
        g.DrawJump(1);
    } else if (page == "PARAMS/CTRLS/MODSEL") {
        g.DrawParamModList();
    } else if (page == "PARAMS/CTRLS/VALSET") {
        g.DrawParamValList();
    } else if (page == "PARAMS/CTRLS/MODE") {
        g.DrawParamModeList();
    } else if (page == "PARAMS/SETTINGS/SET") {
        g.DrawParamEditInt();
    }
}

// The settings list with its frame, then the editor or calibration box of the page on top
// (the list may have turned the top page into the selected row's kind).
void SystemPages(GUI& g, const std::string&)
{
    const std::string section = g.DrawSystemList();
    g.DrawMenu();
    g.DrawFixedTitle("SYSTEM");
    g.DrawTitleExtraInfo(section);
    g.DrawVersion();
    const std::string page = g.EVENTS ? g.EVENTS->CurrentPage() : std::string();
    if (page == "SYSTEM/LIST/EDIT")
        g.DrawSystemEditList();
    else if (page == "SYSTEM/INT/EDIT")
        g.DrawSystemEditInt();
    else if (page == "SYSTEM/ACTION/JSCENTER")
        g.DrawSysJSCenter();
    else if (page == "SYSTEM/ACTION/JSRANGE")
        g.DrawSysJSRange();
}

void NodeSetPage(GUI& g, const std::string&)
{
    if (g.NM && g.NM->activeBufferType.load() == 5)
        g.CopyPreview(1);
    g.DrawNodeSetSelection();
    g.DrawMenu();
    g.DrawTitle();
}

void FilterPage(GUI& g, const std::string&)
{
    g.DrawNodeSetFilter();
    g.DrawTitle();
    g.DrawMenu();
}

void HidePage(GUI& g, const std::string& page)
{
    g.DrawTitle();
    g.DrawMenu();
    if (page == "HIDE") {
        g.DrawHideCounts();
    } else if (page == "HIDE/NODE") {
        g.DrawHideNodeList();
    } else if (page == "HIDE/NODESET") {
        g.DrawHideNodesetList();
    } else {
        // The file columns: the chosen type and set stay marked on the later pages.
        g.DrawHideFileNodeList(page == "HIDE/FILE/NODE");
        if (page != "HIDE/FILE/NODE")
            g.DrawHideFileSetList(page == "HIDE/FILE/SET");
        if (page == "HIDE/FILE")
            g.DrawHideFileList();
    }
}

// The mod matrix tree: the monitor, the CC slot list (with the editor and its learn step),
// or a command list.
void ModMatPage(GUI& g, const std::string& page)
{
    if (page == "MODMAT") {
        g.DrawMenu();
        g.DrawTitle();
        g.DrawModMatMonitor();
    } else if (page.compare(0, 9, "MODMAT/CC") == 0) {
        g.DrawModMatCCList();
        g.DrawMenu();
        g.DrawTitle();
        g.DrawQuickChange();
        if (page == "MODMAT/CC CHANGE") {
            g.MODMATLearnStep();
            g.DrawModMatCCEditor();
        }
    } else {
        g.DrawModMatCommandList();
    }
}

// The binding lists, with the remove page's badge frame or the add page's source box over
// them; the category of the selection is the title's extra text.
void BindingPage(GUI& g, const std::string& page)
{
    const std::string category = g.DrawBindingList();
    if (page.find("/REMOVE") != std::string::npos)
        g.DrawBindingRemoveFrame();
    else if (page.find("/ADD") != std::string::npos)
        g.DrawBindingSourceBox();
    g.DrawMenu();
    g.DrawTitle();
    g.DrawTitleExtraInfo(category);
}

// The three macro slots, with the definition or the source chooser over them.
void MacroPages(GUI& g, const std::string& page)
{
    g.DrawMacroSettings();
    g.DrawMenu();
    g.DrawTitle();
    if (page == "MACROS/EDIT") {
        g.DrawMacroPage();
        g.DrawMacroSelectionList();
    } else if (page == "MACROS/MODSEL") {
        g.DrawMacroModList();
    }
}

// The modulator view: the list with its previews, the side tabs, the title or the quick
// change, the output bars, an editor box, the multiplier title or the jump chooser, and the
// soft keys.
void ModViewPages(GUI& g, const std::string& page)
{
    g.DrawModviewList();
    const std::string top = g.EVENTS ? g.EVENTS->CurrentPage() : page;  // the list may change it
    g.DrawModviewExtraButtons();
    g.DrawTitle();
    g.DrawQuickChange();
    if (g.quickChange == 0 && top.find("MODSEL") == std::string::npos)
        g.DrawLEMHeader();
    auto begins = [&](const char* p) { return top.compare(0, std::char_traits<char>::length(p), p) == 0; };
    if (begins("MODVIEW/LFO{I}/SET") || begins("MODVIEW/ENV{I}/SET") || begins("MODVIEW/MATH{I}/SET"))
        g.DrawLEMEditInt();
    else if (top == "MODVIEW/LFO{F}/SET" || top == "MODVIEW/ENV{F}/SET" || top == "MODVIEW/MATH{F}/SET")
        g.DrawLEMEditFloat();
    else if (top.find("MODSEL") != std::string::npos)
        g.DrawLEMModList();
    if (top.find("MULT") != std::string::npos) {
        g.DrawMultTitle();
        g.DrawMenu();
    } else if (g.mvJumpActive) {
        g.DrawModviewJump();
        g.DrawMenu();  // the keys act while the chooser is open (GO confirms it): they show
    } else {
        g.DrawMenu();
    }
}

const std::vector<PageRow>& PageTable()
{
    static const std::vector<PageRow> rows = {
        {1, Test::Exact, {"PERF"},
         [](GUI& g, const std::string&) {
             g.DrawTitle();
             g.DrawPerformanceInfo();
             g.DrawMenu();
         }},
        {2, Test::Exact, {"PRESET"}, [](GUI& g, const std::string&) { g.DrawPresetGrid(); }},
        {3, Test::Exact, {"ACTIONS", "STATES"}, BindingPage},
        {4, Test::Exact, {"ACTIONS/REMOVE", "STATES/REMOVE"}, BindingPage},
        {5, Test::Exact, {"ACTIONS/ADD", "STATES/ADD"}, BindingPage},
        {6, Test::Prefix, {"PARAMS"}, ParamsPages},
        {7, Test::Prefix, {"MODVIEW"}, ModViewPages},
        {8, Test::Exact, {"MOTION"},
         [](GUI& g, const std::string&) {
             g.DrawTitle();
             g.MOTIONDrawData();
             g.DrawMenu();
         }},
        {9, Test::Exact, {"TEXT EDIT"},
         [](GUI& g, const std::string&) {
             g.DrawTextEditor();
             g.DrawMenu();
         }},
        {10, Test::Prefix, {"SYSTEM"}, SystemPages},
        {11, Test::Exact, {"MODSRC"},
         [](GUI& g, const std::string&) {
             g.DrawModSrc();
             TitleAndKeys(g, "");
         }},
        {12, Test::Exact, {"MODSRC/OVERRIDE"},
         [](GUI& g, const std::string&) {
             g.DrawModOverrides();
             TitleAndKeys(g, "");
         }},
        {13, Test::Exact, {"MODSRC/LEM OVERRIDE"},
         [](GUI& g, const std::string&) {
             g.DrawLEMModOverrides();
             TitleAndKeys(g, "");
         }},
        {14, Test::Prefix, {"MODMAT"}, ModMatPage},
        {15, Test::Prefix, {"FILE"}, FilePage},
        {16, Test::Exact, {"MACROS"}, MacroPages},
        {17, Test::Exact, {"MACROS/EDIT"}, MacroPages},
        {18, Test::Exact, {"MACROS/MODSEL"}, MacroPages},
        {19, Test::Exact, {"NODESET"}, NodeSetPage},
        {20, Test::Exact, {"FILTER"}, FilterPage},
        {21, Test::Exact, {"HIDE"}, HidePage},
        {22, Test::Exact, {"HIDE/NODE"}, HidePage},
        {23, Test::Exact, {"HIDE/NODESET"}, HidePage},
        {24, Test::Exact, {"HIDE/FILE/NODE"}, HidePage},
        {25, Test::Exact, {"HIDE/FILE/SET"}, HidePage},
        {26, Test::Exact, {"HIDE/FILE"}, HidePage},
    };
    return rows;
}

} // namespace

int GUI::PageRowFor(const std::string& page)
{
    for (const PageRow& row : PageTable())
        if (Matches(row, page))
            return row.number;
    return 0;
}

// ------------------------------------------------------------------------ preview

void GUI::RGBAToLCDCairoBuffer(unsigned xo, unsigned yo, unsigned w, unsigned h, const uint8_t* buf)
{
    // Read back from GL: 320 pixels a row, the bottom row first.
    CopyIntoMenuImage(*this, xo, yo, w, h, buf, [&](unsigned r) { return buf + (h - 1 - r) * size_t{1280}; });
}

void GUI::SubRGBAToLCDCairoBuffer(unsigned xo, unsigned yo, unsigned w, unsigned h, const uint8_t* buf)
{
    CopyIntoMenuImage(*this, xo, yo, w, h, buf, [&](unsigned r) { return buf + static_cast<size_t>(r) * w * 4; });
}

void GUI::CopyPreview(unsigned x)
{
    // The main loop writes only the buffer activeScreenBuffer does not select, so the one it
    // selects is whole and can be read without MTX.
    RGBAToLCDCairoBuffer(x, 0, 251, 240, activeScreenBuffer == 1 ? screenBufferA : screenBufferB);
}

bool GUI::WaitForPreview(int mode)
{
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (renderedPreview.load() == mode || copiedPreview.load() == mode)
            return true;
        if (runFlag && runFlag->load() == 0)
            return false;
        if (std::chrono::steady_clock::now() - start >= previewWaitLimit)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// ------------------------------------------------------------------------ the pass

bool GUI::ScreenMoving()
{
    if (currentMsgActive.load() != 0 || pleaseWaitState.load() != 0 || MessagesWaiting() || macroCounter > 0 ||
        MOTION.mot_recording)
        return true;
    if (outNode)
        for (int m = 0; m < 3; ++m)
            if (outNode->macroKnob[m] && std::fabs(CellLoad(outNode->macroKnob[m]) - macroCheck[m]) > 0.03f)
                return true;
    if (!clipState)
        return false;
    const MenuClipState clip = clipState();
    return clip.state == MenuClipState::Loading || clip.warnings;
}

bool GUI::Render()
{
    // The pass's number, and at its end whether it left the panel still (MenuState), where
    // that is watched.
    struct StillMark {
        GUI& menu;
        const uint64_t pass;
        ~StillMark()
        {
            if (menu.watchStill.load())
                (menu.ScreenMoving() ? menu.lastMovingPass : menu.lastStillPass) = pass;
        }
    } stillMark{*this, ++passesBegun};
    // Rings from here on wake the pass's sleep, should it draw nothing.
    const uint64_t rings = frameWake.Seen();
    const uint64_t changes = screenChanges.load();

    // 1. A preview for this mode, or black after the time limit; nothing when the program ends.
    const int mode = previewMode.load();
    const bool previewReady = WaitForPreview(mode);
    if (runFlag && runFlag->load() == 0)
        return false;

    // 2. The double buffer and the encoder count under MTX; the encoder's call after it.
    int detents = 0;
    bool freshPreview = false;
    {
        std::unique_lock<std::mutex> lock;
        if (MTX)
            lock = std::unique_lock<std::mutex>(*MTX);
        if (newFrame) {
            activeScreenBuffer ^= 1;
            newFrame = 0;
            freshPreview = true;
        }
        detents = TakeDetents();
    }
    if (detents != 0 && EVENTS) {
        std::string incr, decr;
        EVENTS->GetEncoderFuncs(incr, decr);
        encChanged = 1;
        EVENTS->callFunc(detents > 0 ? incr : decr, std::to_string(detents));
    }

    // 3. Deferred calls, outside every lock; keyboard text entry ends with its page.
    const int ran = RunDeferred();
    EndTextEntryOffPage();
    const InputMark covered = PassInput();
    if (!cr) {
        PublishShown(covered);  // nothing to draw: the calls have done all there is
        return false;
    }

    // An unchanged frame is not drawn again: the pump sleeps until woken or the refresh.
    if (paceFrames) {
        FramePacer::Pass pass;
        pass.page = EVENTS ? EVENTS->CurrentPage() : std::string("MAIN");
        pass.freshPreview = freshPreview;
        pass.input = detents != 0 || ran > 0 || changes != pacedChanges || mode != pacedMode;
        pass.moving = ScreenMoving();
        if (pacer.Wanted(pass, Now())) {
            pacedChanges = changes;
            pacedMode = mode;
        } else {
            PublishShown(covered);  // nothing new was taken: the frame shown covers it
            const auto left = std::clamp<std::chrono::system_clock::duration>(
                pacer.NextRefresh() - Now(), std::chrono::milliseconds(0), FramePacer::kRefresh);
            frameWake.WaitAfter(rings, WakeSignal::Clock::now() + left);
            return true;
        }
    }

    // 4-17. The drawing.
    {
        std::unique_lock<std::mutex> layout;
        if (LAYOUT_MTX)
            layout = std::unique_lock<std::mutex>(*LAYOUT_MTX);
        ClearScreen();
        ++rowScrollFrame;
        const std::string page = EVENTS ? EVENTS->CurrentPage() : std::string("MAIN");
        if (page == "MAIN")
            DrawMainPage(mode, previewReady);
        if (MOTION.mot_recording && page != "MOTION")
            DrawMotionStrip();
        if (encChanged == 1) {
            encCounter = 1;
            encChanged = 0;
        }
        if (page == "SAVE")
            DrawSavePage();
        for (const PageRow& row : PageTable())
            if (Matches(row, page)) {
                row.draw(*this, page);
                break;
            }
        // Drawing may change the soft keys (a row of another kind, a slot's keys).
        PublishSoftKeys();
        DrawUserOverlays();
        DrawMacroOverlay(page);
        DrawClipState(page);
        DrawQuestion(page);
        DrawMessage(page);
        CheckSDCard();
        if (pleaseWaitState.load() != 0)
            DrawPleaseWait(pleaseWaitState);
    }
    // The page, its kind and its soft keys are now those the input taken so far left: the
    // keys held back for it may go (before the LCD hand-off, which may wait for the panel).
    PublishShown(covered);

    // A requested screen capture takes the frame as the panel will show it.
    WriteScreenCapture();

    // 18. The LCD hand-off closes the save level ClearScreen opened.
    if (lcdSink)
        lcdSink(cr, surfData);
    else
        cairo_restore(cr);
    return true;
}

// ------------------------------------------------------------------------ overlays

void GUI::DrawMotionStrip()
{
    std::lock_guard<std::recursive_mutex> lock(MOTION.mtx);
    SetColor(0, 0, 1, 1);
    FillCircle(304, 224, 5);
    SetColorFromTable("question_background");
    FillRect(0, 180, 319, 20);
    SetColor(1, 1, 1, 1);
    SetFontSize(10);
    DrawText(25, 194, Format("Motion Capture (%4d/%d)", MOTION.mot_cap_max_xy, MotionRecorder::mot_cap_max_range));
    SetColor(0, 0, 1, 1);
    FillCircle(12, 190, 5);
    SetColor(0, 0, 0, 1);
    FillRect(1, 200, 317, 39);
    SetColorFromTable("question_background");
    DrawRect(1, 200, 317, 39);
    const int n = MOTION.mot_cap_max_xy;
    const float* X = MOTION.mot_cap_x_grab;
    const float* Y = MOTION.mot_cap_y_grab;
    int x = 2;
    for (int i = std::max(0, n - 316); i < n && x < 316; ++i, ++x) {
        const float px = i > 0 ? X[i - 1] : X[i];
        const float py = i > 0 ? Y[i - 1] : Y[i];
        SetColor(0, 1, 1, 1);
        DrawLine(x, static_cast<int>(220 - 16 * X[i]), 1, static_cast<int>(16 * (X[i] - px)));
        SetColor(1, 0, 1, 1);
        DrawLine(x, static_cast<int>(220 - 16 * Y[i]), 1, static_cast<int>(16 * (Y[i] - py)));
    }
}

void GUI::DrawMacro(int x, int y, int w, int /*h*/, const std::string& name, float v, float a, float m)
{
    SetFontSize(10);
    SetColor(1, 0, 1, a);
    FillRect(x, y, w, 15);
    SetColor(1, 1, 1, a);
    DrawText(x + 10, y + 11, name);
    std::string value;
    if (name == "Time Control") {
        // Rounded to the two places shown before the sign is chosen: a knob a hair below
        // its centre reads " 0.00", not "-0.00".
        const float t = std::round((v - 0.5f) * 200) / 100 + 0.0f;
        value = Format(t < 0 ? "%4.2f" : " %4.2f", t);
    } else {
        value = Format(" %4.2f", v);
    }
    DrawText(x + w - 40, y + 11, value);
    SetColor(0.3f, 0.3f, 0.3f, a);
    DrawRect(x, y + 16, w, 15);
    SetColor(0, 0, 0, a);
    FillRect(x, y + 16, w, 15);
    SetColor(0, 0.5f, 1, a);
    FillRect(x, y + 16, static_cast<int>(w * v), 15);
    if (m > 0) {
        SetColor(0, 1, 0, a);
        FillRect(static_cast<int>(x + w * v), y + 16, static_cast<int>(w * std::min(1 - v, m)), 15);
    } else if (m < 0) {
        SetColor(0, 0, 1, a);
        FillRect(static_cast<int>(x + w * (v - std::min(v, -m))), y + 16, static_cast<int>(w * std::min(v, -m)), 15);
    }
}

float GUI::MacroModulation(int slot) const
{
    // The output node's evaluated parameter of the slot, written by the main loop each frame.
    if (!outNode || slot < 0 || static_cast<size_t>(slot) >= outNode->local_fParams.size())
        return 0;
    return CellLoad(&outNode->local_fParams[static_cast<size_t>(slot)]);
}

void GUI::DrawMacroOverlay(const std::string& page)
{
    if (!outNode)
        return;
    float knob[3];
    for (int m = 0; m < 3; ++m)
        knob[m] = outNode->macroKnob[m] ? CellLoad(outNode->macroKnob[m]) : 0.0f;
    if (page == "MACROS" || page == "MACROS/EDIT") {
        for (int m = 0; m < 3; ++m)
            macroCheck[m] = knob[m];
    } else {
        for (int m = 0; m < 3; ++m)
            if (std::fabs(knob[m] - macroCheck[m]) > 0.03f) {
                if (macroChanged >= 0) {
                    ++macroChanged;
                    macroIndex = m;
                }
                macroCheck[m] = knob[m];
            }
        if (macroChanged > 0) {
            macroStartTime = Now();
            macroCounter = 11;
            macroChanged = 0;
        } else if (macroChanged < 0) {
            macroChanged = 0;
        }
        if (macroCounter > 0) {
            const macroPreset* preset = outNode->macro[macroIndex].load();
            const int view = EVENTS ? EVENTS->SettingInt("MACROVIEW", 0) : 0;
            if (preset) {
                const float fade = macroCounter > 10 ? 1.0f : macroCounter / 10.0f;
                if (view > 0)
                    DrawMacro(105, 4, 210, 50, preset->name, knob[macroIndex], fade,
                              MacroModulation(macroIndex));
            }
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(Now() - macroStartTime).count();
            if (ms >= view)
                --macroCounter;
        }
    }
    // The warning of the first macro whose knob is at or below its warning value.
    for (int m = 0; m < 3; ++m) {
        const macroPreset* preset = outNode->macro[m].load();
        if (preset && preset->warnValue >= 0 && preset->warnValue >= macroCheck[m]) {
            SetColor(0, 0, 0, 1);
            SetFontSize(15);
            DrawCenteredTextBack(160, 32, preset->warnText, 2);
            SetColor(0, 1, 0, 1);
            DrawCenteredText(160, 32, preset->warnText);
            break;
        }
    }
}

void GUI::DrawClipState(const std::string& page)
{
    const MenuClipState clip = clipState ? clipState() : MenuClipState{};
    if (clip.state == MenuClipState::Loading) {
        DrawCenteredTextBox(3, 160, 120, 320, "message_text", "message_background", page == "MAIN" ? 0 : 1);
        SetColor(1, 1, 1, 1);
        SetFontSize(15);
        DrawCenteredText(160, 100, "Loading Clips");
        SetFontSize(12);
        DrawText(30, 117, "Files to scan: " + std::to_string(clip.checked) + "/" + std::to_string(clip.files));
        DrawText(195, 117, "Mode: " + std::to_string(clip.height));
        DrawText(30, 134, "Frames loaded: " + std::to_string(clip.framesLoaded));
        DrawText(30, 151, "         File: " + clip.loading);
        SetColor(0, 0, 0, 1);
        FillRect(195, 125, 95, 10);
        SetColor(0, 1, 1, 1);
        if (clip.budget > 0)
            FillRect(195, 125, 95 * clip.framesLoaded / clip.budget, 10);
    } else if (clip.state == MenuClipState::None && page == "MAIN" && NM) {
        const std::vector<std::string> active = NM->ReturnActiveNodes();
        if (std::find(active.begin(), active.end(), "CLIP") != active.end()) {
            SetColor(0, 0, 0, 1);
            FillRect(118, 95, 142, 30);
            SetFontSize(20);
            SetColor(1, 1, 1, 1);
            const bool on = EVENTS && EVENTS->SettingBool("CLIPSON");
            DrawCenteredText(184, 116, on ? "[NO CLIPS]" : "[CLIPS OFF]");
        }
    }
    if (clip.warnings && takeClipWarnings)
        for (const std::vector<std::string>& lines : takeClipWarnings())
            QueueMessage(lines, "warning");
}
