/*
 * Drives a 2D companion through the shared dataObj. Commands are passed to the main thread and
 * wait in pending fields until Holds permits ApplyPending to write them; notes wait in a queue of
 * their own. StepNotes empties that queue into the note table, resets the table when a mode
 * changes, and then lets the chosen source (random, MIDI or spectrum) move it on. OnAcknowledged
 * sends what has waited and, after a restart, decides which program comes next.
 */
#include "nodes/G2DNode.h"

#include "core/EventSystem.h"
#include "graph/NodeMaster.h"
#include "hardware/PanelHardware.h"
#include "platform/Files.h"
#include "platform/Threads.h"

#include <cmath>
#include <cstdlib>

G2DNode::G2DNode(const std::string& name, NodeMaster* master) : CompanionNode(name, master, kKey, "G2D/lumasketch.py", 2)
{
    fileTypeRegister["PGM"] = [this](const std::string& path) { return LoadNewProgram(path); };

    struct Setting {
        const char* name;
        std::vector<const char*> labels;
        int from, to;
    };
    const Setting settings[] = {
        {"Extra Mod Type", {"Rand", "MIDI", "Freq"}, 0, -1},
        {"Rand Mode", {"Note", "Freq"}, 0, -1},
        {"Rand Note Rate Wait", {}, 1, 20},
        {"Rand Velocity Rand", {}, 0, 10},
        {"Rand Length ", {}, 1, 10},
        {"Freq Mode ", {"Fast", "Decay"}, 0, -1},
        {"Rand use emod only", {"No", "Yes"}, 0, -1},
    };
    // Rows with labels become enumerations and ignore from and to; the range is used only where
    // the label list is empty.
    for (const Setting& s : settings) {
        const int idx = AddIParams(s.name, nodeName);
        for (const char* label : s.labels)
            AddIParamsEnumSetting(idx, label);
        if (s.labels.empty())
            AddIParamsEnumSettingRange(idx, s.from, s.to);
    }
    Begin();
}

// =========================================================================== commands

int G2DNode::LoadNewProgram(const std::string& path)
{
    // The companion would open it and, on a FIFO, wait for ever.
    if (NotARegularFile(path)) {
        Warn({"PROG not loadable", kNotARegularFile, ShortName(path)});
        return 0;
    }
    NM->RunOnMain([this, path] {
        if (path.size() > kMaxPath) {
            Warn({"PROG path too long", ShortName(path)});
            return;
        }
        // A later choice overwrites one that is still waiting, so only the newest program is
        // handed over.
        pendingProgram = path;
        failedProgramDetected = 0;
        Flush();
    });
    // A result of 1 means the request was passed on; a path longer than kMaxPath is still turned
    // down on the main thread.
    return 1;
}

void G2DNode::QueueNote(const NoteRequest& r)
{
    // When the queue is full the oldest request is dropped, so the latest playing gets through.
    if (notes.size() >= kMaxNoteRequests)
        notes.pop_front();
    notes.push_back(r);
}

void G2DNode::addMidiNoteOnEvent(const midiEvent& e)
{
    // The needed values are copied out, because the event reference may no longer be valid when
    // the main thread runs the lambda.
    const NoteRequest r{true, e.data1, e.data2};
    NM->RunOnMain([this, r] { QueueNote(r); });
}

void G2DNode::addMidiNoteOffEvent(const midiEvent& e)
{
    const NoteRequest r{false, e.data1, 0};
    NM->RunOnMain([this, r] { QueueNote(r); });
}

void G2DNode::Trigger()
{
    NM->RunOnMain([this] {
        pendingTrigger = true;
        Flush();
    });
}

void G2DNode::Accent(const std::string& value)
{
    // Text other than exactly "1", including an empty string, switches the accent off.
    const int v = value == "1" ? 1 : 0;
    NM->RunOnMain([this, v] {
        pendingAccent = v;
        Flush();
    });
}

