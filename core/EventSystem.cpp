/*
 * Turns keyboard, MIDI, gate and panel-key input into calls of named functions, and holds the
 * system settings. Queued input is popped one code at a time; the event methods then find the
 * command strings bound to that code, in tables filled by LoadSettings or in the current page's
 * menu entries, and hand them through RunCommand and callFunc to Dispatch. Dispatch runs a
 * function at once or defers it to the display thread. Registry, tables, page stack and settings
 * have separate locks, and commands run after the lookup's lock is released, so a command may call
 * back in. LoadUserSystemSettings only changes items that LoadSystemSettings created, so it has to
 * run second.
 */
#include "core/EventSystem.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "core/SDCardSetup.h"
#include "core/XMLParser.h"
#include "core/Globals.h"
#include "core/MenuState.h"
#include "platform/CardWriteGate.h"

EventSystem EVENTS;

namespace {

// rfind with start position 0 can match only at index 0, so the rest of a long string is not
// searched.
bool StartsWith(const std::string& s, const char* prefix)
{
    return s.rfind(prefix, 0) == 0;
}

// The blank count decides how a command string is read: none means a plain function name, one
// means a name and its argument.
int CountBlanks(const std::string& s)
{
    return static_cast<int>(std::count(s.begin(), s.end(), ' '));
}

// Gives setting names one spelling for storing and lookup. The cast to unsigned char is needed
// because toupper is undefined for negative values, which a plain char above 127 can have.
std::string Upper(const std::string& s)
{
    std::string u = s;
    for (char& c : u)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

// Reads a whole decimal integer; false (value 0) when the text is not one.
bool ParseInt(const char* text, int& out)
{
    out = 0;
    if (!text || !*text)
        return false;
    // strtol reports overflow only through errno and never clears it, so a value left by an
    // earlier call would make a good number fail here.
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    // The whole text has to be used up: "12" passes, "12.5" and "12 " fail, though strtol itself
    // skips leading blanks. The INT32 bounds matter where long has 64 bits: "3000000000" parses
    // without error there but would not fit the int.
    if (errno != 0 || end == text || *end != '\0' || v < INT32_MIN || v > INT32_MAX)
        return false;
    out = static_cast<int>(v);
    return true;
}

// The first `limit` characters of `text`; all of it when limit <= 0.
std::string Cut(std::string text, int limit)
{
    if (limit > 0 && static_cast<int>(text.size()) > limit)
        text.resize(static_cast<size_t>(limit));
    return text;
}

void Warn(const std::string& text)
{
    std::fprintf(stderr, "lumagen: warning: %s\n", text.c_str());
}

}  // namespace

// ------------------------------------------------------------------------ InputQueue

std::atomic<uint64_t> InputQueue::nextOrder{0};

// Stamps each entry with a number from nextOrder, which all queues share, so entries in two
// different queues can be put in order of arrival. NextHardwareEvent depends on this.
void InputQueue::push(int v)
{
    std::lock_guard<std::mutex> lock(mtx);
    q.emplace_back(nextOrder++, v);
}

// Returns -1 for an empty queue, so a negative code must not be pushed: callers such as KeyDown
// and GateDown take a value below 0 as nothing waiting.
int InputQueue::pop()
{
    std::lock_guard<std::mutex> lock(mtx);
    if (q.empty())
        return -1;
    int v = q.front().second;
    q.pop_front();
    return v;
}

// Looks at the stamp of the oldest entry without removing it; nullopt means the queue is empty.
std::optional<uint64_t> InputQueue::frontOrder() const
{
    std::lock_guard<std::mutex> lock(mtx);
    if (q.empty())
        return std::nullopt;
    return q.front().first;
}

size_t InputQueue::size() const
{
    std::lock_guard<std::mutex> lock(mtx);
    return q.size();
}

void InputQueue::clear()
{
    std::lock_guard<std::mutex> lock(mtx);
    q.clear();
}

// ------------------------------------------------------------------------ construction

EventSystem::EventSystem()
{

    // The first index is the detect value: 1 for a press, 0 for a release. The row counts set here
    // are the bounds that LoadSettings and RunBindingList check against, so a resized table needs
    // no change there.
    for (int d = 0; d < 2; ++d) {
        midi_table[d].resize(128);
        keyboard_table[d].resize(512);
        gate_table[d].resize(3);
        hardware_table[d].resize(128);
    }
    for (auto& h : hardware_state)
        h = 0;
    // Only tables whose rows are plain command lists go in here. LoadSettings finds the table for
    // a map's type through it, and ClearUserSettings empties just what it names; the hardware and
    // menu tables are keyed by page and handled apart.
    event_reference["midi"] = &midi_table;
    event_reference["keyboard"] = &keyboard_table;
    event_reference["gate"] = &gate_table;
    for (auto& g : gateState)
        g = 0;

    // MAIN is the root page. CurrentPage also answers MAIN if the stack is ever empty.
    state.push_back("MAIN");
    incrEncoder = "NM_Next_NodeSet";
    decrEncoder = "NM_Prev_NodeSet";
    returnCode = 0;

    // The last argument is the display-thread flag: with 0 the function runs on the thread that
    // calls it, with 1, as for SYSTEM_ResetMIDI, Dispatch defers it.
    AddFunc("SYSTEM_Firmware", [this] { ExitForFirmware(); }, 0);
    AddFunc("SYSTEM_Loader", [this] { ExitForLoader(); }, 0);
    AddFunc("SYSTEM_ResetFactory", [this] { ExitForFactoryRestore(); }, 0);
    AddFunc("SYSTEM_SetupSDCard", [] { SetupSDCardDirectories(); }, 0);
    AddFunc("SYSTEM_FormatSDCard", [] { FormatSDCard(); }, 0);
    AddFunc("SYSTEM_FormatSDCard_Callback", [] { FormatSDCardConfirmed(); }, 0);
    AddFunc("SYSTEM_ResetMIDI", [this] { ResetMIDI(); }, 1);

    BuildKeyMap();
}

// Fills keyMap from key code to character value, with -1 for codes that have none. The shifted
// form of a code sits 200 places higher: code 16 gives 'q' and code 216 gives 'Q'.
void EventSystem::BuildKeyMap()
{
    keyMap.fill(-1);
    // Consecutive codes take consecutive characters, so put(2, "1234567890-=", ...) covers codes 2
    // to 13. The shifted string must be at least as long as the unshifted one, because the loop
    // stops at the end of the unshifted one only.
    auto put = [this](int code, const char* unshifted, const char* shifted) {
        for (int i = 0; unshifted[i]; ++i) {
            keyMap[code + i] = static_cast<unsigned char>(unshifted[i]);
            if (shifted)
                keyMap[code + i + 200] = static_cast<unsigned char>(shifted[i]);
        }
    };
    keyMap[1] = 27;
    put(2, "1234567890-=", "!@#$%^&*()_+");
    keyMap[14] = 8;
    keyMap[15] = 9;
    keyMap[214] = 8;
    keyMap[215] = 9;
    put(16, "qwertyuiop[]", "QWERTYUIOP{}");
    keyMap[28] = 13;
    keyMap[228] = 13;
    put(30, "asdfghjkl;'", "ASDFGHJKL:\"");
    put(43, "\\zxcvbnm,./", "|ZXCVBNM<>?");
    keyMap[55] = '*';
    keyMap[57] = 32;
    // With no shifted string, codes 271 to 283 stay at -1.
    put(71, "789-456+1230.", nullptr);
    keyMap[101] = 10;
    keyMap[103] = 255;
    keyMap[105] = 254;
    keyMap[106] = 253;
    keyMap[108] = 252;

    // Collects the mapped values in code order. Values reachable from several codes appear several
    // times, such as 8 from codes 14 and 214, so the size is not a count of distinct characters.
    validKeys.clear();
    for (int c : keyMap)
        if (c != -1)
            validKeys.push_back(c);
}

// ------------------------------------------------------------------------ registry

void EventSystem::AddFunc(const std::string& longName, Func f, int guiSync)
{
    std::unique_lock<std::shared_mutex> lock(REGISTRY_MTX);
    funcMap[longName] = std::move(f);
    if (guiSync != 0)
        guiSyncTable[longName] = 1;
}

// One-argument functions have a map of their own, so a name can exist in both forms. guiSyncTable
// is shared, so marking either form defers both.
void EventSystem::AddFunc1Arg(const std::string& longName, Func1 f, int guiSync)
{
    std::unique_lock<std::shared_mutex> lock(REGISTRY_MTX);
    funcMap1Arg[longName] = std::move(f);
    if (guiSync != 0)
        guiSyncTable[longName] = 1;
}

// Records the label data of a function under its class and category and for lookup by name. A name
// may be listed in several categories, but funcReverseLookup keeps the first item, so the labels
// made from a command don't change with later listings.
void EventSystem::addFuncInfo(const std::string& funcClass, const std::string& funcCategory, const std::string& shortName,
                              const std::string& longName, const std::string& description)
{
    std::unique_lock<std::shared_mutex> lock(REGISTRY_MTX);
    auto& byName = funcInfo[funcClass][funcCategory];
    auto& order = funcOrder[funcClass][funcCategory];
    bool inList = byName.count(longName) != 0;
    bool inReverse = funcReverseLookup.count(longName) != 0;
    if (inList && inReverse)
        return;
    // funcItems owns the item and the maps hold bare pointers to it. Each item is allocated by
    // itself, so those pointers stay good when the vector grows.
    funcItems.push_back(std::make_unique<eventFuncItem>(eventFuncItem{shortName, description, funcCategory, funcClass}));
    eventFuncItem* item = funcItems.back().get();
    if (!inList) {
        byName[longName] = item;
        order.push_back(longName);
    }
    if (!inReverse)
        funcReverseLookup[longName] = item;
}

MenuState* EventSystem::Gui() const
{
    return G ? G : &Menu();
}

// Hands the call to the menu state's deferred list; with no menu state the call is dropped.
void EventSystem::Defer(std::function<void()> call)
{
    MenuState* gui = Gui();
    if (gui)
        gui->PushDeferred(std::move(call));
}

// Shared body of both callFunc forms. An unknown name does nothing, without a message. The
// function is copied under the shared lock and called after it is released, because a function
// that registers another needs the exclusive lock and would otherwise block on its own thread.
template <class F, class... Args>
void EventSystem::Dispatch(const std::map<std::string, F>& map, const std::string& longName, const Args&... args)
{
    F f;
    bool deferred;
    {
        std::shared_lock<std::shared_mutex> lock(REGISTRY_MTX);
        auto it = map.find(longName);
        if (it == map.end())
            return;
        deferred = guiSyncTable.count(longName) != 0;
        if (!deferred)
            f = it->second;
    }
    // The name and arguments are captured by value, since the caller's strings may be gone when
    // the call runs. The map is captured by reference and so has to be a member that lives as long
    // as this object, as funcMap and funcMap1Arg are.
    if (deferred) {
        // Deferred to the display thread, and looked up again when it runs, so a function
        // replaced in between runs in its new form.
        Defer([this, &map, longName, args...] {
            F now;
            {
                std::shared_lock<std::shared_mutex> lock(REGISTRY_MTX);
                auto it = map.find(longName);
                if (it == map.end())
                    return;
                now = it->second;
            }
            // An empty std::function can be registered, and calling one throws, so it is tested
            // first.
            if (now)
                now(args...);
        });
        return;
    }
    if (f)
        f(args...);
}

void EventSystem::callFunc(const std::string& longName)
{
    Dispatch(funcMap, longName);
}

void EventSystem::callFunc(const std::string& longName, const std::string& val)
{
    Dispatch(funcMap1Arg, longName, val);
}

// Splits at the single blank: "Set 5" calls the one-argument function "Set" with "5", while "Set"
// alone calls the form without arguments. The argument itself can't contain a blank.
void EventSystem::RunCommand(const std::string& cmd)
{
    int blanks = CountBlanks(cmd);
    if (blanks == 0) {
        callFunc(cmd);
    } else if (blanks == 1) {
        size_t p = cmd.find(' ');
        callFunc(cmd.substr(0, p), cmd.substr(p + 1));
    }
    // Two or more blanks: not a command string; nothing runs.
}

void EventSystem::RunCommandList(const CommandList& list)
{
    for (const std::string& cmd : list)
        RunCommand(cmd);
}

// Builds a short label such as "NS:Next" from category "NODE SET" and description "Next"; a limit
// of 5 cuts it to "NS:Ne". An unknown command gives an empty string.
std::string EventSystem::LongNameCmdToCatDesc(const std::string& cmd, int limit)
{
    std::string label;
    {
        std::shared_lock<std::shared_mutex> lock(REGISTRY_MTX);
        auto it = funcReverseLookup.find(cmd);
        // The whole command is tried first, so an entry registered together with its argument wins
        // over the entry for the bare function name.
        if (it == funcReverseLookup.end()) {
            size_t p = cmd.find(' ');
            if (p != std::string::npos)
                it = funcReverseLookup.find(cmd.substr(0, p));
        }
        if (it == funcReverseLookup.end()) {
            std::printf("*** Cannot find: (%s)\n", cmd.c_str());
            return std::string();
        }
        std::string category = it->second->category == "NODE SET" ? "NS" : it->second->category;
        label = category + ":" + it->second->description;
    }
    return Cut(label, limit);
}

// Gives the class a command's function was listed under. Without a blank, find returns npos and
// substr keeps the whole command, so both command forms work.
std::string EventSystem::LongNameCmdToASType(const std::string& cmd, int limit)
{
    std::string name = cmd.substr(0, cmd.find(' '));
    std::string cls;
    {
        std::shared_lock<std::shared_mutex> lock(REGISTRY_MTX);
        auto it = funcReverseLookup.find(name);
        if (it == funcReverseLookup.end()) {
            std::printf("*** Cannot find: (%s)\n", name.c_str());
            return std::string();
        }
        cls = it->second->cclass;
    }
    return Cut(cls, limit);
}

void EventSystem::PrintFunctions()
{
    // Debug listing; prints nothing, like every diagnostic print of the program.
}

bool EventSystem::HasFunc(const std::string& longName) const
{
    std::shared_lock<std::shared_mutex> lock(REGISTRY_MTX);
    return funcMap.count(longName) != 0;
}

bool EventSystem::HasFunc1Arg(const std::string& longName) const
{
    std::shared_lock<std::shared_mutex> lock(REGISTRY_MTX);
    return funcMap1Arg.count(longName) != 0;
}

bool EventSystem::IsGuiSync(const std::string& longName) const
{
    std::shared_lock<std::shared_mutex> lock(REGISTRY_MTX);
    return guiSyncTable.count(longName) != 0;
}

// Names come in the order they were first listed. It uses find rather than the index operator,
// which would insert missing keys and change the map under a shared lock.
std::vector<std::string> EventSystem::FuncOrderOf(const std::string& funcClass, const std::string& funcCategory) const
{
    std::shared_lock<std::shared_mutex> lock(REGISTRY_MTX);
    auto c = funcOrder.find(funcClass);
    if (c == funcOrder.end())
        return {};
    auto l = c->second.find(funcCategory);
    if (l == c->second.end())
        return {};
    return l->second;
}

// Empty pieces in the middle are kept but a trailing delimiter adds none: "a,,b" gives "a", "",
// "b", "a," gives only "a", and an empty string gives no pieces.
std::vector<std::string> EventSystem::split(const std::string& s, char delim)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start < s.size()) {
        size_t p = s.find(delim, start);
        if (p == std::string::npos) {
            pieces.push_back(s.substr(start));
            break;
        }
        pieces.push_back(s.substr(start, p - start));
        start = p + 1;
    }
    return pieces;
}

