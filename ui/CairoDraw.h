// The Cairo drawing base of the menu and of the hardware object (which draws the loading
// screen with it): an image surface over a pixel buffer the object owns, and the drawing
// helpers every page uses.
//
// Still thin: the colour table and the page drawing helpers come with the menu drawing code.
#pragma once

#include <cairo.h>

#include <array>
#include <map>
#include <string>

class CairoDraw {
public:
    CairoDraw() = default;
    CairoDraw(const CairoDraw&) = delete;
    CairoDraw& operator=(const CairoDraw&) = delete;
    virtual ~CairoDraw() = default;

    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    // The surface's pixel buffer, 4 bytes per pixel (Cairo ARGB32).
    unsigned char* surfData = nullptr;


    // Creates a width x height ARGB32 surface over a zeroed buffer and its context, with the
    // monospace face at 16 points and white as the colour. False (and nothing held) on failure.
    bool OpenSurface(int width, int height);
    // Destroys the context, the surface and the buffer; harmless when nothing is open.
    void CloseSurface();

    // Sets the context's source colour.
    void SetColor(float r, float g, float b, float a);
    // Selects the named font face with normal slant and weight (`style` has no effect).
    void SetFontFace(const std::string& face, int style);
    void SetFontSize(float size);
    // Opens a drawing save level, fills (0, 0, 320, 240) with opaque black and leaves the
    // colour set to opaque white. The LCD hand-off closes the save level.
    void ClearScreen();
    // Draws `text` with its baseline at y, horizontally centred on x.
    void DrawCenteredText(int x, int y, const std::string& text);
};

// Releases the font and surface caches Cairo and fontconfig keep for the whole process, so a
// leak check at exit sees nothing left over. Call it once at the very end of the program (or
// of a test program), after every Cairo object is destroyed and no thread draws any more.
void ReleaseDrawingCaches();
