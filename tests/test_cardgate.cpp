// Every writer of a file on the card, once the card the program read has left the slot: pulled
// (no card), another card put in and the restart question answered Cancel, the same card put
// back and Cancel, the same card put back with its lock switch on and read by the restart;
// or once saving was disabled with that card in the slot all along (its mount lost and back,
// Cancel); and after the restart (the program starting on the card now in). The
// program's memory must never reach another card: that card stays byte for byte as it was,
// each refused write is said on one line of stderr, naming the file and why, with no line of
// the writer's own after it, and the panel says so, never that the files were saved; after the
// restart everything is written as usual, and said so where the writer says it. Writes
// outside the card go ahead in every case.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/FileManager.h"
#include "core/Utils.h"
#include "graph/NodeMaster.h"
#include "hardware/PanelHardware.h"
#include "platform/CardWriteGate.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/Platform.h"
#include "platform/SimScript.h"
#include "platform/sim/SimPlatform.h"
#include "presets/PerformanceFolders.h"
#include "support/MenuPageTest.h"
#include "support/WriteSteps.h"
#include "ui/GUI.h"

namespace fs = std::filesystem;

namespace {

enum class Swap { Pulled, OtherCancelled, SameCancelled, Remounted, Restarted, Locked, OtherOverDeadMount };

const char* Name(Swap s)
{
    switch (s) {
    case Swap::Pulled: return "pulled";
    case Swap::OtherCancelled: return "another card in, Cancel";
    case Swap::SameCancelled: return "the same card back, Cancel";
    case Swap::Remounted: return "another card in, restarted, its mount undone by the system";
    case Swap::Restarted: return "another card in, restarted";
    case Swap::Locked: return "the same card back locked, restarted";
    case Swap::OtherOverDeadMount: return "another card in before a look, over the card's dead mount, Cancel";
    }
    return "";
}

// Every regular file (with its bytes) and folder below `root`, by relative path.
std::map<std::string, std::string> Snapshot(const std::string& root)
{
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string rel = fs::relative(it->path(), root).string();
        if (it->is_directory())
            out[rel + "/"] = "";
        else
            ReadWholeFile(it->path().string(), out[rel]);
    }
    return out;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

std::string OnCard(const std::string& absolute)
{
    return fs::relative(absolute, PATHS().sdcard).string();
}

class CardGateTest : public MenuPageTest {
protected:
    SimPlatform& sim = *SimPlatformOrNull();
    std::string other;  // where the other card waits while out of the slot

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(MenuPageTest::SetUp());
        other = rig.dir.Sub("other-card");
    }

    // The card poll of the worker thread, then the frames that show what it found.
    void Poll()
    {
        PollCardPresence(HW->sdCardExists, HW->sdCardChanged);
        rig.Frame(2);
    }
    void Cancel()
    {
        ASSERT_FALSE(rig.Question().empty()) << "the card question";
        EXPECT_EQ(rig.Question().front(), "SDCard Inserted, restart");
        rig.Key(8);
        rig.Frame();
        ASSERT_TRUE(rig.Question().empty());
    }
    // The program started anew on the card now in, as the question's Restart does: the start
    // reads its card (the gate and the open performance take its insertion; `filesRead` false
    // for a card it could not use) and the card flags start clean.
    void Restart(bool filesRead = true)
    {
        CardWriteGate::CardRead(PLATFORM().CardInsertion(), filesRead);
        HW->sdCardExists = SDCardExists();
        HW->sdCardChanged = 0;
        HW->sdCardResetCancelled = 0;
        if (auto p = G.PM->Current())
            p->readFromCard = SDCardInsertion();
    }

    // The program's card in the slot again, its commands working, mounted and read as at a start.
    void MountedAgain()
    {
        sim.CardCommandsWork();
        sim.RemoveCard();
        SDCardExists();
        sim.InsertCard();
        Restart();
        G.ClearMessages();
        ASSERT_TRUE(fs::is_directory(PATHS().sdcard + "/performances/PERF001"));
    }

