// Every fixed root the program touches goes through here, so tests and the simulator can
// point the instrument at a temporary installation and card without touching the real ones.
//
//   LUMAGEN_BASE      installation directory        (default: the installed binary's
//                                                    ../share/lumagen, else /home/pi/lumagen)
//   LUMAGEN_SDCARD    card mount point               (default /sdcard)
//   LUMAGEN_SIM_OUT   where the simulator writes     (default ./sim_out)
//   LUMAGEN_SYSTEM_ROOT  a folder taken for "/" where the pi backend looks for the display's
//                    kernel interfaces and the card's device and its kernel files (default:
//                    none, the machine's own)
//
// Files that older builds kept relative to the working directory (the seed file and the
// hide files) live in the folder above the installation directory.
#pragma once

#include <string>

struct Paths {
    std::string base = "/home/pi/lumagen";
    std::string sdcard = "/sdcard";
    // The slot's card. The kernel names a card after its SD host's index, which the device
    // tree's aliases fix (mmc0 the eMMC, mmc1 the slot), so every card put in the slot is this
    // device, whatever is still mounted; only its device number can differ (Platform.h).
    std::string sdBlockDevice = "/dev/mmcblk1";
    std::string thermalFile = "/sys/class/thermal/thermal_zone0/temp";
    std::string inputById = "/dev/input/by-id";
    std::string simOut = "sim_out";
    // Put before /dev/vchiq, /sys/module/vc4, /dev/dri/card0 and its driver's link under
    // /sys/class/drm when the pi backend looks for the display's device and the kernel's own
    // display driver, and before sdBlockDevice, /sys/block/<its name>/ and
    // /proc/self/mountinfo when it looks whether a card is in, which one, what is mounted at
    // the card folder and whether it is read-only, so a test can stand a machine's files up in
    // a folder of its own. Only looks go there: mount, mkdosfs and the messages name
    // sdBlockDevice itself. "" on the instrument.
    std::string systemRoot;

    // Where `base` came from, so a message about a missing installation file can say how
    // to point the program at its folder.
    enum class BaseOrigin { Default, BesideBinary, Environment };
    BaseOrigin baseOrigin = BaseOrigin::Default;

    // The folder above the installation directory ("..", seen from the installation).
    std::string parentOfBase() const;
    // "../tr_rand.txt"
    std::string seedFile() const;
    // "../node_<type>_<set>_hide.xml"; empty when the type or a non-empty set tag is not a
    // plain name (a set without a tag gives "../node_<type>__hide.xml").
    std::string hideFile(const std::string& nodeType, const std::string& setDesc) const;
    // A card-relative path ("/performances/PERF001") made absolute.
    std::string onCard(const std::string& relative) const;
    // One of the machine's own absolute paths, under systemRoot.
    std::string onSystem(const std::string& path) const { return systemRoot + path; }

    // Reads the environment; called once at start-up (and by tests after setenv). Without
    // LUMAGEN_BASE the installation folder is the one `cmake --install` put beside the
    // running binary, when there is one.
    void loadFromEnvironment();
    // How the installation folder was chosen, for a message about a file it lacks.
    std::string baseOriginText() const;

    // The installation folder `cmake --install` lays out for a binary at `executable`
    // ("<prefix>/bin/lumagen" has "<prefix>/share/lumagen"), when that folder exists; "" when
    // it does not or `executable` is not an absolute path.
    static std::string InstalledBaseBeside(const std::string& executable);
};

// The process-wide paths object.
Paths& PATHS();

// True when `name` is a single plain path component: not empty, not "." or "..",
// no '/' and no NUL. Names that reach a path or a command from outside are checked with it.
bool IsPlainName(const std::string& name);
