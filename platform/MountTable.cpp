/*
 * Turns the text of the kernel's mount table into records and answers questions about them. Read
 * fetches the text, Parse makes a Mount of each line that reads, and DevicesAt and PointsOf search
 * those records by folder or by device number. Nothing is kept between calls, so the answers are
 * as old as the text that was parsed.
 */
#include "platform/MountTable.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <sys/sysmacros.h>

namespace {

// The table escapes blanks, tabs, newlines and backslashes in octal ("\040").
std::string Unescape(const std::string& field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        // Three characters must follow the backslash; a shorter tail, or one that is not octal, is
        // copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string oct = field.substr(i + 1, 3);
            if (oct.find_first_not_of("01234567") == std::string::npos) {
                out.push_back(static_cast<char>(std::stoi(oct, nullptr, 8)));
                // With the loop's own step this passes all four characters: "\040" is octal 40, so
                // 32, and becomes one blank.
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

std::string Trimmed(std::string path)
{
    // Stops at one character, so the root folder "/" stays itself.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// One line: "<id> <parent> <major:minor> <root> <point> <options> [optional fields] - <type>
// <source> <super options>".
bool ParseLine(const std::string& line, MountTable::Mount& mount)
{
    std::istringstream in(line);
    std::string id, parent, device, root, point, options, field;
    if (!(in >> id >> parent >> device >> root >> point >> options))
        return false;
    // The number of optional fields varies, even down to none, so they are skipped up to the lone
    // "-" that ends them.
    while (in >> field && field != "-") {
    }
    if (field != "-")
        return false;
    std::string type, source;
    if (!(in >> type >> source))
        return false;
    if (!MountTable::ParseDeviceNumber(device, mount.device))
        return false;
    mount.point = Unescape(point);
    mount.source = Unescape(source);
    return true;
}

}  // namespace

bool MountTable::ParseDeviceNumber(const std::string& text, uint64_t& device)
{
    const size_t colon = text.find(':');
    // Both sides need text: ":8" and "179:" are refused here, because the digit check below would
    // accept an empty string.
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size())
        return false;
    const std::string major = text.substr(0, colon), minor = text.substr(colon + 1);
    const auto digits = [](const std::string& s) {
        // At most nine digits, so std::stoul cannot overflow and throw. A second colon, as in
        // "1:2:3", lands in the minor part and fails here.
        return s.size() <= 9 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!digits(major) || !digits(minor))
        return false;
    device = makedev(std::stoul(major), std::stoul(minor));
    return true;
}

std::vector<MountTable::Mount> MountTable::Parse(const std::string& mountinfo)
{
    std::vector<Mount> mounts;
    std::istringstream in(mountinfo);
    std::string line;
    while (std::getline(in, line)) {
        Mount mount;
        if (ParseLine(line, mount))
            mounts.push_back(mount);
    }
    return mounts;
}

std::vector<uint64_t> MountTable::DevicesAt(const std::vector<Mount>& mounts, const std::string& folder)
{
    std::vector<uint64_t> devices;
    for (const Mount& m : mounts)
        if (SameFolder(m.point, folder))
            devices.push_back(m.device);
    return devices;
}

std::vector<std::string> MountTable::PointsOf(const std::vector<Mount>& mounts, const std::vector<uint64_t>& devices)
{
    std::vector<std::string> points;
    for (const Mount& m : mounts)
        if (std::find(devices.begin(), devices.end(), m.device) != devices.end())
            points.push_back(m.point);
    return points;
}

bool MountTable::SameFolder(const std::string& a, const std::string& b)
{
    // An empty `a` matches nothing, not even an empty `b`.
    return !a.empty() && Trimmed(a) == Trimmed(b);
}

std::string MountTable::Read(const std::string& path)
{
    std::ifstream in(path);
    if (!in.is_open())
        return std::string();
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
