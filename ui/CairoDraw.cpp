/*
 * Draws text, shapes and small widgets with Cairo into a pixel buffer that the object allocates
 * itself, with fixed coordinates laid out for a 320 x 240 screen. OpenSurface has to succeed
 * first: it creates the context cr, and without it the drawing calls return without effect.
 * Colour, font and line width are state of that context, so each call draws with whatever the
 * calls before it left set, and the widgets change that state as they go. Text is measured through
 * CairoTextExtents and drawn through ShowText, which also reports it to textRecorder when one is
 * set. The wrapping and shortening helpers measure with the current font, so the font size must be
 * set before them.
 */
#include "ui/CairoDraw.h"

#include "core/Utils.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "ui/FontFallback.h"

CairoDraw::CairoDraw() = default;

CairoDraw::~CairoDraw()
{
    CloseDrawing();
}

// ------------------------------------------------------------------------ surface

bool CairoDraw::OpenSurface(int width, int height)
{
    // Closing first also nulls cr, so the test below cannot take an old context for a new one when
    // the surface fails.
    CloseSurface();
    const int stride = width * 4;
    // ARGB32 takes 4 bytes a pixel, so a width of 320 gives a stride of 1280. The trailing
    // parentheses zero the buffer, which makes the new surface fully transparent. Cairo draws
    // straight into this memory and does not take ownership of it.
    surfData = new unsigned char[static_cast<size_t>(stride) * static_cast<size_t>(height)]();
    surface = cairo_image_surface_create_for_data(surfData, CAIRO_FORMAT_ARGB32, width, height, stride);
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS)
        cr = cairo_create(surface);
    // One exit serves both failures: a bad surface leaves cr null, and a bad context has an error
    // status. CloseSurface then frees whatever was created.
    if (!cr || cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
        CloseSurface();
        return false;
    }
    SetColor(1, 1, 1, 1);
    SetFontFace("monospace", 0);
    SetFontSize(16);
    return true;
}

// Releases in reverse order of creation: the context refers to the surface, and the surface writes
// into surfData, so the pixels must go last. Each pointer is nulled afterwards, which lets
// OpenSurface and CloseDrawing call this at any time, even twice.
void CairoDraw::CloseSurface()
{
    if (cr)
        cairo_destroy(cr);
    cr = nullptr;
    if (surface)
        cairo_surface_destroy(surface);
    surface = nullptr;
    delete[] surfData;
    surfData = nullptr;
}

// Also drops the hatch, which CloseSurface leaves alone so that it outlasts a reopened surface.
void CairoDraw::CloseDrawing()
{
    CloseSurface();
    if (pat)
        cairo_pattern_destroy(pat);
    pat = nullptr;
    if (patSurf)
        cairo_surface_destroy(patSurf);
    patSurf = nullptr;
}

// Can be called again after patData changes, since the former pattern and surface are released
// first. The 8 x 8 tile has a stride of 32 bytes, 8 pixels of 4 bytes, and Cairo reads patData in
// place, so that array must stay alive as long as patSurf.
void CairoDraw::BuildHatch()
{
    if (pat)
        cairo_pattern_destroy(pat);
    if (patSurf)
        cairo_surface_destroy(patSurf);
    patSurf = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(patData), CAIRO_FORMAT_ARGB32, 8,
                                                  8, 32);
    pat = cairo_pattern_create_for_surface(patSurf);
    cairo_pattern_set_extend(pat, CAIRO_EXTEND_REPEAT);
    // A pattern matrix maps user space to pattern space: scaling by 2 shrinks the tile to 4 x 4.
    cairo_matrix_init_scale(&patMat, 2, 2);
    cairo_pattern_set_matrix(pat, &patMat);
}

// ------------------------------------------------------------------------ state

void CairoDraw::SetColor(float r, float g, float b, float a)
{
    if (cr)
        cairo_set_source_rgba(cr, r, g, b, a);
}

// An alphaMult below 1 scales the table's own alpha, so 0.8 with 0.5 gives 0.4; 1 or more leaves
// it as it is. Literal colours given straight to SetColor do not go through the red and blue
// exchange below.
void CairoDraw::SetColorFromTable(const std::string& name, float alphaMult)
{
    const color& c = colorTable[name];
    float alpha = c.a;
    if (alphaMult < 1.0f)
        alpha *= alphaMult;
    // Red and blue exchanged here come back to their places on the panel.
    SetColor(c.b, c.g, c.r, alpha);
}

void CairoDraw::SetPattern()
{
    if (cr && pat)
        cairo_set_source(cr, pat);
}

void CairoDraw::SetLineThickness(int thickness)
{
    if (cr)
        cairo_set_line_width(cr, thickness);
}

