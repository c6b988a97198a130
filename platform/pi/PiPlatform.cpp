#include "platform/pi/PiPlatform.h"

#include "platform/Log.h"
#include "platform/MountTable.h"
#include "platform/Paths.h"
#include "platform/Subprocess.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace fs = std::filesystem;

// ---------------------------------------------------------------- Raspberry Pi

namespace {

// A privileged command, through sudo where the program does not run as root.
std::vector<std::string> Privileged(bool throughSudo, std::vector<std::string> argv)
{
    if (throughSudo)
        argv.insert(argv.begin(), "sudo");
    return argv;
}

// The card root as an argument: an absolute path, so it can never be read as an option.
bool CardRootArgument(std::string& root)
{
    root = PATHS().sdcard;
    return !root.empty() && root[0] == '/';
}

// The first line of one of the kernel's files about the card's disk (/sys/block/<device>/...),
// under the machine's root; "" where it cannot be read.
std::string CardDiskAttribute(const std::string& attribute)
{
    const std::string disk = fs::path(PATHS().sdBlockDevice).filename().string();
    std::ifstream in(PATHS().onSystem("/sys/block/" + disk + "/" + attribute));
    std::string line;
    std::getline(in, line);
    return line;
}

} // namespace

bool PiPlatform::CardDevicePresent()
{
    std::error_code ec;
    return fs::exists(PATHS().onSystem(PATHS().sdBlockDevice), ec);
}

uint64_t PiPlatform::CardDiskNumber()
{
    if (!CardDevicePresent())
        return 0;
    uint64_t device = 0;
    if (MountTable::ParseDeviceNumber(CardDiskAttribute("dev"), device))
        return device;
    // The node itself where the kernel's files cannot be read.
    struct stat node {};
    if (::stat(PATHS().onSystem(PATHS().sdBlockDevice).c_str(), &node) == 0 && S_ISBLK(node.st_mode))
        return node.st_rdev;
    return 0;
}

std::vector<uint64_t> PiPlatform::CardDeviceNumbers()
{
    std::vector<uint64_t> numbers;
    const uint64_t disk = CardDiskNumber();
    if (disk == 0)
        return numbers;
    numbers.push_back(disk);
    // Its partitions: /sys/block/<disk>/<disk>p<n>/dev.
    const std::string name = fs::path(PATHS().sdBlockDevice).filename().string();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(PATHS().onSystem("/sys/block/" + name), ec)) {
        const std::string part = entry.path().filename().string();
        if (part.rfind(name + "p", 0) != 0)
            continue;
        std::ifstream in(entry.path() / "dev");
        std::string line;
        uint64_t number = 0;
        if (std::getline(in, line) && MountTable::ParseDeviceNumber(line, number))
            numbers.push_back(number);
    }
    return numbers;
}

std::vector<MountTable::Mount> PiPlatform::Mounts()
{
    return MountTable::Parse(MountTable::Read(PATHS().onSystem("/proc/self/mountinfo")));
}

std::vector<uint64_t> PiPlatform::CardFolderMounts()
{
    return MountTable::DevicesAt(Mounts(), PATHS().sdcard);
}

uint64_t PiPlatform::CardInsertion()
{
    std::lock_guard<std::mutex> lk(cardMutex);
    if (!CardDevicePresent()) {
        cardSeen = false;
        return 0;
    }
    const uint64_t number = CardDiskNumber();
    const std::string seq = CardDiskAttribute("diskseq");
    // The card's own CID. A look that cannot read it (the device's node can outlast the
    // kernel's files of a card on its way out) changes nothing: the next CID read is compared
    // with the last one read.
    const std::string cid = CardDiskAttribute("device/cid");
    const bool otherCard = !cid.empty() && !cardCid.empty() && cid != cardCid;
    // Another number: the card before held its number as this one went in (pulled between two
    // looks, its mount left behind), so this is another insertion, the same card put back too.
    const bool otherNumber = number != 0 && cardNumber != 0 && number != cardNumber;
    const bool inserted = !cardSeen || seq != cardDiskSeq || otherCard || otherNumber;
    if (inserted)
        ++cardInsertions;
    // A new insertion forgets the last card's CID, so a card counted by its sequence number
    // before its CID could be read is not counted again when it can.
    if (inserted || !cid.empty())
        cardCid = cid;
    if (inserted || number != 0)
        cardNumber = number;
    cardSeen = true;
    cardDiskSeq = seq;
    return cardInsertions;
}

bool PiPlatform::MountCard()
{
    std::string root;
    if (!CardRootArgument(root))
        return Refuse("mount", "the card folder is not an absolute path");
    const std::vector<std::string> argv = Privileged(privilegedThroughSudo, {"mount", root});
    const ProcessResult r = RunProcessForWords(argv);
    std::lock_guard<std::mutex> lk(cardMutex);
    mountFailure = r.ok() ? std::string() : FailureWords(r, argv);
    return r.ok();
}

