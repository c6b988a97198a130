// The HIDE pages: how many nodes and node sets remain, and the lists that hide nodes (every
// set using a hidden node leaves the choice) and node sets. Marks take effect through the
// Back functions, which store the list and rebuild the selectable sets on the main loop's
// thread, between two render passes; a list that could not be written is reported.
#include "ui/GUI.h"
#include "ui/ListCursor.h"

#include "core/FileManager.h"
#include "core/Utils.h"
#include "graph/NodeMaster.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kHideRows = 10;

bool ListHas(const std::vector<std::string>& list, const std::string& name)
{
    return std::find(list.begin(), list.end(), name) != list.end();
}

// The distinct source nodes of a set's connections, OUT left out, in connection order.
std::vector<std::string> SetNodes(const NodeMaster& nm, size_t set)
{
    // Connections from A, B, A and OUT give A, B. DrawHideNodesetList draws a box for each name
    // returned.
    std::vector<std::string> out;
    if (set >= nm.nodeSets.size())
        return out;
    for (const NodeSets& c : nm.nodeSets[set])
        if (c.from != "OUT" && !ListHas(out, c.from))
            out.push_back(c.from);
    return out;
}

std::vector<std::string> Flagged(const std::vector<std::pair<std::string, int>>& table)
{
    std::vector<std::string> out;
    for (const auto& row : table)
        if (row.second)
            out.push_back(row.first);
    return out;
}

}  // namespace

// One row down or up of a list of `count` rows with a window of ten, whatever the count.
void GUI::HideStepDown(int& selection, int& offset, int count)
{
    ListCursorDown(selection, offset, count, kHideRows);
}

void GUI::HideStepUp(int& selection, int& offset)
{
    ListCursorUp(selection, offset);
}

// ------------------------------------------------------------------------ HIDE

void GUI::SetStateHide()
{
    const int offset = menu_offset.load();  // the node-set page's offset stays
    PushPage("HIDE", "", "");
    menu_offset = offset;
}

void GUI::HIDEBack()
{
    // The node-set page's scroll position is carried across PopPage, and its encoder functions are
    // set again here.
    const int offset = menu_offset.load();
    PopPage();
    SetEncoderFuncs("NSET_Next", "NSET_Prev");
    menu_offset = offset;
}

void GUI::DrawHideCounts()
{
    if (!NM)
        return;
    SetFontSize(12);
    SetColor(1, 1, 1, 1);
    // The same 2 comes off both node counts: 9 active of 12 show as 7/10. The set counts below are
    // printed as they are.
    DrawText(10, 44, Format("   Active Nodes: %d/%d", NM->ActiveNodeCnt() - 2, NM->TotalNodeCnt() - 2));
    DrawText(10, 59, Format("Active Nodesets: %d/%d", NM->ActiveNodesetCnt(), NM->TotalNodesetCnt()));
}

// ------------------------------------------------------------------------ HIDE/NODE

void GUI::SetStateHideNode()
{
    if (!NM)
        return;
    std::vector<std::string> hidden;
    {
        // The job in StoreHideList replaces this list under the same mutex on the main loop's
        // thread, so it is copied here and the table is built from the copy.
        std::lock_guard<std::mutex> lock(NM->stateMtx);
        hidden = NM->nodeHideList;
    }
    n_hide_table.clear();
    // The table has rows for known nodes, so a name in the hide list that matches none gets no row
    // and drops out when HIDENBack stores the marks.
    for (const std::string& name : NM->GetNodeNames())
        n_hide_table.emplace_back(name, ListHas(hidden, name) ? 1 : 0);
    PushPage("HIDE/NODE", "HIDEN_Next", "HIDEN_Prev");
}

void GUI::HIDENNext(const std::string&)
{
    HideStepDown(n_hide_selection, n_hide_offset, static_cast<int>(n_hide_table.size()));
}

void GUI::HIDENPrev(const std::string&)
{
    HideStepUp(n_hide_selection, n_hide_offset);
}

void GUI::HIDENHide()
{
    // The selection is kept from an earlier visit while the table is rebuilt, so it is checked
    // here. The mark stays in the table until HIDENBack stores it.
    if (n_hide_selection >= 0 && n_hide_selection < static_cast<int>(n_hide_table.size()))
        n_hide_table[static_cast<size_t>(n_hide_selection)].second = 1;
}

