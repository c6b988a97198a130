// The performance catalogue and the card writes of the preset system: choosing, switching and
// creating performances, saving and deleting presets in a safe order (a failure at any write,
// rename or removal leaves an index whose files exist and parse), the performance's own
// configuration files, and the SAVE and PERF menu calls. Runs on a temporary card.
#include "support/BuildPaths.h"
#include "core/EventSystem.h"
#include "core/FileManager.h"
#include "core/Utils.h"
#include "platform/CardWriteGate.h"
#include "platform/Log.h"
#include "platform/Platform.h"
#include "platform/sim/SimPlatform.h"
#include "presets/CardFiles.h"
#include "presets/PerformanceFolders.h"
#include "presets/PresetSystem.h"
#include "ui/GUI.h"
#include "support/RefusingFolder.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const char* const kFileReference =
    "<?xml version=\"1.0\"?>\n"
    "<f type=\"performances\" location=\"[SDCARD]/performances\"/>\n"
    "<f type=\"user_eventmap\" location=\"[SDCARD]/performances/[PERF]/config/user_eventmap.xml\"/>\n"
    "<f type=\"user_macros\" location=\"[SDCARD]/performances/[PERF]/config/user_default_macros.xml\"/>\n"
    "<f type=\"user_modmat\" location=\"[SDCARD]/performances/[PERF]/config/user_modmat.xml\"/>\n"
    "<f type=\"perf_filter\" location=\"[SDCARD]/performances/[PERF]/config/perf_filter.xml\"/>\n"
    "<f type=\"perf_preset\" location=\"[SDCARD]/performances/[PERF]/config/perf_preset.xml\"/>\n";

const char* const kNewIndex = "<?xml version=\"1.0\"?>\n<metadata>\n</metadata>\n\n";

// Every file below `folder`, relative, with its content.
std::map<std::string, std::string> Tree(const std::string& folder)
{
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file()) {
            std::ifstream in(it->path());
            out[fs::relative(it->path(), folder).string()] =
                std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    return out;
}

}  // namespace

class PerformanceCard : public ::testing::Test {
protected:
    TempDir dir{"lumagen-perfcard"};
    FileManager fm;
    EventSystem events;
    std::string root;

    void SetUp() override
    {
        ASSERT_NE(SimPlatformOrNull(), nullptr) << "tests run on the simulated platform";
        SimPlatformOrNull()->Reset();
        ResetSDCardState();
        dir.PointPaths(true);
        root = dir.Sub("sdcard/performances");
        fs::create_directories(root);
        dir.Write("base/config/file_reference.xml", kFileReference);
        ASSERT_TRUE(fm.LoadFileConfig("[BASE]/config/file_reference.xml"));
        ASSERT_TRUE(events.LoadSystemSettings(std::string(LUMAGEN_BUNDLED_BASE) + "/config/system_settings.xml"));
        CardFiles::faultHook = nullptr;
        ClearWarnings();
    }
    void TearDown() override
    {
        CardFiles::faultHook = nullptr;
        CardWriteGate::Reset();
        SimPlatformOrNull()->Reset();
        ResetSDCardState();
    }
    std::unique_ptr<PresetSystem> Open(const std::string& perf, std::string* out = nullptr)
    {
        testing::internal::CaptureStdout();
        auto ps = std::make_unique<PresetSystem>(perf, root, nullptr, &fm, nullptr, &events);
        const std::string printed = testing::internal::GetCapturedStdout();
        if (out)
            *out = printed;
        return ps;
    }
    std::string Perf(const std::string& perf, const std::string& file = std::string()) const
    {
        return "sdcard/performances/" + perf + (file.empty() ? "" : "/" + file);
    }
    // A performance whose index names `slots` in order, each with a preset file ("" empty).
    void MakePerf(const std::string& perf, const std::vector<std::string>& slots)
    {
        std::string index = "<?xml version=\"1.0\"?>\n<metadata/>\n";
        for (const std::string& s : slots) {
            index += "<p name=\"" + s + "\"/>\n";
            if (!s.empty() && s.find('/') == std::string::npos)
                dir.Write(Perf(perf, s + ".xml"), "<?xml version=\"1.0\"?>\n<preset name=\"" + s + "\"/>\n");
        }
        dir.Write(Perf(perf, "performance.xml"), index);
    }
    std::vector<std::string> IndexNames(const std::string& perf) const
    {
        pugi::xml_document doc;
        EXPECT_TRUE(doc.load_file(dir.Sub(Perf(perf, "performance.xml")).c_str()));
        std::vector<std::string> names;
        for (pugi::xml_node p : doc.children("p"))
            names.push_back(p.attribute("name").as_string());
        return names;
    }
    // Every stem the index names has a file that parses.
    void ExpectConsistent(const std::string& perf, const std::string& context) const
    {
        for (const std::string& stem : IndexNames(perf)) {
            if (stem.empty())
                continue;
            pugi::xml_document doc;
            EXPECT_TRUE(doc.load_file(dir.Sub(Perf(perf, stem + ".xml")).c_str())) << context << ": " << stem;
        }
    }
    static std::vector<std::string> Slots(const Performance& P)
    {
        std::vector<std::string> names;
        for (int i = 0; i < P.PresetCount(); ++i)
            names.push_back(P.PresetName(i));
        return names;
    }
};

// ------------------------------------------------------------------ the catalogue

TEST_F(PerformanceCard, CatalogueListsPerformanceFoldersInNameOrder)
{
    for (const char* d : {"PERF002", "PERF001", "PERF", "PERF.old", "PERFORMANCE", ".PERF9", "perf003"})
        fs::create_directories(dir.Sub(Perf(d)));
    dir.Write(Perf("PERF7"), "a file, not a folder");
    MakePerf("PERF001", {});
    MakePerf("PERF002", {});
    std::string printed;
    auto ps = Open("PERF003", &printed);
    EXPECT_EQ(ps->PerformanceNames(), (std::vector<std::string>{"PERF001", "PERF002", "PERFORMANCE"}));
    EXPECT_EQ(printed, "INFO: PERF001\n");
    EXPECT_EQ(ps->P->name, "PERF001");
    EXPECT_EQ(fm.perfName.operator std::string(), "PERF001");

    // The requested one when it is listed.
    EXPECT_EQ(Open("PERF002", &printed)->P->name, "PERF002");
    EXPECT_EQ(printed, "INFO: PERF002\n");
}

TEST_F(PerformanceCard, NewPerformancesTakeTheFirstNumberWithoutIndex)
{
    for (const char* p : {"PERF001", "PERF002", "PERF003", "PERF004"})
        MakePerf(p, {});
    fs::create_directories(dir.Sub(Perf("PERF005")));  // a folder without index is reused
    auto ps = Open("PERF001");
    EXPECT_EQ(ps->GenPerformanceName(), "PERF005");
    EXPECT_EQ(ps->NewPerformance(), "PERF005");
    EXPECT_EQ(dir.Read(Perf("PERF005", "performance.xml")), kNewIndex);
    for (const char* sub : {"images", "font", "text", "clips", "config"})
        EXPECT_TRUE(fs::is_directory(dir.Sub(Perf("PERF005", sub)))) << sub;
    EXPECT_EQ(ps->NewPerformance(), "PERF006");
    const auto names = ps->PerformanceNames();
    EXPECT_EQ(names.size(), 6u);
    EXPECT_EQ(names.back(), "PERF006");
    EXPECT_EQ(ps->P->name, "PERF001");  // the open performance stays

    // A new performance's index opens as 64 empty slots.
    ps->LoadPerformance("PERF006");
    EXPECT_EQ(ps->P->PresetCount(), 64);
    EXPECT_EQ(ps->P->PresetName(0), "");

    // A file where the next performance's folder goes takes that name: the performance takes
    // the next one, and the file stays as it is.
    dir.Write(Perf("PERF007"), "not a folder\n");
    EXPECT_EQ(ps->NewPerformance(), "PERF008");
    EXPECT_EQ(dir.Read(Perf("PERF007")), "not a folder\n");
    EXPECT_EQ(dir.Read(Perf("PERF008", "performance.xml")), kNewIndex);

    // A folder that cannot be made is named with the cause its making met: here a file where
    // a sub-folder of a folder without index goes, the folder taken again under its name.
    dir.Write(Perf("PERF009", "config"), "not a folder\n");
    ClearWarnings();
    EXPECT_EQ(ps->NewPerformance(), "");
    EXPECT_NE(LastWarnings().find("cannot create the performance folder " + dir.Sub(Perf("PERF009", "config")) +
                                  " (File exists); no new performance"),
              std::string::npos)
        << LastWarnings();
    fs::remove_all(dir.Sub(Perf("PERF009")));

    // A failed index write: no new performance.
    CardFiles::faultHook = [](const std::string& op, const std::string&) { return op != "write"; };
    EXPECT_EQ(ps->NewPerformance(), "");
    EXPECT_NE(LastWarnings().find("no new performance"), std::string::npos);
    EXPECT_EQ(ps->PerformanceNames().size(), 7u);
}

