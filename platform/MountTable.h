// Reading the kernel's table of mounts (/proc/self/mountinfo): what is mounted where, by the
// device number each mount was made from.
//
// The number, not the source's name, tells whose a mount is: a pulled card's mount keeps the
// name of the card's device in the table ("/dev/mmcblk1") while the card put in after it has
// that name under another number.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class MountTable {
public:
    struct Mount {
        uint64_t device = 0;  // major:minor of the mounted device, as makedev makes it
        std::string point;    // unescaped ("\040" is a blank)
        std::string source;   // the name it was mounted from, as the table says it
    };
    // The mounts of a table in mountinfo's form, in table order (later mounts after earlier
    // ones, so of several at one folder the last is the one it shows). Lines that do not read
    // are skipped.
    static std::vector<Mount> Parse(const std::string& mountinfo);
    // The device numbers of the mounts at `folder`, in table order.
    static std::vector<uint64_t> DevicesAt(const std::vector<Mount>& mounts, const std::string& folder);
    // Where any of `devices` is mounted, in table order.
    static std::vector<std::string> PointsOf(const std::vector<Mount>& mounts, const std::vector<uint64_t>& devices);
    // "179:8" as makedev(179, 8); false where it is no such pair.
    static bool ParseDeviceNumber(const std::string& text, uint64_t& device);
    // The same folder: equal after dropping trailing slashes.
    static bool SameFolder(const std::string& a, const std::string& b);
    // The table in `path` (the kernel reports such files' size as 0, so they are read to their
    // end); empty when it cannot be read.
    static std::string Read(const std::string& path);
};