void GUI::HIDENShow()
{
    if (n_hide_selection >= 0 && n_hide_selection < static_cast<int>(n_hide_table.size()))
        n_hide_table[static_cast<size_t>(n_hide_selection)].second = 0;
}

void GUI::HIDENReset()
{
    for (auto& row : n_hide_table)
        row.second = 0;
}

namespace {

// Replaces one hide list, stores it and rebuilds the selectable sets, on the main loop's thread.
void StoreHideList(GUI& g, bool nodes, std::vector<std::string> names)
{
    NodeMaster* nm = g.NM;
    if (!nm)
        return;
    const std::string path = g.FM ? g.FM->GetConfigFullPath(nodes ? "node_hide" : "nodeset_hide") : std::string();
    // The job may run after this function has returned, so names and path are captured by value.
    // The GUI and the node master are not copied and must still exist when it runs.
    nm->RunOnMain([&g, nm, nodes, names, path] {
        std::vector<std::string> hiddenNodes, hiddenSets;
        {
            // Both lists are copied in the same locked step that replaces one of them, because the
            // rebuild needs the pair whichever was edited. The lock is released before the file is
            // written.
            std::lock_guard<std::mutex> lock(nm->stateMtx);
            (nodes ? nm->nodeHideList : nm->nodesetHideList) = names;
            hiddenNodes = nm->nodeHideList;
            hiddenSets = nm->nodesetHideList;
        }
        bool refused = false;
        const bool saved = nodes ? nm->SaveNodeHideList(path, &refused) : nm->SaveNodesetHideList(path, &refused);
        // A refused save gives no warning here; a plain failure does.
        if (!saved && !refused)
            g.WarnSaveFailed(path);
        // The rebuild runs whatever became of the save, so the marks take effect even when the
        // file could not be written.
        nm->GenNodesetMasterCache(hiddenNodes, hiddenSets);
    });
}

}  // namespace

void GUI::HIDENBack()
{
    // Flagged makes a separate list of names now, so later changes to the table cannot reach the
    // job.
    StoreHideList(*this, true, Flagged(n_hide_table));
    const int offset = menu_offset.load();
    PopPage();
    SetEncoderFuncs("", "");
    menu_offset = offset;
}

void GUI::DrawHideNodeList()
{
    SetFontSize(12);
    const int n = static_cast<int>(n_hide_table.size());
    for (int r = 0; r < kHideRows && n_hide_offset + r < n; ++r) {
        const int i = n_hide_offset + r;
        if (i < 0)
            continue;
        const int y = 44 + 15 * r;
        if (i == n_hide_selection) {
            SetColor(0, 0.3f, 0.2f, 1);
            FillRect(40, y - 12, 34, 15);
        }
        const auto& row = n_hide_table[static_cast<size_t>(i)];
        if (row.second) {
            SetColor(0.5f, 0.5f, 0.5f, 1);
            DrawText(41, y, row.first);
            SetColor(1, 1, 1, 1);
            DrawText(81, y, "**HIDDEN**");
        } else {
            SetColor(1, 1, 1, 1);
            DrawText(41, y, row.first);
        }
    }
    DrawSlider(308, 30, 155, n_hide_offset, n, kHideRows, 0);
}

// ------------------------------------------------------------------------ HIDE/NODESET

void GUI::SetStateHideNodeSet()
{
    if (!NM)
        return;
    std::vector<std::string> hiddenNodes, hiddenSets;
    {
        std::lock_guard<std::mutex> lock(NM->stateMtx);
        hiddenNodes = NM->nodeHideList;
        hiddenSets = NM->nodesetHideList;
    }
    ns_hide_table.clear();
    ns_hide_table_ignored.clear();
    // nodeSetNames and nodeSets share one index for a set's name and its connections. A set that
    // uses a hidden node goes to ns_hide_table_ignored, which this page neither draws nor edits
    // but which keeps the set's own mark. If node A is hidden, a marked set using A loses its row
    // here and comes back still marked once A is shown again.
    for (size_t l = 0; l < NM->nodeSetNames.size(); ++l) {
        const std::string& name = NM->nodeSetNames[l];
        bool usesHidden = false;
        if (l < NM->nodeSets.size())
            for (const NodeSets& c : NM->nodeSets[l])
                usesHidden = usesHidden || ListHas(hiddenNodes, c.from);
        (usesHidden ? ns_hide_table_ignored : ns_hide_table).emplace_back(name, ListHas(hiddenSets, name) ? 1 : 0);
    }
    PushPage("HIDE/NODESET", "HIDENS_Next", "HIDENS_Prev");
}

