/*
 * Tells what a run made from what already lay under its keys by comparing the object tables at
 * construction with those at each later call.
 */
#include "support/RunKeys.h"

#include "support/SysVObjectsOf.h"

#include <sys/sem.h>
#include <sys/shm.h>

RunKeys::RunKeys(pid_t pid) : pid(pid)
{
    // Sets and blocks are numbered separately, so the kind goes in beside the id: set 5 and block
    // 5 are two objects.
    for (const SysVObject& o : SysVObjectsUnderKeysOf(pid, false))
        before.insert({o.semaphores, o.id});
}

void RunKeys::Look()
{
    const std::set<int> now = SimKeysHeldBy(pid);
    looked.insert(now.begin(), now.end());
}

std::set<int> RunKeys::Held() const
{
    std::set<int> keys = looked;
    for (const SysVObject& o : SysVObjectsUnderKeysOf(pid, true))
        if (!before.count({o.semaphores, o.id}))
            keys.insert(o.key);
    return keys;
}

int RunKeys::Left() const
{
    return SysVObjectsUnder(Held());
}

void RunKeys::RemoveLeft() const
{
    const std::set<int> keys = Held();
    for (int id : SysVObjectsUnder(keys, true))
        semctl(id, 0, IPC_RMID);
    for (int id : SysVObjectsUnder(keys, false))
        shmctl(id, IPC_RMID, nullptr);
}
