#include "platform/CardWriteGate.h"

#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/Platform.h"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace fs = std::filesystem;

namespace {

std::atomic<bool> cardWasRead{false};
std::atomic<uint64_t> readInsertion{0};
// False where the card read at start could not be used: no file was read from it.
std::atomic<bool> readInsertionFiles{true};
// The card this thread is formatting (CardWriteGate::Format); 0: none.
thread_local uint64_t formatting = 0;

// Never destroyed: a write at the program's end (a waiting save, the menu's own destructor
// taking its hooks back) may come after the static objects' destruction.
std::mutex& HooksMutex()
{
    static auto* m = new std::mutex;
    return *m;
}
std::function<bool()>& SavingDisabledQuery()
{
    static auto* q = new std::function<bool()>;
    return *q;
}
std::function<void(const CardWriteGate::Refused&)>& Listener()
{
    static auto* l = new std::function<void(const CardWriteGate::Refused&)>;
    return *l;
}

// True when `inner` is `outer` or lies below it, component by component.
bool Within(const fs::path& inner, const fs::path& outer)
{
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty() && std::next(o) == outer.end())
            return true;  // a trailing '/' of the root
        if (i == inner.end() || *i != *o)
            return false;
    }
    return true;
}

// Why a card other than the one read at start (`read`) is held: what the start read from
// its card, if it read anything.
const char* ChangedCardRefusal(uint64_t read)
{
    if (read == 0)
        return "the SD card was put in after the start";
    if (!readInsertionFiles.load())
        return "the SD card was put in after the start, whose card could not be used";
    return "the SD card was changed since its files were read";
}

std::atomic<void (*)()> mountRestorer{nullptr};

// Whether the card's own mount is at the card folder, mounted again first where it is not.
bool CardMountedOrRestored()
{
    Platform& platform = PLATFORM();
    if (platform.CardFolderMountsSeen().own)
        return true;
    if (void (*restore)() = mountRestorer.load())
        restore();
    return platform.CardFolderMountsSeen().own;
}

// Warns of a refused change and tells the listener, but for a format's own refusals (its card
// swapped or pulled), which are the format's to tell, once, not the panel's to show a file at
// a time.
void Refuse(const std::string& path, const char* done, const std::string& why)
{
    LogWarning("%s not %s: %s", path.c_str(), done, why.c_str());
    if (formatting != 0)
        return;
    std::function<void(const CardWriteGate::Refused&)> listener;
    {
        std::lock_guard<std::mutex> lock(HooksMutex());
        listener = Listener();
    }
    if (listener)
        listener(CardWriteGate::Refused{path, why});
}

}  // namespace

bool CardWriteGate::SavingDisabled()
{
    std::function<bool()> query;
    {
        std::lock_guard<std::mutex> lock(HooksMutex());
        query = SavingDisabledQuery();
    }
    return query && query();
}

const char* const CardWriteGate::kReadOnly = "the SD card is read-only";
const char* const CardWriteGate::kNotMounted = "the SD card is not mounted";

void CardWriteGate::SetMountRestorer(void (*restorer)())
{
    mountRestorer = restorer;
}

void CardWriteGate::CardRead(uint64_t insertion, bool filesRead)
{
    readInsertionFiles = filesRead;
    readInsertion = insertion;
    cardWasRead = true;
}

void CardWriteGate::SetSavingDisabledQuery(std::function<bool()> query)
{
    std::lock_guard<std::mutex> lock(HooksMutex());
    SavingDisabledQuery() = std::move(query);
}

void CardWriteGate::SetRefusalListener(std::function<void(const Refused&)> listener)
{
    std::lock_guard<std::mutex> lock(HooksMutex());
    Listener() = std::move(listener);
}

bool CardWriteGate::UnderCard(const std::string& path)
{
    const std::string& root = PATHS().sdcard;
    if (root.empty() || path.empty())
        return false;
    std::error_code ec;
    const fs::path given = fs::absolute(path, ec).lexically_normal();
    const fs::path card = fs::absolute(root, ec).lexically_normal();
    if (Within(given, card))
        return true;
    // Through a link into the card, or a card folder that is itself a link.
    const fs::path resolved = fs::weakly_canonical(given, ec);
    if (ec)
        return false;
    const fs::path resolvedCard = fs::weakly_canonical(card, ec);
    return !ec && (Within(resolved, resolvedCard) || Within(resolved, card));
}

std::string CardWriteGate::Refusal(const std::string& path)
{
    if (!UnderCard(path))
        return std::string();
    // A format answers for the card it erased alone; otherwise the card read is the one.
    if (formatting != 0 || cardWasRead.load()) {
        const uint64_t now = PLATFORM().CardInsertion();
        if (now == 0)
            return "no SD card";
        if (formatting != 0 && now != formatting)
            return "the SD card was changed during its format";
        if (formatting != 0)
            return CardMountedOrRestored() ? std::string() : kNotMounted;
        const uint64_t read = readInsertion.load();
        if (now != read)
            return ChangedCardRefusal(read);
    }
    // Before saving disabled, which a read-only card also is: it says what would mend it.
    if (PLATFORM().CardWriteProtected())
        return kReadOnly;
    if (SavingDisabled())
        return "saving is disabled";
    // Last: the check may mount the card again, which only a change that may go ahead needs.
    if (!CardMountedOrRestored())
        return PLATFORM().CardDevicePresent() ? kNotMounted : "no SD card";
    return std::string();
}

bool CardWriteGate::Pass(const std::string& path, const char* done)
{
    const std::string why = Refusal(path);
    if (why.empty())
        return true;
    Refuse(path, done, why);
    return false;
}

bool CardWriteGate::Begin(const std::string& path, const char* done)
{
    return Pass(path, done);
}

bool CardWriteGate::Landed(int fd, const std::string& path, const char* done)
{
    if (!UnderCard(path) || PLATFORM().FileOnCard(fd))
        return true;
    Refuse(path, done, kNotMounted);
    return false;
}

CardWriteGate::Format::Format(uint64_t insertion) : outer(formatting)
{
    formatting = insertion;
}

CardWriteGate::Format::~Format()
{
    formatting = outer;
}

void CardWriteGate::Reset()
{
    cardWasRead = false;
    readInsertion = 0;
    readInsertionFiles = true;
    std::lock_guard<std::mutex> lock(HooksMutex());
    SavingDisabledQuery() = nullptr;
    Listener() = nullptr;
}
