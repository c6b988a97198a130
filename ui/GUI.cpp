#include "ui/GUI.h"

#include <ctime>
#include <utility>

#include "graph/NodeMaster.h"
#include "hardware/PanelHardware.h"

GUI G;

namespace {
// The global menu is the live one from the start, for every program that holds it.
const bool menuLinked = (LinkMenu(&G), true);
}  // namespace

GUI::GUI() = default;

// ------------------------------------------------------------------------ frame pump

void GUI::FramePump()
{
    // Encoder detents go to the current page's encoder functions with the signed count.
    int detents = 0;
    {
        std::unique_lock<std::mutex> lock;
        if (MTX)
            lock = std::unique_lock<std::mutex>(*MTX);
        detents = enc0Position.exchange(0);
    }
    if (detents != 0 && EVENTS) {
        std::string incr, decr;
        EVENTS->GetEncoderFuncs(incr, decr);
        EVENTS->callFunc(detents > 0 ? incr : decr, std::to_string(detents));
    }
    RunDeferred();
    CheckHoldToLock(static_cast<long>(std::time(nullptr)));
    CheckSDCard();
    UpdateMessages(std::chrono::steady_clock::now());
}

void GUI::CheckHoldToLock(long nowSeconds)
{
    if (!NM || !EVENTS || EVENTS->CurrentPage() != "MAIN")
        return;
    for (const std::string& name : NM->ReturnActiveNodes()) {
        Node* n = NM->GetNode(name);
        if (!n)
            continue;
        const long start = n->startTime.load();  // the release may clear it meanwhile
        if (start <= 0)
            continue;
        if (n->lock.load() == 0 && nowSeconds - start > 1) {
            n->lock = 1;
            n->selected = 0;
            n->startTime = 0;
        }
    }
}

void GUI::CheckSDCard()
{
    PanelHardware* hw = HW;
    if (!hw || hw->sdCardChanged.load() == 0)
        return;
    hw->sdCardChanged = 0;
    if (hw->sdCardExists.load() == 1) {
        // Inserted: once, until the user restarts; a cancelled question is not asked again.
        if (hw->sdCardResetCancelled.load() == 0) {
            hw->sdCardExists = 0;
            hw->sdCardResetCancelled = 1;
            AskQuestion({"SDCard Inserted, restart", "required to rebuild files,", "cancel will keep saving",
                         "disabled."},
                        "Restart", "SDCARD_Inserted_Rst_Callback", "Cancel", "");
        }
    } else {
        AddMessage("warning", {"SDCard Removed!"});
    }
}

// ------------------------------------------------------------------------ pages

void GUI::EnterPage(const std::string& page)
{
    auto enc = pageEncoders.find(page);
    {
        std::lock_guard<std::mutex> lock(EVENTS->STATE_MTX);
        if (enc != pageEncoders.end()) {
            EVENTS->incrEncoder = enc->second.first;
            EVENTS->decrEncoder = enc->second.second;
        } else if (page == "MAIN") {
            EVENTS->incrEncoder = "NM_Next_NodeSet";
            EVENTS->decrEncoder = "NM_Prev_NodeSet";
        }
    }
    menu_selections = EVENTS->MenuEntries(page);
    menu_offset = 0;
}

void GUI::PushPage(const std::string& page, const std::string& incr, const std::string& decr)
{
    if (!EVENTS)
        return;
    pageEncoders[page] = {incr, decr};
    {
        std::lock_guard<std::mutex> lock(EVENTS->STATE_MTX);
        EVENTS->state.push_back(page);
    }
    EnterPage(page);
}

void GUI::PopPage()
{
    if (!EVENTS)
        return;
    std::string page;
    {
        std::lock_guard<std::mutex> lock(EVENTS->STATE_MTX);
        if (EVENTS->state.size() > 1)
            EVENTS->state.pop_back();
        page = EVENTS->state.back();
    }
    EnterPage(page);
}

void GUI::ExitToMain()
{
    if (!EVENTS)
        return;
    {
        std::lock_guard<std::mutex> lock(EVENTS->STATE_MTX);
        EVENTS->state.assign(1, "MAIN");
    }
    EnterPage("MAIN");
}

void GUI::Init()
{
    if (!EVENTS)
        return;
    EVENTS->AddFunc("Main_ExitTo", [this] { ExitToMain(); }, 1);
    EVENTS->AddFunc("SDCARD_Inserted_Rst_Callback", [this] { EVENTS->ExitForRestart(); }, 1);
}

