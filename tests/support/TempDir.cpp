#include "support/TempDir.h"
#include "support/BuildPaths.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The folders not yet removed. A test program that ends through exit() (the code under test
// ending the process, in a death test's child too) runs no destructor of the test's own
// objects: its folders are removed by the handler at exit instead. Never destroyed, so a
// folder of a static object may still leave the list at the very end.
std::mutex& LiveLock()
{
    static auto* lock = new std::mutex;
    return *lock;
}

std::set<TempDir*>& Live()
{
    static auto* live = new std::set<TempDir*>;
    return *live;
}

// The process that set the handler. A forked child inherits the handler and the list but
// not the other threads: one of those may have held the lock at the fork, so the child only
// tries it (its folders are its parent's anyway, which Remove leaves alone).
pid_t handlerProcess = 0;

void RemoveLiveFolders()
{
    std::vector<TempDir*> left;
    {
        std::unique_lock<std::mutex> g(LiveLock(), std::defer_lock);
        if (::getpid() == handlerProcess)
            g.lock();
        else if (!g.try_lock())
            return;
        left.assign(Live().begin(), Live().end());
    }
    for (TempDir* dir : left)
        dir->Remove();
}

void Track(TempDir* dir, bool live)
{
    static const bool handlerSet = [] {
        handlerProcess = ::getpid();
        return std::atexit(RemoveLiveFolders) == 0;
    }();
    (void)handlerSet;
    std::lock_guard<std::mutex> g(LiveLock());
    if (live)
        Live().insert(dir);
    else
        Live().erase(dir);
}

}  // namespace

TempDir::TempDir(const std::string& prefix) : TempDir(prefix, fs::temp_directory_path().string()) {}

TempDir::TempDir(const std::string& prefix, const std::string& parent) : owner(::getpid())
{
    std::string pattern = (fs::path(parent) / (prefix + "-XXXXXX")).string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data()))
        throw std::runtime_error("cannot create a temporary folder from " + pattern);
    path = buf.data();
    Track(this, true);
}

TempDir::~TempDir()
{
    Remove();
}

void TempDir::Remove()
{
    Track(this, false);
    if (pointed)
        PATHS() = saved;
    pointed = false;
    if (path.empty() || ::getpid() != owner)
        return;
    std::error_code ec;
    // Make everything removable first (tests may drop write permissions).
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code pec;
        if (it->is_directory(pec) && !it->is_symlink(pec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, pec);
    }
    fs::remove_all(path, ec);
    path.clear();
}

std::string TempDir::Sub(const std::string& relative) const
{
    return path + "/" + relative;
}

std::string TempDir::Write(const std::string& relative, const std::string& content) const
{
    const std::string full = Sub(relative);
    fs::create_directories(fs::path(full).parent_path());
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out << content;
    return full;
}

std::string TempDir::Read(const std::string& relative) const
{
    std::ifstream in(Sub(relative), std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool TempDir::Exists(const std::string& relative) const
{
    std::error_code ec;
    return fs::exists(Sub(relative), ec);
}

void TempDir::KeepPaths()
{
    if (!pointed) {
        saved = PATHS();
        pointed = true;
    }
}

void TempDir::PointPaths(bool createCard)
{
    KeepPaths();
    PATHS().base = Sub("base");
    PATHS().sdcard = Sub("sdcard");
    PATHS().simOut = Sub("sim_out");
    fs::create_directories(PATHS().base);
    fs::create_directories(PATHS().simOut);
    if (createCard)
        fs::create_directories(PATHS().sdcard);
}

void TempDir::PointSimOut()
{
    KeepPaths();
    PATHS().simOut = Sub("sim_out");
}

void TempDir::CopyBundledBase() const
{
#ifdef LUMAGEN_BUNDLED_BASE
    fs::create_directories(Sub("base"));
    fs::copy(LUMAGEN_BUNDLED_BASE, Sub("base"), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
#endif
}
