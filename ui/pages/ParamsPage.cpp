// The parameter list "PARAMS": one scrolling list of the file sets, float parameters, int
// settings and time rows of the listed nodes and of the performance. The page state on top of
// the stack names the selected row's kind, so the soft keys follow the row; sub-pages (the
// editors and the file chooser) sit one level above it and are closed here.
//
// Display thread: the handlers come through the deferred-call queue, the drawing through the
// frame pump with LAYOUT_MTX held. The rows point into parameter tables that live for the
// program (nodes) or that the row keeps alive (the performance); every read of a table holds
// its owner's paramsMtx.
#include <algorithm>

#include "core/Utils.h"
#include "graph/NodeMaster.h"
#include "ui/GUI.h"
#include "ui/ListWindow.h"

namespace {

// ParamsNext and SetStateParams keep params_selection - params_offset at no more than kParamRows -
// 1, and drawing hands the same number to ListWindow, so scrolling and the visible window agree.
constexpr int kParamRows = 10;  // rows of the list window

// An index outside the table counts as no header, so an empty table or a selection past its end
// simply stops the skipping loops.
bool IsHeader(const PListTable& t, int i)
{
    return i >= 0 && i < static_cast<int>(t.size()) && t[static_cast<size_t>(i)].type == isHeader;
}

// The label list of int setting `j`, empty when the table has none.
std::vector<std::string> Labels(const Parameters& p, int j)
{
    // Callers hold the table's paramsMtx. The labels come back as a copy, so the result stays
    // usable after the lock is released.
    if (j < 0 || j >= static_cast<int>(p.iParamsEnums.size()))
        return {};
    return p.iParamsEnums[static_cast<size_t>(j)];
}

// Modes 0 to 3 have their own letter; every other value, negative ones included, shows as "M".
const char* ModeLetter(int mode)
{
    switch (mode) {
    case 0: return "A";
    case 1: return "D";
    case 2: return "+";
    case 3: return "-";
    default: return "M";
    }
}

}  // namespace

// An int setting with exactly two labels gets the {T} state, while one, three or no labels give
// the plain one. A header yields an empty string, which DrawParamsList takes as "leave the stack
// alone".
std::string GUI::ParamsRowState(const PListItem& row)
{
    switch (row.type) {
    case isFile: return "PARAMS/FILE";
    case isFParam: return "PARAMS/CTRLS";
    case isIParam: {
        if (!row.params)
            return "PARAMS/SETTINGS";
        std::lock_guard<std::recursive_mutex> lock(row.params->paramsMtx);
        return Labels(*row.params, row.index).size() == 2 ? "PARAMS/{T}SETTINGS" : "PARAMS/SETTINGS";
    }
    case isTimeScale: return "PARAMS/TIMESCALE";
    case isTimeMode: return "PARAMS/TIMEMODE";
    default: return std::string();
    }
}

// Null stands for an empty table, a selection out of range or a header. The pointer aims into plt,
// so it must not be kept across SetStateParams, which replaces the table.
const PListItem* GUI::SelectedParamsRow() const
{
    if (params_selection < 0 || params_selection >= static_cast<int>(plt.size()))
        return nullptr;
    const PListItem& row = plt[static_cast<size_t>(params_selection)];
    return row.type == isHeader ? nullptr : &row;
}

const PListItem* GUI::SelectedParamsRow(alistType type) const
{
    const PListItem* row = SelectedParamsRow();
    return row && row->type == type ? row : nullptr;
}

// ------------------------------------------------------------------------ entering, leaving

