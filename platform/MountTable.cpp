#include "platform/MountTable.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

bool AllDigits(const std::string& s)
{
    if (s.empty())
        return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// The table escapes blanks, tabs, newlines and backslashes in octal ("\040").
std::string Unescape(const std::string& field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string oct = field.substr(i + 1, 3);
            if (oct.find_first_not_of("01234567") == std::string::npos) {
                out.push_back(static_cast<char>(std::stoi(oct, nullptr, 8)));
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
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// A device entry as the device it names: links followed where they exist.
std::string Resolved(const std::string& name)
{
    if (name.empty() || name[0] != '/')
        return name;
    std::error_code ec;
    fs::path real = fs::canonical(name, ec);
    return ec ? name : real.string();
}

}  // namespace

bool MountTable::IsDeviceOrPartition(const std::string& name, const std::string& device)
{
    if (device.empty() || name.compare(0, device.size(), device) != 0)
        return false;
    const std::string rest = name.substr(device.size());
    if (rest.empty())
        return true;
    const bool endsInDigit = std::isdigit(static_cast<unsigned char>(device.back())) != 0;
    if (endsInDigit)
        return rest.size() > 1 && rest[0] == 'p' && AllDigits(rest.substr(1));
    return AllDigits(rest);
}

bool MountTable::SameFolder(const std::string& a, const std::string& b)
{
    return !a.empty() && Trimmed(a) == Trimmed(b);
}

std::vector<std::string> MountTable::MountPointsOf(const std::string& table, const std::string& device)
{
    std::vector<std::string> points;
    const std::string dev = Resolved(device);
    std::istringstream in(table);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name, point;
        if (!(fields >> name >> point))
            continue;
        name = Unescape(name);
        if (IsDeviceOrPartition(name, device) || IsDeviceOrPartition(Resolved(name), dev))
            points.push_back(Unescape(point));
    }
    return points;
}

std::string MountTable::ReadSystemTable()
{
    // Not through ReadWholeFile: the kernel reports the file's size as 0.
    std::ifstream in("/proc/mounts");
    if (!in.is_open())
        return std::string();
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
