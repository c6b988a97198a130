// Draws the text companion's picture with Cairo, in the fonts FreeType opens, and writes it
// into the block: 240 rows of 320 pixels, bottom row first, R,G,B,A not premultiplied.
#pragma once

#include "GlyphProgram.h"

#include <cairo.h>
#include <map>
#include <string>

class GlyphRenderer {
public:
    // What one picture shows.
    struct Frame {
        std::string unit;        // the current unit
        std::string upTo;        // every unit up to it (typewriter)
        int age = 0;             // rounds since the unit changed
        int round = 0;
        float params[3] = {0.5f, 0.5f, 0.5f};
        bool accent = false;
    };

    GlyphRenderer();
    ~GlyphRenderer();

    // Opens a font file; false with `error` set when FreeType cannot.
    bool LoadFont(const std::string& path, std::string& error);
    // Makes a font the one drawn with (opened first when needed).
    bool UseFont(const std::string& path, std::string& error);

    // Draws the picture and copies it into `pixels` (320 * 240 * 4 bytes).
    void Draw(const GlyphProgram& p, const Frame& f, unsigned char* pixels);

private:
    std::map<std::string, cairo_font_face_t*> faces;
    cairo_font_face_t* current = nullptr;
    cairo_surface_t* surface = nullptr;
    void* library = nullptr;

    void Copy(unsigned char* pixels);
};
