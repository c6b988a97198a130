/*
 * Turns the entries of the parsed XML reference into file lists and fixed-file records that nodes
 * reach through plain pointers. The document held in X has to be loaded first; LoadNodeFileSets
 * then scans a type the first time it is asked for, stores the result in maps keyed by type and
 * number, and points the node's slots into those maps. Those pointers stay good while other
 * entries come and go, because a std::map does not move its elements. Where both locks are needed,
 * the manager's `mtx` is taken before a list's own. Hide files feed the scan and are written back
 * by SaveHideFile.
 */
#include "core/FileManager.h"

#include <cerrno>
#include <cstdlib>

#include "platform/CardWriteGate.h"
#include "platform/Log.h"
#include "platform/Paths.h"

#include <filesystem>
#include <system_error>
#include <tuple>

namespace fs = std::filesystem;

using Lock = std::lock_guard<std::recursive_mutex>;

// Constructed before main runs, so the folders it takes from PATHS() may be out of date by the
// time they are needed; LoadFileConfig takes them again.
FileManager FM;

FileManager::FileManager()
{
    SyncPaths();
}

void FileManager::SyncPaths()
{
    baseDir = PATHS().base;
    sdcardDir = PATHS().sdcard;
}

static void ReplaceFirst(std::string& text, const std::string& token, const std::string& value)
{
    size_t at = text.find(token);
    if (at != std::string::npos)
        text.replace(at, token.size(), value);
}

std::string FileManager::TranslatePath(const std::string& path) const
{
    std::string out = path;
    // The order matters when an inserted value itself holds a token: a base folder containing
    // "[PERF]" would have it replaced two steps later, while a "[BASE]" inside the card path would
    // stay.
    ReplaceFirst(out, "[BASE]", baseDir);
    ReplaceFirst(out, "[SDCARD]", sdcardDir);
    // The conversion copies the name under PerfName's own lock, so a performance being opened on
    // another thread cannot change the text halfway through the replacement.
    ReplaceFirst(out, "[PERF]", std::string(perfName));
    return out;
}

bool FileManager::LoadFileConfig(const std::string& path, std::string* error)
{
    SyncPaths();
    const std::string full = TranslatePath(path);
    std::string problem;
    if (error ? X.LoadFile(full, problem) : X.LoadFile(full))
        return true;
    std::string why;
    // The prefix test looks at `path`, not `full`, because the token is already gone from `full`.
    // The origin of the base folder is added only when that folder decided where the file was
    // sought.
    if (X.result.status == pugi::status_file_not_found)
        why = "file reference " + full + " not found" +
              (path.rfind("[BASE]", 0) == 0 ? " (" + PATHS().baseOriginText() + ")" : std::string());
    else if (error)
        why = "file reference " + full + " could not be read (" + problem + ")";
    else
        why = "file reference " + full + " could not be read (" + X.result.description() + " at offset " +
              std::to_string(static_cast<long long>(X.result.offset)) + ")";
    if (error)
        *error = why;
    else if (X.result.status == pugi::status_file_not_found)
        LogWarning("%s; no configuration files or file sets are known", why.c_str());
    else
        LogWarning("%s; using what was read before the error", why.c_str());
    return false;
}

std::string FileManager::GetConfigFullPath(const std::string& name) const
{
    // The first entry with the name wins. An entry listed without a location yields an empty path
    // rather than kConfigNotFound, and IsMissingPath treats both as missing.
    for (pugi::xml_node f = X.doc.child("f"); f; f = f.next_sibling("f")) {
        pugi::xml_attribute type = f.attribute("type");
        if (type && name == type.value())
            return TranslatePath(f.attribute("location").value());
    }
    return kConfigNotFound;
}

std::string FileManager::ConfigPathOrEmpty(const std::string& name) const
{
    std::string path = GetConfigFullPath(name);
    if (IsMissingPath(path)) {
        LogWarning("configuration \"%s\" is not listed in file_reference.xml", name.c_str());
        return std::string();
    }
    return path;
}

bool FileManager::IsMissingPath(const std::string& path)
{
    if (path.empty())
        return true;
    const std::string missing = kConfigNotFound;
    if (path == missing)
        return true;
    // Catches the answer after it was joined to a folder: "/data/Config File Not Found in XML" is
    // missing, "/data/My Config File Not Found in XML" is not, since the character before the text
    // must be a slash. The size test comes first so that this character exists.
    return path.size() > missing.size() && path.compare(path.size() - missing.size(), missing.size(), missing) == 0 &&
           path[path.size() - missing.size() - 1] == '/';
}

int FileManager::FileExists(const std::string& path) const
{
    if (path.empty())
        return 0;
    // With an error_code the check reports trouble through `ec` instead of throwing.
    std::error_code ec;
    return fs::exists(path, ec) ? 1 : 0;
}

