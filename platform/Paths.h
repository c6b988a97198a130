// Every fixed root the program touches goes through here, so tests and the simulator can
// point the instrument at a temporary installation and card without touching the real ones.
//
//   LUMAGEN_BASE      installation directory        (default /home/pi/lumagen)
//   LUMAGEN_SDCARD    card mount point               (default /sdcard)
//   LUMAGEN_SIM_OUT   where the simulator writes     (default ./sim_out)
//
// Files that older builds kept relative to the working directory (the seed file and the
// hide files) live in the folder above the installation directory.
#pragma once

#include <string>

struct Paths {
    std::string base = "/home/pi/lumagen";
    std::string sdcard = "/sdcard";
    std::string sdBlockDevice = "/dev/mmcblk1";
    std::string thermalFile = "/sys/class/thermal/thermal_zone0/temp";
    std::string inputById = "/dev/input/by-id";
    std::string simOut = "sim_out";

    // The folder above the installation directory ("..", seen from the installation).
    std::string parentOfBase() const;
    // "../tr_rand.txt"
    std::string seedFile() const;
    // "../node_<type>_<set>_hide.xml"; empty when the type or a non-empty set tag is not a
    // plain name (a set without a tag gives "../node_<type>__hide.xml").
    std::string hideFile(const std::string& nodeType, const std::string& setDesc) const;
    // A card-relative path ("/performances/PERF001") made absolute.
    std::string onCard(const std::string& relative) const;

    // Reads the environment; called once at start-up (and by tests after setenv).
    void loadFromEnvironment();
};

// The process-wide paths object.
Paths& PATHS();

// True when `name` is a single plain path component: not empty, not "." or "..",
// no '/' and no NUL. Names that reach a path or a command from outside are checked with it.
bool IsPlainName(const std::string& name);
