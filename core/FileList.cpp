/*
 * Keeps a list of files or folders found on disk and, for each node name, a selection and a cue
 * within it. Scanning appends the entries that pass the name pattern, sorting orders them and
 * builds the index of first letters, and the step methods then move a node's selection and return
 * the path it lands on. Selections and cues are positions in fileList, not pointers or names, so
 * scanning and sorting belong before any selection is made. Folders and categories are stored once
 * in caches, and entries refer to them by number. The mutex is recursive because methods holding
 * it call one another.
 */
#include "core/FileList.h"

#include "platform/Log.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

using Lock = std::lock_guard<std::recursive_mutex>;

static const char* const kDefaultCategory = "default";

namespace {

// Changes only the bytes a to z, whatever the locale, so the bytes of a UTF-8 name outside ASCII
// pass through untouched.
char UpperAscii(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The position of `text` in `cache`, appended when absent.
int CacheIndex(std::vector<std::string>& cache, const std::string& text)
{
    for (size_t i = 0; i < cache.size(); ++i)
        if (cache[i] == text)
            return static_cast<int>(i);
    // Appending leaves earlier positions as they were, so a dirRef or catRef already stored in an
    // entry keeps its meaning.
    cache.push_back(text);
    return static_cast<int>(cache.size()) - 1;
}

}  // namespace

// Puts a backslash before each character that has a meaning in an expression, so "c++" becomes
// "c\+\+" and matches only itself.
std::string RegexEscape(const std::string& text)
{
    static const std::string special = "\\^$.|?*+()[]{}/-";
    std::string out;
    out.reserve(text.size() * 2);
    for (char c : text) {
        if (special.find(c) != std::string::npos)
            out += '\\';
        out += c;
    }
    return out;
}

// Turns the exception for a bad expression into a warning and false. The assignment happens only
// after the expression has compiled, so `out` is unchanged on failure; `what` just names the
// expression's role in the log.
bool CompileRegex(const std::string& expression, std::regex& out, const char* what)
{
    try {
        out = std::regex(expression, std::regex::ECMAScript);
        return true;
    } catch (const std::regex_error& e) {
        LogWarning("%s \"%s\" is not a valid regular expression (%s); it matches nothing", what,
                   expression.c_str(), e.what());
        return false;
    }
}

// Folding to upper case rather than lower decides where the characters between Z and a fall: "aXb"
// sorts before "a_b", because X is 0x58 and the underscore 0x5F.
std::string FileSortKey(const std::string& name)
{
    std::string key = name;
    for (char& c : key)
        c = UpperAscii(c);
    return key;
}

// ---------------------------------------------------------------------------------------

FileList::FileList(const std::string& extension) : ext(extension)
{
    // The extension is compared literally: an extension such as "c++" must not be read as
    // an expression. The stem is any bytes at all: "." would stop at a newline, and a file
    // whose name holds one would be left out of the list without a word.
    matchValid = CompileRegex("[\\s\\S]*\\." + RegexEscape(ext) + "$", matchPattern, "file extension pattern");
}

// Affects later scans only; entries already listed stay. After a bad expression matchValid is
// false, so Matches refuses every name instead of falling back to the previous pattern.
bool FileList::SetMatchPattern(const std::string& expression)
{
    Lock l(mtx);
    std::regex re;
    matchValid = CompileRegex(expression, re, "file name pattern");
    if (matchValid)
        matchPattern = std::move(re);
    return matchValid;
}

// The whole name must fit the pattern, unlike NameMatches, which accepts a hit anywhere in the
// name.
bool FileList::Matches(const std::string& name) const
{
    Lock l(mtx);
    if (!matchValid)
        return false;
    try {
        return std::regex_match(name, matchPattern);
    } catch (const std::regex_error&) {
        return false;  // e.g. a pattern too complex for a very long name
    }
}

int FileList::GenDirCache(const std::string& folder)
{
    Lock l(mtx);
    return CacheIndex(dirCache, folder);
}

int FileList::GenCatCache(const std::string& category)
{
    Lock l(mtx);
    return CacheIndex(catCache, category);
}

std::string FileList::GetCategoryName(const FILEID& entry) const
{
    Lock l(mtx);
    if (entry.catRef >= 0 && entry.catRef < static_cast<int>(catCache.size()))
        return catCache[entry.catRef];
    return std::string();
}

// Adds the matching files of one folder and, through recursion, of its sub-folders. A `limit` of
// -1 means no limit; otherwise the return value is what remains of it, which the caller passes on:
// with a limit of 3, a sub-folder giving two new files leaves 1 for the rest. A folder that can't
// be opened returns the limit unchanged.
int FileList::ScanFiles(const std::string& location, const std::string& category, int depth, int limit,
                        const std::map<std::string, int>& hideMap)
{
    Lock l(mtx);
    std::error_code ec;
    fs::directory_iterator it(location, ec);
    if (ec)
        return limit;
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string fileName = it->path().filename().string();
        // Names starting with a dot are skipped, folders as well as files.
        if (fileName.empty() || fileName[0] == '.')
            continue;
        std::error_code tec;
        if (it->is_directory(tec)) {
            // Sub-folders become categories; `depth` bounds the descent so that a folder
            // linked into itself cannot make the scan run away.
            if (depth > 0)
                limit = ScanFiles(location + "/" + fileName, fileName, depth - 1, limit, hideMap);
            // A folder is never listed as a file, even when its name fits the pattern or the depth
            // is used up.
            continue;
        }
        if (!Matches(fileName))
            continue;
        if (limit != -1 && limit <= 0)
            continue;

        FILEID entry;
        size_t dot = fileName.rfind('.');
        // Only the last extension goes: "a.b.txt" is kept as "a.b", and GetFullPath puts the
        // extension back.
        entry.name = dot == std::string::npos ? fileName : fileName.substr(0, dot);
        entry.dirRef = GenDirCache(location);
        entry.catRef = GenCatCache(category);
        entry.type = file_ref;

        // Hidden names are looked up without extension. They go to a separate list but still count
        // against the limit.
        std::vector<FILEID>& target = hideMap.count(entry.name) ? hiddenList : fileList;
        auto found = std::find(target.begin(), target.end(), entry);
        if (found != target.end()) {
            // An equal entry is already there, so it is marked instead of listed twice, and the
            // limit isn't charged.
            found->userOverride = 1;
        } else {
            target.push_back(entry);
            if (limit > 0)
                --limit;
        }
    }
    return limit;
}

