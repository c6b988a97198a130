// The modulation-source override pages: the status page "MODSRC", the node list
// "MODSRC/OVERRIDE" and the modulator list "MODSRC/LEM OVERRIDE", with the questions that save
// or revert the shared default sets, and the two active override lists that start-up reads
// back when OVERRIDE is on.
//
// A node's settings change on the main thread (Node::LoadModulationSet and the node master's
// set operations queue themselves there); the revert's node-set reload is queued through
// NodeMaster::RunOnMain and its message follows the switch. The lists are written through a
// temporary file; a failed write is reported.
#include <algorithm>

#include "core/FileManager.h"
#include "core/Utils.h"
#include "core/XMLParser.h"
#include "graph/NodeMaster.h"
#include "graph/Nodes.h"
#include "modulation/MODS.h"
#include "ui/GUI.h"
#include "ui/ListCursor.h"
#include "ui/ListWindow.h"

namespace {

} // namespace

// ------------------------------------------------------------------------ pages

void GUI::SetStateModSrc()
{
    if (!EVENTS)
        return;
    // The match is exact, unlike the prefix test of the mod matrix pages: from "MODSRC/OVERRIDE"
    // this does not exit but goes on to push "MODSRC".
    if (EVENTS->CurrentPage() == "MODSRC") {
        ExitToMain();
        currentQuestionActive = 0;
        quickChange = 0;
        return;
    }
    // This list feeds the status counts, the L/E/M page, its cursor and the saved override file,
    // so it has to be filled before any of them is used. Without MODS it becomes empty and those
    // users see no modulators.
    modsrclem_names = MODS ? MODS->GetMODNames() : std::vector<std::string>{};
    PushPage("MODSRC", "", "");
}

// Opens the page, or closes it when it is already showing. The two function names matter for
// opening alone.
void GUI::ToggleOverrideList(const std::string& page, const std::string& incr, const std::string& decr)
{
    if (!EVENTS)
        return;
    if (EVENTS->CurrentPage() == page) {
        PopPage();
        // The status page below is pushed without encoder functions, so the list's bindings are
        // removed with the list.
        SetEncoderFuncs("", "");
        currentQuestionActive = 0;
        quickChange = 0;
        return;
    }
    PushPage(page, incr, decr);
}

void GUI::SetStateOverride()
{
    // The names are refreshed when the page is about to open, not when the same call is about to
    // close it. The test has to come before ToggleOverrideList, which changes the current page.
    if (EVENTS && EVENTS->CurrentPage() != "MODSRC/OVERRIDE")
        modsrc_nodenames = NM ? NM->GetNonSpecialNodeNames() : std::vector<std::string>{};
    ToggleOverrideList("MODSRC/OVERRIDE", "MODSRC_Next", "MODSRC_Prev");
}

void GUI::SetStateLEMOverride()
{
    // No names are fetched here; the page shows the list that SetStateModSrc took.
    ToggleOverrideList("MODSRC/LEM OVERRIDE", "MODSRC_LEMNext", "MODSRC_LEMPrev");
}

void GUI::MODSRCNext(const std::string&)
{
    ListCursorDown(modsrc_selection, modsrc_offset, static_cast<int>(modsrc_nodenames.size()), 10);
}

void GUI::MODSRCPrev(const std::string&)
{
    ListCursorUp(modsrc_selection, modsrc_offset);
}

void GUI::MODSRCLEMNext(const std::string&)
{
    ListCursorDown(modsrclem_selection, modsrclem_offset, static_cast<int>(modsrclem_names.size()), 10);
}

void GUI::MODSRCLEMPrev(const std::string&)
{
    ListCursorUp(modsrclem_selection, modsrclem_offset);
}

// ------------------------------------------------------------------------ node overrides

Node* GUI::SelectedOverrideNode() const
{
    // An empty list leaves the cursor at a row that does not exist: selection 0 is not below size
    // 0, so the result is null. The lookup by name can also find nothing, which is why the callers
    // test the result before using it.
    if (!NM || modsrc_selection < 0 || modsrc_selection >= static_cast<int>(modsrc_nodenames.size()))
        return nullptr;
    return NM->GetNode(modsrc_nodenames[static_cast<size_t>(modsrc_selection)]);
}

void GUI::MODSRCToggle()
{
    Node* n = SelectedOverrideNode();
    if (!n)
        return;
    // The flag gets its new value before the modulation set is loaded and before the list is
    // written, so both steps come after the switch.
    n->globalOverride = n->globalOverride.load() ? 0 : 1;
    n->LoadModulationSet();
    SaveOverrideState();
}

