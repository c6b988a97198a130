// The macro pages: "MACROS" shows the three macro slots of the output node (definition,
// knob, and the output parameter of the same number with its source, joystick mapping and
// curve); "MACROS/EDIT" chooses a slot's definition and "MACROS/MODSEL" its source.
//
// A definition change rebuilds the output shader, GL work: it is a process-queue job carrying
// the slot and the name chosen when OK was pressed. Source, joystick and curve edits write
// single fields of the output node's parameters under its paramsMtx. Every change marks the
// performance's macro settings unsaved.
#include <algorithm>

#include "core/Utils.h"
#include "graph/OutputNode.h"
#include "modulation/ModMatrix.h"
#include "presets/PresetSystem.h"
#include "ui/GUI.h"
#include "ui/ListCursor.h"

namespace {


} // namespace

// An empty result stands for "no definition" with the callers: BuildMacroList then marks the None
// row, and the slot page draws "None".
std::string GUI::MacroName(int slot) const
{
    if (!outNode || slot < 0 || slot > 2)
        return std::string();
    // One load into a local keeps the null test and the name read on the same definition, even if
    // the slot is changed between them.
    const macroPreset* p = outNode->macro[static_cast<size_t>(slot)].load();
    return p ? p->name : std::string();
}

// Builds the chooser's rows: None first, then the names in sorted order. A row's assigned field is
// the slot that holds the definition, 0..2, or -1 when it is free.
std::vector<GUI::macroItem> GUI::BuildMacroList(int slot) const
{
    std::vector<macroItem> rows;
    if (!outNode)
        return rows;
    std::vector<std::string> names = outNode->MacroNames();
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        macroItem row{name, -1};
        // The loop does not stop at a match, so a name held by slots 0 and 2 would be marked with
        // 2.
        for (int i = 0; i < 3; ++i)
            if (MacroName(i) == name)
                row.assigned = i;
        rows.push_back(row);
    }
    // Inserted after the sort so that None stays on top. It counts as assigned only when the
    // asking slot is empty, never to another slot, so MESelect does not refuse it as taken.
    rows.insert(rows.begin(), macroItem{"None", MacroName(slot).empty() ? slot : -1});
    return rows;
}

// ------------------------------------------------------------------------ slot page

void GUI::SetStateMacros()
{
    if (!EVENTS)
        return;
    // A second call while the slot page shows leaves it instead of pushing it again.
    if (EVENTS->CurrentPage() == "MACROS") {
        ExitToMain();
        currentQuestionActive = 0;
        return;
    }
    PushPage("MACROS", "MACRO_Next", "MACRO_Prev");
}

void GUI::MACROPrev(const std::string&)
{
    if (macro_selection > 0)
        --macro_selection;
}

void GUI::MACRONext(const std::string&)
{
    // Steps from 0 or 1 only, so the selection ends at 2, the last slot.
    if (macro_selection <= 1)
        ++macro_selection;
}

// Shared way out of both choosers. They pushed their own encoder functions (ME_ or MM_), so the
// slot page's pair is set again after the pop.
void GUI::CloseMacroChooser()
{
    if (!EVENTS)
        return;
    PopPage();
    SetEncoderFuncs("MACRO_Next", "MACRO_Prev");
}

// ------------------------------------------------------------------------ definition chooser

void GUI::MacroEdit()
{
    macro_offset = 0;
    // The list is a snapshot taken on opening; the cursor, the drawing and MESelect work on this
    // copy until the chooser is opened again.
    macro_edit_list = BuildMacroList(macro_selection);
    macro_edit_selection = 0;
    // Puts the cursor on the slot's present definition. If no row matches, it stays on row 0,
    // None.
    for (size_t i = 0; i < macro_edit_list.size(); ++i)
        if (macro_edit_list[i].assigned == macro_selection)
            macro_edit_selection = static_cast<int>(i);
    // Eight rows show at a time, so a cursor on row 10 moves the offset to 3 and rows 3..10 are
    // visible.
    while (macro_edit_selection > macro_offset + 7)
        ++macro_offset;
    PushPage(EVENTS ? EVENTS->CurrentPage() + "/EDIT" : "MACROS/EDIT", "ME_Next", "ME_Prev");
}

