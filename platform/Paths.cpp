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

void Paths::loadFromEnvironment()
{
    if (const char* v = std::getenv("LUMAGEN_BASE"); v && *v)
        base = v;
    if (const char* v = std::getenv("LUMAGEN_SDCARD"); v && *v)
        sdcard = v;
    if (const char* v = std::getenv("LUMAGEN_SIM_OUT"); v && *v)
        simOut = v;
}
