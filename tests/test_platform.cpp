#include "app/Startup.h"
#include "core/Utils.h"
#include "core/XMLParser.h"
#include "hardware/PanelHardware.h"
#include "platform/CardWriteGate.h"
#include "platform/ChildStartScope.h"
#include "platform/Files.h"
#include "platform/Gpio.h"
#include "platform/I2CDevice.h"
#include "platform/IpcCleanupTable.h"
#include "platform/Log.h"
#include "platform/MountTable.h"
#include "platform/Paths.h"
#include "platform/Platform.h"
#include "platform/pi/PiPlatform.h"
#include "platform/sim/SimPlatform.h"
#include "platform/PngFile.h"
#include "platform/SPIDevice.h"
#include "platform/SimScript.h"
#include "platform/StopSignals.h"
#include "platform/Subprocess.h"
#include "platform/Threads.h"
#include "platform/sim/SimDevices.h"
#include "support/TempDir.h"
#include "support/WriteSteps.h"
#include "ui/GUI.h"

#include <gtest/gtest.h>
#include <lodepng.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <functional>
#include <map>
#include <optional>
#include <thread>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

extern char** environ;

namespace {

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name(name)
    {
        if (const char* old = std::getenv(name)) {
            had = true;
            previous = old;
        }
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (had)
            ::setenv(name, previous.c_str(), 1);
        else
            ::unsetenv(name);
    }

private:
    const char* name;
    bool had = false;
    std::string previous;
};

SimPlatform& Sim()
{
    SimPlatform* s = SimPlatformOrNull();
    if (!s)
        throw std::runtime_error("tests run on the simulated platform");
    return *s;
}

} // namespace

// ---------------------------------------------------------------- paths

TEST(Paths, DefaultsEnvironmentAndDerivedFiles)
{
    Paths p;
    EXPECT_EQ(p.base, "/home/pi/lumagen");
    EXPECT_EQ(p.sdcard, "/sdcard");
    EXPECT_EQ(p.sdBlockDevice, "/dev/mmcblk1");
    EXPECT_EQ(p.thermalFile, "/sys/class/thermal/thermal_zone0/temp");
    EXPECT_EQ(p.inputById, "/dev/input/by-id");
    EXPECT_EQ(p.seedFile(), "/home/pi/tr_rand.txt");
    EXPECT_EQ(p.hideFile("GEN", "main"), "/home/pi/node_GEN_main_hide.xml");
    EXPECT_EQ(p.hideFile("GEN", "../x"), "");
    EXPECT_EQ(p.hideFile("GEN", ""), "/home/pi/node_GEN__hide.xml");  // a set without a tag
    EXPECT_EQ(p.hideFile("", "FRAG"), "");
    EXPECT_EQ(p.onCard("/performances/PERF001"), "/sdcard/performances/PERF001");
    EXPECT_EQ(p.onCard("version"), "/sdcard/version");

    ScopedEnv b("LUMAGEN_BASE", "/tmp/somewhere/inst/");
    ScopedEnv s("LUMAGEN_SDCARD", "/tmp/card");
    ScopedEnv o("LUMAGEN_SIM_OUT", "/tmp/out");
    p.loadFromEnvironment();
    EXPECT_EQ(p.sdcard, "/tmp/card");
    EXPECT_EQ(p.simOut, "/tmp/out");
    EXPECT_EQ(p.seedFile(), "/tmp/somewhere/tr_rand.txt");
}

// Without LUMAGEN_BASE the program takes the folder `cmake --install` laid out beside its
// binary, and only a folder that is there: a binary placed otherwise keeps the instrument's
// default, and the message for a missing file says which way the folder was chosen.
TEST(Paths, InstallationFolderBesideTheBinary)
{
    TempDir dir("lumagen-paths");
    fs::create_directories(dir.Sub("prefix/bin"));
    fs::create_directories(dir.Sub("prefix/share/lumagen"));
    fs::create_directories(dir.Sub("bare/bin"));
    dir.Write("file/share/lumagen", "");
    const struct {
        std::string executable;
        std::string folder;
    } cases[] = {
        {dir.Sub("prefix/bin/lumagen"), dir.Sub("prefix/share/lumagen")},
        {dir.Sub("bare/bin/lumagen"), ""},
        {dir.Sub("file/bin/lumagen"), ""},  // a file of that name is no installation folder
    };
    for (const auto& c : cases)
        EXPECT_EQ(Paths::InstalledBaseBeside(c.executable), c.folder) << c.executable;

    // This test program has no installation folder beside it.
    Paths p;
    {
        ScopedEnv b("LUMAGEN_BASE", nullptr);
        p.loadFromEnvironment();
    }
    EXPECT_EQ(p.base, "/home/pi/lumagen");
    EXPECT_NE(p.baseOriginText().find("LUMAGEN_BASE is not set"), std::string::npos);
    ScopedEnv b("LUMAGEN_BASE", dir.Sub("prefix/share/lumagen").c_str());
    p.loadFromEnvironment();
    EXPECT_EQ(p.base, dir.Sub("prefix/share/lumagen"));
    EXPECT_NE(p.baseOriginText().find("taken from LUMAGEN_BASE"), std::string::npos);
}

TEST(Paths, PlainNames)
{
    for (const char* good : {"PERF001", "a.xml", "..a", "name with blank", "-x"})
        EXPECT_TRUE(IsPlainName(good)) << good;
    for (const char* bad : {"", ".", "..", "a/b", "/", "../x"})
        EXPECT_FALSE(IsPlainName(bad)) << bad;
}

TEST(PlatformSelection, EnvironmentAndDefault)
{
    {
        ScopedEnv e("LUMAGEN_PLATFORM", "pi");
        EXPECT_EQ(SelectedPlatformKind(), "pi");
    }
    {
        ScopedEnv e("LUMAGEN_PLATFORM", "sim");
        EXPECT_EQ(SelectedPlatformKind(), "sim");
    }
    {
        ScopedEnv e("LUMAGEN_PLATFORM", "toaster");
        const std::string k = SelectedPlatformKind();
        EXPECT_TRUE(k == "sim" || k == "pi");
    }
    EXPECT_EQ(PLATFORM().Kind(), "sim");
}

// ---------------------------------------------------------------- commands

class SimCommands : public testing::Test {
protected:
    void SetUp() override
    {
        Sim().Reset();
        t.PointPaths(true);
    }
    void TearDown() override { Sim().Reset(); }
    TempDir t;
};