void GUI::MENext(const std::string&)
{
    // The 8 must agree with the window in DrawMacroSelectionList and with the + 7 in MacroEdit.
    ListCursorDown(macro_edit_selection, macro_offset, static_cast<int>(macro_edit_list.size()), 8);
}

void GUI::MEPrev(const std::string&)
{
    ListCursorUp(macro_edit_selection, macro_offset);
}

void GUI::MESelect()
{
    // Also covers the empty list built without an output node: 0 >= 0 returns here and the chooser
    // stays open.
    if (macro_edit_selection < 0 || macro_edit_selection >= static_cast<int>(macro_edit_list.size()))
        return;
    const macroItem row = macro_edit_list[static_cast<size_t>(macro_edit_selection)];
    const int s = macro_selection;
    // Choosing what the slot already has closes the chooser without queueing a rebuild or marking
    // unsaved work.
    if (row.assigned == s) {
        CloseMacroChooser();
        return;
    }
    // A definition may sit in one slot at a time. The chooser stays open after the warning, and an
    // assigned value of 2 reads as M3.
    if (row.assigned >= 0) {
        QueueMessage({Format("Macro M%d already", row.assigned + 1), "mapped to function!"}, "warning");
        return;
    }
    MarkPerformance(PerfMacros);
    OutputNode* out = outNode;
    // The captures are copies, because the selection and the list may have changed by the time the
    // job runs. None travels as the plain name "None".
    PushProcess([out, s, name = row.name] {
        if (out)
            out->ReplaceMacro(s, name);
    });
    CloseMacroChooser();
}

void GUI::MECancel()
{
    CloseMacroChooser();
}

// ------------------------------------------------------------------------ source chooser

void GUI::MacroMod()
{
    if (!outNode || !MATRIX)
        return;
    std::string source;
    {
        // The name is copied under the lock, which is released before the cursor is placed. A slot
        // beyond the list leaves the name empty.
        std::lock_guard<std::recursive_mutex> lock(outNode->paramsMtx);
        if (static_cast<size_t>(macro_selection) < outNode->fParamsModNames.size())
            source = outNode->fParamsModNames[static_cast<size_t>(macro_selection)];
    }
    PlaceSourceCursor(source);
    PushPage(EVENTS ? EVENTS->CurrentPage() + "/MODSEL" : "MACROS/MODSEL", "MM_Next", "MM_Prev");
}

void GUI::MMNext(const std::string&)
{
    const int n = MATRIX ? static_cast<int>(MATRIX->modList.size()) : 0;
    // Tested before the cursor moves: with 20 sources, a step from row 19 marks nothing.
    if (mod_selection < n - 1)
        MarkPerformance(PerfMacros);
    ListCursorDown(mod_selection, mod_offset, n, 6);
}

void GUI::MMPrev(const std::string&)
{
    MarkPerformance(PerfMacros);
    ListCursorUp(mod_selection, mod_offset);
}

void GUI::MMToggle()
{
    MarkPerformance(PerfMacros);
    if (!outNode)
        return;
    std::lock_guard<std::recursive_mutex> lock(outNode->paramsMtx);
    if (static_cast<size_t>(macro_selection) >= outNode->fParamsJoystickMap.size())
        return;
    int& map = outNode->fParamsJoystickMap[static_cast<size_t>(macro_selection)];
    // Cycles 0, 1, 2 and back to 0: no stick, X, Y, as the badges in DrawMacroSettings show them.
    map = map == 2 ? 0 : map + 1;
}

void GUI::MMValMap()
{
    MarkPerformance(PerfMacros);
    if (!outNode)
        return;
    std::lock_guard<std::recursive_mutex> lock(outNode->paramsMtx);
    if (static_cast<size_t>(macro_selection) >= outNode->fParams_curve.size())
        return;
    int& curve = outNode->fParams_curve[static_cast<size_t>(macro_selection)];
    // GetLastCurve is itself a valid curve; the step after it goes back to 0.
    curve = curve == Parameters::GetLastCurve() ? 0 : curve + 1;
}

void GUI::MMSet()
{
    MarkPerformance(PerfMacros);
    if (!outNode || !MATRIX || mod_selection < 0 || mod_selection >= static_cast<int>(MATRIX->modList.size()))
        return;
    // The source is handed over by name, and the page stays open until MMSubClose.
    outNode->SetFModMap(macro_selection, MATRIX->modList[static_cast<size_t>(mod_selection)]);
}