// ------------------------------------------------------------------------ event maps

bool EventSystem::LoadSettings(const std::string& f, std::string* error)
{
    XMLParser xml;
    std::string problem;
    if (!(error ? xml.LoadFile(f, problem) : xml.LoadFile(f))) {
        const std::string why =
            "event map " + f + " could not be read (" + (error ? problem : xml.result.description()) + ")";
        if (error)
            *error = why;
        else
            Warn(why + "; no bindings loaded from it");
        return false;
    }

    // Held over the whole file, so an event handled on another thread sees the tables before or
    // after the load and never half of it.
    std::lock_guard<std::mutex> lock(TABLE_MTX);
    for (pugi::xml_node em : xml.doc.children("event_map")) {
        for (pugi::xml_node m : em.children("map")) {
            std::string type = m.attribute("type").as_string();
            int detect = m.attribute("detect").as_int(1);
            int index = m.attribute("index").as_int(0);
            // detect picks one of two table halves below, so any other value has to be dropped
            // before it is used as an index.
            if (detect != 0 && detect != 1)
                continue;

            menuItem item;
            // The presence of the attribute decides, not its value. On pages other than MAIN a
            // quick entry can't be reached by a soft key; see SoftKeyEntry.
            item.quick = m.attribute("quick") ? 1 : 0;
            std::string page;
            if (type == "hardware") {
                page = m.attribute("state").as_string();
            } else if (type == "menu") {
                page = m.attribute("state").as_string();
                item.name = m.attribute("name").as_string();
                item.background = m.attribute("bg_color").as_string("menu_bg_default");
                item.foreground = m.attribute("fg_color").as_string("menu_fg_default");
                item.visible = m.attribute("visible").as_int(1);
                item.def = m.attribute("def").as_int(0);
                item.both = m.attribute("both").as_int(0);
                if (item.quick)
                    item.background = "menu_quick_bg";
                item.close = m.attribute("close").as_int(0);
            } else if (type != "midi" && type != "keyboard" && type != "gate") {
                continue;
            }

            // One map element can bind several commands. For a menu each piece becomes an entry of
            // its own with the same name and colours; for the other types the pieces join one list
            // and run in order.
            for (const std::string& piece : split(m.text().get(), ',')) {
                // In " Foo" the leading blank counts as the separator, so RunCommand would look
                // for a function with an empty name and pass it "Foo".
                if (!piece.empty() && piece[0] == ' ')
                    Warn("event map " + f + ": command \"" + piece +
                         "\" begins with a blank after a comma; it is kept as written and may not run");
                if (type == "menu") {
                    menuItem entry = item;
                    entry.command = piece;
                    menu_table[page].push_back(entry);
                    continue;
                }
                if (type == "hardware") {
                    if (index < 0 || index >= static_cast<int>(hardware_table[detect].size()))
                        continue;
                    hardware_table[detect][index][page].push_back(piece);
                    continue;
                }
                BindingTable& table = *event_reference[type];
                if (index < 0 || index >= static_cast<int>(table[detect].size()))
                    continue;
                table[detect][index].push_back(piece);
            }
        }
    }
    return true;
}

