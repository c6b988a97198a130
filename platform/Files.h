// Whole-file helpers every layer uses: the atomic write (temporary file, sync, rename, folder
// sync), making and syncing folders on the card, and the whole-file read.
#pragma once

#include <string>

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

// Both resolve the file's folder once: they open it, check that it is on the card (where the
// file is under the card: CardWriteGate::Landed), make the temporary file in it, check that
// file by its own open descriptor, sync it, rename it within that folder and sync the folder.
// A mount that comes or goes at the card folder meanwhile never makes a later step act on
// another folder than the one checked: a temporary file found off the card is removed through
// the folder it was made in, also where a mount covers that folder by then.

// The moments of a write where the card's mount may go or come back unasked: after the gate
// let it through (before its folder is opened) and after the temporary file's bytes are
// written (before that file is checked). Tests act there through SetWriteStepHook.
enum class WriteStep { Passed, Written };
// Called at each WriteStep of every WriteFileAtomic and WriteNewFileAtomic on any thread;
// null: nothing. Tests only.
void SetWriteStepHook(void (*hook)(WriteStep));

#include <cstddef>
#include <functional>
#include <vector>

// Puts `folder`'s entries (a rename, a file or folder made in it) on the card. False, with
// the system's reason in `why`, when it cannot be opened or synced.
bool SyncFolder(const std::string& folder, std::string* why = nullptr);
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
