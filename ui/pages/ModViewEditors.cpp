// The editors of the modulator view: the enum chooser of an int row, the value editor of a
// float row, and the input chooser and multiplier of a combiner's input row. Each is a page
// on top of the row-kind page; every edit writes the modulator's tables at once (under its
// paramsMtx), marks the modulator settings changed and, when its override is on, its
// override set.
#include <algorithm>

#include "core/Utils.h"
#include "modulation/ModMatrix.h"
#include "modulation/MODS.h"
#include "ui/GUI.h"

// Opens, steps and draws the editors that sit on top of the modulator list. The opening handlers
// check the selected row's type and then call this function, which appends a suffix to the current
// page, so "MODVIEW/LFO{I}" becomes "MODVIEW/LFO{I}/SET" and keeps the prefix that SetStateModView
// and ApplyModRowKindPage test. The enum editor works on LEMp and LEMi, captured when it opens,
// while the float, input and multiplier steps look the selected row up again. The editors' drawing
// functions copy table values under paramsMtx and draw after the lock has ended.
void GUI::OpenModEditor(const std::string& suffix, const std::string& incr, const std::string& decr)
{
    if (!EVENTS)
        return;
    PushPage(EVENTS->CurrentPage() + suffix, incr, decr);
}

void GUI::LEMClose()
{
    if (!EVENTS)
        return;
    PopPage();
    // The editor had bound the encoder to its own steps; without this the knob would not move the
    // list cursor again.
    SetEncoderFuncs("MODVIEW_Next", "MODVIEW_Prev");
}

// ------------------------------------------------------------------------ enum chooser

void GUI::MODVIEWSet()
{
    const MListItem* row = SelectedModRow();
    if (!row || row->type != isIParam || !row->params)
        return;
    // StepModEnum and DrawLEMEditInt find the parameter through this pair alone, so both must be
    // set before the page opens.
    LEMp = row->params;
    LEMi = row->index;
    iedit_offset = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(LEMp->paramsMtx);
        const size_t i = static_cast<size_t>(LEMi);
        if (i < LEMp->iParamsLocalConstants.size() && i < LEMp->iParamsEnums.size()) {
            const int v = LEMp->iParamsLocalConstants[i];
            const int n = static_cast<int>(LEMp->iParamsEnums[i].size());
            // The editor shows seven labels starting at iedit_offset. Values 0 to 6 fit with the
            // window at the top; a higher value becomes the first line shown.
            if (v > 6)
                iedit_offset = v;
            // Near the end the window is pulled back so that it stays full. With n = 10 and v = 7
            // the offset was 7, two labels follow, and it becomes 3, showing labels 3 to 9. With n
            // = 20 and v = 8 it stays 8. A list shorter than seven clamps to 0.
            if (n - v - 1 <= 5)
                iedit_offset = std::max(0, n - 7);
        }
    }
    OpenModEditor("/SET", "LEMIVAL_Next", "LEMIVAL_Prev");
    if (row->obj)
        row->obj->checkOverrideModChanged();
}

// Steps the captured enum with wrap-around, then moves the window just far enough to keep the
// value among its seven lines.
void GUI::StepModEnum(int direction)
{
    if (!LEMp)
        return;
    lem_modSourceChanged = 1;
    std::lock_guard<std::recursive_mutex> lock(LEMp->paramsMtx);
    const size_t i = static_cast<size_t>(LEMi);
    if (i >= LEMp->iParamsLocalConstants.size() || i >= LEMp->iParamsEnums.size())
        return;
    const int n = static_cast<int>(LEMp->iParamsEnums[i].size());
    int& v = LEMp->iParamsLocalConstants[i];
    // With no labels n is 0 and both directions settle on 0, so the value never turns negative
    // here.
    if (direction > 0)
        v = v + 1 >= n ? 0 : v + 1;
    else
        v = v <= 0 ? std::max(0, n - 1) : v - 1;
    // With ten labels, stepping back from 0 wraps to 9 and the offset becomes 3; stepping on from
    // 9 wraps to 0 and the offset follows to 0.
    if (v < iedit_offset)
        iedit_offset = v;
    else if (v > iedit_offset + 6)
        iedit_offset = v - 6;
}

void GUI::LEMINext(const std::string&)
{
    StepModEnum(1);
}

void GUI::LEMIPrev(const std::string&)
{
    StepModEnum(-1);
}