// Empties the MIDI, keyboard and gate lists but keeps the rows, so the size checks on these tables
// still hold. Panel-key bindings and menu entries are not in event_reference and stay loaded.
void EventSystem::ClearUserSettings()
{
    std::lock_guard<std::mutex> lock(TABLE_MTX);
    for (auto& ref : event_reference)
        for (auto& row : *ref.second)
            for (auto& list : row)
                list.clear();
}

// Returns 1 if a non-empty list was run, else 0. The list is copied because a bound command may
// load or clear bindings, which takes TABLE_MTX again and would change the list being walked.
int EventSystem::RunBindingList(const BindingTable& table, int key_code, int detect)
{
    if (detect != 0 && detect != 1)
        return 0;
    CommandList list;
    {
        std::lock_guard<std::mutex> lock(TABLE_MTX);
        if (key_code < 0 || key_code >= static_cast<int>(table[detect].size()))
            return 0;
        list = table[detect][key_code];
    }
    if (list.empty())
        return 0;
    RunCommandList(list);
    return 1;
}

int EventSystem::keyboard_event(int key_code, int detect)
{
    return RunBindingList(keyboard_table, key_code, detect);
}

// Besides running the bindings, a press reports its number to the learn target, if one is set. The
// pointer is loaded once into a local, so it can't turn null between the test and the store.
int EventSystem::midi_event(int key_code, int detect)
{
    if (detect == 1)
        if (LearnTarget* t = midiSend.load())
            t->store(key_code);
    return RunBindingList(midi_table, key_code, detect);
}