// Lists the folders directly inside `location` and returns how many were added, 0 if it can't be
// opened. Folder names pass through the same pattern as files, so unless they end in the list's
// extension, SetMatchPattern has to be called first.
int FileList::ScanDirs(const std::string& location)
{
    Lock l(mtx);
    std::error_code ec;
    fs::directory_iterator it(location, ec);
    if (ec)
        return 0;
    int added = 0;
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string folderName = it->path().filename().string();
        if (folderName.empty() || folderName[0] == '.')
            continue;
        std::error_code tec;
        if (!it->is_directory(tec) || !Matches(folderName))
            continue;
        // The entry keeps the folder's whole name, so that its path names this very folder
        // ("PERF002.old" must not stand for "PERF002").
        FILEID entry;
        entry.name = folderName;
        entry.dirRef = GenDirCache(location);
        entry.type = file_ref;
        fileList.push_back(entry);
        ++added;
    }
    return added;
}

// Orders the entries without regard to ASCII case; names with equal keys keep their scan order.
// Positions held by selections and cues aren't adjusted to the new order.
void FileList::SortFiles()
{
    Lock l(mtx);
    std::vector<std::pair<std::string, FILEID>> keyed;
    keyed.reserve(fileList.size());
    // Each key is computed once, not at every comparison. The std::move is only a cast: the entry
    // is moved from inside emplace_back, after its key has been made.
    for (FILEID& f : fileList)
        keyed.emplace_back(FileSortKey(f.name), std::move(f));
    // std::string compares through char_traits<char>, which orders bytes as unsigned values.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first.compare(b.first) < 0; });
    for (size_t i = 0; i < keyed.size(); ++i)
        fileList[i] = std::move(keyed[i].second);
    // The index stores positions, so it can only be built once the order is final.
    BuildJumpIndex();
}

// Maps each first character to the first position that has it, with all digits under '#'. For
// "1a", "2b", "Abc", "abd", "Bar" it holds '#' at 0, 'A' at 2 and 'B' at 4.
void FileList::BuildJumpIndex()
{
    Lock l(mtx);
    jumpIndex.clear();
    char previous = '\0';
    for (size_t i = 0; i < fileList.size(); ++i) {
        if (fileList[i].name.empty())
            continue;
        char c = UpperAscii(fileList[i].name[0]);
        if (c >= '0' && c <= '9')
            c = '#';
        if (c != previous) {
            previous = c;
            jumpIndex.emplace(c, static_cast<int>(i));  // keeps an existing entry
        }
    }
}