void GUI::SetStateParams()
{
    if (!EVENTS)
        return;
    if (EVENTS->CurrentPage() == "PARAMS") {
        {
            // The stack and both encoder names change under one lock, so a reader holding
            // STATE_MTX never finds the main page paired with the list's encoder handlers.
            std::lock_guard<std::mutex> lock(EVENTS->STATE_MTX);
            EVENTS->state.assign(1, "MAIN");
            EVENTS->incrEncoder = "NM_Next_NodeSet";
            EVENTS->decrEncoder = "NM_Prev_NodeSet";
        }
        currentQuestionActive = 0;
        quickChange = 0;
        return;
    }
    // The rows are fetched once on entry; moving, drawing and the quick changes all work on this
    // copy until the page is entered again.
    plt = EVENTS->GetParamsTable();
    const int n = static_cast<int>(plt.size());
    if (params_offset + params_selection > n || params_selection >= n || params_selection < 0 || params_offset < 0) {
        params_offset = 0;
        // Row 2 is also the top stop of ParamsPrev. In a table of fewer than three rows it lies
        // past the end, and SelectedParamsRow then answers null.
        params_selection = 2;
    }
    // Headers are skipped downwards, but the search stops at the last row even if that is a
    // header, so the index stays inside the table.
    while (params_selection < n - 1 && IsHeader(plt, params_selection))
        ++params_selection;
    // The window moves just far enough to show the selection on its last line: selection 14 with
    // offset 0 ends at offset 5, because 14 - 5 = 9.
    while (params_selection - params_offset > kParamRows - 1)
        ++params_offset;
    PushPage("PARAMS", "PARAMS_Next", "PARAMS_Prev");
}

// The step count in the argument is ignored: each call moves to the next row that is not a header.
void GUI::ParamsNext(const std::string&)
{
    const int n = static_cast<int>(plt.size());
    if (params_selection >= n - 1)
        return;
    ++params_selection;
    while (params_selection < n - 1 && IsHeader(plt, params_selection))
        ++params_selection;
    while (params_selection - params_offset > kParamRows - 1)
        ++params_offset;
}

void GUI::ParamsPrev(const std::string&)
{
    // At the top stop the selection stays put and only the window scrolls, one line a call, so the
    // rows above can still be seen. With selection 2 and offset 2, two more calls bring the offset
    // to 0.
    if (params_selection <= 2) {
        if (params_offset > 0)
            --params_offset;
        return;
    }
    --params_selection;
    while (params_selection > 0 && IsHeader(plt, params_selection))
        --params_selection;
    if (params_selection < params_offset)
        params_offset = params_selection;
}

void GUI::PARAMSubClose()
{
    if (!EVENTS)
        return;
    std::string top;
    {
        std::lock_guard<std::mutex> lock(EVENTS->STATE_MTX);
        // The last entry is never popped, since back() below needs a stack that is not empty. The
        // new top is copied out so that the menu can be rebuilt after the lock is released.
        if (EVENTS->state.size() > 1)
            EVENTS->state.pop_back();
        top = EVENTS->state.back();
        EVENTS->incrEncoder = "PARAMS_Next";
        EVENTS->decrEncoder = "PARAMS_Prev";
    }
    menu_selections = EVENTS->MenuEntries(top);
    menu_offset = 0;
}

// ------------------------------------------------------------------------ quick change

void GUI::PVALQuickChange(const std::string& arg)
{
    // "1" starts the quick change and any other argument ends it. The ending does not look at the
    // row, so the list's encoder handlers come back whatever is selected by then.
    const PListItem* row = SelectedParamsRow(isFParam);
    if (arg == "1" && row && row->params) {
        std::lock_guard<std::recursive_mutex> lock(row->params->paramsMtx);
        const size_t i = static_cast<size_t>(row->index);
        // A negative row index becomes a huge size_t, so this single test rejects it as well.
        if (i >= row->params->fParamsLocalConstants.size())
            return;
        pval_edit_mode = 2;
        SetEncoderFuncs("PVAL_QuickNext", "PVAL_QuickPrev");
        quickChangeType = quickFloat;
        // The pointer outlives the lock taken above, so fParamsLocalConstants must not be resized
        // while quickChange is 1.
        quickVal = &row->params->fParamsLocalConstants[i];
        quickChange = 1;
        return;
    }
    if (arg == "1")
        return;  // a quick change of a float needs a float row
    SetEncoderFuncs("PARAMS_Next", "PARAMS_Prev");
    quickChange = 0;
}