int EventSystem::gate_event(int key_code, int detect)
{
    return RunBindingList(gate_table, key_code, detect);
}

// Runs a menu entry's command and returns 1, or returns 0 if the text is not a command. An entry
// marked both acts on press and release and gets "1" or "0" as its argument, unless its command
// already carries one, which is then passed unchanged both times.
int EventSystem::RunMenuEntry(const menuItem& item, int detect)
{
    const std::string& cmd = item.command;
    int blanks = CountBlanks(cmd);
    if (blanks == 0) {
        if (item.both)
            callFunc(cmd, detect ? "1" : "0");
        else
            callFunc(cmd);
        return 1;
    }
    if (blanks == 1) {
        RunCommand(cmd);
        return 1;
    }
    return 0;  // not a command string: the panel-key bindings decide
}

// Offers a panel key in turn to an open question, the exit rule, the soft keys and the page's own
// bindings. It returns 1 only when a list of the page's own bindings was run; 0 also covers keys
// that were dealt with earlier.
int EventSystem::hardware_event(int key_code, int detect)
{
    if (key_code < 0 || key_code >= 128 || (detect != 0 && detect != 1))
        return 0;
    // Recorded before any early return below, so the held state stays right even while a question
    // swallows the key.
    hardware_state[key_code] = detect;
    const std::string page = CurrentPage();
    MenuState* gui = Gui();
    // A panel key may change what the menu shows (paging, a held key's mark).
    if (gui)
        gui->ScreenChanged();

    // A question on show takes the answer keys and nothing else.
    if (gui && gui->currentQuestionActive) {
        if (detect == 1) {
            // Key 4 runs the first answer and keys 8 and 9 the second and third. If the second or
            // third has no callback, the key just closes the question. Releases do nothing here.
            GUIQuestionCallbacks q = gui->QuestionCallbacks();
            if (key_code == 4) {
                callFunc(q.a);
            } else if (key_code == 8 || key_code == 9) {
                const std::string& cb = key_code == 8 ? q.b : q.c;
                if (cb.empty())
                    gui->CloseQuestion();
                else
                    callFunc(cb);
            }
        }
        return 0;
    }

    // A key with no meaning on a page leaves it for the root page.
    if (detect == 1 && page != "MAIN" && !StartsWith(page, "PRESET") && !StartsWith(page, "FILTER") &&
        !StartsWith(page, "HIDE")) {
        static const int exitKeys[] = {14, 18, 19, 20, 24, 28, 29, 30, 33, 34, 38, 39, 41};
        bool isExitKey = std::find(std::begin(exitKeys), std::end(exitKeys), key_code) != std::end(exitKeys);
        bool onPage, onMain;
        {
            std::lock_guard<std::mutex> lock(TABLE_MTX);
            const auto& pages = hardware_table[1][key_code];
            onPage = pages.count(page) != 0;
            onMain = pages.count("MAIN") != 0;
        }
        // Main_ExitTo runs only if neither this page nor MAIN binds a press of the key. A listed
        // key that MAIN does bind goes on to the steps below.
        if (!onPage && isExitKey && !onMain) {
            callFunc("Main_ExitTo");
            return 0;
        }
    }

    // Soft keys.
    if (std::optional<menuItem> entry = SoftKeyEntry(page, key_code, detect)) {
        // If the entry's text is not a command, the key falls through to the page's own bindings.
        if (RunMenuEntry(*entry, detect))
            return 0;
    } else if (key_code == 10 && MenuEntryCount(page) > 0 && !StartsWith(page, "MAIN") &&
               !StartsWith(page, "FILTER")) {
        return 0;  // key 10 paged the soft keys, or is the fine modifier of a held key
    }

    // The page's own panel-key bindings.
    CommandList list;
    {
        std::lock_guard<std::mutex> lock(TABLE_MTX);
        const auto& pages = hardware_table[detect][key_code];
        auto it = pages.find(page);
        if (it == pages.end())
            return 0;
        // Copied so that the commands run without TABLE_MTX held; a command that loads another
        // event map needs that lock.
        list = it->second;
    }
    RunCommandList(list);
    return 1;
}

