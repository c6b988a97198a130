// The text node "TXT": shows the text that the companion "lumaglyph" draws
// (nodes/CompanionNode.h for the channel).
//
// Files: set 0 the companion's programs ("PGM", LoadNewProgram), set 1 the texts ("TEXT",
// LoadNewText), set 2 the fonts ("FONT", LoadNewFont). A live text is an entry of set 1
// named "L<n>;<title>" whose path is its name "L<n>;": its text is typed in the menu and
// handed over with LoadNewLiveBuffer. The texts handed over are kept for the run of the
// program, so loading a live entry sends its text again from memory (also to a restarted
// companion, or to the companion of a node built later); it is never opened as a file.
//
// After every companion start the first font load hands every font of set 2 to the
// companion, one round each (one round a frame, as the exchange: the main thread never
// waits for it); a font it cannot open is reported ("FONT not loadable") and leaves the
// list. With an empty font list nothing is handed over.
//
// Int settings 0..4 go to the companion every frame; 5..7 choose which lists the stepping
// functions step.
//
// A time-out leaves the node failed ("TXT PGM failed!" / program / "Load new PGM"): the
// companion is restarted and gets the fonts, font and text again, and the picture stays
// frozen until the next program load.
//
// Threads: as CompanionNode; the functions and loaders may be called from any thread and
// run on the main thread (NodeMaster::RunOnMain).
#pragma once

#include "nodes/CompanionNode.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

class TxtNode : public CompanionNode {
public:
    static constexpr int kKey = 0x1001;
    enum { kAdvanceMode = 0, kTransportMode, kTimerCount, kTextMode, kEndOfText, kWalkFont, kWalkText, kWalkPrgm };

    // 0 until the first font hand-over after a companion start has begun.
    int fontsLoaded = 0;

    TxtNode(const std::string& name, NodeMaster* master);

    void RegisterEvents() override;
    bool HandingOver() const override { return handOver.active; }
    void NodeSetChangeInit() override {}

    // The loaders of the three file types; 1 whatever the companion reports later, 0 for a
    // path that is there but is no regular file (refused at once, by name).
    int LoadNewProgram(const std::string& path);
    int LoadNewText(const std::string& path);
    int LoadNewFont(const std::string& path);
    // A live text under its name "L<n>;"; text longer than the field is cut at a character.
    int LoadNewLiveBuffer(const std::string& name, const std::string& text);
    // The name "L<n>;" of a live text path ("L<digits>;" and nothing after it), else "".
    static std::string LiveName(const std::string& path);
    // The text last handed over under a live name, if any.
    static std::optional<std::string> KeptLiveText(const std::string& name);

    void Previous();
    void Next();
    void Random();
    void Last();
    void Trigger();
    void Reset();
    void Accent(const std::string& value);

    // The longest prefix of `text` of at most `maxBytes` bytes that ends on a UTF-8
    // character boundary.
    static std::string CutUtf8(const std::string& text, size_t maxBytes);

protected:
    std::vector<std::string> FailureLines() override;
    void OnStart() override
    {
        fontsLoaded = 0;
        handOver = HandOver();
    }
    void OnAcknowledged(bool restart) override;
    bool ApplyPending() override;
    void ReportErrors() override;
    void WriteModes() override;
    std::string WaitingProgram() const override { return pendingProgram.value_or(std::string()); }

private:
    std::optional<std::string> pendingProgram, pendingText, pendingFont;
    std::optional<std::pair<std::string, std::string>> pendingLive;
    bool pendingTrigger = false;
    bool pendingReset = false;
    std::optional<int> pendingAccent;

    // Writes what waits when the node holds the block now.
    void Flush();
    // The text to send at the next hold: a kept live text as its text, else the path.
    void QueueText(const std::string& path);
    // The font hand-over in progress: the font list's entry of the round out (or next),
    // whether a round is out, and whether it is the end round.
    struct HandOver {
        bool active = false;
        size_t index = 0;
        bool sent = false;
        bool ending = false;
    } handOver;
    // Starts handing every font over, one round each; true when there is nothing to hand
    // over (the node still holds the block), false when the first round went out.
    bool BeginHandOver();
    // Called while holding the block: takes the answer of the round that came back and sends
    // the next; true (holding) once the end round came back.
    bool StepHandOver();
    // A font the companion cannot open (or whose path does not fit, or that is no regular
    // file) leaves the list, named with `why` when there is one.
    void DropFont(size_t index, const std::string& why = std::string());
    void StepLists(Step step);
    int EvaluatedInt(int index) const;
    // A path that does not fit the block is refused with a warning.
    bool Fits(const std::string& what, const std::string& path) const;
    // True, with "<what> not loadable" naming the file, when `path` is there but is no
    // regular file: the companion would open it and, on a FIFO, wait for ever.
    bool NotAFile(const std::string& what, const std::string& path) const;
};
