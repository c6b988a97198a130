// The root page "MAIN": the preview with the node graph beside it, its own soft-key bar, the
// status frame naming the preview mode and the unsaved work, and the three information
// panels that can replace the plain preview (MODULATORS, FILES, PARAMETERS). Also the user
// overlays (frame rate and CV levels) drawn on every page.
//
// Display thread, inside the frame pump with LAYOUT_MTX held, so the node lists are steady.
// Levels, gate states, display counters and joystick values are written by other threads and
// read here one value at a time; a frame may mix moments.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "core/Cell.h"
#include "core/Globals.h"
#include "core/MotionRecorder.h"
#include "core/Utils.h"
#include "graph/NodeMaster.h"
#include "hardware/PanelHardware.h"
#include "modulation/ModMatrix.h"
#include "platform/Threads.h"
#include "presets/Performance.h"
#include "presets/PresetSystem.h"
#include "ui/GUI.h"

namespace {

// The write column runs 0..97 and the curve reads S[c + 1] up to 97, so a CVStorage row needs at
// least this many entries.
constexpr int kHistory = 98;  // columns of the CV history

const char* ModeName(int mode)
{
    switch (mode) {
    case 0: return "PREVIEW";
    case 1: return "MODULATORS";
    case 2: return "FILES";
    case 3: return "PARAMETERS";
    default: return "--";
    }
}

// The 12-bit level of CV row r: the audio input's DC level for rows 0 and 1, CV inputs 3..5
// (converter channels 2..4) for the others.
int RowLevel(PanelHardware* hw, int r)
{
    if (!hw)
        return 0;
    return r < 2 ? hw->GetADC_AUD(r) : hw->GetADC_CV(r);
}

}  // namespace

void GUI::UserToggle()
{
    // DrawUserOverlays reads this flag and draws nothing while it is 0.
    userActive = userActive ? 0 : 1;
}

// ------------------------------------------------------------------------ the page

void GUI::DrawMainPage(int mode, bool previewReady)
{
    // After a mode switch the finished buffer may still be of the old type; it is then skipped
    // rather than shown under the wrong mode. The copy comes first because everything below is
    // drawn over it.
    if (previewReady && NM && NM->activeBufferType.load() == mode)
        CopyPreview(69);
    DrawNodes();
    DrawMainMenu();
    DrawNextPage(0);

    std::vector<std::string> active;
    if (NM && mode >= 1)
        active = NM->ReturnActiveNodes();
    if (mode == 1)
        DrawModulatorInfo();
    if (mode == 2) {
        // Counts the nodes found and gives each its place down the screen. A name without a node
        // leaves no gap, but OUT uses up a place although its panel is not drawn.
        int n = 0;
        for (const std::string& name : active)
            if (Node* node = NM->GetNode(name))
                DrawNodeFileInfo(node, n++);
    }
    // Runs in every mode, once per drawing of this page, with the time cut to whole seconds.
    CheckHoldToLock(std::chrono::duration_cast<std::chrono::seconds>(Now().time_since_epoch()).count());
    if (mode == 3) {
        int n = 0;
        for (const std::string& name : active)
            if (Node* node = NM->GetNode(name))
                DrawNodeParameterInfo(node, n++);
    }

    // Status frame; the lower hatched strip belongs to the modes that leave the bottom free.
    const bool lowerStrip = mode == 0 || mode == 1;
    SetPattern();
    FillRRectCust(69, 1, 244, 13, 5, 0, 0, 1, 1);
    if (lowerStrip)
        FillRRectCust(69, 202, 244, 6, 5, 1, 1, 0, 0);
    // The outline follows the hatched strips so that its line lies over their edges.
    SetColor(0.75f, 0, 0, 1);
    SetLineThickness(2);
    DrawRRect(69, 1, 244, 208, 5);
    SetLineThickness(1);
    DrawLine(70, 14, 243, 0);
    if (lowerStrip)
        DrawLine(70, 200, 243, 0);

    SetColor(1, 1, 1, 1);
    SetFontSize(10);
    DrawText(75, 12, ModeName(mode));
    if (isFiltered)
        DrawText(140, 12, "(FILTERED)");

    // The shared pointer keeps the performance alive while its flag is read, even if another one
    // becomes current meanwhile.
    const std::shared_ptr<Performance> perf = PM ? PM->Current() : nullptr;
    const bool perfChanged = perf && perf->unsavedChanges.load() != 0;
    const bool overChanged = overrideChanged.load() != 0 || lem_overrideChanged.load() != 0;
    if (perfChanged || overChanged) {
        DrawText(205, 12, "UNSAVED:");
        // x moves on by 30 only when PERF is drawn, so OVER stands at 285 beside it or at 255
        // alone.
        int x = 255;
        if (perfChanged) {
            SetColor(0, 1, 1, 1);
            FillRect(x - 2, 4, 27, 9);
            SetColor(0, 0, 0, 1);
            DrawText(x, 12, "PERF");
            x += 30;
        }
        if (overChanged) {
            SetColor(1, 0, 1, 1);
            FillRect(x - 2, 4, 27, 9);
            SetColor(0, 0, 0, 1);
            DrawText(x, 12, "OVER");
        }
        SetColor(1, 1, 1, 1);
    }
}

