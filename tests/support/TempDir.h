// A temporary folder for one test: created unique in the temporary folder (TMPDIR), removed with everything in it
// when the object goes away. It can point PATHS() into itself (installation, card and sim
// output folders), and puts the previous paths back at the end.
#pragma once

#include "platform/Paths.h"

#include <string>
#include <sys/types.h>

class TempDir {
public:
    std::string path;

    explicit TempDir(const std::string& prefix = "lumagen-test");
    // The same in `parent` instead of the temporary folder (one another user can reach).
    TempDir(const std::string& prefix, const std::string& parent);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // "<path>/<relative>"
    std::string Sub(const std::string& relative) const;
    // Writes a file (parents created) and returns its full path.
    std::string Write(const std::string& relative, const std::string& content) const;
    // The whole content of a file ("" when it cannot be read).
    std::string Read(const std::string& relative) const;
    bool Exists(const std::string& relative) const;

    // Points PATHS() at "<path>/base", "<path>/sdcard" and "<path>/sim_out" (each created;
    // the card folder only when `createCard`, since the simulator, fresh or reset, takes a
    // card folder there at its first look for the card in the slot, mounted). The old paths
    // come back at destruction.
    void PointPaths(bool createCard = true);
    // Points PATHS().simOut alone at "<path>/sim_out", for tests whose code logs through the
    // simulator (commands, GPIO, frames) but needs no installation or card of its own:
    // without it the logs go to "sim_out" in the folder the program started in, which every
    // run of a build folder shares.
    void PointSimOut();
    // Remembers the current PATHS() to put back at destruction, for tests that point the
    // paths elsewhere themselves.
    void KeepPaths();
    // Copies the bundled installation folder into "<path>/base" (PointPaths first).
    void CopyBundledBase() const;
    // Removes the folder now (the destructor does it otherwise), for a folder that lives to
    // the end of the program. Only the process that made it removes it: a death test's child
    // ends through exit() and would take its parent's folder with it.
    void Remove();

private:
    pid_t owner;
    bool pointed = false;
    Paths saved;
};
