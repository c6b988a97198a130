#include "support/RefusingFolder.h"

#include <linux/fuse.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Requests that would change something in the folder: refused and counted.
bool ChangeRequest(uint32_t opcode)
{
    switch (opcode) {
    case FUSE_SETATTR:
    case FUSE_SYMLINK:
    case FUSE_MKNOD:
    case FUSE_MKDIR:
    case FUSE_UNLINK:
    case FUSE_RMDIR:
    case FUSE_RENAME:
    case FUSE_RENAME2:
    case FUSE_LINK:
    case FUSE_WRITE:
    case FUSE_CREATE:
    case FUSE_SETXATTR:
    case FUSE_REMOVEXATTR:
    case FUSE_FALLOCATE:
        return true;
    default:
        return false;
    }
}

// A buffer the kernel takes any request into: it sends none larger than the maximum write
// announced at the start plus its headers, and refuses reads of less than its minimum.
constexpr size_t kRequestBuffer = 1 << 17;
constexpr uint32_t kMaxWrite = 4096;
// Where the serving child keeps the device and the lifeline.
constexpr int kDevice = 3;
constexpr int kLifeline = 4;

// The serving child's side of the folder.
class Server {
public:
    Server(int refusal, std::atomic<int>& changes, std::atomic<int>& looks)
        : refusal(refusal), changes(changes), looks(looks)
    {
    }

    // Answers requests until the lifeline closes (the test is done with the folder, or gone) or
    // the mount goes.
    void Serve(const std::string& folder, std::vector<char>& request)
    {
        for (;;) {
            pollfd p[2] = {{kDevice, POLLIN, 0}, {kLifeline, POLLIN, 0}};
            if (::poll(p, 2, -1) < 0 && errno != EINTR)
                break;
            if (p[1].revents != 0)
                break;
            if ((p[0].revents & POLLIN) == 0) {
                if (p[0].revents != 0)
                    break;
                continue;
            }
            const ssize_t n = ::read(kDevice, request.data(), request.size());
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == ENOENT))
                continue;  // ENOENT: a request the kernel took back
            if (n < static_cast<ssize_t>(sizeof(fuse_in_header)) || !Answer(request.data(), static_cast<size_t>(n)))
                break;
        }
        ::umount2(folder.c_str(), MNT_DETACH);
    }

private:
    int refusal;
    std::atomic<int>& changes;
    std::atomic<int>& looks;

    void Reply(uint64_t unique, int error, const void* payload = nullptr, size_t size = 0)
    {
        fuse_out_header out{};
        out.len = static_cast<uint32_t>(sizeof out + (error == 0 ? size : 0));
        out.error = -error;
        out.unique = unique;
        iovec parts[2] = {{&out, sizeof out}, {const_cast<void*>(payload), error == 0 ? size : 0}};
        (void)::writev(kDevice, parts, error == 0 && size > 0 ? 2 : 1);
    }

    // Answers one request; false where the connection is over.
    bool Answer(const char* request, size_t size)
    {
        fuse_in_header in{};
        std::memcpy(&in, request, sizeof in);
        const char* body = request + sizeof in;
        switch (in.opcode) {
        case FUSE_INIT: {
            fuse_init_in asked{};
            std::memcpy(&asked, body, std::min(sizeof asked, size - sizeof in));
            fuse_init_out init{};
            init.major = FUSE_KERNEL_VERSION;
            init.minor = std::min<uint32_t>(asked.minor, FUSE_KERNEL_MINOR_VERSION);
            init.max_readahead = asked.max_readahead;
            init.max_write = kMaxWrite;
            Reply(in.unique, 0, &init, sizeof init);
            return true;
        }
        case FUSE_GETATTR: {
            if (in.nodeid != FUSE_ROOT_ID) {
                Reply(in.unique, refusal);
                return true;
            }
            fuse_attr_out attr{};
            attr.attr.ino = FUSE_ROOT_ID;
            attr.attr.mode = S_IFDIR | 0755;
            attr.attr.nlink = 2;
            attr.attr.uid = ::getuid();
            attr.attr.gid = ::getgid();
            attr.attr.blksize = 4096;
            Reply(in.unique, 0, &attr, sizeof attr);
            return true;
        }
        case FUSE_OPENDIR: {
            // The folder opens; what is in it does not read.
            fuse_open_out opened{};
            Reply(in.unique, 0, &opened, sizeof opened);
            return true;
        }
        case FUSE_STATFS: {
            fuse_statfs_out st{};
            st.st.bsize = 4096;
            st.st.frsize = 4096;
            st.st.namelen = 255;
            Reply(in.unique, 0, &st, sizeof st);
            return true;
        }
        case FUSE_RELEASEDIR:
        case FUSE_RELEASE:
        case FUSE_FLUSH:
            Reply(in.unique, 0);
            return true;
        case FUSE_LOOKUP:
        case FUSE_READDIR:
        case FUSE_READDIRPLUS:
            ++looks;
            Reply(in.unique, refusal);
            return true;
        case FUSE_ACCESS:
        case FUSE_GETXATTR:
        case FUSE_LISTXATTR:
            // Not served: the kernel decides (access) or answers none (attributes) from then on.
            Reply(in.unique, ENOSYS);
            return true;
        case FUSE_FORGET:
        case FUSE_BATCH_FORGET:
        case FUSE_INTERRUPT:
            return true;  // no reply is expected
        case FUSE_DESTROY:
            Reply(in.unique, 0);
            return false;
        default:
            if (ChangeRequest(in.opcode))
                ++changes;
            Reply(in.unique, refusal);
            return true;
        }
    }
};

}  // namespace

