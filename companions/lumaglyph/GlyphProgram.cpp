/*
 * Reads a program file into a GlyphProgram. Load fetches the bytes within the size limit and hands
 * them to Parse, which fills a fresh program line by line and replaces the object only after the
 * last line has passed. The first bad line ends the parse with its number in the error.
 */
#include "GlyphProgram.h"

#include "SizedRead.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

std::string Trim(const std::string& s)
{
    const size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos)
        return std::string();
    const size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

bool ParseColour(const std::string& v, Rgb& out)
{
    // Exactly seven characters, six of them hex digits: "#ff8000" then gives r 1, g 128/255 and b
    // 0.
    if (v.size() != 7 || v[0] != '#')
        return false;
    for (size_t i = 1; i < 7; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(v[i])))
            return false;
    const long n = std::strtol(v.c_str() + 1, nullptr, 16);
    out.r = ((n >> 16) & 255) / 255.0;
    out.g = ((n >> 8) & 255) / 255.0;
    out.b = (n & 255) / 255.0;
    return true;
}

}  // namespace

bool GlyphProgram::Load(const std::string& path, std::string& error)
{
    std::string text;
    if (!ReadSized(path, kMaxProgramBytes, "64 KB", text, error)) {
        if (error == "cannot open the file")
            error = "cannot open the program";
        return false;
    }
    return Parse(text, error);
}

bool GlyphProgram::Parse(const std::string& text, std::string& error)
{
    // Starts from the defaults, so a key left out takes its default and not the value of the
    // program loaded before.
    GlyphProgram p;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        line = Trim(line);
        if (line.empty() || line[0] == '#')
            continue;
        // The first '=' splits the line, so a value may hold further ones.
        const size_t eq = line.find('=');
        const std::string where = "line " + std::to_string(number) + ": ";
        if (eq == std::string::npos) {
            error = where + "no key=value";
            return false;
        }
        const std::string key = Trim(line.substr(0, eq));
        const std::string value = Trim(line.substr(eq + 1));
        bool ok = true;
        if (key == "name0" || key == "name1" || key == "name2") {
            ok = value.size() < 80;
            // The last character of the key, '0' to '2', is the index; a name given twice keeps
            // the later value.
            p.names[key[4] - '0'] = value;
        } else if (key == "layout") {
            if (value == "centred")
                p.layout = Layout::Centred;
            else if (value == "scroll")
                p.layout = Layout::Scroll;
            else if (value == "typewriter")
                p.layout = Layout::Typewriter;
            else if (value == "bounce")
                p.layout = Layout::Bounce;
            else
                ok = false;
        } else if (key == "colour") {
            ok = ParseColour(value, p.colour);
        } else if (key == "background") {
            ok = ParseColour(value, p.background);
        } else if (key == "accent") {
            ok = ParseColour(value, p.accent);
        } else if (key == "size") {
            char* end = nullptr;
            p.size = std::strtod(value.c_str(), &end);
            // The whole value must be a number: "40px" stops at 'p' and is refused. NaN fails the
            // range test.
            ok = end && *end == '\0' && !value.empty() && p.size >= 6 && p.size <= 200;
        } else {
            error = where + "unknown key " + key;
            return false;
        }
        if (!ok) {
            error = where + "bad value for " + key;
            return false;
        }
    }
    *this = p;
    return true;
}
