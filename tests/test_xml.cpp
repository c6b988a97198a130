// The XML document wrapper: its file format, failed loads, and saves that never lose a file.

#include "core/XMLParser.h"
#include "platform/Log.h"

#include <gtest/gtest.h>

#include "support/TempDir.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

class XmlTest : public ::testing::Test {
protected:
    TempDir tmp{"lumagen-xml"};
    const std::string dir = tmp.path;

    std::string Path(const std::string& name) const { return dir + "/" + name; }

    static std::string Read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    static void Write(const std::string& path, const std::string& text)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }
    // Names in the folder other than the ones given (left-over temporary files).
    std::vector<std::string> Strays(const std::vector<std::string>& expected) const
    {
        std::vector<std::string> strays;
        for (const auto& e : fs::directory_iterator(dir)) {
            const std::string name = e.path().filename().string();
            if (std::find(expected.begin(), expected.end(), name) == expected.end())
                strays.push_back(name);
        }
        return strays;
    }
};

TEST_F(XmlTest, FlatDocumentRoundTripsWithTabIndentation)
{
    XMLParser out;
    pugi::xml_node a = out.AppendChild("item");
    XMLParser::AddChildAttributeString(a, "name", "a");
    XMLParser::AddChildAttributeInt(a, "n", 1);
    out.AppendChildString(a, "text", "hello & <bye>");
    out.AppendChildInt(a, "count", -42);
    out.AppendChildFloat(a, "f", 0.1f);
    pugi::xml_node group = out.AppendChild(a, "group");
    out.AppendChild(group, "leaf");
    pugi::xml_node b = out.AppendChild("item");
    XMLParser::AddChildAttributeString(b, "name", "b");
    out.AppendChild("other");

    const std::string file = Path("flat.xml");
    ASSERT_EQ(out.SaveFile(file), 1);
    EXPECT_EQ(Read(file),
              "<?xml version=\"1.0\"?>\n"
              "<item name=\"a\" n=\"1\">\n"
              "\t<text>hello &amp; &lt;bye&gt;</text>\n"
              "\t<count>-42</count>\n"
              "\t<f>0.100000001</f>\n"
              "\t<group>\n"
              "\t\t<leaf />\n"
              "\t</group>\n"
              "</item>\n"
              "<item name=\"b\" />\n"
              "<other />\n");

    XMLParser in;
    ASSERT_EQ(in.LoadFile(file), 1);
    EXPECT_EQ(XMLParser::ChildrenSize(in.doc, "item"), 2);
    EXPECT_EQ(XMLParser::ChildrenSize(in.doc, "other"), 1);
    pugi::xml_node first = in.doc.child("item");
    EXPECT_STREQ(first.attribute("name").value(), "a");
    EXPECT_EQ(first.attribute("n").as_int(), 1);
    EXPECT_STREQ(first.child("text").text().get(), "hello & <bye>");
    EXPECT_EQ(first.child("count").text().as_int(), -42);
    EXPECT_FLOAT_EQ(first.child("f").text().as_float(), 0.1f);
    EXPECT_STREQ(first.next_sibling("item").attribute("name").value(), "b");
    EXPECT_TRUE(Strays({"flat.xml"}).empty());
}

TEST_F(XmlTest, ChildrenSizeCountsDirectChildrenOfOneName)
{
    XMLParser x;
    pugi::xml_node root = x.AppendChild("root");
    x.AppendChild(root, "p");
    pugi::xml_node q = x.AppendChild(root, "q");
    x.AppendChild(q, "p");  // a grandchild does not count
    x.AppendChild(root, "p");
    x.AppendChild(root, "pp");
    EXPECT_EQ(XMLParser::ChildrenSize(root, "p"), 2);
    EXPECT_EQ(XMLParser::ChildrenSize(root, "q"), 1);
    EXPECT_EQ(XMLParser::ChildrenSize(root, "missing"), 0);
    EXPECT_EQ(XMLParser::ChildrenSize(pugi::xml_node(), "p"), 0);
}

