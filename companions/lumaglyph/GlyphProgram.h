// A text program (".prg"): how the text is laid out and coloured. One "key=value" a line;
// blank lines and lines starting with "#" are skipped. Keys:
//   name0, name1, name2   names of the node's three float parameters (at most 79 bytes)
//   layout                centred | scroll | typewriter | bounce
//   colour, background, accent    "#rrggbb"
//   size                  text size in pixels, 6..200
// An unknown key or a bad value is a load error naming the line.
#pragma once

#include <string>

struct Rgb {
    double r = 1, g = 1, b = 1;
};

struct GlyphProgram {
    enum class Layout { Centred, Scroll, Typewriter, Bounce };

    std::string names[3] = {"Size", "Speed", "Hue"};
    Layout layout = Layout::Centred;
    Rgb colour{1, 1, 1};
    Rgb background{0, 0, 0};
    Rgb accent{1, 0.8, 0.1};
    double size = 40;

    // Reads the file; false with `error` set (the program then stays as it was).
    bool Load(const std::string& path, std::string& error);
    // Reads the text of a program.
    bool Parse(const std::string& text, std::string& error);
};
