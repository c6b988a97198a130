#include "presets/PerformanceFolders.h"

#include "platform/CardWriteGate.h"
#include "platform/Files.h"
#include "platform/Log.h"

#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

std::function<bool(const std::string&)> PerformanceFolders::stopAfter;

namespace {

// The names a delete and a settings copy give their folders while they work. Recover acts
// on these alone: a player's backups on a computer ("config.old", a ".deleting-x" folder)
// are never taken for one of ours.
const char* const kAsidePrefix = ".lumagen-deleting-";
const char* const kConfigCopy = ".lumagen-config-copy";    // a copy being made
const char* const kConfigReady = ".lumagen-config-ready";  // a whole copy, to be swapped in
const char* const kConfigOld = ".lumagen-config-old";      // the configuration it replaces

// Renames `from` to `to` in the same folder and puts the folder on the card before the next
// step counts on the new name: on the card's FAT a rename can otherwise stay in memory.
void RenameSynced(const fs::path& from, const fs::path& to, std::error_code& ec)
{
    fs::rename(from, to, ec);
    if (!ec && !SyncFolder(to.parent_path().string()))
        ec = std::make_error_code(std::errc::io_error);
}

bool StopAfter(const char* step)
{
    return PerformanceFolders::stopAfter && PerformanceFolders::stopAfter(step);
}

bool PathPresent(const fs::path& p)
{
    std::error_code ec;
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// Only a folder can be one the program made; a file or a link of the same name is left.
bool OwnFolder(const fs::path& p)
{
    std::error_code ec;
    return fs::symlink_status(p, ec).type() == fs::file_type::directory && !ec;
}

void RemoveLeftover(const fs::path& p, const char* what)
{
    std::error_code ec;
    fs::remove_all(p, ec);
    if (ec)
        LogWarning("cannot remove %s %s (%s)", what, p.string().c_str(), ec.message().c_str());
    else
        LogWarning("removed %s %s", what, p.string().c_str());
}

// Brings `folder`'s configuration back to one whole "config": a partial copy goes, a whole
// one is swapped in, an old folder set aside comes back when nothing replaced it, and is
// removed otherwise. Every step is logged: it changes the player's files.
void RecoverConfig(const fs::path& folder)
{
    const fs::path config = folder / "config", fresh = folder / kConfigCopy, ready = folder / kConfigReady,
                   old = folder / kConfigOld;
    std::error_code ec;
    if (OwnFolder(fresh))
        RemoveLeftover(fresh, "the unfinished settings copy");
    if (OwnFolder(ready)) {
        if (PathPresent(config) && !PathPresent(old)) {
            RenameSynced(config, old, ec);
            if (ec) {
                LogWarning("cannot set aside %s (%s)", config.string().c_str(), ec.message().c_str());
                return;
            }
        }
        if (!PathPresent(config)) {
            RenameSynced(ready, config, ec);
            if (ec) {
                LogWarning("cannot put %s in place (%s)", ready.string().c_str(), ec.message().c_str());
                return;
            }
            LogWarning("finished the settings copy into %s cut short", config.string().c_str());
        }
    }
    if (OwnFolder(old)) {
        if (PathPresent(config)) {
            RemoveLeftover(old, "the settings replaced by a copy,");
        } else {
            RenameSynced(old, config, ec);
            if (ec)
                LogWarning("cannot put back %s (%s)", old.string().c_str(), ec.message().c_str());
            else
                LogWarning("put back the settings of %s a copy had set aside", config.string().c_str());
        }
    }
}

bool Hidden(const fs::path& p)
{
    const std::string n = p.filename().string();
    return !n.empty() && n[0] == '.';
}

// Copies `from` (a folder) into the new folder `to`, links as links, skipping dot entries at
// the top level.
bool CopyTree(const fs::path& from, const fs::path& to, std::string& error)
{
    std::error_code ec;
    fs::create_directory(to, ec);
    if (ec) {
        error = "cannot create " + to.string() + ": " + ec.message();
        return false;
    }
    if (!fs::exists(from, ec))
        return true;  // an empty configuration
    for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
        if (Hidden(it->path()))
            continue;
        fs::copy(it->path(), to / it->path().filename(),
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
        if (ec) {
            error = "cannot copy " + it->path().string() + ": " + ec.message();
            return false;
        }
    }
    if (ec) {
        error = "cannot read " + from.string() + ": " + ec.message();
        return false;
    }
    return true;
}

}  // namespace

bool PerformanceFolders::IsCatalogueName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

std::string PerformanceFolders::Resolve(const std::string& root, const std::string& name, std::string& error)
{
    if (!IsCatalogueName(name)) {
        error = "\"" + name + "\" is not a performance name";
        return std::string();
    }
    std::error_code ec;
    const fs::path base = fs::canonical(root, ec);
    if (ec) {
        error = "no performances folder " + root;
        return std::string();
    }
    if (fs::is_symlink(base / name, ec)) {
        error = (base / name).string() + " is a link, not a performance folder";
        return std::string();
    }
    const fs::path target = fs::canonical(base / name, ec);
    if (ec || !fs::is_directory(target, ec)) {
        error = "no performance folder " + (base / name).string();
        return std::string();
    }
    if (target.parent_path() != base) {
        error = (base / name).string() + " leads outside the performances folder";
        return std::string();
    }
    return target.string();
}

bool PerformanceFolders::CopyConfig(const std::string& root, const std::string& source, const std::string& destination,
                                    std::string& error)
{
    // The folders are resolved on the card, its mount made sure first: at the bare mount point
    // there is no performances folder.
    if (IsCatalogueName(source) && IsCatalogueName(destination) &&
        !CardWriteGate::Begin(root + "/" + destination + "/config")) {
        error.clear();
        return false;
    }
    const std::string from = Resolve(root, source, error);
    const std::string to = from.empty() ? std::string() : Resolve(root, destination, error);
    if (from.empty() || to.empty())
        return false;
    if (from == to) {
        error = "a performance cannot take its own settings";
        return false;
    }
    if (!CardWriteGate::Pass(to + "/config")) {
        error.clear();
        return false;
    }
    const fs::path config = fs::path(to) / "config";
    const fs::path fresh = fs::path(to) / kConfigCopy;
    const fs::path ready = fs::path(to) / kConfigReady;
    const fs::path old = fs::path(to) / kConfigOld;
    // What an earlier copy left: settled first, so the folders below are free.
    RecoverConfig(to);
    std::error_code ec;
    bool ok = CopyTree(fs::path(from) / "config", fresh, error);
    // The destination's own dot entries stay with it.
    if (ok && fs::is_directory(config, ec))
        for (fs::directory_iterator it(config, ec), end; ok && !ec && it != end; it.increment(ec))
            if (Hidden(it->path())) {
                fs::copy(it->path(), fresh / it->path().filename(),
                         fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
                if (ec) {
                    error = "cannot keep " + it->path().string() + ": " + ec.message();
                    ok = false;
                }
            }
    if (!ok) {
        std::error_code ignored;
        fs::remove_all(fresh, ignored);
        return false;
    }
    if (StopAfter("copy: copied"))
        return false;
    // From here on the copy is whole: a restart finishes the swap (RecoverConfig). Its files
    // are on the card before its name says so.
    std::string unsynced;
    if (!SyncTree(fresh.string(), &unsynced)) {
        error = "cannot sync " + fresh.string() + ": " + unsynced;
        std::error_code ignored;
        fs::remove_all(fresh, ignored);
        return false;
    }
    RenameSynced(fresh, ready, ec);
    if (ec) {
        error = "cannot mark " + fresh.string() + " whole: " + ec.message();
        std::error_code ignored;
        fs::remove_all(fresh, ignored);
        return false;
    }
    if (StopAfter("copy: ready"))
        return false;
    if (fs::exists(config, ec)) {
        RenameSynced(config, old, ec);
        if (ec) {
            error = "cannot set aside " + config.string() + ": " + ec.message();
            std::error_code ignored;
            fs::remove_all(ready, ignored);
            return false;
        }
    }
    if (StopAfter("copy: old aside"))
        return false;
    RenameSynced(ready, config, ec);
    if (ec) {
        error = "cannot put " + ready.string() + " in place: " + ec.message();
        std::error_code back;
        RenameSynced(old, config, back);
        fs::remove_all(ready, back);
        return false;
    }
    if (StopAfter("copy: swapped"))
        return false;
    std::error_code ignored;
    fs::remove_all(old, ignored);
    return true;
}

bool PerformanceFolders::Remove(const std::string& root, const std::string& name, const std::string& loaded,
                                std::string& error)
{
    if (name == loaded) {
        error = "the open performance " + name + " is not deleted";
        return false;
    }
    // Resolved on the card, as a copy's folders are.
    if (IsCatalogueName(name) && !CardWriteGate::Begin(root + "/" + name, "removed")) {
        error.clear();
        return false;
    }
    const std::string folder = Resolve(root, name, error);
    if (folder.empty())
        return false;
    if (!CardWriteGate::Pass(folder, "removed")) {
        error.clear();
        return false;
    }
    // One rename takes the whole performance out of the catalogue; what follows only frees
    // the space, and a restart finishes it (Recover).
    const fs::path aside = fs::path(folder).parent_path() / (kAsidePrefix + fs::path(folder).filename().string());
    std::error_code ec;
    if (PathPresent(aside))
        fs::remove_all(aside, ec);
    if (!ec)
        RenameSynced(folder, aside, ec);
    if (ec) {
        error = "cannot delete " + folder + ": " + ec.message();
        return false;
    }
    if (StopAfter("delete: aside"))
        return false;
    // remove_all takes links inside the folder as links.
    fs::remove_all(aside, ec);
    if (ec)
        LogWarning("the deleted performance %s is out of the catalogue, but %s could not be removed yet (%s)",
                   name.c_str(), aside.string().c_str(), ec.message().c_str());
    return true;
}

void PerformanceFolders::Recover(const std::string& root)
{
    // What is left on a card the program may not change stays for the program that reads it.
    if (!CardWriteGate::Refusal(root).empty())
        return;
    std::error_code ec;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
    for (const fs::path& p : entries) {
        const std::string n = p.filename().string();
        std::error_code e;
        if (n.rfind(kAsidePrefix, 0) == 0 && OwnFolder(p)) {
            RemoveLeftover(p, "the rest of a deleted performance,");
        } else if (IsCatalogueName(n) && !fs::is_symlink(p, e) && fs::is_directory(p, e)) {
            RecoverConfig(p);
        }
    }
}
