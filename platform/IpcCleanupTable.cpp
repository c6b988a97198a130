/*
 * Keeps the ids of System V objects in two fixed tables of atomics, one for each kind, for removal
 * at a fatal signal. Slots are claimed, freed and emptied by single atomic operations, without a
 * lock.
 */
#include "platform/IpcCleanupTable.h"

#include <atomic>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>

namespace {

// id + 1, so that 0 marks a free slot and the tables need no initialiser to run.
std::atomic<int> sems[IpcCleanupTable::kSlots];
std::atomic<int> shms[IpcCleanupTable::kSlots];

static_assert(std::atomic<int>::is_always_lock_free, "a signal handler may only use lock-free atomics");

std::atomic<int>* TableOf(IpcCleanupTable::Kind kind)
{
    return kind == IpcCleanupTable::Kind::Semaphores ? sems : shms;
}

}  // namespace

bool IpcCleanupTable::Add(Kind kind, int id)
{
    std::atomic<int>* table = TableOf(kind);
    for (int i = 0; i < kSlots; ++i) {
        int expected = 0;
        // Claims the slot only if it still holds 0, so two threads cannot take the same one; id 0
        // is stored as 1.
        if (table[i].compare_exchange_strong(expected, id + 1))
            return true;
    }
    return false;
}

void IpcCleanupTable::Remove(Kind kind, int id)
{
    std::atomic<int>* table = TableOf(kind);
    for (int i = 0; i < kSlots; ++i) {
        int expected = id + 1;
        if (table[i].compare_exchange_strong(expected, 0))
            return;
    }
}

void IpcCleanupTable::RemoveAllNow()
{
    for (int i = 0; i < kSlots; ++i) {
        // Emptied before the object is removed, so a second walk finds 0 and skips it.
        const int sem = sems[i].exchange(0);
        const int shm = shms[i].exchange(0);
        if (sem > 0)
            semctl(sem - 1, 0, IPC_RMID);
        if (shm > 0)
            shmctl(shm - 1, IPC_RMID, nullptr);
    }
}
