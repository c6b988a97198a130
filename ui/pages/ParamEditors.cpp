// The editors of a parameter row: the value range editor ("/VALSET"), the CV mode chooser
// ("/MODE"), the CV source chooser ("/MODSEL", with the joystick mapping and the response
// curve), the setting chooser ("/SET") and the direct steps of int settings and time rows.
// Every edit writes the live tables at once under the owner's paramsMtx and marks the change
// (the node-set modulation, the node's override, or the performance's events); closing a
// sub-page only returns to the list.
//
// Display thread. The main loop reads the same tables each frame under the same lock.
#include <algorithm>

#include "core/Utils.h"
#include "graph/NodeMaster.h"
#include "modulation/ModMatrix.h"
#include "presets/Performance.h"
#include "presets/PresetSystem.h"
#include "ui/GUI.h"
#include "ui/ListCursor.h"

namespace {

struct ModeRow {
    const char* label;
    const char* description;
};
// The position in this table is the value stored in fParams_mode. StepMode's upper limit of 4 and
// the clamp in DrawParamModeList follow its length and must change with it.
constexpr ModeRow kModes[5] = {{"AUTO", "Use DEF unless MOD assigned"},
                               {"DEF", "Use DEF only"},
                               {"DEF+MOD", "Use DEF+MOD"},
                               {"DEF-MOD", "Use DEF-MOD"},
                               {"MOD", "Use MOD only"}};
constexpr float kTimeLimit = 99.99f;

// The float row's tables at `index` exist.
bool FloatRowOk(const PListItem* row)
{
    return row && row->params && row->index >= 0 && row->index < row->params->fMaxParamsCount &&
           static_cast<size_t>(row->index) < row->params->fParamsLocalConstants.size();
}

// Vouches only for the value table. The label and name tables may be shorter, so LabelCount and
// DrawParamEditInt test those separately.
bool IntRowOk(const PListItem* row)
{
    return row && row->params && row->index >= 0 &&
           static_cast<size_t>(row->index) < row->params->iParamsLocalConstants.size();
}

// Gives 0 for an index without labels, which the steppers treat as nothing to choose from. It
// takes no lock itself; the callers hold paramsMtx.
int LabelCount(const Parameters& p, int j)
{
    return j >= 0 && j < static_cast<int>(p.iParamsEnums.size()) ? static_cast<int>(p.iParamsEnums[j].size()) : 0;
}

// ENTER (panel or keyboard) held: the editors step finely.
bool FineHeld(const EventSystem* events)
{
    return events && (events->hardware_state[10].load() != 0 || events->hardware_state[50].load() != 0);
}

}  // namespace

float GUI::ValueStep() const
{
    return FineHeld(EVENTS) ? 0.01f : 0.05f;
}

float GUI::TimeStep() const
{
    return FineHeld(EVENTS) ? 0.1f : 1.0f;
}