// Finds the menu entry a panel key stands for, or nullopt. heldBothEntries is used without a lock,
// so panel events have to be handled one at a time. The caller must not hold TABLE_MTX, which
// MenuEntryCount and MenuEntries take.
std::optional<menuItem> EventSystem::SoftKeyEntry(const std::string& page, int key_code, int detect)
{
    // A release goes to the entry its press went to, on the page it was pressed on.
    if (detect == 0) {
        auto held = heldBothEntries.find(key_code);
        if (held != heldBothEntries.end()) {
            std::pair<std::string, menuItem> pressed = held->second;
            // The record is removed even if the page has changed since the press. The release then
            // reaches no entry, and key 10 is free to page again.
            heldBothEntries.erase(held);
            if (pressed.first == page)
                return pressed.second;
            return std::nullopt;
        }
    }
    if (MenuEntryCount(page) == 0)
        return std::nullopt;
    MenuState* gui = Gui();
    const bool mainPage = StartsWith(page, "MAIN");
    // The root page's row is its own (drawn from the event map); every other page acts on the
    // entries the menu shows.
    const std::vector<menuItem> entries = mainPage ? MenuEntries(page) : ShownSoftKeys(page);
    const int offset = gui ? gui->menu_offset.load() : 0;
    int pos = -1;
    switch (key_code) {
    // Keys 3, 4, 8 and 9 are the four shown positions, counted from the menu offset: with an
    // offset of 4, key 8 picks entry 6.
    case 3: pos = offset; break;
    case 4: pos = offset + 1; break;
    case 8: pos = offset + 2; break;
    case 9: pos = offset + 3; break;
    case 50:
    case 127:
        // Keys 50 and 127 ignore the offset and take the first entry marked def or close, wherever
        // it stands; without one, pos stays -1.
        for (size_t i = 0; i < entries.size(); ++i)
            if (key_code == 50 ? entries[i].def : entries[i].close) {
                pos = static_cast<int>(i);
                break;
            }
        break;
    case 10:
        // While a soft key that acts on its release is held, key 10 is its fine modifier.
        if (detect == 1 && gui && heldBothEntries.empty()) {
            if (mainPage)
                gui->NextMainMenuPage();
            else if (!StartsWith(page, "FILTER"))
                gui->IncrementMenu();
        }
        return std::nullopt;
    default: return std::nullopt;
    }
    // The root page has a second offset for its own paging: with menu_offset 0 and
    // main_menu_offset 4, key 9 picks entry 0 + 3 + 4 = 7. Positions found by searching for def or
    // close are already absolute and must not be shifted.
    if (mainPage && pos >= 0 && key_code != 50 && key_code != 127)
        pos += gui ? gui->main_menu_offset.load() : 0;
    // The last page of a menu may fill only some of the positions, so a key beyond the last entry
    // gives nothing.
    if (pos < 0 || pos >= static_cast<int>(entries.size()))
        return std::nullopt;
    const menuItem& e = entries[static_cast<size_t>(pos)];
    // A release counts only for entries marked both. Hidden and quick entries are refused on every
    // page except MAIN pages, where visible and quick are not looked at.
    if (!(detect == 1 || e.both) || !(mainPage || (e.visible && !e.quick)))
        return std::nullopt;
    // Stores a copy of the entry with its page, so the release reaches the same command even if
    // the menu scrolls or its entries change while the key is down.
    if (detect == 1 && e.both)
        heldBothEntries[key_code] = {page, e};
    return e;
}

std::string EventSystem::CurrentPage() const
{
    std::lock_guard<std::mutex> lock(STATE_MTX);
    return state.empty() ? std::string("MAIN") : state.back();
}

std::vector<std::string> EventSystem::PageStack() const
{
    std::lock_guard<std::mutex> lock(STATE_MTX);
    return state;
}

// Both names are read under one lock, so the caller gets a matching pair.
void EventSystem::GetEncoderFuncs(std::string& incr, std::string& decr) const
{
    std::lock_guard<std::mutex> lock(STATE_MTX);
    incr = incrEncoder;
    decr = decrEncoder;
}

int EventSystem::MenuEntryCount(const std::string& page) const
{
    std::lock_guard<std::mutex> lock(TABLE_MTX);
    auto it = menu_table.find(page);
    return it == menu_table.end() ? 0 : static_cast<int>(it->second.size());
}

std::vector<menuItem> EventSystem::MenuEntries(const std::string& page) const
{
    std::lock_guard<std::mutex> lock(TABLE_MTX);
    auto it = menu_table.find(page);
    return it == menu_table.end() ? std::vector<menuItem>() : it->second;
}

// Stores the entries on display together with their page, so that a soft key acts on what the user
// sees rather than on the raw event map.
void EventSystem::PublishSoftKeys(const std::string& page, const std::vector<menuItem>& entries)
{
    std::lock_guard<std::mutex> lock(SHOWN_MTX);
    shownPage = page;
    shownEntries = entries;
}

// Falls back to the event map's entries while another page is the published one, for example just
// after a page change. SHOWN_MTX is released before MenuEntries takes TABLE_MTX, so the two locks
// are not nested here.
std::vector<menuItem> EventSystem::ShownSoftKeys(const std::string& page) const
{
    {
        std::lock_guard<std::mutex> lock(SHOWN_MTX);
        if (shownPage == page)
            return shownEntries;
    }
    return MenuEntries(page);
}