void GUI::DrawMainMenu()
{
    SetColor(0.75f, 0, 0, 1);
    SetLineThickness(2);
    DrawRRect(69, 215, 205, 18, 5);
    FillRRectCust(69, 215, 35, 18, 5, 1, 0, 0, 1);
    DrawLine(161, 215, 0, 18);
    DrawLine(218, 215, 0, 18);
    SetLineThickness(1);
    if (!EVENTS)
        return;
    SetColor(1, 1, 1, 1);
    // The dividers and the frame put the cell edges at x 69, 104, 161, 218 and 274, which gives
    // widths of 35, 57, 57 and 56. Both tables must change together with those lines.
    static const int centres[4] = {86, 132, 188, 244};
    // Each label stays inside its cell (less 2 pixels a side), smaller where it must.
    static const int cells[4] = {35 - 4, 57 - 4, 57 - 4, 56 - 4};
    const std::vector<menuItem> entries = EVENTS->MenuEntries("MAIN");
    // Read once, so that the four labels belong to the same scroll position.
    const int offset = main_menu_offset.load();
    for (int k = 0; k < 4; ++k) {
        const int i = offset + k;
        // Past the end of the menu the remaining cells stay blank.
        if (i < 0 || i >= static_cast<int>(entries.size()))
            break;
        DrawCenteredText(centres[k], 229, FitText(entries[static_cast<size_t>(i)].name, cells[k], 12, 8));
    }
}

// ------------------------------------------------------------------------ MODULATORS