TEST_F(XmlTest, RepeatedAttributeIsAddedNotReplaced)
{
    XMLParser x;
    pugi::xml_node n = x.AppendChild("n");
    XMLParser::AddChildAttributeString(n, "k", "1");
    XMLParser::AddChildAttributeString(n, "k", "2");
    XMLParser::AddChildAttributeInt(n, "k", 3);
    const std::string file = Path("attr.xml");
    ASSERT_EQ(x.SaveFile(file), 1);
    EXPECT_NE(Read(file).find("<n k=\"1\" k=\"2\" k=\"3\" />"), std::string::npos) << Read(file);
}

TEST_F(XmlTest, FailedLoadsReturnZero)
{
    Write(Path("good.xml"), "<a x=\"1\"/><b/>");
    Write(Path("broken.xml"), "<a><b></a>");
    Write(Path("empty.xml"), "");
    Write(Path("text.xml"), "just words");
    fs::create_directory(Path("folder.xml"));
    ASSERT_EQ(::mkfifo(Path("fifo.xml").c_str(), 0600), 0);  // never opened: it would block
    const struct {
        std::string file;
        int expected;
    } cases[] = {
        {"good.xml", 1}, {"missing.xml", 0}, {"broken.xml", 0}, {"empty.xml", 0}, {"text.xml", 0}, {"folder.xml", 0},
        {"fifo.xml", 0},
    };
    for (const auto& c : cases) {
        XMLParser x;
        EXPECT_EQ(x.LoadFile(Path(c.file)), c.expected) << c.file;
    }

    // A load replaces the document that was there.
    XMLParser x;
    x.AppendChild("old");
    ASSERT_EQ(x.LoadFile(Path("good.xml")), 1);
    EXPECT_FALSE(x.doc.child("old"));
    EXPECT_EQ(x.doc.child("a").attribute("x").as_int(), 1);
}

