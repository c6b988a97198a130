#include "support/SysVObjectsOf.h"

#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

std::vector<int> SysVObjectsOf(pid_t pid, bool semaphores)
{
    // The columns of a set: key, id, perms, nsems, uid, gid, cuid; of a block: key, id, perms,
    // size, cpid, lpid, nattch, uid, gid, cuid.
    const size_t uid = semaphores ? 4 : 7, cuid = semaphores ? 6 : 9, cpid = 4;
    const long long user = geteuid();
    std::vector<int> ids;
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
        if (runsKey && f[uid] == user && f[cuid] == user && (semaphores || f[cpid] == pid))
            ids.push_back(static_cast<int>(f[1]));
    }
    return ids;
}

int SysVObjectsOf(pid_t pid)
{
    return static_cast<int>(SysVObjectsOf(pid, true).size() + SysVObjectsOf(pid, false).size());
}