// A search for a free name meets a name the system cannot look up: the catalogue folder that
// cannot be searched (its user left out, a failing card answering with I/O errors), a
// performance folder whose index cannot be looked up, a performance folder that cannot be
// listed for a new preset's stem. Such a name is neither free nor a reason to go on: the search
// ends, nothing is made, and one line names the path and gives the system's words.
TEST_F(PerformanceCard, SearchesForAFreeNameEndWhereANameCannotBeLookedUp)
{
    struct Case {
        const char* name;
        std::string refusing;  // the folder that refuses, in the catalogue ("" the catalogue itself)
        // What it gave ("" for nothing made) and said.
        std::function<std::string(PresetSystem&, std::string* said)> act;
        std::string says;  // the words' start, "<path>" standing for the folder that refuses
    };
    const auto newPerformance = [](PresetSystem& ps, std::string* said) {
        const std::string made = ps.NewPerformance();
        *said = LastWarnings();
        return made;
    };
    const std::vector<Case> cases = {
        // The card check takes such a card for one it cannot use; the search itself ends too.
        {"the next performance's name, the catalogue refusing", "",
         [](PresetSystem& ps, std::string* said) { return ps.GenPerformanceName(1, said); }, "<path>/PERF001: "},
        {"a new performance, a folder without a readable index", "PERF002", newPerformance,
         "no new performance created: <path>/performance.xml: "},
        {"a new preset's stem, the performance folder refusing", "PERF001",
         [](PresetSystem& ps, std::string* said) {
             const int saved = ps.P->ReplacePreset(1);
             *said = LastWarnings();
             return saved != 0 ? ps.P->PresetName(1) : std::string();
         },
         "the performance folder cannot be listed (<path>: "},
    };
    for (const int error : {EACCES, EIO}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::strerror(error));
            fs::remove_all(root);
            MakePerf("PERF001", {"PRESET1"});
            auto ps = Open("PERF001");
            const std::string folder = c.refusing.empty() ? root : root + "/" + c.refusing;
            fs::create_directories(folder);
            const auto before = Tree(root);
            ClearWarnings();
            std::string made, said;
            {
                RefusingFolder refusing(folder, error);
                if (!refusing.Refusing()) {
                    std::printf("skipped \"%s\": %s\n", c.name, refusing.Why().c_str());
                    continue;
                }
                made = c.act(*ps, &said);
            }
            EXPECT_EQ(made, "");
            std::string says = c.says;
            says.replace(says.find("<path>"), 6, folder);
            EXPECT_EQ(said.rfind(says + std::strerror(error), 0), 0u) << said;
            EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), said.empty() || said.back() != '\n' ? 0 : 1)
                << "one line\n" << said;
            EXPECT_TRUE(Tree(root) == before) << "nothing made";
        }
    }
}

// A new performance never writes into a name another writer took after it was chosen: an
// index written meanwhile into the folder without one stays as it is, and the performance takes
// the next free name.
TEST_F(PerformanceCard, ANewPerformanceNeverWritesOverAnIndexMadeMeanwhile)
{
    MakePerf("PERF001", {});
    fs::create_directories(dir.Sub(Perf("PERF002")));  // a folder without index: the name chosen
    auto ps = Open("PERF001");
    const std::string theirs = "<?xml version=\"1.0\"?>\n<p name=\"THEIRS\"/>\n";
    // The other writer comes right before the index is written.
    CardFiles::faultHook = [&](const std::string& op, const std::string& path) {
        if (op == "write" && path == dir.Sub(Perf("PERF002", "performance.xml")) && !dir.Exists(Perf("PERF002", "performance.xml")))
            dir.Write(Perf("PERF002", "performance.xml"), theirs);
        return true;
    };
    EXPECT_EQ(ps->NewPerformance(), "PERF003");
    CardFiles::faultHook = nullptr;
    EXPECT_EQ(dir.Read(Perf("PERF002", "performance.xml")), theirs);
    EXPECT_EQ(dir.Read(Perf("PERF003", "performance.xml")), kNewIndex);
}

TEST_F(PerformanceCard, MissingIndexFallsBackToAnotherOrANewPerformance)
{
    // An empty catalogue on a present card: a new PERF001 with its index and settings.
    auto ps = Open("PERF001");
    EXPECT_EQ(ps->P->name, "PERF001");
    EXPECT_EQ(ps->P->PresetCount(), 64);
    EXPECT_EQ(IndexNames("PERF001").size(), 64u);
    EXPECT_TRUE(dir.Exists(Perf("PERF001", "config/perf_preset.xml")));
    ps.reset();

    // A listed performance without index: the others are tried, last first.
    fs::create_directories(dir.Sub(Perf("PERF003")));
    ps = Open("PERF003");
    EXPECT_EQ(ps->P->name, "PERF001");
    EXPECT_EQ(fm.perfName.operator std::string(), "PERF001");
    EXPECT_FALSE(dir.Exists(Perf("PERF003", "performance.xml")));
}

