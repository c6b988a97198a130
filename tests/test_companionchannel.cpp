// The shared block's layout, the channel's System V objects and the companion processes
// (started with a stdin pipe, ended by EOF on it).
#include "support/BuildPaths.h"
#include "support/Emulator.h"
#include "support/MadeIpcObjects.h"
#include "support/Progress.h"
#include "support/SysVObjectsOf.h"
#include "support/TempDir.h"

#include "nodes/CompanionChannel.h"
#include "nodes/IpcDataObj.h"
#include "platform/Subprocess.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

const std::string kBase = LUMAGEN_BUNDLED_BASE;

// The text companion as this build can start it.
std::string Glyph()
{
    return Runnable(kBase + "/lumaglyph");
}

// A key no other test uses: the test's own pid with a tag. The pid is taken whole (a
// machine's pids reach 2^22), so a copy of this program running at the same time never meets
// these keys. Objects left under it by a run that had this pid before (another user's too)
// are left alone: the key is the first of eight variants that holds none.
int TestKey(int tag)
{
    const int key = 0x20000000 | ((static_cast<int>(getpid()) & 0x3fffff) << 4) | tag;
    for (int variant = 0; variant < 8; ++variant)
        if (MadeIpcObjects::KeyIsFree(key | (variant << 26)))
            return key | (variant << 26);
    throw std::runtime_error("the keys of test tag " + std::to_string(tag) + " are all held by others");
}

// The next simulator key of this process that holds no objects; -1 when all are held.
int FreeKeyOfThisProcess()
{
    for (int i = 0; i < 64; ++i) {
        const int key = CompanionChannel::KeyFor(0x1001);
        if (MadeIpcObjects::KeyIsFree(key))
            return key;
    }
    return -1;
}

// A child that runs until this goes (its input closes), then is reaped.
class LivingChild {
public:
    LivingChild()
    {
        int input[2];
        if (pipe(input) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            close(input[1]);
            char c;
            while (read(input[0], &c, 1) < 0 && errno == EINTR) {
            }
            _exit(0);
        }
        close(input[0]);
        stdinFd = input[1];
    }
    ~LivingChild()
    {
        if (stdinFd >= 0)
            close(stdinFd);
        if (pid > 0)
            waitpid(pid, nullptr, 0);
    }
    LivingChild(const LivingChild&) = delete;
    LivingChild& operator=(const LivingChild&) = delete;

    pid_t pid = -1;

private:
    int stdinFd = -1;
};

// Takes the companion's answer (`extra`: one more, as TakeExtra), waiting while the companion
// `pid` works towards it; false when it ended, or sat idle for Progress::kSpan (a companion
// waiting on a FIFO), without answering.
bool Answered(CompanionChannel& c, pid_t pid, bool extra = false)
{
    for (Progress idle;;) {
        if (extra ? c.TakeExtra(20) : c.Take(20))
            return true;
        if (!Running(pid) || idle.Stalled(CpuTicks({pid})))
            return false;
    }
}

}  // namespace

TEST(IpcBlock, PythonCompanionHasTheHeadersOffsets)
{
    const ProcessResult r = RunProcess({kBase + "/G2D/lumasketch.py", "--offsets"}, true, 30000, true);
    ASSERT_TRUE(r.ok()) << r.output;
    std::map<std::string, size_t> python;
    std::istringstream in(r.output);
    std::string name;
    size_t offset = 0;
    while (in >> name >> offset)
        python[name] = offset;
    ASSERT_EQ(python.size(), std::size(kIpcFields));
    for (const IpcField& f : kIpcFields) {
        ASSERT_TRUE(python.count(f.name)) << f.name;
        EXPECT_EQ(python[f.name], f.offset) << f.name;
    }
}

TEST(CompanionChannel, ObjectsAreOursOnlyAndRemovedInSim)
{
    const int key = TestKey(1);
    int sem = -1, mem = -1;
    {
        CompanionChannel c(key, "/nonexistent/companion");
        sem = c.SemId();
        mem = c.MemId();
        struct shmid_ds ds {};
        ASSERT_EQ(shmctl(mem, IPC_STAT, &ds), 0);
        EXPECT_EQ(ds.shm_perm.mode & 0777, 0600u);
        EXPECT_EQ(ds.shm_segsz, kIpcBlockSize);
        struct semid_ds sds {};
        ASSERT_EQ(semctl(sem, 0, IPC_STAT, &sds), 0);
        EXPECT_EQ(sds.sem_perm.mode & 0777, 0600u);
        EXPECT_EQ(sds.sem_nsems, 2u);
        EXPECT_FALSE(c.HoldsBlock());
    }
    struct semid_ds goneSem {};
    EXPECT_LT(semctl(sem, 0, IPC_STAT, &goneSem), 0) << "the simulator removes its objects";
    struct shmid_ds gone {};
    EXPECT_LT(shmctl(mem, IPC_STAT, &gone), 0);
}