void GUI::PVALQuickPrev(const std::string& arg)
{
    PVALPrev(arg);
}

void GUI::PVALQuickNext(const std::string& arg)
{
    PVALNext(arg);
}

void GUI::TVALQuickChange(const std::string& arg)
{
    const PListItem* row = SelectedParamsRow();
    Node* node = row ? row->node : nullptr;
    if (arg == "1" && node && row->type == isTimeScale) {
        SetEncoderFuncs("TVAL_QuickNext", "TVAL_QuickPrev");
        quickChangeType = quickFloat;
        // The bar reads the value on this thread, which is also the only writer.
        static_assert(sizeof(std::atomic<float>) == sizeof(float), "the bar reads the scale as a float");
        quickVal = reinterpret_cast<void*>(&node->timeScale);
        quickChange = 1;
        return;
    }
    if (arg == "1")
        return;
    SetEncoderFuncs("PARAMS_Next", "PARAMS_Prev");
    quickChange = 0;
}

// Unlike the PVAL pair, these two drop the argument, so a fast turn still makes one TVAL step per
// call.
void GUI::TVALQuickPrev(const std::string&)
{
    TVALPrev();
}

void GUI::TVALQuickNext(const std::string&)
{
    TVALNext();
}

// ------------------------------------------------------------------------ drawing

