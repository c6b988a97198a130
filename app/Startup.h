// Program entry and start-up: turns a freshly started process into a running instrument.
// It answers the two informational options, ends companion programs left from an earlier run,
// builds every long-lived object in a fixed order, brings the SD card up to the current layout,
// loads settings, event maps, modulators and the performance, renders one frame and starts the
// worker threads; the main loop (app/MainLoop.h) then runs until an exit is requested.
//
// Start-up runs on the main thread alone; no worker thread exists until its last step.
//
// Failures: the installation's own files (file_reference.xml, the system settings, the node
// layouts, the system and default event maps) and the display are needed; when one of them is
// missing or unreadable start-up stops with one line naming it (the caller prints it on stderr
// and exits with status 1). Everything the user owns (user settings, card files, the seed file)
// is warned about and skipped.
//
// Steps that are still thin (their components do not exist yet; the calls go in here without
// changing the order): the image nodes' folder choices (ImgNode::ResetSettingFileList), the
// clip system (ClipNode::ResetClipSystem, InitiateClipsLoad, the NONE state), and re-applying a
// node's own modulation set for an active override (Node::LoadModulationSet).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/Globals.h"

class FileManager;
class MODSet;
class Node;
class PanelHardware;
class PresetSystem;
class UsbInput;

// The cached slot pointers and the run flag live in core/Globals.h.

// The SD card's version file: two little-endian 32-bit integers, major and minor.
struct CardVersion {
    int major = -1;
    int minor = -1;
};

class Startup {
public:
    // Built by Run and kept for the whole run (destroyed with this object: presets first, then
    // the modulator set).
    std::unique_ptr<MODSet> MODS;
    std::unique_ptr<PresetSystem> PM;
    // The keyboards, MIDI inputs and USB hot-plug; the checkCV and LCD threads poll it.
    std::unique_ptr<UsbInput> USB;
    // The "Time Control" macro knob: the output node points it at the knob value of the macro
    // slot that holds "Time Control", and back to nothing when none does.
    float* timeModVal = nullptr;
    // The node "2D", held for the main loop's MIDI hand-off.
    Node* g2dNode = nullptr;
    // Wall-clock seconds at the end of start-up (the main loop's last gate pulse time).
    uint32_t snapSecs = 0;

    // Run's last step starts the worker threads; a test rig that plays the display and main
    // threads itself clears this.
    bool startWorkers = true;

    Startup();
    ~Startup();
    Startup(const Startup&) = delete;
    Startup& operator=(const Startup&) = delete;

    // The command line: "-c" prints "RELEASE", "-v" the version; both end the program with
    // status 0 (the first of the two wins). "-p" and unknown letters are ignored. Returns the
    // status to exit with, or -1 to go on.
    static int ParseCommandLine(int argc, char** argv);

    // The whole sequence. "" when the instrument is ready for the main loop, else the one line
    // saying what is missing (the program cannot run).
    std::string Run();

    // ---- single steps (tests call them on their own)
    // The start's card step, after the hardware object's first look: the card prepared
    // (PrepareCard), the card gate told where the card in the slot (`startCard`) gave this run
    // none of its files, and the panel's card flags set to the card read, so that the LCD
    // thread's first poll and the menu's first frame see only what changes after the start.
    // False where no card was read.
    static bool ReadCard(PanelHardware& hw, uint64_t startCard);
    // The card's standard folders, and the version check with the migration to layout 3.
    // Where the system undoes the card's mount as it is made, it looks again a few times,
    // which mounts it again. Does nothing without a card; a card it cannot use, or whose mount
    // is still pending after those looks, is named once on stderr. False where the card cannot
    // be used (or none is in, or its mount is pending).
    static bool PrepareCard();
    // Reads "<card>/version"; `present` tells whether a readable 8-byte file was there.
    static CardVersion ReadCardVersion(bool& present);
    static bool WriteCardVersion(int major, int minor);
    // Layout 3: PERF001's folders and index, and the user files moved into its config folder.
    static void MigrateCard();
    // Copies the bundled performance's preset files and then its index from `from` into the
    // card folder `to`, leaving every file already there as it is.
    static void InstallBundledPerformance(const std::string& from, const std::string& to);
    // Removes what writes cut short left beside the card's own files outside the
    // performances (the version file and the configuration files file_reference.xml puts on
    // the card: settings, modulator sets, override and hide lists), the screen captures and
    // the modulator sheets on the card root, and the files of every performance
    // (RemovePerformancesLeftovers): only "<file>.tmp<pid>_<n>" of those files exactly, each
    // said on stderr.
    static void RemoveCardLeftovers(const FileManager& fm);
    // The same in every performance folder on the card, for its index, its preset files and
    // its configuration files (Performance::RemoveCutWritesIn).
    static void RemovePerformancesLeftovers(const FileManager& fm);
    // The seed file's value plus one (0 without a file) is written back and given to srand.
    // Returns the seed.
    static int SeedRandom();
    // Looks the time and pitch slots up and zeroes the time slots.
    static void BindTimeSlots();
    // Re-applies the saved active override lists (setting OVERRIDE).
    void ApplyActiveOverrides();
    // The start-up preset (settings AUTOLOAD, AUTOINDEX counted from 1), applied without a
    // fade; the menu's preset-grid marks follow it.
    void Autoload();
};
