// The file manager: the one place that knows where files live. It reads file_reference.xml,
// which maps every configuration name to a file, describes for each node type the folders
// its browsable files come from (its file sets) and names the type's fixed files. Paths in
// that file carry the tokens "[BASE]" (installation folder), "[SDCARD]" (card mount point)
// and "[PERF]" (folder name of the open performance).
//
// file_reference.xml is a flat sequence of top-level `f` elements:
//   configuration entry:  <f type="NAME" location="[BASE]/config/NAME.xml"/>
//   file-set entry:       <f name="TYPE" ID="0" location="..." ext="frag" desc="FRAG"
//                            [max="N"] [default="..."] [ignore_after="N"]/>
//   fixed-file entry:     <f name="TYPE" FIXEDFILE="0" default="..." [desc="VERT"]/>
// A type's locations are scanned in document order; the first location holding a name
// keeps it and later ones only mark it as overridden (`FILEID::userOverride`).
#pragma once

#include "core/FileList.h"
#include "core/XMLParser.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

class FileManager {
public:
    // The answer of GetConfigFullPath for a name file_reference.xml does not list. It is not
    // a path: writers must refuse it (IsMissingPath) and report.
    static constexpr const char* kConfigNotFound = "Config File Not Found in XML";

    std::map<std::string, std::map<int, FileList>> fileLists;
    std::map<std::string, std::map<int, FixedFile>> fixedFiles;
    std::map<std::string, std::map<int, std::map<std::string, FileList>>> subFileLists;
    XMLParser X;
    std::string baseDir;    // replaces "[BASE]"
    std::string sdcardDir;  // replaces "[SDCARD]"
    // Replaces "[PERF]"; set by the performance that is opened (on the main thread) while
    // path lookups run on every thread, so it is read and written under its own lock.
    class PerfName {
    public:
        PerfName& operator=(const std::string& name)
        {
            std::lock_guard<std::mutex> lock(m);
            value = name;
            return *this;
        }
        operator std::string() const
        {
            std::lock_guard<std::mutex> lock(m);
            return value;
        }

    private:
        mutable std::mutex m;
        std::string value;
    } perfName;

    // Guards the three maps above (not the lists themselves, which have their own lock).
    mutable std::recursive_mutex mtx;

    FileManager();

    // Takes baseDir and sdcardDir from PATHS() again (after the environment was read).
    void SyncPaths();

    // The path with the first "[BASE]", then the first "[SDCARD]", then the first "[PERF]"
    // replaced; later occurrences of a token stay as they are.
    std::string TranslatePath(const std::string& path) const;

    // Loads file_reference.xml (a path with tokens; baseDir and sdcardDir are first taken from
    // PATHS()). A missing or broken file is reported on stderr; the manager then knows no
    // names and no file sets. Returns true when the file parsed.
    // With `error`, a reference that cannot be read is described there instead of warned about.
    bool LoadFileConfig(const std::string& path, std::string* error = nullptr);

    // The location of a configuration name with its tokens replaced, or kConfigNotFound.
    std::string GetConfigFullPath(const std::string& name) const;
    // The same, but "" (with a warning) for a name that is not listed.
    std::string ConfigPathOrEmpty(const std::string& name) const;
    // True for the "not found" answer of GetConfigFullPath (also as the last path component)
    // and for the empty path: such a path must never be written or created.
    static bool IsMissingPath(const std::string& path);

    // 1 when the path names an existing file or folder, else 0.
    int FileExists(const std::string& path) const;

    // Scans the node's type if it is not scanned yet, then points the node's tables at the
    // type's lists (in ascending ID order) and fixed files (in ascending number order) and
    // selects the first file of every list for the node.
    void LoadNodeFileSets(NodeFileSets& node);
    // Forgets the type's lists (with their selections and cues); the next LoadNodeFileSets
    // scans again. Every node of the type must be loaded again right afterwards.
    void ClearFileLists(const std::string& typeName);
    FileList* CreateNodeFileSetIfNeeded(const std::string& typeName, int setId, const std::string& ext);
    FixedFile* CreateNodeFixedFileSetIfNeeded(const std::string& typeName, int fixedNumber);
    // Moves the entries of the type's set that lie in sub-folders into one list per
    // sub-folder (subFileLists), rebuilding those lists from scratch.
    void MoveNonDefaultFiles(int setId, const std::string& typeName);

    // The list of a type and set ID, or null.
    FileList* GetFileList(const std::string& typeName, int setId);
    // The sub-folder list of that name of a type and set ID (MoveNonDefaultFiles), or null.
    // It lives until the next MoveNonDefaultFiles of the type.
    FileList* GetSubFileList(const std::string& typeName, int setId, const std::string& name);
    // The names of the type's sub-folder lists of a set, in ascending byte order.
    std::vector<std::string> SubFileListNames(const std::string& typeName, int setId) const;

    // The names listed in a hide file (its top-level `f` elements' `name`); empty for a
    // missing or unreadable file. Why a file that is there could not be read goes to
    // `problem` when given, else to stderr.
    static std::map<std::string, int> ReadHideFile(const std::string& path, std::string* problem = nullptr);
    // Writes the hide file of a type's set (PATHS().hideFile) listing `hiddenNames`, or
    // removes it when the list is empty. Refuses a type or a non-empty tag that is not a
    // plain name (an empty tag names the hide file of a set without one). Returns
    // true on success.
    static bool SaveHideFile(const std::string& typeName, const std::string& setTag,
                             const std::vector<std::string>& hiddenNames);

private:
    // The hide files reported as unreadable, with the reason given (under mtx).
    std::map<std::string, std::string> hideProblemsTold;

    void ScanType(const std::string& typeName);
    // Reads the hide file of a set; one that cannot be read is reported once, not at each
    // scan of its type (start-up scans the image sets three times, every performance switch
    // again), and again only with another reason or after it was read well.
    std::map<std::string, int> ReadHideFileOnce(const std::string& path);
};

extern FileManager FM;
