/*
 * Checks and carries out the card file operations both backends share, and holds the one backend
 * the process uses. A card operation turns its card-relative paths into absolute ones with
 * CardPath, asks CardWriteGate, passes a command line to Record and only then changes files, so a
 * call stopped at either check is not recorded and changes nothing. The backend sits behind a
 * function-local pointer that PLATFORM() fills at its first call and SetPlatform can replace.
 */
#include "platform/Platform.h"

#include "platform/CardWriteGate.h"
#include "platform/pi/PiPlatform.h"
#include "platform/sim/SimPlatform.h"

#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/SimScript.h"
#include "platform/Subprocess.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <unistd.h>

#ifndef LUMAGEN_DEFAULT_PLATFORM
#define LUMAGEN_DEFAULT_PLATFORM "sim"
#endif

namespace fs = std::filesystem;

// ---------------------------------------------------------------- shared rules

bool IsValidTVMode(const std::string& mode)
{
    return mode == "PAL 4:3" || mode == "NTSC 4:3" || mode == "PAL 16:9" || mode == "NTSC 16:9";
}

bool IsValidVolumeLabel(const std::string& label)
{
    if (label.empty() || label.size() > 11)
        return false;
    // The casts matter: isupper and isdigit are undefined for a negative char, which a byte above
    // 127 may be.
    for (char c : label)
        if (!(std::isupper(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '_' ||
              c == '-'))
            return false;
    return true;
}

// With no card in the slot the number list is empty, so a mount still at the folder counts as
// dead. For card numbers {A, B} and mounts {C, B}, the result is own = true, dead = 1.
Platform::CardFolderMountsNow Platform::CardFolderMountsSeen()
{
    const std::vector<uint64_t> card = CardDeviceNumbers();
    CardFolderMountsNow seen;
    for (uint64_t device : CardFolderMounts()) {
        if (std::find(card.begin(), card.end(), device) != card.end())
            seen.own = true;
        else
            ++seen.dead;
    }
    return seen;
}

bool Platform::Refuse(const std::string& what, const std::string& why)
{
    LogWarning("refused %s: %s", what.c_str(), why.c_str());
    return false;
}

// Works on the text alone, and `absolute` is set only on success. With the root "/sdcard",
// "/sdcard/a//b" is cut to "/a//b" and gives "/sdcard/a/b", while "/sdcard2/x" keeps its first
// part, as no '/' follows the root, and gives "/sdcard/sdcard2/x".
bool Platform::CardPath(const std::string& relative, std::string& absolute)
{
    const std::string root = PATHS().sdcard;
    std::string rel = relative;
    // A full path below the card root is taken as the card-relative rest.
    if (!root.empty() && rel.size() > root.size() && rel.compare(0, root.size(), root) == 0 && rel[root.size()] == '/')
        rel = rel.substr(root.size());
    std::string out = root;
    std::istringstream in(rel);
    std::string part;
    int parts = 0;
    while (std::getline(in, part, '/')) {
        if (part.empty())
            continue;  // leading, doubled or trailing '/'
        if (!IsPlainName(part))
            return false;
        out += "/" + part;
        ++parts;
    }
    // "" and "/" end here; otherwise they would name the card root itself, and RemoveOnCard would
    // delete everything on the card.
    if (parts == 0)
        return false;
    absolute = out;
    return true;
}

bool Platform::MakeCardDir(const std::string& relative)
{
    std::string path;
    if (!CardPath(relative, path))
        return Refuse("mkdir \"" + relative + "\"", "not a folder on the card");
    if (!CardWriteGate::Pass(path, "created"))
        return false;
    Record("mkdir -p " + path);
    std::error_code ec;
    // The second test catches a plain file that already has this name.
    return MakeFolders(path) && fs::is_directory(path, ec);
}

bool Platform::CopyOnCard(const std::string& from, const std::string& to)
{
    std::string a, b;
    if (!CardPath(from, a) || !CardPath(to, b))
        return Refuse("cp \"" + from + "\" \"" + to + "\"", "not a path on the card");
    if (!CardWriteGate::Pass(b))
        return false;
    // Recorded before the source is looked for, so a copy that fails for want of its source is
    // still recorded.
    Record("cp -r " + a + " " + b);
    std::error_code ec;
    if (!fs::exists(a, ec))
        return false;
    // A folder copied onto an existing one is merged into it: files of the same name are
    // overwritten, and files only the target has stay.
    fs::copy(a, b, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    return !ec && SyncTree(b) && SyncFolder(fs::path(b).parent_path().string());
}

bool Platform::MoveOnCard(const std::string& from, const std::string& to)
{
    std::string a, b;
    if (!CardPath(from, a) || !CardPath(to, b))
        return Refuse("mv \"" + from + "\" \"" + to + "\"", "not a path on the card");
    if (!CardWriteGate::Pass(a, "renamed"))
        return false;
    Record("mv " + a + " " + b);
    std::error_code ec;
    if (!fs::exists(a, ec))
        return false;
    const std::string fromFolder = fs::path(a).parent_path().string(), toFolder = fs::path(b).parent_path().string();
    fs::rename(a, b, ec);
    // Both folders' entries go onto the card, the new one first: a power cut never leaves
    // the file under neither name.
    if (!ec)
        return SyncFolder(toFolder) && SyncFolder(fromFolder);
    // Across file systems or onto a non-empty folder: copy, then remove the source once the
    // copy is on the card.
    ec.clear();
    fs::copy(a, b, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    // Leaving here keeps the source whole whenever the copy or its sync failed.
    if (ec || !SyncTree(b) || !SyncFolder(toFolder))
        return false;
    fs::remove_all(a, ec);
    // False here can mean that the copy is complete but some of the source is left.
    return !ec && SyncFolder(fromFolder);
}

bool Platform::RemoveOnCard(const std::string& relative)
{
    std::string path;
    if (!CardPath(relative, path))
        return Refuse("rm \"" + relative + "\"", "not a path on the card");
    if (!CardWriteGate::Pass(path, "removed"))
        return false;
    Record("rm -r " + path);
    std::error_code ec;
    fs::remove_all(path, ec);
    // A path that does not exist counts as removed, since remove_all reports no error for it.
    return !ec;
}

// ---------------------------------------------------------------- selection

namespace {

std::unique_ptr<Platform>& Current()
{
    static std::unique_ptr<Platform> p;
    return p;
}

std::once_flag& CreatedOnce()
{
    static std::once_flag f;
    return f;
}

std::unique_ptr<Platform> Make(const std::string& kind)
{
    if (kind == "pi")
        return std::make_unique<PiPlatform>();
    return std::make_unique<SimPlatform>();
}

} // namespace

// A "pi" set in the environment is taken as it is; only the build default is checked against the
// GPIO device.
std::string SelectedPlatformKind()
{
    if (const char* v = std::getenv("LUMAGEN_PLATFORM"); v && *v) {
        std::string k = v;
        if (k == "sim" || k == "pi")
            return k;
        LogWarning("LUMAGEN_PLATFORM=%s is neither sim nor pi; using the default", v);
    }
    std::string k = LUMAGEN_DEFAULT_PLATFORM;
    if (k == "pi") {
        std::error_code ec;
        if (!fs::exists("/dev/gpiomem", ec))
            return "sim";  // not on a Pi: the simulator stands in
        return "pi";
    }
    return "sim";
}

// Threads that arrive during the creation wait for it. A backend's constructor must not call this,
// as it would re-enter the same call_once.
Platform& PLATFORM()
{
    std::call_once(CreatedOnce(), [] {
        if (!Current())
            Current() = Make(SelectedPlatformKind());
    });
    return *Current();
}

SimPlatform* SimPlatformOrNull()
{
    return dynamic_cast<SimPlatform*>(&PLATFORM());
}

// The old backend is destroyed by the assignment, so references taken from PLATFORM() earlier
// dangle. A null argument leaves the current one in place.
void SetPlatform(std::unique_ptr<Platform> platform)
{
    PLATFORM();  // make sure the one-time creation has happened
    if (platform)
        Current() = std::move(platform);
}