void GUI::HIDENSNext(const std::string&)
{
    HideStepDown(ns_hide_selection, ns_hide_offset, static_cast<int>(ns_hide_table.size()));
}

void GUI::HIDENSPrev(const std::string&)
{
    HideStepUp(ns_hide_selection, ns_hide_offset);
}

void GUI::HIDENSHide()
{
    if (ns_hide_selection >= 0 && ns_hide_selection < static_cast<int>(ns_hide_table.size()))
        ns_hide_table[static_cast<size_t>(ns_hide_selection)].second = 1;
}

void GUI::HIDENSShow()
{
    if (ns_hide_selection >= 0 && ns_hide_selection < static_cast<int>(ns_hide_table.size()))
        ns_hide_table[static_cast<size_t>(ns_hide_selection)].second = 0;
}

void GUI::HIDENSReset()
{
    // Sets in ns_hide_table_ignored keep their marks, since they have no row on this page.
    for (auto& row : ns_hide_table)
        row.second = 0;
}

void GUI::HIDENSBack()
{
    // A hidden set that also uses a hidden node stays hidden.
    std::vector<std::string> names = Flagged(ns_hide_table);
    // The stored list replaces the old one whole, so leaving these names out would clear their
    // marks.
    for (const std::string& name : Flagged(ns_hide_table_ignored))
        names.push_back(name);
    StoreHideList(*this, false, names);
    const int offset = menu_offset.load();
    PopPage();
    SetEncoderFuncs("", "");
    menu_offset = offset;
}

void GUI::DrawHideNodesetList()
{
    if (!NM)
        return;
    SetFontSize(12);
    const int n = static_cast<int>(ns_hide_table.size());
    for (int r = 0; r < kHideRows && ns_hide_offset + r < n; ++r) {
        const int i = ns_hide_offset + r;
        if (i < 0)
            continue;
        const auto& row = ns_hide_table[static_cast<size_t>(i)];
        // Row numbers and set indexes differ once sets are left out of the table, so the index is
        // found by name: with S0, S1 and S2 and S1 left out, row 1 is S2, index 2.
        const auto set = std::find(NM->nodeSetNames.begin(), NM->nodeSetNames.end(), row.first);
        if (set == NM->nodeSetNames.end()) {
            std::printf("ERROR!\n");
            std::fflush(stdout);
            break;
        }
        const std::vector<std::string> nodes =
            SetNodes(*NM, static_cast<size_t>(set - NM->nodeSetNames.begin()));
        const int y = 44 + 15 * r;
        const bool selected = i == ns_hide_selection;
        if (selected) {
            SetColor(0, 0.4f, 0.4f, 1);
            // The band ends at 197, past a fourth box, which ends at 194, and short of the label
            // at 200.
            FillRect(40, y - 12, 157, 14);
        }
        SetColor(0.3f, 0.3f, 0.3f, 1);
        // The line joins the centres of the first and last box: three nodes give 80 pixels from x
        // 57. It is drawn before the boxes, which then cover all of it but the gaps of 6 between
        // them.
        if (nodes.size() > 1)
            DrawLine(57, y - 5, static_cast<int>(nodes.size() - 1) * 40, 0);
        for (size_t k = 0; k < nodes.size(); ++k) {
            const int x = 40 + 40 * static_cast<int>(k);
            if (row.second)
                SetColor(0.2f, 0.2f, 0.2f, 1);
            else
                SetColor(0, 0.3f, 0, 1);
            FillRRect(x, y - 11, 34, 12, 5);
            // The selected row is tested first, so a hidden set under the cursor gets cyan names
            // on its dark boxes instead of black ones.
            if (selected)
                SetColor(0, 1, 1, 1);
            else if (row.second)
                SetColor(0, 0, 0, 1);
            else
                SetColor(1, 1, 1, 1);
            DrawCenteredText(56 + 40 * static_cast<int>(k), y, nodes[k]);
        }
        if (row.second) {
            SetColor(1, 1, 1, 1);
            DrawText(200, y, "**HIDDEN**");
        }
    }
    DrawSlider(308, 30, 155, ns_hide_offset, n, kHideRows, 0);
}