// Without a card the program can use nothing is written, and each refusal says which case it
// is in: no card, or a card in the slot that cannot be used (the start says why); or, where
// the card is fine but saving is disabled, the card's write gate names each file held back.
// One line for each refused write: none of the writer's own after the gate's.
TEST_F(PerformanceCard, WithoutAUsableCardNothingIsWritten)
{
    SimPlatform& sim = *SimPlatformOrNull();
    const std::string unusable = "saving is disabled: the SD card cannot be used: ";
    const std::vector<std::string> performanceRefusals = {
        ": no new performance created", ": preset PRESET1 of PERF001 (slot 1) not saved",
        ": the preset index of PERF001 is not saved", ": performance PERF001 not saved"};
    const std::string perf = root + "/PERF001/";
    const struct {
        const char* name;
        std::function<void()> make;
        std::string why;  // how each refusal starts, or (the gate's, after the path) ends
        std::vector<std::string> refused;  // what each refusal line says
        // What happens after the performance was read; null: nothing.
        std::function<void()> afterRead = nullptr;
        // The refused preset stays in its slot, in memory, until the performance closes: not
        // where the same card may take saves again (its stem was chosen without the card).
        bool keptInMemory = true;
    } cases[] = {
        {"no card", [this] { fs::remove_all(dir.Sub("sdcard")); }, "no SD card", performanceRefusals},
        // The start found it so and disabled saving, as the menu does for a card it cannot use.
        {"a card that does not mount",
         [&sim] {
             sim.RemoveCard();
             sim.UnmountCardLazy();  // as the program's look does, so the card keeps its name
             sim.FailCardCommand("mount");
             sim.InsertCard();
             CardWriteGate::SetSavingDisabledQuery([] { return true; });
         },
         unusable, performanceRefusals},
        // Read, then its mount gone while it stayed in, and it does not mount again: saving goes
        // on for the card, whose mount is all it lacks.
        {"a card read, its mount gone and not made again",
         [this] { MakePerf("PERF001", {}); }, CardWriteGate::kNotMounted, performanceRefusals,
         [&sim] {
             sim.FailCardCommand("mount");
             sim.SystemUnmountsCard();
         },
         false},
        {"its performances folder a file",
         [this] {
             fs::remove_all(root);
             dir.Write("sdcard/performances", "not a folder\n");
         },
         unusable, performanceRefusals},
        // Whatever else is wrong with it, a card the kernel took as read-only is said so.
        {"a read-only card, its performances folder a file",
         [this, &sim] {
             fs::remove_all(root);
             dir.Write("sdcard/performances", "not a folder\n");
             sim.SetLockSwitch(true);
             sim.RemoveCard();
             sim.UnmountCardLazy();
             sim.InsertCard();
         },
         CardWriteGate::kReadOnly, performanceRefusals},
        {"a card in order, saving disabled",
         [this] {
             MakePerf("PERF001", {"PRESET1"});
             CardWriteGate::SetSavingDisabledQuery([] { return true; });
         },
         "saving is disabled",
         {root + "/PERF* not created", perf + "PRESET1.xml not written", perf + "performance.xml not written",
          perf + "config/user_eventmap.xml not written", perf + "config/user_modmat.xml not written",
          perf + "config/perf_filter.xml not written", perf + "config/perf_preset.xml not written"}},
    };
    // Every entry of the card, pulled, mounted or not.
    const auto card = [this, &sim] {
        std::set<std::string> entries;
        for (const std::string& top : {dir.Sub("sdcard"), sim.EjectedPath()}) {
            std::error_code ec;
            for (fs::recursive_directory_iterator it(top, ec), end; !ec && it != end; it.increment(ec))
                entries.insert(it->path().string());
        }
        return entries;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim.Reset();
        CardWriteGate::Reset();
        fs::remove_all(dir.Sub("sdcard"));
        fs::remove_all(sim.EjectedPath());
        fs::create_directories(root);
        c.make();
        ResetSDCardState();
        auto ps = Open("PERF001");
        EXPECT_EQ(ps->P->PresetCount(), 64);
        const std::string inSlot = ps->P->PresetName(0);
        if (c.afterRead)
            c.afterRead();
        const auto before = card();
        ClearWarnings();
        EXPECT_EQ(ps->NewPerformance(), "");
        EXPECT_EQ(ps->P->ReplacePreset(0), 0);
        EXPECT_EQ(ps->P->PresetName(0), c.keptInMemory ? "PRESET1" : inSlot);
        EXPECT_EQ(ps->P->SavePerformanceIndex(), 0);
        ps->P->unsavedChanges = ~0u;
        EXPECT_EQ(ps->P->UpdatePerformance(), 0);
        EXPECT_EQ(card(), before);
        const std::string warned = LastWarnings();
        std::vector<std::string> lines;
        std::istringstream in(warned);
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        for (const std::string& refused : c.refused) {
            const auto at = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
                return l.find(refused) != std::string::npos;
            });
            ASSERT_NE(at, lines.end()) << refused << "\n" << warned;
            const std::string gateWhy = ": " + c.why;
            EXPECT_TRUE(at->rfind(c.why, 0) == 0 ||
                        (at->size() >= gateWhy.size() && at->compare(at->size() - gateWhy.size(), gateWhy.size(), gateWhy) == 0))
                << refused << "\n" << warned;
        }
        // A line naming a file on the card is that file's refusal, never a second line about it.
        for (const std::string& l : lines) {
            if (l.find(dir.Sub("sdcard") + "/") == std::string::npos)
                continue;
            const bool refusal = std::any_of(c.refused.begin(), c.refused.end(),
                                             [&](const std::string& r) { return l.find(r) != std::string::npos; });
            EXPECT_TRUE(refusal) << "a line besides the refusal's: " << l << "\n" << warned;
        }
    }
}

// Names from the card never reach a shell and never leave their folder.
TEST_F(PerformanceCard, HostileFolderNamesAreJustNames)
{
    const std::string odd = "PERF1;touch x";
    MakePerf("PERF001", {"PRESET1"});
    MakePerf(odd, {"PRESET1"});
    auto ps = Open("PERF001");
    EXPECT_EQ(ps->PerformanceNames(), (std::vector<std::string>{"PERF001", odd}));
    ps->LoadPerformance(odd);
    ASSERT_EQ(ps->P->name, odd);
    EXPECT_EQ(ps->P->PresetName(0), "PRESET1");
    EXPECT_EQ(ps->P->ReplacePreset(1), 1);
    EXPECT_EQ(ps->P->UpdatePerformance(), 1);
    EXPECT_EQ(IndexNames(odd)[1], "PRESET2");
    EXPECT_TRUE(dir.Exists(Perf(odd, "PRESET2.xml")));
    EXPECT_TRUE(dir.Exists(Perf(odd, "config/perf_preset.xml")));
    EXPECT_FALSE(fs::exists("x"));
    EXPECT_FALSE(dir.Exists("x"));

    ps->LoadPerformance("../PERF001");
    EXPECT_EQ(ps->P->name, odd) << "a name with a folder is refused";
}

// ------------------------------------------------------------------ saving and deleting

TEST_F(PerformanceCard, ReplacingTakesTheFirstFreeStemOrTheSlotsOwn)
{
    MakePerf("PERF001", {"PRESET1", "PRESET2", "PRESET4", "PRESET5", "PRESET3"});
    auto ps = Open("PERF001");
    Performance& P = *ps->P;
    EXPECT_EQ(P.ReplacePreset(4), 1);
    EXPECT_EQ(P.PresetName(4), "PRESET3");
    pugi::xml_document saved;
    ASSERT_TRUE(saved.load_file(dir.Sub(Perf("PERF001", "PRESET3.xml")).c_str()));
    EXPECT_EQ(std::string(saved.child("img").text().as_string()).size(), 18432u) << "the file is the new preset";
    for (const char* s : {"PRESET1", "PRESET2", "PRESET4", "PRESET5"})
        EXPECT_TRUE(dir.Exists(Perf("PERF001", std::string(s) + ".xml"))) << s;

    // An empty slot gets the first stem with no file.
    MakePerf("PERF002", {"PRESET1", "PRESET2"});
    ps->LoadPerformance("PERF002");
    EXPECT_EQ(ps->P->ReplacePreset(5), 1);
    EXPECT_EQ(ps->P->PresetName(5), "PRESET3");
    const auto index = IndexNames("PERF002");
    ASSERT_EQ(index.size(), 64u);
    EXPECT_EQ(index[5], "PRESET3");

    // A preset file made at the chosen stem after the listing (another program on the card)
    // stays as it is: the new preset takes the next free stem; where every stem it tries is so
    // taken, it is not saved, said so, and the slot keeps what it had.
    const auto taking = [this](int times) {
        return [this, times](const std::string& op, const std::string& path) mutable {
            if (op == "save" && fs::path(path).filename().string().rfind("PRESET", 0) == 0 && times-- > 0 &&
                !fs::exists(path))
                dir.Write(fs::relative(path, dir.path).string(), "theirs");
            return true;
        };
    };
    CardFiles::faultHook = taking(1);
    EXPECT_EQ(ps->P->ReplacePreset(6), 1);
    EXPECT_EQ(ps->P->PresetName(6), "PRESET5");
    EXPECT_EQ(dir.Read(Perf("PERF002", "PRESET4.xml")), "theirs");
    CardFiles::faultHook = taking(1000);
    ClearWarnings();
    EXPECT_EQ(ps->P->ReplacePreset(7), 0);
    EXPECT_EQ(ps->P->PresetName(7), "");
    EXPECT_NE(LastWarnings().find("was made meanwhile by another writer; preset of PERF002 (slot 8) not saved"),
              std::string::npos)
        << LastWarnings();
    CardFiles::faultHook = nullptr;
    EXPECT_EQ(dir.Read(Perf("PERF002", "PRESET6.xml")), "theirs");

    // A slot outside the list does nothing.
    EXPECT_EQ(ps->P->ReplacePreset(64), 0);
    EXPECT_EQ(ps->P->ReplacePreset(-1), 0);
    EXPECT_EQ(ps->P->DeletePreset(64, 1, 1), 0);
}

TEST_F(PerformanceCard, DeletingWithShiftMovesTheLaterSlotsDown)
{
    std::vector<std::string> all;
    for (int i = 1; i <= 64; ++i)
        all.push_back("PRESET" + std::to_string(i));
    MakePerf("PERF001", all);
    auto ps = Open("PERF001");
    Performance& P = *ps->P;
    EXPECT_EQ(P.DeletePreset(10, 1, 1), 1);
    std::vector<std::string> want = all;
    want.erase(want.begin() + 10);
    want.push_back("");
    EXPECT_EQ(Slots(P), want);
    EXPECT_EQ(IndexNames("PERF001"), want);
    EXPECT_FALSE(dir.Exists(Perf("PERF001", "PRESET11.xml")));

    EXPECT_EQ(P.DeletePreset(63, 1, 1), 1);  // already empty: nothing else moves
    EXPECT_EQ(Slots(P), want);
    want[62] = "";
    EXPECT_EQ(P.DeletePreset(62, 1, 1), 1);
    EXPECT_EQ(IndexNames("PERF001"), want);
    EXPECT_FALSE(dir.Exists(Perf("PERF001", "PRESET64.xml")));

    // Leave blank: the slot empties, nothing moves.
    want[0] = "";
    EXPECT_EQ(P.DeletePreset(0, 0, 1), 1);
    EXPECT_EQ(IndexNames("PERF001"), want);
    ExpectConsistent("PERF001", "after deletes");
}

