// Whole-file helpers every layer uses: the atomic write (temporary file, sync, rename, folder
// sync), making and syncing folders on the card, and the whole-file read.
#pragma once

#include <string>

#include "platform/FileHandle.h"

// Writes `data` to `path` through a temporary file in the same folder, synced, renamed over
// the old file, and the folder synced: when it answers true the new file survives a power
// cut. False when anything fails; the old file is then untouched, except when only the
// folder's sync failed (said on stderr): the new file may be in place but is not known to be
// on the card, and the caller must not call it saved. Leftovers of earlier writes of the same
// file that were cut short ("<file>.tmp<pid>_<n>") are removed first, each said on stderr;
// other names in the folder are never touched.
// `refused`, when given, is set when the card gate held the write back (CardWriteGate::Pass):
// the gate has said why, naming the file, on stderr and to the panel, so the caller adds no
// line of its own; it is cleared for any other outcome. So it is where the written file is found
// off the card's own file system (CardWriteGate::Landed: the card's mount went after the gate):
// the file is removed and the gate has said so. `why`, when given, gets the system's words for
// a failed step (a full card: "No space left on device").
bool WriteFileAtomic(const std::string& path, const std::string& data, bool* refused = nullptr,
                     std::string* why = nullptr);

// The same for a file that must be new (a capture, a new preset's file): the rename never
// replaces a file of that name, also one made there since the caller chose the name. Where
// one is there, nothing is written, nothing is said, `taken` is set and false is answered:
// the caller takes another name, or says why it cannot. `taken` is cleared otherwise.
bool WriteNewFileAtomic(const std::string& path, const std::string& data, bool* taken, bool* refused = nullptr,
                        std::string* why = nullptr);

// Both resolve the file's folder once (OpenFolderOnCard): they open it, check that it is on the
// card, make the temporary file in it, check that file by its own open descriptor, sync it,
// rename it within that folder and sync the folder. A mount that comes or goes at the card
// folder meanwhile never makes a later step act on another folder than the one checked: a
// temporary file found off the card is removed through the folder it was made in, also where a
// mount covers that folder by then.

// The moments of a change on the card where the card's mount may go or come back unasked:
//  Passed   a write: the gate let it through; its folder is not opened yet.
//  Written  a write: the temporary file's bytes are written; that file is not checked yet.
//  Checked  a write: the temporary file is checked on the card and synced; not renamed yet.
//  Begun    a look before a change (XMLParser::KeepAsideIfBroken): CardWriteGate::Begin let it
//           go ahead; its folder is not opened yet, nothing is looked at.
// Tests act there through SetWriteStepHook.
enum class WriteStep { Passed, Written, Checked, Begun };
// Called at each WriteStep of every WriteFileAtomic, WriteNewFileAtomic and look through
// OpenFolderOnCard, on any thread, with the path of the file changed; null: nothing. Tests only.
void SetWriteStepHook(void (*hook)(WriteStep, const std::string& path));

// The folder a change of `path` makes its entries in (the file's parent), opened once right
// after the card gate let the change through (`step` is reported first), for every later step
// of the change to look and act in through it, never by path again: whatever mount comes or
// goes at the card folder, the change stays in the folder checked. Where the card's mount went
// after the gate, the card folder is the bare mount point: where the folder is missing there,
// the gate is asked once more (it has the card mounted again, or refuses); a folder opened off
// the card's own file system (CardWriteGate::Landed) is refused. A refusal leaves the handle
// invalid and sets `refused`: the gate has said why, naming `path` and `done`. Any other
// failure leaves it invalid with errno set ("No such file or directory" for a folder that is
// not there).
FileHandle OpenFolderOnCard(const std::string& path, const char* done, WriteStep step, bool* refused);

// Renames `from` to `to` in the open folder `folder` where nothing is at `to` (the kernel checks
// and renames in one step): false with errno EEXIST where something is. A file system that
// cannot rename so (EINVAL) is looked at first instead: only a writer of this very moment
// could come between.
bool RenameNoReplace(int folder, const char* from, const char* to);

#include <cstddef>
#include <functional>
#include <vector>

