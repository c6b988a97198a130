// Saving into a slot, emptying slots, rearranging them and writing the index. The order on the
// card is always: the new preset file, then the index, then the removal of a file that no slot
// names any more, so a failure or a power cut at any point leaves an index whose files exist.
#include "presets/Performance.h"

#include "core/FileManager.h"
#include "core/Utils.h"
#include "platform/CardWriteGate.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Platform.h"
#include "presets/PresetSystem.h"
#include "presets/CardFiles.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <utility>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// How many stems a new preset tries where each is taken as it writes (another program on the
// card making files meanwhile) before it gives up.
constexpr int kNewStemTries = 10;

bool MakeFolder(const std::string& folder)
{
    // A card the program may not change gets no folder; the file written into it is refused
    // and named.
    if (!CardWriteGate::Refusal(folder).empty())
        return true;
    std::string why, failed;
    if (!MakeFolders(folder, &why, &failed)) {
        LogWarning("cannot create the performance folder %s (%s)", failed.c_str(), why.c_str());
        return false;
    }
    return true;
}

}  // namespace

std::string Performance::GenPresetName(int slot, bool listFolder, std::string* why) const
{
    std::vector<std::string> names;
    {
        std::lock_guard<std::mutex> lock(presetsMtx);
        for (const auto& rec : presets)
            names.push_back(rec ? rec->name : std::string());
        names.insert(names.end(), unreadSlots.begin(), unreadSlots.end());
    }
    const std::string own = slot >= 0 && static_cast<size_t>(slot) < names.size() ? names[slot] : std::string();
    // A stem another slot names too is that slot's preset as well: it is never written over.
    auto namedElsewhere = [&](const std::string& stem) {
        for (size_t s = 0; s < names.size(); ++s)
            if (static_cast<int>(s) != slot && SameStem(names[s], stem))
                return true;
        return false;
    };
    // The card's FAT matches names without case: "preset3.xml" is PRESET3's file.
    std::vector<std::string> files;
    std::error_code ec;
    if (listFolder)
        for (fs::directory_iterator it(Folder(), ec), end; !ec && it != end; it.increment(ec))
            files.push_back(it->path().filename().string());
    // A folder not made yet holds no file; one that cannot be listed may hold any: no stem but
    // the slot's own is free there.
    const bool unlisted = ec && ec != std::errc::no_such_file_or_directory;
    auto hasFile = [&](const std::string& stem) {
        for (const std::string& f : files)
            if (SameStem(f, stem + ".xml"))
                return true;
        return false;
    };
    for (int n = 1;; ++n) {
        const std::string stem = "PRESET" + std::to_string(n);
        if (SameStem(stem, own) && !namedElsewhere(stem))
            return stem;
        if (hasFile(stem) || namedElsewhere(stem) || SameStem(stem, own))
            continue;
        if (unlisted) {
            if (why)
                *why = Folder() + ": " + ec.message();
            return std::string();
        }
        return stem;
    }
}

int Performance::ReplacePreset(int slot)
{
    if (slot < 0 || slot >= PresetCount())
        return 0;
    return StorePreset(slot, BuildPreset(std::string()));
}