TEST_F(PerformanceCard, MovesSwapsAndGapsRewriteTheIndex)
{
    MakePerf("PERF001", {"PRESET1", "PRESET2", "PRESET3", "", "PRESET5"});
    auto ps = Open("PERF001");
    Performance& P = *ps->P;
    auto first = [&](int n) {
        const std::vector<std::string> all = Slots(P);
        return std::vector<std::string>(all.begin(), all.begin() + n);
    };
    EXPECT_EQ(P.SwapPresets(0, 2), 1);
    EXPECT_EQ(first(5), (std::vector<std::string>{"PRESET3", "PRESET2", "PRESET1", "", "PRESET5"}));
    EXPECT_EQ(P.MovePreset(0, 3), 1);  // into the gap before slot 3
    EXPECT_EQ(first(5), (std::vector<std::string>{"PRESET2", "PRESET1", "PRESET3", "", "PRESET5"}));
    EXPECT_EQ(P.OpenGapAt(1), 1);  // up to the empty slot 3
    EXPECT_EQ(first(5), (std::vector<std::string>{"PRESET2", "", "PRESET1", "PRESET3", "PRESET5"}));
    EXPECT_EQ(IndexNames("PERF001"), Slots(P));
    EXPECT_EQ(P.PresetCount(), 64);
}

// A stem named by another slot is never handed out or removed; stems with a folder in them
// are never removed.
TEST_F(PerformanceCard, StemsOfOtherSlotsAndOutsideTheFolderAreKept)
{
    const std::string victim = dir.Write("sdcard/victim.xml", "<keep/>");
    MakePerf("PERF001", {"PRESET1", "PRESET1", "../../victim", "PRESET9", ""});
    fs::remove(dir.Sub(Perf("PERF001", "PRESET9.xml")));  // named, but its file is gone
    auto ps = Open("PERF001");
    Performance& P = *ps->P;
    EXPECT_EQ(P.DeletePreset(0, 0, 1), 1);
    EXPECT_TRUE(dir.Exists(Perf("PERF001", "PRESET1.xml"))) << "slot 1 still names it";
    EXPECT_EQ(P.DeletePreset(2, 0, 1), 1);
    EXPECT_TRUE(fs::exists(victim));
    EXPECT_EQ(P.ReplacePreset(4), 1);
    EXPECT_EQ(P.PresetName(4), "PRESET2");
    EXPECT_EQ(P.ReplacePreset(0), 1);
    EXPECT_EQ(P.PresetName(0), "PRESET3") << "PRESET9 is named by slot 3, PRESET1 by slot 1";
}

// A slot naming the index or a configuration file (in any case, as the card's FAT matches
// names) never reads, writes or removes that file: deleting or replacing the slot keeps it.
TEST_F(PerformanceCard, SlotsNamingTheIndexOrAConfigurationFileNeverTouchIt)
{
    const std::string configText = "<?xml version=\"1.0\"?>\n<f i=\"0\" c=\"0.5\"/>\n";
    const struct {
        const char* stem;
        std::function<int(Performance&)> run;
    } cases[] = {
        {"performance", [](Performance& P) { return P.DeletePreset(1, 0, 1); }},
        {"Performance", [](Performance& P) { return P.DeletePreset(1, 1, 1); }},
        {"PERFORMANCE", [](Performance& P) { return P.ReplacePreset(1); }},
        {"perf_preset", [](Performance& P) { return P.DeletePreset(1, 0, 1); }},
        {"User_EventMap", [](Performance& P) { return P.ReplacePreset(1); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stem);
        fs::remove_all(dir.Sub(Perf("PERF001")));
        MakePerf("PERF001", {"PRESET1", c.stem, "PRESET2"});
        const std::string own = std::string(c.stem) + ".xml";
        std::string lower = c.stem;
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        const bool isIndex = lower == "performance";
        if (!isIndex)
            dir.Write(Perf("PERF001", own), configText);
        auto ps = Open("PERF001");
        EXPECT_EQ(ps->P->PresetName(1), c.stem) << "the slot keeps its name";
        EXPECT_EQ(c.run(*ps->P), 1);
        const std::vector<std::string> index = IndexNames("PERF001");
        ASSERT_EQ(index.size(), 64u) << "the index is still there";
        EXPECT_EQ(index[0], "PRESET1");
        if (!isIndex) {
            EXPECT_EQ(dir.Read(Perf("PERF001", own)), configText);
        }
        ExpectConsistent("PERF001", c.stem);
        // Opening again finds every preset where the index puts it.
        ps->LoadPerformance("PERF001");
        EXPECT_EQ(ps->P->PresetName(0), "PRESET1");
    }
}

// Two slots naming one file: saving into either never writes over the other's preset, and
// neither removes the file the other still names (in any case).
TEST_F(PerformanceCard, AStemAnotherSlotNamesIsNeverWrittenOver)
{
    const std::string other = "<?xml version=\"1.0\"?>\n<preset name=\"PRESET1\"/>\n<l name=\"kept\"/>\n";
    for (const char* twin : {"PRESET1", "preset1"}) {
        SCOPED_TRACE(twin);
        fs::remove_all(dir.Sub(Perf("PERF001")));
        MakePerf("PERF001", {"PRESET1", "PRESET2", twin});
        dir.Write(Perf("PERF001", "PRESET1.xml"), other);
        auto ps = Open("PERF001");
        Performance& P = *ps->P;
        EXPECT_EQ(P.ReplacePreset(2), 1);
        EXPECT_EQ(P.PresetName(2), "PRESET3");
        EXPECT_EQ(P.ReplacePreset(0), 1);
        EXPECT_EQ(P.PresetName(0), "PRESET1") << "no other slot names it now";
        ps->LoadPerformance("PERF001");
        EXPECT_EQ(IndexNames("PERF001")[2], "PRESET3");
        ExpectConsistent("PERF001", twin);
    }
    // Deleting one of two slots naming a file in different case keeps the file.
    fs::remove_all(dir.Sub(Perf("PERF001")));
    MakePerf("PERF001", {"PRESET1", "preset1"});
    dir.Write(Perf("PERF001", "PRESET1.xml"), other);
    auto ps = Open("PERF001");
    EXPECT_EQ(ps->P->DeletePreset(1, 0, 1), 1);
    EXPECT_EQ(dir.Read(Perf("PERF001", "PRESET1.xml")), other);
}

// An index naming more slots than the banks hold opens the banks' slots only, warns once and
// keeps the others in the file through every write; their files are neither handed out nor
// removed.
TEST_F(PerformanceCard, SlotsPastTheBanksStayUnreadAndKept)
{
    std::vector<std::string> slots;
    for (int i = 1; i <= 64; ++i)
        slots.push_back(i == 1 ? "" : "PRESET" + std::to_string(i));
    std::string index = "<?xml version=\"1.0\"?>\n";
    for (const std::string& s : slots)
        index += "<p name=\"" + s + "\"/>\n";
    MakePerf("PERF001", slots);
    // 5000 more: a broken file and a missing one among them are never opened.
    std::vector<std::string> extra;
    for (int i = 0; i < 5000; ++i)
        extra.push_back(i == 0 ? "PRESET1" : i == 1 ? "PRESET70" : i == 2 ? "" : "X" + std::to_string(i));
    for (const std::string& s : extra)
        index += "<p name=\"" + s + "\"/>\n";
    dir.Write(Perf("PERF001", "PRESET1.xml"), "<preset name=");
    dir.Write(Perf("PERF001", "PRESET70.xml"), "<?xml version=\"1.0\"?>\n<preset name=\"PRESET70\"/>\n");
    dir.Write(Perf("PERF001", "performance.xml"), index);
    auto ps = Open("PERF001");
    Performance& P = *ps->P;
    EXPECT_EQ(P.PresetCount(), 64);
    const std::string warnings = LastWarnings();
    EXPECT_NE(warnings.find("5000"), std::string::npos) << warnings;
    EXPECT_EQ(warnings.find("PRESET1.xml"), std::string::npos) << "slots past the banks are not opened";
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(), '\n'), 1) << warnings;

    // A save into the empty slot 0 takes neither PRESET1 (named past the banks) nor a number
    // with a file; deleting a slot keeps the file a slot past the banks names.
    EXPECT_EQ(P.ReplacePreset(0), 1);
    EXPECT_EQ(P.PresetName(0), "PRESET65");
    EXPECT_EQ(dir.Read(Perf("PERF001", "PRESET1.xml")), "<preset name=");
    std::vector<std::string> want = slots;
    want[0] = "PRESET65";
    want.insert(want.end(), extra.begin(), extra.end());
    EXPECT_EQ(IndexNames("PERF001"), want);
    EXPECT_EQ(P.DeletePreset(5, 1, 1), 1);
    want.erase(want.begin() + 5);
    want.insert(want.begin() + 63, "");
    EXPECT_EQ(IndexNames("PERF001"), want);
    EXPECT_TRUE(dir.Exists(Perf("PERF001", "PRESET70.xml")));
    EXPECT_EQ(P.SwapPresets(0, 63), 1);
    EXPECT_EQ(IndexNames("PERF001").size(), 5064u);
}