// Brings all listed nodes to one state instead of flipping each. The selected node decides: if it
// is off the target is on, and a mixed list ends up all on.
void GUI::MODSRCToggleAll()
{
    Node* sel = SelectedOverrideNode();
    if (!sel || !NM)
        return;
    const int target = sel->globalOverride.load() ? 0 : 1;
    for (const std::string& name : modsrc_nodenames) {
        Node* n = NM->GetNode(name);
        // A node already in the target state is skipped, so its set is not loaded again for
        // nothing.
        if (!n || n->globalOverride.load() == target)
            continue;
        n->globalOverride = target;
        n->LoadModulationSet();
    }
    // Written once after the loop, not once per node.
    SaveOverrideState();
}

void GUI::MODSRCSave()
{
    Node* n = SelectedOverrideNode();
    if (!n || !NM)
        return;
    // Without an active override the node has no override set in use, so the user gets a message
    // and no file is touched.
    if (!n->globalOverride.load()) {
        QueueMessage({"Override not active on NODE", n->nodeName, "nothing to save!"}, "warning");
        return;
    }
    NM->SaveOverrideNode(n);
    SaveOverrideState();
    // The exchange reads and clears the node's mark in one step, so each marked node lowers the
    // counter once. With two nodes marked, saving one takes the counter from 2 to 1; saving it
    // again gets 0 back and leaves the counter at 1.
    if (n->overrideChanged.exchange(0) == 1)
        --overrideChanged;
}

void GUI::MODSRCLoad()
{
    Node* n = SelectedOverrideNode();
    if (!n || !NM)
        return;
    if (!n->globalOverride.load()) {
        QueueMessage({"Override not active on NODE", n->nodeName, "nothing to load!"}, "warning");
        return;
    }
    NM->LoadOverrideNode(n);
    // Loading settles the node's mark in the same way as saving, which keeps the counter equal to
    // the nodes still marked.
    if (n->overrideChanged.exchange(0) == 1)
        --overrideChanged;
}

// ------------------------------------------------------------------------ modulator overrides

Mod* GUI::SelectedOverrideMod() const
{
    // The same guard as for nodes, against the list taken when the status page opened.
    if (!MODS || modsrclem_selection < 0 || modsrclem_selection >= static_cast<int>(modsrclem_names.size()))
        return nullptr;
    return MODS->GetMOD(modsrclem_names[static_cast<size_t>(modsrclem_selection)]);
}

void GUI::MODSRCLEMToggle()
{
    Mod* m = SelectedOverrideMod();
    if (!m)
        return;
    // Follows the order used for nodes: switch, load the matching set, then write the list.
    m->globalOverride = m->globalOverride.load() ? 0 : 1;
    m->LoadModulationSet();
    SaveLEMOverrideState();
}

void GUI::MODSRCLEMToggleAll()
{
    Mod* sel = SelectedOverrideMod();
    if (!sel || !MODS)
        return;
    // The selected modulator sets the common target, as in MODSRCToggleAll; those already there
    // keep their settings without a reload.
    const int target = sel->globalOverride.load() ? 0 : 1;
    for (const std::string& name : modsrclem_names) {
        Mod* m = MODS->GetMOD(name);
        if (!m || m->globalOverride.load() == target)
            continue;
        m->globalOverride = target;
        m->LoadModulationSet();
    }
    SaveLEMOverrideState();
}

void GUI::MODSRCLEMSave()
{
    Mod* m = SelectedOverrideMod();
    if (!m || !MODS)
        return;
    if (!m->globalOverride.load()) {
        QueueMessage({"Override not active on ", m->name, "nothing to save!"}, "warning");
        return;
    }
    MODS->SaveOverride(m);
    SaveLEMOverrideState();
    // lem_overrideChanged is counted apart from the node counter, because the status page reports
    // the two kinds separately.
    if (m->overrideChanged.exchange(0) == 1)
        --lem_overrideChanged;
}

void GUI::MODSRCLEMLoad()
{
    Mod* m = SelectedOverrideMod();
    if (!m || !MODS)
        return;
    if (!m->globalOverride.load()) {
        QueueMessage({"Override not active on ", m->name, "nothing to load!"}, "warning");
        return;
    }
    MODS->LoadOverride(m);
    // Only a mark that was really set lowers the counter, so loading the same modulator twice
    // cannot take it below the true number.
    if (m->overrideChanged.exchange(0) == 1)
        --lem_overrideChanged;
}

// ------------------------------------------------------------------------ shared sets

void GUI::SaveModSetAsk()
{
    // Without a node master the question or message simply shows an empty set name.
    const std::string set = NM ? NM->CurrentNodeSet() : std::string();
    // The question is asked only when something differs. Nothing is saved here; the answer is
    // passed on by the callback's name.
    if (modSourceChanged.load())
        InvokeQuestion({"This action will save the", "current NODSET modulations for", set, "as default, continue?"},
                       "Yes", "No", "MODSRC_Save_ModSet_Callback");
    else
        QueueMessage({"Modulators in NODESET ", set, "unchanged, nothing to save!"}, "warning");
}