// Text and counter are set under one lock, so a thread that sees the raised counter and then calls
// DisplayText gets this text or a later one.
void EventSystem::SetDisplayText(std::atomic<int>& counter, std::string& text, const std::string& value)
{
    std::lock_guard<std::mutex> lock(DISP_MTX);
    text = value;
    counter = 5;
}

std::string EventSystem::DisplayText(const std::string& text) const
{
    std::lock_guard<std::mutex> lock(DISP_MTX);
    return text;
}

// ------------------------------------------------------------------------ queues and MIDI

int EventSystem::KeyDown()
{
    int k = queue_keyDown.pop();
    if (k < 0)
        return k;
    if (LearnTarget* t = keyboardSend.load())
        t->store(k);
    SetDisplayText(keyDispCnt, keyLastText, MenuState::GenKeyboardKeyName(k));
    return k;
}

int EventSystem::KeyUp()
{
    int k = queue_keyUp.pop();
    if (k >= 0)
        SetDisplayText(keyDispCnt, keyLastText, MenuState::GenKeyboardKeyName(k));
    return k;
}

int EventSystem::HardwareDown()
{
    return queue_hardwareDown.pop();
}

int EventSystem::HardwareUp()
{
    return queue_hardwareUp.pop();
}

// Returns the older of the waiting presses and releases and sets detect to match; with a press
// stamped 7 and a release stamped 5, the release comes first. On -1 detect is left untouched. The
// stamps are read before the pop, so the choice holds only if no other thread pops these queues
// meanwhile.
int EventSystem::NextHardwareEvent(int& detect)
{
    const std::optional<uint64_t> down = queue_hardwareDown.frontOrder();
    const std::optional<uint64_t> up = queue_hardwareUp.frontOrder();
    if (!down && !up)
        return -1;
    detect = down && (!up || *down < *up) ? 1 : 0;
    return detect ? HardwareDown() : HardwareUp();
}

// A gate number of 3 or more still reaches the learn target and the display but has no state to
// record. The label counts from one: gate 0 shows as "G1".
int EventSystem::GateDown()
{
    int g = queue_gateDown.pop();
    if (g < 0)
        return g;
    if (LearnTarget* t = gateSend.load())
        t->store(g);
    if (g < 3)
        gateState[g] = 1;
    SetDisplayText(gateDispCnt, gateLastText, "G" + std::to_string(g + 1));
    return g;
}

int EventSystem::GateUp()
{
    int g = queue_gateUp.pop();
    if (g < 0)
        return g;
    if (g < 3)
        gateState[g] = 0;
    SetDisplayText(gateDispCnt, gateLastText, "G" + std::to_string(g + 1));
    return g;
}

// Equal read and write positions mean empty, so one slot always stays unused. With a size of 4,
// read at 0 and write at 3, the new event goes into slot 3, write wraps to 0 and meets read, and
// read moves to 1: the three newest events remain.
void EventSystem::PutMidiEvent(const midiEvent& e)
{
    std::lock_guard<std::mutex> lock(MIDI_RING_MTX);
    MIDI_EVENT_BUFFER[mb_write_ptr] = e;
    mb_write_ptr = (mb_write_ptr + 1) % MIDI_RING_SIZE;
    if (mb_write_ptr == mb_read_ptr) {
        mb_read_ptr = (mb_read_ptr + 1) % MIDI_RING_SIZE;  // full: drop the oldest
        ++midiDropped;
    }
}

// Takes the oldest waiting event out of the ring, or returns nullopt when there is none. The event
// is copied out before its slot can be written again.
std::optional<midiEvent> EventSystem::GetMidiWaitingData()
{
    std::lock_guard<std::mutex> lock(MIDI_RING_MTX);
    if (mb_read_ptr == mb_write_ptr)
        return std::nullopt;
    midiEvent e = MIDI_EVENT_BUFFER[mb_read_ptr];
    mb_read_ptr = (mb_read_ptr + 1) % MIDI_RING_SIZE;
    return e;
}

// Keeps only the newest value per controller, so a fast run of changes between two TakeCCValues
// calls comes out as one. The learn target gets the controller number, not its value.
void EventSystem::SetCCValue(int cc, int value)
{
    {
        std::lock_guard<std::mutex> lock(CC_MTX);
        CC_STATE_TABLE[cc] = value;
    }
    if (LearnTarget* t = midiCCSend.load())
        t->store(cc);
    char text[8];
    // Pads the number to three places, so controller 7 shows as "  7".
    std::snprintf(text, sizeof text, "%3d", cc);
    SetDisplayText(midiCCDispCnt, midiLastCCText, text);
}

// The swap hands over the collected values and leaves the table empty in one step, so each stored
// value is delivered once and none is lost between reading and clearing.
std::map<int, int> EventSystem::TakeCCValues()
{
    std::map<int, int> taken;
    std::lock_guard<std::mutex> lock(CC_MTX);
    taken.swap(CC_STATE_TABLE);
    return taken;
}

void EventSystem::SetNoteStatus(int note, int on)
{
    std::lock_guard<std::mutex> lock(NOTE_MTX);
    noteStatusTable[note] = on;
}

// Sends a release for every note still marked as held, then calls the controller reset hook if one
// is set. The notes are gathered first and released after NOTE_MTX is dropped, because a command
// bound to a release may call SetNoteStatus, which needs that lock.
void EventSystem::ResetMIDI()
{
    std::vector<int> held;
    {
        std::lock_guard<std::mutex> lock(NOTE_MTX);
        for (auto& n : noteStatusTable)
            if (n.second == 1) {
                n.second = 0;
                held.push_back(n.first);
            }
    }
    for (int note : held)
        midi_event(note, 0);
    if (resetMidiCCSlots)
        resetMidiCCSlots();
}

void EventSystem::KeyboardOverrideActive()
{
    std::lock_guard<std::mutex> lock(MTX_OKEY_PROT);
    kOverride = 1;
}

