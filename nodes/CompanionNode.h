// What the text node ("TXT") and the 2D node ("2D") share: a media node without a shader
// whose image is drawn by a companion program, passed through a CompanionChannel.
//
// Each rendered frame the node tries to take the block without waiting: when the companion
// has answered, it uploads the image the companion drew, writes its smoothed float
// parameters, time and modes, and hands the block back; when it has not, the last picture
// stays and the frame goes on. A companion that keeps the block 3 s (counted across frames
// on the node's clock) has failed. Commands (files, live text, trigger, reset, accent,
// notes) given while the node does not hold the block wait for its next hold; so every
// write into the block happens while the node holds it. The node's settings are evaluated
// every frame, also while it waits or has failed, so the functions that read them act.
//
// Starting is a state, never a wait: construction starts the companion and Render polls
// for its first answer, showing the initial (transparent) picture meanwhile; commands wait
// for that first hold. A companion that has not answered 3 s after its start (counted
// across frames) has failed like one that stopped: after a take that timed out the node
// warns, marks itself failed and restarts its companion; Render then polls for the
// acknowledgement, warning and restarting again after each further 3 s, and re-sends what
// the companion needs once it answers. In lockstep a frame may wait for an answer (at most
// what is left of the 3 s); outside it the main thread never sleeps on the companion.
//
// Threads: everything here runs on the main thread; the node functions that other threads
// may call hand their work over through NodeMaster::RunOnMain.
#pragma once

#include "graph/MediaNode.h"
#include "nodes/CompanionChannel.h"

#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CompanionNode : public MediaNode {
public:
    static constexpr int kTimeoutMs = 3000;
    using TimePoint = std::chrono::steady_clock::time_point;

    // The clock the 3 s are counted on (null: the steady clock). Tests only.
    static void SetClock(std::function<TimePoint()> clock);
    static TimePoint Now();
    // On: each frame waits (at most what is left of the 3 s) for the companion's answer, so
    // every frame exchanges a round; the simulator's scripts use it for reproducible runs.
    static void SetLockstep(bool on);

    // `fixedKey`: the channel's key on the instrument; `companion`: the program's path
    // below the installation folder; `acks`: posts the companion answers its first round
    // with.
    CompanionNode(const std::string& name, NodeMaster* master, int fixedKey, const std::string& companion, int acks);
    ~CompanionNode() override;

    void Render() override;

    // Set to 0 at shutdown: a failed take no longer restarts.
    int running = 0;
    // 1 after a take timed out, until the node's recovery clears it; no exchange meanwhile.
    int failedProgramDetected = 0;
    // The smoothing ring of the three float parameters (parameter-major) and its position.
    std::array<int, 15> filter_buf{};
    int fbptr = 0;

    CompanionChannel& Channel() { return *channel; }
    IpcDataObj* Block() const { return dataObj; }
    bool AwaitingAcknowledgement() const { return acksLeft > 0; }
    // Whether the node handed the block over for rounds of its own that have not all come
    // back (the text node's font hand-over).
    virtual bool HandingOver() const { return false; }

    // The longest path the block's string fields take (one byte is the NUL).
    static constexpr size_t kMaxPath = kIpcPathSize - 1;
    // Copies text into a block field of kIpcPathSize bytes; false (field untouched) when it
    // does not fit.
    static bool PutPath(char (&field)[kIpcPathSize], const std::string& text);
    // A block string read no further than its field.
    template <size_t N>
    static std::string Str(const char (&field)[N])
    {
        return std::string(field, strnlen(field, N));
    }
    // The part of a path after its last '/'.
    static std::string ShortName(const std::string& path);
    // A program's name as its list shows it: the file name without its last extension.
    static std::string ProgramName(const std::string& path);

protected:
    IpcDataObj* dataObj = nullptr;

    // Starts the companion without waiting for its answer; the node classes call it at the
    // end of their construction.
    void Begin();

    // Ends the old companion, posts and starts a new one; Render polls for its answer.
    void StartSubprocess();
    // Takes the block if the companion has answered (in lockstep: waits for the answer);
    // false when it has not, after the failure (warning, mark, restart) once it has kept the
    // block 3 s.
    bool WaitForSMAccess();
    void GiveSMAccess();
    bool Holds() const { return channel->HoldsBlock() && acksLeft == 0; }

    // The three lines of the time-out warning.
    virtual std::vector<std::string> FailureLines() = 0;
    // After a started companion answered: the first start at construction (`restart` 0)
    // or a restart (1).
    virtual void OnAcknowledged(bool restart) {}
    // A companion start resets what the node handed over.
    virtual void OnStart() {}
    // Writes the commands that waited for the block; false when it handed the block to the
    // companion for a round of its own (the text node's font hand-over), so this frame has
    // no exchange.
    virtual bool ApplyPending() { return true; }
    // Between the local parameters and the smoothing (the 2D node's note table).
    virtual void StepNotes() {}
    // Load errors reported by the companion (exchange steps 6 and 7).
    virtual void ReportErrors() = 0;
    // The node's modes (text node).
    virtual void WriteModes() {}

    // Warns, marks failed and, while running, restarts.
    void Failure();
    // Writes a program command into the held block and remembers the program as the one
    // the companion runs from its next round.
    void GiveProgram(const std::string& path);
    // The program the running companion was last given ("" none: a started companion runs
    // none until given one). A time-out blames this one, not the list's selection, which a
    // player may have stepped on meanwhile.
    const std::string& GivenProgram() const { return givenProgram; }
    // The program a time-out names: the one given, or, while a started companion has not
    // answered yet, the one waiting to go to it (the start program, or one chosen since):
    // a companion that hangs before its first answer is named by what it was started for.
    std::string BlamedProgram() const;
    // The program waiting for the node's next hold ("" none).
    virtual std::string WaitingProgram() const { return std::string(); }
    // The program the companion ran when it last failed ("" none).
    std::string failedProgram;
    // Smoothing of the float parameters into the block.
    void Smooth();
    void CopyParameterNames();

private:
    std::unique_ptr<CompanionChannel> channel;
    std::string givenProgram;
    int acks = 1;
    int acksLeft = 0;
    bool restartPending = false;
    TimePoint startedAt;
    // When the block was last handed to the companion.
    TimePoint givenAt;

    // Takes the answers of a started companion, waiting at most `waitMs` (0: only what is
    // there); true once all came.
    bool CollectAcknowledgement(int waitMs);
    void Upload();
    // The node's time and settings, evaluated in a frame without an exchange too.
    void FollowSettings();
};