// One stop that reaches a program by two ways is one stop; a stop asked for again ends at once.
TEST(StopSignals, ARepeatFromTheFirstSenderOrTheParentIsTheSameStop)
{
    const pid_t parent = 100, runner = 200, other = 300;
    const auto sent = [](int sig, pid_t pid) { return StopSender {sig, true, pid}; };
    const StopSender terminal {SIGINT, false, 0};
    struct Case {
        const char* name;
        StopSender first, again;
        bool atOnce;
    } cases[] = {
        {"a group's stop, then the parent passing it on", sent(SIGTERM, runner), sent(SIGTERM, parent), false},
        {"timeout's two signals", sent(SIGTERM, runner), sent(SIGTERM, runner), false},
        {"another kind while ending", sent(SIGTERM, runner), sent(SIGHUP, other), false},
        {"a second Ctrl+C", terminal, terminal, true},
        {"a Ctrl+C, then the parent passing it on", terminal, sent(SIGINT, parent), false},
        {"a kill from somebody else", sent(SIGTERM, runner), sent(SIGTERM, other), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AsksToEndAtOnce(c.first, c.again, parent), c.atOnce) << c.name;

    siginfo_t info {};
    info.si_code = SI_USER;
    info.si_pid = runner;
    const StopSender byKill = StopSenderOf(SIGTERM, &info);
    EXPECT_TRUE(byKill.byProcess && byKill.pid == runner);
    info.si_code = SI_KERNEL;
    EXPECT_FALSE(StopSenderOf(SIGINT, &info).byProcess);
}

// A second stop asked for as such (here a kill from a process that is neither the first
// sender nor the parent) ends the program at once, by the signal, for a shutdown that hangs:
// the channel's objects are removed first, and SIGQUIT dumps no core, as a stop is no crash.
TEST(StopSignals, ASecondStopAskedForEndsAtOnceWithTheObjectsRemovedAndNoCore)
{
    TempDir dir("lumagen-stop");
    const int sem = semget(IPC_PRIVATE, 1, 0600);
    ASSERT_GE(sem, 0);
    const pid_t child = fork();
    if (child == 0) {
        // Cores allowed as far as the hard limit goes, written into the test's folder.
        struct rlimit core {};
        getrlimit(RLIMIT_CORE, &core);
        core.rlim_cur = core.rlim_max;
        setrlimit(RLIMIT_CORE, &core);
        if (chdir(dir.path.c_str()) != 0 || !IpcCleanupTable::Add(IpcCleanupTable::Kind::Semaphores, sem))
            _exit(2);
        signal(SIGQUIT, SIG_DFL);  // as a program started from a terminal has it
        InstallStopSignals();
        kill(getpid(), SIGQUIT);  // the first stop, taken before kill returns
        const pid_t other = fork();
        if (other == 0) {
            kill(getppid(), SIGQUIT);
            _exit(0);
        }
        // The other's signal is taken as this wait returns, at the latest.
        while (waitpid(other, nullptr, 0) < 0 && errno == EINTR) {
        }
        _exit(StopSignalReceived() == SIGQUIT ? 0 : 3);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGQUIT) << "status " << status;
    EXPECT_FALSE(WIFSIGNALED(status) && WCOREDUMP(status)) << "a core was dumped";
    const bool removed = semctl(sem, 0, IPC_RMID) != 0;
    EXPECT_TRUE(removed) << "the semaphore set was left";
}

TEST_F(SimCommands, EachOperationIsLoggedToMemoryAndFile)
{
    Platform& p = PLATFORM();
    std::string listing;
    EXPECT_TRUE(p.Sync());
    EXPECT_TRUE(p.SetTVMode("PAL 4:3"));
    EXPECT_TRUE(p.BacklightPwm(68));
    EXPECT_TRUE(p.BacklightPwmMode());
    EXPECT_TRUE(p.ListMidiDevices(listing));
    EXPECT_TRUE(p.ListAudioDevices(listing));
    EXPECT_NE(listing.find("card 0"), std::string::npos);
    EXPECT_TRUE(p.Reboot());
    const std::vector<std::string> want = {"sync",          "tvservice -sdtvon=PAL 4:3", "gpio pwm 12 68", "gpio mode 12 pwm",
                                           "amidi -l",      "aplay -l",                  "sudo reboot now"};
    EXPECT_EQ(Sim().CommandLog(), want);
    EXPECT_EQ(t.Read("sim_out/commands.log"),
              "sync\ntvservice -sdtvon=PAL 4:3\ngpio pwm 12 68\ngpio mode 12 pwm\namidi -l\naplay -l\nsudo reboot now\n");
    EXPECT_EQ(Sim().TVMode(), "PAL 4:3");
    EXPECT_EQ(Sim().backlightPwm.load(), 68);
    EXPECT_EQ(Sim().reboots.load(), 1);
}

TEST_F(SimCommands, CardFileOperations)
{
    Platform& p = PLATFORM();
    t.Write("sdcard/performances/PERF001/performance.xml", "<empty/>");
    EXPECT_TRUE(p.MakeCardDir("/performances/PERF002/config"));
    EXPECT_TRUE(fs::is_directory(t.Sub("sdcard/performances/PERF002/config")));
    EXPECT_TRUE(p.CopyOnCard("/performances/PERF001", "/performances/PERF003"));
    EXPECT_EQ(t.Read("sdcard/performances/PERF003/performance.xml"), "<empty/>");
    EXPECT_TRUE(p.MoveOnCard("/performances/PERF003", "/performances/PERF004"));
    EXPECT_FALSE(t.Exists("sdcard/performances/PERF003"));
    EXPECT_TRUE(t.Exists("sdcard/performances/PERF004/performance.xml"));
    EXPECT_TRUE(p.RemoveOnCard(t.Sub("sdcard/performances/PERF004")));  // full path below the card
    EXPECT_FALSE(t.Exists("sdcard/performances/PERF004"));
    EXPECT_FALSE(p.CopyOnCard("/missing", "/other"));
    EXPECT_EQ(Sim().CommandLog().front(), "mkdir -p " + t.Sub("sdcard/performances/PERF002/config"));
}

TEST_F(SimCommands, UnsafeNamesAreRefused)
{
    Platform& p = PLATFORM();
    t.Write("outside.txt", "keep");
    t.Write("sdcard/performances/PERF001/performance.xml", "keep");
    ClearWarnings();
    EXPECT_FALSE(p.RemoveOnCard("/../outside.txt"));
    EXPECT_FALSE(p.RemoveOnCard("/performances/../../outside.txt"));
    EXPECT_FALSE(p.RemoveOnCard(""));
    EXPECT_FALSE(p.RemoveOnCard("/"));
    EXPECT_FALSE(p.CopyOnCard("/performances/PERF001", "/../stolen"));
    EXPECT_FALSE(p.MoveOnCard("/performances/PERF001/performance.xml", "../x.xml"));
    EXPECT_FALSE(p.MakeCardDir("/text/./.."));
    EXPECT_FALSE(p.SetTVMode("PAL 4:3\"; reboot; \""));
    EXPECT_FALSE(p.FormatCard("X; rm -rf /"));
    EXPECT_FALSE(p.BacklightPwm(-1));
    EXPECT_FALSE(p.BacklightPwm(5000));
    EXPECT_TRUE(Sim().CommandLog().empty()) << "a refused command runs nothing";
    EXPECT_EQ(t.Read("outside.txt"), "keep");
    EXPECT_EQ(t.Read("sdcard/performances/PERF001/performance.xml"), "keep");
    EXPECT_FALSE(t.Exists("stolen"));
    EXPECT_NE(LastWarnings().find("refused"), std::string::npos);
}

TEST_F(SimCommands, FormatEmptiesTheCard)
{
    Platform& p = PLATFORM();
    t.Write("sdcard/performances/PERF001/performance.xml", "x");
    EXPECT_TRUE(p.FormatCard("LUMAGEN_SD"));
    EXPECT_TRUE(fs::is_directory(t.Sub("sdcard")));
    EXPECT_TRUE(fs::is_empty(t.Sub("sdcard")));
    EXPECT_EQ(Sim().CommandLog().back(), "sudo mkdosfs -I -n LUMAGEN_SD " + PATHS().sdBlockDevice);
    Sim().RemoveCard();
    EXPECT_FALSE(p.FormatCard("LUMAGEN_SD")) << "no device, nothing to format";
}

// The table's lines by the number each mount was made from, its folders unescaped; optional
// fields before the "-" are skipped, and a line that does not read is no mount.
TEST(MountTable, MountsByDeviceNumber)
{
    const std::string table =
        "22 1 179:2 / / rw,noatime shared:1 - ext4 /dev/root rw\n"
        "31 22 179:8 / /sdcard rw,relatime shared:12 master:3 - vfat /dev/mmcblk1 rw,fmask=0022\n"
        "32 22 179:16 / /sdcard/ rw,relatime - vfat /dev/mmcblk1 rw\n"
        "33 22 179:17 / /media/pi/MY\\040CARD rw - vfat /dev/mmcblk1p1 rw\n"
        "34 22 179:x / /mnt rw - vfat /dev/sda1 rw\n"
        "garbage\n"
        "35 22 8:1 / /mnt/usb rw shared:5\n";
    const std::vector<MountTable::Mount> mounts = MountTable::Parse(table);
    ASSERT_EQ(mounts.size(), 4u);
    EXPECT_EQ(mounts[1].device, makedev(179, 8));
    EXPECT_EQ(mounts[1].source, "/dev/mmcblk1");
    EXPECT_EQ(mounts[3].point, "/media/pi/MY CARD");
    EXPECT_EQ(MountTable::DevicesAt(mounts, "/sdcard"), (std::vector<uint64_t>{makedev(179, 8), makedev(179, 16)}));
    EXPECT_EQ(MountTable::PointsOf(mounts, {makedev(179, 16), makedev(179, 17)}),
              (std::vector<std::string>{"/sdcard/", "/media/pi/MY CARD"}));
    EXPECT_TRUE(MountTable::PointsOf(mounts, {makedev(179, 24)}).empty());
    uint64_t device = 0;
    EXPECT_FALSE(MountTable::ParseDeviceNumber("179", device));
    EXPECT_FALSE(MountTable::ParseDeviceNumber(":8", device));
    EXPECT_FALSE(MountTable::ParseDeviceNumber("179:-8", device));
    EXPECT_TRUE(MountTable::SameFolder("/sdcard/", "/sdcard"));
    EXPECT_FALSE(MountTable::SameFolder("/sdcard2", "/sdcard"));
    EXPECT_FALSE(MountTable::SameFolder("", ""));
}

TEST(MountTable, TheLiveTableReads)
{
    // Every Linux system mounts its root; the table lists it.
    const auto mounts = MountTable::Parse(MountTable::Read("/proc/self/mountinfo"));
    EXPECT_FALSE(MountTable::DevicesAt(mounts, "/").empty());
}

// On the instrument the card's mount is told by the number it was made from: the card's disk
// or a partition of it now (/sys/block/mmcblk1/dev, .../mmcblk1p<n>/dev). A mount at the card
// folder of another number (the pulled card's, which a file held open kept, or any other
// device's) is dead, as is every one where no card is in; the card mounted elsewhere is not
// mounted at the card folder. A folder stands for the machine's root, with its mount table.
TEST(PiCard, TheCardsMountIsTheOneMadeFromItsDeviceNumber)
{
    TempDir root{"lumagen-pi-mounts"};
    root.KeepPaths();
    PATHS().systemRoot = root.path;
    PATHS().sdBlockDevice = "/dev/mmcblk1";
    PATHS().sdcard = "/sdcard";
    const std::string card = "31 22 179:16 / /sdcard rw - vfat /dev/mmcblk1 rw\n";
    const std::string dead = "30 22 179:8 / /sdcard rw - vfat /dev/mmcblk1 rw\n";
    const std::string partition = "31 22 179:17 / /sdcard rw - vfat /dev/mmcblk1p1 rw\n";
    const std::string elsewhere = "31 22 179:16 / /media/pi/CARD rw - vfat /dev/mmcblk1 rw\n";
    const std::string usb = "30 22 8:1 / /sdcard rw - vfat /dev/sda1 rw\n";
    const struct {
        const char* name;
        bool cardIn;
        std::string table;  // after the root's line
        bool own;
        size_t dead;
        std::vector<std::string> points;
    } cases[] = {
        {"the card's own mount", true, card, true, 0, {"/sdcard"}},
        {"nothing mounted", true, "", false, 0, {}},
        {"the pulled card's dead mount", true, dead, false, 1, {}},
        {"the card mounted over a dead mount", true, dead + card, true, 1, {"/sdcard"}},
        {"a partition of the card", true, partition, true, 0, {"/sdcard"}},
        {"the card mounted elsewhere", true, elsewhere, false, 0, {"/media/pi/CARD"}},
        {"another device at the card folder", true, usb, false, 1, {}},
        {"no card, its mount left", false, card, false, 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root.Sub("dev"));
        fs::remove_all(root.Sub("sys"));
        if (c.cardIn) {
            root.Write("dev/mmcblk1", "");
            root.Write("sys/block/mmcblk1/dev", "179:16\n");
            root.Write("sys/block/mmcblk1/mmcblk1p1/dev", "179:17\n");
        }
        root.Write("proc/self/mountinfo", "22 1 179:2 / / rw - ext4 /dev/root rw\n" + c.table);
        PiPlatform pi;
        const Platform::CardFolderMountsNow seen = pi.CardFolderMountsSeen();
        EXPECT_EQ(seen.own, c.own);
        EXPECT_EQ(seen.dead, c.dead);
        EXPECT_EQ(pi.IsCardMounted(), c.own);
        EXPECT_EQ(pi.CardMountPoints(), c.points);
    }
}

// The pi platform for one test, the simulated one again after it.
struct PiForTheTest {
    PiForTheTest() { SetPlatform(std::make_unique<PiPlatform>()); }
    ~PiForTheTest() { SetPlatform(std::make_unique<SimPlatform>()); }
    PiPlatform& Pi() { return static_cast<PiPlatform&>(PLATFORM()); }
};

// The device number of the file system `path` is on, "<major>:<minor>" as the kernel gives it
// ("" where it cannot be looked at).
std::string DeviceNumberOf(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::string();
    return std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
}

// Points the paths at a folder standing for the machine's root, the card folder in it.
void PointAtMachine(TempDir& root)
{
    root.KeepPaths();
    PATHS().systemRoot = root.path;
    PATHS().sdBlockDevice = "/dev/mmcblk1";
    PATHS().sdcard = root.Sub("sdcard");
}

// The card's mount may go between the card gate and the write (the system undoing it, a pull
// and put-back): the file is then in the bare mount point, on another file system than the
// card's. It is saved only where its device number is the card's; elsewhere it goes again, no
// folder made is left, and the refusal says why on stderr and to the panel. The mount table
// shows the card's own mount in both rows: only the file's device tells them apart.
TEST(PiCard, AWriteIsSavedOnlyWhereItLandsOnTheCardsFileSystem)
{
    TempDir root{"lumagen-pi-landed"};
    PointAtMachine(root);
    fs::create_directories(PATHS().sdcard);
    const std::string here = DeviceNumberOf(PATHS().sdcard);
    ASSERT_NE(here, "");
    const std::string elsewhere = here == "179:16" ? "179:24" : "179:16";
    const std::string file = PATHS().sdcard + "/preset.xml";
    const std::string folder = PATHS().sdcard + "/performances/PERF002";
    const struct {
        const char* name;
        std::string card;  // the card's device number as the kernel gives it
        bool saved;
    } cases[] = {
        {"the file on the card's file system", here, true},
        {"the file on another (the bare mount point's)", elsewhere, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(PATHS().sdcard);
        fs::create_directories(PATHS().sdcard);
        root.Write("dev/mmcblk1", "");
        root.Write("sys/block/mmcblk1/dev", c.card + "\n");
        root.Write("proc/self/mountinfo", "22 1 179:2 / / rw - ext4 /dev/root rw\n31 22 " + c.card + " / " +
                                              PATHS().sdcard + " rw - vfat /dev/mmcblk1 rw\n");
        PiForTheTest pi;
        CardWriteGate::Reset();
        std::vector<std::string> told;
        CardWriteGate::SetRefusalListener([&told](const CardWriteGate::Refused& r) { told.push_back(r.why); });
        testing::internal::CaptureStderr();
        bool refused = false;
        const bool written = WriteFileAtomic(file, "<p/>\n", &refused);
        const bool made = MakeFolders(folder);
        const std::string err = testing::internal::GetCapturedStderr();
        CardWriteGate::Reset();
        EXPECT_EQ(written, c.saved);
        EXPECT_EQ(refused, !c.saved) << "the gate has named the file";
        EXPECT_EQ(made, c.saved);
        std::vector<std::string> left;
        for (const auto& e : fs::recursive_directory_iterator(PATHS().sdcard))
            left.push_back(e.path().string());
        std::sort(left.begin(), left.end());
        const std::vector<std::string> onCard = {PATHS().sdcard + "/performances", folder, file};
        EXPECT_EQ(left, c.saved ? onCard : std::vector<std::string>())
            << "nothing is left beside the card";
        if (c.saved)
            continue;
        EXPECT_NE(err.find(file + " not written: the SD card is not mounted"), std::string::npos) << err;
        EXPECT_NE(err.find(PATHS().sdcard + "/performances not created: the SD card is not mounted"),
                  std::string::npos)
            << err;
        EXPECT_EQ(told, (std::vector<std::string>{"the SD card is not mounted", "the SD card is not mounted"}));
    }
}

namespace {

// A folder of the test on the file system of /dev/shm, removed with everything in it at the end.
struct ShmFolder {
    std::string path;
    ShmFolder()
    {
        char name[] = "/dev/shm/lumagen-card-XXXXXX";
        if (::mkdtemp(name))
            path = name;
    }
    ~ShmFolder()
    {
        std::error_code ec;
        if (!path.empty())
            fs::remove_all(path, ec);
    }
};

// Every file and folder below `folder`, with what each file holds.
std::map<std::string, std::string> TreeOf(const std::string& folder)
{
    std::map<std::string, std::string> tree;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        std::string content;
        ReadWholeFile(e.path().string(), content);
        tree[fs::relative(e.path(), folder).string()] = content;
    }
    return tree;
}

}  // namespace

// The card's mount may go after the gate let a write through and be back before the write
// looks at what it made (the system undoing it, the next look mounting the card again), go
// after the write, go with the card pulled and put back under another number, or go after the
// written file was checked, before its rename. A write works in the one folder it opened:
// nothing it makes is ever in the bare mount point, not even for a moment; what it made off the
// card, or before its check, goes from that folder, wherever the card folder leads by then; a
// file checked on the card is renamed there. Refused, the card's file is as it was, a line names
// the file and why, and nothing is called saved. The same for a save that keeps an unreadable
// file aside, with the mount gone right after the gate let its look go ahead: the look is made
// in the folder opened on the card, or refused, never at the bare mount point, where it would
// find no file and let the card's be written over once the card is mounted again. Stand-ins: the
// card is a folder on another file system (/dev/shm's) than the bare mount point, and the card
// folder a link the test points at either, with the mount table to match.
TEST(PiCard, AWriteWhoseMountGoesMidwayLeavesNoFileAndSaysSo)
{
    TempDir root{"lumagen-pi-midway"};
    PointAtMachine(root);
    const ShmFolder card;
    const std::string bare = root.Sub("bare");
    fs::create_directories(bare);
    const std::string cardNumber = card.path.empty() ? std::string() : DeviceNumberOf(card.path);
    const std::string bareNumber = DeviceNumberOf(bare);
    if (cardNumber.empty() || cardNumber == bareNumber)
        GTEST_SKIP() << "no file system apart from " << root.path << " at /dev/shm to stand for the card's";
    const std::string folder = PATHS().sdcard;
    const std::string rootLine = "22 1 179:2 / / rw - ext4 /dev/root rw\n";
    const auto mountLine = [&folder](const std::string& number) {
        return "31 22 " + number + " / " + folder + " rw - vfat /dev/mmcblk1 rw\n";
    };
    enum Mount { Mounted, Gone, PutBack };
    // What the card folder shows and the kernel says of the card.
    const auto show = [&](Mount m) {
        fs::remove(folder);
        fs::create_directory_symlink(m == Mounted ? card.path : bare, folder);
        root.Write("sys/block/mmcblk1/dev", (m == PutBack ? bareNumber : cardNumber) + "\n");
        root.Write("proc/self/mountinfo", rootLine + (m == Mounted   ? mountLine(cardNumber)
                                                      : m == PutBack ? mountLine(cardNumber) + mountLine(bareNumber)
                                                                     : std::string()));
    };
    root.Write("dev/mmcblk1", "");
    // The card holds one file; the bare mount point nothing.
    const auto layOut = [&card, &bare](const std::string& held) {
        for (const std::string& f : {card.path, bare}) {
            fs::remove_all(f);
            fs::create_directories(f);
        }
        std::ofstream(card.path + "/preset.xml") << held;
    };
    enum Change { Replaces, New, KeepsAside };
    const struct {
        const char* name;
        std::map<WriteStep, Mount> at;
        std::vector<Change> changes;
        bool saved;
    } cases[] = {
        {"gone after the gate, back before the check",
         {{WriteStep::Passed, Gone}, {WriteStep::Written, Mounted}},
         {Replaces, New},
         false},
        {"gone after the write", {{WriteStep::Written, Gone}}, {Replaces, New}, false},
        {"the card pulled and put back under another number after the write",
         {{WriteStep::Written, PutBack}},
         {Replaces, New},
         false},
        {"gone after the check, before the rename", {{WriteStep::Checked, Gone}}, {Replaces, New}, true},
        {"gone right after the gate, before the look", {{WriteStep::Begun, Gone}}, {KeepsAside}, false},
    };
    for (const auto& c : cases) {
        for (const Change change : c.changes) {
            const char* what = change == Replaces ? ", a file replaced" : change == New ? ", a new file" : ", kept aside";
            SCOPED_TRACE(std::string(c.name) + what);
            const std::string file = folder + (change == New ? "/SCREENCAP0002.png" : "/preset.xml");
            const std::string held = change == KeepsAside ? "<old" : "<old/>\n";
            const std::string data = change == New ? "png" : "<new/>\n";
            layOut(held);
            show(Mounted);
            PiForTheTest pi;
            CardWriteGate::Reset();
            std::vector<std::string> told;
            CardWriteGate::SetRefusalListener([&told](const CardWriteGate::Refused& r) { told.push_back(r.why); });
            testing::internal::CaptureStderr();
            bool refused = false, taken = false, written = false;
            std::map<std::string, std::string> strays;
            size_t acted = 0;
            {
                const ActAtWriteSteps act([&](WriteStep step, const std::string&) {
                    for (const auto& f : TreeOf(bare))
                        strays.insert(f);
                    const auto at = c.at.find(step);
                    if (at == c.at.end())
                        return;
                    show(at->second);
                    ++acted;
                });
                if (change == Replaces)
                    written = WriteFileAtomic(file, data, &refused);
                else if (change == New)
                    written = WriteNewFileAtomic(file, data, &taken, &refused);
                // The save after the look, with the card mounted again between them, as the
                // card check has the card mounted again at the gate of the write.
                else if (XMLParser::KeepAsideIfBroken(file, &refused)) {
                    show(Mounted);
                    written = WriteFileAtomic(file, data, &refused);
                }
            }
            const std::string err = testing::internal::GetCapturedStderr();
            CardWriteGate::Reset();
            show(Mounted);
            EXPECT_GE(acted, 1u) << "the mount moved";
            EXPECT_EQ(strays, (std::map<std::string, std::string>{})) << "nothing in the bare mount point at any step";
            EXPECT_EQ(TreeOf(bare), (std::map<std::string, std::string>{})) << "nothing left in the bare mount point";
            EXPECT_FALSE(taken);
            std::map<std::string, std::string> onCard = {{"preset.xml", held}};
            if (c.saved)
                onCard[fs::path(file).filename().string()] = data;
            EXPECT_EQ(TreeOf(card.path), onCard) << "the card's file as it was, or the file saved on the card";
            EXPECT_EQ(written, c.saved);
            EXPECT_EQ(refused, !c.saved) << "the gate has named the file";
            EXPECT_EQ(err.find(file + " not written: the SD card is not mounted") != std::string::npos, !c.saved)
                << err;
            EXPECT_EQ(told, c.saved ? std::vector<std::string>{} : std::vector<std::string>{"the SD card is not mounted"});
        }
    }
    fs::remove(folder);
}

// The stand-in umount of the machine root `root`: it takes the last line off the stand-in mount
// table `table`, and fails where only the root's own line is left. The stand-in mount, which
// each test writes as "bin/mount", is made a program with it.
void WriteUmountStandIn(TempDir& root, const std::string& table)
{
    root.Write("bin/umount", "#!/bin/sh\n[ \"$(wc -l < '" + table + "')\" -gt 1 ] || exit 32\nsed -i '$d' '" + table +
                                 "'\n");
    for (const char* program : {"bin/mount", "bin/umount"})
        fs::permissions(root.Sub(program), fs::perms::owner_all);
}

// A quick pull and insert queues the card's removal and its addition; systemd handling the
// removal late undoes the mount the program just made of the card put back: the mount command
// worked, and the mount is gone when the program looks right after it. That mount is lost, not
// failed: the next look mounts the card again. Only a mount that failed (its command, or a mount
// of another device at the card folder) is held off for the insertion. Each look is the LCD
// thread's poll, and the menu's frame after it shows what the poll found: for the mount undone,
// nothing (the card stayed in, its mount pending), and saving stays on. Stand-ins for mount and
// umount act on the stand-in mount table.
TEST(PiCard, AMountUndoneAsItIsMadeIsMountedAgainAtTheNextLook)
{
    TempDir root{"lumagen-pi-undone"};
    PointAtMachine(root);
    const std::string table = root.Sub("proc/self/mountinfo");
    const std::string rootLine = "22 1 179:2 / / rw - ext4 /dev/root rw\n";
    root.Write("bin/mount", "#!/bin/sh\necho x >> \"$0.runs\"\ncase \"$(cat \"$0.mode\")\" in\n"
                            "undone) echo works > \"$0.mode\"; exit 0 ;;\n"
                            "fails) echo \"mount: $1: wrong fs type, bad option\" >&2; exit 32 ;;\n"
                            "other) echo \"40 22 8:1 / $1 rw - vfat /dev/sda1 rw\" >> '" + table + "'; exit 0 ;;\n"
                            "esac\necho \"41 22 179:16 / $1 rw - vfat /dev/mmcblk1 rw\" >> '" + table + "'\n");
    WriteUmountStandIn(root, table);
    const char* path = std::getenv("PATH");
    ScopedEnv searched("PATH", (root.Sub("bin") + ":" + (path ? path : "")).c_str());
    // The panel of the program, which read the card at its start: no card in at its own look.
    std::unique_ptr<PanelHardware> hw;
    {
        PiForTheTest pi;
        pi.Pi().privilegedThroughSudo = false;
        root.Write("proc/self/mountinfo", rootLine);
        hw = std::make_unique<PanelHardware>();
    }
    struct PanelBack {
        ~PanelBack()
        {
            G.HW = nullptr;
            G.CloseQuestion();
            G.ClearMessages();
        }
    } panelBack;
    G.HW = hw.get();
    const std::vector<std::string> nothing = {"", "", ""};
    const struct {
        const char* name;
        const char* mount;        // what the first mount does
        std::vector<int> looks;   // what three looks of the card check answer
        size_t mounts;            // how often mount ran
        std::vector<std::string> shown;  // what the menu's frame after each look showed
    } cases[] = {
        {"a mount that stays", "works", {1, 1, 1}, 1, nothing},
        {"a mount undone as it is made", "undone", {0, 1, 1}, 2, nothing},
        {"a mount that fails", "fails", {0, 0, 0}, 1, {"SDCard not proper |FAT32 SAVE disabled!", "", ""}},
        {"a mount of another device", "other", {0, 0, 0}, 1, {"SDCard not mountable|SAVE disabled!", "", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        root.Write("dev/mmcblk1", "");
        root.Write("sys/block/mmcblk1/dev", "179:16\n");
        root.Write("proc/self/mountinfo", rootLine);
        root.Write("sdcard/performances/PERF001/performance.xml", "<p/>\n");  // what the card holds
        root.Write("bin/mount.mode", std::string(c.mount) + "\n");
        fs::remove(root.Sub("bin/mount.runs"));
        PiForTheTest pi;
        pi.Pi().privilegedThroughSudo = false;
        ResetSDCardState();
        CardWriteGate::Reset();
        hw->sdCardExists = 1;
        hw->sdCardChanged = 0;
        hw->sdCardResetCancelled = 0;
        G.ClearMessages();
        std::vector<int> looks;
        std::vector<std::string> shown;
        for (int i = 0; i < 3; ++i) {
            looks.push_back(PollCardPresence(hw->sdCardExists, hw->sdCardChanged));
            G.CheckSDCard();
            std::string panel;
            for (const GUIMessage& m : G.QueuedMessages())
                for (const std::string& line : m.lines)
                    panel += (panel.empty() ? "" : "|") + line;
            if (G.currentQuestionActive.load())
                panel += "question";
            shown.push_back(panel);
            G.ClearMessages();
            G.CloseQuestion();
        }
        std::string runs;
        ReadWholeFile(root.Sub("bin/mount.runs"), runs);
        ResetSDCardState();
        EXPECT_EQ(looks, c.looks);
        EXPECT_EQ(static_cast<size_t>(std::count(runs.begin(), runs.end(), '\n')), c.mounts);
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(hw->sdCardExists.load() == 1 && hw->sdCardChanged.load() == 0, c.looks.back() == 1)
            << "saving stays on exactly where the card is mounted";
    }
}

// A start whose mounts of the card the system undoes as they are made (one for each removal of a
// card put back that it handles late): the start looks again, which mounts the card again, and
// reads it; the panel's flags say the card read, so neither the LCD thread's first poll nor the
// menu's first frame (the two race, so either may come first) takes it for a card put in. Where
// the mount is undone at every look of the start (the hardware object's two and the card step's
// five), the start says the card is not mounted, never that it cannot be, and the next look
// mounts it: the card the start did not read is asked about. The program's own start steps run
// in its order. Stand-ins for mount and umount act on the stand-in mount table; the card's
// device is the test folder's own, so what the start writes lands.
TEST(PiCard, AStartWhoseMountsAreUndoneAsTheyAreMadeReadsTheCard)
{
    TempDir root{"lumagen-pi-start-undone"};
    PointAtMachine(root);
    fs::create_directories(PATHS().sdcard);
    const std::string device = DeviceNumberOf(PATHS().sdcard);
    ASSERT_NE(device, "");
    const std::string table = root.Sub("proc/self/mountinfo");
    const std::string rootLine = "22 1 179:2 / / rw - ext4 /dev/root rw\n";
    // Each mount works; the first `undone` are gone when it returns.
    root.Write("bin/mount", "#!/bin/sh\necho x >> \"$0.runs\"\nn=$(cat \"$0.undone\")\n"
                            "if [ \"$n\" -gt 0 ]; then echo $((n - 1)) > \"$0.undone\"; exit 0; fi\n"
                            "echo \"41 22 " + device + " / $1 rw - vfat /dev/mmcblk1 rw\" >> '" + table + "'\n");
    WriteUmountStandIn(root, table);
    const char* path = std::getenv("PATH");
    ScopedEnv searched("PATH", (root.Sub("bin") + ":" + (path ? path : "")).c_str());
    // The menu's first frame: its box lines, and "question" for the card's question.
    const auto firstFrame = [](PanelHardware& hw) {
        GUI menu;
        menu.HW = &hw;
        menu.CheckSDCard();
        std::string panel;
        for (const GUIMessage& m : menu.QueuedMessages())
            for (const std::string& line : m.lines)
                panel += (panel.empty() ? "" : "|") + line;
        return panel + (menu.currentQuestionActive.load() ? "question" : "");
    };
    const std::string pending =
        "lumagen: warning: the SD card /dev/mmcblk1 was not read, saving is disabled: the SD card is not mounted";
    const struct {
        int undone;
        size_t mounts;          // how often mount ran, the first poll's included
        bool mountedAtStart;    // the card's own mount at the card folder once the start is done
        std::string said;       // the start's stderr, from its start ("" for nothing)
        std::string shownBeforePoll, shownAfterPoll;
    } cases[] = {
        {0, 1, true, "", "", ""},
        {1, 2, true, "", "", ""},
        {2, 3, true, "", "", ""},
        {3, 4, true, "", "", ""},
        {4, 5, true, "", "", ""},
        {7, 8, false, pending, "SDCard not mounted|SAVE disabled!", "question"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.undone) + " undone");
        fs::remove_all(PATHS().sdcard);
        root.Write("sdcard/version", std::string("\3\0\0\0\0\0\0\0", 8));
        root.Write("sdcard/performances/PERF001/performance.xml", "<p/>\n");
        root.Write("dev/mmcblk1", "");
        root.Write("sys/block/mmcblk1/dev", device + "\n");
        root.Write("proc/self/mountinfo", rootLine);
        root.Write("bin/mount.undone", std::to_string(c.undone) + "\n");
        fs::remove(root.Sub("bin/mount.runs"));
        PiForTheTest pi;
        pi.Pi().privilegedThroughSudo = false;
        ResetSDCardState();
        CardWriteGate::Reset();
        testing::internal::CaptureStderr();
        const uint64_t startCard = PLATFORM().CardInsertion();
        CardWriteGate::CardRead(startCard);
        PanelHardware hw;
        Startup::ReadCard(hw, startCard);
        const std::string err = testing::internal::GetCapturedStderr();
        const bool mountedAtStart = PLATFORM().CardFolderMountsSeen().own;
        const std::string shownBeforePoll = firstFrame(hw);
        PollCardPresence(hw.sdCardExists, hw.sdCardChanged);
        const std::string shownAfterPoll = firstFrame(hw);
        const bool savingOn = hw.sdCardExists.load() == 1 && hw.sdCardChanged.load() == 0;
        const bool mounted = PLATFORM().CardFolderMountsSeen().own;
        std::string runs;
        ReadWholeFile(root.Sub("bin/mount.runs"), runs);
        ResetSDCardState();
        CardWriteGate::Reset();
        EXPECT_EQ(err.substr(0, c.said.size()), c.said) << err;
        EXPECT_EQ(c.said.empty(), err.empty()) << err;
        EXPECT_EQ(err.find("cannot be mounted"), std::string::npos) << err;
        EXPECT_EQ(err.find("README"), std::string::npos) << err;
        EXPECT_EQ(mountedAtStart, c.mountedAtStart);
        EXPECT_EQ(shownBeforePoll, c.shownBeforePoll);
        EXPECT_EQ(shownAfterPoll, c.shownAfterPoll);
        EXPECT_EQ(savingOn, c.mountedAtStart) << "saving is on exactly where the start read the card";
        EXPECT_TRUE(mounted) << "the first poll mounts the card at the latest";
        EXPECT_EQ(static_cast<size_t>(std::count(runs.begin(), runs.end(), '\n')), c.mounts);
        EXPECT_EQ(root.Read("sdcard/performances/PERF001/performance.xml"), "<p/>\n") << "the card's own file";
    }
}

TEST_F(SimCommands, CardMountPointsFollowTheModel)
{
    Platform& p = PLATFORM();
    EXPECT_EQ(p.CardMountPoints(), std::vector<std::string>{PATHS().sdcard});
    EXPECT_TRUE(p.IsCardMounted());
    Sim().mountedElsewhere = "/media/pi/CARD";
    EXPECT_EQ(p.CardMountPoints(), (std::vector<std::string>{PATHS().sdcard, "/media/pi/CARD"}));
    Sim().failUnmount = true;
    EXPECT_FALSE(p.UnmountCardLazy());
    EXPECT_TRUE(p.IsCardMounted()) << "a failed unmount leaves the card mounted";
    Sim().failUnmount = false;
    EXPECT_TRUE(p.UnmountCardLazy());
    EXPECT_EQ(p.CardMountPoints(), std::vector<std::string>{"/media/pi/CARD"});
    Sim().RemoveCard();
    EXPECT_TRUE(p.CardMountPoints().empty());
    EXPECT_FALSE(p.CardHoldsSystem());
}

TEST_F(SimCommands, ScriptCardActionsDriveTheCardTest)
{
    ResetSDCardState();
    fs::create_directories(t.Sub("sdcard/performances"));
    SIMSCRIPT().Clear();
    ASSERT_EQ(SIMSCRIPT().Parse("1 card remove\n3 card insert\n4 card fail mount\n5 card work\n"
                                "6 card fail mount   mount: /sdcard: can't  find in /etc/fstab.\n7 card work\n"
                                "8 card fail mkdosfs partway\n9 card work\n10 card fail mkdosfs\n"
                                "11 card fail mkdosfs sudo:  a password is required\n12 card work\n13 card lock\n"
                                "14 card remove\n15 card insert\n16 card unlock\n17 card remove\n18 card insert\n"
                                "19 card remove\n19 card insert other\n20 card busy\n20 card remove\n20 card insert\n"
                                "21 card unmount\n22 card busy\n22 card unmount\n23 card remove\n23 card insert\n",
                                t.Sub("script.sim")),
              0);
    fs::create_directories(t.Sub("other/DCIM"));
    // The program's look at the slot between frames, as start-up sets it.
    SimPlatformOrNull()->SetSlotLook([] { SDCardExists(); });
    EXPECT_EQ(SDCardExists(), 1);
    SIMSCRIPT().RunFrame(1);
    EXPECT_EQ(SDCardExists(), 0);
    SIMSCRIPT().RunFrame(3);
    EXPECT_EQ(SDCardExists(), 1);
    Platform& p = PLATFORM();
    ASSERT_TRUE(p.UnmountCardLazy());
    SIMSCRIPT().RunFrame(4);
    EXPECT_FALSE(p.MountCard());
    EXPECT_EQ(p.CardMountFailure(), SimPlatform::MountFailedWithoutFileSystem()) << "mount's words of a card without a file system";
    SIMSCRIPT().RunFrame(5);
    EXPECT_TRUE(p.MountCard());
    EXPECT_EQ(p.CardMountFailure(), "") << "a mount that worked leaves no words";
    // Mount's words as the script gives them, spacing and all.
    ASSERT_TRUE(p.UnmountCardLazy());
    SIMSCRIPT().RunFrame(6);
    EXPECT_FALSE(p.MountCard());
    EXPECT_EQ(p.CardMountFailure(), "mount: /sdcard: can't  find in /etc/fstab.");
    SIMSCRIPT().RunFrame(7);
    ASSERT_TRUE(p.MountCard());
    // A mkdosfs that fails partway has erased the card's files; a plain failure writes nothing.
    SIMSCRIPT().RunFrame(8);
    EXPECT_FALSE(p.FormatCard("LUMAGEN_SD"));
    EXPECT_FALSE(fs::exists(t.Sub("sdcard/performances")));
    SIMSCRIPT().RunFrame(9);
    fs::create_directories(t.Sub("sdcard/performances"));
    SIMSCRIPT().RunFrame(10);
    EXPECT_FALSE(p.FormatCard("LUMAGEN_SD"));
    EXPECT_TRUE(fs::exists(t.Sub("sdcard/performances")));
    EXPECT_EQ(p.CardFormatFailure(), "");
    // mkdosfs's (or sudo's) words as the script gives them, writing nothing.
    SIMSCRIPT().RunFrame(11);
    EXPECT_FALSE(p.FormatCard("LUMAGEN_SD"));
    EXPECT_TRUE(fs::exists(t.Sub("sdcard/performances")));
    EXPECT_EQ(p.CardFormatFailure(), "sudo:  a password is required");
    // The lock switch counts as the card goes in: then mount warns and mounts it read-only, and
    // mkdosfs cannot open it, writing nothing (Buster's words).
    SimPlatform* sim = SimPlatformOrNull();
    ASSERT_NE(sim, nullptr);
    SIMSCRIPT().RunFrame(12);
    SIMSCRIPT().RunFrame(13);
    EXPECT_FALSE(p.CardWriteProtected()) << "the switch of a card already in";
    SIMSCRIPT().RunFrame(14);
    EXPECT_FALSE(p.CardWriteProtected()) << "no card";
    SIMSCRIPT().RunFrame(15);
    EXPECT_TRUE(p.CardWriteProtected());
    EXPECT_TRUE(p.MountCard());
    EXPECT_EQ(sim->CardMountSaid(), "mount: " + PATHS().sdcard + ": WARNING: device write-protected, mounted read-only.");
    EXPECT_FALSE(p.FormatCard("LUMAGEN_SD"));
    EXPECT_EQ(p.CardFormatFailure(), "mkdosfs: unable to open " + PATHS().sdBlockDevice + ": Read-only file system");
    EXPECT_TRUE(fs::exists(t.Sub("sdcard/performances")));
    SIMSCRIPT().RunFrame(16);
    EXPECT_TRUE(p.CardWriteProtected()) << "unlocked in the slot: locked until it goes in again";
    EXPECT_EQ(SDCardExists(), 1) << "the program's look sees the card mounted above";
    SIMSCRIPT().RunFrame(17);
    SIMSCRIPT().RunFrame(18);
    EXPECT_FALSE(p.CardWriteProtected());
    EXPECT_TRUE(p.MountCard());
    EXPECT_EQ(sim->CardMountSaid(), "");
    EXPECT_TRUE(p.FormatCard("LUMAGEN_SD"));
    // From here on the model alone, without the program's look between frames.
    sim->SetSlotLook(nullptr);
    const uint64_t card = SimPlatform::CardNumber(0);
    // A mounted card pulled and another put in within one frame: the system unmounted the
    // pulled card's mount, and the card put in is the card's device, under the card's number,
    // another insertion by its identity, not mounted.
    const uint64_t before = p.CardInsertion();
    SIMSCRIPT().RunFrame(19);
    const uint64_t other = p.CardInsertion();
    EXPECT_NE(other, 0u);
    EXPECT_NE(other, before);
    EXPECT_EQ(p.CardDeviceNumbers(), std::vector<uint64_t>{card});
    EXPECT_TRUE(p.CardFolderMounts().empty());
    EXPECT_FALSE(fs::exists(PATHS().sdcard));
    EXPECT_TRUE(fs::is_directory(sim->EjectedPath() + "/DCIM")) << "the card in the slot, waiting";
    ASSERT_TRUE(p.MountCard());
    // Pulled with a file on it held open and put back within one frame: its mount stays, dead,
    // under its number, reading nothing; the card back gets the next number, so it is another
    // insertion though the very card. A mount over the dead one shows the card; the lazy unmount
    // takes the mount the folder shows, one at a time.
    SIMSCRIPT().RunFrame(20);
    EXPECT_NE(p.CardInsertion(), other);
    EXPECT_EQ(p.CardDeviceNumbers(), std::vector<uint64_t>{SimPlatform::CardNumber(1)});
    EXPECT_EQ(p.CardFolderMounts(), std::vector<uint64_t>{card});
    EXPECT_TRUE(fs::is_directory(PATHS().sdcard) && fs::is_empty(PATHS().sdcard)) << "a dead mount reads nothing";
    EXPECT_FALSE(p.IsCardMounted());
    EXPECT_TRUE(p.MountCard());
    EXPECT_EQ(p.CardFolderMounts(), (std::vector<uint64_t>{card, SimPlatform::CardNumber(1)}));
    EXPECT_TRUE(fs::is_directory(PATHS().sdcard + "/DCIM"));
    EXPECT_TRUE(p.UnmountCardLazy());
    EXPECT_EQ(p.CardFolderMounts(), std::vector<uint64_t>{card});
    EXPECT_TRUE(fs::is_empty(PATHS().sdcard));
    EXPECT_TRUE(p.UnmountCardLazy());
    EXPECT_TRUE(p.CardFolderMounts().empty());
    EXPECT_FALSE(fs::exists(PATHS().sdcard));
    EXPECT_FALSE(p.UnmountCardLazy()) << "nothing mounted";
    // The system undoes the card's mount: the card stays in, the same insertion; not a mount
    // with a file on it held open.
    ASSERT_TRUE(p.MountCard());
    const uint64_t kept = p.CardInsertion();
    SIMSCRIPT().RunFrame(21);
    EXPECT_FALSE(p.IsCardMounted());
    EXPECT_EQ(p.CardInsertion(), kept);
    ASSERT_TRUE(p.MountCard());
    SIMSCRIPT().RunFrame(22);
    EXPECT_TRUE(p.IsCardMounted());
    SIMSCRIPT().RunFrame(23);
    EXPECT_FALSE(p.CardFolderMounts().empty()) << "the busy card's mount stays, dead";
    ASSERT_TRUE(p.UnmountCardLazy());
    EXPECT_TRUE(SIMSCRIPT().Finished());
    // The very card pulled and put back within one frame, nothing holding its number (a busy
    // card's holder let go as it went in again): the same insertion, its mount gone.
    SIMSCRIPT().Clear();
    ASSERT_EQ(SIMSCRIPT().Parse("24 card remove\n24 card insert\n"), 0);
    ASSERT_TRUE(p.MountCard());
    const uint64_t same = p.CardInsertion();
    SIMSCRIPT().RunFrame(24);
    EXPECT_EQ(p.CardInsertion(), same);
    EXPECT_TRUE(p.CardFolderMounts().empty());
    EXPECT_TRUE(SIMSCRIPT().Finished());
    // A lock of frame 0 holds from the start: the card in the slot went in locked.
    SIMSCRIPT().Clear();
    ASSERT_EQ(SIMSCRIPT().Parse("0 card lock\n"), 0);
    sim->HoldStartCardActions(SIMSCRIPT());
    EXPECT_TRUE(p.CardWriteProtected());
    // A card swapped while the program was stopped, its mount left dead: held before the
    // start, and not run again at frame 0.
    sim->Reset();
    fs::create_directories(t.Sub("sdcard/performances"));
    SIMSCRIPT().Clear();
    ASSERT_EQ(SIMSCRIPT().Parse("0 card busy\n0 card remove\n0 card insert other\n0 card fail mount\n", t.Sub("s.sim")),
              0);
    sim->HoldStartCardActions(SIMSCRIPT());
    EXPECT_EQ(p.CardFolderMounts(), std::vector<uint64_t>{card});
    EXPECT_EQ(p.CardDeviceNumbers(), std::vector<uint64_t>{SimPlatform::CardNumber(1)});
    EXPECT_FALSE(p.MountCard()) << "frame 0's failures hold too";
    sim->ClearCommandLog();
    SIMSCRIPT().RunFrame(0);
    EXPECT_TRUE(SIMSCRIPT().Finished());
    EXPECT_TRUE(sim->CommandLog().empty()) << "frame 0's card actions ran once";
    SIMSCRIPT().Clear();
    sim->Reset();
    ResetSDCardState();
}

// One frame's card actions are one to a look of another thread (the LCD thread's poll): the
// model stays held between them, so a look waits for the frame's last card action and never
// sees the empty slot between a pull and an insert, which would make the very card put back
// another insertion. And the program's own look runs before the first card action of a frame
// later than the last card action (a pull's, an insert's, any), so card actions of different
// frames always have a look between them, as the program looks three times a second.
TEST_F(SimCommands, OneFramesCardActionsAreOneAndTheProgramLooksBetweenFrames)
{
    Platform& p = PLATFORM();
    std::vector<std::optional<uint64_t>> between;  // what a look of another thread got there
    Sim().SetBetweenCardActions([&between] {
        std::thread other([&between] { between.push_back(Sim().TryCardInsertion()); });
        other.join();
    });
    std::vector<std::string> looks;  // what each of the program's looks saw of the slot
    Sim().SetSlotLook([&looks, &p] { looks.push_back(p.CardInsertion() != 0 ? "in" : "out"); });
    SIMSCRIPT().Clear();
    ASSERT_EQ(SIMSCRIPT().Parse("1 card remove\n1 card insert\n2 card remove\n3 card insert\n4 key down 3\n"
                                "5 card remove\n5 card insert\n5 card lock\n"),
              0);
    const uint64_t first = p.CardInsertion();
    for (long f = 1; f <= 5; ++f)
        SIMSCRIPT().RunFrame(f);
    EXPECT_TRUE(SIMSCRIPT().Finished());
    ASSERT_EQ(between.size(), 3u) << "one gap in frame 1, two in frame 5";
    for (const auto& got : between)
        EXPECT_FALSE(got.has_value()) << "a look got in between one frame's card actions";
    EXPECT_EQ(looks, (std::vector<std::string>{"in", "out", "in"})) << "before frames 2, 3 and 5, none before 1";
    EXPECT_NE(p.CardInsertion(), first) << "the look of frame 3 saw the slot empty";
    const std::vector<std::string> log = Sim().CommandLog();
    EXPECT_EQ(std::count(log.begin(), log.end(), "(the program looks at the slot)"), 3);
    Sim().SetSlotLook(nullptr);
    SIMSCRIPT().Clear();
}

// While nothing is mounted the card folder is the bare mount point: a folder and a file made
// there are no mount and never the card. The program's next look mounts the card over them,
// which hides them while it is mounted (a file open there is not on the card), and they are
// there again once the card is unmounted.
TEST_F(SimCommands, WhatIsMadeAtTheBareMountPointIsNoMountAndTheCardHidesIt)
{
    Platform& p = PLATFORM();
    const uint64_t card = SimPlatform::CardNumber(0);
    ResetSDCardState();
    t.Write("sdcard/performances/PERF001/performance.xml", "<p/>\n");
    ASSERT_EQ(SDCardExists(), 1);
    Sim().SystemUnmountsCard();
    ASSERT_TRUE(p.CardFolderMounts().empty());
    t.Write("sdcard/performances/STRAY.TXT", "the mount point's own\n");
    EXPECT_TRUE(p.CardFolderMounts().empty()) << "a folder made there is no mount";
    EXPECT_FALSE(p.IsCardMounted());
    EXPECT_EQ(p.CardMountPoints(), std::vector<std::string>{});
    const int stray = ::open(t.Sub("sdcard/performances/STRAY.TXT").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(stray, 0);
    EXPECT_FALSE(p.FileOnCard(stray)) << "not mounted";

    Sim().ClearCommandLog();
    EXPECT_EQ(SDCardExists(), 1) << "the next look mounts the card";
    EXPECT_EQ(Sim().CommandLog(), std::vector<std::string>{"sudo mount " + PATHS().sdcard});
    EXPECT_EQ(p.CardFolderMounts(), std::vector<uint64_t>{card});
    EXPECT_TRUE(t.Exists("sdcard/performances/PERF001/performance.xml")) << "the card's own";
    EXPECT_FALSE(t.Exists("sdcard/performances/STRAY.TXT")) << "hidden by the card's mount";
    const int onCard = ::open(t.Sub("sdcard/performances/PERF001/performance.xml").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(onCard, 0);
    EXPECT_TRUE(p.FileOnCard(onCard));
    EXPECT_FALSE(p.FileOnCard(stray)) << "a file of the hidden mount point is not on the card";

    ASSERT_TRUE(p.UnmountCardLazy());
    EXPECT_TRUE(p.CardFolderMounts().empty());
    EXPECT_EQ(t.Read("sdcard/performances/STRAY.TXT"), "the mount point's own\n") << "there again";
    EXPECT_FALSE(t.Exists("sdcard/performances/PERF001"));
    EXPECT_FALSE(p.FileOnCard(onCard));
    ::close(onCard);
    ::close(stray);
    // A file where the card folder goes is no mount point: mount refuses it.
    fs::remove_all(t.Sub("sdcard"));
    t.Write("sdcard", "a file\n");
    EXPECT_FALSE(p.MountCard());
    EXPECT_EQ(p.CardMountFailure(), "mount: " + PATHS().sdcard + ": mount point is not a directory.");
    EXPECT_TRUE(p.CardFolderMounts().empty());
}

// systemd's plain unmount fails while a process holds a file on the card open or mapped: any
// process of the run (here the program itself), not only another one ("card busy"). Pulled,
// the mount stays, dead, and the card comes back under another number; the system's own unmount
// of a mount while the card stays leaves it. A file open beside the card holds nothing.
TEST_F(SimCommands, AFileOnTheCardHeldByTheRunKeepsItsMountAtThePullAndTheSystemsUnmount)
{
    Platform& p = PLATFORM();
    const uint64_t card = SimPlatform::CardNumber(0);
    const struct {
        const char* name;
        const char* held;  // card-relative, "" for none; "beside" for a file next to the card folder
        bool mapped;
        bool pull;         // else "card unmount"
        std::vector<uint64_t> mounts;
    } rows[] = {
        {"pulled, a file open", "/clips/a.mov", false, true, {card}},
        {"pulled, a file mapped", "/font/a.ttf", true, true, {card}},
        {"pulled, nothing held", "", false, true, {}},
        {"pulled, a file beside the card held", "beside", false, true, {}},
        {"the system's unmount, a file open", "/clips/a.mov", false, false, {card}},
        {"the system's unmount, nothing held", "", false, false, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Sim().Reset();
        fs::remove_all(t.Sub("sdcard"));
        fs::remove_all(Sim().EjectedPath());
        t.Write("sdcard/clips/a.mov", "a clip");
        t.Write("sdcard/font/a.ttf", "a font");
        t.Write("beside.txt", "beside");
        ASSERT_EQ(p.CardFolderMounts(), std::vector<uint64_t>{card});
        const std::string held = std::string(row.held) == "beside" ? t.Sub("beside.txt")
                                 : *row.held                        ? t.Sub("sdcard") + row.held
                                                                    : std::string();
        int fd = held.empty() ? -1 : ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
        void* map = MAP_FAILED;
        if (row.mapped) {
            map = ::mmap(nullptr, 6, PROT_READ, MAP_PRIVATE, fd, 0);
            ASSERT_NE(map, MAP_FAILED);
            ::close(fd);  // the mapping alone holds it
            fd = -1;
        }
        if (row.pull)
            Sim().RemoveCard();
        else
            Sim().SystemUnmountsCard();
        EXPECT_EQ(p.CardFolderMounts(), row.mounts);
        if (row.pull) {
            Sim().InsertCard();
            EXPECT_EQ(p.CardDeviceNumbers(),
                      std::vector<uint64_t>{row.mounts.empty() ? card : SimPlatform::CardNumber(1)});
        }
        if (map != MAP_FAILED)
            ::munmap(map, 6);
        if (fd >= 0)
            ::close(fd);
    }
}

// "card unmount next-mount": the system undoes the program's next mount as it is made. That
// mount command succeeds, and the mount is gone when it returns; the one after it stays.
TEST_F(SimCommands, TheSystemUndoesTheNextMountAsItIsMade)
{
    Platform& p = PLATFORM();
    ASSERT_TRUE(p.UnmountCardLazy());
    SIMSCRIPT().Clear();
    ASSERT_EQ(SIMSCRIPT().Parse("1 card unmount next-mount\n"), 0);
    SIMSCRIPT().RunFrame(1);
    EXPECT_TRUE(p.CardFolderMounts().empty());
    EXPECT_TRUE(p.MountCard()) << "the mount command succeeds";
    EXPECT_EQ(p.CardMountFailure(), "");
    EXPECT_TRUE(p.CardFolderMounts().empty()) << "gone when it returns";
    EXPECT_FALSE(p.IsCardMounted());
    EXPECT_NE(p.CardInsertion(), 0u) << "the card stays in";
    EXPECT_TRUE(p.MountCard());
    EXPECT_EQ(p.CardFolderMounts(), std::vector<uint64_t>{SimPlatform::CardNumber(0)}) << "the next mount stays";
    EXPECT_EQ(Sim().CommandLog(), (std::vector<std::string>{"sudo umount -l " + PATHS().sdcard,
                                                           "card unmount next-mount", "sudo mount " + PATHS().sdcard,
                                                           "df", "sudo mount " + PATHS().sdcard}));
    SIMSCRIPT().Clear();
}

// The Pi takes the card's lock switch from the kernel's read-only flag of its disk, under
// the system root; a flag it cannot read leaves the card writable, as no card does.
TEST(PiPlatformCard, TheLockSwitchIsTheKernelsReadOnlyFlag)
{
    TempDir dir{"lumagen-pi-ro"};
    const std::string oldRoot = PATHS().systemRoot, oldDevice = PATHS().sdBlockDevice;
    PATHS().systemRoot = dir.Sub("root");
    PATHS().sdBlockDevice = "/dev/mmcblk1";  // looked for under the root: only its existence counts
    const struct {
        const char* card;
        bool device;
        const char* ro;  // nullptr: no such file
        bool writeProtected;
    } cases[] = {
        {"lock switch on", true, "1\n", true},
        {"lock switch off", true, "0\n", false},
        {"no flag to read", true, nullptr, false},
        {"no card", false, "1\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.card);
        fs::remove_all(dir.Sub("root"));
        if (c.device)
            dir.Write("root/dev/mmcblk1", "");
        if (c.ro)
            dir.Write("root/sys/block/mmcblk1/ro", c.ro);
        PiPlatform pi;
        EXPECT_EQ(pi.CardWriteProtected(), c.writeProtected);
    }
    PATHS().systemRoot = oldRoot;
    PATHS().sdBlockDevice = oldDevice;
}

// The card's mount and format on the Pi keep what mount or mkdosfs, and sudo before them,
// printed when they failed, and forget it when they work: stand-ins for all three on the PATH.
// The instrument runs them through sudo (not root); so does a run as root that asks to.
TEST(Subprocess, OnThePiAFailedMountKeepsItsWords)
{
    TempDir dir{"lumagen-mount"};
    // sudo: "warns" on every run, then runs the command; "refuses" anything; else just runs it.
    dir.Write("bin/sudo", "#!/bin/sh\n[ -e \"$0.refuses\" ] && { echo 'sudo: a password is required' >&2; exit 1; }\n"
                          "[ -e \"$0.warns\" ] && echo 'sudo: unable to resolve host cm3: Name or service not known' >&2\n"
                          "exec \"$@\"\n");
    // mount and mkdosfs: "works", "silent" (fails saying nothing), else fails with its words.
    dir.Write("bin/mount", "#!/bin/sh\n[ -e \"$0.works\" ] && exit 0\n[ -e \"$0.silent\" ] && exit 32\n"
                           "echo \"mount: $1: can't find in /etc/fstab.\" >&2\necho second line >&2\nexit 32\n");
    dir.Write("bin/mkdosfs", "#!/bin/sh\n[ -e \"$0.works\" ] && exit 0\n[ -e \"$0.silent\" ] && exit 1\n"
                             "echo \"${0##*/}: unable to open $4: Input/output error ($LC_ALL)\" >&2\nexit 1\n");
    for (const char* program : {"bin/sudo", "bin/mount", "bin/mkdosfs"})
        fs::permissions(dir.Sub(program), fs::perms::owner_all);
    const auto mark = [&dir](const std::string& program, const char* state, bool on) {
        if (on)
            dir.Write("bin/" + program + "." + state, "");
        else
            fs::remove(dir.Sub("bin/" + program + "." + state));
    };
    const char* path = std::getenv("PATH");
    const std::string oldPath = path ? path : "";
    ::setenv("PATH", (dir.Sub("bin") + ":" + oldPath).c_str(), 1);
    const std::string oldCard = PATHS().sdcard, oldDevice = PATHS().sdBlockDevice;
    PATHS().sdcard = "/card-of-the-test";
    PATHS().sdBlockDevice = dir.Sub("card-device");  // never a real device, whatever runs
    const std::string fstab = "mount: /card-of-the-test: can't find in /etc/fstab.; second line";
    const std::string ioError = "mkdosfs: unable to open " + PATHS().sdBlockDevice + ": Input/output error (C)";
    const std::string warning = "sudo: unable to resolve host cm3: Name or service not known";
    const std::string refusal = "sudo: a password is required";
    const struct {
        const char* run;
        bool throughSudo;
        const char* sudo;     // "warns", "refuses" or "" (runs the command)
        const char* command;  // "silent" or "" (its words)
        std::string mountSaid, formatSaid;
    } cases[] = {
        {"as root", false, "refuses", "", fstab, ioError},
        {"as root, saying nothing", false, "", "silent", "mount ended with status 32", "mkdosfs ended with status 1"},
        {"through sudo", true, "", "", fstab, ioError},
        {"through sudo, saying nothing", true, "", "silent", "mount ended with status 32", "mkdosfs ended with status 1"},
        {"through a sudo that warns", true, "warns", "", warning + "; " + fstab, warning + "; " + ioError},
        {"through a sudo that refuses", true, "refuses", "", refusal, refusal},
    };
    struct Outcome {
        bool mounted = true, formatted = true, mountedAfter = false, formattedAfter = false;
        std::string mountSaid, formatSaid, mountAfter = "-", formatAfter = "-";
    };
    std::vector<Outcome> outcomes;
    for (const auto& c : cases) {
        PiPlatform pi;
        pi.privilegedThroughSudo = c.throughSudo;
        for (const char* state : {"warns", "refuses"})
            mark("sudo", state, std::string(c.sudo) == state);
        for (const char* program : {"mount", "mkdosfs"}) {
            mark(program, "silent", std::string(c.command) == "silent");
            mark(program, "works", false);
        }
        Outcome o;
        o.mounted = pi.MountCard();
        o.mountSaid = pi.CardMountFailure();
        o.formatted = pi.FormatCard("LUMAGEN_SD");
        o.formatSaid = pi.CardFormatFailure();
        mark("sudo", "refuses", false);
        for (const char* program : {"mount", "mkdosfs"})
            mark(program, "works", true);
        o.mountedAfter = pi.MountCard();
        o.mountAfter = pi.CardMountFailure();
        o.formattedAfter = pi.FormatCard("LUMAGEN_SD");
        o.formatAfter = pi.CardFormatFailure();
        outcomes.push_back(o);
    }
    ::setenv("PATH", oldPath.c_str(), 1);
    PATHS().sdcard = oldCard;
    PATHS().sdBlockDevice = oldDevice;
    for (size_t i = 0; i < outcomes.size(); ++i) {
        SCOPED_TRACE(cases[i].run);
        const Outcome& o = outcomes[i];
        EXPECT_FALSE(o.mounted);
        EXPECT_EQ(o.mountSaid, cases[i].mountSaid);
        EXPECT_FALSE(o.formatted);
        EXPECT_EQ(o.formatSaid, cases[i].formatSaid);
        EXPECT_TRUE(o.mountedAfter);
        EXPECT_EQ(o.mountAfter, "");
        EXPECT_TRUE(o.formattedAfter);
        EXPECT_EQ(o.formatAfter, "");
    }
}

// A failed program's words on one line; where it said nothing, how it ended.
TEST(Subprocess, FailureWordsAreWhatTheProgramSaidOrHowItEnded)
{
    const struct {
        std::vector<std::string> argv;
        std::string words;
    } cases[] = {
        {{"sh", "-c", "echo out; echo err >&2; echo '  ' ; echo last >&2; exit 3"}, "out; err; last"},
        {{"sh", "-c", "exit 4"}, "sh ended with status 4"},
        {{"/nonexistent/program"}, "/nonexistent/program could not be started"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argv.back());
        const ProcessResult r = RunProcessForWords(c.argv);
        EXPECT_FALSE(r.ok());
        EXPECT_EQ(FailureWords(r, c.argv), c.words);
    }
    const ProcessResult slow = RunProcessForWords({"sleep", "5"}, 1000);
    EXPECT_EQ(FailureWords(slow, {"sleep", "5"}, 1000), "sleep did not end within 1 s");
    // Through sudo, the program that ended is the one sudo ran; what did not start is sudo.
    ProcessResult ended;
    ended.started = true;
    ended.status = 32;
    EXPECT_EQ(FailureWords(ended, {"sudo", "mount", "/sdcard"}), "mount ended with status 32");
    ended.status = -1;
    ended.timedOut = true;
    EXPECT_EQ(FailureWords(ended, {"sudo", "mkdosfs", "-I"}, 600000), "mkdosfs did not end within 600 s");
    EXPECT_EQ(FailureWords(ProcessResult{}, {"sudo", "mount", "/sdcard"}), "sudo could not be started");
    // Words and listings the program reads come untranslated, whatever the locale.
    const char* locale = std::getenv("LC_ALL");
    const std::string oldLocale = locale ? locale : "";
    ::setenv("LC_ALL", "de_DE.UTF-8", 1);
    const std::string words = FailureWords(RunProcessForWords({"sh", "-c", "echo \"$LC_ALL\" >&2; exit 1"}), {"sh"});
    const std::string listing = RunListing({"sh", "-c", "echo \"$LC_ALL\""}).output;
    if (locale)
        ::setenv("LC_ALL", oldLocale.c_str(), 1);
    else
        ::unsetenv("LC_ALL");
    EXPECT_EQ(words, "C");
    EXPECT_EQ(listing, "C\n");
    ProcessResult chatty;
    chatty.started = true;
    chatty.output = std::string(400, 'x');
    EXPECT_EQ(FailureWords(chatty, {"mount"}), std::string(300, 'x') + "...");
}

// Insertions as the instrument's kernel shows them: a card a look finds after one that found
// the slot empty is another insertion, the same card put back too, and so is another card (its
// identity) or the card's device under another number; the very card pulled and put back
// between two looks, nothing holding its number, is the same. "card insert <folder>" puts
// another card in, and the pulled one takes the folder's place.
TEST_F(SimCommands, InsertionsAreTheKernelsAndAnotherCardTradesPlaces)
{
    Platform& p = PLATFORM();
    t.Write("sdcard/mine.txt", "first");
    t.Write("other/theirs.txt", "second");
    const uint64_t first = p.CardInsertion();
    EXPECT_NE(first, 0u);
    EXPECT_EQ(p.CardInsertion(), first) << "the same while the card stays in";
    EXPECT_FALSE(Sim().InsertCard(t.Sub("other"))) << "a card is still in the slot";
    Sim().RemoveCard();
    Sim().InsertCard();
    EXPECT_EQ(p.CardInsertion(), first) << "the very card back between two looks";
    Sim().MarkCardBusy();  // not mounted: nothing to keep
    Sim().RemoveCard();
    Sim().InsertCard();
    EXPECT_EQ(p.CardInsertion(), first) << "nothing held its number";
    ASSERT_TRUE(p.MountCard());
    Sim().MarkCardBusy();
    Sim().RemoveCard();
    Sim().InsertCard();
    const uint64_t renumbered = p.CardInsertion();
    EXPECT_NE(renumbered, first) << "back under another number, its dead mount holding the last";
    ASSERT_TRUE(p.UnmountCardLazy());

    Sim().RemoveCard();
    EXPECT_EQ(p.CardInsertion(), 0u);
    Sim().InsertCard();
    const uint64_t back = p.CardInsertion();
    EXPECT_NE(back, 0u);
    EXPECT_NE(back, renumbered) << "the same card put back after a look saw the slot empty";

    Sim().RemoveCard();
    SIMSCRIPT().Clear();
    ASSERT_EQ(SIMSCRIPT().Parse("1 card insert other\n", t.Sub("script.sim")), 0);
    SIMSCRIPT().RunFrame(1);
    const uint64_t other = p.CardInsertion();
    EXPECT_NE(other, 0u);
    EXPECT_NE(other, back);
    EXPECT_TRUE(p.MountCard());
    EXPECT_EQ(t.Read("sdcard/theirs.txt"), "second");
    EXPECT_FALSE(t.Exists("sdcard/mine.txt"));
    EXPECT_EQ(t.Read("other/mine.txt"), "first") << "the pulled card is in the player's hand";
    SIMSCRIPT().Clear();
}

// On the instrument a card is told by its CID, which every kernel it runs gives, and by the
// disk's sequence number, which Buster's kernels lack: a card swapped for another between two
// looks is another insertion though its device never seemed absent. So is the very card back
// under another device number (its last one still held by its dead mount). Where the CID cannot
// be read, presence and the sequence number decide as they did before. A folder stands for the
// machine's root; the device and the kernel's files of its disk are looked for under it.
TEST(PiCard, CardInsertionTellsACardByItsIdentity)
{
    TempDir root{"lumagen-card"};
    root.KeepPaths();
    PATHS().systemRoot = root.path;
    PATHS().sdBlockDevice = "/dev/mmcblk1";
    const char* const a = "035344534430384780ffffffff016a00";
    const char* const b = "1b534d454231515430a0d1c2b300d800";
    // One look: the device there or not; its disk's diskseq and its card's cid, each the
    // file's content, or nullptr where the kernel gives no such file.
    struct Look {
        bool device;
        const char* diskseq;
        const char* cid;
        // Its disk's device number (/sys/block/mmcblk1/dev), or nullptr.
        const char* number = nullptr;
    };
    const Look out{false, nullptr, nullptr};
    const struct {
        const char* name;
        std::vector<Look> looks;
        std::vector<uint64_t> insertions;  // what each look answers, from a program just started
    } cases[] = {
        {"another card, the device there at every look", {{true, nullptr, a}, {true, nullptr, b}}, {1, 2}},
        {"the same card, no diskseq", {{true, nullptr, a}, {true, nullptr, a}, {true, nullptr, a}}, {1, 1, 1}},
        {"the device absent at one look", {{true, nullptr, a}, out, {true, nullptr, a}}, {1, 0, 2}},
        {"no CID, no diskseq: presence alone", {{true, nullptr, nullptr}, {true, nullptr, nullptr}, out,
                                                {true, nullptr, nullptr}}, {1, 1, 0, 2}},
        {"no CID: the diskseq", {{true, "7", nullptr}, {true, "7", nullptr}, {true, "8", nullptr}}, {1, 1, 2}},
        {"the CID changed, the diskseq not", {{true, "7", a}, {true, "7", b}}, {1, 2}},
        {"the diskseq changed, the CID not", {{true, "7", a}, {true, "8", a}}, {1, 2}},
        {"another card behind a look without CID", {{true, nullptr, a}, {true, nullptr, nullptr},
                                                    {true, nullptr, b}}, {1, 1, 2}},
        {"the same card behind a look with an empty CID", {{true, nullptr, a}, {true, nullptr, ""},
                                                            {true, nullptr, a}}, {1, 1, 1}},
        {"a CID read at last is the card's", {{true, nullptr, nullptr}, {true, nullptr, a}, {true, nullptr, a}},
         {1, 1, 1}},
        {"a new diskseq without CID, then the new card's CID", {{true, "7", a}, {true, "8", nullptr},
                                                               {true, "8", b}}, {1, 2, 2}},
        // The very card pulled and put back between two looks, its mount left dead by a file
        // held open: the same name and CID, no diskseq, but another device number.
        {"the same card under another number", {{true, nullptr, a, "179:8"}, {true, nullptr, a, "179:16"}}, {1, 2}},
        {"the same card under its number", {{true, nullptr, a, "179:8"}, {true, nullptr, a, "179:8"}}, {1, 1}},
        {"a number read at last is the card's", {{true, nullptr, a, nullptr}, {true, nullptr, a, "179:16"},
                                                 {true, nullptr, a, "179:16"}}, {1, 1, 1}},
    };
    const auto set = [&root](const std::string& file, const char* content) {
        if (content)
            root.Write(file, content + std::string("\n"));
        else
            fs::remove(root.Sub(file));
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PiPlatform pi;
        std::vector<uint64_t> answers;
        for (const Look& look : c.looks) {
            set("dev/mmcblk1", look.device ? "" : nullptr);
            set("sys/block/mmcblk1/diskseq", look.diskseq);
            set("sys/block/mmcblk1/device/cid", look.cid);
            set("sys/block/mmcblk1/dev", look.number);
            answers.push_back(pi.CardInsertion());
        }
        EXPECT_EQ(answers, c.insertions);
    }
}

// ---------------------------------------------------------------- processes

TEST(Subprocess, RunsWithoutShell)
{
    ProcessResult r = RunProcess({"echo", "a;b", "$HOME", "`x`"}, true);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.output, "a;b $HOME `x`\n");
    EXPECT_EQ(RunProcess({"false"}).status, 1);
    EXPECT_FALSE(RunProcess({"/nonexistent/program"}).ok());
    ProcessResult slow = RunProcess({"sleep", "5"}, false, 100);
    EXPECT_TRUE(slow.timedOut);
    EXPECT_FALSE(slow.ok());
}

// A companion-style child: none of our descriptors reaches it (also one opened without
// close-on-exec), its standard output is its own, and what it writes to standard error
// reaches ours line by line within the bounds, however much it writes.
TEST(Subprocess, APipedChildGetsNoDescriptorOfOursAndBoundedErrorOutput)
{
    TempDir t;
    const std::string result = t.Sub("fd.txt");
    const std::string talker = t.Write("talker",
                                       "#!/bin/sh\n"
                                       "if [ -e /proc/$$/fd/$LEAK_FD ]; then echo leaked; else echo closed; fi > \"$OUT\"\n"
                                       "echo to-our-stdout\n"
                                       "echo short line >&2\n"
                                       "head -c 1000000 /dev/zero | tr '\\0' x >&2\n"
                                       "echo >&2\n"
                                       "i=0; while [ $i -lt 300 ]; do echo line $i >&2; i=$((i+1)); done\n");
    ASSERT_EQ(chmod(talker.c_str(), 0755), 0);
    const int plain = ::open("/dev/null", O_RDONLY);  // no close-on-exec
    ASSERT_GE(plain, 0);
    const int leak = ::fcntl(plain, F_DUPFD, 40);
    ::close(plain);
    ASSERT_GE(leak, 40);

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    PipedChild child = SpawnWithStdinPipe(talker, {"LEAK_FD=" + std::to_string(leak), "OUT=" + result});
    const pid_t pid = child.pid;
    ASSERT_GT(pid, 0);
    // The child waits on its full pipe until we read: pass its output on until it ends.
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        ForwardChildStderr(child);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    child.pid = -1;  // reaped here
    EndPipedChild(child);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    ::close(leak);

    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::ifstream in(result);
    std::string seen;
    std::getline(in, seen);
    EXPECT_EQ(seen, "closed") << "a descriptor without close-on-exec reached the child";
    EXPECT_EQ(out.find("to-our-stdout"), std::string::npos);
    EXPECT_NE(err.find("talker: short line\n"), std::string::npos) << err.substr(0, 500);
    EXPECT_NE(err.find("talker: " + std::string(kMaxChildErrorLine, 'x') + " ...\n"), std::string::npos);
    EXPECT_LT(err.size(), 20000u) << "a 1 MB line and 300 lines are bounded";
    EXPECT_NE(err.find("talker: line 197\n"), std::string::npos);
    EXPECT_EQ(err.find("talker: line 198\n"), std::string::npos);
    EXPECT_NE(err.find("talker: (further error output dropped)"), std::string::npos);
}

// A start blocks every signal over itself, but the child runs with the mask its starter had:
// a program started with its stop signals blocked could not be stopped.
TEST(Subprocess, AChildGetsItsStartersSignalMask)
{
    sigset_t usr2, before;
    sigemptyset(&usr2);
    sigaddset(&usr2, SIGUSR2);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &usr2, &before), 0);
    const auto blocked = [](const std::string& status) {
        const size_t at = status.find("SigBlk:");
        return at == std::string::npos ? std::string("none") : status.substr(at, status.find('\n', at) - at);
    };
    std::ifstream own("/proc/thread-self/status");
    const std::string ours((std::istreambuf_iterator<char>(own)), std::istreambuf_iterator<char>());
    const ProcessResult r = RunProcess({"cat", "/proc/self/status"}, true);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(blocked(r.output), blocked(ours));
    EXPECT_NE(blocked(ours).find("800"), std::string::npos) << "SIGUSR2 (12) blocked here";
}

// Once a process that is ending closes the starts, no program starts any more. In a child of
// our own: the close is for good.
TEST(Subprocess, NothingStartsOnceStartsAreClosed)
{
    TempDir t;
    const std::string started = t.Sub("started");
    const pid_t pid = fork();
    if (pid == 0) {
        ChildStartScope::CloseAll();
        const ProcessResult r = RunProcess({"touch", started});
        const PipedChild piped = SpawnWithStdinPipe("/bin/true", {});
        _exit(!r.started && piped.pid < 0 && piped.error == ECANCELED ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_FALSE(t.Exists("started"));
}

// ---------------------------------------------------------------- sim script

TEST(SimScript, ParsesGoodLinesAndSkipsBadOnes)
{
    SimScript s;
    ClearWarnings();
    const char* text =
        "# a comment\n"
        "\n"
        "10 call PRESET_Load 3\n"
        "2 key down 12\n"
        "2 key up 12\n"
        "5 midi 90 3C 7f\n"
        "5 midi b0017F\n"
        "6 cv 1 0.25\n"
        "7 encoder -3\n"
        "8 gate down 2\n"
        "9 dump output frames/out.png\n"
        "9 card remove\n"
        "11 custom thing 1 2\n"
        "x call A\n"            // 14: frame not a number
        "-1 call A\n"           // 15: negative frame
        "3 key press 1\n"       // 16
        "3 key down 300\n"      // 17
        "3 gate down 3\n"       // 18
        "3 cv 0 1.5\n"          // 19
        "3 midi 9\n"            // 20
        "3 midi zz\n"           // 21
        "3 dump screen a.png\n" // 22
        "3 dump lcd a.jpg\n"    // 23
        "3 dump lcd ../a.png\n" // 24
        "3 card eject\n"        // 25
        "3 call\n"              // 26
        "3\n"                   // 27
        "3 settled output a.png\n"  // 28: a settled dump is of the LCD alone
        "3 settled lcd ../a.png\n";  // 29
    EXPECT_EQ(s.Parse(text, "demo.sim"), 16);
    ASSERT_EQ(s.actions.size(), 11u);
    // By frame, file order kept within a frame.
    EXPECT_EQ(s.actions[0].action, "key");
    EXPECT_EQ(s.actions[0].args, (std::vector<std::string>{"down", "12"}));
    EXPECT_EQ(s.actions[1].args[0], "up");
    EXPECT_EQ(s.actions[2].args, (std::vector<std::string>{"90", "3c", "7f"}));
    EXPECT_EQ(s.actions[3].args, (std::vector<std::string>{"b0", "01", "7f"}));
    EXPECT_EQ(s.actions[9].action, "call");
    EXPECT_EQ(s.actions[9].text, "PRESET_Load 3");
    EXPECT_EQ(s.actions[9].line, 3);
    EXPECT_EQ(s.actions[10].action, "custom");
    const std::string w = LastWarnings();
    for (int line : {14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29})
        EXPECT_NE(w.find("demo.sim:" + std::to_string(line) + ":"), std::string::npos) << line;
}

TEST(SimScript, RunsActionsWhenTheirFrameComes)
{
    SimScript s;
    std::vector<std::string> seen;
    s.On("call", [&](const SimAction& a) { seen.push_back("call " + a.text); });
    s.On("key", [&](const SimAction& a) { seen.push_back("key " + a.args[0] + " " + a.args[1]); });
    ASSERT_EQ(s.Parse("5 call B\n0 key down 1\n5 call C\n9 key up 1\n9 nobody here\n9 nobody again\n"), 0);
    EXPECT_EQ(s.RunFrame(0), 1);
    EXPECT_EQ(s.RunFrame(4), 0);
    EXPECT_EQ(s.RunFrame(7), 2);  // a skipped frame loses nothing
    EXPECT_FALSE(s.Finished());
    ClearWarnings();
    EXPECT_EQ(s.RunFrame(9), 1);
    EXPECT_TRUE(s.Finished());
    EXPECT_EQ(seen, (std::vector<std::string>{"key down 1", "call B", "call C", "key up 1"}));
    const std::string w = LastWarnings();
    EXPECT_NE(w.find("\"nobody\""), std::string::npos);
    EXPECT_EQ(w.find("\"nobody\""), w.rfind("\"nobody\"")) << "one warning per action name";
}

TEST(SimScript, LoadsFilesAndResolvesDumpPaths)
{
    TempDir t;
    t.PointPaths();
    SimScript s;
    EXPECT_FALSE(s.Load(t.Sub("missing.sim")));
    s.Load(t.Write("a.sim", "1 dump lcd lcd.png\n"));
    ASSERT_EQ(s.actions.size(), 1u);
    EXPECT_EQ(SimScript::ResolveOutputPath(s.actions[0].args[1]), t.Sub("sim_out/lcd.png"));
    EXPECT_EQ(SimScript::ResolveOutputPath("/abs/x.png"), "/abs/x.png");
    {
        ScopedEnv e("LUMAGEN_SIM_SCRIPT", t.Sub("a.sim").c_str());
        SimScript fromEnv;
        EXPECT_TRUE(fromEnv.LoadFromEnvironment());
        EXPECT_EQ(fromEnv.actions.size(), 1u);
    }
}

TEST(SimScript, PngCapturesKeepTheirOrientation)
{
    TempDir t;
    // 3 x 2 pixels, bottom row first as read back from GL: red, green, blue / white, black,
    // grey; RGBA adds an alpha of its own to each pixel. Read back by another PNG decoder.
    const std::vector<unsigned char> rgbBottomUp = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 128, 128, 128};
    const std::vector<unsigned char> rgbTopFirst = {255, 255, 255, 0, 0, 0, 128, 128, 128, 255, 0, 0, 0, 255, 0, 0, 0, 255};
    const std::vector<unsigned char> rgbaBottomUp = {255, 0, 0, 10, 0, 255, 0, 20, 0, 0, 255, 30,
                                                     255, 255, 255, 40, 0, 0, 0, 50, 128, 128, 128, 255};
    const std::vector<unsigned char> rgbaTopFirst = {255, 255, 255, 40, 0, 0, 0, 50, 128, 128, 128, 255,
                                                     255, 0, 0, 10, 0, 255, 0, 20, 0, 0, 255, 30};
    struct Case {
        const char* name;
        int channels;
        bool bottomUp;
        const std::vector<unsigned char>& given;
        const std::vector<unsigned char>& read;
    };
    const Case cases[] = {
        {"rgb bottom up", 3, true, rgbBottomUp, rgbTopFirst},
        {"rgb top first", 3, false, rgbTopFirst, rgbTopFirst},
        {"rgba bottom up", 4, true, rgbaBottomUp, rgbaTopFirst},
        {"rgba top first", 4, false, rgbaTopFirst, rgbaTopFirst},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = t.Sub(std::string("caps/") + c.name + ".png");
        ASSERT_TRUE(WritePngFile(file, c.given.data(), 3, 2, c.channels, c.bottomUp));
        std::vector<unsigned char> img;
        unsigned w = 0, h = 0;
        ASSERT_EQ(lodepng::decode(img, w, h, file, c.channels == 4 ? LCT_RGBA : LCT_RGB, 8), 0u);
        EXPECT_EQ(w, 3u);
        EXPECT_EQ(h, 2u);
        EXPECT_EQ(img, c.read);
    }
    EXPECT_FALSE(WritePngFile(t.Sub("none.png"), nullptr, 2, 2, 3));
    EXPECT_FALSE(t.Exists("none.png"));

    // A new file (a capture) never replaces one of its name: it is left as it is, the writer
    // told the name is taken, and nothing is said; a free name is written.
    t.Write("caps/taken.png", "someone's picture");
    bool refused = true, taken = false;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(WritePngFile(t.Sub("caps/taken.png"), rgbTopFirst.data(), 3, 2, 3, false, &refused, &taken));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(taken);
    EXPECT_FALSE(refused);
    EXPECT_EQ(t.Read("caps/taken.png"), "someone's picture");
    EXPECT_TRUE(WritePngFile(t.Sub("caps/free.png"), rgbTopFirst.data(), 3, 2, 3, false, &refused, &taken));
    EXPECT_FALSE(taken);
    EXPECT_TRUE(t.Exists("caps/free.png"));
}

// ---------------------------------------------------------------- GPIO

TEST(Gpio, SimWritesAreLoggedAndInputsSettable)
{
    TempDir t;
    t.PointPaths();
    SimGpioBank bank;
    bank.PinMode(4, OUTPUT);
    bank.DigitalWrite(4, HIGH);
    bank.DigitalWrite(4, HIGH);  // no change, no line
    bank.DigitalWrite(4, LOW);
    bank.PinModeAlt(28, 0);
    bank.PullUpDn(34, PUD_UP);
    bank.PwmWrite(12, 68);
    const std::vector<std::string> want = {"mode 4 out", "write 4 1", "write 4 0", "mode 28 alt0", "pull 34 up",
                                           "pwm 12 68"};
    EXPECT_EQ(bank.Log(), want);
    EXPECT_EQ(t.Read("sim_out/gpio.log"), "mode 4 out\nwrite 4 1\nwrite 4 0\nmode 28 alt0\npull 34 up\npwm 12 68\n");

    EXPECT_EQ(bank.DigitalRead(3), LOW);
    EXPECT_EQ(bank.DigitalRead(34), HIGH) << "pulled up";
    bank.SetInput(3, HIGH);
    bank.SetInput(33, HIGH);
    bank.SetInput(39, HIGH);
    EXPECT_EQ(bank.DigitalRead(3), HIGH);
    EXPECT_EQ(bank.ReadBank2(), (1u << 1) | (1u << 2) | (1u << 7));
    int toggles = 0;
    bank.SetInputSource(44, [&] { return ++toggles % 2; });
    EXPECT_EQ(bank.DigitalRead(44), HIGH);
    EXPECT_EQ(bank.DigitalRead(44), LOW);
    EXPECT_EQ(bank.DigitalRead(99), LOW) << "no such pin";
}

TEST(Gpio, UnmappedBankReadsOffWithOneWarning)
{
    SimGpioBank bank;
    bank.mappable = false;
    ClearWarnings();
    EXPECT_FALSE(bank.Setup());
    bank.SetInput(3, HIGH);
    EXPECT_EQ(bank.DigitalRead(3), LOW);
    EXPECT_EQ(bank.ReadBank2(), kIdleBank2);
    bank.DigitalWrite(4, HIGH);
    EXPECT_TRUE(bank.Log().empty());
    const std::string w = LastWarnings();
    EXPECT_NE(w.find("GPIO"), std::string::npos);
    EXPECT_EQ(w.find("GPIO"), w.rfind("GPIO")) << "warned once";
}

TEST(Gpio, WiringPiCallsReachThePlatformBank)
{
    TempDir t;
    t.PointPaths();
    Sim().Reset();
    EXPECT_EQ(wiringPiSetupGpio(), 0);
    pinMode(0, OUTPUT);
    digitalWrite(0, HIGH);
    EXPECT_EQ(Sim().gpio.OutputLevel(0), HIGH);
    EXPECT_EQ(digitalRead(0), HIGH);
    Sim().Reset();
}

// ---------------------------------------------------------------- buses

namespace {

class RegisterModel : public I2CModel {
public:
    uint8_t regs[256] = {};
    int ReadByteData(uint8_t reg) override { return regs[reg]; }
    int WriteByteData(uint8_t reg, uint8_t value) override
    {
        regs[reg] = value;
        return 0;
    }
};

class EchoModel : public SPIModel {
public:
    int Transfer(uint8_t* data, size_t len) override
    {
        for (size_t i = 0; i < len; ++i)
            data[i] = static_cast<uint8_t>(data[i] + 1);
        return 0;
    }
};

} // namespace

TEST(Buses, SimModelsAnswerOpenedDevices)
{
    auto reg = std::make_shared<RegisterModel>();
    SIMDEVICES().AttachI2C("/dev/i2c-0", 0x34, reg);
    SIMDEVICES().AttachSPI("/dev/spidev0.0", std::make_shared<EchoModel>());

    I2CDevice dev;
    EXPECT_FALSE(dev.Open("/dev/i2c-0", 0x35)) << "no model, no device";
    ASSERT_TRUE(dev.Open("/dev/i2c-0", 0x34));
    EXPECT_EQ(dev.WriteByteData(0x18, 0xFE), 0);
    EXPECT_EQ(reg->regs[0x18], 0xFE);
    reg->regs[0x14] = 0x12;
    reg->regs[0x15] = 0x34;
    EXPECT_EQ(dev.ReadByteData(0x14), 0x12);
    EXPECT_EQ(dev.ReadWordData(0x14), 0x3412);
    EXPECT_LT(dev.ReadByte(), 0);

    SPIDevice spi;
    EXPECT_FALSE(spi.Open("/dev/spidev9.9", 1000000));
    ASSERT_TRUE(spi.Open("/dev/spidev0.0", 1000000));
    std::vector<uint8_t> bytes = {1, 2, 3};
    EXPECT_EQ(spi.Transfer(bytes), 0);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{2, 3, 4}));
    SIMDEVICES().DetachAll();
    dev.Close();
    EXPECT_FALSE(dev.IsOpen());
    EXPECT_LT(dev.ReadByteData(0), 0);
}

// On the Pi the buses are device files. One that cannot be opened, or a file that is no I2C
// bus, is refused with the system's reason, which the panel's start-up line carries.
TEST(Buses, OnThePiAFailedOpenKeepsTheSystemsReason)
{
    TempDir dir{"lumagen-buses"};
    const std::string file = dir.Write("plain", "x");
    const std::string folder = dir.Sub("folder");
    fs::create_directories(folder);
    // A plain file opens but takes no slave address: the kernel's answer to the request
    // (an emulator's may differ) is the reason. spidev's settings are not required.
    std::string noSlave;
    {
        const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_LT(::ioctl(fd, I2C_SLAVE_FORCE, 0x21), 0);
        noSlave = std::strerror(errno);
        ::close(fd);
    }
    const struct {
        std::string path;
        std::string i2c;  // the reason, "" when it opens
        std::string spi;
    } cases[] = {
        {dir.Sub("i2c-0"), "No such file or directory", "No such file or directory"},
        {file + "/i2c-0", "Not a directory", "Not a directory"},
        {folder, "Is a directory", "Is a directory"},
        {file, noSlave, ""},
    };
    PiForTheTest pi;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        I2CDevice i2c;
        EXPECT_EQ(i2c.Open(c.path, 0x21), c.i2c.empty());
        EXPECT_EQ(i2c.openFailure, c.i2c);
        EXPECT_FALSE(!c.i2c.empty() && i2c.IsOpen()) << "nothing left open";
        SPIDevice spi;
        EXPECT_EQ(spi.Open(c.path, 1000000), c.spi.empty());
        EXPECT_EQ(spi.openFailure, c.spi);
    }
}

// ---------------------------------------------------------------- threads

TEST(Threads, TrackedThreadsAndNumberedLocks)
{
    int counter = 0;  // guarded by lock 1
    std::atomic<int> started{0};
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(piThreadCreate(
                      [&] {
                          ++started;
                          for (int k = 0; k < 1000; ++k) {
                              PiLockGuard g(1);
                              ++counter;
                          }
                      },
                      "worker"),
                  0);
    EXPECT_EQ(piThreadJoinAll(), 4);
    EXPECT_EQ(piThreadCount(), 0);
    EXPECT_EQ(started.load(), 4);
    EXPECT_EQ(counter, 4000);

    ClearWarnings();
    piLock(kPiLockCount);  // no such lock: a warning, no deadlock
    piUnlock(kPiLockCount);
    EXPECT_NE(LastWarnings().find("lock"), std::string::npos);
}

TEST(Threads, TimeAndPriority)
{
    const unsigned a = millis();
    delay(20);
    delayMicroseconds(1000);
    EXPECT_GE(millis() - a, 20u);
    int r = 1;
    ASSERT_EQ(piThreadCreate([&] { r = piHiPri(1); }), 0);
    piThreadJoinAll();
    EXPECT_TRUE(r == 0 || r == -1);
}

// ---------------------------------------------------------------- the tests' temporary folders

// A temporary folder is removed only by the process that made it. A forked child (a death
// test's, or a process the code under test forks) inherits the objects of its parent's
// folders and the handler that removes them at exit; however it ends, they stay. The folder
// it made itself goes, which shows its ending did reach the removal.
TEST(TempDir, OnlyTheProcessThatMadeAFolderRemovesIt)
{
    const struct {
        const char* end;
        void (*run)(std::unique_ptr<TempDir>& parents, std::unique_ptr<TempDir>& own);
    } cases[] = {
        {"exit(0)", [](std::unique_ptr<TempDir>&, std::unique_ptr<TempDir>&) { std::exit(0); }},
        // A failure that ends the program.
        {"exit(1)", [](std::unique_ptr<TempDir>&, std::unique_ptr<TempDir>&) { std::exit(1); }},
        {"the folders' objects go",
         [](std::unique_ptr<TempDir>& parents, std::unique_ptr<TempDir>& own) {
             parents.reset();
             own.reset();
             _exit(0);
         }},
        {"Remove()",
         [](std::unique_ptr<TempDir>& parents, std::unique_ptr<TempDir>& own) {
             parents->Remove();
             own->Remove();
             _exit(0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.end);
        auto parents = std::make_unique<TempDir>();
        parents->Write("kept.txt", "x");
        int told[2];
        ASSERT_EQ(pipe(told), 0);
        std::fflush(nullptr);  // the child's exit would write what is buffered a second time
        const pid_t child = fork();
        if (child == 0) {
            close(told[0]);
            auto own = std::make_unique<TempDir>("lumagen-child");
            const std::string path = own->path + "\n";
            (void)!write(told[1], path.data(), path.size());
            close(told[1]);
            c.run(parents, own);
        }
        close(told[1]);
        ASSERT_GT(child, 0);
        std::string childs;
        char ch = 0;
        while (read(told[0], &ch, 1) == 1 && ch != '\n')
            childs += ch;
        close(told[0]);
        ASSERT_EQ(waitpid(child, nullptr, 0), child);
        EXPECT_TRUE(fs::exists(parents->Sub("kept.txt"))) << "the child removed its parent's folder";
        ASSERT_FALSE(childs.empty());
        EXPECT_FALSE(fs::exists(childs)) << "the child's own folder stays";
        std::error_code ec;
        if (childs.rfind(fs::temp_directory_path().string() + "/lumagen-child-", 0) == 0)
            fs::remove_all(childs, ec);
    }
}
