#include "app/Startup.h"

#include "app/SimActions.h"
#include "core/EventSystem.h"
#include "core/FileManager.h"
#include "app/WorkerThreads.h"
#include "core/MotionRecorder.h"
#include "core/SDCardSetup.h"
#include "core/Utils.h"
#include "core/XMLParser.h"
#include "graph/NodeMaster.h"
#include "nodes/CompanionChannel.h"
#include "graph/OutputNode.h"
#include "hardware/PanelHardware.h"
#include "hardware/UsbInput.h"
#include "modulation/MODS.h"
#include "modulation/ModMatrix.h"
#include "nodes/ClipNode.h"
#include "nodes/ImgNode.h"
#include "nodes/MediaNodes.h"
#include "platform/CardWriteGate.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/Platform.h"
#include "platform/SimScript.h"
#include "platform/sim/SimPlatform.h"
#include "presets/Performance.h"
#include "presets/PresetSystem.h"
#include "ui/CairoDraw.h"
#include "ui/GUI.h"

#include <GLES2/gl2.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

namespace fs = std::filesystem;

namespace {

// The path of a configuration name, "" when file_reference.xml does not list it.
std::string Config(const std::string& name)
{
    const std::string p = FM.GetConfigFullPath(name);
    return FileManager::IsMissingPath(p) ? std::string() : p;
}

// An installation file that must be readable: "" or the reason start-up cannot go on.
std::string NeedConfig(const std::string& name, std::string& path)
{
    path = Config(name);
    if (path.empty())
        return "the configuration \"" + name + "\" is not listed in file_reference.xml";
    if (!FM.FileExists(path))
        return "the configuration file " + path + " is missing";
    return std::string();
}

// fs::exists without exceptions: a path that cannot be examined counts as missing.
bool PathExists(const std::string& path)
{
    std::error_code ec;
    return fs::exists(path, ec);
}

std::string LittleEndian32(int32_t v)
{
    const uint32_t u = static_cast<uint32_t>(v);
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[i] = static_cast<char>((u >> (8 * i)) & 0xFF);
    return s;
}

int32_t FromLittleEndian32(const std::string& s, size_t at)
{
    uint32_t u = 0;
    for (int i = 0; i < 4; ++i)
        u |= static_cast<uint32_t>(static_cast<unsigned char>(s[at + i])) << (8 * i);
    return static_cast<int32_t>(u);
}

uint32_t StartWallSeconds()
{
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

}  // namespace

Startup::Startup() = default;

Startup::~Startup()
{
    cardFormatted = nullptr;
    // The workers have ended (or never started) when start-up is taken down.
    if (USB) {
        pollInputDevices = nullptr;
        pollUSB = nullptr;
    }
    if (G.PM == PM.get())
        G.PM = nullptr;
    if (G.MODS == MODS.get())
        G.MODS = nullptr;
    PM.reset();
    MODS.reset();
}

// =========================================================================== command line

int Startup::ParseCommandLine(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (a[0] != '-' || a[1] == '\0')
            continue;
        if (std::strcmp(a, "--") == 0)
            break;
        for (const char* c = a + 1; *c; ++c) {
            if (*c == 'c') {
                std::printf("RELEASE\n");
                return 0;
            }
            if (*c == 'v') {
                std::printf("%s\n", version);
                return 0;
            }
            // "-p" and any other letter: accepted and ignored.
        }
    }
    return -1;
}

// =========================================================================== card

CardVersion Startup::ReadCardVersion(bool& present)
{
    CardVersion v;
    present = false;
    std::string bytes;
    if (!ReadWholeFile(PATHS().onCard("/version"), bytes) || bytes.size() < 8)
        return v;
    present = true;
    v.major = FromLittleEndian32(bytes, 0);
    v.minor = FromLittleEndian32(bytes, 4);
    return v;
}

bool Startup::WriteCardVersion(int major, int minor)
{
    const std::string path = PATHS().onCard("/version");
    bool refused = false;
    std::string why;
    if (WriteFileAtomic(path, LittleEndian32(major) + LittleEndian32(minor), &refused, &why))
        return true;
    // A file the card gate held back the gate has named, with why.
    if (!refused)
        LogWarning("cannot write the card's version file %s: %s", path.c_str(), why.c_str());
    return false;
}

