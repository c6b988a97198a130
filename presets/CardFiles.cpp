/*
 * Puts the fault hook in front of each write and removal, then hands the work on. The saves and
 * writes pass `refused` down to the function that does the writing, while Remove asks the card
 * gate itself.
 */
#include "presets/CardFiles.h"

#include "platform/CardWriteGate.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

std::function<bool(const std::string&, const std::string&)> CardFiles::faultHook;

namespace {

// The null test comes first because calling an empty std::function throws.
bool Allowed(const char* op, const std::string& path)
{
    return !CardFiles::faultHook || CardFiles::faultHook(op, path);
}

}  // namespace

bool CardFiles::Save(XMLParser& doc, const std::string& path, bool* refused)
{
    // Cleared before the hook is asked: when the hook says no, the writer never runs, and the
    // caller would read a stale flag.
    if (refused)
        *refused = false;
    return Allowed("save", path) && doc.SaveFileKeepBroken(path, refused) == 1;
}

bool CardFiles::SaveNew(XMLParser& doc, const std::string& path, bool* taken, bool* refused)
{
    if (refused)
        *refused = false;
    if (taken)
        *taken = false;
    return Allowed("save", path) && doc.SaveNewFile(path, taken, refused) == 1;
}

bool CardFiles::Write(const std::string& path, const std::string& data, bool* refused)
{
    if (refused)
        *refused = false;
    return Allowed("write", path) && WriteFileAtomic(path, data, refused);
}

bool CardFiles::WriteNew(const std::string& path, const std::string& data, bool* taken, bool* refused)
{
    if (refused)
        *refused = false;
    if (taken)
        *taken = false;
    return Allowed("write", path) && WriteNewFileAtomic(path, data, taken, refused);
}

bool CardFiles::Remove(const std::string& path)
{
    if (!Allowed("remove", path) || !CardWriteGate::Pass(path, "removed"))
        return false;
    std::error_code ec;
    fs::remove(path, ec);
    // Judged by `ec`, not by the result of fs::remove, which is false without an error for a
    // missing file.
    return !ec;
}
