#include "nodes/TxtNode.h"

#include "core/EventSystem.h"
#include "graph/NodeMaster.h"
#include "platform/Files.h"

#include <map>
#include <mutex>

namespace {

// The live texts handed over, by name: one store for every text node, as the text list that
// names them is shared by all of them. The menu writes it, the main thread reads it.
struct LiveTexts {
    std::mutex mtx;
    std::map<std::string, std::string> byName;
};

LiveTexts& Live()
{
    static LiveTexts store;
    return store;
}

}  // namespace

TxtNode::TxtNode(const std::string& name, NodeMaster* master) : CompanionNode(name, master, kKey, "lumaglyph", 1)
{
    fileTypeRegister["PGM"] = [this](const std::string& path) { return LoadNewProgram(path); };
    fileTypeRegister["TEXT"] = [this](const std::string& path) { return LoadNewText(path); };
    fileTypeRegister["FONT"] = [this](const std::string& path) { return LoadNewFont(path); };

    struct Setting {
        const char* name;
        std::vector<const char*> labels;
    };
    const Setting settings[] = {
        {"Advance Mode", {"Timer", "Hint", "Manual"}},
        {"Transport Mode", {"Next", "Prev", "Random"}},
        {"Timer Count", {}},
        {"Text Mode", {"Char", "Word", "Line", "Section", "RandChar"}},
        {"End of Text", {"Loop", "Hold", "Blank"}},
        {"Rand/Walk Font", {"No", "Yes"}},
        {"Rand/Walk Text", {"No", "Yes"}},
        {"Rand/Walk Prgm", {"No", "Yes"}},
    };
    for (const Setting& s : settings) {
        const int idx = AddIParams(s.name, nodeName);
        for (const char* label : s.labels)
            AddIParamsEnumSetting(idx, label);
        if (s.labels.empty())
            AddIParamsEnumSettingRange(idx, 0, 100);
    }
    Begin();
}

// =========================================================================== commands

bool TxtNode::Fits(const std::string& what, const std::string& path) const
{
    if (path.size() <= kMaxPath)
        return true;
    Warn({what + " path too long", ShortName(path)});
    return false;
}

bool TxtNode::NotAFile(const std::string& what, const std::string& path) const
{
    if (!NotARegularFile(path))
        return false;
    Warn({what + " not loadable", ShortName(path), kNotARegularFile});
    return true;
}

int TxtNode::LoadNewProgram(const std::string& path)
{
    if (NotAFile("PROG", path))
        return 0;
    NM->RunOnMain([this, path] {
        if (!Fits("PROG", path))
            return;
        pendingProgram = path;
        // A program load ends the failed state: the exchange resumes at the next frame.
        failedProgramDetected = 0;
        Flush();
    });
    return 1;
}

int TxtNode::LoadNewText(const std::string& path)
{
    // A live entry's path is its name, no file.
    if (LiveName(path).empty() && NotAFile("TEXT", path))
        return 0;
    NM->RunOnMain([this, path] {
        if (!Fits("TEXT", path))
            return;
        QueueText(path);
        Flush();
    });
    return 1;
}

void TxtNode::QueueText(const std::string& path)
{
    // A live entry's text goes again with the load of its name: the companion may not have
    // it (a restarted one, or that of another node), and its name is no file.
    const std::string live = LiveName(path);
    const std::optional<std::string> kept = live.empty() ? std::nullopt : KeptLiveText(live);
    if (kept)
        pendingLive = std::make_pair(live, *kept);  // goes first, in the same round
    pendingText = path;
}

int TxtNode::LoadNewFont(const std::string& path)
{
    if (NotAFile("FONT", path))
        return 0;
    NM->RunOnMain([this, path] {
        if (!Fits("FONT", path))
            return;
        pendingFont = path;
        Flush();
    });
    return 1;
}

int TxtNode::LoadNewLiveBuffer(const std::string& name, const std::string& text)
{
    const std::string cut = CutUtf8(text, kMaxPath);
    if (!LiveName(name).empty()) {
        std::lock_guard<std::mutex> lock(Live().mtx);
        Live().byName[name] = cut;
    }
    NM->RunOnMain([this, name, cut] {
        if (!Fits("TEXT", name))
            return;
        pendingLive = std::make_pair(name, cut);
        Flush();
    });
    return 1;
}

std::string TxtNode::LiveName(const std::string& path)
{
    const size_t semi = path.find(';');
    if (path.size() < 3 || path[0] != 'L' || semi != path.size() - 1)
        return std::string();
    for (size_t i = 1; i < semi; ++i)
        if (path[i] < '0' || path[i] > '9')
            return std::string();
    return path;
}

