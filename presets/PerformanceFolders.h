// Whole-folder operations on the performances of the card: copying one performance's
// configuration into another and deleting a performance. Names come from the catalogue
// (one folder name, no "/", not "." or ".."), and every path is checked to lie directly in the
// performances folder after resolving links, so a folder named by the card never reaches
// outside it. Links inside a folder are copied and removed as links, never followed.
//
// A kill at any point leaves each performance whole or gone: a deleted performance is first
// renamed aside in one step to a name the catalogue never lists (".lumagen-deleting-<name>")
// and only then removed; a configuration copy is made in ".lumagen-config-copy", renamed
// ".lumagen-config-ready" once whole, and swapped in for "config" by two renames (the old one
// going to ".lumagen-config-old"). Recover, run at start, removes what a delete left aside and
// finishes or undoes a swap that was cut short, saying so on stderr. It knows these folders by
// their names, which no player gives by accident: a player's backups ("config.old",
// "config.new", a ".deleting-x" folder or file) are never touched.
//
// Threads: main thread (the menu's jobs, with the node master's layout lock held; Recover
// while the preset system is built).
#pragma once

#include <functional>
#include <string>

class PerformanceFolders {
public:
    // A name the catalogue may hold: not empty, no "/", not "." or "..".
    static bool IsCatalogueName(const std::string& name);
    // The canonical path of performance `name` when it is a folder directly in `root`; ""
    // otherwise (with the reason in `error`).
    static std::string Resolve(const std::string& root, const std::string& name, std::string& error);
    // Replaces the "config" folder of `destination` by a copy of the one of `source` (both
    // catalogue names, not the same). Entries whose names begin with a dot are left alone: the
    // destination keeps its own and the source's are not copied. The copy is made in
    // ".lumagen-config-copy" and swapped in; on any failure the old folder stays and false is returned.
    // `error` says why, except where the card gate held the change back: it is left empty then,
    // as the gate has said why, naming the folder (the same for Remove).
    static bool CopyConfig(const std::string& root, const std::string& source, const std::string& destination,
                           std::string& error);
    // Removes performance `name` with everything in it; never `loaded`.
    static bool Remove(const std::string& root, const std::string& name, const std::string& loaded,
                       std::string& error);
    // Removes the folders deletes left aside in `root` and brings every performance's "config"
    // back to one whole folder (see above).
    static void Recover(const std::string& root);

    // Asked after each step of a delete or a copy ("delete: aside", "copy: copied",
    // "copy: ready", "copy: old aside", "copy: swapped"); true stops the operation there, as a
    // kill would, so tests can check what a restart finds. Null: every step runs.
    static std::function<bool(const std::string& step)> stopAfter;
};