void G2DNode::Flush()
{
    // When Holds is false nothing is lost: the requests stay pending until a later Flush or
    // ApplyPending.
    if (Holds())
        ApplyPending();
}

bool G2DNode::ApplyPending()
{
    // The starting state is written before the commands, and only while the flag is up, so later
    // calls do not wipe the note table.
    if (initialValuesPending) {
        for (modDataTable& slot : dataObj->MDT)
            slot.id = 0;
        dataObj->newModDataMode = 0;
        dataObj->newNoteIndex = 1;
        dataObj->maxSlots = 24;
        dataObj->system_mode = tRun;
        initialValuesPending = false;
    }
    if (pendingProgram) {
        GiveProgram(*pendingProgram);
        pendingProgram.reset();
    }
    if (pendingTrigger)
        dataObj->trigger = 1;
    // The optional tells "no request" from a request for 0, which must also be written.
    if (pendingAccent)
        dataObj->accent = *pendingAccent;
    pendingTrigger = false;
    pendingAccent.reset();
    return true;
}

void G2DNode::OnAcknowledged(bool restart)
{
    // This comes before Flush so that the replacement goes out with the same acknowledgement. An
    // empty string still counts as a pending program, unlike an empty optional.
    if (restart) {
        // The program that failed is not loaded again: the companion starts empty, or with
        // the program a player chose while it hung (the one the list shows).
        if (!pendingProgram || *pendingProgram == failedProgram)
            pendingProgram = std::string();
        failedProgramDetected = 0;
    }
    Flush();
}

// =========================================================================== the note table

void G2DNode::NoteOn(IpcDataObj& b, int note, int velocity)
{
    int chosen = -1;
    // An id of 0 marks a free slot. The loop does not stop at the first one, so with slots 3 and 7
    // free it takes 7.
    for (int i = 0; i < kIpcNoteSlots; ++i)
        if (b.MDT[i].id == 0)
            chosen = i;
    if (chosen < 0) {
        // A full table: the oldest note (smallest id, lowest slot among equals) goes.
        chosen = 0;
        for (int i = 1; i < kIpcNoteSlots; ++i)
            if (b.MDT[i].id < b.MDT[chosen].id)
                chosen = i;
    }
    // Ids grow with each note, which is what makes the smallest id the oldest; counting starts at
    // 1 because 0 means free.
    b.MDT[chosen].id = b.newNoteIndex++;
    b.MDT[chosen].note = note;
    b.MDT[chosen].velocity = velocity;
}

void G2DNode::NoteOff(IpcDataObj& b, int note)
{
    // Every slot with this note is freed, so a note struck twice ends with one release. The note
    // number itself stays in the slot.
    for (modDataTable& slot : b.MDT)
        if (slot.note == note)
            slot.id = 0;
}

int G2DNode::RandVelocity(int v, int r)
{
    if (v == 0)
        return 127;
    // With r = 4 this is 127 - 50 = 77. The caller draws r from 0 to v, so v = 5 keeps velocities
    // between 64 and 127.
    return 127 - static_cast<int>(static_cast<double>(r) / 10.0 * 127.0);
}

int G2DNode::EvaluatedInt(int index) const
{
    std::lock_guard<std::recursive_mutex> g(paramsMtx);
    // An index past the evaluated parameters reads as 0, the first choice of an enumeration.
    return index < static_cast<int>(local_iParams.size()) ? local_iParams[index] : 0;
}