TEST_F(XmlTest, FailedSaveReturnsZeroAndKeepsTheOldFile)
{
    XMLParser x;
    x.AppendChild("new");
    Write(Path("plain"), "a file, not a folder");
    fs::create_directory(Path("adir"));
    Write(Path("adir/inside.xml"), "<keep/>");
    EXPECT_EQ(x.SaveFile(Path("nofolder/x.xml")), 0);
    EXPECT_EQ(x.SaveFile(Path("plain/x.xml")), 0);
    EXPECT_EQ(x.SaveFile(Path("adir")), 0);  // a folder is never replaced
    EXPECT_EQ(Read(Path("adir/inside.xml")), "<keep/>");
    EXPECT_EQ(x.SaveFile(""), 0);

    // The write itself fails part-way (file size limit): the old file stays whole.
    const std::string file = Path("settings.xml");
    Write(file, "<old>content</old>");
    for (int i = 0; i < 2000; ++i)
        x.AppendChildString(x.doc.child("new"), "row", "some text to make the file large");
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int saveResult = x.SaveFile(file);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(saveResult, 0);
    EXPECT_EQ(Read(file), "<old>content</old>");
    EXPECT_EQ(Strays({"plain", "adir", "settings.xml"}), std::vector<std::string>{});

    // An unwritable folder (permissions do not stop root, so only checked otherwise).
    if (geteuid() != 0) {
        fs::create_directory(Path("ro"));
        Write(Path("ro/s.xml"), "<old/>");
        fs::permissions(Path("ro"), fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_EQ(x.SaveFile(Path("ro/s.xml")), 0);
        EXPECT_EQ(Read(Path("ro/s.xml")), "<old/>");
        fs::permissions(Path("ro"), fs::perms::owner_all);
    }
}

TEST_F(XmlTest, SaveKeepBrokenSetsABrokenFileAside)
{
    XMLParser x;
    XMLParser::AddChildAttributeInt(x.AppendChild("set"), "v", 7);

    const std::string broken = Path("broken.xml");
    Write(broken, "<set v=\"1\"><unclosed>");
    ASSERT_EQ(x.SaveFileKeepBroken(broken), 1);
    EXPECT_EQ(Read(broken + ".broken"), "<set v=\"1\"><unclosed>");
    XMLParser back;
    ASSERT_EQ(back.LoadFile(broken), 1);
    EXPECT_EQ(back.doc.child("set").attribute("v").as_int(), 7);

    // A second broken file keeps the first copy.
    Write(broken, "<second");
    ASSERT_EQ(x.SaveFileKeepBroken(broken), 1);
    EXPECT_EQ(Read(broken + ".broken"), "<set v=\"1\"><unclosed>");
    EXPECT_EQ(Read(broken + ".broken2"), "<second");

    // A readable or empty file is simply replaced, also one with only the declaration (what
    // an empty flat document saves as).
    for (const char* content : {"<set v=\"2\"/>", "", "  \n", "<?xml version=\"1.0\"?>\n"}) {
        const std::string good = Path("good.xml");
        Write(good, content);
        ASSERT_EQ(x.SaveFileKeepBroken(good), 1) << content;
        EXPECT_FALSE(fs::exists(good + ".broken")) << content;
        EXPECT_NE(Read(good).find("v=\"7\""), std::string::npos);
    }

    // A file too large to load was never read by the program: kept aside, not written over,
    // whatever it holds.
    const std::string large = Path("large.xml");
    const std::string held = "<set>" + std::string(kMaxXmlBytes, ' ') + "</set>";
    Write(large, held);
    testing::internal::CaptureStderr();
    ASSERT_EQ(x.SaveFileKeepBroken(large), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(large + " could not be read; kept as " + large + ".broken"),
              std::string::npos);
    EXPECT_TRUE(Read(large + ".broken") == held);
    EXPECT_NE(Read(large).find("v=\"7\""), std::string::npos);

    // When the broken file cannot be moved aside (every aside name taken), nothing is
    // written over it.
    const std::string stuck = Path("stuck.xml");
    Write(stuck, "<half");
    for (const char* n : {"", "2", "3", "4", "5", "6", "7", "8", "9"})
        Write(stuck + ".broken" + n, "kept");
    testing::internal::CaptureStderr();
    EXPECT_EQ(x.SaveFileKeepBroken(stuck), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("could not be kept aside"), std::string::npos);
    EXPECT_EQ(Read(stuck), "<half");
}

TEST_F(XmlTest, WholeFileReadsOnlyRegularFilesOfTheirKindsSize)
{
    Write(Path("small.txt"), "12345");
    ASSERT_EQ(::mkfifo(Path("fifo.frag").c_str(), 0600), 0);
    fs::create_directory(Path("folder.frag"));
    std::string text;
    EXPECT_TRUE(ReadWholeFile(Path("small.txt"), text, 5));
    EXPECT_EQ(text, "12345");
    EXPECT_FALSE(ReadWholeFile(Path("fifo.frag"), text)) << "a FIFO is not read (and does not block)";
    EXPECT_FALSE(ReadWholeFile(Path("folder.frag"), text));
    ClearWarnings();
    EXPECT_FALSE(ReadWholeFile(Path("small.txt"), text, 4));
    EXPECT_TRUE(text.empty());
    EXPECT_NE(LastWarnings().find("small.txt is 5 bytes"), std::string::npos) << LastWarnings();
}

// A write removes what earlier writes of the same file left when they were cut short (by a
// kill, its process collected by its parent or not yet, or by a power cut in a process that
// had this process's number, or whose number another program holds now), saying each one on
// stderr; a file of any other name, a player's too, and one that another running instance of
// this program may be writing, stay.
TEST_F(XmlTest, WriteRemovesOnlyTheLeftoversOfItsOwnFile)
{
    // A process that has ended: its temporary file is a leftover.
    const pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    ASSERT_GT(gone, 0);
    ::waitpid(gone, nullptr, 0);
    // One that has ended but is not collected yet (a zombie, under this program's name).
    const pid_t zombie = ::fork();
    if (zombie == 0)
        ::_exit(0);
    ASSERT_GT(zombie, 0);
    siginfo_t ended{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(zombie), &ended, WEXITED | WNOWAIT), 0);
    // Another instance of this program, running until the pipe closes: it may be writing.
    int hold[2];
    ASSERT_EQ(::pipe(hold), 0);
    const pid_t twin = ::fork();
    if (twin == 0) {
        ::close(hold[1]);
        char c;
        while (::read(hold[0], &c, 1) > 0) {
        }
        ::_exit(0);
    }
    ASSERT_GT(twin, 0);
    ::close(hold[0]);
    // A thread of this process, left unnamed so that it bears the program's name: its id
    // runs, but no writer names its files after a thread.
    std::promise<pid_t> started;
    std::promise<void> finish;
    std::thread helper([&started, done = finish.get_future()] {
        started.set_value(static_cast<pid_t>(::syscall(SYS_gettid)));
        done.wait();
    });
    const pid_t threadId = started.get_future().get();
    const std::string dead = std::to_string(gone), ours = std::to_string(::getpid());
    const std::string running = std::to_string(twin), thread = std::to_string(threadId);
    const struct {
        std::string name;
        bool removed;
    } cases[] = {
        {"c.xml.tmp" + dead + "_3", true},
        {"c.xml.tmp" + std::to_string(zombie) + "_1", true},
        {"c.xml.tmp" + ours + "_99", true},  // not being written: an earlier process's
        {"c.xml.tmp1_0", true},              // pid 1 runs, but is another program
        {"c.xml.tmp" + running + "_2", false},
        {"c.xml.tmp" + thread + "_4", true},  // a thread of this process is no other instance
        {"a.xml.tmp" + dead + "_3", false},  // another file's
        {"mynotes.xml.tmp" + dead + "_1", false},
        {"PRESET7old.xml.tmp" + dead + "_1", false},
        {"xc.xml.tmp" + dead + "_3", false},
        {"c.xml.tmp" + dead + "_3.bak", false},
        {"c.xml.tmp", false},
        {"notes.tmp", false},
    };
    for (const auto& c : cases)
        Write(Path(c.name), "x");
    ClearWarnings();
    EXPECT_TRUE(WriteFileAtomic(Path("c.xml"), "<c/>"));
    EXPECT_EQ(Read(Path("c.xml")), "<c/>");
    const std::string said = LastWarnings();
    for (const auto& c : cases) {
        EXPECT_EQ(fs::exists(Path(c.name)), !c.removed) << c.name;
        EXPECT_EQ(said.find(c.name + ", left by a save that was cut short") != std::string::npos, c.removed)
            << c.name << "\n" << said;
    }
    finish.set_value();
    helper.join();
    ::close(hold[1]);
    ::waitpid(twin, nullptr, 0);
    ::waitpid(zombie, nullptr, 0);
}