// A failure injected at each card operation of a save or a delete leaves an index whose
// files exist and parse, and a warning.
TEST_F(PerformanceCard, AFailureAtAnyStepLeavesAConsistentCard)
{
    struct Case {
        const char* what;
        std::function<int(Performance&)> run;
    };
    const Case cases[] = {
        {"replace with a new stem", [](Performance& P) { return P.ReplacePreset(1); }},
        {"replace with the same stem", [](Performance& P) { return P.ReplacePreset(0); }},
        {"delete", [](Performance& P) { return P.DeletePreset(1, 0, 1); }},
        {"delete with shift", [](Performance& P) { return P.DeletePreset(0, 1, 1); }},
        {"move", [](Performance& P) { return P.SwapPresets(0, 1); }},
    };
    for (const Case& c : cases) {
        for (int failAt = 0;; ++failAt) {
            fs::remove_all(dir.Sub(Perf("PERF001")));
            // Slot 1 names PRESET7, so a save there takes PRESET3 and removes PRESET7.
            MakePerf("PERF001", {"PRESET1", "PRESET7", "PRESET2"});
            auto ps = Open("PERF001");
            ClearWarnings();
            int op = 0;
            CardFiles::faultHook = [&](const std::string&, const std::string&) { return op++ != failAt; };
            const int result = c.run(*ps->P);
            CardFiles::faultHook = nullptr;
            const std::string context = std::string(c.what) + ", failing operation " + std::to_string(failAt);
            ExpectConsistent("PERF001", context);
            if (op <= failAt) {
                EXPECT_EQ(result, 1) << context;
                EXPECT_GE(failAt, 1) << context << ": every case touches the card";
                break;
            }
            EXPECT_NE(LastWarnings(), "") << context;
            ASSERT_LT(failAt, 10) << context;
        }
    }
}

// The display thread deletes and moves slots while the main thread saves into them: the card
// stays consistent (this test runs under TSan too).
TEST_F(PerformanceCard, DeletesAndMovesWhileSavingKeepTheCardConsistent)
{
    MakePerf("PERF001", {"PRESET1", "PRESET2", "PRESET3", "PRESET4"});
    auto ps = Open("PERF001");
    const std::shared_ptr<Performance> P = ps->Current();
    std::thread display([&] {
        for (int i = 0; i < 12; ++i) {
            P->SwapPresets(i % 4, (i + 1) % 4);
            P->DeletePreset(4 + i % 3, 1, 1);
            P->MovePreset(i % 5, 7);
            (void)P->GetPreset(i % 8);
        }
    });
    for (int i = 0; i < 6; ++i)
        P->ReplacePreset(i % 6);
    display.join();
    EXPECT_EQ(IndexNames("PERF001"), Slots(*P));
    ExpectConsistent("PERF001", "after the race");
}

// Bindings to the performance's setters reach the open performance, also while the main
// thread switches performances (never a released one).
TEST_F(PerformanceCard, SettersFollowTheOpenPerformanceAcrossSwitches)
{
    MakePerf("PERF001", {});
    MakePerf("PERF002", {});
    auto ps = Open("PERF001");
    std::atomic<bool> stop{false};
    std::thread binder([&] {
        while (!stop.load()) {
            events.callFunc("FSET_performance_1", "0.5");
            events.callFunc("ISET_PERF001_1", "1");
            if (const std::shared_ptr<Performance> p = ps->Current())
                (void)p->PresetName(0);
        }
    });
    for (int i = 0; i < 6; ++i)
        ps->LoadPerformance(i % 2 ? "PERF001" : "PERF002");
    stop = true;
    binder.join();
    EXPECT_EQ(ps->P->name, "PERF001");
    events.callFunc("ISET_PERF001_1", "1");
    events.callFunc("FSET_performance_1", "0.5");
    EXPECT_EQ(ps->P->iParamsLocalConstants[1], 1);
    EXPECT_FLOAT_EQ(ps->P->fParamsLocalConstants[1], 0.5f);
}

// ------------------------------------------------------------------ interrupted folder operations