// --- paths and lookups -------------------------------------------------------------------

std::string FileList::GetFullPath(const FILEID* entry) const
{
    Lock l(mtx);
    // An empty list answers with the default file whatever was asked for, even for a null entry.
    if (fileList.empty())
        return defaultFile;
    if (!entry)
        return std::string();
    // A buffer entry has no folder or extension; its path is the name up to and including the
    // first semicolon, or empty if there is none.
    if (entry->type == buffer_ref) {
        size_t semi = entry->name.find(';');
        return semi == std::string::npos ? std::string() : entry->name.substr(0, semi + 1);
    }
    std::string folder;
    if (entry->dirRef >= 0 && entry->dirRef < static_cast<int>(dirCache.size()))
        folder = dirCache[entry->dirRef];
    std::string path = folder + "/" + entry->name;
    if (!ext.empty())
        path += "." + ext;
    return path;
}

std::string FileList::GetFullPath(int position) const
{
    Lock l(mtx);
    if (fileList.empty())
        return defaultFile;
    if (position < 0 || position >= static_cast<int>(fileList.size()))
        return std::string();
    return GetFullPath(&fileList[position]);
}

// The pointer leads into fileList, so it holds only until the list is next changed or sorted. Null
// means no entry has that name; among equal names the first wins.
const FILEID* FileList::FindFILEID(const std::string& name) const
{
    Lock l(mtx);
    int i = FindFILEIDOffset(name);
    return i < 0 ? nullptr : &fileList[i];
}

int FileList::FindFILEIDOffset(const std::string& name) const
{
    Lock l(mtx);
    for (size_t i = 0; i < fileList.size(); ++i)
        if (fileList[i].name == name)
            return static_cast<int>(i);
    return -1;
}

int FileList::NameExists(const std::string& name) const
{
    return FindFILEIDOffset(name) >= 0 ? 1 : 0;
}

// An empty prefix matches as soon as the list has an entry; a name shorter than the prefix doesn't
// match.
int FileList::NameBeginsWithExists(const std::string& prefix) const
{
    Lock l(mtx);
    for (const FILEID& f : fileList)
        if (f.name.compare(0, prefix.size(), prefix) == 0)
            return 1;
    return 0;
}

// Being const, it can't correct a stale position as Record does, so it reports one beyond the list
// as -1. An unknown node also gives -1, without a record being created.
int FileList::GetCurrentIndex(const std::string& nodeName) const
{
    Lock l(mtx);
    auto it = refTable.find(nodeName);
    if (it == refTable.end())
        return -1;
    int cur = it->second.current;
    return (cur >= 0 && cur < static_cast<int>(fileList.size())) ? cur : -1;
}

std::string FileList::GetCurrentName(const std::string& nodeName) const
{
    Lock l(mtx);
    int cur = GetCurrentIndex(nodeName);
    return cur < 0 ? std::string() : fileList[cur].name;
}

std::string FileList::GetCurrentFilePath(const std::string& nodeName) const
{
    Lock l(mtx);
    int cur = GetCurrentIndex(nodeName);
    return cur < 0 ? std::string() : GetFullPath(&fileList[cur]);
}

int FileList::GetCurrentFileOverride(const std::string& nodeName) const
{
    Lock l(mtx);
    int cur = GetCurrentIndex(nodeName);
    return cur < 0 ? 0 : fileList[cur].userOverride;
}

// Makes sure the node has a record; emplace leaves an existing selection alone.
void FileList::CheckRefTable(const std::string& nodeName)
{
    Lock l(mtx);
    refTable.emplace(nodeName, FileSelection());
}

// --- cues --------------------------------------------------------------------------------

int FileList::PositionOf(const FILEID* entry) const
{
    // Goes by address, not content: a copy of an entry gives -1, as does null. The mutex isn't
    // taken here, so callers must hold it.
    if (!entry || fileList.empty() || entry < fileList.data() || entry >= fileList.data() + fileList.size())
        return -1;
    return static_cast<int>(entry - fileList.data());
}

void FileList::CueFile(const std::string& nodeName, const FILEID* entry)
{
    Lock l(mtx);
    CueFile(nodeName, PositionOf(entry));
}

// A position outside the list is ignored, and an earlier cue of the node stays in place.
void FileList::CueFile(const std::string& nodeName, int position)
{
    Lock l(mtx);
    if (position < 0 || position >= static_cast<int>(fileList.size()))
        return;
    cueFileMap[nodeName] = position;
}