void GUI::RevertModSetAsk()
{
    const std::string set = NM ? NM->CurrentNodeSet() : std::string();
    if (modSourceChanged.load()) {
        InvokeQuestion({"This action will revert the", "current NODSET modulations for", set,
                        "to default, continue?"},
                       "Yes", "No", "MODSRC_Revert_ModSet_Callback");
    } else {
        // No question follows on this path, so the question state is cleared here.
        currentQuestionActive = 0;
        QueueMessage({"Modulators in NODESET ", set, "unchanged, nothing to revert!"}, "warning");
    }
}

void GUI::SaveLEMSetAsk()
{
    if (lem_modSourceChanged)
        InvokeQuestion({"This action will save the", "current LFO/ENV/MATH settings", "as default, continue?"}, "Yes",
                       "No", "MODSRC_Save_LEMSet_Callback");
    else
        QueueMessage({"LFO/ENV/MATH", "unchanged, nothing to save!"}, "warning");
}

void GUI::SaveModSet()
{
    // The question is closed before the checks, so it goes away even when there is no node master
    // to do the work.
    currentQuestionActive = 0;
    if (!NM)
        return;
    // Cleared before the task is queued, not inside it, so a change that sets the flag again in
    // the meantime is not wiped when the task runs.
    modSourceChanged = 0;
    // The capture changes the node set's sets, which the main thread owns: it runs there, and
    // only a set that reached its file is said saved (a refused or failed write has said why).
    NodeMaster* nm = NM;
    // The task may run after this method has returned. It therefore holds its own copy of the
    // checked pointer, and both this object and the node master must still exist by then.
    nm->RunOnMain([this, nm] {
        // The name is read inside the task, so the message names the set that is current when the
        // capture happens.
        const std::string set = nm->CurrentNodeSet();
        if (nm->CaptureCurrentNodeModSet())
            QueueMessage({"Modulators in NODESET ", set, "saved!"}, "info");
    });
}

void GUI::RevertModSet()
{
    currentQuestionActive = 0;
    if (!NM)
        return;
    modSourceChanged = 0;
    // The reload is a node-set switch: the main thread runs it between render passes, and
    // the message comes once it is done.
    NodeMaster* nm = NM;
    nm->RunOnMain([this, nm] {
        // Loading the index that is already current is what makes this a revert: the same set is
        // read again over the edited one. The index is read when the task runs.
        nm->LoadNodeSet(nm->nodeSetIndex.load());
        QueueMessage({"Modulators in NODESET ", nm->CurrentNodeSet(), "reverted!"}, "info");
    });
}

void GUI::SaveLEMSet()
{
    currentQuestionActive = 0;
    if (!MODS)
        return;
    // Called directly instead of being queued, so the result is at hand for choosing the message.
    const bool written = MODS->CaptureAllModset();
    lem_modSourceChanged = 0;
    // A refused or failed write has said why; "saved!" only for a set on the card.
    if (written)
        QueueMessage({"LFO/ENV/MATH settings", "saved!"}, "info");
}

// ------------------------------------------------------------------------ active override lists

void GUI::SaveOverrideState()
{
    if (!NM || !FM)
        return;
    // Every node is listed; OUT, PREVIEW and RENDER always as off, since no page switches them.
    XMLParser X;
    // The names come from the node master and not from modsrc_nodenames, which stays empty until
    // the override page has been opened.
    for (const std::string& name : NM->GetAllNodeNames()) {
        const Node* n = NM->GetNode(name);
        const bool special = name == "OUT" || name == "PREVIEW" || name == "RENDER";
        // The entries sit directly under the document with no common root element, so a reader has
        // to walk the document's own children.
        pugi::xml_node e = X.doc.append_child("n");
        e.append_attribute("name") = name.c_str();
        // The condition covers both tests: a name without a node and a special node are written as
        // 0, the latter even if its flag is set.
        e.append_attribute("active") = n && !special ? n->globalOverride.load() : 0;
    }
    const std::string path = FM->GetConfigFullPath("active_overrides");
    bool refused = false;
    // A refusal is left without a second warning; other failures are reported here.
    if (!X.SaveFile(path, &refused) && !refused)
        WarnSaveFailed("active_overrides");
}

void GUI::SaveLEMOverrideState()
{
    if (!MODS || !FM)
        return;
    XMLParser X;
    // Writes the names held by the page, so SetStateModSrc must have filled the list before a
    // save.
    for (const std::string& name : modsrclem_names) {
        const Mod* m = MODS->GetMOD(name);
        pugi::xml_node e = X.doc.append_child("mod");
        e.append_attribute("name") = name.c_str();
        e.append_attribute("active") = m ? m->globalOverride.load() : 0;
    }
    const std::string path = FM->GetConfigFullPath("active_mod_overrides");
    bool refused = false;
    if (!X.SaveFile(path, &refused) && !refused)
        WarnSaveFailed("active_mod_overrides");
}

