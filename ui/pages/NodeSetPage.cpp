// The NODESET page lists the node sets that pass the filter, each as a row of node chips, and
// switches the render graph to the highlighted one; the FILTER page cycles node names through
// ignored, wanted and excluded and narrows the list at once. The node sets, their filtered list
// and the switch belong to the node master: the switch runs on the main loop's thread
// (NodeMaster::LoadNodeSet posts it there), the filter is rebuilt under the node master's lock.
#include "ui/GUI.h"

#include "core/Utils.h"
#include "graph/NodeMaster.h"
#include "presets/PresetSystem.h"

#include <algorithm>

namespace {

// Height of the visible window. Opening the page and both encoder steps place nset_offset by it,
// so that the cursor falls on rows nset_offset to nset_offset + 9.
constexpr int kNodeSetRows = 10;
// Three rows of four names above the soft keys, one panel key each (keys 11..14, 21..24, 31..34).
constexpr int kCells = 12;

// Copies the filtered list, and on request the full list and the loaded set's name, under one hold
// of stateMtx, so the three belong together. Callers index and draw their copies without the lock.
// Without a node master the result is empty and the out parameters keep what they held.
std::vector<NodesetItem> ActiveSets(const NodeMaster* nm, std::vector<NodesetItem>* master = nullptr,
                                    std::string* current = nullptr)
{
    if (!nm)
        return {};
    std::lock_guard<std::mutex> lock(nm->stateMtx);
    if (master)
        *master = nm->nodesetMasterCache;
    if (current)
        *current = nm->currentNodeSet;
    return nm->nodesetActiveCache;
}

}  // namespace

// ------------------------------------------------------------------------ NODESET

void GUI::SetStateNodeSet()
{
    if (!EVENTS)
        return;
    // The same call also closes the page. Only the first seven characters are compared, so a
    // longer state name with that beginning counts too.
    if (EVENTS->CurrentPage().compare(0, 7, "NODESET") == 0) {
        ExitToMain();
        CloseQuestion();
        quickChange = 0;
        return;
    }
    std::string current;
    const std::vector<NodesetItem> sets = ActiveSets(NM, nullptr, &current);
    const int n = static_cast<int>(sets.size());
    int found = -1;
    for (int i = 0; i < n && found < 0; ++i)
        if (sets[static_cast<size_t>(i)].name == current)
            found = i;
    // The cursor starts on the loaded set. If the filter hides that set there is no row to point
    // at, and the list opens at the top.
    if (found < 0) {
        nset_selection = 0;
        nset_offset = 0;
    } else if (found != nset_selection) {
        nset_selection = found;
        nset_offset = found;
        // The found row becomes the top row unless that would leave blank rows below. With 25
        // sets, row 12 gives offset 12, but row 18 has only seven rows left from it on, so the
        // offset becomes 15 and rows 15 to 24 show.
        if (n <= kNodeSetRows)
            nset_offset = 0;
        else if (n - found < kNodeSetRows)
            nset_offset = n - kNodeSetRows;
    }
    PushPage("NODESET", "NSET_Next", "NSET_Prev");
}

void GUI::NSETNext(const std::string&)
{
    // The length is read afresh on each step, since a filter change can alter it. With an empty
    // list n - 1 is -1 and the cursor stays. Stepping from row 9 to row 10 at offset 0 scrolls to
    // offset 1.
    const int n = static_cast<int>(ActiveSets(NM).size());
    if (nset_selection < n - 1) {
        ++nset_selection;
        if (nset_selection > nset_offset + kNodeSetRows - 1)
            nset_offset = nset_selection - (kNodeSetRows - 1);
    }
}

void GUI::NSETPrev(const std::string&)
{
    if (nset_selection > 0) {
        --nset_selection;
        if (nset_selection < nset_offset)
            nset_offset = nset_selection;
    }
}

void GUI::NSETSelect()
{
    // Test and lookup use the same copy, so a filter rebuild in between cannot make the index
    // invalid. The range test covers a list that has become shorter than the cursor's position.
    const std::vector<NodesetItem> sets = ActiveSets(NM);
    if (sets.empty() || !NM || nset_selection < 0 || nset_selection >= static_cast<int>(sets.size()))
        return;
    // From the display thread the switch is posted to the main loop, between render passes.
    NM->LoadNodeSet(sets[static_cast<size_t>(nset_selection)].name);
}