void G2DNode::StepNotes()
{
    // Queued notes are played before the mode check, so a mode change in the same step clears them
    // again.
    while (!notes.empty()) {
        const NoteRequest r = notes.front();
        notes.pop_front();
        if (r.on)
            NoteOn(*dataObj, r.note, r.velocity);
        else
            NoteOff(*dataObj, r.note);
    }
    const int source = EvaluatedInt(kExtraModType);
    const int randMode = EvaluatedInt(kRandMode);
    // For settings of 0 or more the added 1 keeps w and l positive; both end up in divisors of the
    // random draws, where zero would be undefined.
    const int w = EvaluatedInt(kRandRateWait) + 1;
    const int v = EvaluatedInt(kRandVelocity);
    const int l = EvaluatedInt(kRandLength) + 1;
    const int freqMode = EvaluatedInt(kFreqMode);
    const int modes[2] = {source, randMode};
    // Both modes are recorded before acting, so changing the two at once causes a single
    // reinitialisation.
    for (int k = 0; k < 2; ++k)
        if (modes[k] != modeHistory[k]) {
            modeHistory[k] = modes[k];
            newExtModMode = 1;
        }
    if (newExtModMode) {
        Reinitialise(source, randMode, w);
        newExtModMode = 0;
    }
    StepSource(source, randMode, w, v, l, freqMode);
}

void G2DNode::Reinitialise(int source, int randMode, int w)
{
    IpcDataObj& b = *dataObj;
    b.text_mode = source;
    for (modDataTable& slot : b.MDT)
        slot.id = 0;
    b.newNoteIndex = 1;
    b.newModDataMode = 1;
    if (source == 0 && randMode == 0) {
        b.maxSlots = 24;
        // The slots stay free, with rate as the wait before their first note: for w = 2 it is 0,
        // 2, 4, 6 or 8.
        for (int i = 0; i < 8; ++i) {
            b.MDT[i].note = std::rand() % 12;
            b.MDT[i].rate = (std::rand() % 5) * w;
        }
    } else if (source == 0) {
        b.maxSlots = 10;
        for (int i = 0; i < 10; ++i) {
            b.MDT[i].id = i + 1;
            b.MDT[i].note = i;
            // Here rate is a signed slope of 1 to w + 1 per step, not a countdown.
            int rate = std::rand() % (w + 1) + 1;
            if (std::rand() % 2 == 1)
                rate = -rate;
            b.MDT[i].rate = rate;
            // For w above 1 the start can exceed 127; StepSource then pins it to 127 once the sum
            // is still above that.
            b.MDT[i].velocity = (std::rand() % 128) * w;
        }
    } else if (source == 1) {
        // The table starts empty in this mode and is filled by queued notes alone.
        b.maxSlots = 24;
    } else {
        b.maxSlots = 10;
        for (int i = 0; i < kIpcNoteSlots; ++i) {
            b.MDT[i].id = i + 1;
            b.MDT[i].note = i;
        }
    }
}

void G2DNode::StepSource(int source, int randMode, int w, int v, int l, int freqMode)
{
    IpcDataObj& b = *dataObj;
    if (source == 0 && randMode == 0) {
        for (int i = 0; i < 8; ++i) {
            modDataTable& s = b.MDT[i];
            // Rate counts down both the silence and the sounding time, and id tells which one is
            // running. An initial 0 drops to -1, so that slot starts at once.
            --s.rate;
            if (s.rate > 0)
                continue;
            if (s.id == 0) {
                // The sounding time is 5l + 1 to 10l steps, for example 11 to 20 with l = 2.
                s.rate = l * 5 + 1 + std::rand() % (l * 5);
                s.id = b.newNoteIndex++;
                s.velocity = RandVelocity(v, v == 0 ? 0 : std::rand() % (v + 1));
            } else {
                s.id = 0;
                // The next note is picked as the slot falls silent and kept through the rest,
                // which lasts 1, 4, 7, 10 or 13 steps for w = 3.
                s.note = std::rand() % 12;
                s.rate = (std::rand() % 5) * w + 1;
            }
        }
    } else if (source == 0) {
        for (int i = 0; i < 10; ++i) {
            modDataTable& s = b.MDT[i];
            // The velocity bounces between 0 and 127: 120 with rate 10 would reach 130, so it
            // stops at 127 and gets a new downward slope of 1 to w.
            const int sum = s.velocity + s.rate;
            if (sum < 0) {
                s.velocity = 0;
                s.rate = std::rand() % w + 1;
            } else if (sum > 127) {
                s.velocity = 127;
                s.rate = -(std::rand() % w + 1);
            } else {
                s.velocity = sum;
            }
        }
    } else if (source == 2) {
        PanelHardware* hw = NM->HW;
        if (!hw)
            return;
        // The audio thread writes these values under the same lock. A freqMode of 1 reads entries
        // 10 to 19, the peak holds, instead of the bars; a level of 0.5 becomes velocity 63.
        PiLockGuard audio(1);
        for (int i = 0; i < 10; ++i)
            b.MDT[i].velocity = static_cast<int>(hw->fft_buffer[i + 10 * freqMode] * 127.0);
    }
}