void GUI::MMSubClose()
{
    // Nothing is committed or undone here, since the edits were written as they were made.
    CloseMacroChooser();
}

// ------------------------------------------------------------------------ drawing

void GUI::DrawMacroSettings()
{
    if (!outNode)
        return;
    for (int i = 0; i < 3; ++i) {
        const int y = 30 + 60 * i;
        std::string source;
        int map = 0, curve = 0;
        {
            std::lock_guard<std::recursive_mutex> lock(outNode->paramsMtx);
            const size_t k = static_cast<size_t>(i);
            // One size check stands for three lists, so the joystick and curve lists must be at
            // least as long as the names.
            if (k < outNode->fParamsModNames.size()) {
                source = outNode->fParamsModNames[k];
                map = outNode->fParamsJoystickMap[k];
                curve = outNode->fParams_curve[k];
            }
        }
        if (i == macro_selection) {
            SetColor(1, 1, 1, 1);
            FillTriangle(10, y + 4, 6, 6, 2);
        }
        SetFontSize(12);
        SetColor(1, 1, 1, 1);
        DrawText(20, y + 12, source);
        if (map == 1 || map == 2) {
            if (map == 1)
                SetColor(0, 0.5f, 1, 1);
            else
                SetColor(0.5f, 0, 1, 1);
            FillCircle(76, y + 7, 5);
            SetColor(0, 0, 0, 1);
            DrawText(73, y + 10, map == 1 ? "X" : "Y");
        }
        SetColor(1, 1, 1, 1);
        DrawMappingCurves(20, y + 26, curve);
        SetFontSize(12);
        SetColor(1, 1, 1, 1);
        DrawText(85, y + 12, Format("M%d", i + 1));
        const std::string name = MacroName(i);
        const float knob = outNode->macroKnob[i] ? CellLoad(outNode->macroKnob[i]) : 0.0f;
        // An empty slot is drawn with the value 0, wherever its knob stands.
        if (name.empty())
            DrawMacro(105, y, 210, 0, "None", 0, 1, MacroModulation(i));
        else
            DrawMacro(105, y, 210, 0, name, knob, 1, MacroModulation(i));
    }
}

void GUI::DrawMacroPage()
{
    SetFontSize(20);
    SetColor(1, 1, 1, 1);
    DrawText(152, 20, Format("M%d", macro_selection + 1));
}

void GUI::DrawMacroSelectionList()
{
    const int n = static_cast<int>(macro_edit_list.size());
    std::vector<std::string> lines;
    int current = -1;
    for (int i = macro_offset; i < macro_offset + 8 && i < n; ++i) {
        const macroItem& r = macro_edit_list[static_cast<size_t>(i)];
        if (r.assigned != -1) {
            // Cut or padded to 23 characters, so the slot tags start at the same character in each
            // row.
            std::string t = r.name.substr(0, 23);
            t.resize(23, ' ');
            lines.push_back(t + Format(" M%d", r.assigned + 1));
        } else {
            lines.push_back(r.name);
        }
        // Holds a list index, not a window row, and stays -1 while the assigned row is scrolled
        // out of view.
        if (r.assigned == macro_selection)
            current = i;
    }
    DrawSelectionBox(Format("Select Macro for M%d", macro_selection + 1), nullptr, nullptr, nullptr, &lines,
                     macro_edit_selection, current, macro_offset, n - 1);
}

void GUI::DrawMacroModList()
{
    if (!outNode || !MATRIX)
        return;
    std::string source;
    int map = 0, curve = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(outNode->paramsMtx);
        const size_t k = static_cast<size_t>(macro_selection);
        if (k < outNode->fParamsModNames.size()) {
            source = outNode->fParamsModNames[k];
            map = outNode->fParamsJoystickMap[k];
            curve = outNode->fParams_curve[k];
        }
    }
    const std::string name = MacroName(macro_selection);
    const std::string info1 = "Macro: " + (name.empty() ? std::string("None") : name.substr(0, 15));
    const std::string info2 = JoystickText(map);
    const std::string info3 = CurveText(curve);
    DrawSourceChooser("Select CV Source", &info1, &info2, &info3, source);
}
