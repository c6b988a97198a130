/*
 * Builds a one-line record of the block and appends it to the file named in the environment, which
 * is looked up once, in the constructor. Without a name, Write does nothing. The line has to be
 * written before GlyphCompanion::Round works on the same block, since that clears load, trigger
 * and reset flags and the line would then lack those commands.
 */
#include "RoundLog.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::string Field(const char* s, size_t n)
{
    return std::string(s, strnlen(s, n));
}

}  // namespace

RoundLog::RoundLog()
{
    if (const char* p = std::getenv("LUMAGEN_COMPANION_LOG"))
        path = p;
}

std::string RoundLog::Line(int round, const IpcDataObj& b)
{
    char fp[96];
    std::snprintf(fp, sizeof fp, "%.3f,%.3f,%.3f", b.fParams[0], b.fParams[1], b.fParams[2]);
    // Both commands name their text in text_path, so either one makes it show.
    const bool textCmd = b.loadNewText || b.loadNewLiveBuffer;
    const bool fontCmd = b.loadNewFont || b.system_mode == tReceiveFont;
    std::string line = "round=" + std::to_string(round) + " sys=" + std::to_string(b.system_mode) + " fp=" + fp +
                       " prog=" + (b.loadNewProg ? Field(b.prog_path, sizeof b.prog_path) : "") +
                       " text=" + (textCmd ? Field(b.text_path, sizeof b.text_path) : "") +
                       " font=" + (fontCmd ? Field(b.font_path, sizeof b.font_path) : "") +
                       " trig=" + std::to_string(b.trigger) + " reset=" + std::to_string(b.reset) +
                       " acc=" + std::to_string(b.accent) + " modes=" + std::to_string(b.text_mode) + "," +
                       std::to_string(b.advance_mode) + "," + std::to_string(b.trans_mode) + "," +
                       std::to_string(b.hold_count) + "," + std::to_string(b.end_of_text_mode) +
                       " max=" + std::to_string(b.maxSlots) + " mdt=";
    // The whole table is walked, whatever maxSlots says; a slot with id 0 is passed over.
    for (const modDataTable& s : b.MDT)
        if (s.id != 0)
            line += std::to_string(s.id) + ":" + std::to_string(s.note) + ":" + std::to_string(s.velocity) + ":" +
                    std::to_string(s.rate) + ";";
    return line;
}

void RoundLog::Write(int round, const IpcDataObj& b)
{
    if (path.empty())
        return;
    // Opened for appending and closed again for each line, so the line has left the process's
    // buffer before the round goes on. A file that cannot be opened costs only the line.
    if (FILE* f = std::fopen(path.c_str(), "a")) {
        const std::string line = Line(round, b) + "\n";
        std::fwrite(line.data(), 1, line.size(), f);
        std::fclose(f);
    }
}