// A kill after any step of a delete or of a settings copy (stopped there by the test seam):
// the next start finds each performance whole or gone, and the open one with one whole
// configuration, the old or the new.
TEST_F(PerformanceCard, AKillAtAnyStepLeavesEachPerformanceWholeOrGone)
{
    struct Case {
        const char* step;
        bool copy;
    };
    const Case cases[] = {{"delete: aside", false}, {"copy: copied", true}, {"copy: ready", true},
                          {"copy: old aside", true}, {"copy: swapped", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        fs::remove_all(dir.Sub("sdcard/performances"));
        MakePerf("PERF001", {"PRESET1"});
        MakePerf("PERF002", {"PRESET1", "PRESET2"});
        dir.Write(Perf("PERF001", "config/user_modmat.xml"), "old");
        dir.Write(Perf("PERF001", "config/.keep"), "dot");
        dir.Write(Perf("PERF002", "config/user_modmat.xml"), "new");
        dir.Write(Perf("PERF002", "config/perf_filter.xml"), "new filter");
        const auto perf2 = Tree(dir.Sub(Perf("PERF002")));
        const auto oldConfig = Tree(dir.Sub(Perf("PERF001", "config")));
        auto newConfig = Tree(dir.Sub(Perf("PERF002", "config")));
        newConfig[".keep"] = "dot";

        std::string error;
        PerformanceFolders::stopAfter = [&](const std::string& step) { return step == c.step; };
        const bool done = c.copy ? PerformanceFolders::CopyConfig(root, "PERF002", "PERF001", error)
                                 : PerformanceFolders::Remove(root, "PERF002", "PERF001", error);
        PerformanceFolders::stopAfter = nullptr;
        EXPECT_FALSE(done) << "stopped as by a kill";

        ClearWarnings();
        auto ps = Open("PERF001");  // the restart
        EXPECT_NE(LastWarnings().find("removed "), std::string::npos) << "said on stderr";
        const auto names = ps->PerformanceNames();
        if (c.copy) {
            EXPECT_EQ(names, (std::vector<std::string>{"PERF001", "PERF002"}));
            const auto config = Tree(dir.Sub(Perf("PERF001", "config")));
            EXPECT_TRUE(config == oldConfig || config == newConfig);
            EXPECT_EQ(Tree(dir.Sub(Perf("PERF002"))), perf2);
        } else {
            EXPECT_EQ(names, std::vector<std::string>{"PERF001"});
        }
        // Nothing but the performances themselves is left in the catalogue's folder or theirs.
        std::vector<std::string> entries;
        for (const auto& e : fs::directory_iterator(root))
            entries.push_back(e.path().filename().string());
        std::sort(entries.begin(), entries.end());
        EXPECT_EQ(entries, names);
        for (const char* leftover : {".lumagen-config-copy", ".lumagen-config-ready", ".lumagen-config-old"})
            EXPECT_FALSE(dir.Exists(Perf("PERF001", leftover))) << leftover;
    }
    // Run through, the copy swaps in the new configuration and keeps the own dot entries.
    std::string error;
    ASSERT_TRUE(PerformanceFolders::CopyConfig(root, "PERF002", "PERF001", error)) << error;
    EXPECT_EQ(dir.Read(Perf("PERF001", "config/user_modmat.xml")), "new");
    EXPECT_EQ(dir.Read(Perf("PERF001", "config/.keep")), "dot");
    ASSERT_TRUE(PerformanceFolders::Remove(root, "PERF002", "PERF001", error)) << error;
    EXPECT_FALSE(fs::exists(root + "/PERF002"));
    EXPECT_FALSE(fs::exists(root + "/.lumagen-deleting-PERF002"));
}

// Backups a player makes on a computer, under names like the ones a copy or a delete could
// use, are the player's: a restart leaves each of them as it was, files and folders alike.
TEST_F(PerformanceCard, APlayersBackupsSurviveARestart)
{
    MakePerf("PERF001", {"PRESET1"});
    dir.Write(Perf("PERF001", "config/notes.txt"), "mine");
    const char* const kept[] = {
        "PERF001/config.old/user_modmat.xml", "PERF001/config.new/user_macros.xml",
        "PERF001/config.ready/user_eventmap.xml", ".deleting-PERF009/performance.xml",
        ".deleting-notes.txt",
    };
    for (const char* k : kept)
        dir.Write("sdcard/performances/" + std::string(k), k);
    const auto before = Tree(root);

    ClearWarnings();
    auto ps = Open("PERF001");
    EXPECT_EQ(Tree(root), before);
    EXPECT_EQ(LastWarnings(), "");
    EXPECT_EQ(ps->PerformanceNames(), std::vector<std::string>{"PERF001"});

    // A copy and a delete work beside them and leave them be.
    MakePerf("PERF002", {"PRESET1"});
    dir.Write(Perf("PERF002", "config/notes.txt"), "theirs");
    std::string error;
    ASSERT_TRUE(PerformanceFolders::CopyConfig(root, "PERF002", "PERF001", error)) << error;
    EXPECT_EQ(dir.Read(Perf("PERF001", "config/notes.txt")), "theirs");
    ASSERT_TRUE(PerformanceFolders::Remove(root, "PERF002", "PERF001", error)) << error;
    auto after = Tree(root);
    after["PERF001/config/notes.txt"] = "mine";
    EXPECT_EQ(after, before);
}

// Temporary files of writes cut short by a kill ("<file>.tmp<pid>_<n>") of the files the
// program writes in a performance folder are removed when the performance is read, and said
// on stderr; files of a player with names like them are kept. One with this process's number
// that this process is not writing was left by an earlier process that had the number (after
// a power cut the instrument often starts with the same one).
TEST_F(PerformanceCard, WritesCutShortAreTidiedWhenThePerformanceIsRead)
{
    MakePerf("PERF001", {"PRESET1"});
    const std::string dead = "999999999";  // above any process number the kernel gives
    const std::string ours = std::to_string(::getpid());
    const std::string removed[] = {"PRESET1.xml.tmp" + dead + "_3", "performance.xml.tmp" + dead + "_3",
                                   "PRESET12.xml.tmp" + dead + "_3", "config/user_modmat.xml.tmp" + dead + "_3",
                                   "PRESET2.xml.tmp" + ours + "_3",
                                   "PRESET1.xml.tmp1_3"};  // process 1 runs, but is another program
    for (const std::string& r : removed)
        dir.Write(Perf("PERF001", r), "cut");
    const std::string kept[] = {
        "PRESET1.xml.tmp",           "PRESET1.xml.tmp" + dead,         "PRESET1.xml.tmp" + dead + "_",
        "PRESET1.xml.tmp_3",         "PRESET1.xml.tmp" + dead + "_3.bak", "PRESET1.xml.tmpx" + dead + "_3",
        "notes.txt.tmp" + dead + "_3", "preset1.xml.tmp" + dead + "_3",  "PRESETX.xml.tmp" + dead + "_3",
        "config/notes.xml.tmp" + dead + "_3",
    };
    for (const std::string& k : kept)
        dir.Write(Perf("PERF001", k), "mine");
    fs::create_directories(dir.Sub(Perf("PERF001", "PRESET3.xml.tmp" + dead + "_3")));

    auto ps = Open("PERF001");
    for (const std::string& r : removed) {
        EXPECT_FALSE(dir.Exists(Perf("PERF001", r))) << r;
        EXPECT_NE(LastWarnings().find(fs::path(r).filename().string() + ", left by a save that was cut short"),
                  std::string::npos)
            << r << "\n" << LastWarnings();
    }
    for (const std::string& k : kept)
        EXPECT_EQ(dir.Read(Perf("PERF001", k)), "mine") << k;
    EXPECT_TRUE(fs::is_directory(dir.Sub(Perf("PERF001", "PRESET3.xml.tmp" + dead + "_3"))));
    EXPECT_EQ(ps->P->PresetName(0), "PRESET1");
}

// A save into an empty slot whose index write fails (as a power cut between the two writes
// would leave it) keeps the whole preset file in no slot. The next read names it once, in a
// warning, and changes nothing: the index stays as the player had it, the file stays, and
// the next save takes another name. A player's own file of another name is not named.
TEST_F(PerformanceCard, APresetInNoSlotIsNamedOnceWhenTheIndexIsRead)
{
    MakePerf("PERF001", {"PRESET1"});
    dir.Write(Perf("PERF001", "mynotes.xml"), "<notes/>");
    {
        auto ps = Open("PERF001");
        CardFiles::faultHook = [](const std::string&, const std::string& path) {
            return fs::path(path).filename() != "performance.xml";
        };
        EXPECT_EQ(ps->P->ReplacePreset(1), 0);
        CardFiles::faultHook = nullptr;
    }
    ASSERT_TRUE(dir.Exists(Perf("PERF001", "PRESET2.xml")));
    const std::string index = dir.Read(Perf("PERF001", "performance.xml"));
    ClearWarnings();
    auto ps = Open("PERF001");
    const std::string said = LastWarnings();
    const std::string named = "PRESET2.xml is in no slot of the performance index";
    ASSERT_NE(said.find(named), std::string::npos) << said;
    EXPECT_EQ(said.find(named, said.find(named) + 1), std::string::npos) << "named once\n" << said;
    EXPECT_EQ(said.find("PRESET1.xml"), std::string::npos) << said;
    EXPECT_EQ(said.find("mynotes"), std::string::npos) << said;
    EXPECT_EQ(dir.Read(Perf("PERF001", "performance.xml")), index);
    EXPECT_EQ(Slots(*ps->P)[1], "");
    EXPECT_EQ(ps->P->ReplacePreset(1), 1);
    EXPECT_EQ(Slots(*ps->P)[1], "PRESET3");
    EXPECT_TRUE(dir.Exists(Perf("PERF001", "PRESET2.xml")));
}

// A preset file that is there but is no regular file is named as such, never read (a FIFO
// would keep the program waiting for a writer), and not called missing.
TEST_F(PerformanceCard, APresetThatIsNoRegularFileIsNamedSo)
{
    MakePerf("PERF001", {"PRESET1", "PRESET2", "PRESET3"});
    fs::remove(dir.Sub(Perf("PERF001", "PRESET2.xml")));
    ASSERT_EQ(::mkfifo(dir.Sub(Perf("PERF001", "PRESET2.xml")).c_str(), 0600), 0);
    fs::remove(dir.Sub(Perf("PERF001", "PRESET3.xml")));
    auto ps = Open("PERF001");
    const std::string warned = LastWarnings();
    EXPECT_NE(warned.find("PRESET2.xml is not a regular file"), std::string::npos) << warned;
    EXPECT_EQ(warned.find("PRESET2.xml is missing"), std::string::npos) << warned;
    EXPECT_NE(warned.find("PRESET3.xml is missing"), std::string::npos) << warned;
    EXPECT_EQ(Slots(*ps->P)[1], "PRESET2") << "the slot keeps its name";
}

// A save or an index write after the card the performance was read from was pulled writes
// nothing: not without a card, not onto another card, not onto the same card put back; nor
// where the slots were read without a card the program could use and a card was put in
// later. Its preset stays in memory, as without a card, and a warning names it and says
// which of these cases it is.
TEST_F(PerformanceCard, NothingIsWrittenOntoACardTheSlotsWereNotReadFrom)
{
    SimPlatform& sim = *SimPlatformOrNull();
    enum class Read { TheCard, NoCard, ACardThatDoesNotMount };
    enum class Then { Pulled, AnotherCardIn, PutBack };
    const std::string pulled = "the SD card was pulled since PERF001 was read";
    const std::string putIn = "the SD card was put in after PERF001 was read";
    const struct {
        const char* name;
        Read read;
        Then then;
        std::string why;
    } cases[] = {
        {"pulled", Read::TheCard, Then::Pulled, "no SD card"},
        {"another card in", Read::TheCard, Then::AnotherCardIn, pulled},
        {"put back", Read::TheCard, Then::PutBack, pulled},
        {"read without a card, the card put in", Read::NoCard, Then::PutBack, putIn},
        {"read on a card that does not mount, a good card put in", Read::ACardThatDoesNotMount, Then::AnotherCardIn,
         putIn},
    };
    // Where the card in the slot keeps its files: mounted, or waiting to be.
    const auto cardFolder = [this] {
        return fs::exists(dir.Sub("sdcard")) ? dir.Sub("sdcard") : dir.Sub("sdcard.ejected");
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim.Reset();
        ResetSDCardState();
        fs::remove_all(dir.Sub("sdcard"));
        fs::remove_all(dir.Sub("other"));
        fs::remove_all(dir.Sub("sdcard.ejected"));
        fs::create_directories(root);
        MakePerf("PERF001", {"PRESET1", "PRESET2"});
        dir.Write("other/performances/PERF001/performance.xml", "<p name=\"PRESET1\"/>\n");
        dir.Write("other/performances/PERF001/PRESET1.xml", "theirs");
        const auto otherCard = Tree(dir.Sub("other"));
        if (c.read != Read::TheCard) {
            sim.RemoveCard();
            sim.UnmountCardLazy();  // as the program's look does, so the card keeps its name
        }
        if (c.read == Read::ACardThatDoesNotMount) {
            sim.FailCardCommand("mount");
            sim.InsertCard();
        }
        auto ps = Open("PERF001");
        ASSERT_EQ(SDCardExists(), c.read == Read::TheCard ? 1 : 0);
        const auto firstCard = Tree(cardFolder());

        sim.RemoveCard();
        (void)SDCardExists();  // the poll sees the card out
        sim.CardCommandsWork();
        if (c.then == Then::AnotherCardIn)
            ASSERT_TRUE(sim.InsertCard(dir.Sub("other")));
        else if (c.then == Then::PutBack)
            sim.InsertCard();
        (void)SDCardExists();  // and in again: it is mounted
        ClearWarnings();
        EXPECT_EQ(ps->P->ReplacePreset(0), 0);
        EXPECT_EQ(ps->P->ReplacePreset(5), 0);
        // The stems the saves took (a slot read empty takes the first free one on the card).
        const std::string first = ps->P->PresetName(0), sixth = ps->P->PresetName(5);
        if (c.read == Read::TheCard) {
            EXPECT_EQ(first, "PRESET1") << "the slot's own stem";
        }
        EXPECT_EQ(ps->P->SavePerformanceIndex(), 0);
        EXPECT_EQ(ps->P->DeletePreset(1, 1, 1), 0);
        const std::string warned = "\n" + LastWarnings();
        for (const std::string& refused : {c.why + ": preset " + first + " of PERF001 (slot 1) not saved",
                                           c.why + ": preset " + sixth + " of PERF001 (slot 6) not saved",
                                           c.why + ": the preset index of PERF001 is not saved"})
            EXPECT_NE(warned.find("\n" + refused + "\n"), std::string::npos) << refused << warned;

        const bool otherIn = c.then == Then::AnotherCardIn;
        EXPECT_EQ(Tree(otherIn ? dir.Sub("other") : cardFolder()), firstCard) << "the first card";
        if (otherIn) {
            EXPECT_EQ(Tree(dir.Sub("sdcard")), otherCard) << "the other card";
        }
    }
    sim.Reset();
    ResetSDCardState();
}

// ------------------------------------------------------------------ configuration files

TEST_F(PerformanceCard, EventMapHoldsEveryBindingPressFirst)
{
    MakePerf("PERF001", {});
    auto ps = Open("PERF001");
    {
        std::lock_guard<std::mutex> lock(events.TABLE_MTX);
        events.gate_table[0][0] = {"PRESET_Load 0", "PRESET_Grid N"};
        events.gate_table[1][1] = {"STATE_Save"};
        events.midi_table[0][60] = {"PRESET_Load 3"};
    }
    ps->P->SetChanged(PerfEvents);
    EXPECT_EQ(ps->P->UpdatePerformance(), 1);
    EXPECT_EQ(ps->P->CheckChanged(PerfEvents), 0);
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file(dir.Sub(Perf("PERF001", "config/user_eventmap.xml")).c_str()));
    std::vector<std::string> maps;
    for (pugi::xml_node m : doc.child("event_map").children("map"))
        maps.push_back(std::string(m.attribute("type").value()) + " " + m.attribute("index").value() + " " +
                       m.attribute("detect").value() + " " + m.text().as_string());
    EXPECT_EQ(maps, (std::vector<std::string>{"gate 0 0 PRESET_Load 0,PRESET_Grid N", "gate 1 1 STATE_Save",
                                              "midi 60 0 PRESET_Load 3"}));

    // Reopening applies it in place of the bindings in force.
    {
        std::lock_guard<std::mutex> lock(events.TABLE_MTX);
        events.gate_table[0][0].clear();
        events.keyboard_table[0][30] = {"X"};
    }
    ps->LoadPerformance("PERF001");
    std::lock_guard<std::mutex> lock(events.TABLE_MTX);
    EXPECT_EQ(events.gate_table[0][0], (EventSystem::CommandList{"PRESET_Load 0", "PRESET_Grid N"}));
    EXPECT_TRUE(events.keyboard_table[0][30].empty());
}