namespace {

// The edit mark: the node set's modulation changed, and the node's override or the open
// performance's events with it.
void MarkEdited(GUI& g, const PListItem& row)
{
    g.modSourceChanged = 1;
    if (row.node) {
        row.node->checkOverrideModChanged();
    } else if (g.PM) {
        if (std::shared_ptr<Performance> p = g.PM->Current())
            p->SetChanged(PerfEvents);
    }
}

// Runs `edit` on the row's tables under the owner's lock, then marks the edit.
template <typename Edit>
void EditRow(GUI& g, const PListItem& row, Edit edit)
{
    {
        // The row's pointer and index are used unchecked here, so the caller must first have
        // passed the row through FloatRowOk or IntRowOk.
        std::lock_guard<std::recursive_mutex> lock(row.params->paramsMtx);
        edit(*row.params, static_cast<size_t>(row.index));
    }
    // Marking waits until the tables are unlocked. It also happens when the edit left the value
    // unchanged, for instance at the end of its range.
    MarkEdited(g, row);
}

// Moves `v` by `delta` toward `hi` (delta > 0) or `lo` (delta < 0), stopping there; a value
// already at or past that end stays where it is.
template <typename T>
void StepWithin(T& v, T delta, T lo, T hi)
{
    // The test before the addition keeps a value beyond the limit from being pulled back by a step
    // outward. For example 0.98 plus 0.05 stops at 1, but 1.2 stepped up stays 1.2. All four
    // arguments share one deduced type, which is why float callers write 0.0f and 1.0f.
    if (delta > 0) {
        if (v < hi)
            v = std::min(v + delta, hi);
    } else if (v > lo) {
        v = std::max(v + delta, lo);
    }
}

// One step of the value range editor, up (sign 1) or down (sign -1): the edited bound stays
// between 0, the other bound and 1; DEF between 0 and 1.
void StepValueRange(GUI& g, float sign)
{
    const PListItem* row = g.SelectedParamsRow(isFParam);
    if (!FloatRowOk(row))
        return;
    const float delta = sign * g.ValueStep();
    const int mode = g.pval_edit_mode;
    EditRow(g, *row, [&](Parameters& p, size_t i) {
        float& mn = p.fParams_min[i];
        float& mx = p.fParams_max[i];
        // A bound stops at its partner instead of pushing it: with max 0.5, min 0.48 stepped by
        // 0.05 becomes 0.5. DEF is not tied to min and max and may lie outside them.
        if (mode == 0)
            StepWithin(mn, delta, 0.0f, mx);
        else if (mode == 1)
            StepWithin(mx, delta, mn, 1.0f);
        else
            StepWithin(p.fParamsLocalConstants[i], delta, 0.0f, 1.0f);
    });
}

// One step of the CV mode, up or down, within the five modes.
void StepMode(GUI& g, int delta)
{
    const PListItem* row = g.SelectedParamsRow(isFParam);
    if (!FloatRowOk(row))
        return;
    EditRow(g, *row, [&](Parameters& p, size_t i) { StepWithin(p.fParams_mode[i], delta, 0, 4); });
}

// One step of the setting chooser, up or down within the labels; the window of seven rows
// follows the value.
void StepSetting(GUI& g, int delta)
{
    const PListItem* row = g.SelectedParamsRow(isIParam);
    if (!IntRowOk(row))
        return;
    EditRow(g, *row, [&](Parameters& p, size_t i) {
        int& v = p.iParamsLocalConstants[i];
        // Without labels this is -1, so an upward step does nothing.
        const int last = LabelCount(p, row->index) - 1;
        if (delta > 0 && v < last) {
            ++v;
            // The chooser shows rows iedit_offset to iedit_offset + 6. Going from 6 to 7 at offset
            // 0 moves the window to 1; going down, the window moves only when the value leaves its
            // top row.
            while (v > g.iedit_offset + 6)
                ++g.iedit_offset;
        } else if (delta < 0 && v > 0) {
            --v;
            if (v < g.iedit_offset)
                g.iedit_offset = v;
        }
    });
}

// A direct step of a setting, wrapping round at both ends.
void StepSettingWrapped(GUI& g, int delta)
{
    const PListItem* row = g.SelectedParamsRow(isIParam);
    if (!IntRowOk(row))
        return;
    EditRow(g, *row, [&](Parameters& p, size_t i) {
        int& v = p.iParamsLocalConstants[i];
        const int n = LabelCount(p, row->index);
        // With three labels, 2 steps up to 0 and 0 steps down to 2. Without labels n is 0, and
        // both directions settle at 0 from there, the max keeping -1 out of the table.
        // iedit_offset is left alone, since PIVALSelect places the window when the chooser opens.
        if (delta > 0)
            v = v + 1 >= n ? 0 : v + 1;
        else
            v = v <= 0 ? std::max(0, n - 1) : v - 1;
    });
}

// One step of a node's time scale, held within +-99.99 in the direction it moves.
void StepTimeScale(GUI& g, float sign)
{
    const PListItem* row = g.SelectedParamsRow();
    if (!row || !row->node)
        return;
    // timeScale is loaded and stored directly, without paramsMtx, because it belongs to the node
    // and not to the parameter tables.
    float t = row->node->timeScale.load() + sign * g.TimeStep();
    // Only the limit ahead is applied. A scale of 150 stepped up becomes 99.99, while one coarse
    // step down gives 149 and does not jump into the range.
    if (sign > 0 && static_cast<double>(t) > 99.99)
        t = kTimeLimit;
    else if (sign < 0 && static_cast<double>(t) < -99.99)
        t = -kTimeLimit;
    row->node->timeScale = t;
}

// Opens a sub-page of the row state on top: `suffix` appended, soft keys of the new state,
// the encoder on the sub-page's own pair.
void OpenSubPage(GUI& g, const std::string& suffix, const std::string& incr, const std::string& decr)
{
    if (!g.EVENTS)
        return;
    // The new state name extends the current one, so "/SET" opened from a list still carries that
    // list's name in front.
    g.PushPage(g.EVENTS->CurrentPage() + suffix, incr, decr);
}

}  // namespace