void GUI::DrawLEMEditInt()
{
    if (!LEMp)
        return;
    std::string name;
    std::vector<std::string> lines;
    int v = 0, n = 0;
    {
        // Name, labels and value are copied in one locked block so that they belong together; the
        // block ends before the drawing, which then holds up no other user of the tables.
        std::lock_guard<std::recursive_mutex> lock(LEMp->paramsMtx);
        const size_t i = static_cast<size_t>(LEMi);
        if (i >= LEMp->iParamsEnums.size() || i >= LEMp->iParamsLocalConstants.size())
            return;
        name = i < LEMp->iParamsNames.size() ? LEMp->iParamsNames[i] : std::string();
        const std::vector<std::string>& labels = LEMp->iParamsEnums[i];
        n = static_cast<int>(labels.size());
        v = LEMp->iParamsLocalConstants[i];
        for (int k = iedit_offset; k < iedit_offset + 7 && k < n; ++k)
            lines.push_back(labels[static_cast<size_t>(k)]);
    }
    // The value is highlighted only if its label was copied into the window; -1 stands for no
    // highlight, for example when the stored value lies past the last label.
    const bool shown = v >= iedit_offset && v < iedit_offset + static_cast<int>(lines.size());
    DrawSelectionBox("Change Setting", &name, nullptr, nullptr, &lines, shown ? v : -1, -1, iedit_offset, n - 1);
}

// ------------------------------------------------------------------------ value editor

void GUI::MODVIEWFSet()
{
    const MListItem* row = SelectedModRow();
    if (!row || row->type == isHeader || row->type == isIParam || !row->params)
        return;
    // Drawing uses this pair while StepModValue uses the selected row. They mean the same
    // parameter as long as the list cursor stays put while the editor is open.
    LEMp = row->params;
    LEMi = row->index;
    OpenModEditor("/SET", "LEMFVAL_Next", "LEMFVAL_Prev");
    if (row->obj)
        row->obj->checkOverrideModChanged();
}

// Steps whatever the selected row holds: the source name on an input row, the 0 to 1 value on the
// other float rows. Quick change uses it too, straight from the list with no editor open, so it
// repeats the row checks itself.
void GUI::StepModValue(int direction)
{
    const MListItem* row = SelectedModRow();
    if (!row || row->type == isHeader || row->type == isIParam || !row->params)
        return;
    lem_modSourceChanged = 1;
    Parameters& p = *row->params;
    const size_t i = static_cast<size_t>(row->index);
    if (row->type == isFParamMap) {
        // An empty list has no entry to wrap to, and the indexing below would run out of range.
        if (!MATRIX || MATRIX->modList.empty())
            return;
        const std::vector<std::string>& list = MATRIX->modList;
        const int n = static_cast<int>(list.size());
        std::string source;
        {
            std::lock_guard<std::recursive_mutex> lock(p.paramsMtx);
            if (i < p.fParamsModNames.size())
                source = p.fParamsModNames[i];
        }
        const auto it = std::find(list.begin(), list.end(), source);
        // A source missing from the list counts as position 0, so a forward step picks entry 1, or
        // 0 if there is just one, and a backward step picks the last.
        int pos = it == list.end() ? 0 : static_cast<int>(it - list.begin());
        if (direction > 0)
            pos = pos + 1 >= n ? 0 : pos + 1;
        else
            pos = pos <= 0 ? n - 1 : pos - 1;
        mod_selection = pos;
        p.SetFModMap(row->index, list[static_cast<size_t>(pos)]);
    } else {
        std::lock_guard<std::recursive_mutex> lock(p.paramsMtx);
        if (i < p.fParamsLocalConstants.size()) {
            float& v = p.fParamsLocalConstants[i];
            // The guards leave a value already past the limit alone: 1.5 is not pulled down by a
            // forward step. Within the range the result is clamped, so 0.95 plus a step of 0.1
            // gives 1.
            if (direction > 0 && v < 1)
                v = std::min(1.0f, v + ValueStep());
            else if (direction < 0 && v > 0)
                v = std::max(0.0f, v - ValueStep());
        }
    }
    if (row->obj)
        row->obj->checkOverrideModChanged();
}

void GUI::MODVIEWVALNext(const std::string&)
{
    StepModValue(1);
}

void GUI::MODVIEWVALPrev(const std::string&)
{
    StepModValue(-1);
}

void GUI::LEMFReset()
{
    // Registered for the value editor's soft keys; the modulators keep their range.
}

void GUI::DrawLEMEditFloat()
{
    if (!LEMp)
        return;
    std::string name;
    float def = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(LEMp->paramsMtx);
        const size_t i = static_cast<size_t>(LEMi);
        if (i >= LEMp->fParamsLocalConstants.size())
            return;
        name = i < LEMp->fParamsNames.size() ? LEMp->fParamsNames[i] : std::string();
        def = LEMp->fParamsLocalConstants[i];
    }
    const std::vector<std::string> none;
    DrawSelectionBox("Parameter Values", &name, nullptr, nullptr, &none, -1, -1, 0, 0);
    SetLineThickness(1);
    DrawFParamModInfo(133, 100, 132, 20, LEMp, LEMi, 0, 1, 2);
    SetColor(1, 1, 1, 1);
    SetFontSize(12);
    DrawCenteredText(197, 95, Format("%3.2f", def));
    SetFontSize(8);
    DrawCenteredText(278, 146, "ENTER FINE");
    DrawEncoder(237, 135, 1);
}

