// The text and 2D nodes with their companion programs: the smoothing of the float
// parameters as the companion sees it, the font hand-over, a companion that stops answering
// or never answers, the note table, and the holding rule for commands.
#include "support/FakeCompanion.h"
#include "support/GraphFixture.h"
#include "support/HeldFiles.h"
#include "support/Progress.h"
#include "support/OddNames.h"

#include "core/EventSystem.h"
#include "nodes/G2DNode.h"
#include "nodes/TxtNode.h"
#include "platform/Log.h"
#include "platform/Subprocess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <spawn.h>
#include <sstream>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const char* const kLayouts = R"(
<l name="T">
  <nc f="TXT" t="MIX1">0</nc>
  <nc f="2D" t="MIX1">1</nc>
  <nc f="MIX1" t="OUT">0</nc>
  <nc f="OUT" t="RENDER">0</nc>
</l>
)";

const std::string kDejaVu = "/usr/share/fonts/truetype/dejavu/";

// The value of "key=" in a log line ("" when absent).
std::string Field(const std::string& line, const std::string& key)
{
    const std::string k = " " + key + "=";
    size_t at = (" " + line).find(k);
    if (at == std::string::npos)
        return std::string();
    at += k.size() - 1;
    const size_t end = line.find(' ', at);
    return line.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

int Count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The node's clock in a test: it stands still but where the test moves it.
class ManualClock {
public:
    ManualClock()
    {
        CompanionNode::SetClock([this] { return CompanionNode::TimePoint(std::chrono::milliseconds(now.load())); });
    }
    ~ManualClock() { CompanionNode::SetClock(nullptr); }
    void Advance(std::chrono::milliseconds d) { now += d.count(); }

private:
    std::atomic<long long> now{1000000};
};

// Watches a channel's answer semaphore from a thread of its own: the most callers ever seen
// sleeping on it. A frame that waits for its companion sleeps there; one that only looks
// does not, however loaded the machine is.
class AnswerWaits {
public:
    explicit AnswerWaits(int sem) : thread([this, sem] {
        while (!stop) {
            most = std::max(most.load(), semctl(sem, 0, GETNCNT));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    })
    {
    }
    ~AnswerWaits()
    {
        stop = true;
        thread.join();
    }
    int Most() const { return most; }

private:
    std::atomic<bool> stop{false};
    std::atomic<int> most{0};
    std::thread thread;
};

// Real companions from the build, each round logged.
class CompanionNodeTest : public GraphTest {
protected:
    std::string log;

    void SetUp() override
    {
        GraphTest::SetUp();
        if (IsSkipped())
            return;
        log = inst.dir.Sub("companion.log");
        ::setenv("LUMAGEN_COMPANION_LOG", log.c_str(), 1);
    }
    void TearDown() override
    {
        GraphTest::TearDown();
        ::unsetenv("LUMAGEN_COMPANION_LOG");
    }

    TxtNode* Txt() { return dynamic_cast<TxtNode*>(nm->GetNode("TXT")); }
    G2DNode* G2d() { return dynamic_cast<G2DNode*>(nm->GetNode("2D")); }
    // A graph built anew with only `node` of the companion nodes; that node.
    CompanionNode* BuildWithOnly(const char* node)
    {
        nm.reset();
        inst.UseCompanionNodes({node});
        Build(kLayouts);
        return dynamic_cast<CompanionNode*>(nm->GetNode(node));
    }

    // The text node's three sets (programs, texts, fonts; the fonts' default DejaVu Sans when
    // `fontDefault`) in the test installation, and the graph built with it.
    void BuildTextNode(bool fontDefault)
    {
        inst.SetTypeFiles("TXT",
                          "<f name=\"TXT\" ID=\"0\" location=\"[BASE]/glyph\" ext=\"prg\" desc=\"PGM\"/>\n"
                          "<f name=\"TXT\" ID=\"1\" location=\"[BASE]/text\" ext=\"txt\" desc=\"TEXT\"/>\n"
                          "<f name=\"TXT\" ID=\"2\" location=\"[BASE]/fonts\" ext=\"ttf\" desc=\"FONT\"" +
                              (fontDefault ? " default=\"" + kDejaVu + "DejaVuSans.ttf\"" : std::string()) + "/>");
        inst.UseCompanionNodes({"TXT"});
        Build(kLayouts);
    }

    // The logged rounds (each test runs one real companion).
    std::vector<std::string> Rounds(bool = false) const
    {
        std::vector<std::string> out;
        std::ifstream in(log);
        std::string line;
        while (std::getline(in, line))
            out.push_back(line);
        return out;
    }
    // Waits until the companion has answered (a frame then takes the block at once), for as
    // long as it works towards it; false when it sat idle or ended without answering.
    static bool WaitForAnswer(CompanionNode* n)
    {
        return WaitWhileWorking(n->Channel().CompanionPid(), [n] {
            return n->Channel().HoldsBlock() || semctl(n->Channel().SemId(), 0, GETVAL) > 0;
        });
    }
    // One full exchange: renders the node each time its companion has answered, past its
    // first answer and the rounds of a font hand-over, until a frame exchanged a round; then
    // waits until the companion logged the round that follows.
    void Exchange(CompanionNode* n)
    {
        const bool g2d = dynamic_cast<G2DNode*>(n) != nullptr;
        size_t before = 0;
        do {
            ASSERT_TRUE(WaitForAnswer(n)) << "the companion answers";
            before = Rounds(g2d).size();
            n->ResetRenderedFlag();
            n->Render();
        } while (n->AwaitingAcknowledgement() || n->HandingOver());
        WaitWhileWorking(n->Channel().CompanionPid(), [&] { return Rounds(g2d).size() > before; });
        ASSERT_GT(Rounds(g2d).size(), before) << "the companion answered the exchange";
    }
};

}  // namespace

// The three float parameters reach the companion through a five-sample average with a dead
// band of one thousandth; the ring starts empty at each companion start.
TEST_F(CompanionNodeTest, SmoothingSequencesReachTheCompanion)
{
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, int>> holds;  // value, exchanges
        std::vector<std::string> want;                   // fp[0] of each round after them
    };
    const Case cases[] = {
        {"0.5 from a fresh start", {{"0.5", 7}}, {"0.100", "0.200", "0.300", "0.400", "0.500", "0.500", "0.500"}},
        {"0.7 arrives as 0.699", {{"0.7", 6}}, {"0.139", "0.279", "0.419", "0.559", "0.699", "0.699"}},
        {"a step from 0.5 to 0.75", {{"0.5", 5}, {"0.75", 5}}, {"0.100", "0.200", "0.300", "0.400", "0.500", "0.550",
                                                                 "0.600", "0.650", "0.700", "0.750"}},
        {"0.502 stays 0.5", {{"0.5", 5}, {"0.502", 4}}, {"0.100", "0.200", "0.300", "0.400", "0.500", "0.500",
                                                         "0.500", "0.500", "0.500"}},
    };
    inst.UseCompanionNodes({"TXT"});
    inst.WriteLayouts(kLayouts);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nm.reset();
        fs::remove(log);
        nm = inst.MakeNodeMaster();
        ASSERT_NE(Txt(), nullptr);
        WaitForAnswer(Txt());  // its first round is logged
        const size_t first = Rounds(false).size();
        for (const auto& hold : c.holds) {
            EVENTS.RunCommand(std::string("FSET_TXT_0 ") + hold.first);
            for (int i = 0; i < hold.second; ++i)
                Exchange(Txt());
        }
        const std::vector<std::string> rounds = Rounds(false);
        ASSERT_EQ(rounds.size(), first + c.want.size());
        for (size_t i = 0; i < c.want.size(); ++i)
            EXPECT_EQ(Field(rounds[first + i], "fp").substr(0, 5), c.want[i]) << "exchange " << i + 1;
    }
}

