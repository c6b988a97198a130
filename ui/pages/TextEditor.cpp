// The live text editor "TEXT EDIT", opened from the text file chooser of the parameter pages:
// a title of up to 15 characters and up to 20 lines of up to 40, typed on a USB keyboard,
// with the soft keys, or character by character with the encoder, and sent to the text node
// as one text under the entry's name "L<n>;". Live entries live in memory only: the text
// node keeps what was sent, the menu keeps the lines of each send for the next opening.
//
// Display thread. The keyboard poll (checkCV thread) and the editor's own functions append
// codes to EVENTS->kOverrideKeyList under EVENTS->MTX_OKEY_PROT; every frame applies all of
// them, under that lock, before it draws. The chooser's file set is shared with the main
// thread and is read and changed under its own lock; the text node's loaders hand their work
// to the main thread.
#include <algorithm>

#include "core/Utils.h"
#include "graph/NodeMaster.h"
#include "nodes/TxtNode.h"
#include "ui/GUI.h"

namespace {

// The codes besides the printable characters 32..126.
constexpr int kBackspace = 8, kEnter = 13, kDown = 252, kRight = 253, kLeft = 254, kUp = 255;

FileList* ChooserSet(Node* node, int list)
{
    return node && list >= 0 && list < node->GetFileListCount() ? node->FileSet(list) : nullptr;
}

// The chooser's node when it is a text node, else the node "TXT".
TxtNode* TextNode(Node* chooserNode, NodeMaster* nm)
{
    if (auto* t = dynamic_cast<TxtNode*>(chooserNode))
        return t;
    return nm ? dynamic_cast<TxtNode*>(nm->GetNode("TXT")) : nullptr;
}

bool Printable(int code)
{
    return code >= 32 && code <= 126;
}

// The title is part of the entry's name, so it holds no path separator.
char TitleChar(int code)
{
    return code == '/' || code == '\\' ? '_' : static_cast<char>(code);
}

std::string TitleOf(const std::string& typed)
{
    std::string out;
    for (char c : typed)
        out += TitleChar(static_cast<unsigned char>(c));
    return out;
}

std::string LivePrefix(int n)
{
    return Format("L%d;", n);
}

// The position of the live entry named "L<n>;...", -1 when the list holds none (a rescan
// of the list drops live entries). Under the list's lock.
int FindLiveEntry(const FileList& fl, const std::string& prefix)
{
    for (size_t i = 0; i < fl.fileList.size(); ++i) {
        const FILEID& f = fl.fileList[i];
        if (f.type == buffer_ref && f.name.compare(0, prefix.size(), prefix) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

// Inserts an entry at the front of the list; every node's selection and cue keeps naming
// the entry it named. Under the list's lock.
void InsertAtFront(FileList& fl, FILEID entry)
{
    fl.fileList.insert(fl.fileList.begin(), std::move(entry));
    for (auto& ref : fl.refTable) {
        if (ref.second.current >= 0)
            ++ref.second.current;
        if (ref.second.last >= 0)
            ++ref.second.last;
    }
    for (auto& cue : fl.cueFileMap)
        if (cue.second >= 0)
            ++cue.second;
    fl.BuildJumpIndex();
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i)
        text += (i ? "\n" : "") + lines[i];
    return text;
}

}  // namespace

std::optional<int> GUI::LiveTextNumber(const std::string& name)
{
    const size_t semi = name.find(';');
    // "L", one to nine digits, ";": a longer number is no entry this editor made.
    if (name.size() < 3 || name[0] != 'L' || semi == std::string::npos || semi < 2 || semi > 10)
        return std::nullopt;
    int n = 0;
    for (size_t i = 1; i < semi; ++i) {
        if (name[i] < '0' || name[i] > '9')
            return std::nullopt;
        n = n * 10 + (name[i] - '0');
    }
    return n;
}

// ------------------------------------------------------------------------ opening

void GUI::LIVEAddFile()
{
    CloseQuestion();  // answered
    Node* node = file_node_ref.load();
    FileList* fl = ChooserSet(node, file_list);
    if (!fl || !EVENTS)
        return;
    int n = 1;
    {
        std::lock_guard<std::recursive_mutex> lock(fl->mtx);
        while (fl->NameBeginsWithExists(LivePrefix(n)))
            ++n;
        FILEID entry;
        entry.type = buffer_ref;
        entry.name = LivePrefix(n) + "untitled";
        entry.catRef = fl->GenCatCache("default");
        InsertAtFront(*fl, std::move(entry));
    }
    file_selection = 0;
    file_offset = 0;

    liveTXTindex = n;
    liveTXTFile = LivePrefix(n);
    liveTXTDesc = "untitled";
    liveTXTData.assign(1, std::string());
    liveTXTOffsetR = liveTXTSelR = liveTXTSelC = liveTXTCharCnt = 0;
    PushPage("TEXT EDIT", "TEXT_Down", "TEXT_Up");
    EVENTS->KeyboardOverrideActive();

    if (TxtNode* txt = TextNode(node, NM))
        txt->LoadNewLiveBuffer(liveTXTFile, std::string());
    liveTXTDataHistory[liveTXTFile] = liveTXTData;
}

void GUI::LIVEEditFile()
{
    CloseQuestion();  // answered, whether an editor opens or not
    FileList* fl = ChooserSet(file_node_ref.load(), file_list);
    if (!fl || !EVENTS)
        return;
    std::string name;
    {
        std::lock_guard<std::recursive_mutex> lock(fl->mtx);
        if (file_selection < 0 || file_selection >= static_cast<int>(fl->fileList.size()))
            return;
        const FILEID& entry = fl->fileList[static_cast<size_t>(file_selection)];
        // Only a live entry opens: a file on the card may hold ";" in its name too.
        if (entry.type != buffer_ref)
            return;
        name = entry.name;
    }
    const std::optional<int> n = LiveTextNumber(name);
    if (!n)
        return;
    liveTXTindex = *n;
    liveTXTFile = LivePrefix(*n);
    liveTXTDesc = TitleOf(name.substr(name.find(';') + 1)).substr(0, kLiveTitleMax);

    const auto kept = liveTXTDataHistory.find(liveTXTFile);
    liveTXTData = kept == liveTXTDataHistory.end() ? std::vector<std::string>() : kept->second;
    liveTXTOffsetR = liveTXTSelR = liveTXTSelC = liveTXTCharCnt = 0;
    for (const std::string& line : liveTXTData)
        liveTXTCharCnt += static_cast<int>(line.size()) + 1;
    PushPage("TEXT EDIT", "TEXT_Down", "TEXT_Up");
    EVENTS->KeyboardOverrideActive();
}

// ------------------------------------------------------------------------ sending and closing

void GUI::TEXTOk()
{
    SendLiveText();
    TEXTCancel();
}

void GUI::TEXTSendNow()
{
    // The load selects the entry in the text node the way the chooser's load does.
    if (SendLiveText())
        FILELoad();
}

bool GUI::SendLiveText()
{
    // The entry is looked up by its number rather than taken at file_selection: a rescan of
    // the list drops live entries, and the entry found there would then be a card file.
    Node* node = file_node_ref.load();
    const std::string prefix = LivePrefix(liveTXTindex);
    bool listed = false;
    if (FileList* fl = ChooserSet(node, file_list)) {
        std::lock_guard<std::recursive_mutex> lock(fl->mtx);
        const int at = FindLiveEntry(*fl, prefix);
        if (at >= 0) {
            fl->fileList[static_cast<size_t>(at)].name = prefix + TitleOf(liveTXTDesc);
            fl->BuildJumpIndex();
            file_selection = at;
            listed = true;
        }
    }
    if (TxtNode* txt = TextNode(node, NM))
        txt->LoadNewLiveBuffer(prefix, Joined(liveTXTData));
    liveTXTDataHistory[prefix] = liveTXTData;
    return listed;
}

void GUI::TEXTCancel()
{
    if (!EVENTS)
        return;
    EVENTS->KeyboardOverrideDisable();
    if (EVENTS->CurrentPage() == "TEXT EDIT")
        PopPage();
    text_enc_mode = 0;
}

void GUI::EndTextEntryOffPage()
{
    if (!EVENTS || !EVENTS->kOverride.load())
        return;
    const std::vector<std::string> stack = EVENTS->PageStack();
    if (std::find(stack.begin(), stack.end(), "TEXT EDIT") != stack.end())
        return;
    EVENTS->KeyboardOverrideDisable();
    text_enc_mode = 0;
}

// ------------------------------------------------------------------------ clearing

void GUI::TEXTClearMenu()
{
    if (liveTXTOffsetR + liveTXTSelR < 0)
        InvokeQuestion({"Clear Title?"}, "LINE", "CANCEL", "TEXT_ClearLine");
    else
        InvokeQuestion({"Clear Text?"}, "LINE", "ALL", "CANCEL", "TEXT_ClearLine", "TEXT_ClearAll");
}

void GUI::TEXTClearLine()
{
    CloseQuestion();
    const int r = liveTXTOffsetR + liveTXTSelR;
    if (r < 0) {
        liveTXTDesc.clear();
        liveTXTSelC = 0;
    } else if (r < static_cast<int>(liveTXTData.size())) {
        liveTXTCharCnt -= static_cast<int>(liveTXTData[static_cast<size_t>(r)].size());
        liveTXTSelC = 0;
        liveTXTData[static_cast<size_t>(r)].clear();
    }
}

void GUI::TEXTClearAll()
{
    CloseQuestion();
    liveTXTOffsetR = liveTXTSelR = liveTXTSelC = liveTXTCharCnt = 0;
    liveTXTData.clear();
}

// ------------------------------------------------------------------------ cursor and encoder

namespace {

void Append(EventSystem* events, int code)
{
    if (!events)
        return;
    std::lock_guard<std::mutex> lock(events->MTX_OKEY_PROT);
    events->kOverrideKeyList.push_back(static_cast<char>(code));
}

}  // namespace

void GUI::TEXTCurLeft() { Append(EVENTS, kLeft); }
void GUI::TEXTCurRight() { Append(EVENTS, kRight); }
void GUI::TEXTDelete() { Append(EVENTS, kBackspace); }
void GUI::TEXTInsertSpace() { Append(EVENTS, ' '); }

void GUI::TEXTEncMode()
{
    text_enc_mode = text_enc_mode ? 0 : 1;
}

void GUI::TEXTUp(const std::string&)
{
    TEXTTurn(-1, kUp);
}

void GUI::TEXTDown(const std::string&)
{
    TEXTTurn(1, kDown);
}

void GUI::TEXTTurn(int amount, int cursorCode)
{
    if (!EVENTS)
        return;
    std::lock_guard<std::mutex> lock(EVENTS->MTX_OKEY_PROT);
    if (!text_enc_mode) {
        EVENTS->kOverrideKeyList.push_back(static_cast<char>(cursorCode));
        return;
    }
    const int r = liveTXTOffsetR + liveTXTSelR;
    if (r < 0) {
        TEXTModifyChar(amount, liveTXTDesc, kLiveTitleMax);
        return;
    }
    // The line under the cursor may not exist yet (after clearing all): made as typing makes it.
    while (static_cast<int>(liveTXTData.size()) <= r) {
        liveTXTData.emplace_back();
        ++liveTXTCharCnt;
    }
    TEXTModifyChar(amount, liveTXTData[static_cast<size_t>(r)], kLiveLineMax);
}

void GUI::TEXTModifyChar(int amount, std::string& s, int limit)
{
    liveTXTSelC = std::clamp(liveTXTSelC, 0, static_cast<int>(s.size()));
    if (liveTXTSelC == static_cast<int>(s.size()) && static_cast<int>(s.size()) < limit)
        s.push_back(static_cast<char>(65 - amount));
    if (liveTXTSelC < static_cast<int>(s.size())) {
        char& c = s[static_cast<size_t>(liveTXTSelC)];
        c = static_cast<char>(std::clamp(static_cast<unsigned char>(c) + amount, 32, 126));
    }
}

// ------------------------------------------------------------------------ codes and drawing

void GUI::DrawTextEditor()
{
    if (EVENTS) {
        std::lock_guard<std::mutex> lock(EVENTS->MTX_OKEY_PROT);
        for (char code : EVENTS->kOverrideKeyList)
            ApplyTextCode(static_cast<unsigned char>(code));
        EVENTS->kOverrideKeyList.clear();
    }

    SetColor(0.75f, 0, 0, 1);
    FillRRectCust(1, 0, 318, 25, 5, 0, 0, 1, 1);
    SetColor(1, 1, 1, 1);
    SetFontSize(20);
    DrawText(10, 20, liveTXTFile + liveTXTDesc);
    SetFontSize(10);
    DrawText(265, 10, "MAX CHARS");
    DrawRightText(319 - 6, 20, Format("(%d/%d)", liveTXTCharCnt, 1024));
    if (EVENTS && EVENTS->capsLock.load()) {
        SetColor(0, 1, 1, 1);
        DrawText(235, 10, "CAPS");
    }
    if (text_enc_mode == 1) {
        SetColor(0, 1, 1, 1);
        DrawText(255, 10, "I");
    }

    SetFontSize(12);
    for (int i = 0; i < kLiveRowsShown; ++i) {
        const int y = 40 + 12 * i;
        const int line = liveTXTOffsetR + i;
        SetColor(1, 0, 1, 1);
        DrawText(2, y, Format("%3d:", line + 1));
        if (line < static_cast<int>(liveTXTData.size())) {
            SetColor(1, 1, 1, 1);
            DrawText(30, y, liveTXTData[static_cast<size_t>(line)]);
        }
    }
    SetColor(0, 1, 1, 1);
    if (liveTXTSelR < 0) {
        SetFontSize(20);
        DrawText(48 + 12 * liveTXTSelC, 20, "_");
    } else {
        DrawText(30 + 7 * liveTXTSelC, 40 + 12 * liveTXTSelR, "_");
    }
}

void GUI::ApplyTextCode(int code)
{
    // Tab, line feed, Escape and every other unprintable code go nowhere: nothing the text
    // companion cannot show is ever sent.
    if (!Printable(code) && code != kBackspace && code != kEnter && code != kDown && code != kRight &&
        code != kLeft && code != kUp)
        return;
    auto lines = [this] { return static_cast<int>(liveTXTData.size()); };
    auto row = [this] { return liveTXTOffsetR + liveTXTSelR; };
    // Makes line r when it is missing; the count includes one per line.
    auto ensure = [&](int r) {
        while (r >= 0 && lines() <= r) {
            liveTXTData.emplace_back();
            ++liveTXTCharCnt;
        }
    };
    int r = row();
    ensure(r);
    std::string* line = r >= 0 ? &liveTXTData[static_cast<size_t>(r)] : nullptr;
    std::string& text = line ? *line : liveTXTDesc;
    liveTXTSelC = std::clamp(liveTXTSelC, 0, static_cast<int>(text.size()));

    switch (code) {
    case kBackspace:
        if (liveTXTSelC > 0) {
            text.erase(static_cast<size_t>(liveTXTSelC - 1), 1);
            --liveTXTSelC;
            if (line)
                --liveTXTCharCnt;
        }
        break;
    case kLeft:
        if (liveTXTSelC > 0)
            --liveTXTSelC;
        break;
    case kRight:
        if (liveTXTSelC < static_cast<int>(text.size()))
            ++liveTXTSelC;
        break;
    case kUp:
        if (liveTXTOffsetR > 0 && liveTXTSelR == 0)
            --liveTXTOffsetR;
        else if (liveTXTOffsetR == 0 && liveTXTSelR == 0)
            liveTXTSelR = -1;
        else if (liveTXTSelR > 0)
            --liveTXTSelR;
        r = row();
        liveTXTSelC = r < 0 ? static_cast<int>(liveTXTDesc.size())
                            : std::min(liveTXTSelC, static_cast<int>(liveTXTData[static_cast<size_t>(r)].size()));
        break;
    case kDown:
    case kEnter:
        if (code == kDown && liveTXTSelR == -1)
            liveTXTSelR = 0;
        else if (liveTXTSelR == kLiveRowsShown - 1 && r <= kLiveLines - 2)
            ++liveTXTOffsetR;
        else if (liveTXTSelR <= kLiveRowsShown - 2)
            ++liveTXTSelR;
        r = row();
        ensure(r);
        {
            const int len = static_cast<int>(liveTXTData[static_cast<size_t>(r)].size());
            liveTXTSelC = code == kEnter ? len : std::min(liveTXTSelC, len);
        }
        break;
    default:
        if (!line && static_cast<int>(text.size()) < kLiveTitleMax) {
            text.insert(static_cast<size_t>(liveTXTSelC), 1, TitleChar(code));
            ++liveTXTSelC;
        } else if (line && static_cast<int>(text.size()) < kLiveLineMax) {
            text.insert(static_cast<size_t>(liveTXTSelC), 1, static_cast<char>(code));
            ++liveTXTSelC;
            ++liveTXTCharCnt;
        }
        break;
    }
}
