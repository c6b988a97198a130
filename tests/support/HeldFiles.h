// The files a process holds, open (/proc/<pid>/fd) or mapped (/proc/<pid>/maps): for the
// tests that a pulled card's files are held by no process of the program, since the system
// cannot unmount a card while one is.
#pragma once

#include <set>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

// A file as the kernel knows it, whatever its folder is renamed to: device and inode.
using FileIdentity = std::pair<dev_t, ino_t>;

// The identities of the regular files below `folder`.
std::set<FileIdentity> IdentitiesBelow(const std::string& folder);

// What process `pid` holds that is one of `ids` or lies below one of `folders`: one line for
// each open file ("<pid> fd <n>: <path>") and each mapping ("<pid> map: <maps line>").
std::vector<std::string> FilesHeld(pid_t pid, const std::set<FileIdentity>& ids,
                                   const std::vector<std::string>& folders);
