// The 2D node "2D": shows the image that the companion "lumasketch" draws with the current
// script program (nodes/CompanionNode.h for the channel).
//
// Files: set 0 the script programs ("PGM", LoadNewProgram). The node also fills a table of
// 24 note slots in the block from one of three sources ("Extra Mod Type"): random note or
// level walks ("Rand"), MIDI notes handed in by the main loop ("MIDI"), or the audio
// spectrum bars ("Freq", read under wiringPi lock 1). A change of source or random mode
// re-initialises the table at the next rendered frame.
//
// Note requests, trigger, accent and program loads wait for the node's next hold of the
// block; at most 256 note requests wait (the oldest go), so a node that is not rendered or
// is failed never piles them up.
//
// A time-out ("2D PGM failed!" / program / "Code error to too slow") restarts the companion
// with no program; the exchange resumes once it answers.
//
// Threads: as CompanionNode; the functions may be called from any thread and run on the main
// thread. addMidiNote*Event run on the main thread (the main loop's MIDI step).
#pragma once

#include "nodes/CompanionNode.h"

#include <deque>
#include <optional>
#include <string>
#include <vector>

struct midiEvent;

class G2DNode : public CompanionNode {
public:
    static constexpr int kKey = 0x1002;
    static constexpr size_t kMaxNoteRequests = 256;
    enum { kExtraModType = 0, kRandMode, kRandRateWait, kRandVelocity, kRandLength, kFreqMode, kEmodOnly };

    int newExtModMode = 1;
    int modeHistory[2] = {-1, -1};

    G2DNode(const std::string& name, NodeMaster* master);

    void RegisterEvents() override;
    void NodeSetChangeInit() override {}

    // 1, whatever the companion reports later; 0 for a path that is there but is no regular
    // file (refused at once, by name).
    int LoadNewProgram(const std::string& path);
    void addMidiNoteOnEvent(const midiEvent& e);
    void addMidiNoteOffEvent(const midiEvent& e);
    size_t WaitingNoteRequests() const { return notes.size(); }

    void Previous();
    void Next();
    void Random();
    void Last();
    void Trigger();
    void Reset();
    void Accent(const std::string& value);

    // The note table's rules, on a block.
    static void NoteOn(IpcDataObj& b, int note, int velocity);
    static void NoteOff(IpcDataObj& b, int note);
    // Velocity of a started random note: 127 for V 0, else 127 - trunc(r / 10 * 127).
    static int RandVelocity(int v, int r);

protected:
    std::vector<std::string> FailureLines() override;
    void OnAcknowledged(bool restart) override;
    bool ApplyPending() override;
    void StepNotes() override;
    void ReportErrors() override;
    std::string WaitingProgram() const override { return pendingProgram.value_or(std::string()); }

private:
    struct NoteRequest {
        bool on;
        int note;
        int velocity;
    };
    std::deque<NoteRequest> notes;
    std::optional<std::string> pendingProgram;
    bool pendingTrigger = false;
    std::optional<int> pendingAccent;
    bool initialValuesPending = true;

    void Flush();
    void QueueNote(const NoteRequest& r);
    void Reinitialise(int source, int randMode, int w);
    void StepSource(int source, int randMode, int w, int v, int l, int freqMode);
    void StepFiles(Step step);
    int EvaluatedInt(int index) const;
};
