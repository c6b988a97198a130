// The two card functions of the system page: "SYSTEM_SetupSDCard" creates the card's fixed
// folder layout where it is missing, "SYSTEM_FormatSDCard" formats a card the system does not
// recognise, creates the layout and writes the card's version file. Both report their outcome
// as menu messages and run on the thread of their caller (the main thread, from the system
// page's process queue; the question's answer comes through the panel keys, also there).
//
// A format erases the card, so it is refused for a card the system uses, a card device that
// is absent, mounted anywhere but the card folder or holding the running system, not mounted
// for any reason but mount's words for a card without a file system (or one it could not
// read), and it only starts after the user answered the question that says everything on the
// card is lost ("SYSTEM_FormatSDCard_Callback"), and only on the card the question was asked
// about. Every step is checked: a step that fails stops the format with a warning that says
// whether the card was erased, and the card flags are left as they were. The card erased
// always gets its layout and version file: the card gate lets the format's own thread lay out
// the card it erased (CardWriteGate::Format), though the program's other files stay held.
#pragma once

#include <functional>
#include <string>
#include <vector>

void SetupSDCardDirectories();
// Checks the card and asks the question; formats nothing itself.
void FormatSDCard();
// The question's FORMAT answer: the card in the slot must be the very insertion the question
// was asked about (else nothing is touched and the panel says the card changed); then the same
// checks again on that card as it is now, then the format.
void FormatSDCardConfirmed();
// Why the card device must not be formatted ("" when it may be): mounted elsewhere or
// holding the system.
std::string CardFormatRefusal();
// What keeps the program from using the card in the slot, and what mends it.
struct UnusableCard {
    // Not mounted at the card folder (in mount's own words), or its performances folder a
    // file or impossible to make; "" where no card is in or the card is usable.
    std::string problem;
    // What mends it: the format where the card itself is wrong, else the set-up step of the
    // machine that mount's words point at.
    std::string remedy;
    // Not mounted for a reason no format mends: anything but mount's words for a card without
    // a file system it can mount or for a card it could not read. The format refuses such a
    // card.
    bool notMountable = false;
    // Not mounted because mount could not read it (an I/O error of the card or its reader):
    // neither a wrong format nor the machine's set-up.
    bool unreadable = false;
    // The device the kernel gave the card in the slot where that is not the card's device
    // (Platform::CardUnderOtherName), "" else: the card is never used, only taken out and put
    // in again.
    std::string otherName = "";
};
// The panel's first two lines for a card the kernel named otherwise.
extern const std::vector<std::string> kTakeCardOut;
// Why a card whose lock switch is on takes no write, and what mends it: the kernel reads the
// switch only as the card goes in.
extern const char* const kCardLocked;
extern const char* const kCardUnlock;
// The one stderr line for a card whose lock switch is on, read but never written: "the SD
// card <device> is locked, saving is disabled: <kCardLocked>; <kCardUnlock>".
void WarnCardLocked();
// Asked after SDCardExists said no; it only looks. The panel says only whether the card is
// locked, not mountable, unreadable or not a proper FAT32 card, and that saving is disabled;
// the journal gets this.
UnusableCard UnusableCardNow();

// Called at the end of a successful format (on the formatting thread). Start-up points it at
// the card flags the menu watches, so the menu reacts as to a newly inserted card; empty, it
// does nothing.
extern std::function<void()> cardFormatted;