TEST_F(CompanionNodeTest, FontsAreHandedOverAndOneThatFailsLeavesTheList)
{
    inst.dir.Write("base/text/hello.txt", "Hello world\n");
    fs::create_directories(inst.Base("fonts"));
    fs::copy_file(kDejaVu + "DejaVuSans.ttf", inst.Base("fonts/A.ttf"));
    inst.dir.Write("base/fonts/B.ttf", "this is text, not a font\n");
    fs::copy_file(kDejaVu + "DejaVuSerif.ttf", inst.Base("fonts/C.ttf"));
    BuildTextNode(true);
    Exchange(Txt());

    std::vector<std::string> fonts;
    for (const std::string& r : Rounds(false))
        if (Field(r, "sys") != "0")
            fonts.push_back(Field(r, "sys") + ":" + fs::path(Field(r, "font")).filename().string());
    const std::vector<std::string> want = {"1:A.ttf", "1:B.ttf", "1:C.ttf", "2:", "2:A.ttf"};
    EXPECT_EQ(fonts, want) << "one round per font, the end round, then the chosen font";
    EXPECT_EQ(Count(LastWarnings(), "FONT not loadable / B"), 1);
    EXPECT_EQ(Count(LastWarnings(), "FONT not loadable"), 1);
    std::vector<std::string> names;
    for (const FILEID& f : Txt()->FileSet(2)->fileList)
        names.push_back(f.name);
    EXPECT_EQ(names, (std::vector<std::string>{"A", "C"}));
    int texts = 0;
    for (const std::string& r : Rounds())
        texts += Field(r, "text") == inst.Base("text/hello.txt");
    EXPECT_GT(texts, 0) << "the first text was sent";
}

// The companion reads each font whole into memory and draws from there: once the fonts are
// handed over and one is drawn with, no font file is open or mapped in it (a font on a card
// would keep the card busy when it is pulled, and the system's unmount would fail). A font
// over 32 MB is refused by its size, before it is read.
TEST_F(CompanionNodeTest, FontsAreHeldInMemoryUpToTheirLimit)
{
    inst.dir.Write("base/text/hello.txt", "Hello world\n");
    fs::create_directories(inst.Base("fonts"));
    fs::copy_file(kDejaVu + "DejaVuSans.ttf", inst.Base("fonts/A.ttf"));
    fs::copy_file(kDejaVu + "DejaVuSerif.ttf", inst.Base("fonts/C.ttf"));
    fs::resize_file(inst.dir.Write("base/fonts/D.ttf", ""), 40ull << 20);
    BuildTextNode(false);
    Exchange(Txt());
    EXPECT_EQ(Count(LastWarnings(), "FONT not loadable / D / file of 40 MB, over 32 MB"), 1) << LastWarnings();

    Txt()->LoadNewFont(inst.Base("fonts/C.ttf"));
    Exchange(Txt());
    Exchange(Txt());
    const std::vector<std::string> rounds = Rounds();
    ASSERT_FALSE(rounds.empty());
    const auto named = std::find_if(rounds.begin(), rounds.end(), [&](const std::string& r) {
        return Field(r, "sys") == "2" && Field(r, "font") == inst.Base("fonts/C.ttf");
    });
    EXPECT_LT(named - rounds.begin() + 1, static_cast<long>(rounds.size())) << "a round after C's: drawn in C";
    std::string held;
    for (const std::string& h :
         FilesHeld(Txt()->Channel().CompanionPid(), IdentitiesBelow(inst.Base("fonts")), {inst.Base("fonts")}))
        held += h + "\n";
    EXPECT_EQ(held, "");
    EXPECT_EQ(LastWarnings().find("PGM failed"), std::string::npos) << LastWarnings();
}

// The stepping functions step only the lists whose "Rand/Walk" setting is "Yes": font, then
// text; the program stays.
TEST_F(CompanionNodeTest, SteppingFollowsTheWalkSettings)
{
    inst.dir.Write("base/text/one.txt", "one\n");
    inst.dir.Write("base/text/two.txt", "two\n");
    inst.dir.Write("base/glyph/a.prg", "layout=centred\n");
    inst.dir.Write("base/glyph/b.prg", "layout=scroll\n");
    fs::create_directories(inst.Base("fonts"));
    fs::copy_file(kDejaVu + "DejaVuSans.ttf", inst.Base("fonts/A.ttf"));
    fs::copy_file(kDejaVu + "DejaVuSerif.ttf", inst.Base("fonts/C.ttf"));
    BuildTextNode(false);
    Exchange(Txt());

    // All "No": nothing is sent.
    EVENTS.RunCommand("TXT_Next");
    Exchange(Txt());
    std::string last = Rounds().back();
    EXPECT_EQ(Field(last, "prog") + Field(last, "text") + Field(last, "font"), "");

    EVENTS.RunCommand("ISET_TXT_5 1");  // "Rand/Walk Font"
    EVENTS.RunCommand("ISET_TXT_6 1");  // "Rand/Walk Text"
    Exchange(Txt());                     // the settings are evaluated at an exchange
    EVENTS.RunCommand("TXT_Random");
    Exchange(Txt());
    last = Rounds().back();
    EXPECT_EQ(Field(last, "prog"), "");
    EXPECT_EQ(Field(last, "font"), inst.Base("fonts/C.ttf")) << "the other font";
    EXPECT_EQ(Field(last, "text"), inst.Base("text/two.txt")) << "the other text";
}

TEST_F(CompanionNodeTest, AnEmptyFontListHandsNothingOver)
{
    fs::create_directories(inst.Base("fonts"));
    BuildTextNode(true);
    Exchange(Txt());
    EXPECT_EQ(Txt()->fontsLoaded, 1);
    const std::vector<std::string> rounds = Rounds(false);
    ASSERT_EQ(rounds.size(), 2u) << "the acknowledgement and one exchange: no hand-over rounds";
    EXPECT_EQ(Field(rounds[1], "sys"), "2");
    EXPECT_EQ(Field(rounds[1], "font"), kDejaVu + "DejaVuSans.ttf");
    EXPECT_EQ(LastWarnings().find("not loadable"), std::string::npos) << LastWarnings();
    EXPECT_EQ(LastWarnings().find("PGM failed"), std::string::npos) << LastWarnings();
}

