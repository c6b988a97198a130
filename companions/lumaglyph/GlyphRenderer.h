// Draws the text companion's picture with Cairo, in the fonts FreeType opens, and writes it
// into the block: 240 rows of 320 pixels, bottom row first, R,G,B,A not premultiplied.
//
// A font is read whole into memory and FreeType reads it from there, so no font file stays
// open or mapped: a font on a card pulled out keeps no file of the card busy (the system's
// unmount at the pull fails on a busy card). A font over kMaxFontBytes is refused.
//
// The fonts kept take at most kFontBudget bytes. A font never drawn with (one handed over and
// not chosen) makes room for another, the one used longest ago first, and is read again when
// it is chosen. A font once drawn with stays to the end: Cairo keeps a face it drew with in
// its caches after it is let go (up to 256 of them), so one let go and read again would hold
// its bytes twice. When the fonts drawn with fill the budget, a further font is refused.
#pragma once

#include "GlyphProgram.h"

#include <cairo.h>
#include <cstddef>
#include <cstdint>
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

    static constexpr size_t kMaxFontBytes = 32u << 20;  // "file of 40 MB, over 32 MB"
    static constexpr size_t kFontBudget = 64u << 20;

    GlyphRenderer();
    ~GlyphRenderer();
    GlyphRenderer(const GlyphRenderer&) = delete;
    GlyphRenderer& operator=(const GlyphRenderer&) = delete;

    // Reads a font file; false with `error` set when it cannot be read whole (or is too large)
    // or FreeType cannot use it.
    bool LoadFont(const std::string& path, std::string& error);
    // Makes a font the one drawn with (read first when needed).
    bool UseFont(const std::string& path, std::string& error);

    // Draws the picture and copies it into `pixels` (320 * 240 * 4 bytes).
    void Draw(const GlyphProgram& p, const Frame& f, unsigned char* pixels);

private:
    struct Kept {
        cairo_font_face_t* face = nullptr;
        size_t bytes = 0;
        uint64_t lastUse = 0;
        bool drawn = false;  // it has been the current font
    };
    std::map<std::string, Kept> faces;
    size_t keptBytes = 0;
    uint64_t uses = 0;
    cairo_font_face_t* current = nullptr;
    cairo_surface_t* surface = nullptr;
    void* library = nullptr;

    // Lets the fonts never drawn with go, those used longest ago first, until `more` bytes
    // fit within the budget; false when they do not fit even so.
    bool MakeRoom(size_t more);
    void Copy(unsigned char* pixels);
};