// ------------------------------------------------------------------------ drawing

void GUI::DrawModSrc()
{
    int nodes = 0, nodesOn = 0, mods = 0, modsOn = 0;
    // Node names are asked for on each draw, because modsrc_nodenames is filled only when the
    // override page opens and the count would read 0/0 before that.
    if (NM)
        for (const std::string& name : NM->GetNonSpecialNodeNames()) {
            const Node* n = NM->GetNode(name);
            ++nodes;
            nodesOn += n && n->globalOverride.load() ? 1 : 0;
        }
    if (MODS)
        for (const std::string& name : modsrclem_names) {
            const Mod* m = MODS->GetMOD(name);
            ++mods;
            modsOn += m && m->globalOverride.load() ? 1 : 0;
        }
    SetFontSize(15);
    SetColor(1, 0, 1, 1);
    DrawText(2, 60, "OVERRIDES ACTIVE:");
    DrawText(100, 75, Format("NODES: %3d/%d", nodesOn, nodes));
    DrawText(100, 90, Format("L/E/M: %3d/%d", modsOn, mods));
    SetColor(0, 0.5f, 1, 1);
    if (modSourceChanged.load())
        DrawText(2, 165, "MOD SET DIFFERENT THAN DEFAULT");
    if (lem_modSourceChanged)
        DrawText(2, 180, "LEM SET DIFFERENT THAN DEFAULT");
    // Each counter is read once, so the heading and the tags below it agree within a frame.
    const bool node = overrideChanged.load() != 0, lem = lem_overrideChanged.load() != 0;
    if (node || lem) {
        SetColor(1, 0, 1, 1);
        DrawText(2, 120, "UNSAVED OVERRIDE CHANGES: ");
        if (node)
            DrawText(100, 135, "NODE");
        // LEM moves into the first column when it stands alone: x is 150 beside NODE and 100
        // without it.
        if (lem)
            DrawText(node ? 150 : 100, 135, "LEM");
    }
}

// Draws both override lists. The cursor is passed to ListWindow, and the row callback ignores its
// selected argument, so a row's colours depend on its state alone.
void GUI::DrawOverrideRows(const std::vector<OverrideRow>& rows, int selection, int offset)
{
    SetFontSize(12);
    ListWindow list;
    list.offset = offset;
    list.selection = selection;
    list.count = static_cast<int>(rows.size());
    list.Draw(*this, [&](int i, int y, bool) {
        const OverrideRow& r = rows[static_cast<size_t>(i)];
        SetColor(0.3f, 0.3f, 0.3f, 1);
        FillRect(5, y - 12, 55, 15);
        if (r.on)
            SetColor(1, 0, 1, 1);
        else
            SetColor(0, 1, 0, 1);
        // The brackets are drawn first and the name over them, each with its own colour: green
        // brackets and a white name when off, magenta for both when on.
        DrawCenteredText(30, y, "[     ]");
        if (r.on)
            SetColor(1, 0, 1, 1);
        else
            SetColor(1, 1, 1, 1);
        DrawCenteredText(32, y, r.name);
        if (r.on) {
            SetColor(1, 0, 1, 1);
            DrawText(80, y, "Override Modulators");
        } else {
            SetColor(1, 1, 1, 1);
            DrawText(80, y, "Default Modulators");
        }
        // The mark needs both flags, so a changed set whose override is switched off is not shown
        // as unsaved.
        if (r.on && r.changed) {
            SetColor(0, 0.5f, 1, 1);
            DrawText(65, y, "*");
            DrawText(220, y, "**UNSAVED**");
        }
    });
}

void GUI::DrawModOverrides()
{
    std::vector<OverrideRow> rows;
    for (const std::string& name : modsrc_nodenames) {
        const Node* n = NM ? NM->GetNode(name) : nullptr;
        // A name without a node still gets a row, shown as off. Leaving it out would shift the
        // rows against modsrc_nodenames, and the cursor would act on a different node than the one
        // shown.
        rows.push_back({name, n && n->globalOverride.load(), n && n->overrideChanged.load() == 1});
    }
    DrawOverrideRows(rows, modsrc_selection, modsrc_offset);
}

void GUI::DrawLEMModOverrides()
{
    // Rebuilt from the live flags on each draw, so a toggle or save shows without any refresh
    // call.
    std::vector<OverrideRow> rows;
    for (const std::string& name : modsrclem_names) {
        const Mod* m = MODS ? MODS->GetMOD(name) : nullptr;
        rows.push_back({name, m && m->globalOverride.load(), m && m->overrideChanged.load() == 1});
    }
    DrawOverrideRows(rows, modsrclem_selection, modsrclem_offset);
}