// A stopped companion: frames go on without waiting, one warning once it kept the block 3 s
// on the node's clock; the old one is reaped and only it: a foreign process of the same name
// lives on; a program load resumes the exchange.
TEST_F(CompanionNodeTest, AStoppedCompanionIsReplacedWithoutHoldingUpFrames)
{
    const std::string foreign = inst.dir.Sub("lumaglyph");
    fs::copy_file("/bin/sleep", foreign);
    std::string arg0 = foreign, arg1 = "30";
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    pid_t other = -1;
    ASSERT_EQ(posix_spawn(&other, foreign.c_str(), nullptr, nullptr, argv, environ), 0);

    ManualClock clock;
    inst.UseCompanionNodes({"TXT"});
    Build(kLayouts);
    Exchange(Txt());
    // Stopped once it has answered: the next frame takes the answer and hands it the block.
    while (semctl(Txt()->Channel().SemId(), 0, GETVAL) <= 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const pid_t old = Txt()->Channel().CompanionPid();
    ASSERT_GT(old, 0);
    ASSERT_EQ(kill(old, SIGSTOP), 0);

    ClearWarnings();
    auto frame = [this, &clock] {
        clock.Advance(std::chrono::milliseconds(40));
        Txt()->ResetRenderedFlag();
        Txt()->Render();
    };
    int frames = 0;
    {
        AnswerWaits waits(Txt()->Channel().SemId());
        // The first frame hands the block to the stopped companion; 3 s later it has failed.
        while (!Txt()->failedProgramDetected && frames < 200) {
            frame();
            ++frames;
        }
        EXPECT_EQ(waits.Most(), 0) << "no frame waited for the stopped companion";
    }
    EXPECT_EQ(frames, 76);
    EXPECT_NE(LastWarnings().find("TXT PGM failed! /  / Load new PGM"), std::string::npos) << LastWarnings();
    EXPECT_EQ(Txt()->failedProgramDetected, 1);
    EXPECT_EQ(kill(old, 0), -1) << "the stopped companion is gone";
    EXPECT_EQ(errno, ESRCH);
    const pid_t fresh = Txt()->Channel().CompanionPid();
    EXPECT_GT(fresh, 0);
    EXPECT_NE(fresh, old);

    // Frames keep coming while the new one starts and after (for as long as it works towards
    // its answer).
    WaitWhileWorking(fresh, [this] {
        Txt()->ResetRenderedFlag();
        Txt()->Render();
        return !Txt()->AwaitingAcknowledgement();
    });
    EXPECT_FALSE(Txt()->AwaitingAcknowledgement());
    EXPECT_EQ(Txt()->failedProgramDetected, 1) << "frozen until a program is loaded";
    Txt()->LoadNewProgram("");
    EXPECT_EQ(Txt()->failedProgramDetected, 0);
    Exchange(Txt());
    EXPECT_EQ(Count(LastWarnings(), "PGM failed"), 1);

    nm.reset();
    EXPECT_EQ(kill(other, 0), 0) << "a foreign process of the companion's name lives on";
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
}

TEST_F(CompanionNodeTest, TheFirstMidiNoteLandsInTheLastSlot)
{
    inst.UseCompanionNodes({"2D"});
    Build(kLayouts);
    EVENTS.RunCommand("ISET_2D_0 1");  // "MIDI"
    Exchange(G2d());
    midiEvent e;
    e.type = 9;
    e.channel = 1;
    e.data1 = 60;
    e.data2 = 100;
    G2d()->addMidiNoteOnEvent(e);
    Exchange(G2d());
    const IpcDataObj* b = G2d()->Block();
    EXPECT_EQ(b->MDT[23].id, 1);
    EXPECT_EQ(b->MDT[23].note, 60);
    EXPECT_EQ(b->MDT[23].velocity, 100);
    EXPECT_EQ(b->maxSlots, 24);
    EXPECT_NE(Rounds(true).back().find("mdt=1:60:100:"), std::string::npos) << Rounds(true).back();
}

// Commands given while the companion holds the block wait for the node's next hold.
TEST_F(CompanionNodeTest, SignalsAndLoadsWaitForTheNextHold)
{
    inst.UseCompanionNodes({"TXT"});
    Build(kLayouts);
    Exchange(Txt());
    EVENTS.RunCommand("TXT_Trig");
    EVENTS.RunCommand("TXT_Reset");
    EVENTS.RunCommand("TXT_Accent 1");
    Txt()->LoadNewText(std::string(1100, 'a'));
    Exchange(Txt());
    std::string last = Rounds(false).back();
    EXPECT_EQ(Field(last, "trig"), "1");
    EXPECT_EQ(Field(last, "reset"), "1");
    EXPECT_EQ(Field(last, "acc"), "1");
    EXPECT_EQ(Field(last, "text"), "") << "a path longer than the field is refused";
    EXPECT_NE(LastWarnings().find("TEXT path too long"), std::string::npos);
    EVENTS.RunCommand("TXT_Accent on");
    Exchange(Txt());
    last = Rounds(false).back();
    EXPECT_EQ(Field(last, "acc"), "0");
    EXPECT_EQ(Field(last, "trig"), "0") << "the companion clears the trigger it saw";
}

// A live entry's path is its name "L<n>;": loading it sends the text last handed over from
// memory, also to the companion of a node built after the send; a name never sent is reported
// by the companion, and nothing is opened as a file.
TEST_F(CompanionNodeTest, LiveTextsLoadFromMemory)
{
    inst.UseCompanionNodes({"TXT"});
    Build(kLayouts);
    Exchange(Txt());
    Txt()->LoadNewLiveBuffer("L7;", "seven");
    Exchange(Txt());
    EXPECT_EQ(CompanionNode::Str(Txt()->Block()->livebuffer), "seven");

    nm.reset();
    ::unlink(log.c_str());
    Build(kLayouts);  // a new node with a new companion
    Exchange(Txt());
    Txt()->LoadNewText("L7;");
    Exchange(Txt());
    EXPECT_EQ(Field(Rounds().back(), "text"), "L7;");
    EXPECT_EQ(CompanionNode::Str(Txt()->Block()->livebuffer), "seven");
    Exchange(Txt());
    EXPECT_EQ(LastWarnings().find("not loadable"), std::string::npos) << LastWarnings();

    Txt()->LoadNewText("L8;");
    Exchange(Txt());
    Exchange(Txt());
    EXPECT_NE(LastWarnings().find("TEXT not loadable / L8;"), std::string::npos) << LastWarnings();
}

// The companion keeps a live text when it arrives and shows it once its name is loaded; a new
// text under the name on show replaces the picture at once, one under another name does not.
TEST_F(CompanionNodeTest, ALiveTextShowsOnceItsNameIsLoaded)
{
    inst.dir.Write("base/text/hello.txt", "Hello world\n");
    inst.dir.Write("base/glyph/big.prg", "layout=centred\n");
    BuildTextNode(true);
    auto lit = [this] {
        for (int i = 0; i < 3; ++i)
            Exchange(Txt());
        const uint8_t* px = Txt()->Block()->surfData;
        int n = 0;
        for (int i = 0; i < kIpcWidth * kIpcHeight; ++i)
            n += px[i * 4] + px[i * 4 + 1] + px[i * 4 + 2] > 60;
        return n;
    };
    ASSERT_GT(lit(), 0) << "the text file shows";
    Txt()->LoadNewLiveBuffer("L9;", "");
    EXPECT_GT(lit(), 0) << "an empty live text that is not chosen leaves the picture";
    Txt()->LoadNewText("L9;");
    EXPECT_EQ(lit(), 0) << "the empty live text shows once chosen";
    Txt()->LoadNewLiveBuffer("L9;", "Hi");
    EXPECT_GT(lit(), 0) << "the live text on show takes its new text";
    Txt()->LoadNewLiveBuffer("L10;", "");
    EXPECT_GT(lit(), 0);
}

// Texts, programs and 2D scripts over their size limit are refused by the companion with a
// warning naming the file and why (its size and the limit), and never taken for a companion
// that hangs. The files are valid
// but for their size (the 1.5 GB text is sparse).
// Programs, texts, fonts and 2D scripts whose names hold a newline, a tab, bytes that are not
// UTF-8, or 255 bytes are listed and load in their companion: no warning, no failure.
TEST_F(CompanionNodeTest, OddNamesAreListedAndLoadInBothCompanions)
{
    struct Kind {
        const char* folder;
        const char* ext;
        std::function<void(const std::string&)> write;
        std::function<FileList*()> list;
        std::function<void(const std::string&)> load;  // empty: the font hand-over loads them
        std::function<CompanionNode*()> node;
    };
    auto text = [this](const std::string& body) {
        return [this, body](const std::string& path) { inst.dir.Write(path, body); };
    };
    const Kind kinds[] = {
        {"glyph", "prg", text("layout=centred\n"), [this] { return Txt()->FileSet(0); },
         [this](const std::string& p) { Txt()->LoadNewProgram(p); }, [this] { return Txt(); }},
        {"text", "txt", text("Hello world\n"), [this] { return Txt()->FileSet(1); },
         [this](const std::string& p) { Txt()->LoadNewText(p); }, [this] { return Txt(); }},
        {"fonts", "ttf", [this](const std::string& p) { fs::copy_file(kDejaVu + "DejaVuSans.ttf", inst.dir.Sub(p)); },
         [this] { return Txt()->FileSet(2); }, nullptr, [this] { return Txt(); }},
        {"2d", "py", text("def draw(ctx, s):\n    ctx.set_source_rgb(1, 1, 1)\n    ctx.paint()\n"),
         [this] { return G2d()->FileSet(0); }, [this](const std::string& p) { G2d()->LoadNewProgram(p); },
         [this] { return G2d(); }},
    };
    for (const Kind& k : kinds) {
        fs::create_directories(inst.Base(k.folder));
        for (const OddName& odd : OddNames(k.ext))
            k.write("base/" + std::string(k.folder) + "/" + odd.stem + "." + k.ext);
    }
    inst.SetTypeFiles("TXT", "<f name=\"TXT\" ID=\"0\" location=\"[BASE]/glyph\" ext=\"prg\" desc=\"PGM\"/>\n"
                             "<f name=\"TXT\" ID=\"1\" location=\"[BASE]/text\" ext=\"txt\" desc=\"TEXT\"/>\n"
                             "<f name=\"TXT\" ID=\"2\" location=\"[BASE]/fonts\" ext=\"ttf\" desc=\"FONT\"/>");
    inst.SetTypeFiles("2D", "<f name=\"2D\" ID=\"0\" location=\"[BASE]/2d\" ext=\"py\" desc=\"PGM\"/>");
    inst.UseCompanionNodes({"TXT", "2D"});
    Build(kLayouts);
    ClearWarnings();
    Exchange(Txt());  // hands every font over
    Exchange(G2d());

    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.ext);
        std::vector<std::string> names;
        for (const FILEID& f : k.list()->fileList)
            names.push_back(f.name);
        std::vector<std::string> want;
        for (const OddName& odd : OddNames(k.ext))
            want.push_back(odd.stem);
        EXPECT_EQ(names, want);
        if (!k.load)
            continue;
        for (const OddName& odd : OddNames(k.ext)) {
            SCOPED_TRACE(odd.what);
            k.load(inst.Base(std::string(k.folder) + "/" + odd.stem + "." + k.ext));
            Exchange(k.node());
            Exchange(k.node());
        }
    }
    EXPECT_EQ(LastWarnings().find("not loadable"), std::string::npos) << LastWarnings();
    EXPECT_EQ(LastWarnings().find("PGM failed"), std::string::npos) << LastWarnings();
}

