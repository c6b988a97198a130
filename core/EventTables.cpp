// The binding editor tables of the event system: the row lists the binding and parameter
// pages show, and the edits they hand back. See core/EventSystem.h for the threads.
#include "core/EventSystem.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "core/MenuState.h"
#include "core/Utils.h"

namespace {

// The two registry classes whose functions can be bound. The class fixes the form of a binding: an
// ACTIONS function is one entry in the press list, a STATES function is a pair, "<name> 1" in the
// press list and "<name> 0" in the release list. Adding, removing and capturing below must agree
// on this form, or a state would be left without its release.
const char* kActionsGroup = "ACTIONS";
const char* kStatesGroup = "STATES";

// The text of a command before its first blank: the long name it runs.
std::string CommandName(const std::string& cmd)
{
    // Without a blank, find gives npos and the whole command comes back, so "Foo" and "Foo 1" both
    // yield "Foo".
    return cmd.substr(0, cmd.find(' '));
}

// Keeps a binding from running twice on one event when it is added again; a new entry goes last,
// so the order already in the list stays. The caller must hold TABLE_MTX when the list belongs to
// a binding table.
void AppendUnique(std::vector<std::string>& list, const std::string& entry)
{
    if (std::find(list.begin(), list.end(), entry) == list.end())
        list.push_back(entry);
}

// Compares the whole command with its argument, so removing "Foo 1" leaves "Foo 0" and "Foo 10" in
// place.
void RemoveAll(std::vector<std::string>& list, const std::string& entry)
{
    list.erase(std::remove(list.begin(), list.end(), entry), list.end());
}

bool IsDigit(char c)
{
    // The cast matters because isdigit is undefined for a negative char, which a byte above 127
    // can be.
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// -1, 0 or 1 as the decimal numbers written in `a` and `b` (any length) compare.
int CompareNumbers(const std::string& a, const std::string& b)
{
    // Leading zeros go first, so that a longer rest means a larger number and rests of equal
    // length compare as text. "007" against "12" becomes "7" against "12", and one digit against
    // two gives -1. "0" and "000" both become empty and compare equal.
    size_t za = a.find_first_not_of('0');
    size_t zb = b.find_first_not_of('0');
    std::string va = za == std::string::npos ? std::string() : a.substr(za);
    std::string vb = zb == std::string::npos ? std::string() : b.substr(zb);
    if (va.size() != vb.size())
        return va.size() < vb.size() ? -1 : 1;
    return va.compare(vb) < 0 ? -1 : (va == vb ? 0 : 1);
}

// 1 when the upper-cased `a` comes before the upper-cased `b` by character code, a proper
// prefix first.
int UpperBefore(const std::string& a, const std::string& b)
{
    // Characters are compared as unsigned, so bytes above 127 come after the ASCII letters whether
    // or not char is signed on the platform.
    const std::string ua = EventSystem::toUpper(a);
    const std::string ub = EventSystem::toUpper(b);
    return std::lexicographical_compare(ua.begin(), ua.end(), ub.begin(), ub.end(), [](char x, char y) {
               return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
           })
               ? 1
               : 0;
}

// The inputs one table shows: the gates, every note, or the keys that have a character.
std::vector<int> InputsOf(const std::string& type, const std::vector<int>& validKeys)
{
    // The result is ascending and free of duplicates for every type; an unknown type gives an
    // empty list. GetMMTable and CaptureMMTable both take their inputs from here, so an edit
    // clears just the inputs that the page was built from.
    std::vector<int> inputs;
    if (type == "GATE" || type == "MIDI") {
        const int n = type == "GATE" ? 3 : 128;
        for (int i = 0; i < n; ++i)
            inputs.push_back(i);
    } else if (type == "KB") {
        // The set drops repeated codes in validKeys, and the loop bounds drop codes outside
        // 0..511, which would index past the keyboard table.
        const std::set<int> valid(validKeys.begin(), validKeys.end());
        for (int i = 0; i < 512; ++i)
            if (valid.count(i))
                inputs.push_back(i);
    }
    return inputs;
}

// Gates are numbered from 0 in the table but shown from 1, so input 0 is "G1".
std::string InputName(const std::string& type, int input)
{
    if (type == "GATE")
        return "G" + std::to_string(input + 1);
    if (type == "MIDI")
        return MenuState::GenMidiNoteName(input);
    return MenuState::GenKeyboardKeyName(input);
}

}  // namespace

// ------------------------------------------------------------------------ sources

void EventSystem::SetGraphSource(const void* owner, std::function<TableGraph()> source)
{
    // A new registration replaces the former one whoever owned it. The former owner's later drop
    // then finds a different address and changes nothing.
    std::lock_guard<std::mutex> lock(SOURCE_MTX);
    graphOwner = owner;
    graphSource = std::move(source);
}

void EventSystem::DropGraphSource(const void* owner)
{
    std::lock_guard<std::mutex> lock(SOURCE_MTX);
    // An owner that has already been replaced must not remove its successor's source, so only the
    // current owner's address clears it.
    if (graphOwner != owner)
        return;
    graphOwner = nullptr;
    graphSource = nullptr;
}

void EventSystem::SetPerformanceSource(const void* owner, std::function<TablePerformance()> source)
{
    std::lock_guard<std::mutex> lock(SOURCE_MTX);
    perfOwner = owner;
    perfSource = std::move(source);
}

void EventSystem::DropPerformanceSource(const void* owner)
{
    std::lock_guard<std::mutex> lock(SOURCE_MTX);
    if (perfOwner != owner)
        return;
    perfOwner = nullptr;
    perfSource = nullptr;
}

// The source runs while SOURCE_MTX is held, which makes a drop wait for it to finish. The mutex is
// not recursive, so a source must not register or drop sources itself. Without a source the graph
// is an empty one, and the builders show no active nodes.
TableGraph EventSystem::GraphView()
{
    std::lock_guard<std::mutex> lock(SOURCE_MTX);
    return graphSource ? graphSource() : TableGraph();
}

// Only the lower-case names are known here; the pages' "GATE", "MIDI" and "KB" are translated by
// the callers. The pointer is to a member and stays valid without the lock, but the lists behind
// it may be touched only under TABLE_MTX.
EventSystem::BindingTable* EventSystem::TableOfType(const std::string& type)
{
    if (type == "gate")
        return &gate_table;
    if (type == "midi")
        return &midi_table;
    if (type == "keyboard")
        return &keyboard_table;
    return nullptr;
}

// ------------------------------------------------------------------------ function list

EListTable EventSystem::GetASTable(const std::string& group)
{
    // The graph is fetched before any registry lock is taken, so the source never runs under
    // REGISTRY_MTX.
    const TableGraph graph = GraphView();
    // `exists` holds every node name and `active` the nodes in use. A category found in the first
    // but not in the second belongs to an idle node and gets no rows at all.
    const std::set<std::string> exists(graph.nodeNames.begin(), graph.nodeNames.end());
    std::set<std::string> active, selected;
    for (const TableNode& n : graph.active) {
        active.insert(n.name);
        if (n.selected)
            selected.insert(n.name);
    }

    // The category names are copied and the lock released before the rows are built, because
    // processEListItem takes REGISTRY_MTX itself, and a thread must not lock a shared mutex it
    // already holds.
    std::vector<std::string> categories;
    {
        std::shared_lock<std::shared_mutex> lock(REGISTRY_MTX);
        auto cls = funcInfo.find(group);
        if (cls == funcInfo.end())
            return {};
        for (const auto& cat : cls->second)
            categories.push_back(cat.first);
    }

    EListTable elt;
    for (const std::string& cat : categories)
        if (cat != "OUT" && exists.count(cat) && active.count(cat) && (selected.empty() || selected.count(cat)))
            processEListItem(cat, elt, "NODE: " + cat, group);
    // OUT is listed whatever the selection is. If OUT alone is selected, `selected` is not empty,
    // so the loop above skips every other node and OUT is the only node shown.
    if (std::find(categories.begin(), categories.end(), "OUT") != categories.end())
        processEListItem("OUT", elt, "NODE: OUT", group);
    for (const std::string& cat : categories)
        if (cat != "OUT" && !exists.count(cat))
            processEListItem(cat, elt, cat, group);
    return elt;
}

void EventSystem::processEListItem(const std::string& item, EListTable& elt, const std::string& catName,
                                   const std::string& group)
{
    // The header goes in before the lookups, so a category that the registry does not know still
    // leaves its title, with no rows beneath it.
    EListItem header;
    header.isHeader = 1;
    header.funcDesc = catName;
    elt.push_back(header);

    // Rows are gathered under REGISTRY_MTX and matched with the bindings under TABLE_MTX in a
    // second step, since the two locks are never held together. They follow the registration order
    // of funcOrder rather than the alphabetical order of the map.
    std::vector<EListItem> rows;
    {
        std::shared_lock<std::shared_mutex> lock(REGISTRY_MTX);
        auto cls = funcInfo.find(group);
        auto order = funcOrder.find(group);
        if (cls == funcInfo.end() || order == funcOrder.end())
            return;
        auto cat = cls->second.find(item);
        auto names = order->second.find(item);
        if (cat == cls->second.end() || names == order->second.end())
            return;
        for (const std::string& name : names->second) {
            EListItem row;
            row.funcID = name;
            auto entry = cat->second.find(name);
            if (entry != cat->second.end())
                row.funcDesc = entry->second->description;
            rows.push_back(row);
        }
    }

    {
        std::lock_guard<std::mutex> lock(TABLE_MTX);
        for (EListItem& row : rows) {
            // Only the press lists are searched, so a state bound as a press and release pair
            // counts as one mapping. An input appears once per matching command, hence twice if
            // its list runs the function with two different arguments. mapCnt grows with each
            // entry and so equals the three lists' lengths together.
            auto scan = [&row](const BindingTable& table, std::vector<int>& found) {
                const std::vector<CommandList>& press = table[1];
                for (size_t input = 0; input < press.size(); ++input)
                    for (const std::string& cmd : press[input])
                        // A function named with its argument ("LFO_Reset 0") is bound by
                        // that very command; any other by its name and any argument.
                        if (cmd == row.funcID || CommandName(cmd) == row.funcID) {
                            found.push_back(static_cast<int>(input));
                            ++row.mapCnt;
                        }
            };
            scan(midi_table, row.midi);
            scan(keyboard_table, row.keyboard);
            scan(gate_table, row.gate);
        }
    }
    elt.insert(elt.end(), rows.begin(), rows.end());
}

// ------------------------------------------------------------------------ binding edits

void EventSystem::TableAddMap(const std::string& group, const std::string& type, int mapVal, const std::string& command)
{
    BindingTable* table = TableOfType(type);
    if (!table)
        return;
    const bool isState = group == kStatesGroup;
    std::lock_guard<std::mutex> lock(TABLE_MTX);
    // The index is checked against the press lists only and then used for the release lists too,
    // so both halves of a table must keep the same length.
    if (mapVal < 0 || mapVal >= static_cast<int>((*table)[1].size()))
        return;
    AppendUnique((*table)[1][mapVal], isState ? command + " 1" : command);
    if (isState)
        AppendUnique((*table)[0][mapVal], command + " 0");
}

void EventSystem::TableRemoveMap(const std::string& group, const std::string& type, int offset, const EListItem& item)
{
    // `offset` is a position in the item's own list and not an input number: with midi holding 36
    // and 40, offset 1 means note 40.
    const std::vector<int>* inputs = type == "midi"       ? &item.midi
                                     : type == "keyboard" ? &item.keyboard
                                     : type == "gate"     ? &item.gate
                                                          : nullptr;
    BindingTable* table = TableOfType(type);
    if (!inputs || !table || offset < 0 || offset >= static_cast<int>(inputs->size()))
        return;
    const int input = (*inputs)[offset];
    std::lock_guard<std::mutex> lock(TABLE_MTX);
    // The input comes from a row built earlier and possibly held by a page since then, so it is
    // checked again before it indexes the table.
    if (input < 0 || input >= static_cast<int>((*table)[1].size()))
        return;
    // A group other than the two classes removes nothing.
    if (group == kActionsGroup) {
        RemoveAll((*table)[1][input], item.funcID);
    } else if (group == kStatesGroup) {
        RemoveAll((*table)[1][input], item.funcID + " 1");
        RemoveAll((*table)[0][input], item.funcID + " 0");
    }
}

void EventSystem::TableRemoveAllMaps(const std::string& group, const EListItem& item)
{
    // The item is a snapshot that the removals do not shrink, so counting upwards visits every
    // position. An input listed twice is harmless: the second removal finds nothing left.
    for (size_t i = 0; i < item.midi.size(); ++i)
        TableRemoveMap(group, "midi", static_cast<int>(i), item);
    for (size_t i = 0; i < item.keyboard.size(); ++i)
        TableRemoveMap(group, "keyboard", static_cast<int>(i), item);
    for (size_t i = 0; i < item.gate.size(); ++i)
        TableRemoveMap(group, "gate", static_cast<int>(i), item);
}

// ------------------------------------------------------------------------ per-input lists

MMListTable EventSystem::GetMMTable(const std::string& type)
{
    // An unknown type turns into an empty name, for which TableOfType answers null, and the table
    // comes back empty.
    BindingTable* table = TableOfType(type == "GATE" ? "gate" : type == "MIDI" ? "midi" : type == "KB" ? "keyboard" : "");
    if (!table)
        return {};
    const std::vector<int> inputs = InputsOf(type, validKeys);

    // The press lists are copied in step with `inputs`, so press[i] belongs to inputs[i]. Labels
    // are looked up after the lock is released because that lookup reads the registry.
    std::vector<CommandList> press;
    {
        std::lock_guard<std::mutex> lock(TABLE_MTX);
        for (int input : inputs)
            press.push_back((*table)[1][input]);
    }

    MMListTable out;
    for (size_t i = 0; i < inputs.size(); ++i) {
        MMListItem header;
        header.type = isHeaderMM;
        header.index = inputs[i];
        header.group = InputName(type, inputs[i]);
        out.push_back(header);
        for (const std::string& cmd : press[i]) {
            // A limit of 0 asks for the uncut label.
            const std::string label = LongNameCmdToCatDesc(cmd, 0);
            if (label.empty())
                continue;
            const std::vector<std::string> pieces = SplitString(label, ":");
            MMListItem row;
            row.type = isItemMM;
            row.index = inputs[i];
            // The row keeps the full command with its argument, since CaptureMMTable writes the
            // command back from here.
            row.command = cmd;
            row.isState = LongNameCmdToASType(cmd, 0) == kStatesGroup ? 1 : 0;
            if (pieces.size() == 2) {
                row.group = pieces[0];
                row.desc = pieces[1];
            } else {
                row.desc = pieces.empty() ? std::string() : pieces[0];
            }
            out.push_back(row);
        }
    }
    return out;
}

void EventSystem::CaptureMMTable(const std::string& type, const MMListTable& mmtable)
{
    BindingTable* table = TableOfType(type == "GATE" ? "gate" : type == "MIDI" ? "midi" : type == "KB" ? "keyboard" : "");
    if (!table)
        return;
    const std::vector<int> inputs = InputsOf(type, validKeys);
    const int size = static_cast<int>((*table)[1].size());

    // The lock is held from the clearing to the last row, so the dispatch sees either the old
    // table or the new one, never an emptied one. Only the inputs a page can show are cleared;
    // keys without a character keep their bindings.
    std::lock_guard<std::mutex> lock(TABLE_MTX);
    for (int input : inputs) {
        (*table)[0][input].clear();
        (*table)[1][input].clear();
    }
    // A row belongs to the last header before it, and its own index is not read. Moving a row
    // below another header in the edited list therefore rebinds it to that input.
    int current = -1;
    for (const MMListItem& row : mmtable) {
        if (row.type == isHeaderMM) {
            current = row.index;
            continue;
        }
        // Rows before any header, or under an input the table does not have, go nowhere.
        if (current < 0 || current >= size)
            continue;
        if (row.isState == 1) {
            // The argument is dropped and both halves are written anew: a row with "Foo 1" gives
            // "Foo 0" on release and "Foo 1" on press.
            const std::string name = CommandName(row.command);
            (*table)[0][current].push_back(name + " 0");
            (*table)[1][current].push_back(name + " 1");
        } else {
            (*table)[1][current].push_back(row.command);
        }
    }
}

// ------------------------------------------------------------------------ add list

std::string EventSystem::AddListName(const std::string& category, const std::string& desc)
{
    return (category == "NODE SET" ? std::string("NS") : category) + ":" + desc;
}

std::string EventSystem::AddListLine(const std::string& category, const std::string& desc, bool isState)
{
    std::string line = AddListName(category, desc);
    // Both branches give 27 characters, so the type letter stands in column 28 of every line.
    // "LFO:Reset" has 9 characters and gets 18 blanks; a name of exactly 24 characters is already
    // followed by the dots.
    if (line.size() >= 24)
        line = line.substr(0, 24) + "...";
    else
        line.resize(27, ' ');
    return line + (isState ? "S" : "A");
}

const MMListTable& EventSystem::GetASList()
{
    // The lock makes concurrent first calls build the list once. Callers read the returned
    // reference after the lock is gone, which holds only because neither the list nor mmjumpIndex
    // changes once asListBuilt is set. A function registered after that does not appear.
    std::lock_guard<std::mutex> lock(AS_LIST_MTX);
    if (asListBuilt)
        return AddASList;

    MMListTable rows;
    {
        std::shared_lock<std::shared_mutex> reg(REGISTRY_MTX);
        for (const auto& cls : funcInfo) {
            if (cls.first != kActionsGroup && cls.first != kStatesGroup)
                continue;
            const bool isState = cls.first == kStatesGroup;
            for (const auto& cat : cls.second)
                for (const auto& fn : cat.second) {
                    MMListItem row;
                    row.type = isItemMM;
                    row.isState = isState ? 1 : 0;
                    row.group = cat.first;
                    row.desc = fn.second->description;
                    // A state is offered by its press command; CaptureMMTable derives the release
                    // half from the name when the row is stored.
                    row.command = isState ? fn.first + " 1" : fn.first;
                    row.desc2 = AddListLine(cat.first, row.desc, isState);
                    rows.push_back(row);
                }
        }
    }
    // A stable sort: the natural order is not transitive for every set of texts (case and
    // digits mix), which a stable merge sort tolerates; rows equal in both keys keep the
    // class, category and name order they were gathered in.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const MMListItem& a, const MMListItem& b) { return sortAddASList(a, b) == 1; });

    // One pass over the sorted rows records where each initial starts. With initials A, A, L, 3 in
    // rows 0 to 3 the index becomes A=0, L=2, #=3.
    mmjumpIndex.clear();
    bool seen = false;
    char last = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        const char first = rows[i].desc2.empty() ? ' ' : rows[i].desc2[0];
        const char initial = IsDigit(first) ? '#' : static_cast<char>(std::toupper(static_cast<unsigned char>(first)));
        if (seen && initial == last)
            continue;
        // emplace leaves an existing key alone, so an initial that turns up again further down
        // still points at its first row.
        mmjumpIndex.emplace(initial, static_cast<int>(i));
        last = initial;
        seen = true;
    }
    AddASList = std::move(rows);
    asListBuilt = true;
    return AddASList;
}

