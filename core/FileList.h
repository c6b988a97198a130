// File lists: one scanned set of files of one kind (one extension) gathered from one or
// more folders, sorted by name, with hidden entries kept apart. One list serves every node
// of a node type, so the list keeps each node's selection (a current and a last entry)
// under the node's name.
//
// Locking: every member function takes the list's own recursive lock `mtx`, so a list may
// be stepped from the clip loader thread while the main thread steps it too. Code that
// reads or edits the public fields directly while another thread may use the list (the
// text node and the clip loader remove entries) takes `mtx` itself.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

// GCC 12 reports false "may be used uninitialized" warnings inside libstdc++'s regex
// compiler (the std::function held by each automaton state) when it is built with
// sanitizers or heavy inlining. The warnings point into the library headers, so they are
// silenced for those headers only: <functional> is included here as well so that its
// lines fall inside the region even when this header is the first to pull it in.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <functional>
#include <regex>
#pragma GCC diagnostic pop
#else
#include <regex>
#endif

enum fileTypeEnum { file_ref = 0, buffer_ref = 1 };

// One entry of a list. Two entries are the same file when `name` and `catRef` are equal.
struct FILEID {
    int dirRef = 0;            // index of the entry's folder in the list's dirCache
    int catRef = 0;            // index of the entry's category name in the list's catCache
    std::string name;          // file name without folder and last extension (buffer: its label)
    int active = 0;            // carried along, unused
    int userOverride = 0;      // 1 when a location scanned later holds the same name and category
    fileTypeEnum type = file_ref;
    std::string buffer;        // contents of a buffer entry
    int hidden = 0;            // mark used by the hide page only

    bool operator==(const FILEID& o) const { return name == o.name && catRef == o.catRef; }
    bool operator!=(const FILEID& o) const { return !(*this == o); }
};

// A node type's fixed file: a file the node always loads (for most nodes its vertex shader).
struct FixedFile {
    std::string defaultFile;   // full path, tokens already replaced
    std::string ftype;         // file type tag ("VERT", "FRAG", ...), empty when none
};

// One node's selection in a list: positions in `fileList`, -1 for none.
struct FileSelection {
    int current = -1;
    int last = -1;
};

class FileList {
public:
    std::vector<std::string> dirCache;       // distinct folders, in order of first use
    std::vector<std::string> catCache;       // distinct category names, in order of first use
    std::regex matchPattern;                 // names a scan accepts (whole-name match)
    bool matchValid = true;                  // false: the pattern could not be compiled; nothing matches
    std::string ext;                         // extension without the dot; may be empty
    std::vector<FILEID> fileList;            // shown entries, sorted by SortFiles
    std::vector<FILEID> hiddenList;          // hidden entries, in scan order
    std::string ftype;                       // the set's file type tag
    std::string defaultFile;                 // path given out while fileList is empty
    std::string startName;                   // entry a node starts on when listed ("" the first)
    std::map<std::string, int> cueFileMap;   // node name -> position of the cued entry
    std::map<std::string, FileSelection> refTable;  // node name -> selection
    std::map<char, int> jumpIndex;           // upper-cased first character ('#' for digits) -> first index

    mutable std::recursive_mutex mtx;

    // A list of files with this extension: the scan accepts names ending in "." + ext
    // (compared literally and case-sensitively).
    explicit FileList(const std::string& extension = std::string());
    FileList(const FileList&) = delete;
    FileList& operator=(const FileList&) = delete;

    // Replaces the name pattern (ECMAScript, matched against the whole name). An expression
    // that does not compile is reported as a warning and the list then accepts nothing.
    bool SetMatchPattern(const std::string& expression);
    // Whether a file or folder name is accepted by the pattern.
    bool Matches(const std::string& name) const;

    // --- scanning and ordering ---
    // Adds the matching files of `location` (and of its sub-folders, whose names become the
    // entries' categories) to the shown or hidden list. `depth` is how many folder levels
    // below `location` are still entered. Returns the remaining limit (-1: no limit).
    int ScanFiles(const std::string& location, const std::string& category, int depth, int limit,
                  const std::map<std::string, int>& hideMap);
    // Adds every sub-folder of `location` whose whole name matches as an entry.
    int ScanDirs(const std::string& location);
    void SortFiles();
    // Rebuilds jumpIndex from the current order of fileList.
    void BuildJumpIndex();
    int GenDirCache(const std::string& folder);
    int GenCatCache(const std::string& category);