    // The other card: a copy of the program's card whose files of `planted` (those it has)
    // hold its own text.
    void MakeOtherCard(const std::vector<std::string>& planted)
    {
        fs::remove_all(other);
        fs::copy(PATHS().sdcard, other, fs::copy_options::recursive);
        // Settings of its own for a copy to bring.
        std::ofstream(other + "/performances/PERF002/config/from_the_other_card.txt") << "B\n";
        for (const std::string& rel : planted)
            if (rel.size() > 4 && rel.compare(rel.size() - 4, 4, ".xml") == 0 && fs::exists(other + "/" + rel)) {
                std::ofstream(other + "/" + rel, std::ios::binary | std::ios::trunc) << "<other card=\"B\" />\n";
            }
    }
    // Brings the program into `swap`; the folder that is the card the writer must not touch.
    std::string Enter(Swap swap)
    {
        if (swap == Swap::OtherOverDeadMount) {
            // The card read, mounted with a file on it held open, pulled and another put in
            // before any look: the card's mount stays, dead, and the card put in is the card's
            // device under another number. The poll lets the dead mount go and mounts the card,
            // a card inserted as any.
            sim.MarkCardBusy();
            sim.RemoveCard();
            EXPECT_TRUE(sim.InsertCard(other));
            Poll();
            EXPECT_EQ(sim.CardFolderMounts(), sim.CardDeviceNumbers()) << "one mount, the card's";
            Cancel();
            return PATHS().sdcard;
        }
        sim.RemoveCard();
        Poll();
        EXPECT_EQ(rig.Shown(), "SDCard Removed|SAVE disabled!");
        switch (swap) {
        case Swap::Pulled:
            return sim.EjectedPath();
        case Swap::SameCancelled:
            sim.InsertCard();
            Poll();
            Cancel();
            return PATHS().sdcard;
        case Swap::Locked:
            // Told as it goes in, then read by the restart as any card.
            sim.SetLockSwitch(true);
            sim.InsertCard();
            ClearWarnings();
            Poll();
            EXPECT_NE(LastWarnings().find("the SD card " + PATHS().sdBlockDevice +
                                          " is read-only, saving is disabled: the kernel took it as read-only (its "
                                          "lock switch, on a slot that reads the switch; else the card itself, which "
                                          "refuses writes); on a slot that reads the lock switch, slide it off and "
                                          "put the card in again; else the card must be replaced"),
                      std::string::npos)
                << LastWarnings();
            EXPECT_TRUE(ToldBox({"SDCard read-only", "SAVE disabled!"})) << Boxes();
            Cancel();
            Restart();
            return PATHS().sdcard;
        case Swap::OtherCancelled:
        case Swap::Restarted:
        case Swap::Remounted:
            EXPECT_TRUE(sim.InsertCard(other));
            Poll();
            Cancel();
            if (swap == Swap::OtherCancelled)
                return PATHS().sdcard;
            Restart();
            if (swap == Swap::Remounted) {
                // The card read, its mount undone by the system while it stayed in: the poll
                // mounts it again, and nothing changes for the program.
                G.ClearMessages();
                sim.SystemUnmountsCard();
                Poll();
                EXPECT_TRUE(sim.IsCardMounted());
                EXPECT_EQ(rig.Shown(), "") << "nothing to tell";
                EXPECT_TRUE(rig.Question().empty());
            }
            return PATHS().sdcard;
        }
        return std::string();
    }
    // The program's own card in again, read as at a start.
    void Leave(Swap swap)
    {
        // A look between the pull and the insert (SDCardExists) lets the pulled card's mount go,
        // so the card put in has the card's device name.
        if (swap == Swap::Pulled) {
            sim.InsertCard();
        } else if (swap == Swap::Locked) {
            sim.SetLockSwitch(false);
            sim.RemoveCard();
            SDCardExists();
            sim.InsertCard();
        } else if (swap != Swap::SameCancelled) {
            sim.RemoveCard();
            SDCardExists();
            ASSERT_TRUE(sim.InsertCard(other));
        }
        SDCardExists();
        Restart();
        G.ClearMessages();
        fs::remove_all(other);
        ASSERT_TRUE(fs::is_directory(PATHS().sdcard + "/performances/PERF001"));
    }
    // The boxes of card refusals on show or waiting, each merged one counted.
    static int RefusalBoxes()
    {
        int n = 0;
        std::vector<GUIMessage> boxes = G.QueuedMessages();
        GUIMessage shown;
        if (G.ShownMessage(&shown))
            boxes.push_back(shown);
        for (const GUIMessage& m : boxes) {
            if (m.lines.empty() || (m.lines[0] != "Save failed!" && m.lines[0] != "Saving disabled!"))
                continue;
            // A box on show says what was merged into it in its last line.
            int more = m.more;
            if (m.lines.back().rfind("… and ", 0) == 0)
                more += std::atoi(m.lines.back().c_str() + std::string("… and ").size());
            n += 1 + more;
        }
        return n;
    }
    static std::string Boxes()
    {
        std::string out;
        std::vector<GUIMessage> boxes = G.QueuedMessages();
        GUIMessage shown;
        if (G.ShownMessage(&shown))
            boxes.insert(boxes.begin(), shown);
        for (const GUIMessage& m : boxes) {
            out += "\n";
            for (const std::string& l : m.lines)
                out += l + "|";
            out += " +" + std::to_string(m.more);
        }
        return out;
    }
    // The boxes waiting, then the one on show.
    static std::vector<GUIMessage> AllBoxes()
    {
        std::vector<GUIMessage> boxes = G.QueuedMessages();
        GUIMessage shown;
        if (G.ShownMessage(&shown))
            boxes.push_back(shown);
        return boxes;
    }
    // Whether a box that begins with `lines` waits or is on show.
    static bool ToldBox(const std::vector<std::string>& lines)
    {
        for (const GUIMessage& m : AllBoxes())
            if (m.lines.size() >= lines.size() && std::equal(lines.begin(), lines.end(), m.lines.begin()))
                return true;
        return false;
    }
    // The lines of the box with that first line, waiting or on show; empty for none.
    static std::vector<std::string> Box(const std::string& first)
    {
        for (const GUIMessage& m : AllBoxes())
            if (!m.lines.empty() && m.lines[0] == first)
                return m.lines;
        return {};
    }
    // Whether a box with that first line waits or is on show.
    static bool Told(const std::string& first)
    {
        GUIMessage shown;
        if (G.ShownMessage(&shown) && !shown.lines.empty() && shown.lines[0] == first)
            return true;
        for (const GUIMessage& m : G.QueuedMessages())
            if (!m.lines.empty() && m.lines[0] == first)
                return true;
        return false;
    }
};

struct Writer {
    const char* name;
    std::function<void()> write;
    // The files it writes, card-relative (the other card has its own of the .xml ones).
    std::vector<std::string> files;
    // What names each refused write ("<card-relative path> not <done>"); empty: each file's
    // "<path> not written".
    std::vector<std::string> named = {};
    // The writer's own refusal, said before any file is tried (the performance's, without a
    // card or with another card than the one its slots were read from); "" for none.
    const char* ownRefusal = "";
    // Run with the program's card in, before it leaves: what the write needs in memory.
    std::function<void()> prepare = [] {};
    // The panel's box saying the files were written, shown only when they were; empty for a
    // writer that says nothing of its success.
    std::vector<std::string> written = {};
    // A save the player asked for: its own refusal is said on the panel too, once.
    bool asked = false;
};

// The program's lines on stderr in `printed` ("lumagen: warning: " and the like taken off):
// also those that bypass the log the other checks read.
std::vector<std::string> ProgramLines(const std::string& printed)
{
    std::vector<std::string> lines;
    for (const std::string& l : Lines(printed))
        for (const char* kind : {"lumagen: warning: ", "lumagen: error: "})
            if (l.rfind(kind, 0) == 0)
                lines.push_back(l.substr(std::string(kind).size()));
    return lines;
}

// Whether `line` is the gate's refusal of a change on the card, which names the path and why.
bool GateRefusal(const std::string& line)
{
    return line.find(PATHS().sdcard + "/") != std::string::npos &&
           (line.find(": no SD card") != std::string::npos ||
            line.find(": the SD card was changed") != std::string::npos ||
            line.find(": the SD card is read-only") != std::string::npos ||
            line.find(": saving is disabled") != std::string::npos);
}

void Command(const std::vector<std::string>& commands)
{
    for (const std::string& c : commands) {
        EVENTS.RunCommand(c);
        MenuRig::Get().Frame();
        MenuRig::Get().Main();
    }
}

// The question a command asked, if it asked one, answered with its first answer (YES).
void AnswerYes()
{
    MenuRig& rig = MenuRig::Get();
    if (rig.Question().empty())
        return;
    rig.Key(4);
    rig.Frame();
    rig.Main();
}

std::string Config(const std::string& name)
{
    return OnCard(FM.GetConfigFullPath(name));
}

std::shared_ptr<Performance> Open()
{
    return G.PM->Current();
}

}  // namespace