void GUI::DrawModulatorInfo()
{
    DrawJoystick(272, 159, 36);
    DrawGatesKeysMIDI(180, 123, 50, 72);

    const std::string view = EVENTS ? EVENTS->SettingList("CV12VIEW") : std::string();
    // The setting is searched for parts of its text, so a value containing both AUD and CV shows
    // the waveform and the CV history together in the upper two rows.
    const bool audio = view.find("AUD") != std::string::npos;
    const bool cvRows = view.find("CV") != std::string::npos;
    const bool cvBar = EVENTS && EVENTS->SettingBool("CVBAR");
    // The pointer is a member that outlives the frame; clamping it keeps the array index within
    // 0..97 whatever it holds.
    const int ptr = std::clamp(CVHistPtr, 0, kHistory - 1);

    if (audio && HW) {
        // The waveform lines are written by the capture thread under wiringPi lock 1.
        uint8_t wave[2][99] = {};
        {
            // The lock covers only the copy into wave, not the drawing, so the capture thread is
            // held up briefly. Lines shorter than 99 entries leave zeros, which draw with no
            // height.
            PiLockGuard lock(1);
            const std::vector<uint32_t>* lines[2] = {&HW->screen_dataA, &HW->screen_dataB};
            for (int ch = 0; ch < 2; ++ch)
                for (size_t c = 0; c < 99 && c < lines[ch]->size(); ++c)
                    wave[ch][c] = static_cast<uint8_t>((*lines[ch])[c] & 0xFF);
        }
        for (int r = 0; r < 2; ++r) {
            if (r == 0)
                SetColor(0, 0.75f, 0, 1);
            else
                SetColor(0.314f, 0.498f, 1, 1);
            for (int c = 0; c < 99; ++c) {
                // Keeps the upper five bits of the byte as a height of 0..31 pixels: 200 >> 3
                // gives 25. The line runs from that height down to the row's baseline.
                const int d = (wave[r][c] >> 3) & 0x1F;
                DrawLine(75 + c, 36 * r + 53 - d, 0, d);
            }
        }
    }

    for (int r = 0; r < 5; ++r) {
        if (r < 2 && !cvRows)
            continue;
        // Scales 12 bits to pixels: 4095 / 165 gives 24, which stays inside the 30-pixel frame
        // drawn below.
        const int v = RowLevel(HW, r) / 165;
        // One sample per frame goes into the write column, replacing the one from 98 frames
        // before; the curve is swept over, not scrolled.
        CVStorage[r][ptr] = static_cast<uint16_t>(v);
        if (r >= 2 && cvBar) {
            SetColor(0, 0.5f, 1, 1);
            FillRect(162, 36 * r + 48 - v, 10, v);
        }
        const uint16_t* S = CVStorage[r];
        // Each step joins column c to c + 1, so it ends at 96 to keep the second read within the
        // history.
        for (int c = 0; c <= 96; ++c) {
            int age = ptr - c;
            // Columns right of the write column are from the previous sweep. With ptr 10, column
            // 12 gives -2 + 98 = 96 frames of age and is almost black, while column 10 has age 0
            // and full colour.
            if (age < 0)
                age += kHistory;
            const float k = 1.0f - static_cast<float>(age) / kHistory;
            SetColor(0, k / 2, k, 1);
            // DrawLine takes a width and a height, and y grows downwards: levels 10 and 14 give a
            // height of -4, so the line rises by 4.
            DrawLine(75 + c, 36 * r + 48 - S[c], 1, static_cast<int>(S[c]) - static_cast<int>(S[c + 1]));
        }
        SetColor(0, 0, 1, 1);
        DrawDashedLine(75 + ptr, 36 * r + 22, 0, 28);
    }

    // A loop of its own, after the curves, so that frames and labels lie on top and also appear
    // for rows 0 and 1 when their CV view is off.
    for (int r = 0; r < 5; ++r) {
        SetColor(0.5f, 0.5f, 0.5f, 1);
        DrawRect(74, 36 * r + 21, 100, 30);
        const std::string label = r < 2 ? Format("CV%d/%s", r + 1, r == 0 ? "X" : "Y") : Format("CV%d", r + 1);
        DrawText(76, 36 * r + 30, label);
    }

    if (EVENTS && EVENTS->SettingBool("LMHVIEW") && MATRIX) {
        // Despite the setting's name, a larger value is more opaque: 10 gives alpha 1, 3 gives
        // 0.3.
        const float alpha = EVENTS->SettingInt("LMHTRANS", 10) / 10.0f;
        static const char* cells[3] = {"FREQ L", "FREQ M", "FREQ H"};
        static const char* letters[3] = {"L", "M", "H"};
        for (int b = 0; b < 3; ++b) {
            const int x = 145 + 10 * b;
            const float* cell = MATRIX->FindModPointer(cells[b]);
            // A level of 0.5 gives a bar 14 pixels high standing on y 52; a source that is not
            // found gives height 0.
            const int h = cell ? static_cast<int>(CellLoad(cell) * 28) : 0;
            SetColor(1, 1, 1, alpha);
            FillRect(x, 52 - h, 8, h);
            SetColor(1, 1, 1, 1);
            DrawText(x + 2, 51, letters[b]);
        }
    }

    // Advances once, after all rows have used the same column, and wraps from 97 to 0.
    CVHistPtr = ptr >= kHistory - 1 ? 0 : ptr + 1;
}

