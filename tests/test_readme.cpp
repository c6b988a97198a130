// The README's checks of the instrument's set-up, as they stand in it, run by dash (Buster's
// /bin/sh) against stand-ins for the system's files and commands: each passes where its step
// was done right and fails where it was done wrong, naming what went wrong.
#include "support/BuildPaths.h"
#include "support/TempDir.h"
#include "platform/Subprocess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string ReadReadme()
{
    std::ifstream in(std::string(LUMAGEN_TEST_SOURCE_DIR) + "/../README.md");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Step `number` of "Building for the instrument", its lines joined by single blanks (a
// command or a quoted output never depends on where the README wraps its lines).
std::string Step(const std::string& readme, int number)
{
    const size_t section = readme.find("\n### Building for the instrument");
    const size_t from = readme.find("\n" + std::to_string(number) + ". ", section);
    const size_t to = readme.find("\n" + std::to_string(number + 1) + ". ", from + 1);
    if (section == std::string::npos || from == std::string::npos)
        return std::string();
    std::istringstream lines(readme.substr(from + 1, to == std::string::npos ? std::string::npos : to - from - 1));
    std::string joined, line;
    while (std::getline(lines, line)) {
        const size_t text = line.find_first_not_of(' ');
        if (text != std::string::npos)
            joined += (joined.empty() ? "" : " ") + line.substr(text);
    }
    return joined;
}

// A check of a step: the command in backquotes that holds `fragment` and what it prints when
// the step was done right, quoted after it ("`<command>` prints `<output>`").
struct Check {
    std::string command, prints;
};

Check FindCheck(const std::string& step, const std::string& fragment)
{
    Check check;
    const size_t at = step.find(fragment);
    if (at == std::string::npos)
        return check;
    const size_t open = step.rfind('`', at), close = step.find('`', at);
    const std::string tail = "` prints `";
    if (open == std::string::npos || close == std::string::npos || step.compare(close, tail.size(), tail) != 0)
        return check;
    check.command = step.substr(open + 1, close - open - 1);
    const size_t output = close + tail.size();
    check.prints = step.substr(output, step.find('`', output) - output);
    return check;
}

// The line for /sdcard that step 13 gives /etc/fstab: the first line of its block.
std::string FstabLineOfStep13(const std::string& readme)
{
    const size_t step = readme.find("\n13. The card's mount point");
    const size_t block = readme.find("```\n", step);
    if (step == std::string::npos || block == std::string::npos)
        return std::string();
    const size_t from = readme.find_first_not_of(' ', block + 4);
    return readme.substr(from, readme.find('\n', from) - from);
}

// Stand-ins for sudo and systemctl as Buster's answer for the card's unit (systemd 241):
// systemd-fstab-generator makes the unit of /etc/fstab's line for /sdcard at a daemon-reload
// (or a boot), which only root may ask for, and the unit is bound to the device the line
// names ("/dev/mmcblk1": dev-mmcblk1.device). A unit not made prints an empty BindsTo=.
const char kSudo[] = "#!/bin/dash\nSTANDIN_ROOT=1 exec \"$@\"\n";
const char kSystemctl[] = R"(#!/bin/dash
case "$*" in
daemon-reload)
  if [ -z "$STANDIN_ROOT" ]; then
    echo "Failed to reload daemon: Access denied" >&2
    exit 1
  fi
  awk '$2 == "/sdcard" { print $1; exit }' "$STANDIN/etc/fstab" > "$STANDIN/units/sdcard.mount" ;;
"show -p BindsTo sdcard.mount")
  what=$(cat "$STANDIN/units/sdcard.mount" 2>/dev/null)
  if [ -n "$what" ]; then
    echo "BindsTo=$(echo "${what#/}" | tr / -).device"
  else
    echo "BindsTo="
  fi ;;
*)
  echo "systemctl stand-in: $*" >&2
  exit 1 ;;
esac
)";

class ReadmeChecks : public testing::Test {
protected:
    TempDir dir{"lumagen-readme"};

    void SetUp() override
    {
        for (const auto& [name, text] : {std::pair<const char*, const char*>{"bin/sudo", kSudo},
                                         std::pair<const char*, const char*>{"bin/systemctl", kSystemctl}}) {
            dir.Write(name, text);
            fs::permissions(dir.Sub(name), fs::perms::owner_all);
        }
        fs::create_directories(dir.Sub("units"));
    }

    // What `command` prints, run by dash with the stand-ins first in PATH.
    std::string Run(const std::string& command)
    {
        const ProcessResult r = RunProcess({"/usr/bin/env", "PATH=" + dir.Sub("bin") + ":/usr/bin:/bin",
                                            "STANDIN=" + dir.path, "/bin/dash", "-c", command},
                                           true);
        std::string out = r.output;
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }
};

// systemd's unit of step 13's line, bound to the card's device: right where the line is
// step 13's, checked right after it (the check's own daemon-reload makes the unit); wrong for
// a line naming another device and for none, each printing what the README says it means.
TEST_F(ReadmeChecks, TheCardsUnitIsBoundToTheCardsDevice)
{
    const std::string readme = ReadReadme();
    const Check check = FindCheck(Step(readme, 6), "systemctl show -p BindsTo sdcard.mount");
    ASSERT_FALSE(check.command.empty()) << "no such check in step 6";
    EXPECT_EQ(RunProcess({"/bin/dash", "-n", "-c", check.command}).status, 0) << check.command;
    const std::string step13 = FstabLineOfStep13(readme);
    ASSERT_EQ(step13.rfind("/dev/mmcblk1 ", 0), 0u) << step13;
    const struct {
        const char* name;
        std::string fstab;
        bool right;
    } cases[] = {
        {"step 13's line", step13 + "\n", true},
        {"a line naming the card's first partition", "/dev/mmcblk1p1  /sdcard  vfat  noauto  0  0\n", false},
        {"no line for /sdcard", "/dev/mmcblk0p1  /boot  vfat  defaults  0  2\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dir.Write("etc/fstab", c.fstab);
        fs::remove(dir.Sub("units/sdcard.mount"));  // step 13 just done: no reload since
        const std::string printed = Run(check.command);
        EXPECT_EQ(printed == check.prints, c.right) << check.command << " printed " << printed;
        if (!c.right) {
            EXPECT_NE(Step(readme, 6).find("`" + printed + "`"), std::string::npos)
                << "step 6 does not say what " << printed << " means";
        }
    }
}

}  // namespace