int Performance::StorePreset(int slot, const std::shared_ptr<Preset>& rec)
{
    if (!rec || slot < 0 || slot >= PresetCount())
        return 0;
    std::lock_guard<std::mutex> card(cardMtx);
    const std::string oldStem = PresetName(slot);
    const std::string folder = Folder();
    // The card check comes first: it mounts the card again where its mount went. The folder
    // is listed for a free stem only then, on the card: the bare mount point lists no file,
    // and a stem free there may be a preset file no slot names, which the save would replace.
    // A refusal names the file by the stem the slots alone give.
    const std::string refusal = CardRefusalLocked();
    const bool onCard = refusal.empty() && CardWriteGate::Begin(folder + "/" + GenPresetName(slot, false) + ".xml");
    // The stem is chosen now, under the card lock: a save taken earlier may have waited while
    // other saves took stems.
    std::string stem;
    const auto takeStem = [&](const std::string& chosen) {
        stem = chosen;
        rec->name = stem;
        pugi::xml_node top = rec->XML.doc.child("preset");
        if (!top)
            top = rec->XML.doc.prepend_child("preset");
        if (pugi::xml_attribute a = top.attribute("name"))
            a = stem.c_str();
        else
            top.append_attribute("name") = stem.c_str();
    };
    // A stem from the folder's listing; false where the folder cannot be listed, said.
    const auto takeListedStem = [&](bool listFolder) {
        std::string unlisted;
        const std::string chosen = GenPresetName(slot, listFolder, &unlisted);
        if (chosen.empty())
            LogWarning("the performance folder cannot be listed (%s): preset of %s (slot %d) not saved",
                       unlisted.c_str(), name.c_str(), slot + 1);
        else
            takeStem(chosen);
        return !chosen.empty();
    };
    if (!takeListedStem(onCard))
        return 0;

    if (!onCard) {
        // The preset can still be loaded until the performance closes, where its card can take
        // no save of it again. Not where the card gate held it back, nor where only the card's
        // mount is missing: the same card may take saves again, and the stem, chosen without
        // looking at the card, may be a file of the card no slot names, which the index would
        // then name, a save of the slot write over, or an edit of the slot remove. The slot
        // keeps its preset then, as after a failed write.
        const bool cardMayTakeItLater = refusal.empty() || refusal == CardWriteGate::kNotMounted;
        if (!cardMayTakeItLater) {
            std::lock_guard<std::mutex> lock(presetsMtx);
            if (static_cast<size_t>(slot) < presets.size())
                presets[slot] = rec;
        }
        // A save the card gate held back it has named, with why.
        if (!refusal.empty())
            LogWarning("%s: preset %s of %s (slot %d) not saved", refusal.c_str(), stem.c_str(), name.c_str(),
                       slot + 1);
        return 0;
    }
    if (!MakeFolder(folder))
        return 0;
    for (int tries = 1;; ++tries) {
        const std::string file = folder + "/" + stem + ".xml";
        // The slot's own stem writes its file again; any other is a new file, which never
        // replaces one made since the listing (another program on the card): the next stem then.
        bool refused = false, taken = false;
        const bool saved = SameStem(stem, oldStem) ? CardFiles::Save(rec->XML, file, &refused)
                                                   : CardFiles::SaveNew(rec->XML, file, &taken, &refused);
        if (saved)
            break;
        if (taken && tries < kNewStemTries) {
            if (!takeListedStem(true))
                return 0;
            continue;
        }
        // A file the card gate held back it has named, with why.
        if (taken)
            LogWarning("the preset file %s was made meanwhile by another writer; preset of %s (slot %d) not saved",
                       file.c_str(), name.c_str(), slot + 1);
        else if (!refused)
            LogWarning("cannot write the preset file %s; the slot keeps its preset", file.c_str());
        return 0;
    }
    {
        std::lock_guard<std::mutex> lock(presetsMtx);
        if (static_cast<size_t>(slot) < presets.size())
            presets[slot] = rec;
    }
    if (!SaveIndexLocked())
        return 0;  // the index on the card still names the old file, which stays
    if (oldStem != stem)
        RemoveUnnamedLocked(oldStem);
    return 1;
}

int Performance::DeletePreset(int slot, int shift, int save)
{
    std::lock_guard<std::mutex> card(cardMtx);
    std::string oldStem;
    {
        std::lock_guard<std::mutex> lock(presetsMtx);
        if (slot < 0 || static_cast<size_t>(slot) >= presets.size())
            return 0;
        oldStem = presets[slot] ? presets[slot]->name : std::string();
        presets[slot] = std::make_shared<Preset>();
        const int last = std::min<int>(kPresetSlots, static_cast<int>(presets.size())) - 1;
        if (shift && slot <= last) {
            for (int s = slot; s < last; ++s)
                presets[s] = presets[s + 1];
            presets[last] = std::make_shared<Preset>();
        }
    }
    if (!save)
        return 1;  // the file stays until an index without it is written
    if (!SaveIndexLocked())
        return 0;
    RemoveUnnamedLocked(oldStem);
    return 1;
}

int Performance::SavePerformanceIndex()
{
    std::lock_guard<std::mutex> card(cardMtx);
    return SaveIndexLocked();
}

std::string Performance::CardRefusalLocked() const
{
    const uint64_t inserted = SDCardInsertion();
    if (inserted == 0)
        return "no SD card";
    if (inserted != readFromCard.load())
        return readFromUsableCard.load() ? "the SD card was pulled since " + name + " was read"
                                         : "the SD card was put in after " + name + " was read";
    // Refused before any file is tried: one line for the save, as for a card not usable. A
    // card the kernel took as read-only is said so whatever else is wrong with it: nothing else
    // can be mended while it takes no write.
    if (PLATFORM().CardWriteProtected())
        return CardWriteGate::kReadOnly;
    if (!SDCardExists())
        return NoUsableCardRefusal();
    return std::string();
}

std::string Performance::CardRefusal()
{
    std::lock_guard<std::mutex> card(cardMtx);
    return CardRefusalLocked();
}

std::string Performance::NoUsableCardRefusal()
{
    if (SDCardInsertion() == 0)
        return "no SD card";
    if (PLATFORM().CardWriteProtected())
        return CardWriteGate::kReadOnly;
    // In the card gate's order: a card whose own mount is not there (gone while it stayed in,
    // and not mounted again) where saving goes on is said so, as the gate says it of each file.
    if (!PLATFORM().CardFolderMountsSeen().own && !CardWriteGate::SavingDisabled())
        return CardWriteGate::kNotMounted;
    // Why the card cannot be used the start has said once already, with what mends it.
    return "saving is disabled: the SD card cannot be used";
}

