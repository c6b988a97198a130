/*
 * Keeps opened fonts by path and paints one picture at a time into a Cairo surface that is reused
 * from round to round. LoadFont reads and opens a font, making room among the kept ones; UseFont
 * also makes it the current one. Draw takes that font, or a sans-serif when none was chosen, lays
 * out and fills the lines, and passes the pixels through Copy to the caller. A kept font's bytes
 * belong to its Cairo face and are freed with it.
 */
#include "GlyphRenderer.h"

#include "SizedRead.h"

#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <sstream>
#include <vector>

namespace {

constexpr int kW = 320;
constexpr int kH = 240;

const cairo_user_data_key_t kFaceKey{};

// A face and the font bytes it reads: they go together, when Cairo lets the face go (which
// may be after the renderer dropped it, while Cairo's caches still hold it).
struct FaceInMemory {
    std::string bytes;
    FT_Face face = nullptr;
};

void DoneFace(void* data)
{
    auto* held = static_cast<FaceInMemory*>(data);
    // The face goes first, since FreeType reads from the bytes that the delete frees.
    FT_Done_Face(held->face);
    delete held;
}

// Rotates a colour's hue by `turn` (0..1 of a full turn) through the YIQ plane.
Rgb HueRotate(const Rgb& c, double turn)
{
    const double a = turn * 2 * M_PI;
    const double y = 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
    // The factors of i and of q each add up to 0, so a grey or white text has no hue to turn and
    // keeps its colour.
    double i = 0.596 * c.r - 0.274 * c.g - 0.322 * c.b;
    double q = 0.211 * c.r - 0.523 * c.g + 0.312 * c.b;
    const double i2 = i * std::cos(a) - q * std::sin(a);
    const double q2 = i * std::sin(a) + q * std::cos(a);
    auto clamp = [](double v) { return v < 0 ? 0 : v > 1 ? 1 : v; };
    return {clamp(y + 0.956 * i2 + 0.621 * q2), clamp(y - 0.272 * i2 - 0.647 * q2), clamp(y - 1.106 * i2 + 1.703 * q2)};
}

std::vector<std::string> Lines(const std::string& s)
{
    std::vector<std::string> out;
    std::istringstream in(s);
    std::string line;
    while (std::getline(in, line))
        out.push_back(line);
    if (out.empty())
        out.push_back(std::string());
    return out;
}

}  // namespace

GlyphRenderer::GlyphRenderer()
{
    FT_Library lib = nullptr;
    FT_Init_FreeType(&lib);
    library = lib;
    surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
}

GlyphRenderer::~GlyphRenderer()
{
    cairo_surface_destroy(surface);
    for (auto& kv : faces)
        cairo_font_face_destroy(kv.second.face);
}

bool GlyphRenderer::LoadFont(const std::string& path, std::string& error)
{
    const auto known = faces.find(path);
    if (known != faces.end()) {
        // A font already kept is not read again, even if its file has changed; it only counts as
        // the one used last.
        known->second.lastUse = ++uses;
        return true;
    }
    // Read whole, through a read that never waits (a FIFO would keep every round waiting).
    auto* held = new FaceInMemory;
    if (!ReadSized(path, kMaxFontBytes, "32 MB", held->bytes, error)) {
        delete held;
        if (error == "cannot open the file")
            error = "cannot open the font";
        return false;
    }
    if (!library || FT_New_Memory_Face(static_cast<FT_Library>(library),
                                       reinterpret_cast<const FT_Byte*>(held->bytes.data()),
                                       static_cast<FT_Long>(held->bytes.size()), 0, &held->face) != 0) {
        delete held;
        error = "FreeType cannot open the font";
        return false;
    }
    cairo_font_face_t* cf = cairo_ft_font_face_create_for_ft_face(held->face, 0);
    // Once the user data is attached, destroying the Cairo face frees the FreeType face and the
    // bytes. Until then they are freed by hand, in this order.
    if (cairo_font_face_status(cf) != CAIRO_STATUS_SUCCESS ||
        cairo_font_face_set_user_data(cf, &kFaceKey, held, DoneFace) != CAIRO_STATUS_SUCCESS) {
        cairo_font_face_destroy(cf);
        FT_Done_Face(held->face);
        delete held;
        error = "cannot use the font";
        return false;
    }
    const size_t bytes = held->bytes.size();
    // Room is made only after the font has opened, so a bad file pushes out no kept font.
    if (!MakeRoom(bytes)) {
        cairo_font_face_destroy(cf);  // never drawn with: its bytes go at once
        error = "the fonts in use hold 64 MB";
        return false;
    }
    faces[path] = Kept{cf, bytes, ++uses};
    keptBytes += bytes;
    return true;
}

bool GlyphRenderer::UseFont(const std::string& path, std::string& error)
{
    if (!LoadFont(path, error))
        return false;
    Kept& kept = faces[path];
    // MakeRoom passes over a drawn font, so `current` stays valid without a reference of its own.
    kept.drawn = true;
    current = kept.face;
    return true;
}

