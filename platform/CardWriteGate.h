// The one gate every change to a file or folder on the card passes: a write, a removal, a
// folder made, a rename. The program reads its card files at start and keeps them in memory;
// a card pulled and put in again (another card, or the same one, which may have been changed
// elsewhere meanwhile) must never get that memory written over its own files. So a change
// under the card root goes ahead only while the card in the slot is the insertion the
// program read (Platform::CardInsertion), a card is in, its lock (write-protect) switch is
// off (Platform::CardWriteProtected: the write would only fail, and the switch is the cause
// the player can mend), saving is not disabled, and the card's own mount is the one the card
// folder shows (Platform::CardFolderMountsSeen). A write into the card folder while the card's
// mount is gone (the system undid it, or a pull and put-back took it) would land in the bare
// mount point: on the system's own disk, hidden once the card is mounted over it. So a writer
// that finds the mount gone with the card in has the card check mount it again first (the
// restorer the card check installs, run under the card's own lock as its looks are), and the
// change is refused only where the mount is still not there. And as the mount may still go
// between the gate and the write, a writer asks Landed of what it wrote before it calls it
// saved. Paths outside the card (the installation, the simulator's output, /tmp) always pass.
//
// The platform is the lowest layer, so the upper layers tell the gate what it must know: the
// start-up tells it the insertion it read (CardRead), the menu installs the question of
// whether saving is disabled and a listener that shows each refusal on the panel.
//
// Threads: every function may be called from any thread. The query and the listener are
// called without the gate's lock held, on the thread of the refused write.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class CardWriteGate {
public:
    // A refused change: the path, why ("no SD card", "the SD card was changed since its files
    // were read", "the SD card was put in after the start", "the SD card was put in after the
    // start, whose card could not be used", "the SD card was changed during its format",
    // "the SD card is read-only", "saving is disabled").
    struct Refused {
        std::string path;
        std::string why;
    };
    // The reason given for a card the kernel took as read-only.
    static const char* const kReadOnly;
    // The reason given where the card's own mount is not at the card folder.
    static const char* const kNotMounted;

    // The program has read its card files from `insertion` (0: no card was in). Until this is
    // first told, only the saving-disabled question applies (a program that never read a card).
    // `filesRead` false: that card was in but could not be used, so none of its files were
    // read; the start learns it only after the card was prepared, and tells it again then, so
    // that a card put in later is not said to be changed since its files were read.
    static void CardRead(uint64_t insertion, bool filesRead = true);
    // Whether saving is disabled now; null: never.
    static void SetSavingDisabledQuery(std::function<bool()> query);
    // What the installed query answers now (false without one).
    static bool SavingDisabled();
    // Mounts the card again where its own mount went while it stayed in, as the card check's
    // look does (the card check installs it; it does nothing on a thread inside the card check
    // already). Kept across Reset: it is the card check's, not a test's.
    static void SetMountRestorer(void (*restorer)());
    // Told every refusal after its warning; null: nobody.
    static void SetRefusalListener(std::function<void(const Refused&)> listener);

    // "" when `path` may be changed now; else why not. Says nothing: for a caller that skips
    // preparatory work (a folder for a file) and lets the change itself be refused.
    static std::string Refusal(const std::string& path);
    // True when `path` may be changed now. Else warns once "<path> not <done>: <why>" and tells
    // the listener. `done` is what the change would have done: "written", "removed",
    // "created", "renamed".
    static bool Pass(const std::string& path, const char* done = "written");

    // What an operation on the card begins with, before it looks at the card folder to decide
    // what it changes there (a free number or name, whether a file is there or reads, a
    // listing, a folder's path): with the card's mount gone, the folder is the bare mount point,
    // and what it shows there is not the card. So the operation has the card's own mount made
    // sure first, as Pass does (mounted again by the card check where it went with the card
    // in), and looks only where this answers true; else Pass's line and listener have said why,
    // naming `path` (what the operation would change: the file, or a pattern of the names it
    // picks among) and `done`. The change itself still passes Pass: the mount may go again.
    static bool Begin(const std::string& path, const char* done = "written");

    // Whether the open file or folder `fd`, made at `path` (or the folder a write of `path` makes
    // its file in), is on the card's own file system, where `path` is under the card (else true). Where it is not (the card's mount went after
    // the gate let the change through), warns "<path> not <done>: the SD card is not mounted"
    // and tells the listener, as Pass does; the caller removes what it made and calls nothing
    // saved.
    static bool Landed(int fd, const std::string& path, const char* done = "written");

    // Whether `path` is the card root or below it (the path as given and with links resolved).
    static bool UnderCard(const std::string& path);

    // A format the player confirmed, from the erase to the version file: while one lives, the
    // changes its own thread makes under the card go ahead whenever the card it was opened on
    // (`insertion`) is in the slot, whatever card the program read and whether saving is
    // disabled. The fixed layout and the version file carry nothing the program read from a
    // card, and a card erased must never be left without them. Any other thread is held as
    // ever; a card swapped meanwhile is held too, and such a refusal is only warned on
    // stderr, not told to the listener: the format says once what became of the card.
    class Format {
    public:
        explicit Format(uint64_t insertion);
        ~Format();
        Format(const Format&) = delete;
        Format& operator=(const Format&) = delete;

    private:
        uint64_t outer;
    };

    // Forgets the read insertion, the query and the listener (tests).
    static void Reset();
};
