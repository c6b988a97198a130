// One round of the text companion: the font hand-over, the commands the node set (program,
// live text, text, font), the trigger, reset and accent, the stepping through the text and
// the picture.
#pragma once

#include "GlyphProgram.h"
#include "GlyphRenderer.h"
#include "TextCursor.h"
#include "nodes/IpcDataObj.h"

#include <map>
#include <string>

class GlyphCompanion {
public:
    void Round(IpcDataObj& b);
    int Rounds() const { return rounds; }

private:
    GlyphProgram program;
    GlyphRenderer renderer;
    TextCursor cursor;
    std::map<std::string, std::string> liveTexts;  // "L<n>;" -> text
    std::string shownLive;                         // the live text on show, "" for a file
    int rounds = 0;

    void LoadProgram(IpcDataObj& b);
    void LoadText(IpcDataObj& b);
    static void Error(IpcDataObj& b, int32_t& flag, const std::string& message);
};