void EventSystem::KeyboardOverrideDisable()
{
    // The flag falls and the list empties in one step under the lock the keyboard poll
    // appends under, so no code typed for the editor outlives it.
    std::lock_guard<std::mutex> lock(MTX_OKEY_PROT);
    kOverride = 0;
    kOverrideKeyList.clear();
}

// ------------------------------------------------------------------------ settings

bool EventSystem::LoadSystemSettings(const std::string& path, std::string* error)
{
    XMLParser xml;
    std::string problem;
    if (!(error ? xml.LoadFile(path, problem) : xml.LoadFile(path))) {
        const std::string why =
            "system settings " + path + " could not be read (" + (error ? problem : xml.result.description()) + ")";
        if (error)
            *error = why;
        else
            Warn(why);
        return false;
    }
    std::unique_lock<std::shared_mutex> lock(SETTINGS_MTX);
    for (pugi::xml_node section : xml.doc.children("section")) {
        // settingItems owns the items; the display list and the name map hold pointers that stay
        // good as the vector grows, because each item is its own allocation.
        settingItems.push_back(std::make_unique<systemSettingItem>());
        systemSettingItem* header = settingItems.back().get();
        header->isHeader = 1;
        header->name = section.attribute("name").as_string();
        sysSettingDispList.push_back(header);

        for (pugi::xml_node n : section.children("item")) {
            settingItems.push_back(std::make_unique<systemSettingItem>());
            systemSettingItem* it = settingItems.back().get();
            it->name = n.attribute("name").as_string();
            it->desc = n.attribute("desc").as_string();
            it->type = n.attribute("type").as_string();
            it->exitOnChange = n.attribute("exit").as_int(0);
            it->rebootOnChange = n.attribute("reboot").as_int(0);
            // The type decides which attributes are read and which value field is live: value_list
            // for LIST, value_int for INT, value_bool for BOOL. An ACTION has only a command and
            // no value.
            if (it->type == "LIST") {
                it->default_s = n.attribute("default").as_string();
                it->value_list = it->default_s;
                it->command = n.attribute("command").as_string();
                it->choices = split(n.text().get(), ',');
            } else if (it->type == "INT") {
                it->min = n.attribute("min").as_int(0);
                it->max = n.attribute("max").as_int(0);
                it->units = n.attribute("units").as_string();
                it->display = n.attribute("display").as_string();
                it->default_i = n.attribute("default").as_int(0);
                it->value_int = it->default_i;
                it->delta_int = n.attribute("delta").as_int(0);
                it->update = n.attribute("update").as_string();
                it->cancel = n.attribute("cancel").as_string();
            } else if (it->type == "BOOL") {
                it->default_i = n.attribute("default").as_int(0);
                it->value_bool = it->default_i;
                it->command = n.attribute("command").as_string();
            } else if (it->type == "ACTION") {
                it->command = n.attribute("command").as_string();
            }
            // A hidden item is left out of the display list but can still be looked up, set and
            // saved by name.
            pugi::xml_attribute hidden = n.attribute("hidden");
            if (!(hidden && hidden.as_int(0) != 0))
                sysSettingDispList.push_back(it);
            if (it->name.empty()) {
                Warn("system settings " + path + ": an item without a name is ignored");
                continue;
            }
            // Names are stored in upper case and looked up the same way, so "Fade" and "FADE" are
            // one setting.
            sysSettingRef[Upper(it->name)] = it;
        }
    }
    return true;
}

// Lays the user's saved values over the defaults. Bad entries are reported and the rest of the
// file is still applied; only an unreadable file returns false.
bool EventSystem::LoadUserSystemSettings(const std::string& path)
{
    XMLParser xml;
    if (!xml.LoadFile(path)) {
        Warn("user settings " + path + " could not be read (" + xml.result.description() + "); defaults kept");
        return false;
    }
    std::unique_lock<std::shared_mutex> lock(SETTINGS_MTX);
    for (pugi::xml_node s : xml.doc.children("setting")) {
        std::string name = s.attribute("name").as_string();
        auto it = sysSettingRef.find(Upper(name));
        if (it == sysSettingRef.end()) {
            Warn("user settings " + path + ": unknown setting \"" + name + "\" skipped");
            continue;
        }
        systemSettingItem* item = it->second;
        std::string type = s.attribute("type").as_string();
        const char* value = s.attribute("value").as_string();
        // The type written in the user file, not the item's own, chooses which value field is set.
        if (type == "LIST") {
            item->value_list = value;
        } else if (type == "INT" || type == "BOOL") {
            int v = 0;
            // ParseInt sets v to 0 when it fails, and that 0 is then stored in place of the
            // default.
            if (!ParseInt(value, v))
                Warn("user settings " + path + ": setting \"" + name + "\" has no whole number (\"" + value +
                     "\"); 0 used");
            if (type == "INT")
                item->value_int = v;
            else
                item->value_bool = v;
        } else {
            Warn("user settings " + path + ": setting \"" + name + "\" has an unknown type \"" + type + "\"; skipped");
        }
    }
    return true;
}

// Writes every named LIST, INT and BOOL setting, changed or not; items of other types have no
// value to keep. Returns true only when the file was written.
bool EventSystem::SaveUserSystemSettings(const std::string& path)
{
    XMLParser xml;
    {
        // Held only while the document is built in memory, so slow card access doesn't keep other
        // threads from changing settings.
        std::shared_lock<std::shared_mutex> lock(SETTINGS_MTX);
        for (const auto& ref : sysSettingRef) {
            const systemSettingItem* item = ref.second;
            std::string value;
            if (item->type == "LIST")
                value = item->value_list;
            else if (item->type == "INT")
                value = std::to_string(item->value_int.load());
            else if (item->type == "BOOL")
                value = std::to_string(item->value_bool.load());
            else
                continue;
            pugi::xml_node s = xml.doc.append_child("setting");
            s.append_attribute("name") = item->name.c_str();
            s.append_attribute("type") = item->type.c_str();
            s.append_attribute("value") = value.c_str();
        }
    }
    // Only a file that was there before is kept by a failed save; a card that had none still
    // has none. Asked of the card itself, its mount made sure first: a save the card gate
    // holds back it names, with why, on stderr and on the panel.
    if (!CardWriteGate::Begin(path))
        return false;
    std::error_code ec;
    // Asked before the save, since afterwards a file could be there because of it. With the error
    // code form a failed query counts as no file instead of throwing.
    const bool hadFile = std::filesystem::is_regular_file(path, ec);
    // A user file that cannot be read is kept aside (".broken") rather than written over.
    bool refused = false;
    if (xml.SaveFileKeepBroken(path, &refused))
        return true;
    // A save the card gate held back it has named, with why, on stderr and on the panel.
    if (refused)
        return false;
    Warn("user settings could not be written to " + path + (hadFile ? "; the previous file is kept" : ""));
    if (MenuState* gui = Gui())
        gui->QueueMessage({"Settings not saved!", "Check the SDCard."}, "warning");
    return false;
}