TEST(CompanionChannel, WrongShapedObjectsUnderTheKeyAreMadeAgain)
{
    const int key = TestKey(2);
    MadeIpcObjects made;
    // A segment too small for the block and a set of one semaphore, both open to all.
    const int smallMem = made.Block(key, 1000, 0666);
    const int oneSem = made.Semaphores(key, 1, 0666);
    ASSERT_GE(smallMem, 0);
    ASSERT_GE(oneSem, 0);
    {
        CompanionChannel c(key, "/nonexistent/companion");
        struct shmid_ds ds {};
        ASSERT_EQ(shmctl(c.MemId(), IPC_STAT, &ds), 0);
        EXPECT_GE(ds.shm_segsz, kIpcBlockSize);
        EXPECT_EQ(ds.shm_perm.mode & 0777, 0600u);
        struct semid_ds sds {};
        ASSERT_EQ(semctl(c.SemId(), 0, IPC_STAT, &sds), 0);
        EXPECT_EQ(sds.sem_nsems, 2u);
        // The whole block is writable.
        c.Block()->maxSlots = 24;
    }
}

TEST(CompanionChannel, AnExistingBlockOfOursIsKeptWithItsContents)
{
    const int key = TestKey(3);
    MadeIpcObjects made;
    const int mem = made.Block(key, kIpcBlockSize, 0666);
    ASSERT_GE(mem, 0);
    auto* old = static_cast<IpcDataObj*>(shmat(mem, nullptr, 0));
    old->newNoteIndex = 77;
    shmdt(old);
    {
        CompanionChannel c(key, "/nonexistent/companion");
        EXPECT_EQ(c.MemId(), mem);
        EXPECT_EQ(c.Block()->newNoteIndex, 77);
        struct shmid_ds ds {};
        ASSERT_EQ(shmctl(mem, IPC_STAT, &ds), 0);
        EXPECT_EQ(ds.shm_perm.mode & 0777, 0600u) << "made private";
    }
}

// Under a fixed key another user's block ends the program; the semaphore set the channel
// made before it found the block goes with the process.
TEST(CompanionChannelDeathTest, ForeignObjectsUnderAFixedKeyEndTheProgram)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "handing an object to another user needs root";
    // The child is forked and runs the statement alone, under the key the objects were made
    // for here: what it leaves is seen here, and removed (a child started again by exec would
    // make its own objects under a key of its own pid).
    GTEST_FLAG_SET(death_test_style, "fast");
    const int key = TestKey(4);
    MadeIpcObjects made;
    const int mem = made.Block(key, kIpcBlockSize);
    ASSERT_GE(mem, 0);
    ASSERT_TRUE(MadeIpcObjects::HandToAnotherUser(-1, mem));
    EXPECT_EXIT(CompanionChannel(key, "/x"), testing::ExitedWithCode(1), "belongs to another user");
    const int left = semget(key, 0, 0);
    EXPECT_LT(left, 0) << "the semaphores made before the end go with the process";
    struct semid_ds ds {};
    if (left >= 0 && semctl(left, 0, IPC_STAT, &ds) == 0 && ds.sem_perm.cuid == geteuid())
        semctl(left, 0, IPC_RMID);  // the child's, under the key that was free
    EXPECT_EQ(shmget(key, 0, 0), mem) << "another user's block is kept";
}

TEST(CompanionChannelDeathTest, AMissingCompanionEndsTheProgram)
{
    if (UnderEmulator())
        GTEST_SKIP() << "a death test starts the test program again by exec, which qemu-user cannot";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child's channel is under a key of the child's pid; it goes with the child.
    const int key = TestKey(5);
    EXPECT_EXIT(
        {
            CompanionChannel c(key, "/nonexistent/lumaglyph");
            c.Start();
        },
        testing::ExitedWithCode(1), "cannot start the companion /nonexistent/lumaglyph");
}