bool GlyphRenderer::MakeRoom(size_t more)
{
    // With 20 MB drawn with and one undrawn font of 40 MB, a further 10 MB would make 70, so the
    // undrawn one goes. Fonts let go before a refusal are not brought back.
    while (keptBytes + more > kFontBudget) {
        auto oldest = faces.end();
        for (auto it = faces.begin(); it != faces.end(); ++it)
            if (!it->second.drawn && (oldest == faces.end() || it->second.lastUse < oldest->second.lastUse))
                oldest = it;
        if (oldest == faces.end())
            return false;
        keptBytes -= oldest->second.bytes;
        cairo_font_face_destroy(oldest->second.face);
        faces.erase(oldest);
    }
    return true;
}

void GlyphRenderer::Draw(const GlyphProgram& p, const Frame& f, unsigned char* pixels)
{
    cairo_t* cr = cairo_create(surface);
    const Rgb bg = p.background;
    cairo_set_source_rgb(cr, bg.r, bg.g, bg.b);
    cairo_paint(cr);

    if (current)
        cairo_set_font_face(cr, current);
    else
        cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    // A parameter of 0.5 leaves the program's size as it is: 40 becomes 20 at 0 and 60 at 1.
    const double size = p.size * (0.5 + f.params[0]);
    cairo_set_font_size(cr, size);
    const Rgb fg = f.accent ? p.accent : HueRotate(p.colour, f.params[2]);
    const double speed = 0.5 + 4.0 * f.params[1];

    const std::string shown = p.layout == GlyphProgram::Layout::Typewriter ? f.upTo : f.unit;
    std::vector<std::string> lines = Lines(shown);
    if (p.layout == GlyphProgram::Layout::Typewriter && lines.size() > 1) {
        // Only the last lines that fit stay on screen.
        const size_t fit = static_cast<size_t>(std::max(1.0, (kH - 10) / (size * 1.2)));
        if (lines.size() > fit)
            lines.erase(lines.begin(), lines.end() - static_cast<long>(fit));
    }

    cairo_font_extents_t fe;
    cairo_font_extents(cr, &fe);
    const double lineH = fe.height;
    double widest = 0;
    for (const std::string& l : lines) {
        cairo_text_extents_t te;
        cairo_text_extents(cr, l.c_str(), &te);
        widest = std::max(widest, te.x_advance);
    }
    const double blockH = lineH * static_cast<double>(lines.size());

    double x0 = (kW - widest) / 2, y0 = (kH - blockH) / 2;
    switch (p.layout) {
    case GlyphProgram::Layout::Centred: break;
    case GlyphProgram::Layout::Scroll: {
        // The text enters at the right edge and leaves at the left. At speed 2.5 it moves 5 pixels
        // a round, so a text 180 wide crosses its span of 500 in 100 rounds. A step sets the age
        // to 0 and starts the pass again.
        const double span = kW + widest;
        x0 = kW - std::fmod(f.age * speed * 2.0, span);
        break;
    }
    case GlyphProgram::Layout::Typewriter:
        x0 = 10;
        y0 = 10;
        break;
    case GlyphProgram::Layout::Bounce: {
        // Uses the round count, not the age, so the motion runs on across a change of unit. A text
        // wider than the picture gets no sideways swing and stays centred.
        const double t = f.round * 0.02 * speed;
        x0 = (kW - widest) / 2 + std::sin(t * 1.3) * std::max(0.0, (kW - widest) / 2);
        y0 = (kH - blockH) / 2 + std::sin(t * 2.1) * std::max(0.0, (kH - blockH) / 2);
        break;
    }
    }

    for (size_t i = 0; i < lines.size(); ++i) {
        const double y = y0 + fe.ascent + lineH * static_cast<double>(i);
        cairo_move_to(cr, x0, y);
        cairo_text_path(cr, lines[i].c_str());
        if (f.accent) {
            // The accent style: a thick outline around the letters.
            cairo_set_source_rgb(cr, 1 - bg.r, 1 - bg.g, 1 - bg.b);
            cairo_set_line_width(cr, std::max(2.0, size / 10));
            // Keeps the path for the fill below, which covers the inner half of the outline.
            cairo_stroke_preserve(cr);
        }
        cairo_set_source_rgb(cr, fg.r, fg.g, fg.b);
        cairo_fill(cr);
    }
    cairo_destroy(cr);
    Copy(pixels);
}

void GlyphRenderer::Copy(unsigned char* pixels)
{
    // Pending drawing must reach the memory before it is read directly.
    cairo_surface_flush(surface);
    const unsigned char* src = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < kH; ++y) {
        const uint32_t* row = reinterpret_cast<const uint32_t*>(src + y * stride);
        // Cairo's row 0 is the top one and lands last, at byte 239 * 1280.
        unsigned char* out = pixels + static_cast<size_t>(kH - 1 - y) * kW * 4;
        for (int x = 0; x < kW; ++x) {
            const uint32_t p = row[x];
            const unsigned a = p >> 24;
            unsigned r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
            // Undoes Cairo's premultiplied alpha: 64 at alpha 128 becomes 127. Alpha 0 would
            // divide by zero and 255 changes nothing.
            if (a != 0 && a != 255) {
                r = r * 255 / a;
                g = g * 255 / a;
                b = b * 255 / a;
            }
            out[4 * x] = static_cast<unsigned char>(r);
            out[4 * x + 1] = static_cast<unsigned char>(g);
            out[4 * x + 2] = static_cast<unsigned char>(b);
            out[4 * x + 3] = static_cast<unsigned char>(a);
        }
    }
}
