// The two card functions of the system page: "SYSTEM_SetupSDCard" creates the card's fixed
// folder layout where it is missing, "SYSTEM_FormatSDCard" formats a card the system does not
// recognise, creates the layout and writes the card's version file. Both report their outcome
// as menu messages and run on the thread of their caller (the main thread, from the system
// page's process queue; the question's answer comes through the panel keys, also there).
//
// A format erases the card, so it is refused for a card the system uses, a card device that
// is absent, mounted anywhere but the card folder or holding the running system, not mounted
// for any reason but mount's words for a card without a file system (or one it could not
// read), or whose mount the system undid as it was made, at two looks in a row (the card
// mounts, so nothing says it needs a format), and it only starts after the user answered the
// question that says everything on the card is lost ("SYSTEM_FormatSDCard_Callback"), and only
// on the card the question was asked about. Every step is checked: a step that fails stops the
// format with a warning that says whether the card was erased, and the card flags are left as
// they were. The card erased always gets its layout and version file: the card gate lets the
// format's own thread lay out the card it erased (CardWriteGate::Format), though the program's
// other files stay held, and the format's own mount is made again where the system undoes it.
#pragma once

#include <functional>
#include <string>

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
    // file, impossible to make or impossible to read; "" where no card is in or the card is
    // usable.
    std::string problem;
    // What mends it: the format where the card itself is wrong, else the set-up step of the
    // machine that mount's words point at.
    std::string remedy;
    // Not mounted for a reason no format mends: anything but mount's words for a card without
    // a file system it can mount or for a card it could not read. The format refuses such a
    // card.
    bool notMountable = false;
    // Not mounted because mount could not read it (an I/O error of the card or its reader), or
    // mounted with its performances folder impossible to read: neither a wrong format nor, but
    // for `refusedToUser`, the machine's set-up.
    bool unreadable = false;
    // Mounted, but its performances folder refuses the program's user: the mount's options,
    // which a format keeps, so the format refuses such a card.
    bool refusedToUser = false;
};
// Why a card the kernel took as read-only takes no write, and what may mend it. The kernel
// decides as the card goes in: on a slot that reads the lock switch, from the switch; on any
// slot, from the card itself (its write protection, or a worn card that turned read-only).
// The instrument's slot does not read the switch, so there only the card is the cause.
extern const char* const kCardReadOnly;
extern const char* const kCardReadOnlyRemedy;
// The one stderr line for such a card, read but never written: "the SD card <device> is
// read-only, saving is disabled: <kCardReadOnly>; <kCardReadOnlyRemedy>".
void WarnCardReadOnly();
// Asked after SDCardExists said no; it only looks. The panel says only whether the card is
// read-only, not mountable, unreadable or not a proper FAT32 card, and that saving is disabled;
// the journal gets this.
UnusableCard UnusableCardNow();

// Called at the end of a successful format (on the formatting thread). Start-up points it at
// the card flags the menu watches, so the menu reacts as to a newly inserted card; empty, it
// does nothing.
extern std::function<void()> cardFormatted;