// Puts `folder`'s entries (a rename, a file or folder made in it) on the card. False, with
// the system's reason in `why`, when it cannot be opened or synced.
bool SyncFolder(const std::string& folder, std::string* why = nullptr);
// The same for a folder already open: the one a change was made in, whatever its path shows now.
bool SyncFolder(int folder, std::string* why = nullptr);
// Creates `folder` and the folders above it that are missing, syncing the parent of each one
// made, so a file written into it afterwards is found after a power cut. False with the
// reason in `why` and, in `failed`, the folder that could not be made (`folder` itself or one
// above it). Each folder is opened in the one above it, once: a folder made under the card
// folder that is not on the card's own file system (its mount went: the folder is in the bare
// mount point) is removed again through the folder it was made in, wherever the path leads by
// then, and refused (CardWriteGate::Landed), so no folder is ever left at a card folder the card
// is not at.
bool MakeFolders(const std::string& folder, std::string* why = nullptr, std::string* failed = nullptr);
// Makes `folder`, which must be new, in a parent that is there: where anything of that name is
// there (also one made since the caller chose the name), nothing is made, `taken` is set and
// false answered, nothing said. Else as MakeFolders: the parent synced, a folder found off the
// card removed again and refused, the reason in `why`.
bool MakeNewFolder(const std::string& folder, bool* taken, std::string* why = nullptr);
// Syncs every file and folder under `folder` and the folder itself (or the file `folder`
// names): what a copy made, before it is renamed into place or its source removed.
bool SyncTree(const std::string& folder, std::string* why = nullptr);

// Removes, in `folder`, the regular files named "<target>.tmp<pid>_<count>" exactly, for a
// target that `targets` accepts, that their writer left: a process that no longer runs, one
// that runs but is another program (after a power cut the number belonged to the boot
// before), or one with this process's number that this process is not writing now (an
// earlier process that had the number). Only what a running instance of this program may be
// writing is kept, and every other name. The names removed.
std::vector<std::string> RemoveWriteLeftoversOf(const std::string& folder,
                                                const std::function<bool(const std::string& target)>& targets);

// The largest file ReadWholeFile reads unless told otherwise.
constexpr size_t kMaxReadBytes = 64u << 20;

// Reads the whole content of a (small) file into `out`. False when it cannot be opened or
// read: only regular files are read (a folder, a FIFO or a device in its place reads as no
// file and never blocks), a read error of the card reads as no file, and nothing throws.
// A file larger than `maxBytes` is refused with a warning before it is read.
bool ReadWholeFile(const std::string& path, std::string& out, size_t maxBytes = kMaxReadBytes);

// What ReadFileIn found.
enum class FileRead {
    Read,        // its whole content is in `out`
    Missing,     // nothing of that name (or a link to nothing)
    NotRegular,  // a folder, a FIFO, a device or a socket: not opened for reading, never waited on
    TooLarge,    // more than `maxBytes`: not read
    Failed,      // there, but it would not open or read (a permission refused, a read error of the card)
};
// Reads the file `name` of the open folder `folder` (AT_FDCWD: `name` is a path), links
// followed as a path's are, into `out` (cleared first). Says nothing.
FileRead ReadFileIn(int folder, const std::string& name, std::string& out, size_t maxBytes = kMaxReadBytes);

// True when `path` is a regular file of at most `maxBytes`; a larger one gets a warning, or,
// with `tooLarge`, the reason there instead (a reader that ends the program with one line).
// Readers that open files themselves ask this first.
bool ReadableRegularFile(const std::string& path, size_t maxBytes = kMaxReadBytes, std::string* tooLarge = nullptr);

// What a file that is there but is no regular file (a FIFO, a device, a socket, a folder) is
// refused with.
extern const char* const kNotARegularFile;

// True when something is at `path` (links followed) that is not a regular file. Opening a
// FIFO waits for a writer and a device may act on being opened: every file a node reads or
// hands to a companion is asked this first. A path with nothing behind it answers false (its
// reader reports it missing). Never blocks.
bool NotARegularFile(const std::string& path);

// Opens `path` for reading only when it is a regular file, never waiting on a FIFO; the check
// is made again on what was opened, so nothing can be swapped in between. Null when it cannot
// be opened, with `notRegular` (when given) set for one that is not a regular file.
FILE* OpenRegularFile(const std::string& path, bool* notRegular = nullptr);

// Why `path` cannot be read as a file: "" when it opens for reading and is a regular file,
// else the system's reason ("Permission denied", "Is a directory", "Too many levels of
// symbolic links", "No such file or directory", or "not a regular file"). `missing`, when
// given, tells a path with no file behind it (nothing there, or a link to nothing) from one
// that is there but cannot be read. Never blocks, even on a FIFO.
std::string CannotReadReason(const std::string& path, bool* missing = nullptr);