void Startup::MigrateCard()
{
    for (const char* sub : {"images", "font", "text", "clips", "config"})
        CheckCreateDirectorySD(std::string("/performances/PERF001/") + sub, 0);

    const std::string index = PATHS().onCard("/performances/PERF001/performance.xml");
    std::error_code ec;
    if (!PathExists(index) && fs::is_directory(PATHS().onCard("/performances/PERF001"), ec)) {
        InstallBundledPerformance(PATHS().base + "/performances/PERF001", PATHS().onCard("/performances/PERF001"));
        bool refused = false;
        if (!PathExists(index) && !WriteFileAtomic(index, "<?xml version=\"1.0\"?><empty/>\n", &refused) && !refused)
            LogWarning("cannot write %s", index.c_str());
    }

    // Files older layouts kept outside the performance move into PERF001's config folder,
    // once: a file PERF001 already has is the user's and is never replaced (a card of an
    // older version runs this at every start), so the old one stays where it is.
    const std::pair<const char*, const char*> moves[] = {
        {"/config/", "user_eventmap"}, {"/config/", "user_default_macros"}, {"/", "user_modmat"}};
    for (const auto& m : moves) {
        const std::string from = std::string(m.first) + m.second + ".xml";
        const std::string to = std::string("/performances/PERF001/config/") + m.second + ".xml";
        if (!PathExists(PATHS().onCard(from)))
            continue;
        if (PathExists(PATHS().onCard(to)))
            LogWarning("%s on the card is not moved: PERF001 has its own %s", from.c_str(), to.c_str());
        else if (!PLATFORM().MoveOnCard(from, to))
            LogWarning("cannot move %s to %s on the card; it stays where it is", from.c_str(), to.c_str());
    }
}

void Startup::InstallBundledPerformance(const std::string& from, const std::string& to)
{
    std::error_code ec;
    if (!fs::is_directory(from, ec))
        return;
    // The presets first and the index last: a copy cut short never leaves an index that names
    // a missing preset. A file already on the card is never replaced.
    std::vector<std::string> names;
    for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec) && it->path().extension() == ".xml")
            names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const bool ai = a == "performance.xml", bi = b == "performance.xml";
        return ai != bi ? bi : a < b;
    });
    for (const std::string& name : names) {
        const std::string target = to + "/" + name;
        std::string data;
        if (PathExists(target))
            continue;
        bool refused = false;
        std::string why = "it cannot be read";
        if (!ReadWholeFile(from + "/" + name, data) || !WriteFileAtomic(target, data, &refused, &why)) {
            if (!refused)
                LogWarning("cannot copy the bundled preset file %s to the card: %s", name.c_str(), why.c_str());
            return;  // no index without its presets
        }
    }
}