// =========================================================================== exchange

std::vector<std::string> G2DNode::FailureLines()
{
    return {"2D PGM failed!", ProgramName(BlamedProgram()), "Code error to too slow"};
}

void G2DNode::ReportErrors()
{
    if (dataObj->progLoadError != 0) {
        // Clearing the flag makes each reported load error produce one warning.
        dataObj->progLoadError = 0;
        Warn({"PROG not loadable", Str(dataObj->error_msg), ShortName(Str(dataObj->prog_path))});
    }
}

// =========================================================================== functions

void G2DNode::StepFiles(Step step)
{
    NM->RunOnMain([this, step] {
        FileList* fl = FileSet(0);
        if (!fl)
            return;
        // With the setting on, stepping is limited to names beginning with "emod"; Last ignores
        // it.
        const bool emod = EvaluatedInt(kEmodOnly) != 0;
        std::string path;
        switch (step) {
        case Step::Previous: path = emod ? fl->GetPrevFileRegEx("^emod", nodeName) : fl->GetPrevFile(nodeName); break;
        case Step::Next: path = emod ? fl->GetNextFileRegEx("^emod", nodeName) : fl->GetNextFile(nodeName); break;
        case Step::Random: path = emod ? fl->GetRandomFileRegEx("^emod", nodeName) : fl->GetRandomFile(nodeName); break;
        case Step::Last: path = fl->GetLastFile(nodeName); break;
        }
        LoadNewProgram(path);
    });
}

void G2DNode::Previous() { StepFiles(Step::Previous); }
void G2DNode::Next() { StepFiles(Step::Next); }
void G2DNode::Random() { StepFiles(Step::Random); }
void G2DNode::Last() { StepFiles(Step::Last); }

void G2DNode::Reset()
{
    NM->RunOnMain([this] {
        FileList* fl = FileSet(0);
        // Loads the currently selected file again, which also clears failedProgramDetected once
        // the path is accepted.
        LoadNewProgram(fl ? fl->GetCurrentFilePath(nodeName) : std::string());
    });
}

void G2DNode::RegisterEvents()
{
    if (!E)
        return;
    static const ActionRow<G2DNode> rows[] = {
        {"_Previous", "Prev", "Previous", &G2DNode::Previous},
        {"_Next", "Next", "Next", &G2DNode::Next},
        {"_Random", "Rand", "Random", &G2DNode::Random},
        {"_Last", "Last", "Last", &G2DNode::Last},
        {"_Trig", "Trigger", "Trigger", &G2DNode::Trigger},
    };
    RegisterActions(this, rows);
    // Accent is registered by hand because it takes a value, while the rows hold methods without
    // arguments.
    addEventFunc(nodeName, "STATES", "Accent", nodeName + "_Accent", "Accent");
    E->AddFunc1Arg(nodeName + "_Accent", [this](const std::string& v) { Accent(v); }, 0);
    static const ActionRow<G2DNode> reset[] = {{"_Reset", "Reset", "Reset", &G2DNode::Reset}};
    RegisterActions(this, reset);
}