TEST_F(CompanionNodeTest, FilesOverTheSizeLimitAreRefusedByName)
{
    const std::string comments = [] {
        std::string c;
        while (c.size() < (2u << 20))
            c += "# a line of comment to make the file large enough to be refused\n";
        return c;
    }();
    inst.dir.Write("base/glyph/huge.prg", comments.substr(0, 100 << 10) + "layout=centred\n");
    inst.dir.Write("base/2d/huge.py", comments + "def draw(ctx, s):\n    pass\n");
    const std::string text = inst.dir.Write("base/text/huge.txt", "");
    fs::resize_file(text, 1536ull << 20);

    struct Case {
        const char* node;
        const char* file;
        const char* warning;
    } const cases[] = {
        {"TXT", "text/huge.txt", "TEXT not loadable / huge.txt / file of 1536 MB, over 1 MB"},
        {"TXT", "glyph/huge.prg", "PROG not loadable / huge.prg / file of 101 KB, over 64 KB"},
        {"2D", "2d/huge.py", "PROG not loadable / ValueError: file over 1 MB / huge.py"},
    };
    inst.UseCompanionNodes({"TXT", "2D"});
    Build(kLayouts);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ClearWarnings();
        CompanionNode* n = std::string(c.node) == "TXT" ? static_cast<CompanionNode*>(Txt()) : G2d();
        Exchange(n);
        const std::string path = inst.Base(c.file);
        if (std::string(c.file).rfind("text/", 0) == 0)
            Txt()->LoadNewText(path);
        else if (n == Txt())
            Txt()->LoadNewProgram(path);
        else
            G2d()->LoadNewProgram(path);
        Exchange(n);
        Exchange(n);
        EXPECT_NE(LastWarnings().find(c.warning), std::string::npos) << LastWarnings();
        EXPECT_EQ(LastWarnings().find("PGM failed"), std::string::npos) << LastWarnings();
    }
}