// ------------------------------------------------------------------------ value range

void GUI::PVALSelect()
{
    if (!FloatRowOk(SelectedParamsRow(isFParam)))
        return;
    // The editor opens on DEF whatever was edited last: 0 is min, 1 is max, 2 is DEF.
    pval_edit_mode = 2;
    OpenSubPage(*this, "/VALSET", "PVAL_Next", "PVAL_Prev");
}

void GUI::PVALNext(const std::string&)
{
    StepValueRange(*this, 1.0f);
}

void GUI::PVALPrev(const std::string&)
{
    StepValueRange(*this, -1.0f);
}

void GUI::PVALMinMax()
{
    // Leaves DEF for min first, then alternates: 2, 0, 1, 0. DEF is not part of this cycle and
    // comes back through PVALSetDef or by reopening the editor.
    pval_edit_mode = (pval_edit_mode == 1 || pval_edit_mode == 2) ? 0 : 1;
}

void GUI::PVALSetDef()
{
    pval_edit_mode = 2;
}

void GUI::PVALReset()
{
    const PListItem* row = SelectedParamsRow(isFParam);
    if (!FloatRowOk(row))
        return;
    // All three values change under one hold of the lock, so the main loop cannot read a new min
    // with an old max. CV mode, source, curve and joystick mapping keep their settings.
    EditRow(*this, *row, [](Parameters& p, size_t i) {
        p.fParams_min[i] = 0;
        p.fParams_max[i] = 1;
        p.fParamsLocalConstants[i] = 0.5f;
    });
}

// ------------------------------------------------------------------------ CV mode

void GUI::PMODESelect()
{
    if (!FloatRowOk(SelectedParamsRow(isFParam)))
        return;
    OpenSubPage(*this, "/MODE", "PMODE_Next", "PMODE_Prev");
}

void GUI::PMODENext(const std::string&)
{
    StepMode(*this, 1);
}

void GUI::PMODEPrev(const std::string&)
{
    StepMode(*this, -1);
}

// ------------------------------------------------------------------------ CV source

const char* GUI::CurveText(int curve)
{
    // The order matches the cases of DrawMappingCurves. A curve number outside the table gives an
    // empty text and no read past the end.
    static const char* const kCurves[4] = {"1:1 Val", "Invert Val", "UpDown Val", "DownUp Val"};
    return curve >= 0 && curve <= 3 ? kCurves[curve] : "";
}

const char* GUI::JoystickText(int map)
{
    return map == 0 ? "JOY Not Mapped" : map == 1 ? "JOY X Mapped" : "JOY Y Mapped";
}

// Puts the cursor on the row of `source`, or on the first row if the list does not have it, and
// chooses the window of six. With 20 sources, row 3 gives offset 0, row 10 gives offset 10, and
// row 16 gives offset 14 so that the last window is full.
void GUI::PlaceSourceCursor(const std::string& source)
{
    if (!MATRIX)
        return;
    const std::vector<std::string>& list = MATRIX->modList;
    const int n = static_cast<int>(list.size());
    const auto it = std::find(list.begin(), list.end(), source);
    mod_selection = it == list.end() ? 0 : static_cast<int>(it - list.begin());
    if (mod_selection <= 5)
        mod_offset = 0;
    else if (n - mod_selection < 6)
        mod_offset = std::max(0, n - 6);
    else
        mod_offset = mod_selection;
}

