// The Cairo drawing base of the menu and of the hardware object (which draws the loading
// screen with it): an image surface over a pixel buffer, the menu's colour table, the hatch
// pattern, the primitive shapes every page uses and the composite widgets (scroll bar,
// soft-key label, text boxes, the chooser box, the node box and the please-wait squares).
//
// Colours given to SetColor reach the image as given; Cairo stores a pixel blue first and the
// LCD takes the first byte as red, so the panel shows them with red and blue exchanged. Colours
// from the table are exchanged back before use and so appear on the panel as written.
//
// Threads: one drawing thread per object (the menu's display thread holding LAYOUT_MTX, or the
// start-up thread for the loading screen).
#pragma once

#include <cairo.h>

#include <atomic>
#include <map>
#include <string>
#include <utility>
#include <vector>

// One colour of the table: red, green, blue, alpha, 0..1, in true colour order.
struct color {
    float r = 0, g = 0, b = 0, a = 0;
};

// What a test sees of the text a page draws: the text, its start x and baseline, the font size
// and the source colour as it reaches the image.
struct DrawnText {
    std::string text;
    double x = 0, y = 0;
    double size = 0;
    double r = 0, g = 0, b = 0, a = 0;
    double w = 0;  // advance width at the font drawn with
    // What shows of it across: x .. x + w, cut to the clip it was drawn in (a scrolling name).
    double left = 0, right = 0;
};

// Receives every text drawn (tests); the program leaves it null.
class TextRecorder {
public:
    virtual ~TextRecorder() = default;
    virtual void Record(const DrawnText& t) = 0;
};

class CairoDraw {
public:
    CairoDraw();
    CairoDraw(const CairoDraw&) = delete;
    CairoDraw& operator=(const CairoDraw&) = delete;
    virtual ~CairoDraw();

    std::map<std::string, color> colorTable;
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    // The surface's pixel buffer, 4 bytes per pixel (Cairo ARGB32).
    unsigned char* surfData = nullptr;
    // The hatch: an 8 x 8 ARGB32 tile (filled by the menu), its surface, matrix and pattern.
    signed char patData[256] = {};
    cairo_surface_t* patSurf = nullptr;
    cairo_matrix_t patMat{};
    cairo_pattern_t* pat = nullptr;

    TextRecorder* textRecorder = nullptr;

    // Creates a width x height ARGB32 surface over a zeroed buffer and its context, with the
    // monospace face at 16 points and white as the colour. False (and nothing held) on failure.
    bool OpenSurface(int width, int height);
    // Destroys the context, the surface and the buffer; harmless when nothing is open.
    void CloseSurface();
    // CloseSurface and the hatch: no Cairo object of this one is left (before ReleaseDrawingCaches).
    void CloseDrawing();
    // Builds `pat` over `patData` (repeat, scaled by 2) once patData holds the tile.
    void BuildHatch();

    // ---- state
    void SetColor(float r, float g, float b, float a);
    // The table's colour (an unknown name is added as all zero, so it draws nothing visible);
    // its alpha is multiplied by alphaMult only when alphaMult is below 1.
    void SetColorFromTable(const std::string& name, float alphaMult = 1.0f);
    void SetPattern();
    void SetLineThickness(int thickness);
    // Selects the named font face with normal slant and weight (`style` has no effect).
    void SetFontFace(const std::string& face, int style);
    void SetFontSize(float size);
    // Opens a drawing save level, fills (0, 0, 320, 240) with opaque black and leaves the
    // colour set to opaque white. The LCD hand-off closes the save level.
    void ClearScreen();

    // ---- text; y is the baseline
    void DrawText(int x, int y, const std::string& text);
    void DrawCenteredText(int x, int y, const std::string& text);
    void DrawRightText(int x, int y, const std::string& text);
    // Backing for a centred text drawn afterwards: fills its ink box grown by `buffer`.
    void DrawCenteredTextBack(int x, int y, const std::string& text, int buffer);
    int GetTextWidth(const std::string& text);
    // `text` when it is no wider than `width` at the current font; otherwise a start and an end
    // of it around a "…", so names that differ only at the end (a font's style, a clip's
    // number) stay apart. With `among` (the list the name stands in) the start and end are
    // chosen so that no other name of it has both; `distinct` says whether that was possible
    // at this width (else the two halves are as even as fits).
    std::string FitMiddle(const std::string& text, double width, const std::vector<std::string>* among = nullptr,
                          bool* distinct = nullptr);

    // A list row's name at (x, y), in a column `width` wide: `fitted` (the name as the list
    // fits it) on an unselected row; on the selected row the whole name, and when that is
    // wider than the column it scrolls, clipped to the column: it rests at its start, moves
    // left a pixel a menu frame until its end shows, rests there and starts again. A name
    // newly selected in that column starts at its start. Driven by `rowScrollFrame`, so the
    // same frames show the same picture on every run.
    void DrawRowName(int x, int y, const std::string& whole, const std::string& fitted, int width, bool selected);
    // Menu frames begun so far (the frame pump counts them): the clock of the scrolling names.
    int rowScrollFrame = 0;
    // A scripted run holds the scrolling names at their start: the frame pump draws as the
    // clock paces it, not as the script does, so a scrolled name would differ from run to run
    // in the script's LCD dumps.
    bool rowScrollHeld = false;
    static constexpr int kRowScrollRest = 25;  // frames a scrolling name rests at each end