TEST(CompanionChannel, SimKeysDifferPerChannelAndProcess)
{
    const int a = CompanionChannel::KeyFor(0x1001);
    const int b = CompanionChannel::KeyFor(0x1001);
    EXPECT_NE(a, b);
    EXPECT_NE(a, 0x1001);
    EXPECT_EQ((a >> 6) & 0x7fffff, getpid() & 0x7fffff);
}

// A run that was killed leaves its objects under keys carrying its pid, and pids come round
// again: a run whose keys hold objects (another user's too, which it could neither use nor
// remove) passes over them to keys of its own pid that no one holds, leaves them as they are,
// and removes its own when the channel goes.
TEST(CompanionChannel, ObjectsUnderTheProcesssSimKeysArePassedOver)
{
    const struct {
        const char* held;
        bool sem, mem, anotherUser;
    } cases[] = {
        {"our user's semaphores and block", true, true, false},
        {"another user's semaphores and block", true, true, true},
        {"another user's block alone", false, true, true},
        {"another user's semaphores alone", true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.held);
        if (c.anotherUser && geteuid() != 0)
            GTEST_SKIP() << "the rows of another user's objects need root to hand them over";
        const int key = FreeKeyOfThisProcess();
        if (key < 0)
            GTEST_SKIP() << "every simulator key of this process holds objects of others";
        MadeIpcObjects made;
        const int sem = c.sem ? made.Semaphores(key, 2) : -1;
        const int mem = c.mem ? made.Block(key, kIpcBlockSize) : -1;
        ASSERT_EQ(sem >= 0, c.sem) << std::strerror(errno);
        ASSERT_EQ(mem >= 0, c.mem) << std::strerror(errno);
        if (c.anotherUser) {
            ASSERT_TRUE(MadeIpcObjects::HandToAnotherUser(sem, mem));
        }
        int taken = -1, takenSem = -1, takenMem = -1;
        {
            CompanionChannel ch(key, "/nonexistent/companion");
            taken = ch.Key();
            takenSem = ch.SemId();
            takenMem = ch.MemId();
            EXPECT_NE(taken, key);
            EXPECT_EQ(CompanionChannel::PidOfSimKey(taken), getpid()) << "the key carries the pid, for a later clean-up";
            EXPECT_EQ(semget(taken, 0, 0), takenSem);
            EXPECT_EQ(shmget(taken, 0, 0), takenMem);
            EXPECT_NE(takenSem, sem);
            EXPECT_NE(takenMem, mem);
            EXPECT_EQ(semget(key, 0, 0), sem) << "what was under the key is left as it was";
            EXPECT_EQ(shmget(key, 0, 0), mem);
        }
        EXPECT_LT(semget(taken, 0, 0), 0) << "the channel's semaphores go with it";
        EXPECT_LT(shmget(taken, 0, 0), 0) << "the channel's block goes with it";
        struct semid_ds goneSem {};
        EXPECT_LT(semctl(takenSem, 0, IPC_STAT, &goneSem), 0);
        struct shmid_ds goneMem {};
        EXPECT_LT(shmctl(takenMem, IPC_STAT, &goneMem), 0);
    }
}