// The item is returned after the lock is released. This works for value_int and value_bool, which
// are atomic; value_list is a string, so SettingList and SetSettingList do their own lookup and
// keep the lock while touching it.
systemSettingItem* EventSystem::LookupSetting(const std::string& name) const
{
    std::shared_lock<std::shared_mutex> lock(SETTINGS_MTX);
    auto it = sysSettingRef.find(Upper(name));
    return it == sysSettingRef.end() ? nullptr : it->second;
}

// The names must be in upper case, because MissingRequiredSettings compares them directly with the
// upper-case keys of sysSettingRef. The list is built once, on first use.
const std::vector<std::pair<std::string, std::string>>& EventSystem::RequiredSettings()
{
    static const std::vector<std::pair<std::string, std::string>> names = {
        {"VFORMAT", "LIST"},     {"CLIPSIZE", "LIST"},   {"PRESETWRAP", "LIST"},  {"FLOGIC", "LIST"},
        {"PARAMBAR", "LIST"},    {"CV12VIEW", "LIST"},   {"PERFLOAD", "INT"},     {"AUTOINDEX", "INT"},
        {"BACKLIGHT", "INT"},    {"MIDIG", "INT"},       {"MIDI2", "INT"},        {"MIDIM0", "INT"},
        {"MIDIM1", "INT"},       {"MIDIM2", "INT"},      {"MIDIM3", "INT"},       {"GATEOUTMODE", "INT"},
        {"FADE", "INT"},         {"MIDIC", "INT"},       {"JMAX", "INT"},         {"JSMOOTH", "INT"},
        {"JOYXCNT", "INT"},      {"JOYYCNT", "INT"},     {"JOYXMIN", "INT"},      {"JOYXMAX", "INT"},
        {"JOYYMIN", "INT"},      {"JOYYMAX", "INT"},     {"JOYDEAD", "INT"},      {"MAXCLIPLEN", "INT"},
        {"CLIPSKIP", "INT"},     {"MAPLLX", "INT"},      {"MAPLLY", "INT"},       {"MAPLRX", "INT"},
        {"MAPLRY", "INT"},       {"MAPULX", "INT"},      {"MAPULY", "INT"},       {"MAPURX", "INT"},
        {"MAPURY", "INT"},       {"MACROVIEW", "INT"},   {"LMHTRANS", "INT"},     {"RANDOM", "BOOL"},
        {"CLIPSON", "BOOL"},     {"AUTOLOAD", "BOOL"},   {"OVERRIDE", "BOOL"},    {"SWAPEE", "BOOL"},
        {"FAN", "BOOL"},         {"FADENS", "BOOL"},     {"FADEFR", "BOOL"},      {"FADEP", "BOOL"},
        {"FILTER", "BOOL"},      {"BANKWRAP", "BOOL"},   {"USER_CPU", "BOOL"},    {"USER_CV", "BOOL"},
        {"CVBAR", "BOOL"},       {"LMHVIEW", "BOOL"},
    };
    return names;
}

// Checks that each name is present, not that the item has the listed type. An empty result means
// all of them are defined.
std::vector<std::string> EventSystem::MissingRequiredSettings() const
{
    std::vector<std::string> missing;
    std::shared_lock<std::shared_mutex> lock(SETTINGS_MTX);
    for (const auto& r : RequiredSettings())
        if (!sysSettingRef.count(r.first))
            missing.push_back(r.first);
    return missing;
}

// The fallback is used only for an unknown name; an item that exists returns its value_int as it
// stands.
int EventSystem::SettingInt(const std::string& name, int fallback) const
{
    const systemSettingItem* item = LookupSetting(name);
    return item ? item->value_int.load() : fallback;
}

bool EventSystem::SettingBool(const std::string& name, bool fallback) const
{
    const systemSettingItem* item = LookupSetting(name);
    return item ? item->value_bool.load() != 0 : fallback;
}

// Returns a copy made under the lock, because SetSettingList may replace the string at the same
// time.
std::string EventSystem::SettingList(const std::string& name, const std::string& fallback) const
{
    std::shared_lock<std::shared_mutex> lock(SETTINGS_MTX);
    auto it = sysSettingRef.find(Upper(name));
    return it == sysSettingRef.end() ? fallback : it->second->value_list;
}

// An unknown name is ignored; no item is created. The value is stored as given, without a check
// against the item's min and max.
void EventSystem::SetSettingInt(const std::string& name, int value)
{
    if (systemSettingItem* item = LookupSetting(name))
        item->value_int = value;
}

void EventSystem::SetSettingBool(const std::string& name, bool value)
{
    if (systemSettingItem* item = LookupSetting(name))
        item->value_bool = value ? 1 : 0;
}

// Needs the exclusive lock because it changes a string that readers copy under the shared one. The
// value is not compared with the item's choices.
void EventSystem::SetSettingList(const std::string& name, const std::string& value)
{
    std::unique_lock<std::shared_mutex> lock(SETTINGS_MTX);
    auto it = sysSettingRef.find(Upper(name));
    if (it != sysSettingRef.end())
        it->second->value_list = value;
}
