#include "bench/RunFolder.h"

#include "bench/RunStop.h"
#include "platform/IpcCleanupTable.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The folder ("" when none is made or it is removed), and the process that made it. Never
// destroyed, for the handler at exit.
std::string& Folder()
{
    static auto* folder = new std::string;
    return *folder;
}
pid_t maker = 0;
// The clean-up of a stopped run removes the folder from a thread of its own.
std::mutex& FolderLock()
{
    static auto* lock = new std::mutex;
    return *lock;
}

std::string TempRoot()
{
    // TMPDIR alone: std::filesystem::temp_directory_path would also take TMP and TEMP.
    const char* tmpdir = std::getenv("TMPDIR");
    return tmpdir && *tmpdir ? tmpdir : "/tmp";
}

}  // namespace

std::string MakeRunFolder(const std::string& name, std::string& error)
{
    // Before the folder is there: a run stopped at any time after removes it.
    EndRunCleanlyOnStop();
    // A stop holds this thread before the folder is made or once it is recorded, never
    // between, nor with the lock its clean-up takes.
    const UnheldStep whole;
    std::lock_guard<std::mutex> lock(FolderLock());
    if (!Folder().empty())
        return Folder();
    const std::string pattern = TempRoot() + "/lumagen-bench-" + name + "-XXXXXX";
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    if (!::mkdtemp(path.data())) {
        error = "cannot make the folder " + pattern + ": " + std::strerror(errno);
        return "";
    }
    Folder() = path.data();
    maker = ::getpid();
    // At exit, in the reverse order: the programs the run started ended, then the folder.
    std::atexit(RemoveRunFolder);
    std::atexit(EndStartedPrograms);
    return Folder();
}

std::string MakeRunFolderOrExit(const std::string& name)
{
    std::string error;
    const std::string folder = MakeRunFolder(name, error);
    if (folder.empty())
        EndFailedRun(name, error);
    return folder;
}

void EndFailedRun(const std::string& name, const std::string& why)
{
    // A step a stop cut short (its program ended by the stop's clean-up) is no failure: the run
    // ends by the signal.
    HoldWhileStopping();
    std::fflush(stdout);
    std::fprintf(stderr, "bench_%s: %s\n", name.c_str(), why.c_str());
    EndStartedPrograms();
    IpcCleanupTable::RemoveAllNow();
    RemoveRunFolder();
    HoldWhileStopping();
    // Not exit(): the engine's globals are left as the program leaves them (their handlers at
    // exit would remove what is removed here already).
    std::_Exit(1);
}

std::string LastLineOf(const std::string& text)
{
    const size_t end = text.find_last_not_of(" \t\r\n");
    if (end == std::string::npos)
        return "";
    const size_t newline = text.rfind('\n', end);
    const size_t start = newline == std::string::npos ? 0 : newline + 1;
    return text.substr(start, end + 1 - start);
}

std::string RunFolder()
{
    const UnheldStep whole;
    std::lock_guard<std::mutex> lock(FolderLock());
    return Folder();
}

void RemoveRunFolder()
{
    const UnheldStep whole;
    std::lock_guard<std::mutex> lock(FolderLock());
    if (Folder().empty() || ::getpid() != maker)
        return;
    std::error_code ec;
    fs::remove_all(Folder(), ec);
    // Kept while anything is left, for another try.
    if (!fs::exists(Folder(), ec))
        Folder().clear();
}

std::string LinkInstallation(const std::string& installation, std::string& error)
{
    const std::string folder = RunFolder();
    if (folder.empty()) {
        error = "no run folder to link the installation folder into";
        return "";
    }
    const std::string base = folder + "/base";
    std::error_code ec;
    fs::create_directory_symlink(installation, base, ec);
    if (ec) {
        error = "cannot link the installation folder into " + folder + ": " + ec.message();
        return "";
    }
    return base;
}