TEST_F(PerformanceCard, BrokenEventMapKeepsTheBindingsInForce)
{
    MakePerf("PERF001", {});
    dir.Write(Perf("PERF001", "config/user_eventmap.xml"), "<event_map><map type=\"gate\"");
    {
        std::lock_guard<std::mutex> lock(events.TABLE_MTX);
        events.gate_table[0][2] = {"STATE_Perf"};
    }
    auto ps = Open("PERF001");
    {
        std::lock_guard<std::mutex> lock(events.TABLE_MTX);
        EXPECT_EQ(events.gate_table[0][2], (EventSystem::CommandList{"STATE_Perf"}));
    }
    EXPECT_NE(LastWarnings().find("bindings in force stay"), std::string::npos);

    // Saving keeps the broken file aside instead of overwriting it.
    ps->P->SetChanged(PerfEvents);
    EXPECT_EQ(ps->P->UpdatePerformance(), 1);
    EXPECT_TRUE(dir.Exists(Perf("PERF001", "config/user_eventmap.xml.broken")));
}

TEST_F(PerformanceCard, SaveWritesOnlyFlaggedPartsAndClearsOnlyWrittenFlags)
{
    MakePerf("PERF001", {});
    auto ps = Open("PERF001");
    Performance& P = *ps->P;
    EXPECT_EQ(P.UpdatePerformance(), 1);
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(dir.Sub(Perf("PERF001", "config"))))
        files.push_back(e.path().filename().string());
    EXPECT_EQ(files, (std::vector<std::string>{"perf_preset.xml"}));

    // FILTER off: the filter is not saved and its flag stays.
    events.SetSettingBool("FILTER", false);
    P.SetChanged(PerfFilter);
    EXPECT_EQ(P.UpdatePerformance(), 1);
    EXPECT_EQ(P.CheckChanged(PerfFilter), 1);
    EXPECT_FALSE(dir.Exists(Perf("PERF001", "config/perf_filter.xml")));
    events.SetSettingBool("FILTER", true);
    EXPECT_EQ(P.UpdatePerformance(), 1);
    EXPECT_EQ(P.CheckChanged(PerfFilter), 0);
    EXPECT_TRUE(dir.Exists(Perf("PERF001", "config/perf_filter.xml")));

    // A failed write keeps the flag and is reported.
    P.SetChanged(PerfModMatrix);
    CardFiles::faultHook = [](const std::string&, const std::string& path) {
        return path.find("user_modmat") == std::string::npos;
    };
    EXPECT_EQ(P.UpdatePerformance(), 0);
    EXPECT_EQ(P.CheckChanged(PerfModMatrix), 1);
    EXPECT_NE(LastWarnings().find("mod-matrix"), std::string::npos);
}

