/*
 * Holds the global menu object and its page changes. Push, pop and exit each alter the page stack
 * under STATE_MTX, release it, then call EnterPage, which brings the encoder functions and soft
 * keys in line with the new top page. A separate check turns a long key hold on the root page into
 * a node lock.
 */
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

GUI::GUI()
{
    InitDefaults();
}

GUI::~GUI()
{
    UnwatchCardWrites();
}

// ------------------------------------------------------------------------ hold-to-lock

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
        // For a press at second 100, second 101 gives 1 and does nothing; 102 gives 2 and locks.
        if (n->lock.load() == 0 && nowSeconds - start > 1) {
            n->lock = 1;
            n->selected = 0;
            n->startTime = 0;
        }
    }
}

// ------------------------------------------------------------------------ pages

void GUI::EnterPage(const std::string& page)
{
    // The pair kept from the last push restores the encoder on the way back; without one, a page
    // other than MAIN leaves the names unchanged.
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
        // EnterPage locks this non-recursive mutex again, so the scope must end first.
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
        // The bottom page stays, so back() has a page to read.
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


