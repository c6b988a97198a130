// The simulator's script of timed actions (LUMAGEN_SIM_SCRIPT), one action a line:
//
//     <frame> <action> <args...>
//
// Blank lines and lines starting with '#' are ignored. The known actions and their
// arguments are checked when the script is read:
//
//     call <command string>         run a registered function, as an event map would
//     dump output <file.png>        write the displayed frame
//     dump lcd <file.png>           write the LCD's current frame
//     settled lcd <file.png>        the same once the panel is still
//     key down|up <panel key>       panel key number 0..255
//     gate down|up <n>              gate input 0..2
//     encoder <detents>             signed detent count
//     cv <channel> <0..1>           control-voltage input level
//     midi <hex bytes>              raw MIDI bytes, such as "90 3c 7f" or "903c7f"
//     card insert|remove            the SD card (insert <folder>: another card); the card
//                                   actions of one frame, one after another, run as one, and
//                                   those of frame 0 before the program starts
//     card busy|unmount             a file on the card held open by another process (its
//                                   mount stays, dead, at a pull); the system unmounts the card
//                                   (unmount next-mount: the program's next mount, as it is made)
//     card fail|work ...            the card's commands fail (fail mount <words>: with mount's
//                                   words; fail mkdosfs partway: after the erase; fail mkdosfs
//                                   <words>: with those words, having written nothing) or work
//
// A malformed line gets a warning with its line number and is skipped; other action names
// are kept for whatever component registers them. Components register one handler per
// action name with On(); the main loop calls RunFrame(frame) once per frame, which runs, in
// file order, every action whose frame has come. An action nobody handles gives one warning
// (once per action name). Relative dump paths resolve inside PATHS().simOut.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

struct SimAction {
    long frame = 0;
    std::string action;              // "call", "key", ...
    std::vector<std::string> args;   // the words after the action (hex bytes normalised for "midi")
    std::string text;                // everything after the action name, trimmed (the command of "call")
    int line = 0;                    // line number in the script
};

class SimScript {
public:
    using Handler = std::function<void(const SimAction&)>;

    std::string source;              // file name, for messages
    std::vector<SimAction> actions;  // in the order they run (by frame, then file order)
    size_t next = 0;                 // first action not yet run

    // Reads the script in `path`. False (with a warning) when it cannot be read.
    bool Load(const std::string& path);
    // Loads LUMAGEN_SIM_SCRIPT when it is set; true when there is nothing to load.
    bool LoadFromEnvironment();
    // Parses script text; returns the number of malformed lines (each warned and skipped).
    int Parse(const std::string& text, const std::string& sourceName = "sim script");
    // Drops every action (handlers stay).
    void Clear();

    // Registers (or replaces) the handler of an action name; an empty handler removes it.
    // A name of two words ("dump lcd") handles only the actions whose first argument is the
    // second word, ahead of the handler of the action alone.
    void On(const std::string& action, Handler handler);
    bool HasHandler(const std::string& action);

    // Runs every pending action with frame <= `frame`. Returns how many ran.
    int RunFrame(long frame);
    // True when every action has run.
    bool Finished() const { return next >= actions.size(); }
    // The frame of the last action (-1 without actions).
    long LastFrame() const { return actions.empty() ? -1 : actions.back().frame; }

    // Where a dump path points: absolute paths as given, relative ones inside PATHS().simOut.
    static std::string ResolveOutputPath(const std::string& path);

private:
    bool ParseLine(const std::string& line, int number, SimAction& out, std::string& error);

    std::mutex handlerMutex;
    std::map<std::string, Handler> handlers;
    std::set<std::string> warnedUnhandled;
};

// The process-wide script.
SimScript& SIMSCRIPT();
