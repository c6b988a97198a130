// The text split into units and the position shown.
//
// Text Mode: 0 Char (each character but blanks), 1 Word, 2 Line (non-empty lines),
// 3 Section (blocks between blank lines), 4 RandChar (a random character each step).
// Advance Mode: 0 Timer (a step every Timer Count + 1 rounds), 1 Hint (the timer, and a
// trigger steps at once), 2 Manual (only a trigger steps).
// Transport Mode: 0 Next, 1 Prev, 2 Random.
// End of Text: 0 Loop (wrap), 1 Hold (stay on the last unit), 2 Blank (show nothing until
// reset or a new text).
#pragma once

#include <string>
#include <vector>

class TextCursor {
public:
    struct Modes {
        int text = 0, advance = 0, transport = 0, holdCount = 0, endOfText = 0;
    };

    // A new text (UTF-8); the position goes to the first unit.
    void SetText(const std::string& utf8);
    // One round: applies the modes, a reset and a trigger.
    void Round(const Modes& m, bool trigger, bool reset);

    // What to show now ("" while blank).
    std::string Current() const;
    // Every unit up to and including the current one, joined as they stood in the text.
    std::string UpToCurrent() const;
    // Rounds since the position last changed.
    int Age() const { return age; }
    int Index() const { return index; }
    size_t Count() const { return units.size(); }

    static std::vector<std::string> Split(const std::string& text, int mode);

private:
    std::string text;
    std::vector<std::string> units;
    int mode = -1;
    int index = 0;
    int counter = 0;
    int age = 0;
    bool blank = false;

    void Step(int transport, int endOfText);
};
