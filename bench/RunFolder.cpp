#include "bench/RunFolder.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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

std::string TempRoot()
{
    // TMPDIR alone: std::filesystem::temp_directory_path would also take TMP and TEMP.
    const char* tmpdir = std::getenv("TMPDIR");
    return tmpdir && *tmpdir ? tmpdir : "/tmp";
}

}  // namespace

std::string MakeRunFolder(const std::string& name, std::string& error)
{
    if (!Folder().empty())
        return Folder();
    const std::string root = TempRoot();
    const std::string pattern = root + "/lumagen-bench-" + name + "-XXXXXX";
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    if (!::mkdtemp(path.data())) {
        error = "cannot make a temporary folder in " + root + ": " + std::strerror(errno);
        return "";
    }
    Folder() = path.data();
    maker = ::getpid();
    std::atexit(RemoveRunFolder);
    return Folder();
}

const std::string& RunFolder()
{
    return Folder();
}

void RemoveRunFolder()
{
    if (Folder().empty() || ::getpid() != maker)
        return;
    std::error_code ec;
    fs::remove_all(Folder(), ec);
    Folder().clear();
}

std::string LinkInstallation(const std::string& installation, std::string& error)
{
    if (Folder().empty()) {
        error = "no run folder to link the installation folder into";
        return "";
    }
    const std::string base = Folder() + "/base";
    std::error_code ec;
    fs::create_directory_symlink(installation, base, ec);
    if (ec) {
        error = "cannot link the installation folder into " + Folder() + ": " + ec.message();
        return "";
    }
    return base;
}