int Performance::SaveIndexLocked()
{
    const std::string refusal = CardRefusalLocked();
    if (!refusal.empty()) {
        LogWarning("%s: the preset index of %s is not saved", refusal.c_str(), name.c_str());
        return 0;
    }
    const std::string folder = Folder();
    if (!MakeFolder(folder))
        return 0;
    XMLParser index;
    {
        std::lock_guard<std::mutex> lock(presetsMtx);
        for (const auto& rec : presets)
            index.doc.append_child("p").append_attribute("name") = rec ? rec->name.c_str() : "";
        for (const std::string& stem : unreadSlots)
            index.doc.append_child("p").append_attribute("name") = stem.c_str();
    }
    const std::string file = folder + "/performance.xml";
    bool refused = false;
    if (!CardFiles::Save(index, file, &refused)) {
        if (!refused)
            LogWarning("cannot write the preset index %s; the card keeps the one before", file.c_str());
        return 0;
    }
    XML.doc.reset(index.doc);
    return 1;
}

void Performance::RemoveCutWrites() const
{
    std::vector<std::string> configFiles;
    FileManager* fm = PS ? PS->FM : nullptr;
    for (const char* config : {"user_eventmap", "user_macros", "user_modmat", "perf_filter", "perf_preset"}) {
        const std::string file = fm ? fm->GetConfigFullPath(config) : std::string();
        if (!FileManager::IsMissingPath(file))
            configFiles.push_back(file);
    }
    RemoveCutWritesIn(Folder(), configFiles);
}

void Performance::RemoveCutWritesIn(const std::string& folder, const std::vector<std::string>& configFiles)
{
    // The names this program writes there: the index, the presets it names "PRESET<n>", and
    // the configuration files wherever their locations put them.
    const auto ownFile = [](const std::string& target) {
        if (target == "performance.xml")
            return true;
        return target.size() > 10 && target.compare(0, 6, "PRESET") == 0 &&
               target.compare(target.size() - 4, 4, ".xml") == 0 &&
               target.find_first_not_of("0123456789", 6) == target.size() - 4;
    };
    std::vector<std::pair<std::string, std::function<bool(const std::string&)>>> folders = {{folder, ownFile}};
    for (const std::string& file : configFiles) {
        const fs::path p(file);
        folders.push_back({p.parent_path().string(), [name = p.filename().string()](const std::string& target) {
                               return target == name;
                           }});
    }
    for (const auto& f : folders)
        for (const std::string& removed : RemoveWriteLeftoversOf(f.first, f.second))
            LogWarning("removed %s/%s, left by a save that was cut short", f.first.c_str(), removed.c_str());
}

void Performance::RemoveUnnamedLocked(const std::string& stem)
{
    // Only a preset file of this folder (never the index or a configuration file), and only
    // when no slot names it any more, in any case.
    if (!IsPresetStem(stem))
        return;
    {
        std::lock_guard<std::mutex> lock(presetsMtx);
        for (const auto& rec : presets)
            if (rec && SameStem(rec->name, stem))
                return;
        for (const std::string& other : unreadSlots)
            if (SameStem(other, stem))
                return;
    }
    const std::string file = Folder() + "/" + stem + ".xml";
    std::error_code ec;
    if (!fs::exists(file, ec))
        return;
    if (!CardFiles::Remove(file))
        LogWarning("cannot remove the unused preset file %s", file.c_str());
}

int Performance::SwapPresets(int a, int b)
{
    std::lock_guard<std::mutex> card(cardMtx);
    {
        std::lock_guard<std::mutex> lock(presetsMtx);
        const int n = static_cast<int>(presets.size());
        if (a < 0 || b < 0 || a >= n || b >= n)
            return 0;
        std::swap(presets[a], presets[b]);
    }
    return SaveIndexLocked();
}

int Performance::MovePreset(int from, int gap)
{
    std::lock_guard<std::mutex> card(cardMtx);
    {
        std::lock_guard<std::mutex> lock(presetsMtx);
        const int n = static_cast<int>(presets.size());
        if (from < 0 || from >= n || gap < 0 || gap > n)
            return 0;
        std::shared_ptr<Preset> rec = presets[from];
        presets.erase(presets.begin() + from);
        presets.insert(presets.begin() + (gap > from ? gap - 1 : gap), rec);
    }
    return SaveIndexLocked();
}

int Performance::OpenGapAt(int slot)
{
    std::lock_guard<std::mutex> card(cardMtx);
    {
        std::lock_guard<std::mutex> lock(presetsMtx);
        const int n = std::min<int>(kPresetSlots, static_cast<int>(presets.size()));
        if (slot < 0 || slot >= n)
            return 0;
        int empty = slot;
        while (empty < n && presets[empty] && !presets[empty]->name.empty())
            ++empty;
        if (empty >= n)
            return 0;  // no empty slot after it
        for (int s = empty; s > slot; --s)
            presets[s] = presets[s - 1];
        presets[slot] = std::make_shared<Preset>();
    }
    return SaveIndexLocked();
}