int FileList::IsCued(const std::string& nodeName, int position) const
{
    Lock l(mtx);
    auto it = cueFileMap.find(nodeName);
    return (it != cueFileMap.end() && it->second == position && position >= 0) ? 1 : 0;
}

int FileList::IsCued(const std::string& nodeName, const FILEID* entry) const
{
    Lock l(mtx);
    return IsCued(nodeName, PositionOf(entry));
}

// The range is checked again here because the list may have shrunk since the cue was set.
const FILEID* FileList::GetCue(const std::string& nodeName) const
{
    Lock l(mtx);
    auto it = cueFileMap.find(nodeName);
    if (it == cueFileMap.end() || it->second < 0 || it->second >= static_cast<int>(fileList.size()))
        return nullptr;
    return &fileList[it->second];
}

void FileList::ClearCue(const std::string& nodeName)
{
    Lock l(mtx);
    cueFileMap.erase(nodeName);
}

// --- selection family ----------------------------------------------------------------------

FileSelection& FileList::Record(const std::string& nodeName)
{
    // Creates the node's record on first use. Positions beyond the end of the list are then reset
    // to -1, so the step methods may index fileList with any that isn't negative.
    FileSelection& sel = refTable[nodeName];
    const int n = static_cast<int>(fileList.size());
    if (sel.current >= n)
        sel.current = -1;
    if (sel.last >= n)
        sel.last = -1;
    return sel;
}

std::string FileList::CurrentPath(const FileSelection& sel) const
{
    // Expects a selection that has been through Record, as only the lower bound is checked below.
    if (fileList.empty())
        return defaultFile;
    if (sel.current < 0)
        return std::string();
    return GetFullPath(&fileList[sel.current]);
}

bool FileList::NameMatches(const std::regex* re, const std::string& name) const
{
    if (!re)
        return false;
    try {
        return std::regex_search(name, *re);
    } catch (const std::regex_error&) {
        return false;
    }
}

// Picks any entry except the current one. With four entries and position 2 selected, last becomes
// 2 and the pick is 0, 1 or 3.
void FileList::RandomStep(FileSelection& sel)
{
    // After a deselection the previous file counts as the current one, so it isn't picked again at
    // once.
    if (sel.current < 0)
        sel.current = sel.last;
    const int n = static_cast<int>(fileList.size());
    if (n > 1) {
        sel.last = sel.current;
        int pick;
        // This ends only because there are at least two entries, hence the check on n above.
        do {
            pick = std::rand() % n;
        } while (pick == sel.last);
        sel.current = pick;
    } else if (n == 1 && sel.current < 0) {
        // A single entry and nothing selected before: take it.
        sel.current = 0;
    }
}

// Like RandomStep, but among matching names only. If none match, the current position stays.
void FileList::RandomRegExStep(FileSelection& sel, const std::regex* re)
{
    if (sel.current < 0)
        sel.current = sel.last;
    const int n = static_cast<int>(fileList.size());
    if (n > 1) {
        sel.last = sel.current;
        std::vector<int> candidates;
        for (int i = 0; i < n; ++i)
            if (NameMatches(re, fileList[i].name))
                candidates.push_back(i);
        if (!candidates.empty()) {
            size_t k = static_cast<size_t>(std::rand()) % candidates.size();
            // Moves on to the next candidate instead of drawing again: with candidates 1, 4, 7 and
            // 7 current, drawing k = 2 wraps to k = 0, position 1. A sole candidate is kept even
            // if it is the current file.
            if (candidates.size() > 1 && candidates[k] == sel.current)
                k = (k + 1) % candidates.size();
            sel.current = candidates[k];
        }
    } else if (n == 1 && sel.current < 0 && NameMatches(re, fileList[0].name)) {
        sel.current = 0;
    }
}

// Walks in the given direction to the next matching name. The n-th step arrives back at the start,
// so the current file is tried last, and without a match the selection stays where it is.
void FileList::RegExWalk(FileSelection& sel, const std::regex* re, int direction)
{
    const int n = static_cast<int>(fileList.size());
    sel.last = sel.current;
    int pos = sel.current;
    for (int step = 0; step < n; ++step) {
        // The remainder of a negative number is negative in C++, so n is added: from 0 backwards
        // with n = 5, -1 becomes 4.
        pos = ((pos + direction) % n + n) % n;
        if (NameMatches(re, fileList[pos].name)) {
            sel.current = pos;
            return;
        }
    }
}