void GUI::DrawParamsList()
{
    if (!EVENTS)
        return;
    // The top state follows the selected row; an open sub-page keeps its row state as prefix.
    if (const PListItem* sel = SelectedParamsRow()) {
        // ParamsRowState takes and releases paramsMtx before STATE_MTX is locked below, so the two
        // locks are never nested here.
        const std::string R = ParamsRowState(*sel);
        bool changed = false;
        {
            std::lock_guard<std::mutex> lock(EVENTS->STATE_MTX);
            std::string& top = EVENTS->state.back();
            // This is a prefix test: with a file row selected, "PARAMS/FILE/TEXT" starts with
            // "PARAMS/FILE" and stays. A bare "PARAMS" gets the row state pushed on top, and
            // another row's state, such as "PARAMS/CTRLS", is replaced in place, so moving through
            // the list does not deepen the stack.
            if (!R.empty() && top.compare(0, R.size(), R) != 0) {
                if (top == "PARAMS")
                    EVENTS->state.push_back(R);
                else
                    top = R;
                changed = true;
            }
        }
        if (changed) {
            // The row state is entered without PushPage, so its encoder handlers and soft keys are
            // set here, and only on a change rather than on every frame.
            pageEncoders[R] = {"PARAMS_Next", "PARAMS_Prev"};
            menu_selections = EVENTS->MenuEntries(R);
        }
    }

    SetFontSize(12);
    ListWindow list;
    list.offset = params_offset;
    list.selection = params_selection;
    list.count = static_cast<int>(plt.size());
    list.rows = kParamRows;
    list.Draw(*this, [&](int i, int y, bool selected) {
        const PListItem& row = plt[static_cast<size_t>(i)];
        if (row.type == isHeader) {
            // Index 0 marks the outer header level. Both levels end at x 305: the bar is 300 wide
            // from 5, or 290 wide from 15.
            const int x = row.index == 0 ? 5 : 15;
            if (row.isOverride)
                SetColor(0.6f, 0, 0.6f, 1);
            else if (row.index == 0)
                SetColor(0.3f, 0.3f, 0.3f, 1);
            else
                SetColor(0.3f, 0, 0.3f, 1);
            FillRect(x, y - 12, 305 - x, 15);
            SetColor(1, 1, 1, 1);
            DrawText(x, y, row.text);
            return;
        }
        if (row.type == isFile && row.node) {
            SetColor(0.7f, 0, 0.7f, 0.3f);
            FillRect(25, y - 12, 60, 15);
            SetColor(1, 1, 1, 1);
            DrawText(25, y, row.node->GetFileListFileType(row.index));
            std::string name = row.node->GetFileListCurrentFileShortName(row.index);
            if (name.size() > 25)
                name = name.substr(0, 25) + "...";
            // The override mark is added after the cut, so a long name cannot lose it: 30
            // characters become 25, then "...", then "*".
            if (row.node->GetFileListCurrentFileOverride(row.index))
                name += "*";
            DrawText(90, y, name);
            return;
        }
        if (row.type == isTimeScale || row.type == isTimeMode) {
            SetColor(0.7f, 0, 0.7f, 0.3f);
            FillRect(249, y - 12, 60, 15);
            SetColor(1, 1, 1, 1);
            if (!row.node)
                return;
            if (row.type == isTimeScale) {
                DrawText(90, y, "Time Adj");
                DrawText(254, y, Format("%4.2f", row.node->timeScale.load()));
            } else {
                DrawText(90, y, "Decouple Time");
                DrawText(254, y, row.node->decoupleTime.load() ? "On" : "Off");
            }
            return;
        }
        if (!row.params)
            return;
        Parameters& p = *row.params;
        // Held until the row is finished, so the name, mode, curve and value shown all belong to
        // the same state of the table.
        std::lock_guard<std::recursive_mutex> lock(p.paramsMtx);
        const size_t k = static_cast<size_t>(row.index);
        if (row.type == isFParam) {
            // The other per-parameter arrays are read at k on the strength of this test, so they
            // have to cover the same range.
            if (row.index < 0 || row.index >= p.fMaxParamsCount || k >= p.fParamsModNames.size())
                return;
            if (row.isOverride)
                SetColor(0.6f, 0, 0.6f, 1);
            else
                SetColor(0.7f, 0, 0.7f, 0.3f);
            FillRect(25, y - 12, 60, 15);
            SetColor(1, 1, 1, 1);
            DrawText(25, y, p.fParamsModNames[k]);
            DrawText(90, y, p.fParamsNames[k].substr(0, 15));
            DrawFParamModInfo(216, y - 12, 88, 15, &p, row.index, 0, selected ? 1 : 0, -1);
            const int map = p.fParamsJoystickMap[k];
            // 0 means no mapping and draws no badge; 1 shows "X" and any other value "Y".
            if (map != 0) {
                if (map == 1)
                    SetColor(0, 0.5f, 1, 1);
                else
                    SetColor(0.5f, 0, 1, 1);
                FillCircle(81, y - 3, 5);
                SetColor(0, 0, 0, 1);
                DrawText(78, y + 1, map == 1 ? "X" : "Y");
            }
            if (selected)
                SetColor(0, 0, 0, 1);
            else
                SetColor(0.56f, 0.31f, 0.24f, 1);
            DrawText(205, y, ModeLetter(p.fParams_mode[k]));
            DrawMappingCurves(13, y + 1, p.fParams_curve[k]);
        } else if (row.type == isIParam) {
            if (row.index < 0 || k >= p.iParamsLocalConstants.size() || k >= p.iParamsNames.size())
                return;
            SetColor(0.7f, 0, 0.7f, 0.3f);
            FillRect(249, y - 12, 60, 15);
            SetColor(1, 1, 1, 1);
            DrawText(90, y, p.iParamsNames[k]);
            const std::vector<std::string> labels = Labels(p, row.index);
            const int v = p.iParamsLocalConstants[k];
            // A value without a label, or a setting with no label list, leaves the box empty
            // instead of reading past the labels.
            if (v >= 0 && v < static_cast<int>(labels.size()))
                DrawText(254, y, labels[static_cast<size_t>(v)].substr(0, 7));
        }
    });
}