// ------------------------------------------------------------------------ input chooser

void GUI::MMODSelect()
{
    const MListItem* row = SelectedModRow();
    if (!row || row->type != isFParamMap || !row->params || !MATRIX)
        return;
    // Stays empty when the row's index lies beyond the table; the cursor is then placed for an
    // empty name.
    std::string source;
    {
        std::lock_guard<std::recursive_mutex> lock(row->params->paramsMtx);
        const size_t i = static_cast<size_t>(row->index);
        if (i < row->params->fParamsModNames.size())
            source = row->params->fParamsModNames[i];
    }
    PlaceSourceCursor(source);
    OpenModEditor("/MODSEL", "PMOD_Next", "PMOD_Prev");
}

void GUI::MMODSet()
{
    const MListItem* row = SelectedModRow();
    // The position is checked against the list as it is now, because mod_selection is kept between
    // calls and the list may be shorter or empty.
    if (!row || row->type != isFParamMap || !row->params || !MATRIX || mod_selection < 0 ||
        mod_selection >= static_cast<int>(MATRIX->modList.size()))
        return;
    lem_modSourceChanged = 1;
    row->params->SetFModMap(row->index, MATRIX->modList[static_cast<size_t>(mod_selection)]);
    if (row->obj)
        row->obj->checkOverrideModChanged();
}

void GUI::MMODValMap()
{
    const MListItem* row = SelectedModRow();
    if (!row || row->type == isHeader || !row->params)
        return;
    lem_modSourceChanged = 1;
    {
        std::lock_guard<std::recursive_mutex> lock(row->params->paramsMtx);
        const size_t i = static_cast<size_t>(row->index);
        if (i < row->params->fParams_curve.size()) {
            int& c = row->params->fParams_curve[i];
            // The last curve is included in the cycle: if GetLastCurve() returned 3, the order
            // would be 0, 1, 2, 3, 0.
            c = c >= Parameters::GetLastCurve() ? 0 : c + 1;
        }
    }
    if (row->obj)
        row->obj->checkOverrideModChanged();
}

void GUI::DrawLEMModList()
{
    const MListItem* row = SelectedModRow();
    if (!row || !row->params || !MATRIX)
        return;
    std::string source;
    int curve = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(row->params->paramsMtx);
        const size_t i = static_cast<size_t>(row->index);
        if (i >= row->params->fParamsModNames.size())
            return;
        source = row->params->fParamsModNames[i];
        curve = row->params->fParams_curve[i];
    }
    const std::string info = CurveText(curve);
    DrawSourceChooser("Select Input", &info, nullptr, nullptr, source);
}

// ------------------------------------------------------------------------ multiplier

void GUI::MMODMult()
{
    const MListItem* row = SelectedModRow();
    if (!row || row->type != isFParamMap)
        return;
    // Nothing is captured here, because StepModMult looks the row up again at each step.
    OpenModEditor("/MULT", "MMODMult_Next", "MMODMult_Prev");
}

void GUI::StepModMult(int direction)
{
    const MListItem* row = SelectedModRow();
    if (!row || row->type == isHeader || row->type == isIParam || !row->params)
        return;
    lem_modSourceChanged = 1;
    {
        std::lock_guard<std::recursive_mutex> lock(row->params->paramsMtx);
        const size_t i = static_cast<size_t>(row->index);
        if (i < row->params->fParams_max.size()) {
            float& m = row->params->fParams_max[i];
            // Unlike StepModValue there is no guard before the clamp, so a multiplier outside 0 to
            // 1 can be pulled to the limit: 1.5 stepped up becomes 1.
            m = direction > 0 ? std::min(1.0f, m + ValueStep()) : std::max(0.0f, m - ValueStep());
        }
    }
    if (row->obj)
        row->obj->checkOverrideModChanged();
}

void GUI::MMODMultNext(const std::string&)
{
    StepModMult(1);
}

void GUI::MMODMultPrev(const std::string&)
{
    StepModMult(-1);
}

// Draws only the title bar with the encoder hint; the multiplier's value is not read here.
void GUI::DrawMultTitle()
{
    SetColor(0.75f, 0, 0, 1);
    FillRRectCust(1, 0, 318, 25, 5, 0, 0, 1, 1);
    SetFontSize(20);
    SetColor(1, 1, 1, 1);
    DrawText(10, 20, "CHANGE MULT");
    DrawEncoder(235, 13, 1);
    SetFontSize(10);
    SetColor(1, 1, 1, 1);
    DrawCenteredText(280, 10, "NEXT");
    DrawCenteredText(280, 20, "(FINE)");
}