std::string FileList::GetFirstFile(const std::string& nodeName)
{
    Lock l(mtx);
    if (fileList.empty())
        return defaultFile;
    FileSelection& sel = Record(nodeName);
    // Setting both means GetLastFile stays on this file until another has been selected.
    sel.current = sel.last = 0;
    return CurrentPath(sel);
}

std::string FileList::GetStartFile(const std::string& nodeName)
{
    Lock l(mtx);
    // An empty or unlisted start name falls back to the first file.
    const int start = startName.empty() ? -1 : FindFILEIDOffset(startName);
    if (start < 0)
        return GetFirstFile(nodeName);
    FileSelection& sel = Record(nodeName);
    sel.current = sel.last = start;
    return CurrentPath(sel);
}

// A direction of 0 asks for a random file. Next and previous also pick at random when nothing is
// selected, since there is no position to count from.
std::string FileList::Step(const std::string& nodeName, int direction)
{
    Lock l(mtx);
    // Comes before the check for an empty list so that old positions are dropped even then.
    FileSelection& sel = Record(nodeName);
    if (fileList.empty())
        return defaultFile;
    if (sel.current < 0 || direction == 0) {
        RandomStep(sel);
    } else {
        const int n = static_cast<int>(fileList.size());
        sel.last = sel.current;
        sel.current = ((sel.current + direction) % n + n) % n;
    }
    return CurrentPath(sel);
}

std::string FileList::GetNextFile(const std::string& nodeName)
{
    return Step(nodeName, +1);
}

std::string FileList::GetPrevFile(const std::string& nodeName)
{
    return Step(nodeName, -1);
}

std::string FileList::GetRandomFile(const std::string& nodeName)
{
    return Step(nodeName, 0);
}

std::string FileList::StepRegEx(const std::string& expression, const std::string& nodeName, int direction)
{
    Lock l(mtx);
    FileSelection& sel = Record(nodeName);
    if (fileList.empty())
        return defaultFile;
    std::regex re;
    // The expression is compiled on each call. If it is invalid, the null pointer makes
    // NameMatches refuse every name, so no new file is chosen.
    const std::regex* rp = CompileRegex(expression, re, "file search expression") ? &re : nullptr;
    if (sel.current < 0 || direction == 0)
        RandomRegExStep(sel, rp);
    else
        RegExWalk(sel, rp, direction);
    return CurrentPath(sel);
}

std::string FileList::GetNextFileRegEx(const std::string& expression, const std::string& nodeName)
{
    return StepRegEx(expression, nodeName, +1);
}

std::string FileList::GetPrevFileRegEx(const std::string& expression, const std::string& nodeName)
{
    return StepRegEx(expression, nodeName, -1);
}

std::string FileList::GetRandomFileRegEx(const std::string& expression, const std::string& nodeName)
{
    return StepRegEx(expression, nodeName, 0);
}

// Swaps the current and previous file, so with 5 current and 2 before it, repeated calls alternate
// between 2 and 5.
std::string FileList::GetLastFile(const std::string& nodeName)
{
    Lock l(mtx);
    FileSelection& sel = Record(nodeName);
    if (fileList.empty())
        return defaultFile;
    // After a deselection both become the previous file, so the swap brings that one back.
    if (sel.current < 0)
        sel.current = sel.last;
    std::swap(sel.current, sel.last);
    return CurrentPath(sel);
}

void FileList::SetCurrentFile(const std::string& nodeName, const std::string& path)
{
    Lock l(mtx);
    FileSelection& sel = Record(nodeName);
    if (path.empty()) {
        // An empty path deselects, but the file is remembered so that GetLastFile can return to
        // it.
        sel.last = sel.current;
        sel.current = -1;
        return;
    }
    size_t slash = path.rfind('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = base.rfind('.');
    if (dot != std::string::npos)
        base = base.substr(0, dot);
    for (size_t i = 0; i < fileList.size(); ++i) {
        // The cheap name comparison spares building most paths; the full path then tells apart
        // files of the same name in different folders. A path that isn't listed leaves the
        // selection unchanged.
        if (fileList[i].name == base && GetFullPath(&fileList[i]) == path) {
            sel.last = sel.current;
            sel.current = static_cast<int>(i);
            return;
        }
    }
}

void FileList::SetCurrentFile(const std::string& nodeName, int position)
{
    Lock l(mtx);
    FileSelection& sel = Record(nodeName);
    sel.last = sel.current;
    // Unlike an unlisted path, a position out of range clears the selection.
    sel.current = (position >= 0 && position < static_cast<int>(fileList.size())) ? position : -1;
}