FileList* FileManager::CreateNodeFileSetIfNeeded(const std::string& typeName, int setId, const std::string& ext)
{
    Lock l(mtx);
    auto& sets = fileLists[typeName];
    auto it = sets.find(setId);
    // A FileList can be neither copied nor moved, so it is built in place inside the map. `ext`
    // counts only at creation: a later entry with the same ID adds its files under the extension
    // of the first.
    if (it == sets.end())
        it = sets.emplace(std::piecewise_construct, std::forward_as_tuple(setId), std::forward_as_tuple(ext)).first;
    return &it->second;
}

FixedFile* FileManager::CreateNodeFixedFileSetIfNeeded(const std::string& typeName, int fixedNumber)
{
    Lock l(mtx);
    // Creates an empty record on first use and returns the same one afterwards. ClearFileLists
    // leaves these records alone, so a rescan writes into them and earlier pointers to them stay
    // good.
    return &fixedFiles[typeName][fixedNumber];
}

FileList* FileManager::GetFileList(const std::string& typeName, int setId)
{
    Lock l(mtx);
    // Uses find rather than [], because an entry created by a mere lookup would make
    // LoadNodeFileSets take the type for scanned.
    auto t = fileLists.find(typeName);
    if (t == fileLists.end())
        return nullptr;
    auto s = t->second.find(setId);
    return s == t->second.end() ? nullptr : &s->second;
}

FileList* FileManager::GetSubFileList(const std::string& typeName, int setId, const std::string& name)
{
    Lock l(mtx);
    auto t = subFileLists.find(typeName);
    if (t == subFileLists.end())
        return nullptr;
    auto s = t->second.find(setId);
    if (s == t->second.end())
        return nullptr;
    auto n = s->second.find(name);
    return n == s->second.end() ? nullptr : &n->second;
}

std::vector<std::string> FileManager::SubFileListNames(const std::string& typeName, int setId) const
{
    Lock l(mtx);
    std::vector<std::string> names;
    auto t = subFileLists.find(typeName);
    if (t == subFileLists.end())
        return names;
    auto s = t->second.find(setId);
    if (s == t->second.end())
        return names;
    for (const auto& kv : s->second)  // a std::map: already in byte order
        names.push_back(kv.first);
    return names;
}

void FileManager::ClearFileLists(const std::string& typeName)
{
    Lock l(mtx);
    // Destroys the lists, so pointers held in nodes' `fileSets` dangle from here on. The absent
    // key is what makes LoadNodeFileSets scan again.
    fileLists.erase(typeName);
}

std::map<std::string, int> FileManager::ReadHideFile(const std::string& path, std::string* problem)
{
    std::map<std::string, int> names;
    if (problem)
        problem->clear();
    if (path.empty())
        return names;
    XMLParser h;
    if (!h.LoadFile(path)) {
        // No file hides nothing, silently; one that is there but cannot be read says why.
        if (h.result.status == pugi::status_file_not_found)
            return names;
        if (problem)
            *problem = h.Problem();
        else
            LogWarning("hide file %s could not be read (%s); it hides nothing", path.c_str(), h.Problem().c_str());
        return names;
    }
    for (pugi::xml_node f = h.doc.child("f"); f; f = f.next_sibling("f")) {
        pugi::xml_attribute n = f.attribute("name");
        if (n)
            names[n.value()] = 1;
    }
    return names;
}

std::map<std::string, int> FileManager::ReadHideFileOnce(const std::string& path)
{
    std::string problem;
    std::map<std::string, int> names = ReadHideFile(path, &problem);
    Lock l(mtx);
    // A missing file counts as no problem too, so deleting a broken hide file also forgets its
    // report, and the same fault appearing later is told again.
    if (problem.empty()) {
        hideProblemsTold.erase(path);
        return names;
    }
    std::string& told = hideProblemsTold[path];
    // A new record starts empty and `problem` is not empty here, so the first failure is reported;
    // the same reason on the next scan is not.
    if (told != problem)
        LogWarning("hide file %s could not be read (%s); it hides nothing", path.c_str(), problem.c_str());
    told = problem;
    return names;
}