    // --- paths and lookups (shown entries only) ---
    std::string GetFullPath(const FILEID* entry) const;
    std::string GetFullPath(int position) const;
    const FILEID* FindFILEID(const std::string& name) const;
    int FindFILEIDOffset(const std::string& name) const;
    int NameExists(const std::string& name) const;
    int NameBeginsWithExists(const std::string& prefix) const;
    std::string GetCurrentName(const std::string& nodeName) const;
    std::string GetCurrentFilePath(const std::string& nodeName) const;
    int GetCurrentFileOverride(const std::string& nodeName) const;
    // The node's current position, -1 when it has none.
    int GetCurrentIndex(const std::string& nodeName) const;
    void CheckRefTable(const std::string& nodeName);
    // The category name of an entry ("default" for the top folder of a location).
    std::string GetCategoryName(const FILEID& entry) const;

    // --- cues ---
    void CueFile(const std::string& nodeName, const FILEID* entry);
    void CueFile(const std::string& nodeName, int position);
    int IsCued(const std::string& nodeName, const FILEID* entry) const;
    int IsCued(const std::string& nodeName, int position) const;
    // The node's cued entry, or null; ClearCue removes it.
    const FILEID* GetCue(const std::string& nodeName) const;
    void ClearCue(const std::string& nodeName);

    // --- selection family: each returns GetFullPath of the node's current entry after the
    // step (defaultFile while the list is empty) ---
    std::string GetFirstFile(const std::string& nodeName);
    // Selects the entry named startName when the list holds one, else the first.
    std::string GetStartFile(const std::string& nodeName);
    std::string GetNextFile(const std::string& nodeName);
    std::string GetPrevFile(const std::string& nodeName);
    std::string GetRandomFile(const std::string& nodeName);
    // The expression is searched anywhere in the names (ECMAScript). One that does not
    // compile is reported as a warning and matches nothing.
    std::string GetNextFileRegEx(const std::string& expression, const std::string& nodeName);
    std::string GetPrevFileRegEx(const std::string& expression, const std::string& nodeName);
    std::string GetRandomFileRegEx(const std::string& expression, const std::string& nodeName);
    std::string GetLastFile(const std::string& nodeName);
    // Empty path: the current entry becomes the last one and the node has no current entry.
    // Otherwise the shown entry with that full path becomes current (nothing changes when
    // there is none).
    void SetCurrentFile(const std::string& nodeName, const std::string& path);
    void SetCurrentFile(const std::string& nodeName, const char* path) { SetCurrentFile(nodeName, std::string(path ? path : "")); }
    void SetCurrentFile(const std::string& nodeName, int position);

private:
    // The node's record, created when absent, with positions outside the list cleared.
    FileSelection& Record(const std::string& nodeName);
    std::string CurrentPath(const FileSelection& sel) const;
    // The position of an entry of fileList, -1 for null or an entry of no list of ours.
    int PositionOf(const FILEID* entry) const;
    // One step of the node's selection: +1 next, -1 previous (both random while the node has
    // no current entry), 0 random.
    std::string Step(const std::string& nodeName, int direction);
    // The same among the names the expression matches.
    std::string StepRegEx(const std::string& expression, const std::string& nodeName, int direction);
    void RandomStep(FileSelection& sel);
    void RandomRegExStep(FileSelection& sel, const std::regex* re);
    void RegExWalk(FileSelection& sel, const std::regex* re, int direction);
    bool NameMatches(const std::regex* re, const std::string& name) const;
};

// Compiles an expression taken from a file or a node (ECMAScript). Returns false, with a
// warning naming `what`, when it does not compile.
bool CompileRegex(const std::string& expression, std::regex& out, const char* what);

// The expression text that matches exactly the literal `text`.
std::string RegexEscape(const std::string& text);

// Sort key of a file name: letters a to z upper-cased, every other byte as it is.
std::string FileSortKey(const std::string& name);

// What the file manager attaches to a node: the node's name (the key of its selections in
// every list), its type name (which selects the file sets and fixed files) and its tables
// of list and fixed-file pointers. The node declares the sizes with Init; the file manager
// fills every slot, so after FileManager::LoadNodeFileSets no slot is null. The lists and
// fixed files belong to the file manager and live until the type is cleared
// (FileManager::ClearFileLists), after which LoadNodeFileSets must run again.
struct NodeFileSets {
    std::string nodeName;
    std::string typeName;
    std::vector<FileList*> fileSets;         // position i: the type's i-th set in ID order
    std::vector<FixedFile*> fixedFileSets;   // position i: the type's i-th fixed file

    void Init(int fileSetCount, int fixedFileCount)
    {
        fileSets.assign(fileSetCount > 0 ? fileSetCount : 0, nullptr);
        fixedFileSets.assign(fixedFileCount > 0 ? fixedFileCount : 0, nullptr);
    }
    int FileSetCount() const { return static_cast<int>(fileSets.size()); }
    int FixedFileCount() const { return static_cast<int>(fixedFileSets.size()); }
};