TEST_F(XmlTest, ConcurrentAtomicWritesNeverMix)
{
    const std::string file = Path("shared.txt");
    std::vector<std::thread> writers;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&, t] {
            const std::string body(5000, static_cast<char>('a' + t));
            for (int i = 0; i < 25; ++i)
                if (!WriteFileAtomic(file, body))
                    ++failures;
        });
    }
    for (auto& w : writers)
        w.join();
    EXPECT_EQ(failures.load(), 0);
    const std::string result = Read(file);
    ASSERT_EQ(result.size(), 5000u);
    EXPECT_EQ(result.find_first_not_of(result[0]), std::string::npos);
    EXPECT_EQ(Strays({"shared.txt"}), std::vector<std::string>{});
}

// A new file's write never replaces a file of its name, also one another writer puts there
// between the choice of the name and the rename: of writers racing for one name, exactly one
// wins, each other is told the name is taken, and no temporary file stays.
TEST_F(XmlTest, ANewFileNeverReplacesOneOfItsName)
{
    Write(Path("old.png"), "earlier");
    bool taken = false;
    EXPECT_FALSE(WriteNewFileAtomic(Path("old.png"), "later", &taken));
    EXPECT_TRUE(taken);
    EXPECT_EQ(Read(Path("old.png")), "earlier");
    EXPECT_TRUE(WriteNewFileAtomic(Path("new.png"), "fresh", &taken));
    EXPECT_FALSE(taken);
    EXPECT_EQ(Read(Path("new.png")), "fresh");

    std::atomic<int> won{0}, refusedAsTaken{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&, t] {
            bool mine = false;
            if (WriteNewFileAtomic(Path("race.png"), std::string(4000, static_cast<char>('a' + t)), &mine))
                ++won;
            else if (mine)
                ++refusedAsTaken;
        });
    }
    for (auto& w : writers)
        w.join();
    EXPECT_EQ(won.load(), 1);
    EXPECT_EQ(refusedAsTaken.load(), 3);
    const std::string result = Read(Path("race.png"));
    ASSERT_EQ(result.size(), 4000u);
    EXPECT_EQ(result.find_first_not_of(result[0]), std::string::npos);
    EXPECT_EQ(Strays({"old.png", "new.png", "race.png"}), std::vector<std::string>{});
}

}  // namespace