void PrepareDrawingFonts()
{
    // Measuring a word on a throwaway surface makes Cairo look up and load the monospace face. The
    // extents are discarded; the result that counts is the font left in Cairo's caches, which
    // ReleaseDrawingCaches empties.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 8);
    cairo_t* c = cairo_create(surface);
    cairo_select_font_face(c, "monospace", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_text_extents_t extents;
    cairo_text_extents(c, "LOADING", &extents);
    cairo_destroy(c);
    cairo_surface_destroy(surface);
}

void CairoDraw::SetFontFace(const std::string& face, int /*style*/)
{
    if (cr)
        cairo_select_font_face(cr, face.c_str(), CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
}

void CairoDraw::SetFontSize(float size)
{
    if (cr)
        cairo_set_font_size(cr, size);
}

void CairoDraw::ClearScreen()
{
    if (!cr)
        return;
    cairo_save(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    cairo_rectangle(cr, 0, 0, 320, 240);
    cairo_fill(cr);
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
}

// ------------------------------------------------------------------------ text

// Every text reaches Cairo as valid UTF-8: names come from the card as bytes, and one that is
// not UTF-8 would put the context into an error state in which it draws nothing more.
static void CairoTextExtents(cairo_t* cr, const std::string& text, cairo_text_extents_t* extents)
{
    FontFallback::Extents(cr, ValidUtf8(text), extents);
}

// Draws with y as the baseline, not the top of the letters. It does not test cr, so callers must
// have done so.
void CairoDraw::ShowText(double x, double y, const std::string& text)
{
    cairo_move_to(cr, x, y);
    FontFallback::Show(cr, ValidUtf8(text));
    if (textRecorder) {
        DrawnText t;
        t.text = text;
        t.x = x;
        t.y = y;
        cairo_matrix_t fm;
        cairo_get_font_matrix(cr, &fm);
        // cairo_set_font_size sets a plain scaling matrix, so its yy entry is the size itself.
        t.size = fm.yy;
        cairo_text_extents_t e;
        CairoTextExtents(cr, text, &e);
        t.w = e.x_advance;
        double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
        // left and right hold only the part inside the clip: text at x 100 with an advance of 80,
        // under a clip ending at 150, is recorded as 100 to 150, while t.w stays 80. This matters
        // for the names that DrawRowName scrolls.
        t.left = std::max(x, x1);
        t.right = std::min(x + t.w, x2);
        cairo_pattern_get_rgba(cairo_get_source(cr), &t.r, &t.g, &t.b, &t.a);
        textRecorder->Record(t);
    }
}

void CairoDraw::DrawText(int x, int y, const std::string& text)
{
    if (cr)
        ShowText(x, y, text);
}

// Centres by the ink width, which leaves out blanks at the end of the text.
void CairoDraw::DrawCenteredText(int x, int y, const std::string& text)
{
    if (!cr)
        return;
    cairo_text_extents_t ext;
    CairoTextExtents(cr, text, &ext);
    ShowText(x - ext.width / 2.0, y, text);
}

void CairoDraw::DrawRightText(int x, int y, const std::string& text)
{
    if (!cr)
        return;
    cairo_text_extents_t ext;
    CairoTextExtents(cr, text, &ext);
    ShowText(x - ext.width, y, text);
}

// Fills only the background, in the current colour; the text itself has to be drawn afterwards. As
// y is the baseline, the box reaches up by the text height plus buffer and down by buffer: ink of
// 40 x 10 at (160, 100) with buffer 2 fills 44 x 14 from (138, 88).
void CairoDraw::DrawCenteredTextBack(int x, int y, const std::string& text, int buffer)
{
    if (!cr)
        return;
    cairo_text_extents_t ext;
    CairoTextExtents(cr, text, &ext);
    FillRect(static_cast<int>(x - ext.width / 2 - buffer), static_cast<int>(y - ext.height - buffer),
             static_cast<int>(ext.width + 2 * buffer), static_cast<int>(ext.height + 2 * buffer));
}

// Gives the ink width cut down to a whole pixel, so a text of blanks alone measures 0.
int CairoDraw::GetTextWidth(const std::string& text)
{
    if (!cr)
        return 0;
    cairo_text_extents_t ext;
    CairoTextExtents(cr, text, &ext);
    return static_cast<int>(ext.width);
}

// ------------------------------------------------------------------------ shapes

void CairoDraw::Dashed(bool on)
{
    // One unit on, one unit off. A dash count of 0 makes lines solid again, so each dashed shape
    // switches it off after its stroke; otherwise later outlines would be dashed too. The callers
    // have already tested cr.
    static const double dash[] = {1.0, 1.0};
    cairo_set_dash(cr, dash, on ? 2 : 0, 0);
}

void CairoDraw::FillRect(int x, int y, int w, int h)
{
    if (!cr)
        return;
    cairo_rectangle(cr, x, y, w, h);
    cairo_fill(cr);
}

void CairoDraw::DrawRect(int x, int y, int w, int h)
{
    if (!cr)
        return;
    cairo_rectangle(cr, x, y, w, h);
    cairo_stroke(cr);
}

void CairoDraw::DrawDashedRect(int x, int y, int w, int h)
{
    if (!cr)
        return;
    Dashed(true);
    DrawRect(x, y, w, h);
    Dashed(false);
}

void CairoDraw::FillCircle(int x, int y, int r)
{
    if (!cr)
        return;
    // Showing text leaves a current point behind, and an arc is joined to the current point by a
    // line. Starting a new sub-path prevents that stray line.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x, y, r, 0, 2 * M_PI);
    cairo_fill(cr);
}

void CairoDraw::DrawCircle(int x, int y, int r)
{
    if (!cr)
        return;
    cairo_new_sub_path(cr);
    cairo_arc(cr, x, y, r, 0, 2 * M_PI);
    cairo_stroke(cr);
}

void CairoDraw::DrawDashedCircle(int x, int y, int r)
{
    if (!cr)
        return;
    Dashed(true);
    DrawCircle(x, y, r);
    Dashed(false);
}

// dx and dy are distances from the start, not the coordinates of the end point.
void CairoDraw::DrawLine(int x, int y, int dx, int dy)
{
    if (!cr)
        return;
    cairo_move_to(cr, x, y);
    cairo_rel_line_to(cr, dx, dy);
    cairo_stroke(cr);
}

void CairoDraw::DrawDashedLine(int x, int y, int dx, int dy)
{
    if (!cr)
        return;
    Dashed(true);
    DrawLine(x, y, dx, dy);
    Dashed(false);
}

// Only builds the path; FillTriangle and DrawTriangle paint it. d gives the direction of the tip:
// 0 up, 1 down, 2 right, 3 left. For 0 and 1, x is the middle of the triangle, for 2 and 3 its
// left edge: x 100, y 50, size 8 x 8 and d 0 give (100, 50), (96, 58) and (104, 58). Any other d
// leaves the path empty, so nothing is painted.
void CairoDraw::Triangle(int x, int y, int w, int h, int d)
{
    if (!cr)
        return;
    cairo_new_path(cr);
    switch (d) {
    case 0:
        cairo_move_to(cr, x, y);
        cairo_line_to(cr, x - w / 2, y + h);
        cairo_line_to(cr, x + w / 2, y + h);
        break;
    case 1:
        cairo_move_to(cr, x, y + h);
        cairo_line_to(cr, x - w / 2, y);
        cairo_line_to(cr, x + w / 2, y);
        break;
    case 2:
        cairo_move_to(cr, x, y);
        cairo_line_to(cr, x, y + h);
        cairo_line_to(cr, x + w, y + h / 2);
        break;
    case 3:
        cairo_move_to(cr, x + w, y);
        cairo_line_to(cr, x + w, y + h);
        cairo_line_to(cr, x, y + h / 2);
        break;
    default: break;
    }
    cairo_close_path(cr);
}

void CairoDraw::FillTriangle(int x, int y, int w, int h, int d)
{
    if (!cr)
        return;
    Triangle(x, y, w, h, d);
    // The preserving stroke keeps the path for the fill. The outline makes the triangle larger by
    // half the current line width on each side.
    cairo_stroke_preserve(cr);
    cairo_fill(cr);
}

void CairoDraw::DrawTriangle(int x, int y, int w, int h, int d)
{
    if (!cr)
        return;
    Triangle(x, y, w, h, d);
    cairo_stroke(cr);
}

// The coordinates are cut to whole pixels here; only the radius keeps its fraction.
void CairoDraw::RoundedPath(double x, double y, double w, double h, double r)
{
    _RRectCust(static_cast<int>(x), static_cast<int>(y), static_cast<int>(w), static_cast<int>(h), r, 1, 1, 1, 1);
}

// Builds a closed path clockwise from the upper right corner without painting it. A non-zero flag
// rounds its corner (ll lower left, lr lower right, ur upper right, ul upper left) and zero leaves
// it square. Cairo adds the straight edges itself, by joining each arc to the point before it. The
// radius is not limited here, so it should be at most half the shorter side.
void CairoDraw::_RRectCust(int x, int y, int w, int h, double r, int ll, int lr, int ur, int ul)
{
    if (!cr)
        return;
    const double deg = M_PI / 180.0;
    cairo_new_sub_path(cr);
    if (ur)
        cairo_arc(cr, x + w - r, y + r, r, -90 * deg, 0);
    else
        cairo_move_to(cr, x + w, y);
    if (lr)
        cairo_arc(cr, x + w - r, y + h - r, r, 0, 90 * deg);
    else
        cairo_line_to(cr, x + w, y + h);
    if (ll)
        cairo_arc(cr, x + r, y + h - r, r, 90 * deg, 180 * deg);
    else
        cairo_line_to(cr, x, y + h);
    if (ul)
        cairo_arc(cr, x + r, y + r, r, 180 * deg, 270 * deg);
    else
        cairo_line_to(cr, x, y);
    cairo_close_path(cr);
}

void CairoDraw::DrawRRect(int x, int y, int w, int h, double r)
{
    if (!cr)
        return;
    RoundedPath(x, y, w, h, r);
    cairo_stroke(cr);
}

void CairoDraw::FillRRect(int x, int y, int w, int h, double r)
{
    if (!cr)
        return;
    RoundedPath(x, y, w, h, r);
    cairo_fill(cr);
}

void CairoDraw::FillRRectCust(int x, int y, int w, int h, double r, int ll, int lr, int ur, int ul)
{
    if (!cr)
        return;
    _RRectCust(x, y, w, h, r, ll, lr, ur, ul);
    cairo_fill(cr);
}

void CairoDraw::DrawRRectCust(int x, int y, int w, int h, double r, int ll, int lr, int ur, int ul)
{
    if (!cr)
        return;
    _RRectCust(x, y, w, h, r, ll, lr, ur, ul);
    cairo_stroke(cr);
}

// ------------------------------------------------------------------------ widgets

void CairoDraw::DrawSlider(int xOffset, int yOffset, int h, int offset, int size, int pageSize, int color)
{
    if (!cr)
        return;
    // A list shorter than a page is treated as exactly one page, so that the thumb fills the track
    // instead of running past it.
    if (size < pageSize) {
        offset = 0;
        size = pageSize;
    }
    if (size <= 0)
        return;  // nothing to scroll (and no division by zero)
    if (color == 1)
        SetColor(1, 1, 1, 1);
    else
        SetColor(0.3f, 0.3f, 0.3f, 1);
    DrawDashedRect(xOffset, yOffset + 10, 10, h - 20);
    FillTriangle(xOffset + 5, yOffset, 8, 8, 0);
    FillTriangle(xOffset + 5, yOffset + h - 10, 8, 8, 1);
    // Multiplying before dividing keeps the precision in whole numbers. With h 100, size 40,
    // pageSize 10 and offset 20, the thumb is 10 * 76 / 40 = 19 high and starts 38 down the track.
    // The 24 taken off h leaves room for the arrows and a gap at both ends.
    const int height = pageSize * (h - 24) / size;
    const int top = offset * (h - 24) / size;
    SetColor(0.5f, 0.5f, 0.5f, 1);
    FillRect(xOffset + 2, yOffset + 12 + top, 6, height);
}

static std::vector<std::string> Words(const std::string& txt)
{
    std::vector<std::string> words;
    std::istringstream in(txt);
    std::string w;
    while (in >> w)
        words.push_back(w);
    return words;
}

// Centres a label of one word on a line, or of two words stacked on two lines, in the given box. A
// label with no words or more than two draws nothing. With two words the underline goes under the
// second only.
void CairoDraw::DrawMenuText(const std::string& txt, int x, int y, int w, int h, int underlined)
{
    if (!cr)
        return;
    const std::vector<std::string> words = Words(txt);
    if (words.empty() || words.size() > 2)
        return;
    cairo_text_extents_t e1;
    CairoTextExtents(cr, words[0], &e1);
    if (words.size() == 1) {
        const int baseline = static_cast<int>(y + h / 2.0 + e1.height / 2);
        const int start = static_cast<int>(x + w / 2.0 - e1.width / 2);
        ShowText(start, baseline, words[0]);
        if (underlined)
            DrawLine(start, baseline + 3, static_cast<int>(e1.width), 0);
        return;
    }
    cairo_text_extents_t e2;
    CairoTextExtents(cr, words[1], &e2);
    // The baselines end up a quarter of a text height above the middle and one and a quarter below
    // it. For y 200, h 40 and words 8 high, the middle is 220 and the baselines are 218 and 230.
    const int base1 = static_cast<int>(y + h / 2.0 - 0.75 * e1.height + 0.5 * e1.height);
    const int base2 = static_cast<int>(y + h / 2.0 + 0.75 * e2.height + 0.5 * e2.height);
    ShowText(static_cast<int>(x + w / 2.0 - e1.width / 2), base1, words[0]);
    const int start2 = static_cast<int>(x + w / 2.0 - e2.width / 2);
    ShowText(start2, base2, words[1]);
    if (underlined)
        DrawLine(start2, base2 + 3, static_cast<int>(e2.width), 0);
}

// The ink height of "T" plus 4: the line pitch of the boxes at the current font.
static int LineHeight(cairo_t* cr)
{
    cairo_text_extents_t t;
    CairoTextExtents(cr, "T", &t);
    return static_cast<int>(t.height + 4);
}

void CairoDraw::DrawTextBox(const std::vector<std::string>& text, const std::vector<int>& textSize, int x, int y, int w,
                            const std::string& textColor, const std::string& backgroundColor)
{
    if (!cr)
        return;
    // The line pitch is measured at size 15 and kept for the whole box, whatever size the single
    // lines ask for. The box is one pitch higher than its lines need.
    SetFontSize(15);
    const int lh = LineHeight(cr);
    const int boxH = static_cast<int>(text.size() + 1) * lh;
    SetColor(0, 0, 0, 0.75f);
    SetLineThickness(4);
    // The border is stroked before the box is filled, so the fill covers its inner half and a 4
    // wide line shows about 2 outside the box.
    DrawRRect(x, y, w, boxH, 10);
    SetColorFromTable(backgroundColor);
    FillRRect(x, y, w, boxH, 10);
    SetColorFromTable(textColor);
    for (size_t i = 0; i < text.size(); ++i) {
        std::string line = text[i];
        // The limit counts bytes, not characters, so a text with accents is cut after fewer than
        // 20 letters.
        if (line.size() > 20)
            line = line.substr(0, 20) + "...";
        // textSize runs parallel to text, and a line without an entry gets 15. The sign is a flag:
        // -15 means size 15 in reversed colours, with a bar in the text colour behind letters in
        // the background colour.
        const int size = i < textSize.size() ? textSize[i] : 15;
        SetFontSize(static_cast<float>(std::abs(size)));
        cairo_text_extents_t e;
        CairoTextExtents(cr, line, &e);
        // With y 50 and a pitch of 15, the second line has its baseline at 84, and its bar for
        // reversed colours runs from 73 to 89.
        const int base = y + lh + static_cast<int>(i) * lh + 4;
        if (size < 0) {
            FillRect(static_cast<int>(x + w / 2 - 2 - e.width / 2), y + lh + static_cast<int>(i) * lh - lh / 2,
                     static_cast<int>(e.width + 4), lh + 1);
            SetColorFromTable(backgroundColor);
            ShowText(x + w / 2.0 - e.width / 2, base, line);
            SetColorFromTable(textColor);
        } else {
            ShowText(x + w / 2.0 - e.width / 2, base, line);
        }
    }
    SetLineThickness(1);
}

namespace {

double TextWidth(cairo_t* cr, const std::string& text)
{
    // The advance is used rather than the ink width, so blanks at the end count, as they do when
    // more text follows.
    cairo_text_extents_t e;
    CairoTextExtents(cr, text, &e);
    return e.x_advance;
}

// The length of the longest start of `line` no wider than `width`, ending on a whole UTF-8
// character; at least one character.
size_t FittingPrefix(cairo_t* cr, const std::string& line, double width)
{
    size_t fit = 0;
    for (size_t end = 1; end <= line.size(); ++end) {
        // Bytes of the form 10xxxxxx continue a character. For "é", stored as C3 A9, the end at 1
        // is skipped because the next byte is A9, and only the end at 2 is measured.
        if (end < line.size() && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80)
            continue;  // inside a character
        if (TextWidth(cr, line.substr(0, end)) > width)
            break;
        fit = end;
    }
    // Taking one character even when it is too wide lets WrapLines remove something on every pass;
    // with 0 its loop would not end.
    if (fit == 0) {
        fit = 1;
        while (fit < line.size() && (static_cast<unsigned char>(line[fit]) & 0xC0) == 0x80)
            ++fit;
    }
    return fit;
}

// The byte offsets at which the characters of a UTF-8 text start, and its size.
std::vector<size_t> CharStarts(const std::string& text)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
            starts.push_back(i);
    // The closing entry makes the character count the number of entries less one, and lets a tail
    // of zero characters start at the end: "aé" gives 0, 1, 3.
    starts.push_back(text.size());
    return starts;
}

// Whether a name other than `self` of `among` begins with `head` and ends with `tail` (so
// "head…tail" could stand for it too).
bool SharedCut(const std::string& self, const std::vector<std::string>& among, const std::string& head,
               const std::string& tail)
{
    for (const std::string& other : among) {
        // The length test keeps head and tail from overlapping in the other name, and keeps the
        // subtraction below from wrapping around. Names equal to self are passed over, since no
        // cut could tell them apart.
        if (other == self || other.size() < head.size() + tail.size())
            continue;
        if (other.compare(0, head.size(), head) == 0 &&
            other.compare(other.size() - tail.size(), tail.size(), tail) == 0)
            return true;
    }
    return false;
}

}  // namespace

// Splits each line at the current font until its pieces fit width, then limits the result to
// maxLines, which must be at least 1 because the last line kept takes the dots. Without a context
// nothing can be measured and the lines come back unchanged.
std::vector<std::string> CairoDraw::WrapLines(const std::vector<std::string>& lines, double width, size_t maxLines)
{
    if (cr == nullptr)
        return lines;
    std::vector<std::string> out;
    for (std::string line : lines) {
        do {
            // An empty line measures 0 and is kept as a line of its own, which the overload of
            // DrawCenteredTextBox that takes a line count relies on.
            if (TextWidth(cr, line) <= width) {
                out.push_back(line);
                break;
            }
            size_t cut = FittingPrefix(cr, line, width);
            // Break after a blank or a separator when the line has one in its second half,
            // so that words and file names stay whole where they can.
            const size_t soft = line.find_last_of(" /,:;)", cut - 1);
            // With a cut at 20, a blank at index 14 moves it to 15, but one at index 5 is ignored,
            // as it would leave the line mostly empty. The separator stays at the end of the upper
            // line; blanks around the break are dropped.
            if (soft != std::string::npos && soft + 1 > cut / 2)
                cut = soft + 1;
            std::string head = line.substr(0, cut);
            while (!head.empty() && head.back() == ' ')
                head.pop_back();
            out.push_back(head);
            line.erase(0, cut);
            while (!line.empty() && line.front() == ' ')
                line.erase(0, 1);
        } while (!line.empty());
    }
    if (out.size() > maxLines) {
        out.resize(maxLines);
        std::string& last = out.back();
        // Removes whole characters, stepping back over continuation bytes to the lead byte, until
        // the dots fit as well.
        while (!last.empty() && TextWidth(cr, last + "...") > width) {
            size_t lead = last.size() - 1;
            while (lead > 0 && (static_cast<unsigned char>(last[lead]) & 0xC0) == 0x80)
                --lead;
            last.erase(lead);
        }
        last += "...";
    }
    return out;
}

// An unselected row shows the shortened name. The selected one shows the whole name, scrolling
// sideways within width if it is too long.
void CairoDraw::DrawRowName(int x, int y, const std::string& whole, const std::string& fitted, int width,
                            bool selected)
{
    if (!cr)
        return;
    if (!selected) {
        ShowText(x, y, fitted);
        return;
    }
    const int over = static_cast<int>(std::ceil(TextWidth(cr, whole))) - width;
    if (over <= 0) {
        ShowText(x, y, whole);
        return;
    }
    // The scroll state is kept by x, so the rows of one column share an entry. Selecting a row
    // with another name restarts the scroll at the current frame.
    auto& [name, from] = rowScroll[x];
    if (name != whole) {
        name = whole;
        from = rowScrollFrame;
    }
    // One round is a rest at the start, one pixel a frame for over frames, and a rest at the end.
    // With a rest of 20 and over 30, say, a round lasts 80 frames: the shift is 0 up to frame 20,
    // reaches 30 at frame 50 and stays there until frame 79. The max covers a frame counter that
    // has fallen behind the stored start.
    const int t = rowScrollHeld ? 0 : std::max(0, rowScrollFrame - from) % (2 * kRowScrollRest + over);
    const int shift = std::clamp(t - kRowScrollRest, 0, over);
    // The clip hides what runs out of the row on either side, from 13 above the baseline to 4
    // below it. The restore must follow, or everything drawn later would be clipped to this row.
    cairo_save(cr);
    cairo_rectangle(cr, x, y - 13, width, 17);
    cairo_clip(cr);
    ShowText(x - shift, y, whole);
    cairo_restore(cr);
}

// Shortens text to width by replacing its middle with an ellipsis, cutting between whole
// characters. If among is given, cuts that another of those names could share are avoided.
// distinct becomes false only when the text had to be cut and no such cut was found.
std::string CairoDraw::FitMiddle(const std::string& text, double width, const std::vector<std::string>* among,
                                 bool* distinct)
{
    if (distinct)
        *distinct = true;
    if (cr == nullptr || TextWidth(cr, text) <= width)
        return text;
    static const std::string kMark = "\xE2\x80\xA6";  // the ellipsis
    const std::vector<size_t> at = CharStarts(text);
    const size_t chars = at.size() - 1;
    // For each length of the start, the longest end that fits with it; the best cut is the
    // most even one that leaves the name apart from the others, the ends winning a tie.
    // A longer start leaves room for no longer an end, so the end only ever shrinks: each
    // length is measured a few times in all, not once for every start (this runs every frame).
    std::string best, even;
    long bestGap = -1, evenGap = -1;
    size_t t = 0;
    const auto fits = [&](const std::string& head, size_t ending) {
        return TextWidth(cr, head + kMark + text.substr(at[chars - ending])) <= width;
    };
    for (size_t h = 1; h < chars; ++h) {
        const std::string head = text.substr(0, at[h]);
        if (TextWidth(cr, head + kMark) > width)
            break;
        if (h == 1) {
            // The first head finds the longest tail by growing it from nothing; later heads only
            // shrink it. At least one character is always left out, as the ellipsis has to stand
            // for something.
            while (t + 1 < chars - h && fits(head, t + 1))
                ++t;
        } else {
            t = std::min(t, chars - h - 1);
            while (t > 0 && !fits(head, t))
                --t;
        }
        const std::string tail = text.substr(at[chars - t]);
        // Doubling the difference leaves room for the tie rule in the last bit: 4 at the start and
        // 5 at the end score 2, while 5 and 4 score 3, so the longer end wins.
        const long gap = std::labs(static_cast<long>(h) - static_cast<long>(t)) * 2 + (h > t ? 1 : 0);
        const std::string cut = head + kMark + tail;
        if (evenGap < 0 || gap < evenGap) {
            even = cut;
            evenGap = gap;
        }
        // The even cut has been noted above before this skip, so there is still a result when
        // every cut is shared.
        if (among && SharedCut(text, *among, head, tail))
            continue;
        if (bestGap < 0 || gap < bestGap) {
            best = cut;
            bestGap = gap;
        }
    }
    if (bestGap >= 0)
        return best;
    if (distinct)
        *distinct = false;
    // The bare ellipsis is left when not even one character fits beside it, or when the text has a
    // single character.
    return evenGap >= 0 ? even : kMark;
}

void CairoDraw::DrawCenteredTextBox(const std::vector<std::string>& lines, int xcenter, int ycenter, int /*w*/,
                                    const std::string& textColor, const std::string& backgroundColor, int shade)
{
    if (!cr)
        return;
    // Dims the area from 29 to 188 and leaves the rows above and below it as they were.
    if (shade) {
        SetColor(0, 0, 0, 0.6f);
        FillRect(0, 29, 320, 159);
    }
    SetFontSize(15);
    // Lines wider than the box wrap inside it (a long error with its file name shows whole);
    // at most eight lines fit between the title bar and the soft keys.
    const std::vector<std::string> text = WrapLines(lines, 280 - 2 * 6, 8);
    const int lh = LineHeight(cr);
    const int n = static_cast<int>(text.size());
    const int boxH = (n + 2) * lh;
    SetLineThickness(6);
    SetColor(0, 0, 0, 1);
    // The box is always 280 wide from x 20, whatever w says, and its height follows the wrapped
    // lines plus two. The fill comes after this 6 wide stroke and covers its inner half.
    DrawRect(20, ycenter - boxH / 2, 280, boxH);
    // The background name colours the box; without such a colour it stays grey.
    if (colorTable.count(backgroundColor))
        SetColorFromTable(backgroundColor);
    else
        SetColor(0.2f, 0.2f, 0.2f, 1);
    FillRect(20, ycenter - boxH / 2, 280, boxH);
    SetLineThickness(2);
    SetColorFromTable(textColor);
    for (int i = 0; i < n; ++i) {
        cairo_text_extents_t e;
        CairoTextExtents(cr, text[i], &e);
        // Puts the block of lines around ycenter: with a pitch of 15, three lines and ycenter 110,
        // the baselines are 100, 115 and 130. The 4 lowers each baseline, since letters stand
        // above it.
        ShowText(xcenter - e.width / 2, ycenter - (lh / 2) * (n - 1) + i * lh + 4, text[i]);
    }
}

// Draws the box without text, at the height for that many lines, by passing empty strings. A
// negative count is taken as 0, and the limit of eight applies here too.
void CairoDraw::DrawCenteredTextBox(int lines, int xcenter, int ycenter, int w, const std::string& textColor,
                                    const std::string& backgroundColor, int shade)
{
    DrawCenteredTextBox(std::vector<std::string>(lines > 0 ? lines : 0), xcenter, ycenter, w, textColor,
                        backgroundColor, shade);
}

// Draws a title, up to three info fields and one page of a list. lines holds only the rows on
// show, while sel, abs_curr and off_pos count from the start of the full list. y moves down as
// each part is drawn, so absent fields give their space to the list.
void CairoDraw::DrawSelectionBox(const std::string& title, const std::string* info1, const std::string* info2,
                                 const std::string* info3, const std::vector<std::string>* lines, int sel,
                                 int abs_curr, int off_pos, int total, const std::vector<std::string>* tags,
                                 const std::vector<std::string>* whole)
{
    if (!cr || !lines)
        return;
    SetLineThickness(2);
    SetColor(0, 0, 0, 0.6f);
    FillRect(0, 29, 80, 159);
    SetColor(0, 0, 0, 1);
    FillRect(76, 28, 246, 159);
    SetColorFromTable("question_background");
    DrawRect(80, 29, 238, 157);
    FillRect(80, 29, 238, 18);
    SetColorFromTable("question_text");
    SetFontSize(15);
    DrawText(84, 43, title);
    int y = 47;
    SetFontSize(12);
    for (const std::string* info : {info1, info2}) {
        if (!info)
            continue;
        SetColorFromTable("question_background");
        DrawLine(80, y + 16, 238, 0);
        SetColorFromTable("question_text");
        DrawText(82, y + 12, *info);
        y += 16;
    }
    if (info3) {
        // With info2 present, info3 steps back up and takes the right half of the same row, behind
        // a dividing line. With all three fields y goes 47, 63, 79, back to 63 and again to 79;
        // without info2, info3 gets a full row.
        if (info2) {
            y -= 16;
            SetColorFromTable("question_background");
            DrawLine(80 + 119, y, 0, 16);
            SetColorFromTable("question_text");
            DrawText(80 + 119 + 2, y + 12, *info3);
        } else {
            SetColorFromTable("question_background");
            DrawLine(80, y + 16, 238, 0);
            SetColorFromTable("question_text");
            DrawText(82, y + 12, *info3);
        }
        y += 16;
    }
    y += 2;
    const int listTop = y;
    // The tag column is as wide as the widest tag, a blank's width apart from the rows.
    constexpr int kRowEnd = 105 + kSelectionRowWidth;
    // The gap is measured with an "m" because a blank has no ink and GetTextWidth would give 0 for
    // it.
    int tagW = 0;
    if (tags)
        for (const std::string& t : *tags)
            tagW = std::max(tagW, GetTextWidth(t) + GetTextWidth("m"));
    for (size_t i = 0; i < lines->size(); ++i, y += 16) {
        // The row's place in the full list: with off_pos 20, the third row on show is 22.
        const int index = off_pos + static_cast<int>(i);
        if (index == sel) {
            SetColor(0, 0.3f, 0.3f, 1);
            FillRect(90, y, 205, 15);
            SetColorFromTable("question_text");
        }
        const int room = kSelectionRowWidth - tagW;
        // lines may hold names already shortened; whole supplies the full ones for the selected
        // row to scroll. FitMiddle gets all rows on show, so that shortened names stay
        // distinguishable where the width allows.
        const std::string& name = whole && i < whole->size() ? (*whole)[i] : (*lines)[i];
        DrawRowName(105, y + 12, name, FitMiddle((*lines)[i], room, lines), room, index == sel);
        if (tags && i < tags->size())
            DrawRightText(kRowEnd, y + 12, (*tags)[i]);
        if (index == abs_curr)
            FillTriangle(95, y + 4, 6, 6, 2);
    }
    // The slider takes the height left under the info rows: with listTop at 81 it starts at 86 and
    // is 157 - 52 - 10 = 95 high.
    if (total != 0)
        DrawSlider(303, listTop + 5, 157 - (listTop - 29) - 10, off_pos, total,
                   static_cast<int>(lines->size()) - 1, 0);
}

void CairoDraw::DrawNodeBox(int x, int y, int w, int h, int style, int overrideActive)
{
    if (!cr)
        return;
    SetLineThickness(3);
    cairo_new_path(cr);
    const double r = h / 3.0;
    const double deg = M_PI / 180.0;
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -90 * deg, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, 90 * deg);
    cairo_arc(cr, x + r, y + h - r, r, 90 * deg, 180 * deg);
    cairo_arc(cr, x + r, y + r, r, 180 * deg, 270 * deg);
    cairo_close_path(cr);
    if (overrideActive)
        SetColor(0.5f, 0, 0.5f, 1);
    else
        SetColor(0.05f, 0.05f, 0.05f, 1);
    // Styles up to 4 get a filled body; 5 and above draw the outline alone. The fill must preserve
    // the path, because the stroke at the end uses it again. A style not listed below is outlined
    // in the body colour.
    if (style <= 4)
        cairo_fill_preserve(cr);
    switch (style) {
    case 1: SetColor(0.1f, 0.6f, 0.1f, 0.5f); break;
    case 2: SetColor(0.2f, 0.9f, 0.2f, 1); break;
    case 3:
    case 6: SetColor(0, 1, 1, 1); break;
    case 4:
    case 7: SetColor(0, 0, 1, 1); break;
    case 5: SetColor(0.2f, 0.2f, 0.2f, 1); break;
    default: break;
    }
    cairo_stroke(cr);
}

// Draws one step of a row of five squares and moves the counter on by one. A counter of 0 means
// stopped: the first square is solid and the count stays put.
void CairoDraw::DrawPleaseWait(std::atomic<int>& counter)
{
    if (!cr)
        return;
    const int state = counter.load();
    // The solid square is the one whose index equals the counter modulo 5: at 7 it is square 2,
    // since 7 - 2 = 5.
    for (int i = 0; i < 5; ++i) {
        // C++'s remainder keeps the dividend's sign, so no square is solid before its turn.
        if ((state - i) % 5 == 0) {
            SetColor(1, 1, 1, 1);
            FillRect(90 + 30 * i, 110, 20, 20);
        } else {
            SetColor(0, 0, 0, 1);
            FillRect(90 + 30 * i, 110, 20, 20);
            SetColor(1, 1, 1, 1);
            DrawRect(90 + 30 * i, 110, 20, 20);
        }
    }
    // Only advance a running animation: a message queued meanwhile may have stopped it.
    int expected = state;
    if (state != 0)
        counter.compare_exchange_strong(expected, state + 1);
}

// ------------------------------------------------------------------------ caches

void ReleaseDrawingCaches()
{
    // Cairo may only reset its static data when no Cairo objects are alive, so surfaces, contexts
    // and patterns must be closed before this runs, and FontFallback lets go first. Fontconfig
    // comes last because Cairo's font caches use it.
    FontFallback::Release();
    cairo_debug_reset_static_data();
    // fontconfig is loaded with Cairo; its own caches go with FcFini when it is there.
    using FcFiniFn = void (*)();
    // Looking the function up at run time avoids linking to fontconfig; if it is not loaded, dlsym
    // gives null and the step is skipped.
    if (auto fcFini = reinterpret_cast<FcFiniFn>(dlsym(RTLD_DEFAULT, "FcFini")))
        fcFini();
}