void GUI::DrawJoystick(int x, int y, int radius)
{
    if (!cr)
        return;
    // The gradient runs inwards, from dark grey at the rim to black at radius 15.
    cairo_pattern_t* grad = cairo_pattern_create_radial(x, y, radius - 2, x, y, 15);
    cairo_pattern_add_color_stop_rgba(grad, 0, 0.2, 0.2, 0.2, 1);
    cairo_pattern_add_color_stop_rgba(grad, 1, 0, 0, 0, 1);
    cairo_set_source(cr, grad);
    cairo_new_path(cr);
    cairo_arc(cr, x, y, radius - 2, 0, 2 * M_PI);
    cairo_fill(cr);
    // Releases this function's reference to the pattern; the cairo context keeps its own while it
    // is the source.
    cairo_pattern_destroy(grad);
    SetColor(0.5f, 0.5f, 0.5f, 1);
    DrawRect(x - radius, y - radius, 2 * radius, 2 * radius);

    // Full deflection ends 7 pixels inside the square, which leaves room for the knob of radius 5.
    // With radius 36 a position of 1 is 29 pixels from the centre, and py turns the sign so that
    // positive is up.
    const float s = static_cast<float>(radius - 7);
    auto px = [&](float v) { return static_cast<int>(x + s * v); };
    auto py = [&](float v) { return static_cast<int>(y - s * v); };
    {
        // Held for the whole trail, so the recorder's length, pointer and points stay consistent
        // while they are walked.
        std::lock_guard<std::recursive_mutex> lock(MOTION.mtx);
        const int max = MOTION.mot_cap_max_xy;
        if (max > 0) {
            // At most the 100 latest points are drawn, fewer when the recording is shorter.
            const int L = std::min(max, 100);
            int p = std::clamp(MOTION.mot_cap_pointer_xy, 0, max - 1);
            float b = 1.0f;
            for (int i = 0; i < L; ++i) {
                // Walks back in time through the ring: in a recording of 50 points, the one before
                // index 0 is 49.
                const int prev = p > 0 ? p - 1 : max - 1;
                const float X = MOTION.mot_cap_x[p], Y = MOTION.mot_cap_y[p];
                if (i == 0) {
                    SetColor(b, b, b, 1);
                    DrawDashedLine(x, y, px(X) - x, py(Y) - y);
                }
                SetColor(b, 0, 0, 1);
                const int x1 = px(X), y1 = py(Y);
                DrawLine(x1, y1, px(MOTION.mot_cap_x[prev]) - x1, py(MOTION.mot_cap_y[prev]) - y1);
                // Fades the trail evenly with age; with 100 points each segment is 0.01 darker
                // than the one before.
                b -= 1.0f / L;
                p = prev;
            }
        }
    }
    // The live position is drawn after the trail so that the knob stays on top of it.
    const int jx = px(JOY_X.load()), jy = py(JOY_Y.load());
    SetColor(0, 0, 1, 1);
    DrawLine(x, y, jx - x, jy - y);
    SetColor(0.5f, 0.5f, 0.5f, 1);
    FillCircle(jx, jy, 5);
    SetColor(0.1f, 0.1f, 0.1f, 1);
    FillCircle(jx, jy, 3);
    SetFontSize(10);
    SetColor(0.5f, 0.5f, 0.5f, 1);
    DrawText(x - radius + 2, y - radius + 12, "XY");
}

void GUI::DrawGatesKeysMIDI(int x, int y, int w, int h)
{
    // The row pitch including a gap of 4: a height of 72 gives 52 / 4 + 4 = 17, so cells are 13
    // high and four rows with the top margin fill exactly 72.
    const int p = (h - 20) / 4 + 4;
    SetColor(0.5f, 0.5f, 0.5f, 1);
    DrawRect(x, y, w, h);
    SetFontSize(10);

    // Right half: gate inputs 1..3 and the gate output.
    for (int i = 0; i < 4; ++i) {
        // Entries 0..2 are the gate inputs and entry 3 is the output, labelled Go.
        const bool high = EVENTS && EVENTS->gateState[static_cast<size_t>(i)].load() != 0;
        const int cx = x + 4 + w / 2, cy = y + 4 + i * p;
        if (high) {
            SetColor(0, 0.3f, 0.5f, 1);
            FillRect(cx, cy, w / 2 - 8, p - 4);
            SetColor(0, 0, 0, 1);
        } else {
            SetColor(0.3f, 0.3f, 0.3f, 1);
            DrawRect(cx, cy, w / 2 - 8, p - 4);
            SetColor(0.5f, 0.5f, 0.5f, 1);
        }
        DrawText(x + 6 + w / 2, y + 14 + i * p, i < 3 ? Format("G%d", i + 1) : std::string("Go"));
    }
    if (!EVENTS)
        return;

    // Left half: the last note or key, and the last CC; each lights its cell for as many
    // MODULATORS frames as its counter holds.
    std::atomic<int>& notes = EVENTS->midiNoteDispCnt;
    std::atomic<int>& keys = EVENTS->keyDispCnt;
    // A note takes precedence over a key. When both counters are 0 the label keeps its last value,
    // so the last text stays readable in the unlit cell.
    if (notes.load() > 0)
        typeDisplayText = "NTE";
    else if (keys.load() > 0)
        typeDisplayText = "KEY";
    if (notes.load() > 0 || keys.load() > 0) {
        SetColor(0, 0.3f, 0.5f, 1);
        FillRect(x + 4, y + 4 + p, w / 2 - 3, p - 4);
        SetColor(0, 0, 0, 1);
        // Only the counter being shown runs down, so a key's time waits until the note's has
        // ended.
        if (notes.load() > 0)
            --notes;
        else
            --keys;
    } else {
        SetColor(0.3f, 0.3f, 0.3f, 1);
        DrawRect(x + 4, y + 4 + p, w / 2 - 3, p - 4);
        SetColor(0.5f, 0.5f, 0.5f, 1);
    }
    if (typeDisplayText == "NTE")
        DrawCenteredText(x + 14, y + 14 + p, EVENTS->DisplayText(EVENTS->midiLastNoteText));
    else if (typeDisplayText == "KEY")
        DrawCenteredText(x + 14, y + 14 + p, EVENTS->DisplayText(EVENTS->keyLastText));
    SetColor(0.3f, 0.3f, 0.3f, 1);
    DrawText(x + 6, y + 14, typeDisplayText);

    // The CC has its own counter and cell and can light together with a note or key.
    std::atomic<int>& ccs = EVENTS->midiCCDispCnt;
    if (ccs.load() > 0) {
        SetColor(0, 0.3f, 0.5f, 1);
        FillRect(x + 4, y + 4 + 3 * p, w / 2 - 3, p - 4);
        SetColor(0, 0, 0, 1);
        --ccs;
    } else {
        SetColor(0.3f, 0.3f, 0.3f, 1);
        DrawRect(x + 4, y + 4 + 3 * p, w / 2 - 3, p - 4);
        SetColor(0.5f, 0.5f, 0.5f, 1);
    }
    DrawText(x + 6, y + 14 + 3 * p, EVENTS->DisplayText(EVENTS->midiLastCCText));
    SetColor(0.3f, 0.3f, 0.3f, 1);
    DrawText(x + 6, y + 14 + 2 * p, "CC");
}