// A FIFO among the fonts, texts or programs would hang the companion that opens it (at every
// start, for a font: each replacement gets the same list). The node refuses it by name before
// handing it over; the rest goes on, with no companion failing.
TEST_F(CompanionNodeTest, FilesThatAreNoRegularFilesAreNeverHandedOver)
{
    fs::create_directories(inst.Base("fonts"));
    fs::copy_file(kDejaVu + "DejaVuSans.ttf", inst.Base("fonts/A.ttf"));
    inst.dir.Write("base/text/hello.txt", "Hello world\n");
    for (const char* f : {"fonts/B.ttf", "text/fifo.txt", "glyph/fifo.prg", "2d/fifo.py"}) {
        fs::create_directories(fs::path(inst.Base(f)).parent_path());
        ASSERT_EQ(::mkfifo(inst.Base(f).c_str(), 0600), 0) << f;
    }
    inst.SetTypeFiles("TXT", "<f name=\"TXT\" ID=\"0\" location=\"[BASE]/glyph\" ext=\"prg\" desc=\"PGM\"/>\n"
                             "<f name=\"TXT\" ID=\"1\" location=\"[BASE]/text\" ext=\"txt\" desc=\"TEXT\"/>\n"
                             "<f name=\"TXT\" ID=\"2\" location=\"[BASE]/fonts\" ext=\"ttf\" desc=\"FONT\"/>");
    inst.UseCompanionNodes({"TXT", "2D"});
    Build(kLayouts);
    Exchange(Txt());
    EXPECT_EQ(Count(LastWarnings(), "FONT not loadable / B / not a regular file"), 1) << LastWarnings();
    std::vector<std::string> fonts;
    for (const FILEID& f : Txt()->FileSet(2)->fileList)
        fonts.push_back(f.name);
    EXPECT_EQ(fonts, (std::vector<std::string>{"A"}));

    const struct {
        std::function<int()> load;
        const char* warning;
    } cases[] = {
        {[&] { return Txt()->LoadNewText(inst.Base("text/fifo.txt")); }, "TEXT not loadable / fifo.txt / not a regular file"},
        {[&] { return Txt()->LoadNewProgram(inst.Base("glyph/fifo.prg")); }, "PROG not loadable / fifo.prg / not a regular file"},
        {[&] { return Txt()->LoadNewFont(inst.Base("fonts/B.ttf")); }, "FONT not loadable / B.ttf / not a regular file"},
        {[&] { return G2d()->LoadNewProgram(inst.Base("2d/fifo.py")); }, "PROG not loadable / not a regular file / fifo.py"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.warning);
        ClearWarnings();
        EXPECT_EQ(c.load(), 0);
        EXPECT_EQ(LastWarnings(), std::string(c.warning) + "\n");
    }
    Exchange(Txt());
    Exchange(G2d());
    EXPECT_EQ(LastWarnings().find("PGM failed"), std::string::npos) << LastWarnings();
}