    // ---- shapes
    void FillRect(int x, int y, int w, int h);
    void DrawRect(int x, int y, int w, int h);
    void DrawDashedRect(int x, int y, int w, int h);
    void FillCircle(int x, int y, int r);
    void DrawCircle(int x, int y, int r);
    void DrawDashedCircle(int x, int y, int r);
    // A line from (x, y) to (x + dx, y + dy).
    void DrawLine(int x, int y, int dx, int dy);
    void DrawDashedLine(int x, int y, int dx, int dy);
    // The closed triangle path: d 0 up, 1 down (x is the apex column), 2 right, 3 left ((x, y)
    // the box's upper-left corner); any other d gives an empty path.
    void Triangle(int x, int y, int w, int h, int d);
    void FillTriangle(int x, int y, int w, int h, int d);
    void DrawTriangle(int x, int y, int w, int h, int d);
    void DrawRRect(int x, int y, int w, int h, double r);
    void FillRRect(int x, int y, int w, int h, double r);
    // A rectangle rounded by r only at the corners whose flag is set (lower-left, lower-right,
    // upper-right, upper-left).
    void _RRectCust(int x, int y, int w, int h, double r, int ll, int lr, int ur, int ul);
    void FillRRectCust(int x, int y, int w, int h, double r, int ll, int lr, int ur, int ul);
    void DrawRRectCust(int x, int y, int w, int h, double r, int ll, int lr, int ur, int ul);

    // ---- widgets
    // Scroll bar of a list: track, two arrows and a thumb for `pageSize` of `size` rows from `offset`.
    void DrawSlider(int xOffset, int yOffset, int h, int offset, int size, int pageSize, int color);
    // A soft-key label of one or two words centred in the cell; nothing for none or three+.
    void DrawMenuText(const std::string& txt, int x, int y, int w, int h, int underlined);
    // Rounded box of lines; a negative size highlights its line; lines over 20 characters are cut.
    void DrawTextBox(const std::vector<std::string>& text, const std::vector<int>& textSize, int x, int y, int w,
                     const std::string& textColor, const std::string& backgroundColor);
    // The message box: 280 wide at x 20, centred on ycenter, lines centred on xcenter. The
    // background name colours the box.
    // `lines` broken where wider than `width` at the current font, at most maxLines of them
    // (the last one then ends in "...").
    std::vector<std::string> WrapLines(const std::vector<std::string>& lines, double width, size_t maxLines);
    void DrawCenteredTextBox(const std::vector<std::string>& text, int xcenter, int ycenter, int w,
                             const std::string& textColor, const std::string& backgroundColor, int shade);
    void DrawCenteredTextBox(int lines, int xcenter, int ycenter, int w, const std::string& textColor,
                             const std::string& backgroundColor, int shade);
    // The modal chooser box with its title, up to three info texts, the visible rows and a
    // scroll bar (none when total is 0). A null info or lines pointer is "not given".
    // Rows longer than kSelectionRowWidth are fitted with FitMiddle among the rows shown.
    // `tags`, when given, holds a short text for each row, drawn right-aligned at the row's
    // end in a column of its own: the rows are fitted to the room left of it.
    // `whole`, when `lines` holds names already fitted, holds their whole names: the
    // selected row shows its whole name (DrawRowName).
    static constexpr int kSelectionRowWidth = 188;
    void DrawSelectionBox(const std::string& title, const std::string* info1, const std::string* info2,
                          const std::string* info3, const std::vector<std::string>* lines, int sel, int abs_curr,
                          int off_pos, int total, const std::vector<std::string>* tags = nullptr,
                          const std::vector<std::string>* whole = nullptr);
    // One node of the node-graph pictures.
    void DrawNodeBox(int x, int y, int w, int h, int style, int overrideActive);
    // One step of the please-wait squares; `state` is the animation's step counter (0: off,
    // otherwise from 1), which the owner keeps and others may stop meanwhile.
    void DrawPleaseWait(std::atomic<int>& state);

private:
    // For each column (its x) that shows a scrolling name: the name and the frame it was
    // selected in.
    std::map<int, std::pair<std::string, int>> rowScroll;

    void ShowText(double x, double y, const std::string& text);
    void RoundedPath(double x, double y, double w, double h, double r);
    void Dashed(bool on);
};

// Reads the font configuration and opens the menu's font once, so the first text drawn does
// not pay for it. Safe on any thread: start-up runs it beside the display's bring-up.
void PrepareDrawingFonts();

// Releases the font and surface caches Cairo and fontconfig keep for the whole process, so a
// leak check at exit sees nothing left over. Call it once at the very end of the program (or
// of a test program), after every Cairo object is destroyed and no thread draws any more.
void ReleaseDrawingCaches();