// ------------------------------------------------------------------------ FILES, PARAMETERS

void GUI::DrawNodeFileInfo(Node* node, int n)
{
    if (!node || node->nodeName == "OUT")
        return;
    SetFontSize(14);
    // Panels are 48 pixels apart, at 16, 64 and so on; three rows take 15 * 3 + 1 = 46 and fit in
    // between.
    const int t = 48 * n + 16;
    const int k = node->GetFileListCount();
    SetColor(1, 0, 0, 1);
    FillRect(127, t, 182, 15 * k + 1);
    SetColor(0, 0, 0, 1);
    // The black area leaves the red visible as the background of the file type on the left and as
    // a thin border around the names.
    FillRect(165, t + 1, 143, 15 * k - 1);
    SetColor(1, 1, 1, 1);
    for (int r = 0; r < k; ++r) {
        std::string name = node->GetFileListCurrentFileShortName(r);
        if (node->GetFileListCurrentFileOverride(r))
            name += "*";
        // The type is cut to 6 characters and aligned right, the name cut or padded to 15, which
        // keeps the columns in line.
        DrawText(115, t + 14 * r + 14, Format("%6.6s %-15.15s", node->GetFileListFileType(r).c_str(), name.c_str()));
    }
}

void GUI::DrawNodeParameterInfo(Node* node, int n)
{
    if (!node || node->nodeName == "OUT")
        return;
    // Held to the end of the function, because the loop reads the parameter lists directly instead
    // of copying them.
    std::lock_guard<std::recursive_mutex> lock(node->paramsMtx);
    // At most three rows, and no more than the node's parameter count and the two lists allow;
    // with none, no panel is drawn.
    const int m = std::min({3, node->fMaxParamsCount, static_cast<int>(node->fParamsModNames.size()), static_cast<int>(node->local_fParams.size())});
    if (m <= 0)
        return;
    SetFontSize(14);
    SetColor(0, 1, 0, 1);
    FillRect(127, 48 * n + 16, 182, 15 * m + 1);
    SetColor(0, 0, 0, 1);
    FillRect(177, 48 * n + 17, 130, 15 * m - 1);
    SetColor(1, 1, 1, 1);

    const std::string bar = EVENTS ? EVENTS->SettingList("PARAMBAR") : std::string();
    // The colour is worked out again only when the setting's name changes, not for each node and
    // frame.
    if (bar != paramColorName) {
        paramColorName = bar;
        SetArrayColor(bar, paramColor);
    }
    const float jx = node->joystick_x ? CellLoad(node->joystick_x) : 0.0f;
    const float jy = node->joystick_y ? CellLoad(node->joystick_y) : 0.0f;
    for (int r = 0; r < m; ++r) {
        const size_t i = static_cast<size_t>(r);
        const int y = 48 * n + 15 * r;
        SetColor(paramColor[0], paramColor[1], paramColor[2], paramColor[3]);
        // A value of 0.5 fills 65 of the 130 pixels. A parameter without a source gets no bar,
        // only the marker for its constant.
        if (node->fParamsModNames[i] != "None")
            FillRect(177, y + 17, static_cast<int>(node->local_fParams[i] * 130), 13);
        SetColor(0.5f, 0, 0.5f, 1);
        SetLineThickness(2);
        // Drawn after the bar so that it stays visible over it; a constant of 0.25 puts it at x
        // 209.
        DrawLine(static_cast<int>(177 + node->fParamsLocalConstants[i] * 130), y + 17, 0, 13);
        const int map = node->fParamsJoystickMap[i];
        if (map == 1) {
            SetColor(0, 0.5f, 1, 1);
            // The badge slides with the stick, 10 pixels to either side: -1 gives x 275, 1 gives
            // 295. The Y badge moves sideways in the same way.
            FillCircle(static_cast<int>(285 + 10 * jx), y + 24, 5);
            SetColor(0, 0, 0, 1);
            DrawText(static_cast<int>(281 + 10 * jx), y + 28, "X");
        } else if (map != 0) {
            SetColor(0.5f, 0, 1, 1);
            FillCircle(static_cast<int>(285 + 10 * jy), y + 24, 5);
            SetColor(0, 0, 0, 1);
            DrawText(static_cast<int>(281 + 10 * jy), y + 28, "Y");
        }
        SetColor(0, 0, 0, 1);
        const std::string& source = node->fParamsModNames[i];
        // Longer source names get the smaller font and up to 7 characters; size 14 is set again
        // for the parameter name and the rows that follow.
        if (source.size() > 5) {
            SetFontSize(12);
            DrawText(128, y + 29, Format("%7.7s", source.c_str()));
            SetFontSize(14);
        } else {
            DrawText(132, y + 29, Format("%5.5s", source.c_str()));
        }
        SetColor(1, 1, 1, 1);
        DrawText(183, y + 29, Format("%-15.15s", node->fParamsNames[i].c_str()));
    }
}