RefusingFolder::RefusingFolder(const std::string& where, int answer) : folder(where), refusal(answer)
{
    if (::geteuid() != 0) {
        if (refusal == EACCES && ::chmod(folder.c_str(), 0) == 0)
            withdrawn = true;
        else
            why = std::string("not root: no folder here answers \"") + std::strerror(refusal) + "\"";
        return;
    }
    void* shared = ::mmap(nullptr, sizeof(Counts), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
        why = std::string("cannot share the counts with the serving child: ") + std::strerror(errno);
        return;
    }
    counts = new (shared) Counts;
    mounted = Mount();
}

bool RefusingFolder::Mount()
{
    const int device = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (device < 0) {
        why = std::string("cannot open /dev/fuse: ") + std::strerror(errno);
        return false;
    }
    const std::string options = "fd=" + std::to_string(device) + ",rootmode=40755,user_id=" +
                                std::to_string(::getuid()) + ",group_id=" + std::to_string(::getgid()) +
                                ",allow_other";
    if (::mount("lumagen-refusing", folder.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        why = "cannot mount a stand-in file system at " + folder + ": " + std::strerror(errno);
        ::close(device);
        return false;
    }
    int line[2];
    if (::pipe2(line, O_CLOEXEC) != 0) {
        why = std::string("cannot make the serving child's lifeline: ") + std::strerror(errno);
        ::umount2(folder.c_str(), MNT_DETACH);
        ::close(device);
        return false;
    }
    // Made before the fork: the child of a process with threads allocates nothing.
    std::vector<char> request(kRequestBuffer);
    const std::string mountPoint = folder;
    server = ::fork();
    if (server == 0) {
        // The device and the lifeline's reading end alone: a copy of any other descriptor of
        // the test (a pipe to a program it runs) would keep that open.
        const int high = 1000;
        ::dup2(device, high);
        ::dup2(line[0], high + 1);
        ::dup2(high, kDevice);
        ::dup2(high + 1, kLifeline);
        for (int fd = kLifeline + 1; fd <= high + 1; ++fd)
            ::close(fd);
        // A stop sent to the test's whole group (a Ctrl+C, timeout's SIGTERM) ends the test,
        // whose end closes the lifeline: the folder is served until then, and unmounted after.
        for (const int stop : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
            ::signal(stop, SIG_IGN);
        Server(refusal, counts->changes, counts->looks).Serve(mountPoint, request);
        _exit(0);
    }
    ::close(line[0]);
    ::close(device);
    lifeline = line[1];
    if (server < 0) {
        why = std::string("cannot start the serving child: ") + std::strerror(errno);
        ::close(lifeline);
        lifeline = -1;
        ::umount2(folder.c_str(), MNT_DETACH);
        return false;
    }
    return true;
}

RefusingFolder::~RefusingFolder()
{
    if (withdrawn)
        ::chmod(folder.c_str(), 0755);
    if (mounted)
        ::umount2(folder.c_str(), MNT_DETACH);
    if (lifeline >= 0)
        ::close(lifeline);
    if (server > 0) {
        int status = 0;
        while (::waitpid(server, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (counts) {
        counts->~Counts();
        ::munmap(counts, sizeof(Counts));
    }
}