bool FileManager::SaveHideFile(const std::string& typeName, const std::string& setTag,
                               const std::vector<std::string>& hiddenNames)
{
    const std::string path = PATHS().hideFile(typeName, setTag);
    if (path.empty()) {
        LogWarning("hide list of \"%s\" / \"%s\" not written: not plain names", typeName.c_str(), setTag.c_str());
        return false;
    }
    // A list file that could not be read is kept aside, never written over or removed.
    bool refused = false;
    if (!XMLParser::KeepAsideIfBroken(path, &refused, hiddenNames.empty() ? "removed" : "written")) {
        // A list the card gate held back it has named, with why.
        if (!refused)
            LogWarning("hide file %s could not be read or kept aside; not written", path.c_str());
        return false;
    }
    // Removing the file equals writing an empty one, as ReadHideFile takes a missing file for an
    // empty list. fs::remove sets no error when there is nothing to remove, so that case succeeds
    // as well.
    if (hiddenNames.empty()) {
        std::error_code ec;
        if (!CardWriteGate::Pass(path, "removed"))
            return false;
        fs::remove(path, ec);
        if (ec) {
            LogWarning("hide file %s could not be removed: %s", path.c_str(), ec.message().c_str());
            return false;
        }
        return true;
    }
    XMLParser out;
    for (const std::string& name : hiddenNames) {
        pugi::xml_node f = out.AppendChild("f");
        XMLParser::AddChildAttributeString(f, "name", name);
    }
    if (!out.SaveFile(path)) {
        LogWarning("hide file %s could not be written", path.c_str());
        return false;
    }
    return true;
}

namespace {

// File set and fixed file numbers are small: they only order a node's sets.
constexpr long long kMaxFileSetNumber = 65535;

// The number in `attr`, or -1 (with a warning) when it is not a whole number in range.
int FileSetNumber(pugi::xml_attribute attr, const std::string& typeName)
{
    const std::string text = attr.value();
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old value would
    // reject a good number.
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    // Empty text needs its own test, since strtoll would turn it into a valid-looking 0. The
    // `*end` test rejects trailing characters: "3" gives 3, "3x" gives -1, and "70000" fails the
    // range test.
    if (text.empty() || errno != 0 || *end != '\0' || v < 0 || v > kMaxFileSetNumber) {
        LogWarning("file_reference.xml: node type \"%s\" has the file set number \"%s\" (0 to %lld); the entry is skipped",
                   typeName.c_str(), text.c_str(), kMaxFileSetNumber);
        return -1;
    }
    return static_cast<int>(v);
}

}  // namespace

void FileManager::ScanType(const std::string& typeName)
{
    // Counts entries of this type still to be passed over. The name test comes first, so entries
    // of other types in between use up nothing, while fixed-file entries of this type do. After
    // ignore_after="2" takes effect, the next two entries of the type are skipped, whatever their
    // kind.
    int skip = 0;
    for (pugi::xml_node f = X.doc.child("f"); f; f = f.next_sibling("f")) {
        if (typeName != f.attribute("name").value())
            continue;
        if (skip > 0) {
            --skip;
            continue;
        }
        if (pugi::xml_attribute id = f.attribute("ID")) {
            const int number = FileSetNumber(id, typeName);
            if (number < 0)
                continue;
            const std::string location = TranslatePath(f.attribute("location").value());
            FileList* list = CreateNodeFileSetIfNeeded(typeName, number, f.attribute("ext").value());
            // Held to the end of this entry, so another thread stepping the list does not meet it
            // between scanning and sorting. The lock is recursive, which lets ScanFiles and
            // SortFiles take it again.
            Lock ll(list->mtx);
            pugi::xml_attribute maxAttr = f.attribute("max");
            // The limit belongs to this entry alone: what ScanFiles returns as remaining is
            // dropped, so another location with the same ID starts with its own.
            const int limit = maxAttr ? maxAttr.as_int() : -1;

            // Starts empty for each entry. One without `desc` leaves the list's earlier `ftype`
            // standing, yet its hide file is looked up with the empty tag.
            std::string tag;
            if (pugi::xml_attribute desc = f.attribute("desc")) {
                tag = desc.value();
                list->ftype = tag;
            }

            // The hide file is named after the type and the tag (empty when the entry has none).
            std::map<std::string, int> hide;
            const std::string hidePath = PATHS().hideFile(typeName, tag);
            if (hidePath.empty())
                LogWarning("file set \"%s\" of node type \"%s\": the tag is not a plain name; no hide file is read",
                           tag.c_str(), typeName.c_str());
            else
                hide = ReadHideFileOnce(hidePath);

            // Files directly in the location get the category "default", the very name
            // MoveNonDefaultFiles tests for; sub-folders are entered two levels deep.
            list->ScanFiles(location, "default", 2, limit, hide);
            list->SortFiles();

            if (pugi::xml_attribute def = f.attribute("default"))
                list->defaultFile = TranslatePath(def.value());
            if (pugi::xml_attribute start = f.attribute("start"))
                list->startName = start.value();

            // Looks at the whole list, so shown files from an earlier location with the same ID
            // also trigger the skip, while hidden entries do not.
            if (pugi::xml_attribute ign = f.attribute("ignore_after"))
                if (!list->fileList.empty())
                    skip = ign.as_int();
        } else if (pugi::xml_attribute num = f.attribute("FIXEDFILE")) {
            const int number = FileSetNumber(num, typeName);
            if (number < 0)
                continue;
            FixedFile* fixed = CreateNodeFixedFileSetIfNeeded(typeName, number);
            fixed->defaultFile = TranslatePath(f.attribute("default").value());
            if (pugi::xml_attribute desc = f.attribute("desc"))
                fixed->ftype = desc.value();
        }
    }
}