// ------------------------------------------------------------------------ user overlays

void GUI::DrawUserOverlays()
{
    if (!userActive || !EVENTS)
        return;
    // The lambda takes y by reference, so the boxes stack: CV stands at 45 under the CPU box, or
    // at 20 without it.
    int y = 20;
    // An overlay's box at y: black, outlined in red, its label at the top.
    auto box = [&](int h, const char* label) {
        SetColor(0, 0, 0, 1);
        FillRRect(253, y, 60, h, 5);
        SetColor(0.75f, 0, 0, 1);
        SetLineThickness(2);
        DrawRRect(253, y, 60, h, 5);
        SetColor(1, 1, 1, 1);
        SetFontSize(8);
        DrawText(257, y + 8, label);
    };
    if (EVENTS->SettingBool("USER_CPU")) {
        box(20, "CPU");
        std::chrono::system_clock::time_point now, last;
        GetFrameTime(now, last);
        const float t = std::chrono::duration<float>(now - last).count();
        // The load shown is the shortfall from 60 frames a second, not processor time. A frame of
        // 0.02 s gives 50 fps, 10 / 60 and a bar of 9 pixels. A zero interval counts as 0 fps and
        // fills the bar.
        const int fps = t > 0 ? static_cast<int>(1.0f / t) : 0;
        const float load = std::clamp((60 - fps) / 60.0f, 0.0f, 1.0f);
        SetColor(0, 1, 0, 1);
        FillRect(257, y + 10, static_cast<int>(56 * load), 8);
        y += 25;
    }
    if (EVENTS->SettingBool("USER_CV")) {
        box(60, "CV");
        SetColor(0, 0.5f, 1, 1);
        const int ptr = std::clamp(CVHistPtr, 0, kHistory - 1);
        for (int r = 0; r < 5; ++r) {
            // Full scale comes to 51 pixels for the first two rows and 52 for the others, within
            // the box's 60. The multiplication comes first, as dividing first would leave 0 in
            // whole numbers.
            const int v = RowLevel(HW, r) * 52 / (r < 2 ? 4096 : 4095);
            CVStorage[r][ptr] = static_cast<uint16_t>(v);
            FillRect(257, y + 10 + 10 * r, v, 8);
        }
    }
}