TEST_F(CardGateTest, NoWriterReachesACardTheProgramDidNotRead)
{
    const std::vector<Writer> writers = {
        {"node hide list (HIDE/NODE, BACK)",
         [] { Command({"STATE_NodeSet", "NSET_Hide", "HIDE_Node", "HIDEN_Hide", "HIDEN_Back"}); },
         {Config("node_hide")}},
        {"node-set hide list (HIDE/NODESET, BACK)",
         [] { Command({"STATE_NodeSet", "NSET_Hide", "HIDE_NodeSet", "HIDENS_Back"}); },
         {Config("nodeset_hide")}},
        {"user settings (DISPLAY_ResetMapping)", [] { Command({"DISPLAY_ResetMapping"}); },
         {Config("user_settings")}},
        {"active overrides (MODSRC/OVERRIDE toggle)",
         [] { Command({"STATE_ModSrc", "MODSRC_Override", "MODSRC_Toggle"}); }, {Config("active_overrides")}},
        {"active modulator overrides (MODSRC/LEM toggle)",
         [] { Command({"STATE_ModSrc", "MODSRC_LEMOverride", "MODSRC_LEMToggle"}); },
         {Config("active_mod_overrides")}},
        {"captured override of a node (MODSRC/OVERRIDE save)", [] { Command({"MODSRC_Save"}); },
         {Config("user_overrides"), Config("active_overrides")}, {}, "",
         [] {
             Command({"STATE_ModSrc", "MODSRC_Override"});
             if (!G.SelectedOverrideNode()->globalOverride.load())
                 Command({"MODSRC_Toggle"});
         }},
        {"captured override of a modulator (MODSRC/LEM save)", [] { Command({"MODSRC_LEMSave"}); },
         {Config("user_mod_overrides"), Config("active_mod_overrides")}, {}, "",
         [] {
             Command({"STATE_ModSrc", "MODSRC_LEMOverride"});
             if (!G.SelectedOverrideMod()->globalOverride.load())
                 Command({"MODSRC_LEMToggle"});
         }},
        {"captured modulator set of the node set", [] { Command({"MODSRC_Save_ModSet_Callback"}); },
         {Config("user_modulators")}, {}, "", [] {},
         {"Modulators in NODESET ", G.NM->CurrentNodeSet(), "saved!"}},
        {"captured LFO/ENV/MATH set", [] { Command({"MODSRC_Save_LEMSet_Callback"}); },
         {Config("user_mod_modulators")}, {}, "", [] {}, {"LFO/ENV/MATH settings", "saved!"}},
        {"joystick calibration (SYSTEM/ACTION/JSRANGE, Done)",
         [] { Command({"SYSTEM_JS_Page1", "SYSTEM_JS_Page2", "SYSTEM_JS_Done"}); }, {Config("user_settings")}, {},
         "", [] {}, {"Calibration saved"}},
        {"performance configuration (event map and bindings, macros, mod-matrix, settings)",
         [] {
             auto p = Open();
             p->unsavedChanges = ~0u;
             p->UpdatePerformance();
             p->unsavedChanges = 0;
         },
         {Config("user_eventmap"), Config("user_macros"), Config("user_modmat"), Config("perf_preset")}, {},
         "performance PERF001 not saved"},
        {"settings copy into the open performance", [] { G.PERFCopySettingsCB2("PERF002", 0); },
         {"performances/PERF001/config/"}, {"performances/PERF001/config not written"},
         "settings of PERF002 not copied"},
        {"new performance", [] { G.PM->NewPerformance(); }, {"performances/PERF002/performance.xml"},
         {"performances/PERF* not created"}, "no new performance created"},
        {"deleted performance", [] { G.PERFDeleteCB2("PERF002", 0); }, {"performances/PERF002/"},
         {"performances/PERF002 not removed"}, "performance PERF002 not deleted"},
        {"preset and index (REPLACE of slot 6)", [] { Open()->ReplacePreset(5); },
         {"performances/PERF001/performance.xml"}, {"performances/PERF001/PRESET6.xml not written"},
         "(slot 6) not saved"},
        // Refused before its free number is looked for: named by the names it picks among.
        {"screen capture", [] { Command({"SYSTEM_ScreenCap"}); }, {"SCREENCAP0001.png"}, {"SCREENCAP*.png not written"}},
        // The SAVE page's answers as a binding calls them, without the page's own check.
        {"preset save (SAVE_Replace_Preset_Callback)", [] { Command({"SAVE_Replace_Preset_Callback"}); },
         {"performances/PERF001/performance.xml"}, {"performances/PERF001/PRESET1.xml not written"}, "of PERF001 (slot",
         [] {}, {"Preset saved"}, true},
        {"preset delete (SAVE_Delete_Preset_Callback)", [] { Command({"SAVE_Delete_Preset_Callback"}); },
         {"performances/PERF001/performance.xml"}, {}, "the preset index of PERF001 is not saved", [] {}, {}, true},
        // Keys whose page refuses them before any file is tried: the page's own line.
        {"preset insert (SAVE page, INSERT)", [] { Command({"STATE_Save", "SAVE_Insert_Preset"}); },
         {"performances/PERF001/performance.xml"}, {}, "no preset inserted", [] {}, {"Preset saved"}, true},
        {"new performance (PERF page, NEW, YES)",
         [] {
             Command({"STATE_Perf", "PERF_New"});
             AnswerYes();
         },
         {"performances/PERF002/performance.xml"}, {}, "no new performance created", [] {}, {"Created PERF002"}, true},
        {"open performance saved (PERF page, SAVE PERF)", [] { Command({"STATE_Perf", "PERF_SaveLoad"}); },
         {Config("perf_preset")}, {}, "performance PERF001 not saved", [] {}, {"Performance saved!"}, true},
        {"modulator reference sheet (MODMAT page, WRITE SHEET)", [] { Command({"STATE_ModMat", "MODMAT_WriteSheet"}); },
         {"Mods_PERF001_reference.txt"}, {}, "the modulator reference sheet not written", [] {},
         {"Modulator reference:"}, true},
    };
    const std::string outside = PATHS().simOut + "/outside-the-card.txt";
    for (const Writer& w : writers) {
        for (Swap swap : {Swap::Pulled, Swap::OtherCancelled, Swap::SameCancelled, Swap::Remounted, Swap::Restarted,
                          Swap::Locked, Swap::OtherOverDeadMount}) {
            SCOPED_TRACE(std::string(w.name) + " / " + Name(swap));
            const std::vector<std::string>& files = w.files;
            w.prepare();
            MakeOtherCard(files);
            const std::string card = Enter(swap);
            const auto before = Snapshot(card);
            ASSERT_FALSE(before.empty());
            ClearWarnings();
            G.ClearMessages();
            testing::internal::CaptureStderr();
            w.write();
            rig.Frame();
            const std::string printed = testing::internal::GetCapturedStderr();
            const std::vector<std::string> warned = ProgramLines(printed);
            const auto after = Snapshot(card);
            // The card the program read, or read again by the restart: written as ever.
            if (swap == Swap::Restarted || swap == Swap::Remounted) {
                for (const std::string& rel : files) {
                    auto b = before.find(rel), a = after.find(rel);
                    const bool changed = (b == before.end()) != (a == after.end()) ||
                                         (a != after.end() && a->second != b->second) ||
                                         rel.back() == '/';  // a folder's files are below it
                    EXPECT_TRUE(changed) << rel << " written after the restart";
                }
                for (const std::string& l : warned)
                    EXPECT_EQ(l.find(": the SD card"), std::string::npos) << l;
                EXPECT_FALSE(Told("Saving disabled!"));
                if (!w.written.empty()) {
                    EXPECT_TRUE(ToldBox(w.written)) << "the panel says the files were written" << Boxes();
                }
                EXPECT_NE(before, after);
            } else {
                EXPECT_TRUE(before == after) << "the card is as it was";
                if (swap == Swap::Pulled) {
                    EXPECT_FALSE(fs::exists(PATHS().sdcard)) << "no card folder made where the card was";
                }
                // Each refused write named (or the writer's own refusal said), and nothing twice.
                bool ownRefusal = false;
                int gateRefused = 0;
                for (const std::string& l : warned) {
                    const bool own = *w.ownRefusal && l.find(w.ownRefusal) != std::string::npos;
                    ownRefusal = ownRefusal || own;
                    gateRefused += GateRefusal(l);
                    // One line for each refused write: the gate's, naming the file and why, or
                    // the writer's own refusal before it tried any file; no writer adds a line
                    // of its own after the gate's.
                    EXPECT_TRUE(GateRefusal(l) || own) << "a line besides the refusal's: " << l << "\n" << printed;
                }
                EXPECT_FALSE(ownRefusal && gateRefused > 0) << "the writer's own refusal after the gate's:\n"
                                                             << printed;
                std::vector<std::string> named = w.named;
                if (named.empty())
                    for (const std::string& rel : w.files)
                        named.push_back(rel + " not written");
                for (const std::string& n : named) {
                    bool said = false;
                    for (const std::string& l : warned)
                        said = said || l.find(PATHS().sdcard + "/" + n + ": ") != std::string::npos;
                    EXPECT_TRUE(said || ownRefusal) << n << ":\n" << printed;
                }
                std::map<std::string, int> same;
                for (const std::string& l : warned)
                    EXPECT_EQ(++same[l], 1) << "said twice: " << l;
                // On a card the kernel took as read-only, that is the cause each line gives.
                if (swap == Swap::Locked) {
                    for (const std::string& l : warned)
                        EXPECT_NE(l.find(CardWriteGate::kReadOnly), std::string::npos) << l;
                }
                for (const std::string& rel : files) {
                    int naming = 0;
                    for (const std::string& l : warned)
                        naming += l.find(PATHS().sdcard + "/" + rel) != std::string::npos;
                    EXPECT_LE(naming, 1) << rel << " named on more lines than one:\n" << printed;
                }
                // The panel says so, once for each write the gate refused (and once for a save
                // the player asked for that the writer refused itself), and a refusal is no
                // failed write.
                const int told = gateRefused + (w.asked && ownRefusal ? 1 : 0);
                if (told > 0) {
                    EXPECT_TRUE(Told("Saving disabled!")) << Boxes();
                }
                EXPECT_FALSE(Told("Save failed!")) << Boxes();
                EXPECT_EQ(RefusalBoxes(), told) << "the panel says so once per refused write" << Boxes();
                // ... and says nothing of files written beside it.
                if (!w.written.empty()) {
                    EXPECT_FALSE(ToldBox(w.written)) << "the panel says the files were written" << Boxes();
                }
            }
            // A file outside the card is written whatever card is in.
            ASSERT_TRUE(WriteFileAtomic(outside, Name(swap)));
            std::string back;
            EXPECT_TRUE(ReadWholeFile(outside, back) && back == Name(swap));
            ASSERT_NO_FATAL_FAILURE(Leave(swap));
            rig.Reset();
        }
    }
}