// Points the node's `slots` at the type's `entries` in ascending number order. A count that
// differs from the node's is reported; missing entries are added empty (numbered after the
// configured ones), so that every slot points at a real entry.
template <class Entry>
static void AttachInOrder(std::map<int, Entry>& entries, std::vector<Entry*>& slots, const NodeFileSets& node,
                          const char* what)
{
    const int declared = static_cast<int>(slots.size());
    if (static_cast<int>(entries.size()) != declared)
        LogWarning("file_reference.xml gives node type \"%s\" %d %s; node \"%s\" has %d", node.typeName.c_str(),
                   static_cast<int>(entries.size()), what, node.nodeName.c_str(), declared);
    // Indexing creates the entry. With numbers 0 and 3 and four slots, 4 and 5 are added; an empty
    // map starts at 0. The additions stay in the map, so a second node of the same size gets no
    // warning.
    while (static_cast<int>(entries.size()) < declared)
        entries[entries.empty() ? 0 : entries.rbegin()->first + 1];
    int i = 0;
    // The map runs in ascending number order, so a slot is a rank and not an ID: IDs 0, 2 and 5
    // fill slots 0, 1 and 2. Entries beyond the declared count remain unattached.
    for (auto& entry : entries) {
        if (i >= declared)
            break;
        slots[i++] = &entry.second;
    }
}

void FileManager::LoadNodeFileSets(NodeFileSets& node)
{
    Lock l(mtx);
    const std::string& type = node.typeName;
    if (fileLists.find(type) == fileLists.end()) {
        ScanType(type);
        fileLists[type];  // an entry even without sets, so the scan is not repeated
    }

    AttachInOrder(fileLists[type], node.fileSets, node, "file set(s)");
    // No null check is needed, as AttachInOrder has filled every slot. Loading a node again moves
    // its selections back to the start entry.
    for (FileList* list : node.fileSets)
        list->GetStartFile(node.nodeName);
    AttachInOrder(fixedFiles[type], node.fixedFileSets, node, "fixed file(s)");
}

void FileManager::MoveNonDefaultFiles(int setId, const std::string& typeName)
{
    Lock l(mtx);
    // Drops the sub-folder lists of every set of the type, not just `setId`, and does so even when
    // the set does not exist. Entries moved out earlier are not returned to the main list, so the
    // type has to be rescanned before a repeated call.
    subFileLists.erase(typeName);
    FileList* main = GetFileList(typeName, setId);
    if (!main)
        return;
    Lock ml(main->mtx);
    size_t i = 0;
    // The index advances only past entries that stay; after an erase the next one slides into the
    // same position. The end is therefore read afresh on each round.
    while (i < main->fileList.size()) {
        // A copy, because its folder and category references are rewritten below and the original
        // is erased.
        FILEID file = main->fileList[i];
        const std::string category = main->GetCategoryName(file);
        if (category == "default") {
            ++i;
            continue;
        }
        auto& byName = subFileLists[typeName][setId];
        auto it = byName.find(category);
        if (it == byName.end()) {
            it = byName.emplace(std::piecewise_construct, std::forward_as_tuple(category),
                                std::forward_as_tuple(main->ext)).first;
            it->second.ftype = main->ftype;
            it->second.defaultFile = main->defaultFile;
        }
        FileList& sub = it->second;
        // `dirRef` and `catRef` are positions in the main list's caches and mean nothing in
        // another list, so the folder text is fetched and registered anew in the sub-list.
        std::string folder;
        if (file.dirRef >= 0 && file.dirRef < static_cast<int>(main->dirCache.size()))
            folder = main->dirCache[file.dirRef];
        file.dirRef = sub.GenDirCache(folder);
        file.catRef = sub.GenCatCache(category);
        // Appending in the main list's order keeps each sub-list sorted, which is why it needs
        // only its letter index built at the end.
        sub.fileList.push_back(file);
        main->fileList.erase(main->fileList.begin() + static_cast<long>(i));
    }
    // The order is unchanged, so the letter index is rebuilt without sorting again.
    main->BuildJumpIndex();
    auto t = subFileLists.find(typeName);
    if (t != subFileLists.end())
        for (auto& set : t->second)
            for (auto& sub : set.second)
                sub.second.BuildJumpIndex();
}
