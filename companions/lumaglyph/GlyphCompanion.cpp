/*
 * Carries out one round on the block the node passes in: load requests first, then the stepping of
 * the text, then the picture, so what a round loads is already in its picture. A load that fails
 * leaves a message in the block, and what was in use before stays. A hand-over round ends after
 * its font and leaves the other requests standing in the block.
 */
#include "GlyphCompanion.h"

#include "SizedRead.h"

#include <cstring>
#include <fstream>
#include <sstream>

namespace {

std::string Field(const char* s, size_t n)
{
    // The length is bounded by the field, so one filled to its last byte without a terminator is
    // not read past.
    return std::string(s, strnlen(s, n));
}

void Put(char* field, size_t n, const std::string& s)
{
    // A string that is too long is cut to leave a byte for the terminator: 100 bytes into a field
    // of 80 keep 79. The field must hold at least one byte, or n - 1 wraps.
    const size_t len = s.size() < n - 1 ? s.size() : n - 1;
    std::memcpy(field, s.data(), len);
    field[len] = '\0';
}

// A live text's name: "L<digits>;" and whatever title follows.
std::string LiveKey(const std::string& name)
{
    if (name.size() < 3 || name[0] != 'L')
        return std::string();
    const size_t semi = name.find(';');
    if (semi == std::string::npos || semi < 2)
        return std::string();
    for (size_t i = 1; i < semi; ++i)
        if (name[i] < '0' || name[i] > '9')
            return std::string();
    return name.substr(0, semi + 1);
}

}  // namespace

void GlyphCompanion::Error(IpcDataObj& b, int32_t& flag, const std::string& message)
{
    Put(b.error_msg, sizeof b.error_msg, message);
    flag = 1;
}

void GlyphCompanion::Round(IpcDataObj& b)
{
    ++rounds;
    if (b.system_mode == tReceiveFont) {
        std::string error;
        if (!renderer.LoadFont(Field(b.font_path, sizeof b.font_path), error))
            Error(b, b.fontLoadError, error);
        return;
    }
    if (b.loadNewProg) {
        b.loadNewProg = 0;
        LoadProgram(b);
    }
    // Stored before the text load below, so a text load of the same name in this round finds the
    // new content.
    if (b.loadNewLiveBuffer) {
        b.loadNewLiveBuffer = 0;
        const std::string key = LiveKey(Field(b.text_path, sizeof b.text_path));
        // Kept; shown by a text load of its name, or at once when it is the text on show.
        if (!key.empty()) {
            liveTexts[key] = Field(b.livebuffer, sizeof b.livebuffer);
            if (key == shownLive)
                cursor.SetText(liveTexts[key]);
        }
    }
    if (b.loadNewText) {
        b.loadNewText = 0;
        LoadText(b);
    }
    if (b.loadNewFont) {
        b.loadNewFont = 0;
        std::string error;
        // Outside a hand-over a font that fails keeps the one in use.
        if (!renderer.UseFont(Field(b.font_path, sizeof b.font_path), error))
            Put(b.error_msg, sizeof b.error_msg, error);
    }
    const bool trigger = b.trigger != 0;
    const bool reset = b.reset != 0;
    // Taken and cleared, so one request acts in one round; the accent is left as it is set.
    b.trigger = 0;
    b.reset = 0;

    TextCursor::Modes m;
    m.text = b.text_mode;
    m.advance = b.advance_mode;
    m.transport = b.trans_mode;
    m.holdCount = b.hold_count;
    m.endOfText = b.end_of_text_mode;
    cursor.Round(m, trigger, reset);

    GlyphRenderer::Frame f;
    f.unit = cursor.Current();
    f.upTo = cursor.UpToCurrent();
    f.age = cursor.Age();
    f.round = rounds;
    for (int i = 0; i < 3; ++i)
        f.params[i] = b.fParams[i];
    f.accent = b.accent != 0;
    renderer.Draw(program, f, b.surfData);
}

void GlyphCompanion::LoadProgram(IpcDataObj& b)
{
    const std::string path = Field(b.prog_path, sizeof b.prog_path);
    GlyphProgram p;
    std::string error;
    // An empty path skips the read and brings back the default program.
    if (!path.empty() && !p.Load(path, error)) {
        Error(b, b.progLoadError, error);
        return;
    }
    program = p;
    for (int i = 0; i < 3; ++i)
        Put(b.fParamsNames[i], sizeof b.fParamsNames[i], program.names[i]);
    b.loadNewFparamText = 1;
}

void GlyphCompanion::LoadText(IpcDataObj& b)
{
    const std::string name = Field(b.text_path, sizeof b.text_path);
    const std::string key = LiveKey(name);
    // A slash makes it a file even with a live prefix: "L3;a/b.txt" is read from disk.
    if (!key.empty() && name.find('/') == std::string::npos) {
        auto it = liveTexts.find(key);
        if (it == liveTexts.end()) {
            Error(b, b.textLoadError, "no live text of that number");
            return;
        }
        cursor.SetText(it->second);
        shownLive = key;
        return;
    }
    std::string text, error;
    if (!ReadSized(name, kMaxTextBytes, "1 MB", text, error)) {
        Error(b, b.textLoadError, error == "cannot open the file" ? "cannot open the text" : error);
        return;
    }
    cursor.SetText(text);
    // With no live key on show, a later live buffer is stored without replacing this file's text.
    shownLive.clear();
}
