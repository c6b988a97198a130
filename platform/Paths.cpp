#include "platform/Paths.h"

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

Paths& PATHS()
{
    static Paths p;
    return p;
}

bool IsPlainName(const std::string& name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    for (char c : name)
        if (c == '/' || c == '\0')
            return false;
    return true;
}

std::string Paths::parentOfBase() const
{
    fs::path b(base);
    while (!b.empty() && b.filename().empty())
        b = b.parent_path();
    fs::path parent = b.parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

std::string Paths::seedFile() const
{
    return parentOfBase() + "/tr_rand.txt";
}

std::string Paths::hideFile(const std::string& nodeType, const std::string& setDesc) const
{
    // A set without a tag has the hide file "node_<type>__hide.xml"; anything else must be
    // one plain name, so the file stays beside the installation.
    if (!IsPlainName(nodeType) || (!setDesc.empty() && !IsPlainName(setDesc)))
        return std::string();
    return parentOfBase() + "/node_" + nodeType + "_" + setDesc + "_hide.xml";
}

std::string Paths::onCard(const std::string& relative) const
{
    if (relative.empty())
        return sdcard;
    if (relative[0] == '/')
        return sdcard + relative;
    return sdcard + "/" + relative;
}

std::string Paths::InstalledBaseBeside(const std::string& executable)
{
    const fs::path exe(executable);
    if (!exe.is_absolute())
        return std::string();
    const fs::path folder = (exe.parent_path() / ".." / "share" / "lumagen").lexically_normal();
    std::error_code ec;
    return fs::is_directory(folder, ec) ? folder.string() : std::string();
}

std::string Paths::baseOriginText() const
{
    switch (baseOrigin) {
    case BaseOrigin::Environment:
        return "the installation folder is taken from LUMAGEN_BASE";
    case BaseOrigin::BesideBinary:
        return "the installation folder is the binary's ../share/lumagen, as LUMAGEN_BASE is not set";
    case BaseOrigin::Default:
        break;
    }
    return "LUMAGEN_BASE is not set and the binary has no ../share/lumagen: set LUMAGEN_BASE to the installation folder";
}

void Paths::loadFromEnvironment()
{
    if (const char* v = std::getenv("LUMAGEN_BASE"); v && *v) {
        base = v;
        baseOrigin = BaseOrigin::Environment;
    } else {
        // A service or a boot script starts the binary with no variable set: the installed
        // layout tells where its folder is. (/proc/self/exe names the binary itself, whatever
        // link or working directory it was started from.)
        std::error_code ec;
        const std::string beside = InstalledBaseBeside(fs::read_symlink("/proc/self/exe", ec).string());
        if (!ec && !beside.empty()) {
            base = beside;
            baseOrigin = BaseOrigin::BesideBinary;
        }
    }
    if (const char* v = std::getenv("LUMAGEN_SDCARD"); v && *v)
        sdcard = v;
    if (const char* v = std::getenv("LUMAGEN_SIM_OUT"); v && *v)
        simOut = v;
    if (const char* v = std::getenv("LUMAGEN_SYSTEM_ROOT"); v && *v)
        systemRoot = v;
}