void GUI::DrawSourceChooser(const std::string& title, const std::string* info1, const std::string* info2,
                            const std::string* info3, const std::string& source)
{
    if (!MATRIX)
        return;
    const std::vector<std::string>& list = MATRIX->modList;
    const int n = static_cast<int>(list.size());
    std::vector<std::string> shown;
    for (int k = mod_offset; k < mod_offset + 6 && k < n; ++k)
        shown.push_back(list[static_cast<size_t>(k)]);
    // The assigned source is looked up by name on each draw and passed apart from the cursor, so
    // both can be shown while the user browses. A name not in the list gives -1, no row.
    const auto it = std::find(list.begin(), list.end(), source);
    const int current = it == list.end() ? -1 : static_cast<int>(it - list.begin());
    DrawSelectionBox(title, info1, info2, info3, &shown, mod_selection, current, mod_offset, n - 1);
}

void GUI::PMODSelect()
{
    const PListItem* row = SelectedParamsRow(isFParam);
    if (!FloatRowOk(row) || !MATRIX)
        return;
    std::string source;
    {
        std::lock_guard<std::recursive_mutex> lock(row->params->paramsMtx);
        // The name is copied so that the lock can go before the cursor is placed and the page
        // opened.
        source = row->params->fParamsModNames[static_cast<size_t>(row->index)];
    }
    PlaceSourceCursor(source);
    OpenSubPage(*this, "/MODSEL", "PMOD_Next", "PMOD_Prev");
}

void GUI::PMODNext(const std::string&)
{
    const int n = MATRIX ? static_cast<int>(MATRIX->modList.size()) : 0;
    // Browsing down moves the cursor only; the row's source is assigned in PMODSet.
    ListCursorDown(mod_selection, mod_offset, n, 6);
}

void GUI::PMODPrev(const std::string&)
{
    modSourceChanged = 1;
    ListCursorUp(mod_selection, mod_offset);
}

void GUI::PMODSet()
{
    const PListItem* row = SelectedParamsRow(isFParam);
    if (!FloatRowOk(row) || !MATRIX || mod_selection < 0 ||
        mod_selection >= static_cast<int>(MATRIX->modList.size()))
        return;
    // The assignment goes through SetFModMap and not through EditRow, so the edit has to be marked
    // separately below.
    row->params->SetFModMap(row->index, MATRIX->modList[static_cast<size_t>(mod_selection)]);
    MarkEdited(*this, *row);
}

void GUI::PMODToggle()
{
    const PListItem* row = SelectedParamsRow(isFParam);
    if (!FloatRowOk(row))
        return;
    EditRow(*this, *row, [](Parameters& p, size_t i) {
        int& map = p.fParamsJoystickMap[i];
        // Cycles 0, 1, 2 and back to 0, which JoystickText shows as not mapped, X and Y.
        map = map == 2 ? 0 : map + 1;
    });
}

void GUI::PMODValMap()
{
    const PListItem* row = SelectedParamsRow(isFParam);
    if (!FloatRowOk(row))
        return;
    EditRow(*this, *row, [](Parameters& p, size_t i) {
        int& curve = p.fParams_curve[i];
        // The wrap point comes from Parameters, while the texts and drawings here cover 0 to 3. A
        // curve added there needs an entry in CurveText and DrawMappingCurves as well.
        curve = curve == Parameters::GetLastCurve() ? 0 : curve + 1;
    });
}

// ------------------------------------------------------------------------ settings

void GUI::PIVALSelect()
{
    const PListItem* row = SelectedParamsRow(isIParam);
    if (!IntRowOk(row))
        return;
    {
        // Value and label count are read under one hold, so the window fits the labels it was
        // worked out from.
        std::lock_guard<std::recursive_mutex> lock(row->params->paramsMtx);
        const int v = row->params->iParamsLocalConstants[static_cast<size_t>(row->index)];
        const int n = LabelCount(*row->params, row->index);
        // Seven rows show. With 20 labels, value 5 gives offset 0, value 10 gives offset 10, and
        // value 16 has only three labels after it, so the offset is 13 and rows 13 to 19 fill the
        // window.
        if (v <= 6)
            iedit_offset = 0;
        else if (n - v - 1 < 6)
            iedit_offset = std::max(0, n - 7);
        else
            iedit_offset = v;
    }
    OpenSubPage(*this, "/SET", "PIVAL_Next", "PIVAL_Prev");
}

void GUI::PIVALNext(const std::string&)
{
    StepSetting(*this, 1);
}

void GUI::PIVALPrev(const std::string&)
{
    StepSetting(*this, -1);
}

void GUI::PIVALNextI()
{
    StepSettingWrapped(*this, 1);
}

