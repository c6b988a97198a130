// Small utilities every part of the program uses, and the process-wide globals the
// application core owns.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Log.h"

// --- globals ---------------------------------------------------------------

// The version string printed by "-v".
extern const char version[];
// The current layout version of the SD card (written to and read from "<card>/version").
constexpr int PRESET_MAJ = 3;
constexpr int PRESET_MIN = 0;
// Output width and height (720 x 576, or 720 x 480 for NTSC); set at start-up.
extern float resw;
extern float resh;

// Width, height and size of GLB_BLACK_BUFFER: the largest output frame, 3 bytes per pixel.
constexpr int kBlackBufferWidth = 720;
constexpr int kBlackBufferHeight = 576;
constexpr int kBlackBufferSize = kBlackBufferWidth * kBlackBufferHeight * 3;
// 1,244,160 zero bytes: black RGB pixels for blanking textures. Never written.
extern const unsigned char GLB_BLACK_BUFFER[kBlackBufferSize];

// (The time-slot pointers, threads and locks of the main loop are declared with start-up.)

// --- text --------------------------------------------------------------------

// printf-style formatting into a string of any length.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Splits `s` at every occurrence of `separator`: n separators give n + 1 pieces (adjacent
// separators give an empty piece, a trailing one an empty last piece, an empty `s` one
// empty piece). An empty separator gives `s` whole.
std::vector<std::string> SplitString(const std::string& s, const std::string& separator);

// The steps an encoder count takes in a one-step function: the magnitude of a signed detent
// count ("3", "-2"; each detent of a fast turn is one step, whichever way), one for a text
// that is no count (a key's or a script's call).
int DetentSteps(const std::string& count);

// `text` with every byte that does not belong to a well-formed UTF-8 character (a stray
// continuation byte, a cut or overlong sequence, a surrogate, a code point past U+10FFFF)
// replaced by U+FFFD. File names are bytes, and Cairo refuses a text that is not UTF-8 and
// then draws nothing more on that context, ever.
std::string ValidUtf8(const std::string& text);

// Maps a node name read from an older stored file to the current name ("FBK" -> "FBK1").
std::string GLBMapNames(const std::string& name);

// --- SD card -----------------------------------------------------------------

// 1 when "<card>/performances" exists on the card and can be listed and searched, else 0 (a
// folder the program cannot read holds nothing it can use). Keeps state between calls: a newly seen
// card is mounted (once per insertion) and given its performances folder (once per
// insertion, when mounted); a card whose own mount went while it stayed in is mounted again
// (unless its mount failed); a mount at the card folder that is not the card's own (a dead
// one: a pulled card's that a file held open kept) is let go first; a pulled card is lazily
// unmounted at the first call that finds it gone (and at the first call of a run without a
// card). Each call is a look at the slot (Platform::LookAtSlot), taken before its own lock,
// which serialises the calls.
int SDCardExists();
// Whether the card in the slot has its mount pending: the last look made it and found it
// undone as it was made (the system handling the removal of a card put back late). The card
// stayed in and is not gone: the card poll tells the panel nothing new and the next look
// mounts it again.
bool SDCardMountPending();
// SDCardExists for an act that needs the card now: where a look leaves the card's mount
// pending, it looks again, which mounts it again, `looks` looks at most ("Set up SD card" and
// the format's question look twice; the start, which reads the card, a few times more).
int SDCardExistsLookingAgain(int looks = 2);
// The program's own mount and unmount of the card (a format's), which the card check must
// know of: "sudo mount" of the card (made again where the system undoes it as it is made, a
// few times at most), true where the card's own mount is then at the card folder; and "sudo
// umount -l" again while any mount is left there, true where none is, after which the card
// check leaves the card unmounted until MountSDCard.
bool MountSDCard();
bool UnmountSDCard();
// Forgets what SDCardExists remembered between calls (tests, and a restart of the model).
void ResetSDCardState();
// One poll of the card (SDCardExists) into the flags the menu watches: `exists` follows the
// card, `changed` goes up after it (so the menu never sees the change with the old value). A
// card pulled and put in again since the last poll is a change too; a look that left the card's
// mount pending (SDCardMountPending) is none. Returns what the card check answered.
int PollCardPresence(std::atomic<int>& exists, std::atomic<int>& changed);
// Which insertion of the card is in the slot now (Platform::CardInsertion): 0 for none.
uint64_t SDCardInsertion();

// The 25 standard folders of the card, card-relative, in creation order.
const std::vector<std::string>& StandardCardFolders();

// Creates "<card><relPathSD>" with its missing parents (the folder itself with permissions
// 0777) unless it exists. Without bypass it does nothing when SDCardExists reports no card.
// A full path below the card root is accepted as well; a path that would leave the card
// (a ".." component) is refused with a warning.
void CheckCreateDirectorySD(const std::string& relPathSD, int bypassSDCheck);
// Creates the folder of a card-relative file path (the part before its last '/').
void CheckCreateDirectoryTrimFileSD(const std::string& filePath);
// Creates the 25 standard folders and then `additional` (when not empty), each with
// CheckCreateDirectorySD. Without bypass it does nothing when there is no card.
void CheckCreateDirectoriesSD(const std::string& additional, int bypassSDCheck);

// --- files -------------------------------------------------------------------

// The number of entries of the folder (of any kind, "." and ".." included) whose name is at
// least as long as `ext` and ends with it; 0 when the folder cannot be opened.
int CountFilesInDir(const std::string& path, const std::string& ext);