void GUI::NSETFilter()
{
    // The encoder has nothing to do on the grid.
    PushPage("FILTER", "", "");
}

void GUI::DrawNodeSetSelection()
{
    std::vector<NodesetItem> master;
    std::string current;
    // One snapshot serves the whole frame, so the count, the total and the marked set agree with
    // the rows drawn.
    const std::vector<NodesetItem> sets = ActiveSets(NM, &master, &current);
    const int n = static_cast<int>(sets.size());
    SetFontSize(12);
    SetColor(1, 1, 1, 1);
    DrawCenteredText(50, 44, isFiltered ? "FILTERED" : "ALL");
    DrawCenteredText(50, 60, Format("%d/%d", n, static_cast<int>(master.size())));
    for (int r = 0; r < kNodeSetRows && nset_offset + r < n; ++r) {
        const int i = nset_offset + r;
        if (i < 0)
            continue;
        const NodesetItem& set = sets[static_cast<size_t>(i)];
        const int y = 44 + 15 * r;
        if (i == nset_selection) {
            SetColor(0, 0.4f, 0.4f, 1);
            FillRect(129, y - 12, 157, 14);
        }
        const int chips = static_cast<int>(set.nodeNames.size());
        SetColor(0.3f, 0.3f, 0.3f, 1);
        if (chips > 1)
            DrawLine(147, y - 5, (chips - 1) * 40, 0);
        for (int k = 0; k < chips; ++k) {
            const int x = 133 + 40 * k;
            SetColor(0, 0.3f, 0, 1);
            FillRRect(x - 3, y - 11, 34, 12, 5);
            // Cyan text marks the loaded set, while the bar behind the row marks the cursor; the
            // two differ until the highlighted set is loaded.
            if (set.name == current)
                SetColor(0, 1, 1, 1);
            else
                SetColor(1, 1, 1, 1);
            DrawCenteredText(x + 13, y, set.nodeNames[static_cast<size_t>(k)]);
        }
    }
    DrawSlider(308, 30, 155, nset_offset, n, kNodeSetRows, 0);
    SetColor(1, 1, 1, 1);
    DrawText(5, 116, "OUT");
}

// ------------------------------------------------------------------------ FILTER

int GUI::FilterState(const std::string& name)
{
    // The lookup uses operator[], which inserts state 0 for a name not seen before. Even this read
    // can therefore change the map and needs the lock.
    std::lock_guard<std::mutex> lock(FILTER_MTX);
    return filter_settings[name];
}

std::vector<std::string> GUI::FILTERAOList()
{
    std::vector<std::string> out;
    std::lock_guard<std::mutex> lock(FILTER_MTX);
    for (const auto& kv : filter_settings)
        if (kv.second == 1)
            out.push_back(kv.first);
    return out;
}

std::vector<std::string> GUI::FILTERNotList()
{
    std::vector<std::string> out;
    std::lock_guard<std::mutex> lock(FILTER_MTX);
    for (const auto& kv : filter_settings)
        if (kv.second == 2)
            out.push_back(kv.first);
    return out;
}

void GUI::FILTERRebuild()
{
    // Each list function takes and releases FILTER_MTX by itself, so it is not held while the node
    // master does its work. Callers must have released it too, because std::mutex cannot be locked
    // twice by one thread.
    if (NM)
        NM->GenNodesetActiveCache(FILTERAOList(), FILTERNotList());
    if (PM)
        if (std::shared_ptr<Performance> P = PM->Current())
            P->SetChanged(PerfFilter);
}

void GUI::FILTERPrev()
{
    if (filter_page_offset > 0)
        --filter_page_offset;
}

void GUI::FILTERNext()
{
    const int names = NM ? static_cast<int>(NM->GetActiveNodeNames().size()) : 0;
    // A further page opens only if it has at least one name: with 25 names, offset 1 may go to 2
    // because 24 < 25, but 2 may not go to 3.
    if ((filter_page_offset + 1) * kCells < names)
        ++filter_page_offset;
}

