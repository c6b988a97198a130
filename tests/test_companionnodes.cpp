// The text and 2D nodes with their companion programs: the smoothing of the float
// parameters as the companion sees it, the font hand-over, a companion that stops answering
// or never answers, the note table, and the holding rule for commands.
#include "support/FakeCompanion.h"
#include "support/GraphFixture.h"

#include "core/EventSystem.h"
#include "nodes/G2DNode.h"
#include "nodes/TxtNode.h"
#include "platform/Log.h"
#include "platform/Subprocess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <spawn.h>
#include <sstream>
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
    // Renders the node once and waits until its companion logged the round that follows.
    void Exchange(CompanionNode* n)
    {
        const bool g2d = dynamic_cast<G2DNode*>(n) != nullptr;
        const size_t before = Rounds(g2d).size();
        n->ResetRenderedFlag();
        n->Render();
        const auto end = Clock::now() + std::chrono::seconds(5);
        while (Rounds(g2d).size() <= before && Clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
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
    EXPECT_EQ(Txt()->fontsLoaded, 1);
    Exchange(Txt());
    const std::vector<std::string> rounds = Rounds(false);
    ASSERT_EQ(rounds.size(), 2u) << "the acknowledgement and one exchange: no hand-over rounds";
    EXPECT_EQ(Field(rounds[1], "sys"), "2");
    EXPECT_EQ(Field(rounds[1], "font"), kDejaVu + "DejaVuSans.ttf");
    EXPECT_EQ(LastWarnings().find("not loadable"), std::string::npos) << LastWarnings();
    EXPECT_EQ(LastWarnings().find("PGM failed"), std::string::npos) << LastWarnings();
}

// A stopped companion: one warning within 4 s, frames go on, the old one is reaped and only
// it: a foreign process of the same name lives on; a program load resumes the exchange.
TEST_F(CompanionNodeTest, AStoppedCompanionIsReplacedWithoutHoldingUpFrames)
{
    const std::string foreign = inst.dir.Sub("lumaglyph");
    fs::copy_file("/bin/sleep", foreign);
    std::string arg0 = foreign, arg1 = "30";
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    pid_t other = -1;
    ASSERT_EQ(posix_spawn(&other, foreign.c_str(), nullptr, nullptr, argv, environ), 0);

    inst.UseCompanionNodes({"TXT"});
    Build(kLayouts);
    Exchange(Txt());
    const pid_t old = Txt()->Channel().CompanionPid();
    ASSERT_GT(old, 0);
    ASSERT_EQ(kill(old, SIGSTOP), 0);

    // The round already under way may still have been answered: the frame after it waits.
    ClearWarnings();
    const auto t0 = Clock::now();
    for (int i = 0; i < 2 && !Txt()->failedProgramDetected; ++i) {
        Txt()->ResetRenderedFlag();
        Txt()->Render();
    }
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(4));
    EXPECT_NE(LastWarnings().find("TXT PGM failed! /  / Load new PGM"), std::string::npos) << LastWarnings();
    EXPECT_EQ(Txt()->failedProgramDetected, 1);
    EXPECT_EQ(kill(old, 0), -1) << "the stopped companion is gone";
    EXPECT_EQ(errno, ESRCH);
    const pid_t fresh = Txt()->Channel().CompanionPid();
    EXPECT_GT(fresh, 0);
    EXPECT_NE(fresh, old);

    // Frames keep coming while the new one starts and after.
    for (int i = 0; i < 50 && Txt()->AwaitingAcknowledgement(); ++i) {
        const auto f0 = Clock::now();
        Txt()->ResetRenderedFlag();
        Txt()->Render();
        EXPECT_LT(Clock::now() - f0, std::chrono::milliseconds(500));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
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

// In-process companions with scripted answers.
class FakeCompanionTest : public GraphTest {
protected:
    FakeCompanions fakes;
    G2DNode* G2d() { return dynamic_cast<G2DNode*>(nm->GetNode("2D")); }
};

}  // namespace

// A companion that never answers: start-up completes after the bounded first wait, no frame
// waits for it, and it is restarted, with the warning again, every 3 s.
TEST_F(FakeCompanionTest, ACompanionThatNeverAnswersBlocksNoFrame)
{
    fakes.SetScript([](int, IpcDataObj&) { return -1; });
    inst.UseCompanionNodes({"2D"});
    const auto t0 = Clock::now();
    Build(kLayouts);
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5)) << "the first wait is 3 s at most";
    EXPECT_EQ(Count(LastWarnings(), "2D PGM failed! /  / Code error to too slow"), 1);
    const int starts = fakes.Starts();
    EXPECT_EQ(starts, 2) << "restarted at once";

    ClearWarnings();
    const auto frame = [this] {
        const auto f0 = Clock::now();
        nm->Render();
        EXPECT_LT(Clock::now() - f0, std::chrono::milliseconds(300));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    // Frames go on while the companion stays silent; the restart comes after its 3 s (the
    // bound above that only keeps a loaded machine from failing the test).
    const auto r0 = Clock::now();
    while (fakes.Starts() == starts && Clock::now() - r0 < std::chrono::seconds(8))
        frame();
    EXPECT_GE(Clock::now() - r0, std::chrono::milliseconds(2900)) << "no restart before 3 s";
    for (const auto r1 = Clock::now(); Clock::now() - r1 < std::chrono::milliseconds(300);)
        frame();
    EXPECT_EQ(fakes.Starts(), starts + 1) << "restarted once more after 3 s";
    EXPECT_EQ(Count(LastWarnings(), "2D PGM failed!"), 1);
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
