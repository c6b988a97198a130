// Reading the kernel's mount table (/proc/mounts): where a block device is mounted.
//
// A device is matched whole: "/dev/mmcblk1" or one of its partitions ("/dev/mmcblk1p1"),
// never another device whose name merely begins the same ("/dev/mmcblk10").
#pragma once

#include <string>
#include <vector>

class MountTable {
public:
    // The mount points of `device` and its partitions in a table of /proc/mounts lines, in
    // table order. Mount points come back unescaped ("\040" is a blank). Device entries that
    // are links (/dev/disk/by-uuid/...) are followed when they exist.
    static std::vector<std::string> MountPointsOf(const std::string& table, const std::string& device);
    // Whether `name` is `device` itself or a partition of it: "<device>p<n>" for devices
    // whose name ends in a digit, else "<device><n>".
    static bool IsDeviceOrPartition(const std::string& name, const std::string& device);
    // The same folder: equal after dropping trailing slashes.
    static bool SameFolder(const std::string& a, const std::string& b);
    // The live table; empty when it cannot be read.
    static std::string ReadSystemTable();
};