void GUI::FILTERSelect(const std::string& arg)
{
    const std::optional<int> cell = ParseInt(arg);
    const std::vector<std::string> names = NM ? NM->GetActiveNodeNames() : std::vector<std::string>();
    if (cell && *cell >= 0 && *cell < kCells) {
        // Cell 3 on the second page is name 15. The drawing code uses the same list and formula,
        // so key and cell agree.
        const int index = *cell + kCells * filter_page_offset;
        if (index < static_cast<int>(names.size())) {
            std::lock_guard<std::mutex> lock(FILTER_MTX);
            int& state = filter_settings[names[static_cast<size_t>(index)]];
            // Cycles 0 ignored, 1 wanted, 2 excluded, then 0 again. The reference into the map is
            // used only inside the lock's scope.
            state = (state + 1) % 3;
        }
    }
    FILTERRebuild();
}

void GUI::FILTERRefilter()
{
    FILTERRebuild();
}

void GUI::FILTERReset()
{
    {
        std::lock_guard<std::mutex> lock(FILTER_MTX);
        for (auto& kv : filter_settings)
            kv.second = 0;
    }
    FILTERRebuild();
    isFiltered = 0;
}

void GUI::FILTERBack()
{
    // The filter may have changed the list, so the old index could point at another set or past
    // the end.
    nset_selection = 0;
    nset_offset = 0;
    isFiltered = FILTERAOList().empty() && FILTERNotList().empty() ? 0 : 1;
    PopPage();
    // FILTER was pushed with empty encoder functions, so the list's pair is bound again here.
    SetEncoderFuncs("NSET_Next", "NSET_Prev");
}

void GUI::DrawNodeSetFilter()
{
    const std::vector<std::string> names = NM ? NM->GetActiveNodeNames() : std::vector<std::string>();
    const int n = static_cast<int>(names.size());
    std::vector<NodesetItem> master;
    const int filtered = static_cast<int>(ActiveSets(NM, &master).size());

    // The side column marks the two page keys; RESET is a soft key of the bottom row.
    DrawVertButton(1, "", "menu_fg_default", "menu_bg_default", 0);
    DrawVertButton(2, "", "menu_fg_default", "menu_bg_default", 0);
    SetColor(1, 1, 1, 1);
    SetFontSize(12);
    // Rounds up: 25 names make three pages, and no names still count as one.
    const int pages = std::max(1, (n + kCells - 1) / kCells);
    DrawText(5, 41, Format("PAGE:%d/%d", filter_page_offset + 1, pages));
    SetColor(1, 1, 1, 1);
    FillTriangle(26, 60, 15, 15, 0);
    FillTriangle(26, 108, 15, 15, 1);
    DrawCenteredText(85, 60, "NODESETS");
    DrawCenteredText(85, 103, "of");
    SetFontSize(16);
    DrawCenteredText(85, 85, std::to_string(filtered));
    DrawCenteredText(85, 125, std::to_string(master.size()));
    SetFontSize(12);
    for (int c = 0; c < kCells; ++c) {
        const int index = kCells * filter_page_offset + c;
        if (index >= n)
            break;
        const int col = c % 4, row = c / 4;
        const int state = FilterState(names[static_cast<size_t>(index)]);
        // Four columns, three rows: cell 7 is column 3, row 1, at x 271, y 90.
        const int x = 121 + 50 * col, y = 40 + 50 * row;
        if (state == 1) {
            SetColor(0, 1, 0, 0.5f);
            FillRRect(x, y, 42, 31, 5);
        } else if (state == 2) {
            SetColor(0, 0, 1, 0.5f);
            FillRRect(x, y, 42, 31, 5);
        } else {
            SetColor(0.1f, 0.6f, 0.1f, 0.4f);
            DrawRRect(x, y, 42, 31, 5);
        }
        SetColor(1, 1, 1, 1);
        DrawCenteredText(141 + 50 * col, 60 + 50 * row, names[static_cast<size_t>(index)]);
    }
}