void GUI::PIVALPrevI()
{
    StepSettingWrapped(*this, -1);
}

// ------------------------------------------------------------------------ time rows

void GUI::TVALNext()
{
    StepTimeScale(*this, 1.0f);
}

void GUI::TVALPrev()
{
    StepTimeScale(*this, -1.0f);
}

void GUI::TVALReset()
{
    const PListItem* row = SelectedParamsRow();
    if (row && row->node)
        row->node->timeScale = 1.0f;
}

void GUI::TMODEToggle()
{
    const PListItem* row = SelectedParamsRow();
    // Any value other than 0 counts as on and goes to 0.
    if (row && row->node)
        row->node->decoupleTime = row->node->decoupleTime.load() == 0 ? 1 : 0;
}

// ------------------------------------------------------------------------ drawing

void GUI::DrawFParamModInfo(int x, int y, int w, int h, Parameters* params, int index, int, int light, int highlight)
{
    if (!params)
        return;
    std::lock_guard<std::recursive_mutex> lock(params->paramsMtx);
    const size_t i = static_cast<size_t>(index);
    if (index < 0 || index >= params->fMaxParamsCount || i >= params->local_fParams.size())
        return;
    const int c = y + h / 2;
    // Maps 0..1 to the bar inside a margin of 4 on each side: at x 133 and width 132, a value of
    // 0.5 lands at 133 + 4 + 62 = 199.
    auto at = [&](float v) { return static_cast<int>(x + 4 + v * (w - 8)); };
    const int pmin = at(params->fParams_min[i]);
    const int pmax = at(params->fParams_max[i]);
    const int pdef = at(params->fParamsLocalConstants[i]);
    const int pres = at(params->local_fParams[i]);
    SetLineThickness(1);
    if (light)
        SetColor(0.2f, 0.2f, 0.2f, 1);
    else
        SetColor(0.3f, 0.3f, 0.3f, 1);
    FillRect(x + 4, c - 2, w - 8, 4);
    SetColor(0, 0.5f, 0, 1);
    FillRect(pmin, c - 2, pres - pmin, 4);

    // Sets both colour and thickness each time, so the thick cyan of a highlighted mark does not
    // carry over to the next one.
    auto mark = [&](bool on, float r, float g, float b) {
        if (on) {
            SetColor(0, 1, 1, 1);
            SetLineThickness(3);
        } else {
            SetColor(r, g, b, 1);
            SetLineThickness(1);
        }
    };
    mark(highlight == 0, 0, 1, 0);
    DrawLine(pmin, c - 4, 0, 8);
    DrawLine(pmin, c - 4, -4, 0);
    DrawLine(pmin, c + 4, -4, 0);
    mark(highlight == 1, 0, 1, 0);
    DrawLine(pmax, c - 4, 0, 8);
    DrawLine(pmax, c - 4, 4, 0);
    DrawLine(pmax, c + 4, 4, 0);
    mark(highlight == 2, 1, 0, 1);
    DrawLine(pdef, c - 4, 0, 8);
    // The DEF mark may have left the thickness at 3, so it is put back for whatever is drawn next.
    SetLineThickness(1);
}

// `y` is the lower edge of the little graph and y - 11 the upper one, because y grows downward.
// Unknown curves draw nothing.
void GUI::DrawMappingCurves(int x, int y, int curve)
{
    SetColor(1, 1, 1, 1);
    switch (curve) {
    case 0: DrawLine(x, y, 9, -11); break;
    case 1: DrawLine(x, y - 11, 9, 11); break;
    case 2:
        DrawLine(x, y, 4, -11);
        DrawLine(x + 4, y - 11, 4, 11);
        break;
    case 3:
        DrawLine(x + 4, y, 4, -11);
        DrawLine(x, y - 11, 4, 11);
        break;
    default: break;
    }
}