// A blank card put in after the pull is asked about as any card is (the restart prepares it),
// and stays blank meanwhile: the folder the program would have made for itself is named on
// stderr, and the panel shows the card's question alone, after a start on a card that was
// read or on one that could not be used.
TEST_F(CardGateTest, ABlankCardPutInGetsTheQuestionAndStaysBlank)
{
    const struct {
        const char* name;
        bool startUnusable;  // the start's card had its performances folder a file
        const char* why;
    } rows[] = {{"after a start on a card read", false, "the SD card was changed since its files were read"},
                {"after a start on a card that could not be used", true,
                 "the SD card was put in after the start, whose card could not be used"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The folder the blank card comes from; the card pulled for it goes there.
        std::string blank = other;
        if (row.startUnusable) {
            MakeOtherCard({});
            fs::remove_all(other + "/performances");
            std::ofstream(other + "/performances") << "not a folder\n";
            sim.RemoveCard();
            Poll();
            ASSERT_TRUE(sim.InsertCard(other));  // the program's card waits in `other`
            Restart(false);
            rig.Frame(2);
            ASSERT_EQ(HW->sdCardExists.load(), 0) << "a card the program cannot use";
            blank = rig.dir.Sub("blank-card");
        }
        fs::remove_all(blank);
        fs::create_directories(blank);
        sim.RemoveCard();
        Poll();
        ClearWarnings();
        G.ClearMessages();
        // A box on show as the card goes in (the empty slot's); the question ends it, and
        // nothing may come after it.
        Command({"SYSTEM_SetupSDCard"});
        ASSERT_EQ(Boxes(), "\nNo SDCard Present!| +0");
        ASSERT_TRUE(sim.InsertCard(blank));
        Poll();
        rig.Frame(2);
        EXPECT_EQ(Boxes(), "") << "nothing but the question";
        ASSERT_NO_FATAL_FAILURE(Cancel());
        EXPECT_TRUE(fs::is_empty(PATHS().sdcard)) << "nothing made on the blank card";
        EXPECT_NE(LastWarnings().find(PATHS().sdcard + "/performances not created: " + row.why), std::string::npos)
            << LastWarnings();
        ASSERT_NO_FATAL_FAILURE(Leave(Swap::OtherCancelled));
        if (blank != other)
            fs::remove_all(blank);  // the unusable card
        rig.Reset();
    }
}

// A card in the slot whose mount fails is told as the first look tells it, however it went in:
// put back between two looks (the same insertion, its mount gone) or after a pull the program
// saw; never "SDCard Removed", never nothing. What it is told follows mount's words.
TEST_F(CardGateTest, ACardWhoseMountFailsIsToldSoHoweverItWentIn)
{
    const std::string fstab = "mount: " + PATHS().sdcard + ": can't find in /etc/fstab.";
    const struct {
        const char* name;
        bool pullSeen;       // a look between the pull and the insert
        std::string words;   // what the failing mount says; "" for a card without a file system
        const char* shown;
    } rows[] = {
        {"put back between two looks, not set up", false, fstab, "SDCard not mountable|SAVE disabled!"},
        {"put in after a pull seen, not set up", true, fstab, "SDCard not mountable|SAVE disabled!"},
        {"put back between two looks, no file system", false, "", "SDCard not proper |FAT32 SAVE disabled!"},
        {"put in after a pull seen, no file system", true, "", "SDCard not proper |FAT32 SAVE disabled!"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        G.ClearMessages();
        sim.RemoveCard();
        if (row.pullSeen) {
            Poll();
            EXPECT_EQ(rig.Shown(), "SDCard Removed|SAVE disabled!");
            G.ClearMessages();
        }
        sim.FailCardCommand("mount", row.words);
        sim.InsertCard();
        Poll();
        EXPECT_EQ(HW->sdCardExists.load(), 0);
        EXPECT_EQ(rig.Shown(), row.shown) << Boxes();
        EXPECT_TRUE(rig.Question().empty());
        ASSERT_NO_FATAL_FAILURE(MountedAgain());
        rig.Reset();
    }
}

// The card's mount undone by the system while the card stayed in, and a writer before the
// program's next look: the writer has the card mounted again and writes onto the card; where
// the card does not mount, the write is refused as the card not mounted, on stderr and on the
// panel, and nothing is made at the card folder.
TEST_F(CardGateTest, AWriterFindingTheCardsMountGoneHasItMountedFirst)
{
    const std::string file = PATHS().sdcard + "/performances/PERF001/config/written.txt";
    for (const bool mounts : {true, false}) {
        SCOPED_TRACE(mounts ? "the card mounts" : "the card does not mount");
        G.ClearMessages();
        if (!mounts)
            sim.FailCardCommand("mount");
        sim.SystemUnmountsCard();
        ClearWarnings();
        sim.ClearCommandLog();
        bool refused = false;
        EXPECT_EQ(WriteFileAtomic(file, "x\n", &refused), mounts);
        EXPECT_EQ(refused, !mounts);
        const std::vector<std::string> log = sim.CommandLog();
        EXPECT_EQ(std::count(log.begin(), log.end(), "sudo mount " + PATHS().sdcard), 1) << "mounted first, once";
        EXPECT_EQ(sim.IsCardMounted(), mounts);
        rig.Frame(2);
        if (mounts) {
            std::string back;
            EXPECT_TRUE(ReadWholeFile(file, back) && back == "x\n");
            EXPECT_EQ(rig.Shown(), "");
            fs::remove(file);
            continue;
        }
        EXPECT_NE(LastWarnings().find(file + " not written: the SD card is not mounted"), std::string::npos)
            << LastWarnings();
        EXPECT_EQ(rig.Shown(), "SDCard not mounted|Not saved!") << Boxes();
        EXPECT_FALSE(fs::exists(PATHS().sdcard + "/performances")) << "nothing made at the card folder";
        ASSERT_NO_FATAL_FAILURE(MountedAgain());
        rig.Reset();
    }
}

// The simulated card's mount gone in the midst of a write: undone by the system after the gate
// let it through, with the card mounted again before the write looks at what it made; taken
// away after the write (a lazy unmount, which a file held open does not stop); or taken away
// after the written file was checked, before its rename. The write stays in the folder it
// opened: nothing it makes is ever off the card, not even for a moment (in the bare mount point,
// or hidden under the card mounted over it). Where it made its file off the card or before the
// check, nothing of it is left anywhere, a line names the file, the panel says why, and nothing
// is called saved; a file checked on the card is renamed on the card, whatever its folder's path
// shows by then, and is there once the card is mounted again.
TEST_F(CardGateTest, AWriteWhoseMountGoesMidwayLeavesNoFileAnywhere)
{
    const std::string file = PATHS().sdcard + "/written.txt";
    const auto bareMountPoint = [] { fs::create_directories(PATHS().sdcard); };
    const struct {
        const char* name;
        std::map<WriteStep, std::function<void()>> at;
        bool saved;
    } cases[] = {
        // The card folder is then the bare mount point, a folder of the system's disk.
        {"gone after the gate, back before the check",
         {{WriteStep::Passed,
           [&] {
               sim.SystemUnmountsCard();
               bareMountPoint();
           }},
          {WriteStep::Written, [this] { sim.MountCard(); }}},
         false},
        {"gone after the write", {{WriteStep::Written, [this] { sim.UnmountCardLazy(); }}}, false},
        {"gone after the check, before the rename",
         {{WriteStep::Checked,
           [&] {
               sim.UnmountCardLazy();
               bareMountPoint();
           }}},
         true},
    };
    // What of the write is found off the card's contents (the card folder while the card is
    // mounted, else where its contents wait).
    const auto offTheCard = [this] {
        const fs::path card = sim.IsCardMounted() ? PATHS().sdcard : sim.EjectedPath();
        std::vector<std::string> found;
        for (const auto& e : fs::recursive_directory_iterator(rig.dir.path))
            if (e.path().filename().string().rfind("written.txt", 0) == 0 &&
                fs::relative(e.path(), card).string().rfind("..", 0) == 0)
                found.push_back(e.path().string());
        return found;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        G.ClearMessages();
        ClearWarnings();
        bool refused = false;
        bool written = false;
        std::vector<std::string> strays;
        std::vector<WriteStep> acted;
        {
            const ActAtWriteSteps act([&](WriteStep step, const std::string&) {
                for (const std::string& f : offTheCard())
                    strays.push_back(f);
                const auto action = c.at.find(step);
                if (action == c.at.end())
                    return;
                action->second();
                acted.push_back(step);
            });
            written = WriteFileAtomic(file, "x\n", &refused);
        }
        for (const std::string& f : offTheCard())
            strays.push_back(f);
        EXPECT_TRUE(!acted.empty() && acted.front() == c.at.begin()->first) << "the mount moved at the first step";
        EXPECT_EQ(strays, std::vector<std::string>{}) << "nothing of the write off the card at any step";
        EXPECT_EQ(written, c.saved);
        EXPECT_EQ(refused, !c.saved);
        EXPECT_EQ(LastWarnings().find(file + " not written: the SD card is not mounted") != std::string::npos,
                  !c.saved)
            << LastWarnings();
        rig.Frame(2);
        EXPECT_EQ(rig.Shown(), c.saved ? "" : "SDCard not mounted|Not saved!") << Boxes();
        ASSERT_NO_FATAL_FAILURE(MountedAgain());
        std::vector<std::string> left;
        for (const auto& e : fs::recursive_directory_iterator(rig.dir.path))
            if (e.path().filename().string().rfind("written.txt", 0) == 0)
                left.push_back(e.path().string());
        EXPECT_EQ(left, c.saved ? std::vector<std::string>{file} : std::vector<std::string>{})
            << "nothing left in the bare mount point, the card's file alone where saved";
        std::string back;
        EXPECT_EQ(ReadWholeFile(file, back) && back == "x\n", c.saved);
        fs::remove(file);
        rig.Reset();
    }
}

// The card's mount lost before a writer that keeps an unreadable file aside, or in the midst of
// its save: undone by the system before the writer or right after the gate let its look go
// ahead, the card pulled and put back in that instant, or the mount taken away after the new
// file was checked, before its rename. The look is made on the card, its mount made sure first,
// through the folder it opened there: the card's unreadable file is kept aside as
// "<file>.broken", said on stderr, and never written over (at the bare mount point there is no
// file to keep); the new file is on the card.
TEST_F(CardGateTest, AWriterKeepingAnUnreadableFileAsideLooksForItOnTheCard)
{
    const std::string unreadable = "<f name=";
    const struct {
        const char* name;
        std::string file;  // card-relative
        std::function<void()> write;
    } writers[] = {
        {"user settings (DISPLAY_ResetMapping)", Config("user_settings"), [] { Command({"DISPLAY_ResetMapping"}); }},
        {"captured LFO/ENV/MATH set", Config("user_mod_modulators"),
         [] { Command({"MODSRC_Save_LEMSet_Callback"}); }},
        {"captured modulator set of the node set", Config("user_modulators"),
         [] { Command({"MODSRC_Save_ModSet_Callback"}); }},
        {"node hide list (HIDE/NODE, BACK)", Config("node_hide"),
         [] { Command({"STATE_NodeSet", "NSET_Hide", "HIDE_Node", "HIDEN_Hide", "HIDEN_Back"}); }},
        {"performance settings (PERF page, SAVE PERF)", Config("perf_preset"),
         [] { Command({"STATE_Perf", "PERF_SaveLoad"}); }},
    };
    // Where the card's mount goes: before the writer, or at a step of the writer's file (once).
    const struct {
        const char* name;
        std::optional<WriteStep> at;  // none: before the writer
        std::function<void()> act;
    } moments[] = {
        {"the mount undone before the writer", std::nullopt, [this] { sim.SystemUnmountsCard(); }},
        {"the mount undone right after the gate, before the look", WriteStep::Begun,
         [this] { sim.SystemUnmountsCard(); }},
        {"the card pulled and put back right after the gate, before the look", WriteStep::Begun,
         [this] {
             sim.RemoveCard();
             sim.InsertCard();
         }},
        {"the mount taken away after the check, before the rename", WriteStep::Checked,
         [this] { sim.UnmountCardLazy(); }},
    };
    for (const auto& m : moments) {
        for (const auto& w : writers) {
            SCOPED_TRACE(std::string(w.name) + " / " + m.name);
            const std::string file = PATHS().sdcard + "/" + w.file;
            std::ofstream(file) << unreadable;
            bool acted = false, gone = false;
            const auto act = [&] {
                m.act();
                acted = true;
                gone = !sim.IsCardMounted();
            };
            if (!m.at)
                act();
            testing::internal::CaptureStderr();
            {
                const ActAtWriteSteps steps([&](WriteStep step, const std::string& path) {
                    if (m.at == step && path == file && !acted)
                        act();
                });
                w.write();
            }
            const std::string printed = testing::internal::GetCapturedStderr();
            EXPECT_TRUE(acted && gone) << "the card's mount went";
            ASSERT_NO_FATAL_FAILURE(MountedAgain());
            std::string kept, now;
            EXPECT_TRUE(ReadWholeFile(file + ".broken", kept) && kept == unreadable) << printed;
            EXPECT_TRUE(ReadWholeFile(file, now) && now != unreadable) << "written anew";
            EXPECT_NE(printed.find(file + " could not be read; kept as " + file + ".broken"), std::string::npos)
                << printed;
            fs::remove(file + ".broken");
            rig.Reset();
        }
    }
}

// A card put in, the same one back or another, whose performances folder is there needs no
// change: nothing is refused, so nothing is said (the journal names only writes that were
// wanted and held back).
TEST_F(CardGateTest, ACardPutInWithItsFoldersHasNoRefusalSaid)
{
    MakeOtherCard({});
    ClearWarnings();
    sim.RemoveCard();
    Poll();
    sim.InsertCard();
    Poll();
    ASSERT_NO_FATAL_FAILURE(Cancel());
    Poll();  // the card seen again after the answer, as the next look at the slot sees it
    sim.RemoveCard();
    Poll();
    ASSERT_TRUE(sim.InsertCard(other));
    Poll();
    ASSERT_NO_FATAL_FAILURE(Cancel());
    EXPECT_EQ(LastWarnings().find(PATHS().sdcard), std::string::npos) << LastWarnings();
    ASSERT_NO_FATAL_FAILURE(Leave(Swap::OtherCancelled));
}

// A format the player confirmed on a card the program cannot use is one act on that card:
// erased, laid out, its version file written and the restart question asked, also where the
// program's own files may not be written there (saving disabled, another card than the one
// read). The menu's hooks and its look at the slot are those of the running program: the look
// the simulator runs between the format's unmount and its mkdosfs mounts nothing, as the
// format's unmount is the card check's, which then holds the card's mount off. The format's own
// mount is a mount like any: where the system undoes it as it is made, it is made again and the
// card laid out all the same, and once the format has mounted the card, the hold-off is over:
// the system unmounting the card then, the next look mounts it again.
TEST_F(CardGateTest, AConfirmedFormatLaysOutTheCardItErased)
{
    enum class Unusable { ReadAtStart, OtherCancelled, SameCancelled };
    enum class System { LeavesTheMount, UndoesTheFormatsMount, UnmountsTheCardAfter };
    const struct {
        Unusable card;
        const char* name;
        System system = System::LeavesTheMount;
    } rows[] = {{Unusable::ReadAtStart, "the card read at start"},
                {Unusable::OtherCancelled, "another card put in, Cancel"},
                {Unusable::SameCancelled, "the card read at start put back, Cancel"},
                {Unusable::ReadAtStart, "the system undoes the format's own mount", System::UndoesTheFormatsMount},
                {Unusable::ReadAtStart, "the system unmounts the card after the format", System::UnmountsTheCardAfter}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A laid-out card whose performances folder is a file.
        MakeOtherCard({});
        fs::remove_all(other + "/performances");
        std::ofstream(other + "/performances") << "not a folder\n";
        sim.RemoveCard();
        Poll();
        ASSERT_TRUE(sim.InsertCard(other));
        if (row.card == Unusable::OtherCancelled) {
            Poll();
            ASSERT_NO_FATAL_FAILURE(Cancel());
        } else {
            Restart();
            rig.Frame(2);
            if (row.card == Unusable::SameCancelled) {
                sim.RemoveCard();
                Poll();
                sim.InsertCard();
                Poll();
                ASSERT_NO_FATAL_FAILURE(Cancel());
            }
        }
        ASSERT_EQ(HW->sdCardExists.load(), 0) << "a card the program cannot use";
        ClearWarnings();
        G.ClearMessages();

        rig.Call("SYSTEM_FormatSDCard");
        rig.Frame();
        ASSERT_EQ(rig.Question(),
                  (std::vector<std::string>{"Format the SDCard?", "Everything on the card", "will be lost!"}));
        sim.ClearCommandLog();
        std::vector<std::string> want = {"sudo umount -l", "(the program looks at the slot)",
                                         "sudo mkdosfs -I -n LUMAGEN_SD", "sudo mount"};
        if (row.system == System::UndoesTheFormatsMount) {
            sim.SystemUnmountsCard(true);
            want.push_back("sudo mount");
        }
        rig.Key(4);  // FORMAT
        std::vector<std::string> commands;  // the card commands and the looks, in order
        for (const std::string& line : sim.CommandLog())
            if (line.rfind("sudo ", 0) == 0 || line.rfind("(", 0) == 0)
                commands.push_back(line.substr(0, line.find(" /")));
        EXPECT_EQ(commands, want) << "no mount between the format's unmount and its mkdosfs";
        EXPECT_TRUE(Told("Format & Dirs Created!")) << Boxes();
        for (const char* refused :
             {"Saving disabled!", "Save failed!", "SDCard format", "SDCard format failed!", "SDCard erased, but"})
            EXPECT_FALSE(Told(refused)) << refused << Boxes();
        EXPECT_EQ(LastWarnings(), "");
        for (const std::string& f : StandardCardFolders())
            EXPECT_TRUE(fs::is_directory(PATHS().onCard(f))) << f;
        std::string version;
        EXPECT_TRUE(ReadWholeFile(PATHS().onCard("/version"), version));
        EXPECT_EQ(version, std::string("\x03\0\0\0\0\0\0\0", 8));
        if (row.system == System::UnmountsTheCardAfter) {
            sim.SystemUnmountsCard();
            ASSERT_FALSE(sim.IsCardMounted());
            Poll();
            EXPECT_TRUE(sim.IsCardMounted()) << "the next look mounts the card again";
            EXPECT_TRUE(fs::is_directory(PATHS().onCard("/performances")));
        }
        rig.Frame(2);
        ASSERT_NO_FATAL_FAILURE(Cancel()) << "the restart question";
        ASSERT_NO_FATAL_FAILURE(Leave(Swap::OtherCancelled));
        rig.Reset();
    }
}

// A FORMAT answered after the card in the slot changed, before the card poll saw the change
// (no "SDCard Inserted" question yet): the card the question was asked about was pulled and a
// camera's card put in (at once, or some frames later), the same card put back (another
// insertion all the same: a look saw the slot empty, or a file held open on it kept its mount,
// so the card came back under another device number), or a camera's card put in for a card
// that did not mount. The card
// now in is not touched (no mount, no mkdosfs: the photo stays), the question closes, the
// panel says the card changed and the format must be asked again, and stderr says so once.
// The card moves through the sim script's card actions, the answer through the panel's key.
TEST_F(CardGateTest, AFormatAnsweredAfterTheCardChangedTouchesNoCard)
{
    const std::string camera = rig.dir.Sub("camera-card");
    const auto script = [](const std::string& lines) {
        SIMSCRIPT().Clear();
        ASSERT_EQ(SIMSCRIPT().Parse(lines, "test"), 0);
        SIMSCRIPT().RunFrame(0);
        SIMSCRIPT().Clear();
    };
    const struct {
        const char* name;
        bool didNotMount;   // the card asked about did not mount (mount's words: no file system)
        bool sameCardBack;  // the same card put back (a file on it held open, so its mount stays
                            // dead and the card back gets another number), else the camera's
        int frames;         // main-loop passes and menu frames between the insertion and FORMAT
        bool lookBetween = false;  // a look at the card between the pull and the insert
    } rows[] = {
        {"a camera's card put in, FORMAT at once", false, false, 0},
        {"a camera's card put in, FORMAT 8 frames later", false, false, 8},
        {"the same card put back", false, true, 1},
        {"a camera's card put in for a card that did not mount", true, false, 4},
        {"a camera's card put in after a look, FORMAT at once", false, false, 0, true},
        {"the same card put back after a look", false, true, 1, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A laid-out card whose performances folder is a file, in the slot; the camera's card
        // out of it.
        MakeOtherCard({});
        fs::remove_all(other + "/performances");
        std::ofstream(other + "/performances") << "not a folder\n";
        fs::remove_all(camera);
        fs::create_directories(camera + "/DCIM");
        std::ofstream(camera + "/DCIM/IMG_0001.JPG", std::ios::binary) << "\xff\xd8 a photo";
        ASSERT_NO_FATAL_FAILURE(script("0 card remove\n"));
        Poll();
        if (row.didNotMount) {
            ASSERT_NO_FATAL_FAILURE(script("0 card fail mount\n"));
        }
        ASSERT_NO_FATAL_FAILURE(script("0 card insert " + other + "\n"));
        Poll();
        if (!rig.Question().empty()) {
            ASSERT_NO_FATAL_FAILURE(Cancel());  // the poll's question about the card put in
        }
        ASSERT_EQ(HW->sdCardExists.load(), 0) << "a card the program cannot use";
        G.ClearMessages();

        rig.Call("SYSTEM_FormatSDCard");
        rig.Frame();
        ASSERT_EQ(rig.Question(),
                  (std::vector<std::string>{"Format the SDCard?", "Everything on the card", "will be lost!"}));
        const std::string pull = std::string(row.didNotMount ? "0 card work\n" : "") +
                                 (row.sameCardBack ? "0 card busy\n" : "") + "0 card remove\n";
        const std::string insert = "0 card insert" + (row.sameCardBack ? std::string() : " " + camera) + "\n";
        if (row.lookBetween) {
            ASSERT_NO_FATAL_FAILURE(script(pull));
            EXPECT_EQ(SDCardExists(), 0);
            ASSERT_NO_FATAL_FAILURE(script(insert));
        } else {
            ASSERT_NO_FATAL_FAILURE(script(pull + insert));
        }
        rig.Main(row.frames);
        rig.Frame(row.frames);
        const auto inSlot = Snapshot(sim.EjectedPath());
        ASSERT_FALSE(inSlot.empty()) << "the card put in waits, not mounted";
        sim.ClearCommandLog();
        testing::internal::CaptureStderr();
        rig.Key(4);  // FORMAT
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(rig.Question().empty()) << "the question closed";
        EXPECT_EQ(Box("SDCard changed!"),
                  (std::vector<std::string>{"SDCard changed!", "Not formatted:", "ask to format again"}))
            << Boxes();
        for (const std::string& line : sim.CommandLog())
            EXPECT_EQ(line.rfind("sudo ", 0), std::string::npos) << "the card was touched: " << line;
        EXPECT_TRUE(Snapshot(sim.EjectedPath()) == inSlot) << "the card now in is as it was";
        EXPECT_FALSE(sim.CardFolderMountsSeen().own) << "not mounted";
        const std::vector<std::string> lines = ProgramLines(err);
        ASSERT_EQ(lines.size(), 1u) << err;
        EXPECT_EQ(lines[0], "the SD card " + PATHS().sdBlockDevice +
                                " was not formatted: the card in the slot is not the one the format's question was "
                                "asked about; ask for the format again");
        ASSERT_NO_FATAL_FAILURE(Leave(Swap::OtherCancelled));
        fs::remove_all(camera);
        rig.Reset();
    }
}

// Which paths the gate holds: the card root and what is below it, also through a link or a
// "..", never a folder beside it whose name starts the same (the simulator keeps a pulled
// card in "<card>.ejected") nor anything else outside.
TEST(CardWriteGateTest, OnlyPathsOnTheCardAreHeld)
{
    TempDir t("lumagen-cardgate");
    t.PointPaths(true);
    fs::create_directories(t.Sub("sdcard/config"));
    fs::create_directories(t.Sub("sdcard.ejected"));
    fs::create_directory_symlink(t.Sub("sdcard/config"), t.Sub("into-card"));
    const uint64_t before = PLATFORM().CardInsertion();
    CardWriteGate::CardRead(before + 1);  // the card in the slot is not the one read
    struct Case {
        std::string path;
        bool held;
    } cases[] = {{t.Sub("sdcard"), true},
                 {t.Sub("sdcard/config/user_settings.xml"), true},
                 {t.Sub("sdcard//config/../config/x.xml"), true},
                 {t.Sub("base/../sdcard/x.xml"), true},
                 {t.Sub("into-card/user_settings.xml"), true},
                 {t.Sub("sdcard.ejected/x.xml"), false},
                 {t.Sub("sdcard2/x.xml"), false},
                 {t.Sub("sim_out/frame"), false},
                 {"/tmp/lumagen-not-a-card.txt", false},
                 {"", false}};
    for (const Case& c : cases) {
        EXPECT_EQ(CardWriteGate::UnderCard(c.path), c.held) << c.path;
        EXPECT_EQ(CardWriteGate::Refusal(c.path).empty(), !c.held) << c.path;
    }
    EXPECT_EQ(CardWriteGate::Refusal(t.Sub("sdcard/x.xml")), "the SD card was changed since its files were read");
    ClearWarnings();
    EXPECT_FALSE(WriteFileAtomic(t.Sub("sdcard/config/x.xml"), "x"));
    EXPECT_FALSE(fs::exists(t.Sub("sdcard/config/x.xml")));
    EXPECT_NE(LastWarnings().find(t.Sub("sdcard/config/x.xml") + " not written: the SD card was changed"),
              std::string::npos)
        << LastWarnings();
    EXPECT_TRUE(WriteFileAtomic(t.Sub("sdcard.ejected/x.xml"), "x"));
    CardWriteGate::CardRead(before);
    EXPECT_TRUE(WriteFileAtomic(t.Sub("sdcard/config/x.xml"), "x")) << "the card read is in";
}

// What the gate answers for a change on the card: by the card read at start, the card in the
// slot, a format under way (on the writing thread, or on another while this one writes) and
// whether saving is disabled. A format answers for the card it erased alone, and for its own
// thread alone; its own refusals are not shown on the panel one by one.
TEST(CardWriteGateTest, AnswersForTheCardReadOrTheCardBeingFormatted)
{
    TempDir t("lumagen-cardgate");
    t.PointPaths(true);
    SimPlatform& sim = *SimPlatformOrNull();
    const std::string file = t.Sub("sdcard/config/x.xml");
    // ACardNotUsed: another card, which the start could not use (it read none of its files).
    enum class Read { TheCardIn, AnotherCard, ACardNotUsed, NoCard };
    enum class Format { None, OnThisThread, OnAnotherThread };
    // After the format began. Swapped: a look saw the slot empty between the pull and the
    // insert; SwappedUnseen: none did, and a file held open on the card kept its mount, so the
    // card came back under another device number.
    enum class Slot { Kept, Pulled, Swapped, SwappedUnseen };
    const std::string changed = "the SD card was changed since its files were read";
    const struct {
        const char* name;
        Read read;
        Format format;
        Slot slot;
        bool savingDisabled;
        std::string why;
    } cases[] = {
        {"the card read", Read::TheCardIn, Format::None, Slot::Kept, false, ""},
        {"the card read, saving disabled", Read::TheCardIn, Format::None, Slot::Kept, true, "saving is disabled"},
        {"the card read pulled", Read::TheCardIn, Format::None, Slot::Pulled, false, "no SD card"},
        {"the card read pulled and put back", Read::TheCardIn, Format::None, Slot::Swapped, false, changed},
        {"the card read pulled and put back unseen", Read::TheCardIn, Format::None, Slot::SwappedUnseen, false,
         changed},
        {"a card put in after a start without one", Read::NoCard, Format::None, Slot::Kept, false,
         "the SD card was put in after the start"},
        {"a card put in after a start on one it could not use", Read::ACardNotUsed, Format::None, Slot::Kept, false,
         "the SD card was put in after the start, whose card could not be used"},
        {"formatting another card than the one read", Read::AnotherCard, Format::OnThisThread, Slot::Kept, false, ""},
        {"formatting, saving disabled", Read::AnotherCard, Format::OnThisThread, Slot::Kept, true, ""},
        {"formatting after a start without a card", Read::NoCard, Format::OnThisThread, Slot::Kept, true, ""},
        {"the card pulled during its format", Read::AnotherCard, Format::OnThisThread, Slot::Pulled, false,
         "no SD card"},
        {"the card changed during its format", Read::AnotherCard, Format::OnThisThread, Slot::Swapped, false,
         "the SD card was changed during its format"},
        {"the card changed unseen during its format", Read::AnotherCard, Format::OnThisThread, Slot::SwappedUnseen,
         false, "the SD card was changed during its format"},
        {"another thread's write during a format", Read::AnotherCard, Format::OnAnotherThread, Slot::Kept, false,
         changed},
        {"another thread's write during a format of the card read, saving disabled", Read::TheCardIn,
         Format::OnAnotherThread, Slot::Kept, true, "saving is disabled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t in = PLATFORM().CardInsertion();
        ASSERT_NE(in, 0u);
        CardWriteGate::CardRead(c.read == Read::TheCardIn ? in : c.read == Read::NoCard ? 0 : in + 1000,
                                c.read != Read::ACardNotUsed);
        CardWriteGate::SetSavingDisabledQuery([disabled = c.savingDisabled] { return disabled; });
        // Another thread's format stays open until this thread has asked.
        std::promise<void> opened, asked;
        std::thread formatter;
        std::optional<CardWriteGate::Format> format;
        if (c.format == Format::OnThisThread) {
            format.emplace(in);
        } else if (c.format == Format::OnAnotherThread) {
            formatter = std::thread([&opened, &asked, in] {
                const CardWriteGate::Format other(in);
                opened.set_value();
                asked.get_future().wait();
            });
            opened.get_future().wait();
        }
        if (c.slot == Slot::SwappedUnseen)
            sim.MarkCardBusy();
        if (c.slot != Slot::Kept)
            sim.RemoveCard();
        if (c.slot == Slot::Swapped)
            EXPECT_EQ(sim.CardInsertion(), 0u);
        if (c.slot == Slot::Swapped || c.slot == Slot::SwappedUnseen)
            sim.InsertCard();
        EXPECT_EQ(CardWriteGate::Refusal(file), c.why);
        // The panel is told of each refusal but a format's own, which the format tells once.
        int told = 0;
        CardWriteGate::SetRefusalListener([&told](const CardWriteGate::Refused&) { ++told; });
        EXPECT_EQ(CardWriteGate::Pass(file), c.why.empty());
        EXPECT_EQ(told, !c.why.empty() && c.format != Format::OnThisThread ? 1 : 0);
        CardWriteGate::SetRefusalListener(nullptr);
        if (formatter.joinable()) {
            asked.set_value();
            formatter.join();
        }
        if (format) {
            format.reset();
            EXPECT_NE(CardWriteGate::Refusal(file), "") << "the format's scope has ended";
        }
        // The card in the slot, mounted, for the next row.
        if (c.slot == Slot::SwappedUnseen)
            sim.RemoveCard();
        if (c.slot == Slot::Pulled || c.slot == Slot::SwappedUnseen) {
            sim.UnmountCardLazy();
            sim.InsertCard();
        }
        ASSERT_TRUE(sim.MountCard());
    }
    CardWriteGate::CardRead(PLATFORM().CardInsertion());
    G.WatchCardWrites();  // the running menu's hooks again
}