TEST(TxtNodeText, LiveNamesAreTheLiveEntriesPaths)
{
    const struct {
        const char* path;
        const char* name;
    } cases[] = {
        {"L1;", "L1;"}, {"L123;", "L123;"}, {"L1;title", ""}, {"L;", ""}, {"Lx;", ""},
        {"/card/text/L1;", ""}, {"l1;", ""}, {"L1", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TxtNode::LiveName(c.path), c.name) << c.path;
}

TEST(TxtNodeText, LiveTextIsCutOnACharacter)
{
    const struct {
        std::string text;
        size_t max;
        std::string want;
    } cases[] = {
        {"abc", 3, "abc"},
        {"abcd", 3, "abc"},
        {"a\xC3\xA9", 2, "a"},           // é would be cut in two
        {"a\xE2\x82\xAC" "b", 3, "a"},   // so would €
        {"a\xE2\x82\xAC" "b", 4, "a\xE2\x82\xAC"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TxtNode::CutUtf8(c.text, c.max), c.want) << c.text;
}

TEST(G2DNoteTable, NotesTakeSlotsFromTheTopAndReplaceTheOldest)
{
    auto b = std::make_unique<IpcDataObj>();
    b->newNoteIndex = 1;
    G2DNode::NoteOn(*b, 60, 100);
    G2DNode::NoteOn(*b, 62, 90);
    EXPECT_EQ(b->MDT[23].id, 1);
    EXPECT_EQ(b->MDT[22].id, 2);
    EXPECT_EQ(b->MDT[22].note, 62);

    // The same note twice takes two slots; one note-off clears both; an unknown one nothing.
    G2DNode::NoteOn(*b, 60, 50);
    G2DNode::NoteOff(*b, 61);
    EXPECT_EQ(b->MDT[21].id, 3);
    G2DNode::NoteOff(*b, 60);
    EXPECT_EQ(b->MDT[23].id, 0);
    EXPECT_EQ(b->MDT[21].id, 0);
    EXPECT_EQ(b->MDT[23].note, 60) << "note and velocity stay";
    EXPECT_EQ(b->MDT[22].id, 2);

    // A full table: the smallest id goes, lowest slot among equals; rate stays.
    for (int i = 0; i < kIpcNoteSlots; ++i) {
        b->MDT[i].id = 10 + i;
        b->MDT[i].rate = i;
    }
    b->MDT[7].id = 3;
    b->MDT[12].id = 3;
    G2DNode::NoteOn(*b, 40, 20);
    EXPECT_EQ(b->MDT[7].note, 40);
    EXPECT_EQ(b->MDT[7].velocity, 20);
    EXPECT_EQ(b->MDT[7].rate, 7);
    EXPECT_EQ(b->MDT[12].id, 3);
}

TEST(G2DNoteTable, RandomVelocities)
{
    EXPECT_EQ(G2DNode::RandVelocity(0, 7), 127);
    EXPECT_EQ(G2DNode::RandVelocity(10, 10), 0);
    EXPECT_EQ(G2DNode::RandVelocity(10, 5), 64);
    EXPECT_EQ(G2DNode::RandVelocity(10, 0), 127);
}

namespace {

// In-process companions with scripted answers, frames 20 ms apart on the node's clock.
class FakeCompanionTest : public GraphTest {
protected:
    ManualClock clock;
    FakeCompanions fakes;

    G2DNode* G2d() { return dynamic_cast<G2DNode*>(nm->GetNode("2D")); }
    // A graph built anew with only `node` of the companion nodes; that node.
    CompanionNode* BuildWithOnly(const char* node)
    {
        nm.reset();
        inst.UseCompanionNodes({node});
        Build(kLayouts);
        return dynamic_cast<CompanionNode*>(nm->GetNode(node));
    }

    // One frame of the node 20 ms after the last.
    void Frame(CompanionNode* n)
    {
        clock.Advance(std::chrono::milliseconds(20));
        n->ResetRenderedFlag();
        n->Render();
    }
    // Frames of the node while the companions started so far number `started`, at most `most`;
    // no frame may wait on the companion's semaphore. Returns the frames run.
    int FramesWhileStarted(CompanionNode* n, int started, int most)
    {
        AnswerWaits waits(n->Channel().SemId());
        int frames = 0;
        while (fakes.Starts() == started && frames < most) {
            Frame(n);
            ++frames;
        }
        EXPECT_EQ(waits.Most(), 0) << "a frame waited for the companion";
        return frames;
    }
    // Waits until the companion answered (its post is there), then one frame, which takes it.
    // A node that awaits the acknowledgements of its start holds the block after the first of
    // them: it waits for the next post itself, which the companion may not have made yet.
    void AnsweredFrame(CompanionNode* n)
    {
        const auto end = Clock::now() + std::chrono::seconds(10);
        const auto answered = [n] {
            const bool posted = semctl(n->Channel().SemId(), 0, GETVAL) > 0;
            return posted || (n->Channel().HoldsBlock() && !n->AwaitingAcknowledgement());
        };
        while (!answered() && Clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Frame(n);
    }
};

}  // namespace

// A text or 2D node whose companion has not answered yet: building it (a node-set switch)
// returns at once, frames go on with the initial black picture, a command given meanwhile
// waits for the first hold, and the companion's picture shows once it answers. One that never
// answers fails 3 s after its start on the node's clock, warns once and is restarted. No
// take ever sleeps, in the construction or in a frame.
TEST_F(FakeCompanionTest, CreationNeverWaitsForTheCompanion)
{
    const struct {
        const char* node;
        int answerAfter;  // frames; -1: never
        const char* failure;
    } cases[] = {
        {"2D", -1, "2D PGM failed! /  / Code error to too slow"},
        {"TXT", -1, "TXT PGM failed! /  / Load new PGM"},
        {"2D", 10, nullptr},
        {"TXT", 10, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.node) + (c.answerAfter < 0 ? " never answers" : " answers late"));
        struct Shared {
            std::atomic<bool> answer{false};
            std::atomic<int> trigger{-1};  // the trigger the first exchange brought
        };
        const auto shared = std::make_shared<Shared>();
        const bool never = c.answerAfter < 0;
        nm.reset();
        fakes.SetScript([shared, never](int round, IpcDataObj& b) {
            if (round == 0) {
                if (never)
                    return -1;
                // Held until the test lets it go, after the creation and its frames.
                while (!shared->answer && !FakeCompanions::AnswerAwaited())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                std::memset(b.surfData, 77, sizeof b.surfData);
            } else if (round == 1) {
                shared->trigger = b.trigger;
            }
            return 0;
        });
        ClearWarnings();
        CompanionChannel::ResetSleepingTakes();
        const int starts = fakes.Starts();
        inst.UseCompanionNodes({c.node});
        Build(kLayouts);
        auto* n = dynamic_cast<CompanionNode*>(nm->GetNode(c.node));
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(fakes.Starts(), starts + 1);
        EVENTS.RunCommand(std::string(c.node) + "_Trig");

        const int frames = FramesWhileStarted(n, starts + 1, never ? 400 : c.answerAfter);
        EXPECT_EQ(CompanionChannel::SleepingTakes(), 0) << "the construction or a frame slept on the companion";
        EXPECT_EQ(PixelAt(ReadTextureRGBA(n->texture[0].id, kIpcWidth, kIpcHeight), kIpcWidth, 10, 10)[0], 0)
            << "the initial picture";
        if (never) {
            EXPECT_EQ(frames, 150) << "restarted at the frame that reaches 3 s";
            EXPECT_EQ(fakes.Starts(), starts + 2);
            EXPECT_EQ(Count(LastWarnings(), c.failure), 1) << LastWarnings();
            continue;
        }
        EXPECT_TRUE(n->AwaitingAcknowledgement());
        shared->answer = true;
        for (int i = 0; i < 20 && n->AwaitingAcknowledgement(); ++i)
            AnsweredFrame(n);
        EXPECT_EQ(PixelAt(ReadTextureRGBA(n->texture[0].id, kIpcWidth, kIpcHeight), kIpcWidth, 10, 10)[0], 77)
            << "the companion's picture";
        AnsweredFrame(n);
        EXPECT_EQ(shared->trigger, 1) << "the trigger given before the answer reached the first exchange";
        EXPECT_EQ(LastWarnings().find("PGM failed"), std::string::npos) << LastWarnings();
    }
}

// In lockstep a node first rendered more than 3 s after its start (a node set chosen later)
// takes the answer its companion gave long ago instead of failing.
TEST_F(FakeCompanionTest, InLockstepAnEarlyAnswerIsTakenLate)
{
    struct Lockstep {
        Lockstep() { CompanionNode::SetLockstep(true); }
        ~Lockstep() { CompanionNode::SetLockstep(false); }
    } lockstep;
    inst.UseCompanionNodes({"2D"});
    Build(kLayouts);
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (semctl(G2d()->Channel().SemId(), 0, GETVAL) < 2 && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    clock.Advance(std::chrono::seconds(5));
    Frame(G2d());
    EXPECT_FALSE(G2d()->AwaitingAcknowledgement());
    EXPECT_EQ(G2d()->failedProgramDetected, 0);
    EXPECT_EQ(LastWarnings().find("PGM failed"), std::string::npos) << LastWarnings();
}

// The text node hands its fonts over one round a frame: a companion slow to take a font
// holds up no frame and the hand-over completes once it answers; one that never answers
// fails 3 s after that round went out, on the node's clock, and its replacement gets the
// fonts and the chosen font again although the node stays frozen.
TEST_F(FakeCompanionTest, TheFontHandOverHoldsUpNoFrame)
{
    inst.SetTypeFiles("TXT", "<f name=\"TXT\" ID=\"0\" location=\"[BASE]/glyph\" ext=\"prg\" desc=\"PGM\"/>\n"
                             "<f name=\"TXT\" ID=\"1\" location=\"[BASE]/text\" ext=\"txt\" desc=\"TEXT\"/>\n"
                             "<f name=\"TXT\" ID=\"2\" location=\"[BASE]/fonts\" ext=\"ttf\" desc=\"FONT\"/>");
    for (const char* f : {"A", "B", "C"})
        inst.dir.Write(std::string("base/fonts/") + f + ".ttf", "a font\n");
    for (const bool never : {false, true}) {
        SCOPED_TRACE(never ? "never answers" : "answers late");
        struct Shared {
            std::atomic<bool> answer{false};
            std::atomic<bool> hung{false};  // the first companion's round with font B
            std::mutex mtx;
            std::string loaded;  // the font last named with loadNewFont
        };
        const auto shared = std::make_shared<Shared>();
        nm.reset();
        fakes.SetScript([shared, never](int, IpcDataObj& b) {
            if (b.system_mode == tReceiveFont && fs::path(CompanionNode::Str(b.font_path)).filename() == "B.ttf" &&
                !shared->hung.exchange(true)) {
                if (never)
                    return -1;
                while (!shared->answer && !FakeCompanions::AnswerAwaited())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (b.loadNewFont) {
                std::lock_guard<std::mutex> lock(shared->mtx);
                shared->loaded = fs::path(CompanionNode::Str(b.font_path)).filename();
            }
            return 0;
        });
        ClearWarnings();
        CompanionChannel::ResetSleepingTakes();
        const int starts = fakes.Starts();
        inst.UseCompanionNodes({"TXT"});
        Build(kLayouts);
        auto* txt = dynamic_cast<TxtNode*>(nm->GetNode("TXT"));
        ASSERT_NE(txt, nullptr);
        // The first answer, then font A, then font B goes out: after each frame the companion
        // either answers or takes font B and hangs.
        for (int i = 0; i < 20 && !shared->hung; ++i) {
            AnsweredFrame(txt);
            const auto end = Clock::now() + std::chrono::seconds(10);
            while (!shared->hung && semctl(txt->Channel().SemId(), 0, GETVAL) <= 0 && !txt->Channel().HoldsBlock() &&
                   Clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(shared->hung);
        ASSERT_TRUE(txt->HandingOver());

        const int frames = FramesWhileStarted(txt, starts + 1, never ? 400 : 10);
        EXPECT_EQ(CompanionChannel::SleepingTakes(), 0) << "the construction or a frame slept on the companion";
        if (never) {
            EXPECT_EQ(frames, 150) << "failed once the round was out 3 s";
            EXPECT_EQ(Count(LastWarnings(), "TXT PGM failed!"), 1) << LastWarnings();
        } else {
            shared->answer = true;
        }
        for (int i = 0; i < 40 && (txt->AwaitingAcknowledgement() || txt->HandingOver()); ++i)
            AnsweredFrame(txt);
        EXPECT_FALSE(txt->HandingOver());
        if (never) {
            // Frozen and holding the block: the font goes with the next program load.
            EXPECT_EQ(txt->failedProgramDetected, 1);
            EXPECT_EQ(txt->Block()->loadNewFont, 1);
            EXPECT_EQ(fs::path(CompanionNode::Str(txt->Block()->font_path)).filename(), "A.ttf");
            continue;
        }
        AnsweredFrame(txt);
        std::lock_guard<std::mutex> lock(shared->mtx);
        EXPECT_EQ(shared->loaded, "A.ttf") << "the chosen font was named after the hand-over";
        EXPECT_EQ(txt->failedProgramDetected, 0);
        EXPECT_EQ(LastWarnings().find("PGM failed"), std::string::npos) << LastWarnings();
    }
}

// A companion that stops answering in the middle of its rounds: every frame goes on without
// waiting, the picture it drew last stays, and the failure comes 3 s after the block was
// handed to it, counted across frames.
TEST_F(FakeCompanionTest, AHangingCompanionLeavesNoFrameGapAndKeepsItsPicture)
{
    // Rounds 0..3 paint the picture grey 40, 80, 120, 160; round 4 never answers.
    fakes.SetScript([](int round, IpcDataObj& b) {
        if (round >= 4)
            return -1;
        std::memset(b.surfData, 40 * (round + 1), sizeof b.surfData);
        return 0;
    });
    inst.UseCompanionNodes({"2D"});
    Build(kLayouts);
    // Until round 3's picture is taken (round 0's two posts may come a frame apart); that
    // frame hands round 4 over.
    const auto picture = [this] {
        return PixelAt(ReadTextureRGBA(G2d()->texture[0].id, kIpcWidth, kIpcHeight), kIpcWidth, 10, 10)[0];
    };
    for (int i = 0; i < 8 && picture() != 160; ++i)
        AnsweredFrame(G2d());
    ASSERT_EQ(picture(), 160);
    ASSERT_EQ(fakes.Rounds(), 4);
    ASSERT_EQ(LastWarnings().find("PGM failed"), std::string::npos) << LastWarnings();

    int frames = 0;
    CompanionChannel::ResetSleepingTakes();
    AnswerWaits waits(G2d()->Channel().SemId());
    while (!G2d()->failedProgramDetected && frames < 400) {
        Frame(G2d());
        ++frames;
    }
    EXPECT_EQ(frames, 150) << "failed once the companion kept the block 3 s";
    EXPECT_EQ(waits.Most(), 0) << "no frame waited for the hanging companion";
    EXPECT_EQ(CompanionChannel::SleepingTakes(), 0) << "no frame slept on it";
    EXPECT_EQ(Count(LastWarnings(), "2D PGM failed!"), 1);
    const std::vector<uint8_t> px = ReadTextureRGBA(G2d()->texture[0].id, kIpcWidth, kIpcHeight);
    EXPECT_EQ(PixelAt(px, kIpcWidth, 10, 10)[0], 160) << "the last picture stays";
}

// A failed text node still follows its settings: "Rand/Walk Prgm" set to Yes after the
// failure makes Next load the next program, which resumes the exchange.
TEST_F(FakeCompanionTest, AFailedTextNodeFollowsItsSettings)
{
    // Shared with the companion's thread, which may run until the fixture ends.
    struct Seen {
        std::atomic<int> hangFrom{2};  // the first round of a companion that never answers
        std::mutex mtx;
        std::string program;  // the last program handed over
    };
    const auto seen = std::make_shared<Seen>();
    fakes.SetScript([seen](int round, IpcDataObj& b) {
        if (b.loadNewProg) {
            std::lock_guard<std::mutex> lock(seen->mtx);
            seen->program = CompanionNode::Str(b.prog_path);
        }
        return round >= seen->hangFrom ? -1 : 0;
    });
    inst.SetTypeFiles("TXT", "<f name=\"TXT\" ID=\"0\" location=\"[BASE]/glyph\" ext=\"prg\" desc=\"PGM\"/>\n"
                             "<f name=\"TXT\" ID=\"1\" location=\"[BASE]/text\" ext=\"txt\" desc=\"TEXT\"/>\n"
                             "<f name=\"TXT\" ID=\"2\" location=\"[BASE]/fonts\" ext=\"ttf\" desc=\"FONT\"/>");
    inst.dir.Write("base/glyph/a.prg", "layout=centred\n");
    inst.dir.Write("base/glyph/b.prg", "layout=scroll\n");
    inst.UseCompanionNodes({"TXT"});
    Build(kLayouts);
    auto* txt = dynamic_cast<TxtNode*>(nm->GetNode("TXT"));
    ASSERT_NE(txt, nullptr);
    AnsweredFrame(txt);
    AnsweredFrame(txt);  // hands over round 2, which hangs
    for (int i = 0; i < 400 && !txt->failedProgramDetected; ++i)
        Frame(txt);
    ASSERT_EQ(txt->failedProgramDetected, 1);
    seen->hangFrom = 1000;
    AnsweredFrame(txt);  // the restarted companion's answer
    ASSERT_FALSE(txt->AwaitingAcknowledgement());
    ASSERT_EQ(txt->failedProgramDetected, 1) << "frozen until a program is loaded";

    EVENTS.RunCommand("ISET_TXT_7 1");  // "Rand/Walk Prgm" Yes
    Frame(txt);
    EVENTS.RunCommand("TXT_Next");
    EXPECT_EQ(txt->failedProgramDetected, 0) << "Next loaded a program";
    AnsweredFrame(txt);
    AnsweredFrame(txt);
    std::lock_guard<std::mutex> lock(seen->mtx);
    EXPECT_EQ(fs::path(seen->program).filename(), "b.prg");
}

// A player steps on while the companion hangs on a program: the time-out names the program
// the companion was given, not the ones chosen since; the last one chosen goes to the
// restarted companion (ending a text node's frozen state), and its load error is reported
// with its own name although another program was chosen before the report came back.
TEST_F(FakeCompanionTest, WarningsNameTheProgramTheCompanionRan)
{
    struct Case {
        const char* node;
        const char* folder;
        const char* ext;
        const char* failure;
        const char* error;
    } const cases[] = {
        {"2D", "2d", "py", "2D PGM failed! / b_loop / Code error to too slow",
         "PROG not loadable / SyntaxError: invalid syntax / d_syntax.py"},
        {"TXT", "glyph", "prg", "TXT PGM failed! / b_loop / Load new PGM",
         "PROG not loadable / d_syntax.prg / SyntaxError: invalid syntax"},
    };
    // Both nodes' lists before the first build: the file manager keeps a type's lists.
    inst.SetTypeFiles("2D", "<f name=\"2D\" ID=\"0\" location=\"[BASE]/2d\" ext=\"py\" desc=\"PGM\"/>");
    inst.SetTypeFiles("TXT", "<f name=\"TXT\" ID=\"0\" location=\"[BASE]/glyph\" ext=\"prg\" desc=\"PGM\"/>\n"
                             "<f name=\"TXT\" ID=\"1\" location=\"[BASE]/text\" ext=\"txt\" desc=\"TEXT\"/>\n"
                             "<f name=\"TXT\" ID=\"2\" location=\"[BASE]/fonts\" ext=\"ttf\" desc=\"FONT\"/>");
    for (const Case& c : cases)
        for (const char* name : {"a_bars", "b_loop", "c_lissajous", "d_syntax"})
            inst.dir.Write(std::string("base/") + c.folder + "/" + name + "." + c.ext, "# program\n");
    // b_loop hangs the companion; d_syntax is refused with a reason.
    fakes.SetScript([](int, IpcDataObj& b) {
        if (!b.loadNewProg)
            return 0;
        b.loadNewProg = 0;
        const std::string name = fs::path(CompanionNode::Str(b.prog_path)).stem().string();
        if (name == "b_loop")
            return -1;
        if (name == "d_syntax") {
            std::strcpy(b.error_msg, "SyntaxError: invalid syntax");
            b.progLoadError = 1;
        }
        return 0;
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.node);
        auto* n = BuildWithOnly(c.node);
        ASSERT_NE(n, nullptr);
        const std::string next = std::string(c.node) + "_Next";
        if (n->nodeName == "TXT")
            EVENTS.RunCommand("ISET_TXT_7 1");  // "Rand/Walk Prgm" Yes: Next steps the programs
        for (int i = 0; i < 3; ++i)
            AnsweredFrame(n);  // a_bars runs
        ClearWarnings();

        EVENTS.RunCommand(next);  // b_loop, given at the next hold
        AnsweredFrame(n);
        EVENTS.RunCommand(next);  // c_lissajous and d_syntax wait for a hold that never comes
        EVENTS.RunCommand(next);
        for (int i = 0; i < 400 && !n->failedProgramDetected; ++i)
            Frame(n);
        ASSERT_EQ(n->failedProgramDetected, 1);
        EXPECT_EQ(LastWarnings(), std::string(c.failure) + "\n");

        ClearWarnings();
        // The restarted companion's answer: d_syntax, chosen meanwhile, goes to it.
        for (int i = 0; i < 20 && (n->AwaitingAcknowledgement() || n->failedProgramDetected); ++i)
            AnsweredFrame(n);
        EXPECT_EQ(n->failedProgramDetected, 0);
        EVENTS.RunCommand(next);  // a_bars, written in the hold that reads d_syntax's error
        AnsweredFrame(n);
        EXPECT_EQ(LastWarnings(), std::string(c.error) + "\n");
    }
}

// A companion that hangs before its first answer (a text companion whose first round opens
// a font that never opens) has been given nothing yet: the time-out names the program it was
// started for, the node's start program.
TEST_F(FakeCompanionTest, AFailureBeforeTheFirstAnswerNamesTheStartProgram)
{
    inst.SetTypeFiles("2D", "<f name=\"2D\" ID=\"0\" location=\"[BASE]/2d\" ext=\"py\" desc=\"PGM\"/>");
    inst.SetTypeFiles("TXT", "<f name=\"TXT\" ID=\"0\" location=\"[BASE]/glyph\" ext=\"prg\" desc=\"PGM\"/>\n"
                             "<f name=\"TXT\" ID=\"1\" location=\"[BASE]/text\" ext=\"txt\" desc=\"TEXT\"/>\n"
                             "<f name=\"TXT\" ID=\"2\" location=\"[BASE]/fonts\" ext=\"ttf\" desc=\"FONT\"/>");
    inst.dir.Write("base/2d/a_bars.py", "# program\n");
    inst.dir.Write("base/glyph/a_bars.prg", "# program\n");
    fakes.SetScript([](int, IpcDataObj&) { return -1; });
    const struct {
        const char* node;
        const char* failure;
    } cases[] = {
        {"2D", "2D PGM failed! / a_bars / Code error to too slow\n"},
        {"TXT", "TXT PGM failed! / a_bars / Load new PGM\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.node);
        auto* n = BuildWithOnly(c.node);
        ASSERT_NE(n, nullptr);
        ClearWarnings();
        for (int i = 0; i < 400 && !n->failedProgramDetected; ++i)
            Frame(n);
        ASSERT_EQ(n->failedProgramDetected, 1);
        EXPECT_EQ(LastWarnings(), c.failure);
    }
}

// Note requests for a node that does not take the block pile up no further than 256.
TEST_F(FakeCompanionTest, WaitingNoteRequestsAreCapped)
{
    inst.UseCompanionNodes();
    Build(kLayouts);
    midiEvent e;
    e.type = 9;
    e.data2 = 1;
    for (int i = 0; i < 300; ++i) {
        e.data1 = static_cast<uint8_t>(i % 128);
        G2d()->addMidiNoteOnEvent(e);
    }
    EXPECT_EQ(G2d()->WaitingNoteRequests(), G2DNode::kMaxNoteRequests);
}