// A run that was killed leaves its objects under keys carrying its pid: a start removes
// them, and keeps every other object, a living run's own above all. What a run left is a
// block whose maker, as the kernel recorded it, is the pid its key carries and is gone, and
// the set under that block's key;
// other keys with bit 30 set are no run's (ftok() keys of a letter's project id, another
// program's), and a block made by another process under a dead pid's key is a run's in another
// pid namespace, whose pid there the key carries. Every start on the machine removes dead
// runs' objects, so another one may do it first: what is looked at is what is left afterwards,
// not who removed it.
TEST(CompanionChannel, ObjectsOfDeadRunsAreRemoved)
{
    MadeIpcObjects made;
    pid_t dead = -1;
    int deadSem = -1, deadMem = -1;
    const int deadKey = made.LeftByADeadRun(kIpcBlockSize, dead, deadSem, deadMem);
    ASSERT_GE(deadKey, 0) << "the dead run could make no objects";
    ASSERT_EQ(CompanionChannel::PidOfSimKey(deadKey), dead);
    pid_t running = -1;
    int runningSem = -1, runningMem = -1;
    const int runningKey = made.MadeByALivingRun(kIpcBlockSize, running, runningSem, runningMem);
    ASSERT_GE(runningKey, 0) << "the living run could make no objects";
    ASSERT_EQ(CompanionChannel::PidOfSimKey(runningKey), running);
    const LivingChild living;
    ASSERT_GT(living.pid, 0);
    TempDir t;

    // A set and a block made here under `key`, or under the next key of `next` where that one
    // is held; -1 for both when no key is free.
    struct Pair {
        int key = -1, sem = -1, mem = -1;
    };
    auto makePair = [&made](const std::function<int(int)>& next) {
        Pair p;
        for (int i = 0; i < 64 && p.mem < 0; ++i) {
            const int key = next(i);
            if (key < 0 || !MadeIpcObjects::KeyIsFree(key))
                continue;
            p = {key, made.Semaphores(key, 2), made.Block(key, kIpcBlockSize)};
        }
        return p;
    };
    // ftok() of a file of our own, a new one for each try.
    auto ftokKey = [&t](char letter) {
        return [&t, letter](int i) {
            const std::string file = t.Write(std::string(1, letter) + std::to_string(i), "");
            return static_cast<int>(ftok(file.c_str(), letter));
        };
    };
    auto simKey = [](pid_t pid) { return [pid](int i) { return SimKeyOf(pid, 63 - i); }; };
    const struct {
        const char* what;
        Pair objects;
        bool kept;
    } cases[] = {
        {"a dead run's", {deadKey, deadSem, deadMem}, false},
        // Made by the pid its key carries, as a dead run's: only that it runs keeps it.
        {"a living run's, made under its own key", {runningKey, runningSem, runningMem}, true},
        {"made by another process under a living run's key", makePair(simKey(living.pid)), true},
        {"under ftok() with project 'q'", makePair(ftokKey('q')), true},
        {"under ftok() with project 'A'", makePair(ftokKey('A')), true},
        {"made by another process under a dead pid's key", makePair(simKey(dead)), true},
    };
    CompanionChannel own(CompanionChannel::KeyFor(0x1001), "/nonexistent/companion");

    CompanionChannel::RemoveObjectsOfDeadRuns();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_GE(c.objects.key, 0) << "no key was free";
        if (c.kept) {
            ASSERT_TRUE(c.objects.key & 0x40000000) << "a key like a run's";
            EXPECT_TRUE(MadeIpcObjects::SemaphoresExist(c.objects.sem)) << "the set is kept";
            EXPECT_TRUE(MadeIpcObjects::BlockExists(c.objects.mem)) << "the block is kept";
        } else {
            EXPECT_LT(semget(c.objects.key, 0, 0), 0) << "the set is gone";
            EXPECT_LT(shmget(c.objects.key, 0, 0), 0) << "the block is gone";
        }
    }
    EXPECT_EQ(semget(own.Key(), 0, 0), own.SemId()) << "the run itself keeps its objects";
    EXPECT_EQ(shmget(own.Key(), 0, 0), own.MemId());
    EXPECT_EQ(CompanionChannel::PidOfSimKey(0x1001), -1) << "the instrument's keys carry no pid";
}

TEST(CompanionChannel, TakeAndGiveFollowTheHoldingRule)
{
    const int key = TestKey(6);
    CompanionChannel c(key, "/nonexistent/companion");
    c.Give();  // not holding: nothing posted
    EXPECT_EQ(semctl(c.SemId(), 1, GETVAL), 0);
    EXPECT_FALSE(c.Take(0));
    struct sembuf post {0, 1, 0};
    ASSERT_EQ(semop(c.SemId(), &post, 1), 0);
    EXPECT_TRUE(c.Take(0));
    EXPECT_TRUE(c.Take(0)) << "a take while holding does nothing";
    EXPECT_EQ(semctl(c.SemId(), 0, GETVAL), 0);
    c.Give();
    c.Give();
    EXPECT_EQ(semctl(c.SemId(), 1, GETVAL), 1) << "one post per hold";
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(c.Take(200));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(190));
}

