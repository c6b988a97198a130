#include "support/SysVObjectsOf.h"

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

struct Listed {
    long long key, id, cpid;
};

// The objects of one /proc/sysvipc table under simulator keys of `pid`, made and owned by our
// user (cpid is -1 for a set, which records none).
std::vector<Listed> OursUnderKeysOf(pid_t pid, bool semaphores)
{
    // The columns of a set: key, id, perms, nsems, uid, gid, cuid; of a block: key, id, perms,
    // size, cpid, lpid, nattch, uid, gid, cuid.
    const size_t uid = semaphores ? 4 : 7, cuid = semaphores ? 6 : 9, cpid = 4;
    const long long user = geteuid();
    std::vector<Listed> out;
    std::ifstream in(semaphores ? "/proc/sysvipc/sem" : "/proc/sysvipc/shm");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::vector<long long> f;
        for (long long v = 0; f.size() <= cuid && fields >> v;)
            f.push_back(v);
        if (f.size() <= cuid)
            continue;
        const long long key = f[0];
        const bool runsKey = (key & 0x40000000) != 0 && ((key >> 6) & 0x7fffff) == (pid & 0x7fffff);
        if (runsKey && f[uid] == user && f[cuid] == user)
            out.push_back({key, f[1], semaphores ? -1 : f[cpid]});
    }
    return out;
}

}  // namespace

std::vector<int> SysVObjectsOf(pid_t pid, bool semaphores)
{
    std::set<long long> blockKeys;
    std::vector<int> blocks;
    for (const Listed& b : OursUnderKeysOf(pid, false)) {
        if (b.cpid == pid) {
            blockKeys.insert(b.key);
            blocks.push_back(static_cast<int>(b.id));
        }
    }
    if (!semaphores)
        return blocks;
    std::vector<int> sets;
    for (const Listed& s : OursUnderKeysOf(pid, true))
        if (blockKeys.count(s.key))
            sets.push_back(static_cast<int>(s.id));
    return sets;
}

int SysVObjectsOf(pid_t pid)
{
    return static_cast<int>(SysVObjectsOf(pid, true).size() + SysVObjectsOf(pid, false).size());
}

int SimKeyOf(pid_t pid, int count)
{
    return 0x40000000 | ((static_cast<int>(pid) & 0x7fffff) << 6) | (count & 0x3f);
}
