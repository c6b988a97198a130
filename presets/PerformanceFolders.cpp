#include "presets/PerformanceFolders.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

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
    const std::string from = Resolve(root, source, error);
    const std::string to = from.empty() ? std::string() : Resolve(root, destination, error);
    if (from.empty() || to.empty())
        return false;
    if (from == to) {
        error = "a performance cannot take its own settings";
        return false;
    }
    const fs::path config = fs::path(to) / "config";
    const fs::path fresh = fs::path(to) / "config.new";
    const fs::path old = fs::path(to) / "config.old";
    std::error_code ec;
    fs::remove_all(fresh, ec);
    fs::remove_all(old, ec);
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
    if (ok && fs::exists(config, ec)) {
        fs::rename(config, old, ec);
        if (ec) {
            error = "cannot set aside " + config.string() + ": " + ec.message();
            ok = false;
        }
    }
    if (ok) {
        fs::rename(fresh, config, ec);
        if (ec) {
            error = "cannot put " + fresh.string() + " in place: " + ec.message();
            std::error_code back;
            fs::rename(old, config, back);
            ok = false;
        }
    }
    std::error_code ignored;
    if (!ok) {
        fs::remove_all(fresh, ignored);
        return false;
    }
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
    const std::string folder = Resolve(root, name, error);
    if (folder.empty())
        return false;
    // remove_all takes links inside the folder as links.
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (ec) {
        error = "cannot delete " + folder + ": " + ec.message();
        return false;
    }
    return true;
}
