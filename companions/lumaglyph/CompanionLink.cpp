#include "CompanionLink.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <thread>
#include <unistd.h>

bool CompanionLink::Open(std::string& error)
{
    const char* text = std::getenv("LUMAGEN_IPC_KEY");
    if (!text || !*text) {
        error = "LUMAGEN_IPC_KEY is not set";
        return false;
    }
    char* end = nullptr;
    const long key = std::strtol(text, &end, 0);
    if (*end != '\0') {
        error = std::string("LUMAGEN_IPC_KEY is no number: ") + text;
        return false;
    }
    semID = semget(static_cast<key_t>(key), 0, 0);
    const int memID = shmget(static_cast<key_t>(key), 0, 0);
    if (semID < 0 || memID < 0) {
        error = std::string("no channel under the key: ") + std::strerror(errno);
        return false;
    }
    struct shmid_ds ds {};
    if (shmctl(memID, IPC_STAT, &ds) < 0 || ds.shm_segsz < sizeof(IpcDataObj)) {
        error = "the shared block is too small";
        return false;
    }
    void* at = shmat(memID, nullptr, 0);
    if (at == reinterpret_cast<void*>(-1)) {
        error = std::string("cannot attach the block: ") + std::strerror(errno);
        return false;
    }
    block = static_cast<IpcDataObj*>(at);
    return true;
}

bool CompanionLink::Take()
{
    struct sembuf op {};
    op.sem_num = 1;
    op.sem_op = -1;
    while (semop(semID, &op, 1) != 0)
        if (errno != EINTR)
            return false;
    return true;
}

void CompanionLink::Post()
{
    struct sembuf op {};
    op.sem_num = 0;
    op.sem_op = 1;
    while (semop(semID, &op, 1) != 0)
        if (errno != EINTR)
            std::_Exit(1);
}

void CompanionLink::WatchStdin()
{
    std::thread([] {
        char buf[256];
        while (true) {
            const ssize_t n = read(0, buf, sizeof buf);
            if (n == 0 || (n < 0 && errno != EINTR))
                std::_Exit(0);
        }
    }).detach();
}
