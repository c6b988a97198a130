#include "platform/ChildStart.h"

#include "platform/ChildStartScope.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#if LUMAGEN_HAVE_SPAWN_CLOSEFROM

#include <csignal>
#include <spawn.h>

pid_t StartChild(const char* file, bool searchPath, char* const argv[], char* const envp[],
                 const std::vector<ChildFd>& fds, int& error, const sigset_t* blocked)
{
    const ChildStartScope start;
    if (!start.Open()) {
        error = ECANCELED;
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (const ChildFd& f : fds) {
        if (f.source >= 0)
            posix_spawn_file_actions_adddup2(&actions, f.source, f.target);
        else
            posix_spawn_file_actions_addopen(&actions, f.target, "/dev/null", f.nullFlags, 0);
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // The child runs with the starter's own mask (not the start's, which blocks everything),
    // plus `blocked`.
    const sigset_t childMask = start.ChildMask(blocked);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setsigmask(&attributes, &childMask);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    const int rc = searchPath ? posix_spawnp(&pid, file, &actions, &attributes, argv, envp)
                              : posix_spawn(&pid, file, &actions, &attributes, argv, envp);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    error = rc;
    return rc == 0 ? pid : -1;
}

#else

#include <csignal>
#include <cstdint>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>

namespace {

// Everything the child runs shares our memory until it execs (vfork): system calls only, no
// allocation, no lock, nothing written but its own stack.

// Ends the child, with `error` written to the report pipe for the parent.
[[noreturn]] void ChildFails(int report, int error)
{
    while (::write(report, &error, sizeof error) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

// No handler of ours may run in the child: each signal we catch goes back to its default
// (the ignored ones stay ignored, as an exec leaves them).
void DefaultHandlers()
{
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction sa {};
        if (::sigaction(sig, nullptr, &sa) != 0 || sa.sa_handler == SIG_IGN || sa.sa_handler == SIG_DFL)
            continue;
        sa.sa_handler = SIG_DFL;
        sa.sa_flags = 0;
        sigemptyset(&sa.sa_mask);
        ::sigaction(sig, &sa, nullptr);
    }
}

bool SetUpFd(const ChildFd& f)
{
    if (f.source == f.target)
        return ::fcntl(f.target, F_SETFD, 0) == 0;  // kept across the exec
    if (f.source >= 0)
        return ::dup2(f.source, f.target) >= 0;
    const int fd = ::open("/dev/null", f.nullFlags);
    if (fd < 0)
        return false;
    if (fd == f.target)
        return true;
    const bool ok = ::dup2(fd, f.target) >= 0;
    ::close(fd);
    return ok;
}

// A descriptor's number from its name in /proc/self/fd, -1 for "." and "..".
int FdNumber(const char* name)
{
    int n = 0;
    if (*name == '\0')
        return -1;
    for (; *name; ++name) {
        if (*name < '0' || *name > '9')
            return -1;
        n = n * 10 + (*name - '0');
    }
    return n;
}

// Closes every descriptor above 2 but `keep` (which closes at the exec): those /proc/self/fd
// lists, read with the system call itself (readdir allocates), else every number below `limit`.
void CloseFrom3(int keep, long limit)
{
    const int dir = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        for (long fd = 3; fd < limit; ++fd)
            if (fd != keep)
                ::close(static_cast<int>(fd));
        return;
    }
    struct Entry {
        std::uint64_t ino;
        std::int64_t off;
        unsigned short reclen;
        unsigned char type;
        char name[1];
    };
    alignas(8) char buffer[1024];
    for (;;) {
        const long got = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer);
        if (got <= 0)
            break;
        for (long at = 0; at < got;) {
            const Entry* e = reinterpret_cast<const Entry*>(buffer + at);
            const int fd = FdNumber(e->name);
            if (fd > 2 && fd != dir && fd != keep)
                ::close(fd);
            at += e->reclen;
        }
    }
    ::close(dir);
}

[[noreturn]] void RunChild(const char* file, bool searchPath, char* const argv[], char* const envp[],
                           const std::vector<ChildFd>& fds, int report, long limit, const sigset_t& mask)
{
    DefaultHandlers();
    for (const ChildFd& f : fds)
        if (!SetUpFd(f))
            ChildFails(report, errno);
    CloseFrom3(report, limit);
    ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    if (searchPath)
        ::execvpe(file, argv, envp);
    else
        ::execve(file, argv, envp);
    ChildFails(report, errno);
}

}  // namespace

pid_t StartChild(const char* file, bool searchPath, char* const argv[], char* const envp[],
                 const std::vector<ChildFd>& fds, int& error, const sigset_t* blocked)
{
    // The child writes the errno of a failure here; the exec closes it otherwise.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        error = errno;
        return -1;
    }
    struct rlimit files {};
    const long limit = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
                           ? static_cast<long>(files.rlim_cur)
                           : 65536;
    // No signal reaches the child before it has put our handlers back to their defaults: the
    // start blocks them all.
    const ChildStartScope start;
    if (!start.Open()) {
        ::close(report[0]);
        ::close(report[1]);
        error = ECANCELED;
        return -1;
    }
    const sigset_t childMask = start.ChildMask(blocked);
    const pid_t pid = ::vfork();
    if (pid == 0)
        RunChild(file, searchPath, argv, envp, fds, report[1], limit, childMask);
    const int forkError = errno;
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        error = forkError;
        return -1;
    }
    int childError = 0;
    ssize_t got;
    while ((got = ::read(report[0], &childError, sizeof childError)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof childError)) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        error = childError;
        return -1;
    }
    error = 0;
    return pid;
}

#endif
