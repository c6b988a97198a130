// Text in the menu's font with the characters that font lacks (Japanese file names) taken
// from an installed font that has them. Cairo's toy text draws a whole string in one face,
// which shows such characters as boxes; here the string is cut into runs, each drawn and
// measured in its own face, the menu's own wherever it has the character.
//
// Where no installed font has a character it stays in the menu's font (a box), the text
// keeps its place and width, and one warning names the first such character.
//
// Threads: any drawing thread; the font look-ups are cached under a lock of their own.
#pragma once

#include <cairo.h>

#include <string>

class FontFallback {
public:
    // cairo_show_text at the current point, in the context's face and its fallbacks.
    static void Show(cairo_t* cr, const std::string& text);
    // cairo_text_extents of what Show draws.
    static void Extents(cairo_t* cr, const std::string& text, cairo_text_extents_t* ext);
    // The family that draws `codepoint` in place of `family`: `family` itself when its font
    // has it, else the first installed font that has it, else `family` (a box).
    static std::string FamilyFor(const std::string& family, char32_t codepoint);
    // Drops the cached font look-ups (before fontconfig's own caches go at the end).
    static void Release();
};
