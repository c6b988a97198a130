/*
 * A script of timed lines becomes a list of actions, each handed to a registered handler once its
 * frame is reached. Parse sends every line through ParseLine, which checks the arguments of the
 * actions it knows, and merges the results into `actions`, sorted by frame. `next` is the index of
 * the first action not yet run; RunFrame moves it on. handlerMutex guards the handler table and
 * the set of warned names, but not `actions` or `next`, so callers must not load, clear and run at
 * the same time.
 */
#include "platform/SimScript.h"

#include "platform/Log.h"
#include "platform/Paths.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

std::string TrimLine(const std::string& s)
{
    // Text that is all blanks ends with b equal to e and gives an empty string.
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

std::vector<std::string> ScriptWords(const std::string& s)
{
    std::istringstream in(s);
    std::vector<std::string> w;
    std::string x;
    while (in >> x)
        w.push_back(x);
    return w;
}

bool ParseLong(const std::string& s, long& out)
{
    if (s.empty())
        return false;
    // strtol reports overflow only through errno and never clears it, so an old error would reject
    // a good number. Requiring the end of the text refuses "12x".
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(s.c_str(), &end, 10);
    if (errno != 0 || !end || *end != '\0')
        return false;
    out = v;
    return true;
}

bool ParseScriptFloat(const std::string& s, double& out)
{
    if (s.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    // strtod also accepts "nan" and "inf". A NaN would pass the caller's range test, as both of
    // its comparisons are false.
    if (errno != 0 || !end || *end != '\0' || !std::isfinite(v))
        return false;
    out = v;
    return true;
}

bool IsHex(char c)
{
    // The cast matters: isxdigit is undefined for negative values, which a plain char above 127
    // can have.
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// "90 3c 7f" or "903c7f" -> {"90", "3c", "7f"}
bool ParseHexBytes(const std::vector<std::string>& words, std::vector<std::string>& bytes)
{
    bytes.clear();
    for (const auto& w : words) {
        // Pairs may not span words, so "9 03c" is refused although it has four digits.
        if (w.size() % 2 != 0)
            return false;
        for (size_t i = 0; i < w.size(); i += 2) {
            if (!IsHex(w[i]) || !IsHex(w[i + 1]))
                return false;
            std::string b = w.substr(i, 2);
            // One letter case for handlers: "3C" and "3c" arrive alike.
            std::transform(b.begin(), b.end(), b.begin(), [](unsigned char c) { return std::tolower(c); });
            bytes.push_back(b);
        }
    }
    return !bytes.empty();
}

bool SafeRelativePath(const std::string& p)
{
    if (p.empty())
        return false;
    if (p[0] == '/')
        return true;  // an absolute path is the user's own choice
    std::istringstream in(p);
    std::string part;
    // Only a whole part equal to ".." is refused: "a..b.png" passes, while "a/../b.png" does not,
    // even though it would stay inside the folder.
    while (std::getline(in, part, '/'))
        if (part == "..")
            return false;
    return true;
}

// card insert [<folder>] | remove | busy | unmount [next-mount] | work | lock | unlock | fail umount |
// fail mkdosfs [partway | <words...>] | fail mount [<words...>]
bool CardArgumentsValid(const std::vector<std::string>& a)
{
    if (a.empty())
        return false;
    if (a[0] == "insert")
        return a.size() <= 2;
    // The form with two words is settled here; the plain "unmount" is accepted below, where
    // exactly one word is allowed.
    if (a[0] == "unmount" && a.size() == 2)
        return a[1] == "next-mount";
    if (a[0] == "remove" || a[0] == "busy" || a[0] == "unmount" || a[0] == "work" || a[0] == "lock" ||
        a[0] == "unlock")
        return a.size() == 1;
    if (a[0] != "fail" || a.size() < 2)
        return false;
    if (a[1] == "umount")
        return a.size() == 2;
    // Words after these two are not checked here and reach the handler as written.
    return a[1] == "mkdosfs" || a[1] == "mount";
}

} // namespace

SimScript& SIMSCRIPT()
{
    // Built on the first call; the language makes that first construction happen once even when
    // threads race for it.
    static SimScript s;
    return s;
}

std::string SimScript::ResolveOutputPath(const std::string& path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    return PATHS().simOut + "/" + path;
}

bool SimScript::ParseLine(const std::string& line, int number, SimAction& out, std::string& error)
{
    std::vector<std::string> w = ScriptWords(line);
    if (w.size() < 2) {
        error = "expected \"<frame> <action> <args>\"";
        return false;
    }
    long frame = 0;
    if (!ParseLong(w[0], frame) || frame < 0) {
        error = "the frame \"" + w[0] + "\" is not a number of 0 or more";
        return false;
    }
    // Starts from a fresh action, so nothing from an earlier use of `out` survives. When the line
    // is refused before this point, `out` is untouched.
    out = SimAction();
    out.frame = frame;
    out.action = w[1];
    out.line = number;
    out.args.assign(w.begin() + 2, w.end());
    // The text after the action name, as written (inner blanks kept).
    {
        // The search begins behind the frame number, so an action name made of the same characters
        // is not found inside it. For "12 call a  b" the text is "a  b" with both blanks, while
        // args holds "a" and "b".
        size_t pos = line.find(w[1], line.find(w[0]) + w[0].size());
        out.text = TrimLine(line.substr(pos + w[1].size()));
    }
    const auto& a = out.args;
    const std::string& act = out.action;
    // Sets the error itself, so a caller only has to return false.
    auto needArgs = [&](size_t n, const char* form) {
        if (a.size() != n) {
            error = std::string("\"") + act + "\" expects: " + form;
            return false;
        }
        return true;
    };
    if (act == "call") {
        if (out.text.empty()) {
            error = "\"call\" expects a command string";
            return false;
        }
    } else if (act == "dump" || act == "settled") {
        // Both actions share the file checks, but "settled" takes only lcd.
        const bool settled = act == "settled";
        if (!needArgs(2, settled ? "settled lcd <file.png>" : "dump output|lcd <file.png>"))
            return false;
        if (a[0] != "lcd" && (settled || a[0] != "output")) {
            error = "\"" + act + "\" expects " + (settled ? "lcd" : "output or lcd") + ", not \"" + a[0] + "\"";
            return false;
        }
        // At least 5 characters means a name before the ending, and keeps size() - 4 from wrapping
        // below zero. The case counts: ".PNG" is refused.
        if (a[1].size() < 5 || a[1].compare(a[1].size() - 4, 4, ".png") != 0) {
            error = "the dump file \"" + a[1] + "\" must end in .png";
            return false;
        }
        if (!SafeRelativePath(a[1])) {
            error = "the dump file \"" + a[1] + "\" leaves the sim output folder";
            return false;
        }
    } else if (act == "key" || act == "gate") {
        if (!needArgs(2, act == "key" ? "key down|up <panel key>" : "gate down|up <n>"))
            return false;
        if (a[0] != "down" && a[0] != "up") {
            error = "\"" + act + "\" expects down or up, not \"" + a[0] + "\"";
            return false;
        }
        long n = 0;
        const long maxN = act == "key" ? 255 : 2;
        if (!ParseLong(a[1], n) || n < 0 || n > maxN) {
            error = "\"" + a[1] + "\" is not a " + (act == "key" ? "panel key (0..255)" : "gate (0..2)");
            return false;
        }
    } else if (act == "encoder") {
        long n = 0;
        if (!needArgs(1, "encoder <detents>"))
            return false;
        if (!ParseLong(a[0], n) || n < -1000 || n > 1000) {
            error = "\"" + a[0] + "\" is not a detent count";
            return false;
        }
    } else if (act == "cv") {
        long ch = 0;
        double v = 0;
        if (!needArgs(2, "cv <channel> <0..1>"))
            return false;
        // No upper limit is applied here, so a handler must check that the channel exists.
        if (!ParseLong(a[0], ch) || ch < 0) {
            error = "\"" + a[0] + "\" is not a CV channel";
            return false;
        }
        if (!ParseScriptFloat(a[1], v) || v < 0.0 || v > 1.0) {
            error = "the CV level \"" + a[1] + "\" is not between 0 and 1";
            return false;
        }
    } else if (act == "midi") {
        std::vector<std::string> bytes;
        if (!ParseHexBytes(a, bytes)) {
            error = "\"midi\" expects hex bytes, such as 90 3c 7f";
            return false;
        }
        // Replaces the words as typed with single bytes: "903C7f" arrives as "90", "3c", "7f". The
        // text field keeps the original spelling.
        out.args = bytes;
    } else if (act == "card") {
        if (!CardArgumentsValid(a)) {
            error = "\"card\" expects insert [<folder>], remove, busy, unmount [next-mount], work, lock, unlock, fail umount, "
                    "fail mkdosfs [partway | <words mkdosfs or sudo print>] or fail mount [<words mount prints>]";
            return false;
        }
    }
    // An action name that matches no branch is accepted too. It is reported only when its frame
    // comes and no handler is found.
    return true;
}

int SimScript::Parse(const std::string& text, const std::string& sourceName)
{
    source = sourceName;
    std::istringstream in(text);
    std::string raw;
    int number = 0, bad = 0;
    std::vector<SimAction> parsed;
    while (std::getline(in, raw)) {
        // Blank lines and comments are counted as well, so the number in a warning matches the
        // line in the script.
        ++number;
        std::string line = TrimLine(raw);
        if (line.empty() || line[0] == '#')
            continue;
        SimAction act;
        std::string error;
        if (!ParseLine(line, number, act, error)) {
            LogWarning("%s:%d: %s; line skipped", sourceName.c_str(), number, error.c_str());
            ++bad;
            continue;
        }
        parsed.push_back(std::move(act));
    }
    // Pending actions of an earlier script stay; the new ones join them in frame order.
    actions.erase(actions.begin(), actions.begin() + static_cast<long>(std::min(next, actions.size())));
    // The actions already run have just been erased: with five actions and next at 3, two remain
    // and the first pending one is at index 0.
    next = 0;
    actions.insert(actions.end(), parsed.begin(), parsed.end());
    // Must be stable: actions of the same frame run in the order written, those pending from an
    // earlier script first. A new action for a frame already past runs at the next RunFrame.
    std::stable_sort(actions.begin(), actions.end(),
                     [](const SimAction& x, const SimAction& y) { return x.frame < y.frame; });
    return bad;
}

bool SimScript::Load(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        LogWarning("cannot read the sim script %s", path.c_str());
        return false;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    // The count of bad lines is not passed on: true means the file was opened, even if lines were
    // skipped.
    Parse(ss.str(), path);
    return true;
}

bool SimScript::LoadFromEnvironment()
{
    const char* p = std::getenv("LUMAGEN_SIM_SCRIPT");
    // No script asked for is not a failure; false is left for one that cannot be read.
    if (!p || !*p)
        return true;
    return Load(p);
}

void SimScript::Clear()
{
    // Handlers stay registered, and names already warned about stay silent.
    actions.clear();
    next = 0;
}

void SimScript::On(const std::string& action, Handler handler)
{
    // A second handler for the same name replaces the first, and an empty one removes it.
    std::lock_guard<std::mutex> lk(handlerMutex);
    if (handler)
        handlers[action] = std::move(handler);
    else
        handlers.erase(action);
}

bool SimScript::HasHandler(const std::string& action)
{
    std::lock_guard<std::mutex> lk(handlerMutex);
    // Looks for the exact key: a handler for "dump lcd" does not count as one for "dump".
    return handlers.count(action) != 0;
}

int SimScript::RunFrame(long frame)
{
    int ran = 0;
    // Frames that were jumped over are caught up: with actions at 3, 5 and 9, a first call for
    // frame 6 runs two and leaves next at 2.
    while (next < actions.size() && actions[next].frame <= frame) {
        // A copy, with `next` already moved on, because a handler may load or clear a script and
        // so change the list under this loop.
        const SimAction act = actions[next++];
        Handler h;
        {
            // The handler is copied out and called after the lock is released, so it can call On
            // or HasHandler without a deadlock. One removed by another thread in between can still
            // run once more.
            std::lock_guard<std::mutex> lk(handlerMutex);
            // A handler for "<action> <first word>" (such as "dump lcd") takes precedence over
            // the action's own, so two components can share one action name.
            auto it = act.args.empty() ? handlers.end() : handlers.find(act.action + " " + act.args[0]);
            if (it == handlers.end())
                it = handlers.find(act.action);
            // insert tells whether the name is new, so each action name is warned about once,
            // whatever its first word.
            if (it != handlers.end())
                h = it->second;
            else if (warnedUnhandled.insert(act.action).second)
                LogWarning("%s:%d: nothing handles the action \"%s\"", source.c_str(), act.line, act.action.c_str());
        }
        if (h) {
            h(act);
            ++ran;
        }
    }
    // Actions without a handler are used up but not counted.
    return ran;
}