TEST_F(PerformanceCard, OwnSettingsRoundTripAndBadValuesAreSkipped)
{
    MakePerf("PERF001", {});
    auto ps = Open("PERF001");
    // Through the registered setters, which reach whichever performance is open.
    events.callFunc("FSET_performance_5", "0.25");
    events.callFunc("ISET_PERF001_2", "1");
    EXPECT_EQ(ps->P->UpdatePerformance(), 1);
    MakePerf("PERF002", {});
    ps->LoadPerformance("PERF002");
    EXPECT_FLOAT_EQ(ps->P->fParamsLocalConstants[5], 0.75f);
    ps->LoadPerformance("PERF001");
    EXPECT_FLOAT_EQ(ps->P->fParamsLocalConstants[5], 0.25f);
    EXPECT_EQ(ps->P->iParamsLocalConstants[2], 1);
    events.callFunc("ISET_PERF001_3", "1");
    EXPECT_EQ(ps->P->iParamsLocalConstants[3], 1);

    dir.Write(Perf("PERF001", "config/perf_preset.xml"),
              "<f i=\"0\" c=\"0.5\" m=\"NOSUCH\"/><f i=\"9\" c=\"1\"/><i i=\"1\" c=\"5\"/><i i=\"2\" c=\"1\"/>"
              "<i i=\"7\" c=\"1\"/>");
    ClearWarnings();
    ps->LoadPerformance("PERF001");
    Performance& P = *ps->P;
    EXPECT_FLOAT_EQ(P.fParamsLocalConstants[0], 0.5f);
    EXPECT_EQ(P.fParamsModNames[0], "None");
    EXPECT_EQ(P.iParamsLocalConstants[1], 0) << "5 is not one of Off, On";
    EXPECT_EQ(P.iParamsLocalConstants[2], 1);
    EXPECT_NE(LastWarnings().find("no float parameter \"9\""), std::string::npos);
    EXPECT_NE(LastWarnings().find("no int parameter \"7\""), std::string::npos);

    // A file that does not parse applies nothing; a save keeps it aside.
    dir.Write(Perf("PERF001", "config/perf_preset.xml"), "<f i=\"0\" c=\"0.9\"");
    ps->LoadPerformance("PERF001");
    EXPECT_FLOAT_EQ(ps->P->fParamsLocalConstants[0], 0.0f);
    EXPECT_EQ(ps->P->UpdatePerformance(), 1);
    EXPECT_TRUE(dir.Exists(Perf("PERF001", "config/perf_preset.xml.broken")));
}

// ------------------------------------------------------------------ menu calls

class PerformanceMenu : public PerformanceCard {
protected:
    std::unique_ptr<PresetSystem> ps;
    void SetUp() override
    {
        PerformanceCard::SetUp();
        MakePerf("PERF001", {"PRESET1", "", "PRESET2"});
        ps = Open("PERF001");
        G.PM = ps.get();
        G.ClearMessages();
        G.preset_selection = 0;
        G.save_question_slot = -1;
        G.performance_selection = 0;
        G.performance_offset = 0;
    }
    void TearDown() override
    {
        G.PM = nullptr;
        G.ClearMessages();
        PerformanceCard::TearDown();
    }
    bool Queued(const std::string& line)
    {
        for (const GUIMessage& m : G.QueuedMessages())
            for (const std::string& l : m.lines)
                if (l == line)
                    return true;
        return false;
    }
};

TEST_F(PerformanceMenu, SaveIntoTheSelectedSlotReportsOnlyAWrittenPreset)
{
    G.preset_selection = 1;
    G.SaveReplacePresetCallback();
    EXPECT_FALSE(dir.Exists(Perf("PERF001", "PRESET3.xml"))) << "a main-thread job";
    G.Process();
    EXPECT_EQ(IndexNames("PERF001")[1], "PRESET3");
    EXPECT_TRUE(Queued("Preset saved"));

    G.SaveBankSelect("2");
    EXPECT_EQ(G.preset_selection, 32);
    G.SaveBankSelect("4");
    G.SaveBankSelect("x");
    EXPECT_EQ(G.preset_selection, 32);
    G.SavePrevPreset("1");
    EXPECT_EQ(G.preset_selection, 31);
    G.SaveNextPreset("1");
    G.SaveNextPreset("1");
    EXPECT_EQ(G.preset_selection, 33);
    EXPECT_LE(G.preset_offset, 33);
    EXPECT_GT(G.preset_offset + 8, 33);

    // The job saves the slot chosen when it was queued, not the later selection.
    G.ClearMessages();
    CardFiles::faultHook = [](const std::string&, const std::string&) { return false; };
    G.SaveReplacePresetCallback();
    G.preset_selection = 40;
    G.Process();
    CardFiles::faultHook = nullptr;
    EXPECT_TRUE(Queued("Save failed!"));
    EXPECT_FALSE(Queued("Preset saved"));
    EXPECT_EQ(ps->P->PresetName(33), "") << "a failed write keeps the slot";

    G.SaveDeletePresetCallback2();  // slot 40, empty: the later ones move down
    G.Process();
    G.save_question_slot = 0;
    G.save_question_watch = std::make_shared<const PendingPresetSaves::SlotWatch>("PRESET1");
    G.SaveDeletePresetCallback();
    G.Process();
    EXPECT_EQ(IndexNames("PERF001")[0], "");
    EXPECT_FALSE(dir.Exists(Perf("PERF001", "PRESET1.xml")));

    G.preset_question_slot = 2;
    G.preset_question_name = "PRESET2";
    G.preset_grid_last = 2;
    G.PresetDeleteCallback2();
    EXPECT_EQ(G.preset_grid_last, -1);
    G.Process();
    EXPECT_EQ(IndexNames("PERF001")[1], "PRESET3");
    EXPECT_EQ(IndexNames("PERF001")[2], "");
    EXPECT_FALSE(dir.Exists(Perf("PERF001", "PRESET2.xml")));
    ExpectConsistent("PERF001", "menu deletes");
}

TEST_F(PerformanceMenu, NewNextAndLoadSwitchThePerformance)
{
    G.PERFNewCB();  // no panel linked: saving is disabled
    G.Process();
    EXPECT_EQ(ps->PerformanceNames().size(), 1u);
    EXPECT_TRUE(Queued("Saving disabled!"));
    EXPECT_EQ(ps->NewPerformance(), "PERF002");
    EXPECT_EQ(ps->PerformanceNames(), (std::vector<std::string>{"PERF001", "PERF002"}));

    G.PERFNext("1");
    EXPECT_EQ(G.SelectedPerformance(), "PERF002");
    G.PERFNext("5");
    EXPECT_EQ(G.performance_selection, 1);
    G.PERFSaveLoadCB();
    EXPECT_EQ(ps->P->name, "PERF001");
    G.Process();
    EXPECT_EQ(ps->P->name, "PERF002");
    EXPECT_EQ(ps->P->fadeSkip.load(), 0) << "later presets fade again";
    EXPECT_EQ(G.SelectedPerformance(), "PERF002");
    G.PERFPrev("-1");
    EXPECT_EQ(G.SelectedPerformance(), "PERF001");
}

// The pages open on the first empty slot and the open performance; saving the open
// performance needs a card present since start-up; another one is loaded after a question.
TEST_F(PerformanceMenu, PagesChooseTheirSelectionAndAsk)
{
    {
        std::lock_guard<std::mutex> lock(EVENTS.STATE_MTX);
        EVENTS.state.assign(1, "MAIN");
    }
    G.SetStateSave();
    std::string incr, decr;
    EVENTS.GetEncoderFuncs(incr, decr);
    EXPECT_EQ(EVENTS.CurrentPage(), "SAVE");
    EXPECT_EQ(incr + " " + decr, "SAVE_NextPreset SAVE_PrevPreset");
    EXPECT_EQ(G.preset_selection, 1);
    G.SetStateSave();
    EXPECT_EQ(EVENTS.CurrentPage(), "MAIN");

    MakePerf("PERF002", {});
    ps->ScanPerformances();
    G.SetStatePerf();
    EXPECT_EQ(EVENTS.CurrentPage(), "PERF");
    EXPECT_EQ(G.SelectedPerformance(), "PERF001");
    G.PERFSaveLoad();  // no panel linked: saving is disabled
    EXPECT_TRUE(Queued("Saving disabled!"));
    G.PERFNext("1");
    G.PERFSaveLoad();  // loading is refused as well
    EXPECT_EQ(G.currentQuestionActive.load(), 0);
    G.ExitToMain();
}
