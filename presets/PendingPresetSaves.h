// Preset saves taken when the player pressed save, and written once the picture shows what
// they name.
//
// A save keeps what the player saw at the press: its whole preset (node set, every node's
// files and settings, the modulators), its performance, its slot and a thumbnail are taken at
// once. Only when a node drawn then was still loading a file it names (an object read in the
// background) does the writing wait, so that the thumbnail can be taken again from the first
// frame that draws that file. Whatever would change what a waiting save names or where it goes
// writes it first, with the thumbnail of the press: a preset load, a performance switch, an
// edit of the slots and the program's orderly end. A waited-for file that fails to load leaves
// the node without a file: that save is refused as a save after a broken file is.
//
// Saves are written in the order they were taken. Main thread only (the thumbnails are read
// back from GL, and the saves are process-queue jobs), so nothing here is locked.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class Performance;
class Preset;

class PendingPresetSaves {
public:
    enum class Outcome {
        Saved,    // the preset file and the index were written
        Failed,   // a write failed (or no card): Performance::StorePreset warned
        Changed,  // the slot holds another preset than at the press: nothing written
        BadFile,  // a file the save waited for failed to load: nothing written
    };
    // Told once a save is written or dropped: its performance, slot and outcome.
    using Done = std::function<void(Performance& perf, int slot, Outcome outcome)>;

    PendingPresetSaves() = default;
    PendingPresetSaves(const PendingPresetSaves&) = delete;
    PendingPresetSaves& operator=(const PendingPresetSaves&) = delete;

    // Takes the running state for `slot` of `perf` now and writes it at once, or once the
    // files being loaded are drawn. The slot must still hold what it holds now when the save
    // is written.
    void Take(const std::shared_ptr<Performance>& perf, int slot, Done done);
    // Once a frame: writes, in order, the saves whose files are drawn by now.
    void Poll();
    // Writes every waiting save now, with the thumbnails of their press.
    void WriteAll();
    bool Empty() const { return saves.empty(); }
    size_t Count() const { return saves.size(); }

private:
    // A node that was drawn loading a file at the press, and the current names of its file
    // sets then.
    struct Waited {
        std::string node;
        std::vector<std::string> files;
    };
    struct Save {
        std::shared_ptr<Performance> perf;
        int slot = -1;
        std::string expected;  // the slot's preset name at the press
        std::shared_ptr<Preset> rec;
        std::string nodeSet;
        std::vector<Waited> waited;
        Done done;
    };
    enum class Picture { Loading, Retake, Keep, Broken };

    std::deque<Save> saves;

    // What the picture shows now of the files `s` waited for.
    static Picture Check(const Save& s);
    static void Write(Save& s, Picture picture);
};