std::string PiPlatform::CardMountFailure()
{
    std::lock_guard<std::mutex> lk(cardMutex);
    return mountFailure;
}

bool PiPlatform::UnmountCardLazy()
{
    std::string root;
    if (!CardRootArgument(root))
        return Refuse("umount", "the card folder is not an absolute path");
    return RunProcess(Privileged(privilegedThroughSudo, {"umount", "-l", root})).ok();
}

bool PiPlatform::FormatCard(const std::string& label)
{
    if (!IsValidVolumeLabel(label))
        return Refuse("mkdosfs with label \"" + label + "\"", "not a volume label");
    const std::string dev = PATHS().sdBlockDevice;
    if (dev.empty() || dev[0] != '/')
        return Refuse("mkdosfs", "the card device is not an absolute path");
    constexpr int kFormatTimeoutMs = 600000;
    const std::vector<std::string> argv = Privileged(privilegedThroughSudo, {"mkdosfs", "-I", "-n", label, dev});
    const ProcessResult r = RunProcessForWords(argv, kFormatTimeoutMs);
    std::lock_guard<std::mutex> lk(cardMutex);
    formatFailure = r.ok() ? std::string() : FailureWords(r, argv, kFormatTimeoutMs);
    return r.ok();
}

std::string PiPlatform::CardFormatFailure()
{
    std::lock_guard<std::mutex> lk(cardMutex);
    return formatFailure;
}

bool PiPlatform::IsCardMounted()
{
    return CardFolderMountsSeen().own;
}

bool PiPlatform::FileOnCard(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    const std::vector<uint64_t> card = CardDeviceNumbers();
    if (std::find(card.begin(), card.end(), static_cast<uint64_t>(st.st_dev)) == card.end())
        return false;
    // A mount undone after the file was opened leaves it on the card's file system, reached
    // through the open file alone: the card folder no longer shows it, and a file written
    // there is not the one the card folder will show.
    return CardFolderMountsSeen().own;
}

std::vector<std::string> PiPlatform::CardMountPoints()
{
    const std::vector<uint64_t> card = CardDeviceNumbers();
    return card.empty() ? std::vector<std::string>() : MountTable::PointsOf(Mounts(), card);
}

bool PiPlatform::CardHoldsSystem()
{
    // The root file system's device number leads through /sys/dev/block to its disk: the
    // card holds the system when that disk, or the partition itself, is the card's device.
    struct stat root {};
    if (::stat("/", &root) != 0)
        return false;
    const std::string link = "/sys/dev/block/" + std::to_string(major(root.st_dev)) + ":" +
                             std::to_string(minor(root.st_dev));
    std::error_code ec;
    const fs::path real = fs::canonical(link, ec);
    if (ec)
        return false;
    const std::string card = fs::path(PATHS().sdBlockDevice).filename().string();
    return !card.empty() && (real.filename() == card || real.parent_path().filename() == card);
}

bool PiPlatform::CardWriteProtected()
{
    return CardDevicePresent() && CardDiskAttribute("ro") == "1";
}

bool PiPlatform::Sync()
{
    return RunProcess({"sync"}).ok();
}

bool PiPlatform::SetTVMode(const std::string& mode)
{
    if (!IsValidTVMode(mode))
        return Refuse("tvservice mode \"" + mode + "\"", "not a video mode");
    return RunProcess({"tvservice", "-sdtvon=" + mode}).ok();
}

bool PiPlatform::Reboot()
{
    return RunProcess(Privileged(privilegedThroughSudo, {"reboot", "now"})).ok();
}

bool PiPlatform::BacklightPwm(int value)
{
    if (value < 0 || value > 1024)
        return Refuse("gpio pwm 12 " + std::to_string(value), "value out of 0..1024");
    return RunProcess({"gpio", "pwm", "12", std::to_string(value)}).ok();
}

bool PiPlatform::BacklightPwmMode()
{
    return RunProcess({"gpio", "mode", "12", "pwm"}).ok();
}

bool PiPlatform::ListMidiDevices(std::string& listing)
{
    ProcessResult r = RunListing({"amidi", "-l"});
    listing = r.output;
    return r.ok();
}

bool PiPlatform::ListAudioDevices(std::string& listing)
{
    ProcessResult r = RunListing({"aplay", "-l"});
    listing = r.output;
    return r.ok();
}

size_t PiPlatform::SpidevBufferSize()
{
    std::ifstream in("/sys/module/spidev/parameters/bufsiz");
    unsigned long bytes = 0;
    if (!(in >> bytes))
        return SIZE_MAX;  // no limit known (the module is not loaded: no spidev device either)
    return static_cast<size_t>(bytes);
}
