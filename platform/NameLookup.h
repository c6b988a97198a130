// Looks at names on a file system that may not answer: a search for a free name (a new
// performance's folder, a capture's number) and the card check's look at a folder. A name the
// system cannot look up (a folder whose permissions leave the program's user out, a card that
// answers with an I/O error) is neither free nor taken: a search that meets one ends there,
// with the system's words, instead of taking the name or going on to the next one forever.
#pragma once

#include <functional>
#include <string>

enum class NameLookup { Free, Taken, Unknown };

// What is at `name` in the open folder `folder` (AT_FDCWD: `name` is a path), a link not
// followed: nothing (Free), something (Taken; `isFolder` tells a folder), or no answer
// (Unknown, with the name and the system's words in `why`: "<name>: Permission denied").
NameLookup LookUpNameIn(int folder, const std::string& name, std::string* why = nullptr, bool* isFolder = nullptr);
// The same for a path.
NameLookup LookUpName(const std::string& path, std::string* why = nullptr, bool* isFolder = nullptr);

// The first number from `from` to `last` that `look` finds free. A number `look` cannot look
// up ends the search: 0, with what `look` said in `why`. 0 with `why` cleared where every
// number up to `last` is taken.
int FirstFreeNumber(int from, int last, const std::function<NameLookup(int n, std::string* why)>& look,
                    std::string* why);

// Why the folder `folder` cannot be listed and searched: 0 where it can, else the system's
// error (errno). It is opened, its listing read and one name looked up in it (the first it lists, or
// one that is not there): a folder that shows as a folder may still refuse each of these to
// the program's user, and a failing card may answer any of them with an I/O error. Never
// blocks.
int FolderSearchError(const std::string& folder);
