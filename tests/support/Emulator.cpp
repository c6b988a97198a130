#include "support/Emulator.h"

#include "support/BuildPaths.h"
#include "support/TempDir.h"

#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

extern char** environ;

namespace {

std::string ShellQuoted(const std::string& word)
{
    std::string out = "'";
    for (char c : word)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The scripts live in one folder of this test program's own, which is never destroyed: it is
// removed when the program exits, as every temporary folder left then is (a folder of a
// static's own would be destroyed before a handler at exit could read its name).
std::string ScriptFolder()
{
    static const TempDir* folder = new TempDir("lumagen-emulated");
    return folder->path;
}

}  // namespace

bool UnderEmulator()
{
    static const bool emulated = [] {
        char program[] = "/nonexistent/lumagen-probe";
        char* argv[] = {program, nullptr};
        pid_t pid = 0;
        if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0)
            return false;
        waitpid(pid, nullptr, 0);
        return true;
    }();
    return emulated;
}

std::string Runnable(const std::string& program)
{
    const std::string emulator = LUMAGEN_EMULATOR;
    if (emulator.empty() || !UnderEmulator())
        return program;
    static std::mutex lock;
    static std::map<std::string, std::string> scripts;
    std::lock_guard<std::mutex> hold(lock);
    auto found = scripts.find(program);
    if (found != scripts.end())
        return found->second;
    const std::filesystem::path folder =
        std::filesystem::path(ScriptFolder()) / std::to_string(scripts.size());
    std::filesystem::create_directories(folder);
    const std::filesystem::path script = folder / std::filesystem::path(program).filename();
    std::ostringstream text;
    text << "#!/bin/sh\nexec";
    std::istringstream words(emulator);
    for (std::string w; words >> w;)
        text << " " << ShellQuoted(w);
    text << " " << ShellQuoted(program) << " \"$@\"\n";
    std::ofstream(script) << text.str();
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return scripts[program] = script.string();
}
