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
// the node without a file: that save is refused as a save after a broken file is. A save is
// written only onto the card its performance was read from (Performance::StorePreset): after
// that card was pulled, nothing of it is written, also when a card is put in again.
//
// Saves are written in the order they were taken; a save into a slot another save still waits
// for expects the preset that one leaves there. So does a slot the SAVE page pressed on while
// saves waited for it (WatchSlot): the page drew it with their preset, and what the player
// confirmed there is that preset, whether they are written before the press's job runs or
// after.
//
// Threads:
// - Take, Poll, WriteAll and the queue of saves are the main thread's: the thumbnails are read
//   back from GL, and the saves are process-queue jobs.
// - The SAVE page (display thread) shows a slot a save waits for as taken, with the thumbnail
//   of the press: WaitingIn reads a copy of the waiting slots and their thumbnails, which the
//   main thread keeps under `shownMtx` and changes only after a save is written, so the page
//   never sees such a slot empty before its preset is in it. The watched slots are kept under
//   the same lock; WatchSlot reads the slot's preset while holding it (the performance's slot
//   lock is taken inside `shownMtx`, never the other way round), so a save is either written
//   before the watch begins or followed by it.
#pragma once

#include "presets/Preset.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class Performance;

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

    // A slot a save waits to be written into, and the thumbnail of its press.
    using Thumbnail = std::array<uint8_t, Preset::kThumbBytes>;
    struct WaitingSlot {
        int slot = -1;
        std::shared_ptr<const Thumbnail> thumbnail;
    };
    // The slots of `perf` that saves wait to be written into, in the order taken. Any thread.
    std::vector<WaitingSlot> WaitingIn(const Performance& perf) const;

    // A slot as the SAVE page showed it at a press: the preset it held, followed through the
    // saves waiting for it then. Read it with Expected.
    struct SlotWatch {
        SlotWatch() = default;
        // A slot no save is followed for: it expects `name`.
        explicit SlotWatch(std::string name) : name(std::move(name)) {}
        const Performance* perf = nullptr;  // compared only
        int slot = -1;
        uint64_t takenBefore = 0;  // the saves taken before the watch began; later ones are not followed
        std::string name;          // under `shownMtx` once watched
    };
    // Watches `slot` of `perf` from now on. Any thread.
    std::shared_ptr<const SlotWatch> WatchSlot(const Performance& perf, int slot);
    // The preset name the watched slot holds when only the saves that waited for it at the
    // watch's start changed it ("" for empty). Any thread.
    std::string Expected(const SlotWatch& watch) const;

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
        uint64_t number = 0;   // counted from 1 in the order taken
        std::string expected;  // the slot's preset name at the press
        std::shared_ptr<Preset> rec;
        std::string nodeSet;
        std::vector<Waited> waited;
        Done done;
    };
    enum class Picture { Loading, Retake, Keep, Broken };
    struct Shown {
        const Performance* perf = nullptr;  // compared only: the waiting save keeps it alive
        WaitingSlot waiting;
    };

    std::deque<Save> saves;
    mutable std::mutex shownMtx;
    std::deque<Shown> shown;  // one for each of `saves`, in the same order
    uint64_t taken = 0;        // saves taken so far; under `shownMtx`
    std::vector<std::weak_ptr<SlotWatch>> watches;  // under `shownMtx`

    // Writes the first save and then lets the page see its slot as the performance has it.
    void WriteFirst(Picture picture);

    // What the picture shows now of the files `s` waited for.
    static Picture Check(const Save& s);
    // Writes `s`; the saves waiting for the same slot then expect what it left there.
    void Write(Save& s, Picture picture);
    // `s` left `left` in its slot: the saves and the watches that expected what `s` found
    // there expect `left` now.
    void Follow(const Save& s, const std::string& left);
};
