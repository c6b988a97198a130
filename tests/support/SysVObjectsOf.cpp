/*
 * Finds System V objects by reading the kernel's tables under /proc/sysvipc as text and filtering
 * their rows. Each query is a condition on key, owner and maker handed to one shared reader, and
 * the key's bit layout is built and tested here alone. Nothing is cached, so each call sees the
 * tables as they are then, and two calls may differ while a run is alive.
 */
#include "support/SysVObjectsOf.h"

#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

struct Listed {
    long long key, id, cpid;
};

// The objects of one /proc/sysvipc table that `wanted` takes, given the key, owner and maker
// (cpid is -1 for a set, which records none).
std::vector<Listed> ListedWhere(bool semaphores,
                                const std::function<bool(long long key, long long uid, long long cuid)>& wanted)
{
    // The columns of a set: key, id, perms, nsems, uid, gid, cuid; of a block: key, id, perms,
    // size, cpid, lpid, nattch, uid, gid, cuid.
    const size_t uid = semaphores ? 4 : 7, cuid = semaphores ? 6 : 9, cpid = 4;
    std::vector<Listed> out;
    // A table that cannot be opened gives an empty list, the same as one without objects.
    std::ifstream in(semaphores ? "/proc/sysvipc/sem" : "/proc/sysvipc/shm");
    std::string line;
    // The first line holds the column titles.
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::vector<long long> f;
        // Stops once the cuid column is in, 7 numbers for a set and 10 for a block; a shorter row
        // is dropped below.
        for (long long v = 0; f.size() <= cuid && fields >> v;)
            f.push_back(v);
        if (f.size() > cuid && wanted(f[0], f[uid], f[cuid]))
            out.push_back({f[0], f[1], semaphores ? -1 : f[cpid]});
    }
    return out;
}

// For pid 1000 and count 3 the key is 0x40000000 + 64000 + 3; shifted right by 6 and masked to 23
// bits it gives 1000 again, whatever the count.
bool IsKeyOf(long long key, pid_t pid)
{
    return (key & 0x40000000) != 0 && ((key >> 6) & 0x7fffff) == (pid & 0x7fffff);
}

// The objects of one table under simulator keys of `pid`, made and owned by our user.
std::vector<Listed> OursUnderKeysOf(pid_t pid, bool semaphores)
{
    const long long user = geteuid();
    return ListedWhere(semaphores, [&](long long key, long long uid, long long cuid) {
        return IsKeyOf(key, pid) && uid == user && cuid == user;
    });
}

}  // namespace

// Blocks are read even when sets are asked for, as only they name their maker. Once a block is
// removed its set is no longer found here, so collect the ids of both before removing either.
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
    // The count keeps its low 6 bits, so 64 would give the key of 0 again.
    return 0x40000000 | ((static_cast<int>(pid) & 0x7fffff) << 6) | (count & 0x3f);
}

std::set<int> SimKeysHeldBy(pid_t pid)
{
    std::set<int> keys;
    for (const Listed& b : OursUnderKeysOf(pid, false))
        if (b.cpid == pid)
            keys.insert(static_cast<int>(b.key));
    return keys;
}

std::vector<int> SysVObjectsUnder(const std::set<int>& keys, bool semaphores)
{
    const long long user = geteuid();
    std::vector<int> ids;
    // Unlike the queries by pid, this one tests the owner alone and ignores the maker's user and
    // pid.
    for (const Listed& o : ListedWhere(semaphores, [&](long long key, long long uid, long long) {
             return keys.count(static_cast<int>(key)) && uid == user;
         }))
        ids.push_back(static_cast<int>(o.id));
    return ids;
}

int SysVObjectsUnder(const std::set<int>& keys)
{
    return static_cast<int>(SysVObjectsUnder(keys, true).size() + SysVObjectsUnder(keys, false).size());
}

std::vector<SysVObject> SysVObjectsUnderKeysOf(pid_t pid, bool oursOnly)
{
    const long long user = geteuid();
    std::vector<SysVObject> out;
    for (const bool semaphores : {true, false})
        for (const Listed& o : ListedWhere(semaphores, [&](long long key, long long uid, long long cuid) {
                 return IsKeyOf(key, pid) && (!oursOnly || (uid == user && cuid == user));
             }))
            out.push_back({semaphores, static_cast<int>(o.key), static_cast<int>(o.id)});
    return out;
}
