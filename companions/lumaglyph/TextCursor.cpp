/*
 * Splits a text into units and moves a position through them, one call of Round at a time. Round
 * first splits again if the mode changed, then applies a reset, then decides from the timer and
 * the trigger whether to take a step; Step picks the new index or blanks the text. Current and
 * UpToCurrent read the result, so they are to be called after Round.
 */
#include "TextCursor.h"

#include <cstdlib>

namespace {

// The UTF-8 characters of a text (a stray byte counts as one character).
std::vector<std::string> Characters(const std::string& s)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < s.size();) {
        size_t len = 1;
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0xF0)
            len = 4;
        else if (c >= 0xE0)
            len = 3;
        else if (c >= 0xC0)
            len = 2;
        // A character cut off by the end of the text is kept as the bytes that are left.
        if (i + len > s.size())
            len = s.size() - i;
        out.push_back(s.substr(i, len));
        i += len;
    }
    return out;
}

bool Blank(const std::string& ch)
{
    return ch == " " || ch == "\t" || ch == "\n" || ch == "\r";
}

std::string Trim(const std::string& s)
{
    const size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos)
        return std::string();
    return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

}  // namespace

std::vector<std::string> TextCursor::Split(const std::string& text, int mode)
{
    std::vector<std::string> out;
    if (mode == 0 || mode == 4) {
        for (const std::string& ch : Characters(text))
            if (!Blank(ch))
                out.push_back(ch);
    } else if (mode == 1) {
        std::string word;
        for (const std::string& ch : Characters(text)) {
            if (Blank(ch)) {
                if (!word.empty())
                    out.push_back(word);
                word.clear();
            } else {
                word += ch;
            }
        }
        if (!word.empty())
            out.push_back(word);
    } else {
        std::string block;
        size_t start = 0;
        // The `<=` allows one more pass, with an empty line, when the text ends in a newline.
        while (start <= text.size()) {
            size_t nl = text.find('\n', start);
            if (nl == std::string::npos)
                nl = text.size();
            const std::string line = Trim(text.substr(start, nl - start));
            if (mode == 2) {
                if (!line.empty())
                    out.push_back(line);
            } else if (line.empty()) {
                if (!block.empty())
                    out.push_back(block);
                block.clear();
            } else {
                block += block.empty() ? line : "\n" + line;
            }
            start = nl + 1;
        }
        // A text without a final newline can leave its last block still open here.
        if (mode == 3 && !block.empty())
            out.push_back(block);
    }
    return out;
}

void TextCursor::SetText(const std::string& utf8)
{
    text = utf8;
    // Before the first Round the mode is -1 and the text is split as characters; that Round then
    // splits it again in the mode it is given.
    units = Split(text, mode < 0 ? 0 : mode);
    index = 0;
    counter = 0;
    age = 0;
    blank = false;
}

void TextCursor::Round(const Modes& m, bool trigger, bool reset)
{
    if (m.text != mode) {
        mode = m.text;
        units = Split(text, mode);
        index = 0;
        blank = false;
    }
    ++age;
    if (reset) {
        index = 0;
        counter = 0;
        age = 0;
        blank = false;
    }
    bool step = false;
    if (m.advance == 0 || m.advance == 1) {
        // A hold count of 2 steps when the counter reaches 3, so on every third round.
        if (++counter > m.holdCount) {
            counter = 0;
            step = true;
        }
    }
    // Timer and trigger in the same round still make one step, and the trigger starts the wait
    // afresh.
    if (trigger && (m.advance == 1 || m.advance == 2)) {
        counter = 0;
        step = true;
    }
    if (step)
        Step(m.transport, m.endOfText);
}

void TextCursor::Step(int transport, int endOfText)
{
    const int n = static_cast<int>(units.size());
    if (n == 0 || blank)
        return;
    // Set before the target is chosen, so a step that lands on the same unit also restarts the
    // age.
    age = 0;
    if (mode == 4 || transport == 2) {
        index = std::rand() % n;
        return;
    }
    const int next = index + (transport == 1 ? -1 : 1);
    if (next >= 0 && next < n) {
        index = next;
        return;
    }
    // Prev from unit 0 gives -1 and wraps to the last unit; with 1 the index stays where it is.
    if (endOfText == 0)
        index = next < 0 ? n - 1 : 0;
    else if (endOfText == 2)
        blank = true;
}

std::string TextCursor::Current() const
{
    if (blank || units.empty())
        return std::string();
    return units[static_cast<size_t>(index) % units.size()];
}

std::string TextCursor::UpToCurrent() const
{
    if (blank || units.empty())
        return std::string();
    std::string out;
    // Split dropped the blanks, so characters join without them: "a b" reads "ab". Words get one
    // space, whatever stood between them.
    const char* sep = mode == 0 || mode == 4 ? "" : mode == 1 ? " " : "\n";
    for (int i = 0; i <= index && i < static_cast<int>(units.size()); ++i)
        out += (i ? sep : "") + units[i];
    return out;
}