int EventSystem::sortAddASList(const MMListItem& a, const MMListItem& b)
{
    // The key is taken from the display line and not from `group`, so node-set rows sort under
    // "NS", as they are shown, and the jump index agrees with the order. A category too long for
    // the line has lost its colon, and then the whole cut line serves as the key.
    const std::string ka = a.desc2.substr(0, a.desc2.find(':'));
    const std::string kb = b.desc2.substr(0, b.desc2.find(':'));
    if (compareNat(ka, kb))
        return 1;
    if (compareNat(kb, ka))
        return 0;
    // Within one category the full description decides, not the cut one, so texts that differ only
    // after the cut are still ordered.
    return compareNat(a.desc, b.desc);
}

// ------------------------------------------------------------------------ natural order

std::string EventSystem::toUpper(const std::string& s)
{
    std::string u = s;
    for (char& c : u)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

int EventSystem::compareNat(const std::string& a, const std::string& b)
{
    // Walks both texts together; each equal first character or equal leading number moves on
    // to the rests, so long texts need no recursion.
    size_t i = 0, j = 0;
    for (;;) {
        // Ends are tested before any character is read. Two texts ending together are equal and
        // give 0; a text that ends first is a prefix of the other and comes before it.
        const bool aEnd = i >= a.size(), bEnd = j >= b.size();
        if (aEnd && bEnd)
            return 0;
        if (aEnd)
            return 1;
        if (bEnd)
            return 0;
        // A digit comes before any other character, so "1x" precedes "ax" and also " x".
        const bool da = IsDigit(a[i]), db = IsDigit(b[j]);
        if (da != db)
            return da ? 1 : 0;
        if (!da) {
            // The first unequal character settles the result through the upper-cased rests, in
            // which numbers no longer count by value: "LFO 2" comes before "LFO 10", yet "Lfo 10"
            // comes before "LFO 2", because the case differs at the second letter and "FO 10" is
            // below "FO 2" as text.
            if (a[i] != b[j])
                return UpperBefore(a.substr(i), b.substr(j));
            ++i;
            ++j;
            continue;
        }
        // Takes the whole run of digits on both sides. "LFO 2" and "LFO 10" share "LFO ", then 2
        // is compared with 10 and gives 1. Equal values such as "01" and "1" let the walk go on
        // behind both runs, which may differ in length.
        size_t ie = i, je = j;
        while (ie < a.size() && IsDigit(a[ie]))
            ++ie;
        while (je < b.size() && IsDigit(b[je]))
            ++je;
        // Compared as digit strings, so a number of any length neither overflows nor wraps.
        const int cmp = CompareNumbers(a.substr(i, ie - i), b.substr(j, je - j));
        if (cmp != 0)
            return cmp < 0 ? 1 : 0;
        i = ie;
        j = je;
    }
}

// ------------------------------------------------------------------------ parameter list

PListTable EventSystem::GetParamsTable()
{
    // Both sources are called under a single hold of SOURCE_MTX, so neither owner can drop its
    // source between the two calls. The rows are then built from the local copies without the
    // lock.
    TableGraph graph;
    TablePerformance perf;
    bool havePerf = false;
    {
        std::lock_guard<std::mutex> lock(SOURCE_MTX);
        if (graphSource)
            graph = graphSource();
        if (perfSource) {
            perf = perfSource();
            // A performance source that answers without parameters counts as no open performance:
            // only the PERFORMANCE title is listed.
            havePerf = perf.params != nullptr;
        }
    }

    // OUT counts here although it is never listed, so selecting OUT alone hides every node and
    // leaves just the performance rows.
    const bool anySelected = std::any_of(graph.active.begin(), graph.active.end(),
                                         [](const TableNode& n) { return n.selected != 0; });
    PListTable out;
    // For a header row, index 0 marks the title of a node or of the performance and index 1 a
    // section below it; for the other rows it is the position within their section.
    auto row = [&out](alistType type, int index, int isOverride, Parameters* params, Node* node,
                      const std::string& text = std::string()) {
        PListItem item;
        item.type = type;
        item.index = index;
        item.isOverride = isOverride;
        item.params = params;
        item.node = node;
        item.text = text;
        out.push_back(item);
    };

    for (const TableNode& n : graph.active) {
        // A node with 2 file sets, 1 control, no settings and a time scale gives 9 rows: its name,
        // "Files" and 2 files, "Controls" and 1 control, "Settings", then the time scale and time
        // mode rows.
        if (n.name == "OUT" || (anySelected && !n.selected))
            continue;
        row(isHeader, 0, 0, n.params, n.node, n.name);
        if (n.fileSetCnt > 0) {
            row(isHeader, 1, 0, n.params, n.node, "Files");
            for (int i = 0; i < n.fileSetCnt; ++i)
                row(isFile, i, 0, n.params, n.node);
        }
        if (n.fParamCount >= 1) {
            // The override flag goes on the section header and on every control row, so a row can
            // be drawn without looking back at its header.
            const int over = n.globalOverride ? 1 : 0;
            row(isHeader, 1, over, n.params, n.node, over ? "Controls (OVERRIDE)" : "Controls");
            for (int i = 0; i < n.fParamCount; ++i)
                row(isFParam, i, over, n.params, n.node);
        }
        // Unlike the other sections, this header is written even when the node has no integer
        // parameters; the time rows follow under it.
        row(isHeader, 1, 0, n.params, n.node, "Settings");
        for (int i = 0; i < n.iParamCount; ++i)
            row(isIParam, i, 0, n.params, n.node);
        if (n.usesTimeScale) {
            row(isTimeScale, 0, 0, n.params, n.node);
            row(isTimeMode, 0, 0, n.params, n.node);
        }
    }

    // Remembers where the performance rows begin, so that the hold value below reaches the title
    // and everything after it but no node row.
    const size_t perfStart = out.size();
    row(isHeader, 0, 0, nullptr, nullptr, "PERFORMANCE");
    if (havePerf) {
        if (perf.fParamCount > 0) {
            row(isHeader, 1, 0, perf.params, nullptr, "Controls");
            for (int i = 0; i < perf.fParamCount; ++i)
                row(isFParam, i, 0, perf.params, nullptr);
        }
        if (perf.iParamCount > 0) {
            row(isHeader, 1, 0, perf.params, nullptr, "Settings");
            for (int i = 0; i < perf.iParamCount; ++i)
                row(isIParam, i, 0, perf.params, nullptr);
        }
        for (size_t i = perfStart; i < out.size(); ++i)
            out[i].hold = perf.hold;
    }
    return out;
}