// Both companions end when the pipe to their standard input closes: while waiting for the
// block, and the 2D one also inside a program that never returns.
TEST(Companions, EndAtEofOnStandardInput)
{
    TempDir t;
    // The program says when it is in its loop.
    const std::string inLoop = t.Sub("in-loop");
    const std::string loop = t.Write("loop.py", "def draw(ctx, s):\n    open('" + inLoop +
                                                    "', 'w').close()\n    while True:\n        pass\n");
    for (const std::string& exe : {Glyph(), kBase + "/G2D/lumasketch.py"}) {
        for (bool looping : {false, true}) {
            if (looping && exe.find("lumasketch") == std::string::npos)
                continue;
            SCOPED_TRACE(exe + (looping ? " in a looping program" : ""));
            const int key = TestKey(7);
            CompanionChannel c(key, exe);
            // The node's side by hand: post, start, take the answer(s).
            struct sembuf post {1, 1, 0};
            ASSERT_EQ(semop(c.SemId(), &post, 1), 0);
            PipedChild child = SpawnWithStdinPipe(exe, {"LUMAGEN_IPC_KEY=" + std::to_string(key)});
            ASSERT_GT(child.pid, 0);
            ASSERT_TRUE(Answered(c, child.pid)) << "the companion answers";
            if (looping) {
                std::strcpy(c.Block()->prog_path, loop.c_str());
                c.Block()->loadNewProg = 1;
                ASSERT_TRUE(Answered(c, child.pid, true)) << "its second post";
                c.Give();
                EXPECT_TRUE(WaitWhileWorking(child.pid, [&] { return std::filesystem::exists(inLoop); })) << "into the loop";
            }
            close(child.stdinFd);
            const bool ended = WaitUntilEnded({child.pid});
            EXPECT_TRUE(ended) << "it sat idle after its input closed";
            if (!ended)
                kill(child.pid, SIGKILL);
            int status = -1;
            waitpid(child.pid, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        }
    }
}

TEST(Companions, AMissingProgramFailsToStart)
{
    // A child started without posix_spawn (LUMAGEN_FORCE_FALLBACKS, as the ARM stage builds)
    // reports its failed exec through a pipe, which works under the emulator too.
    if (UnderEmulator() && LUMAGEN_HAVE_SPAWN_CLOSEFROM)
        GTEST_SKIP() << "qemu-user runs posix_spawn's vfork as a fork: a failed exec is not reported";
    PipedChild child = SpawnWithStdinPipe("/nonexistent/lumaglyph", {});
    EXPECT_EQ(child.pid, -1);
    EXPECT_EQ(child.error, ENOENT);
    EXPECT_EQ(child.stdinFd, -1);
}

// Every bundled program loads in its companion and draws a picture that is not black.
TEST(Companions, BundledProgramsLoadAndDraw)
{
    namespace fs = std::filesystem;
    const struct {
        std::string exe, folder, ext;
    } sets[] = {
        {Glyph(), kBase + "/glyph/programs", ".prg"},
        {kBase + "/G2D/lumasketch.py", kBase + "/G2D/programs", ".py"},
    };
    for (const auto& set : sets) {
        std::vector<std::string> programs;
        for (const auto& e : fs::directory_iterator(set.folder))
            if (e.path().extension() == set.ext)
                programs.push_back(e.path().string());
        EXPECT_GE(programs.size(), set.ext == ".py" ? 6u : 4u) << set.folder;
        const int key = TestKey(8);
        CompanionChannel c(key, set.exe);
        c.Start();
        ASSERT_TRUE(Answered(c, c.CompanionPid())) << set.exe;
        if (set.ext == ".py") {
            ASSERT_TRUE(Answered(c, c.CompanionPid(), true)) << "the 2D companion answers its first round twice";
        }
        IpcDataObj* b = c.Block();
        b->fParams[0] = b->fParams[1] = b->fParams[2] = 0.5f;
        b->maxSlots = 10;
        for (int i = 0; i < 10; ++i)
            b->MDT[i] = {i + 1, i * 5, 100, 1};
        std::strcpy(b->text_path, (kBase + "/text/welcome.txt").c_str());
        b->loadNewText = 1;
        for (const std::string& p : programs) {
            SCOPED_TRACE(p);
            std::strcpy(b->prog_path, p.c_str());
            b->loadNewProg = 1;
            b->progLoadError = 0;
            for (int round = 0; round < 3; ++round) {
                b->iTime = round;
                c.Give();
                ASSERT_TRUE(Answered(c, c.CompanionPid()));
            }
            EXPECT_EQ(b->progLoadError, 0) << std::string(b->error_msg, strnlen(b->error_msg, sizeof b->error_msg));
            int lit = 0;
            for (size_t i = 0; i < sizeof b->surfData; i += 4)
                lit += b->surfData[i] + b->surfData[i + 1] + b->surfData[i + 2] > 60;
            EXPECT_GT(lit, 100) << "the picture is black";
            EXPECT_EQ(b->surfData[3], 255) << "opaque";
        }
    }
}

// A program the companion cannot load is reported with a line of text.
TEST(Companions, BrokenProgramsAreReported)
{
    TempDir t;
    const struct {
        std::string exe, program, content, message;
    } cases[] = {
        {Glyph(), "bad.prg", "layout=centred\ncolor=#ffffff\n", "line 2: unknown key color"},
        {Glyph(), "bad2.prg", "size=huge\n", "line 1: bad value for size"},
        {kBase + "/G2D/lumasketch.py", "bad.py", "def draw(ctx, s):\n    return 1 / 0\n", "ZeroDivisionError"},
        {kBase + "/G2D/lumasketch.py", "bad2.py", "x = (\n", "SyntaxError"},
        {kBase + "/G2D/lumasketch.py", "nodraw.py", "NAMES = ['a']\n", "defines no draw"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        const std::string path = t.Write(c.program, c.content);
        CompanionChannel ch(TestKey(9), c.exe);
        ch.Start();
        ASSERT_TRUE(Answered(ch, ch.CompanionPid()));
        if (c.exe.find(".py") != std::string::npos) {
            ASSERT_TRUE(Answered(ch, ch.CompanionPid(), true));
        }
        IpcDataObj* b = ch.Block();
        std::strcpy(b->prog_path, path.c_str());
        b->loadNewProg = 1;
        b->progLoadError = 0;
        ch.Give();
        ASSERT_TRUE(Answered(ch, ch.CompanionPid()));
        EXPECT_NE(b->progLoadError, 0);
        const std::string msg(b->error_msg, strnlen(b->error_msg, sizeof b->error_msg));
        EXPECT_NE(msg.find(c.message), std::string::npos) << msg;
        EXPECT_EQ(msg.find('\n'), std::string::npos) << "one line";
    }
}

// A file that is no regular file (a FIFO would be opened and waited on for ever, a device
// read) is refused by each companion before it opens it: the round comes back with the load's
// error flag and "not a regular file". The fonts of a hand-over round, texts and programs.
TEST(Companions, FilesThatAreNoRegularFilesAreRefusedWithoutWaiting)
{
    TempDir t;
    const std::string fifo = t.Sub("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string sketch = kBase + "/G2D/lumasketch.py";
    const struct {
        std::string exe;
        const char* what;  // font, text or program
        std::string path;
    } cases[] = {
        {Glyph(), "font", fifo},
        {Glyph(), "font", "/dev/zero"},
        {Glyph(), "text", fifo},
        {Glyph(), "program", fifo},
        {sketch, "program", fifo},
        {sketch, "program", "/dev/zero"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exe + " " + c.what + " " + c.path);
        CompanionChannel ch(TestKey(10), c.exe);
        ch.Start();
        ASSERT_TRUE(Answered(ch, ch.CompanionPid()));
        if (c.exe == sketch) {
            ASSERT_TRUE(Answered(ch, ch.CompanionPid(), true));
        }
        IpcDataObj* b = ch.Block();
        b->fontLoadError = b->textLoadError = b->progLoadError = 0;
        b->error_msg[0] = '\0';
        int32_t* error = &b->progLoadError;
        b->system_mode = tEndFontSend;
        if (std::string(c.what) == "font") {
            std::strcpy(b->font_path, c.path.c_str());
            b->system_mode = tReceiveFont;
            error = &b->fontLoadError;
        } else if (std::string(c.what) == "text") {
            std::strcpy(b->text_path, c.path.c_str());
            b->loadNewText = 1;
            error = &b->textLoadError;
        } else {
            std::strcpy(b->prog_path, c.path.c_str());
            b->loadNewProg = 1;
        }
        ch.Give();
        ASSERT_TRUE(Answered(ch, ch.CompanionPid())) << "the companion waits on the file";
        EXPECT_NE(*error, 0);
        const std::string msg(b->error_msg, strnlen(b->error_msg, sizeof b->error_msg));
        EXPECT_NE(msg.find("not a regular file"), std::string::npos) << msg;
    }
}