void GUI::DrawParamValList()
{
    const PListItem* row = SelectedParamsRow(isFParam);
    if (!FloatRowOk(row))
        return;
    static const char* infos[3] = {"Set MIN Value", "Set MAX Value", "Set DEFAULT Value"};
    // The clamp keeps the lookup inside the three texts, whose order follows pval_edit_mode.
    const std::string info = infos[std::clamp(pval_edit_mode, 0, 2)];
    const std::vector<std::string> none;
    DrawSelectionBox("Parameter Values", &info, nullptr, nullptr, &none, -1, -1, 0, 0);
    SetLineThickness(1);
    // This call takes paramsMtx itself, so the values for the texts are copied afterwards in a
    // separate short hold and formatted without the lock.
    DrawFParamModInfo(133, 100, 132, 20, row->params, row->index, 0, 1, pval_edit_mode);
    float mn, mx, def;
    {
        std::lock_guard<std::recursive_mutex> lock(row->params->paramsMtx);
        const size_t i = static_cast<size_t>(row->index);
        mn = row->params->fParams_min[i];
        mx = row->params->fParams_max[i];
        def = row->params->fParamsLocalConstants[i];
    }
    SetFontSize(12);
    SetColor(1, 1, 1, 1);
    DrawCenteredText(135, 135, Format("%3.2f", mn));
    DrawCenteredText(260, 135, Format("%3.2f", mx));
    DrawCenteredText(197, 95, Format("%3.2f", def));
    SetFontSize(8);
    DrawCenteredText(278, 146, "ENTER FINE");
    DrawEncoder(237, 135, 1);
}

void GUI::DrawParamModeList()
{
    const PListItem* row = SelectedParamsRow(isFParam);
    if (!FloatRowOk(row))
        return;
    int mode;
    {
        std::lock_guard<std::recursive_mutex> lock(row->params->paramsMtx);
        mode = row->params->fParams_mode[static_cast<size_t>(row->index)];
    }
    // Only the description lookup needs the clamp; the box below receives the mode as stored.
    const std::string info = kModes[std::clamp(mode, 0, 4)].description;
    std::vector<std::string> labels;
    for (const ModeRow& m : kModes)
        labels.push_back(m.label);
    // The cursor row is the live mode itself, since each step writes it at once. There is no
    // separate assigned row to mark, hence -1. All five labels fit, so the offset stays 0.
    DrawSelectionBox("Set CV Mode", &info, nullptr, nullptr, &labels, mode, -1, 0, 4);
}

void GUI::DrawParamModList()
{
    const PListItem* row = SelectedParamsRow(isFParam);
    if (!FloatRowOk(row) || !MATRIX)
        return;
    std::string name, source;
    int map, curve;
    {
        // The four fields are copied in one hold, so the texts describe the same state of the row,
        // and the drawing runs unlocked.
        std::lock_guard<std::recursive_mutex> lock(row->params->paramsMtx);
        const size_t i = static_cast<size_t>(row->index);
        name = row->params->fParamsNames[i];
        source = row->params->fParamsModNames[i];
        map = row->params->fParamsJoystickMap[i];
        curve = row->params->fParams_curve[i];
    }
    // Names are cut to 15 characters; a shorter name is taken whole.
    const std::string info1 = "Param Name: " + name.substr(0, 15);
    const std::string info2 = JoystickText(map);
    const std::string info3 = CurveText(curve);
    DrawSourceChooser("Select CV Source", &info1, &info2, &info3, source);
}

void GUI::DrawParamEditInt()
{
    const PListItem* row = SelectedParamsRow(isIParam);
    if (!IntRowOk(row))
        return;
    std::string name;
    std::vector<std::string> labels;
    int v;
    {
        std::lock_guard<std::recursive_mutex> lock(row->params->paramsMtx);
        const size_t i = static_cast<size_t>(row->index);
        // A row can have a value but no name or labels. Then the name is empty and the list has no
        // rows.
        name = i < row->params->iParamsNames.size() ? row->params->iParamsNames[i] : std::string();
        if (i < row->params->iParamsEnums.size())
            labels = row->params->iParamsEnums[i];
        v = row->params->iParamsLocalConstants[i];
    }
    const int n = static_cast<int>(labels.size());
    std::vector<std::string> shown;
    // The same window of seven that StepSetting keeps around the value. The second test stops at
    // the last label when fewer than seven remain.
    for (int k = iedit_offset; k < iedit_offset + 7 && k < n; ++k)
        shown.push_back(labels[static_cast<size_t>(k)]);
    DrawSelectionBox("Change Setting", &name, nullptr, nullptr, &shown, v, -1, iedit_offset, n - 1);
}