std::optional<std::string> TxtNode::KeptLiveText(const std::string& name)
{
    std::lock_guard<std::mutex> lock(Live().mtx);
    const auto it = Live().byName.find(name);
    if (it == Live().byName.end())
        return std::nullopt;
    return it->second;
}

std::string TxtNode::CutUtf8(const std::string& text, size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text;
    size_t end = maxBytes;
    // Back up over continuation bytes so no character is cut in two.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

void TxtNode::Trigger()
{
    NM->RunOnMain([this] {
        pendingTrigger = true;
        Flush();
    });
}

void TxtNode::Reset()
{
    NM->RunOnMain([this] {
        pendingReset = true;
        Flush();
    });
}

void TxtNode::Accent(const std::string& value)
{
    const int v = value == "1" ? 1 : 0;
    NM->RunOnMain([this, v] {
        pendingAccent = v;
        Flush();
    });
}

void TxtNode::Flush()
{
    if (Holds())
        ApplyPending();
}

bool TxtNode::ApplyPending()
{
    // During a font hand-over the rounds are the companion's: the other commands wait for
    // its end.
    if (handOver.active && !StepHandOver())
        return false;
    if (pendingProgram) {
        GiveProgram(*pendingProgram);
        pendingProgram.reset();
    }
    bool textWaits = false;
    if (pendingLive) {
        PutPath(dataObj->text_path, pendingLive->first);
        PutPath(dataObj->livebuffer, pendingLive->second);
        dataObj->loadNewLiveBuffer = 1;
        // text_path holds one name a round: another text goes in the next round.
        textWaits = pendingText && *pendingText != pendingLive->first;
        pendingLive.reset();
    }
    if (pendingText && !textWaits) {
        PutPath(dataObj->text_path, *pendingText);
        dataObj->loadNewText = 1;
        pendingText.reset();
    }
    if (pendingFont) {
        if (!fontsLoaded && !BeginHandOver())
            return false;
        PutPath(dataObj->font_path, *pendingFont);
        dataObj->loadNewFont = 1;
        pendingFont.reset();
    }
    if (pendingTrigger)
        dataObj->trigger = 1;
    if (pendingReset)
        dataObj->reset = 1;
    if (pendingAccent)
        dataObj->accent = *pendingAccent;
    pendingTrigger = pendingReset = false;
    pendingAccent.reset();
    return true;
}

bool TxtNode::BeginHandOver()
{
    fontsLoaded = 1;
    handOver = HandOver();
    FileList* list = FileSet(2);
    bool any = false;
    if (list) {
        std::lock_guard<std::recursive_mutex> g(list->mtx);
        any = !list->fileList.empty();
    }
    if (!any) {
        // Nothing to hand over: the companion goes straight to its normal rounds.
        dataObj->system_mode = tEndFontSend;
        return true;
    }
    handOver.active = true;
    return StepHandOver();
}

// One round a call, each a frame's take and give like any exchange (so the 3 s and the
// failure are the exchange's): the answer to the last round is read, then the next font (or
// the end round) goes out. True once the end round has come back.
bool TxtNode::StepHandOver()
{
    FileList* list = FileSet(2);
    if (handOver.sent) {
        handOver.sent = false;
        if (handOver.ending) {
            handOver = HandOver();
            return true;
        }
        const bool failed = dataObj->fontLoadError != 0;
        dataObj->fontLoadError = 0;
        if (failed)
            DropFont(handOver.index, Str(dataObj->error_msg));
        else
            ++handOver.index;
    }
    while (true) {
        std::string path;
        if (list) {
            std::lock_guard<std::recursive_mutex> g(list->mtx);
            if (handOver.index < list->fileList.size())
                path = list->GetFullPath(static_cast<int>(handOver.index));
            else
                list = nullptr;
        }
        if (!list) {
            dataObj->system_mode = tEndFontSend;
            handOver.ending = true;
            break;
        }
        // The companion would wait for ever on a FIFO among the fonts, at every start.
        if (NotARegularFile(path)) {
            DropFont(handOver.index, kNotARegularFile);
            continue;
        }
        if (PutPath(dataObj->font_path, path)) {
            dataObj->system_mode = tReceiveFont;
            break;
        }
        DropFont(handOver.index);
    }
    handOver.sent = true;
    GiveSMAccess();
    return false;
}

void TxtNode::DropFont(size_t index, const std::string& why)
{
    FileList* list = FileSet(2);
    if (!list)
        return;
    std::lock_guard<std::recursive_mutex> g(list->mtx);
    if (index >= list->fileList.size())
        return;
    std::vector<std::string> lines{"FONT not loadable", list->fileList[index].name};
    if (!why.empty())
        lines.push_back(why);
    Warn(lines);
    list->fileList.erase(list->fileList.begin() + static_cast<long>(index));
    list->BuildJumpIndex();
}

void TxtNode::OnAcknowledged(bool restart)
{
    if (!restart) {
        // What start-up or a switch loaded meanwhile goes in the first hold.
        Flush();
        return;
    }
    // A program chosen while the old companion hung is a program load like one after the
    // failure: it goes to the new companion and ends the frozen state.
    if (pendingProgram && *pendingProgram != failedProgram)
        failedProgramDetected = 0;
    // The new companion knows nothing yet: every font, the chosen font and the text again.
    auto current = [this](int set) {
        FileList* fl = FileSet(set);
        if (!fl)
            return std::string();
        std::lock_guard<std::recursive_mutex> g(fl->mtx);
        const std::string path = fl->GetCurrentFilePath(nodeName);
        return path.empty() ? fl->defaultFile : path;
    };
    pendingFont = current(2);
    QueueText(current(1));
    Flush();
}

// =========================================================================== exchange

std::vector<std::string> TxtNode::FailureLines()
{
    return {"TXT PGM failed!", ProgramName(BlamedProgram()), "Load new PGM"};
}

void TxtNode::ReportErrors()
{
    if (dataObj->textLoadError != 0) {
        dataObj->textLoadError = 0;
        Warn({"TEXT not loadable", ShortName(Str(dataObj->text_path)), Str(dataObj->error_msg)});
    }
    if (dataObj->progLoadError != 0) {
        dataObj->progLoadError = 0;
        // The companion's reason (a file too large, a line it cannot read) when it gives one.
        std::vector<std::string> lines{"PROG not loadable", ShortName(Str(dataObj->prog_path))};
        if (!Str(dataObj->error_msg).empty())
            lines.push_back(Str(dataObj->error_msg));
        Warn(lines);
    }
}

int TxtNode::EvaluatedInt(int index) const
{
    std::lock_guard<std::recursive_mutex> g(paramsMtx);
    return index < static_cast<int>(local_iParams.size()) ? local_iParams[index] : 0;
}

void TxtNode::WriteModes()
{
    dataObj->advance_mode = EvaluatedInt(kAdvanceMode);
    dataObj->trans_mode = EvaluatedInt(kTransportMode);
    dataObj->hold_count = EvaluatedInt(kTimerCount);
    dataObj->text_mode = EvaluatedInt(kTextMode);
    dataObj->end_of_text_mode = EvaluatedInt(kEndOfText);
}

// =========================================================================== functions

void TxtNode::StepLists(Step step)
{
    NM->RunOnMain([this, step] {
        auto stepList = [this, step](int set) { return StepPath(set, step); };
        if (EvaluatedInt(kWalkPrgm) != 0)
            LoadNewProgram(stepList(0));
        if (EvaluatedInt(kWalkFont) != 0)
            LoadNewFont(stepList(2));
        if (EvaluatedInt(kWalkText) != 0)
            LoadNewText(stepList(1));
    });
}

void TxtNode::Previous() { StepLists(Step::Previous); }
void TxtNode::Next() { StepLists(Step::Next); }
void TxtNode::Random() { StepLists(Step::Random); }
void TxtNode::Last() { StepLists(Step::Last); }

void TxtNode::RegisterEvents()
{
    if (!E)
        return;
    static const ActionRow<TxtNode> rows[] = {
        {"_Previous", "Prev", "Previous", &TxtNode::Previous},
        {"_Next", "Next", "Next", &TxtNode::Next},
        {"_Random", "Rand", "Random", &TxtNode::Random},
        {"_Last", "Last", "Last", &TxtNode::Last},
        {"_Trig", "Trigger", "Trigger", &TxtNode::Trigger},
    };
    RegisterActions(this, rows);
    addEventFunc(nodeName, "STATES", "Accent", nodeName + "_Accent", "Accent");
    E->AddFunc1Arg(nodeName + "_Accent", [this](const std::string& v) { Accent(v); }, 0);
    static const ActionRow<TxtNode> reset[] = {{"_Reset", "Reset", "Reset", &TxtNode::Reset}};
    RegisterActions(this, reset);
}