namespace {

// A screen capture's name on the card root: "SCREENCAP" with its number (four digits or
// more) and ".png".
bool ScreenCaptureName(const std::string& name)
{
    const std::string head = "SCREENCAP", tail = ".png";
    if (name.size() < head.size() + 4 + tail.size() || name.compare(0, head.size(), head) != 0 ||
        name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    const std::string number = name.substr(head.size(), name.size() - head.size() - tail.size());
    return std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The modulator reference sheet's name on the card root: "Mods_<performance>_reference.txt".
bool ModSheetName(const std::string& name)
{
    const std::string head = "Mods_", tail = "_reference.txt";
    return name.size() > head.size() + tail.size() && name.compare(0, head.size(), head) == 0 &&
           name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

void Startup::RemoveCardLeftovers(const FileManager& fm)
{
    // A card the kernel took as read-only keeps them until it is put in writable.
    if (!SDCardExists() || PLATFORM().CardWriteProtected())
        return;
    std::map<std::string, std::set<std::string>> files;  // folder -> names written there
    const fs::path version(PATHS().onCard("/version"));
    const std::string rootFolder = version.parent_path().string();
    files[rootFolder].insert(version.filename().string());
    for (pugi::xml_node f = fm.X.doc.child("f"); f; f = f.next_sibling("f")) {
        const std::string location = f.attribute("location").as_string();
        if (!f.attribute("type") || location.rfind("[SDCARD]", 0) != 0 || location.find("[PERF]") != std::string::npos)
            continue;
        const fs::path file(fm.TranslatePath(location));
        std::error_code ec;
        if (!fs::is_directory(file, ec) && file.has_filename())
            files[file.parent_path().string()].insert(file.filename().string());
    }
    for (const auto& folder : files) {
        // A capture or a modulator sheet cut short would wait on the card root until the next
        // one of its name.
        const bool root = folder.first == rootFolder;
        const auto ownFile = [&names = folder.second, root](const std::string& target) {
            return names.count(target) != 0 || (root && (ScreenCaptureName(target) || ModSheetName(target)));
        };
        for (const std::string& removed : RemoveWriteLeftoversOf(folder.first, ownFile))
            LogWarning("removed %s/%s, left by a save that was cut short", folder.first.c_str(), removed.c_str());
    }
    RemovePerformancesLeftovers(fm);
}

void Startup::RemovePerformancesLeftovers(const FileManager& fm)
{
    const std::string performances = fm.GetConfigFullPath("performances");
    if (FileManager::IsMissingPath(performances))
        return;
    // The locations of a performance's own files, split where its folder name goes.
    std::vector<std::pair<std::string, std::string>> configs;
    for (pugi::xml_node f = fm.X.doc.child("f"); f; f = f.next_sibling("f")) {
        const std::string location = f.attribute("location").as_string();
        const size_t at = location.find("[PERF]");
        if (f.attribute("type") && location.rfind("[SDCARD]", 0) == 0 && at != std::string::npos)
            configs.push_back({fm.TranslatePath(location.substr(0, at)), location.substr(at + 6)});
    }
    // Every performance, not only the one this run opens: a new performance killed in its
    // first write has no index entry, and one never opened again would keep its cut writes.
    std::error_code ec;
    for (fs::directory_iterator it(performances, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kindEc;
        if (it->is_symlink(kindEc) || !it->is_directory(kindEc))
            continue;  // a link could lead off the card
        const std::string name = it->path().filename().string();
        std::vector<std::string> files;
        for (const auto& c : configs)
            files.push_back(c.first + name + c.second);
        Performance::RemoveCutWritesIn(it->path().string(), files);
    }
}

namespace {

// The start's looks at the card: the first and four more. The system undoes the card's mount
// as it is made once for each removal of a card put back that it handles late, and a few quick
// pulls queue a few; the start reads the card's files and cannot wait for the next look.
constexpr int kStartCardLooks = 5;

}  // namespace

bool Startup::ReadCard(PanelHardware& hw, uint64_t startCard)
{
    const bool read = PrepareCard();
    // A card in the slot that could not be used gave this run none of its files.
    if (!read && startCard != 0)
        CardWriteGate::CardRead(startCard, false);
    // The hardware object's first look may have met the card's mount undone, which the start
    // has made again since: the card read is no card put in.
    hw.sdCardExists = read ? 1 : 0;
    hw.sdCardChanged = 0;
    return read;
}

bool Startup::PrepareCard()
{
    if (!SDCardExistsLookingAgain(kStartCardLooks)) {
        // The card stayed in, and its mount command works: nothing of the machine or the card
        // needs mending, the next look mounts it and the restart it asks for reads it.
        if (SDCardMountPending()) {
            LogWarning("the SD card %s was not read, saving is disabled: %s (the system undid its mount as it was "
                       "made, at each of the start's looks); the program mounts it again at its next look at the "
                       "slot, and its restart reads the card",
                       PATHS().sdBlockDevice.c_str(), CardWriteGate::kNotMounted);
            return false;
        }
        // The panel says saving is disabled; the journal, where an engineer looks first, says
        // why and what mends it.
        const UnusableCard card = UnusableCardNow();
        if (!card.problem.empty())
            LogWarning("the SD card %s cannot be used, saving is disabled: %s; %s", PATHS().sdBlockDevice.c_str(),
                       card.problem.c_str(), card.remedy.c_str());
        return false;
    }
    CheckCreateDirectoriesSD("/performances/", 0);
    // Read as it is: neither its version file nor a migration can be written.
    if (PLATFORM().CardWriteProtected()) {
        WarnCardReadOnly();
        return true;
    }

    const std::string path = PATHS().onCard("/version");
    CardVersion v;
    if (!PathExists(path)) {
        // A card without a version file is written as the current layout but migrated once.
        WriteCardVersion(PRESET_MAJ, PRESET_MIN);
    } else {
        bool readable = false;
        v = ReadCardVersion(readable);
        if (!readable) {
            LogWarning("the card's version file %s cannot be read; the card is left as it is", path.c_str());
            return true;
        }
    }
    if (v.major < 3)
        MigrateCard();
    return true;
}

// =========================================================================== seed and slots

int Startup::SeedRandom()
{
    const std::string path = PATHS().seedFile();
    int32_t seed = 0;
    std::string bytes;
    if (ReadWholeFile(path, bytes) && bytes.size() >= 4)
        seed = static_cast<int32_t>(static_cast<uint32_t>(FromLittleEndian32(bytes, 0)) + 1u);
    else if (PathExists(path))
        LogWarning("the seed file %s cannot be read; starting from seed 0", path.c_str());
    bool refused = false;
    if (!WriteFileAtomic(path, LittleEndian32(seed), &refused) && !refused)
        LogWarning("cannot write the seed file %s", path.c_str());
    std::srand(static_cast<unsigned>(seed));
    return seed;
}

void Startup::BindTimeSlots()
{
    fTime = MATRIX.GetModPointer("TIME");
    iTime = MATRIX.GetIntPointer("TIME");
    fTimeAbs = MATRIX.GetModPointer("TIME ABS");
    iTimeAbs = MATRIX.GetIntPointer("TIME ABS");
    CellStore(fTime, 0.0f);
    CellStore(iTime, 0);
    CellStore(fTimeAbs, 0.0f);
    CellStore(iTimeAbs, 0);
    static const char* const pitch[4] = {"MID C:A", "MID C:B", "MID C:C", "MID C:D"};
    for (int k = 0; k < 4; ++k)
        mmm[k] = MATRIX.GetModPointer(pitch[k]);
}

// =========================================================================== overrides

void Startup::ApplyActiveOverrides()
{
    XMLParser X;
    const std::string nodes = Config("active_overrides");
    if (!nodes.empty() && FM.FileExists(nodes)) {
        if (X.LoadFile(nodes)) {
            for (pugi::xml_node n : X.doc.children("n")) {
                if (n.attribute("active").as_int(0) != 1)
                    continue;
                const std::string name = GLBMapNames(n.attribute("name").as_string());
                Node* node = NM ? NM->GetNode(name) : nullptr;
                if (!node) {
                    LogWarning("active overrides: no node \"%s\"; skipped", name.c_str());
                    continue;
                }
                node->globalOverride = 1;
                node->LoadModulationSet();
            }
        } else {
            LogWarning("active overrides %s could not be read; skipped", nodes.c_str());
        }
    }
    const std::string mods = Config("active_mod_overrides");
    if (!mods.empty() && FM.FileExists(mods) && MODS) {
        if (X.LoadFile(mods)) {
            for (pugi::xml_node m : X.doc.children("mod")) {
                if (m.attribute("active").as_int(0) != 1)
                    continue;
                Mod* mod = MODS->GetMOD(m.attribute("name").as_string());
                if (!mod) {
                    LogWarning("active modulator overrides: no modulator \"%s\"; skipped",
                               m.attribute("name").as_string());
                    continue;
                }
                mod->globalOverride = 1;
                mod->LoadModulationSet();
            }
        } else {
            LogWarning("active modulator overrides %s could not be read; skipped", mods.c_str());
        }
    }
}

// =========================================================================== autoload

void Startup::Autoload()
{
    Performance* P = PM ? PM->P.get() : nullptr;
    if (!P)
        return;
    P->fadeSkip = 1;
    if (EVENTS.SettingBool("AUTOLOAD")) {
        // AUTOINDEX counts from 1; 0 names no slot, loads nothing and leaves the marks at -1.
        const int slot = EVENTS.SettingInt("AUTOINDEX") - 1;
        P->LoadPreset(slot);
        G.preset_grid_last = slot;
        G.preset_grid_lastlast = slot;
    }
    P->fadeSkip = 0;
}

// =========================================================================== the sequence

std::string Startup::Run()
{
    std::string path, err;
    // Reading the font configuration takes longer than anything else before the loading
    // screen's text; it runs while the card, the settings and the display come up.
    std::thread fonts(PrepareDrawingFonts);
    struct Joined {
        std::thread& t;
        ~Joined() { Join(t); }
        static void Join(std::thread& t)
        {
            if (t.joinable())
                t.join();
        }
    } joinedOnReturn{fonts};

    // 2-3: the motion recorder's playback pointers. (No companion of an earlier run can be
    // left: each ends when the pipe to its standard input closes.)
    MOTION.mot_cap_x = MOTION.mot_cap_x_store;
    MOTION.mot_cap_y = MOTION.mot_cap_y_store;
    // The simulator's channel keys carry the pid, so the objects of a run that was killed
    // or crashed would never be used again: they go now.
    if (PLATFORM().IsSim())
        CompanionChannel::RemoveObjectsOfDeadRuns();

    // The sim script is read before anything looks at the card, so that its card actions of
    // the first frame (commands failing, the lock switch, a card swapped while the program was
    // stopped) hold from that first look on (the panel models register their actions'
    // handlers later; reading needs none).
    if (PLATFORM().IsSim()) {
        if (!SIMSCRIPT().LoadFromEnvironment())
            LogWarning("the sim script could not be read; running without it");
        SimActions::HoldFromStart(SIMSCRIPT().actions);
        if (SimPlatform* sim = SimPlatformOrNull()) {
            sim->HoldStartCardActions(SIMSCRIPT());
            // The program's look at the slot: the LCD thread's poll of the card.
            sim->SetSlotLook(PollSDCard);
        }
    }

    // The card in the slot now is the one this run reads its files from; nothing is written
    // onto another one (a card put in later is read by the restart its question offers).
    const uint64_t startCard = PLATFORM().CardInsertion();
    CardWriteGate::CardRead(startCard);

    // 4: the hardware object, which looks at the card first.
    HW = new PanelHardware();

    // 5: file_reference.xml.
    if (!FM.LoadFileConfig("[BASE]/config/file_reference.xml", &err))
        return err;

    // 6-7: the card's folders, version and migration; the panel's card flags say the card read.
    ReadCard(*HW, startCard);
    RemoveCardLeftovers(FM);

    // 8: settings.
    if (!(err = NeedConfig("system_settings", path)).empty())
        return err;
    if (!EVENTS.LoadSystemSettings(path, &err))
        return err;
    const std::vector<std::string> missing = EVENTS.MissingRequiredSettings();
    if (!missing.empty()) {
        std::string names;
        for (const auto& n : missing)
            names += (names.empty() ? "" : ", ") + n;
        return "the system settings " + path + " lack the settings " + names;
    }
    const std::string userSettings = Config("user_settings");
    if (!userSettings.empty() && FM.FileExists(userSettings))
        EVENTS.LoadUserSystemSettings(userSettings);

    // 9: the loop flags and the output size.
    run_loop = 1;
    return_value = 0;
    resw = 720.0f;
    resh = EVENTS.SettingList("VFORMAT") == "NTSC" ? 480.0f : 576.0f;

    // 10: display and GL context.
    err = HW->InitGraphics(static_cast<int>(resw), static_cast<int>(resh));
    if (!err.empty())
        return "the display could not be brought up: " + err;

    // 11: the random seed.
    SeedRandom();

    // 12: the menu for the event system; the USB device scan. The checkCV thread reads the
    // devices and the LCD thread follows hot-plug, through their hooks.
    EVENTS.G = &G;
    USB = std::make_unique<UsbInput>(EVENTS);
    if (!(err = USB->InitUSBScan()).empty())
        return err;
    UsbInput* usb = USB.get();
    pollInputDevices = [usb] { usb->Process(); };
    pollUSB = [usb] { usb->PollUSB(); };

    // 13: time and pitch slots.
    BindTimeSlots();

    // 14: hardware set-up. The pin library is set up first: the video decoder reads its
    // input switch on a pin.
    HW->Init();
    if (!(err = HW->InitVideoIn()).empty())
        return err;
    HW->SetModMatrix(&MATRIX);
    HW->SetEventSystem(&EVENTS);
    HW->SetModulatorReferences();
    if (!(err = HW->InitIO()).empty())
        return err;

    // 15-16: the node master, its layouts and node set 0, the node functions and files.
    RegisterMediaNodes();
    NM = new NodeMaster(&MATRIX, &EVENTS, HW, &LAYOUT_MTX, &FM, &G);
    err = NM->Start();
    if (!err.empty())
        return err;
    NM->RegisterEvents();
    // The image lists lose their sub-folder images before any image node loads its first
    // file, so the picture at start is the main list's first entry, the one the menu names.
    ImgNode::RebuildLists(*NM, false);
    NM->InitNodeFiles(true);

    // 17: the loading screen.
    Joined::Join(fonts);
    HW->InitLCD();
    HW->SetupLoadingScreen();
    HW->FreeLoadingScreen();

    // 18: a random start: every node, in the order of the node table (a node without a
    // "_Random" function is passed over by the registry).
    if (EVENTS.SettingBool("RANDOM"))
        for (const auto& node : NM->nodes)
            EVENTS.callFunc(node.first + "_Random");

    // 19: the CV converter.
    HW->InitADC_CV();

    // 20: the event maps of the installation.
    for (const char* map : {"system_eventmap", "default_eventmap"}) {
        if (!(err = NeedConfig(map, path)).empty())
            return err;
        if (!EVENTS.LoadSettings(path, &err))
            return err;
    }

    // 21-23: joystick and luminance slots; the menu's links.
    joy_x_matrix = MATRIX.GetModPointer("X JSTICK");
    joy_y_matrix = MATRIX.GetModPointer("Y JSTICK");
    G.NM = NM;
    G.EVENTS = &EVENTS;
    G.MATRIX = &MATRIX;
    G.HW = HW;
    G.FM = &FM;
    LinkMenu(&G);
    cardFormatted = [hw = HW] { hw->CardFormatted(); };
    cPixLum = MATRIX.GetModPointer("C LUM");

    // 24: the colour table and the menu functions with the menu's drawing surface.
    const std::string colorTable = FM.ConfigPathOrEmpty("color_table");
    if (!colorTable.empty())
        G.LoadColorTable("default", colorTable);
    if (!G.Init())
        return "the menu's drawing surface could not be created";

    // 25: the output node's macros: definitions, the "Time Control" system target, the
    // template and the default macros (which build the output shader).
    OutputNode* out = dynamic_cast<OutputNode*>(NM->outNode);
    if (!out)
        return "the node master has no output node";
    std::string definitions, macroTemplate, defaultMacros;
    // A missing macro file does not stop the instrument: the output node keeps its default
    // shader and the user is told which file is missing.
    for (auto [name, path] : {std::pair<const char*, std::string*>{"macro_definitions", &definitions},
                              {"macro_template", &macroTemplate},
                              {"default_macros", &defaultMacros}}) {
        const std::string missing = NeedConfig(name, *path);
        if (!missing.empty())
            LogWarning("%s; the output uses its default shader", missing.c_str());
    }
    out->LoadMacroDefinitions(definitions);
    timeModVal = nullptr;
    out->RegisterSystemModulation(&timeModVal, "Time Control");
    out->SetMacroTemplate(macroTemplate);
    out->LoadMacros(defaultMacros);

    // 26: the modulators, their slots, and the MIDI reset of the CC slots.
    MODS = CreateModSet([](const std::string& name) { return FM.GetConfigFullPath(name); }, &MATRIX, &EVENTS, err);
    if (!MODS)
        return err;
    G.MODS = MODS.get();
    MODS->onOverrideChanged = [] { G.IncrLEMOverrideChanged(); };
    EVENTS.resetMidiCCSlots = [] { MATRIX.ResetCCSlots(); };

    // 27: the performance.
    const int perf = EVENTS.SettingInt("PERFLOAD", 1);
    PM = std::make_unique<PresetSystem>(Format("PERF%03d", perf), Config("performances"), NM, &FM, MODS.get());
    G.PM = PM.get();
    PresetSystem* presets = PM.get();
    out->fadeCounter = [presets] {
        const std::shared_ptr<Performance> P = presets->Current();
        return P ? P->fade.load() : 0;
    };

    // 28: file sets that live in the performance.
    auto reload = [](const char* type, std::initializer_list<const char*> nodes) {
        FM.ClearFileLists(type);
        for (const char* n : nodes)
            if (Node* node = NM->GetNode(n))
                FM.LoadNodeFileSets(node->nodeFiles);
    };
    reload("TXT", {"TXT"});
    // The images with the performance's own, split by sub-folder; each image node goes on
    // showing its image where the lists still hold it, else their first one.
    ImgNode::RebuildLists(*NM, true);

    // 29: clips: with CLIPSON on, the clip lists rescanned, the store sized by CLIPSIZE and a
    // load started in the background; with it off, no clips.
    if (ClipNode* clip = dynamic_cast<ClipNode*>(NM->GetNode("CLIP"))) {
        clip->ReloadClips();
        // What the menu shows of the clips: published atomics only, never the store.
        G.clipState = [clip] {
            GUI::MenuClipState m;
            const ClipStore& s = clip->store;
            const int state = s.state.load();
            m.state = state == LOADING ? GUI::MenuClipState::Loading
                      : state == INIT  ? GUI::MenuClipState::Init
                      : state == NONE  ? GUI::MenuClipState::None
                                       : GUI::MenuClipState::Loaded;
            m.checked = s.checking.load();
            m.files = s.listFiles.load();
            m.height = s.shownHeight.load();
            m.framesLoaded = s.frameCount.load();
            m.budget = s.shownBudget.load();
            m.loading = s.LoadName();
            m.warnings = clip->ClipErrorsWaiting();
            return m;
        };
        G.takeClipWarnings = [clip] {
            std::vector<std::vector<std::string>> warnings = clip->TakeClipErrors();
            for (const std::vector<std::string>& lines : warnings) {
                std::string joined;
                for (const std::string& l : lines)
                    joined += (joined.empty() ? "" : " ") + l;
                LogWarning("clips: %s", joined.c_str());
            }
            return warnings;
        };
    }

    // 30: the mod matrix rows.
    MATRIX.PopulateModMatValDispList();

    // 31: the start-up preset, without a fade.
    Autoload();

    // 32: audio and backlight.
    if (!(err = HW->InitADC_AUDIO()).empty())
        return err;
    HW->SetBacklight(EVENTS.SettingInt("BACKLIGHT", 32));

    // 33: saved overrides.
    if (EVENTS.SettingBool("OVERRIDE"))
        ApplyActiveOverrides();

    // 34: blending off; the output's corner mapping from the settings.
    glDisable(GL_BLEND);
    // The menu applies the stored corners (its list selects no corner yet).
    if (!G.DISPLAYUpdateMappingSetValues())
        LogWarning("the output corner mapping MAPLLX..MAPURY is not a usable quadrilateral; the full frame is used");
    out->loadNewVertexBuffer();

    // 35-36: one frame.
    G.previewMode = 0;
    HW->BeginFrame();
    NM->Render();
    HW->EndFrame();

    // 37: the locks the menu shares with the main loop.
    G.MTX = &MTX;
    G.LAYOUT_MTX = &LAYOUT_MTX;
    LinkMenuToWorkers();

    // A slot the program names that the table does not hold is a fault of the program.
    if (const std::string missing = MATRIX.MissingSlot(); !missing.empty())
        return missing;

    // 38-39: workers and fan.
    if (startWorkers)
        StartWorkerThreads();
    HW->FanControl();

    // 40: the 2D node and the gate pulse clock.
    g2dNode = NM->GetNode("2D");
    snapSecs = StartWallSeconds();
    return std::string();
}
