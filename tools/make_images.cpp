// Draws the bundled still images of the installation (install/images) with Cairo: original
// pictures made for the image nodes, in the top level and in two sub-folders, 8-bit RGB and
// RGBA, 320 x 240 up to 1024 x 768. Every picture is computed from a fixed seed, so a run
// gives the same files again.
//
//   lumagen_make_images OUTPUT_FOLDER
//
// Built on demand (target lumagen_make_images); scripts/make-images.sh builds and runs it.
#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// One full turn in radians, used for complete arcs and for angles given as a fraction of a turn.
const double kTau = 6.283185307179586;

// A small fixed-seed generator, so the pictures do not depend on the C library.
struct Rng {
    // The whole state of the generator. It must never be zero, because shifts and exclusive-ors of
    // zero give zero again and every later draw would be 0.
    uint32_t s;
    // A seed of 0 is replaced by 1 to keep the state non-zero.
    explicit Rng(uint32_t seed) : s(seed ? seed : 1) {}
    // One xorshift step, then the low 24 bits divided by 2^24, so the result is at least 0 and
    // always below 1. Each call advances the state, so adding or removing a draw in a picture
    // changes everything drawn after it from the same generator.
    double Next()
    {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return (s & 0xFFFFFF) / double(0x1000000);
    }
    double Range(double a, double b) { return a + (b - a) * Next(); }
};

// Colour channels nominally in 0..1. Nothing is clamped here; Pixels clamps when it packs them.
struct Rgb {
    double r, g, b;
};

// Converts hue, saturation and value to RGB. Hue counts in turns and wraps, so callers may pass
// values outside 0..1. With h = 0.5, s = 1, v = 1 the sector is 3 and f is 0, giving {0, 1, 1},
// which is cyan.
Rgb Hsv(double h, double s, double v)
{
    // fmod keeps the sign of its input, so -0.1 stays -0.1 here and becomes 0.9 by the addition
    // below.
    h = std::fmod(h, 1.0);
    if (h < 0)
        h += 1.0;
    // i is the sixth of the wheel the hue lies in and f the position within it; q falls and t
    // rises as f goes from 0 to 1.
    const double i = std::floor(h * 6.0), f = h * 6.0 - i;
    const double p = v * (1 - s), q = v * (1 - f * s), t = v * (1 - (1 - f) * s);
    // The remainder matters when a tiny negative hue rounds up to exactly 1.0: the sector is then
    // 6 and has to count as 0, red.
    switch (static_cast<int>(i) % 6) {
    case 0: return {v, t, p};
    case 1: return {q, v, p};
    case 2: return {p, v, t};
    case 3: return {p, q, v};
    case 4: return {t, p, v};
    default: return {v, p, q};
    }
}

void Set(cairo_t* cr, const Rgb& c, double a = 1.0) { cairo_set_source_rgba(cr, c.r, c.g, c.b, a); }

// Fills every pixel of an RGB surface from a function of (x, y) in 0..1.
void Pixels(cairo_surface_t* s, const std::function<Rgb(double, double)>& f)
{
    // Cairo requires a flush before its pixels are touched directly, and the mark_dirty call at
    // the end so that it notices the new contents.
    cairo_surface_flush(s);
    const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    // Rows are found by the stride in bytes, which Cairo chooses and which may be larger than four
    // times the width.
    const int stride = cairo_image_surface_get_stride(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
        for (int x = 0; x < w; ++x) {
            // Sampled at pixel centres, so the coordinates stay strictly between 0 and 1 and do
            // not depend on the picture's size.
            Rgb c = f((x + 0.5) / w, (y + 0.5) / h);
            // Clamps before scaling, so a channel outside 0..1 cannot spill into its neighbour's
            // bits when packed.
            auto u8 = [](double v) { return static_cast<uint32_t>(std::lround(std::fmin(1.0, std::fmax(0.0, v)) * 255)); };
            // Cairo's 32-bit pixels are native-endian words with red in bits 16 to 23. The top
            // byte is unused in an RGB24 surface and is simply filled.
            row[x] = 0xFF000000u | (u8(c.r) << 16) | (u8(c.g) << 8) | u8(c.b);
        }
    }
    cairo_surface_mark_dirty(s);
}

// ------------------------------------------------------------------------------ pictures

// Dusk over layered hills, a low sun and its reflection in a lake.
void Dusk(cairo_t* cr, int w, int h)
{
    // The gradient ends at 62% of the height; below that the default padding of gradients repeats
    // the last colour, so the paint covers the whole surface.
    cairo_pattern_t* sky = cairo_pattern_create_linear(0, 0, 0, h * 0.62);
    cairo_pattern_add_color_stop_rgb(sky, 0.0, 0.10, 0.06, 0.28);
    cairo_pattern_add_color_stop_rgb(sky, 0.55, 0.78, 0.30, 0.38);
    cairo_pattern_add_color_stop_rgb(sky, 1.0, 1.00, 0.72, 0.35);
    cairo_set_source(cr, sky);
    cairo_paint(cr);
    cairo_pattern_destroy(sky);
    cairo_pattern_t* sun = cairo_pattern_create_radial(w * 0.62, h * 0.55, 0, w * 0.62, h * 0.55, h * 0.35);
    cairo_pattern_add_color_stop_rgba(sun, 0.0, 1.0, 0.95, 0.75, 1.0);
    cairo_pattern_add_color_stop_rgba(sun, 0.18, 1.0, 0.85, 0.45, 1.0);
    // This stop sits just behind the one at 0.18 and halves the opacity, which gives the disc a
    // crisp edge inside its halo. At a height of 480 the disc's radius is 0.18 * 0.35 * 480, about
    // 30 pixels.
    cairo_pattern_add_color_stop_rgba(sun, 0.2, 1.0, 0.70, 0.35, 0.5);
    // Ending at zero opacity matters because the paint below covers the whole surface: past the
    // outer radius the padding then adds nothing.
    cairo_pattern_add_color_stop_rgba(sun, 1.0, 1.0, 0.50, 0.30, 0.0);
    cairo_set_source(cr, sun);
    cairo_paint(cr);
    cairo_pattern_destroy(sun);
    Rng rng(7);
    // Back to front: each layer sits 3.5% of the height lower than the one before and is painted
    // over it, and k falls from 0.25 to 0.10, so nearer hills are darker.
    for (int layer = 0; layer < 4; ++layer) {
        const double base = h * (0.52 + 0.035 * layer);
        cairo_move_to(cr, 0, h);
        for (int x = 0; x <= w; x += 4) {
            const double y = base - h * 0.08 * (0.6 + 0.4 * std::sin(x * 0.006 + layer * 1.7)) *
                                        (0.7 + 0.3 * std::sin(x * 0.021 + layer));
            cairo_line_to(cr, x, y);
        }
        cairo_line_to(cr, w, h);
        cairo_close_path(cr);
        const double k = 0.25 - 0.05 * layer;
        cairo_set_source_rgb(cr, 0.25 * k + 0.05, 0.10 * k + 0.03, 0.35 * k + 0.08);
        cairo_fill(cr);
    }
    // The lake is drawn after the hills so that it covers their lower parts with a straight
    // shoreline.
    cairo_rectangle(cr, 0, h * 0.68, w, h * 0.32);
    cairo_pattern_t* lake = cairo_pattern_create_linear(0, h * 0.68, 0, h);
    cairo_pattern_add_color_stop_rgb(lake, 0.0, 0.55, 0.30, 0.35);
    cairo_pattern_add_color_stop_rgb(lake, 1.0, 0.06, 0.04, 0.16);
    cairo_set_source(cr, lake);
    cairo_fill(cr);
    cairo_pattern_destroy(lake);
    // Streaks of sunlight, spaced by the square of i so the gaps widen towards the viewer. Width
    // and opacity shrink linearly and are still positive at i = 25 (0.025 of the width and 0.125).
    // Opacity would reach zero at i = 30, so a longer loop needs smaller steps.
    for (int i = 0; i < 26; ++i) {
        const double y = h * 0.69 + i * i * h * 0.0005;
        const double half = w * (0.07 - i * 0.0018) * (0.8 + 0.4 * rng.Next());
        cairo_set_source_rgba(cr, 1.0, 0.8, 0.5, 0.75 - i * 0.025);
        cairo_rectangle(cr, w * 0.62 - half + rng.Range(-6, 6), y, half * 2, 1.5 + i * 0.12);
        cairo_fill(cr);
    }
}

// Colour bars with a ramp, a circle and a fine frequency grating: a test card of our own.
void TestCard(cairo_t* cr, int w, int h)
{
    const Rgb bars[] = {{0.75, 0.75, 0.75}, {0.75, 0.75, 0}, {0, 0.75, 0.75}, {0, 0.75, 0},
                        {0.75, 0, 0.75},    {0.75, 0, 0},    {0, 0, 0.75}};
    for (int i = 0; i < 7; ++i) {
        Set(cr, bars[i]);
        // The extra pixel of width hides antialiased seams where a bar ends on a fraction of a
        // pixel; the next bar paints over it.
        cairo_rectangle(cr, w * i / 7.0, 0, w / 7.0 + 1, h * 0.62);
        cairo_fill(cr);
    }
    cairo_pattern_t* ramp = cairo_pattern_create_linear(0, 0, w, 0);
    cairo_pattern_add_color_stop_rgb(ramp, 0, 0, 0, 0);
    cairo_pattern_add_color_stop_rgb(ramp, 1, 1, 1, 1);
    cairo_set_source(cr, ramp);
    cairo_rectangle(cr, 0, h * 0.62, w, h * 0.14);
    cairo_fill(cr);
    cairo_pattern_destroy(ramp);
    for (int x = 0; x < w; ++x) {
        // The phase grows with x * f, so the local frequency is 0.25 * (0.02 + x / w) cycles per
        // pixel: a period of 200 pixels at the left edge, down to about 4 at the right.
        const double f = 0.02 + 0.5 * x / w;
        const double v = 0.5 + 0.5 * std::sin(x * f * kTau * 0.25);
        cairo_set_source_rgb(cr, v, v, v);
        cairo_rectangle(cr, x, h * 0.76, 1, h * 0.12);
        cairo_fill(cr);
    }
    cairo_set_source_rgb(cr, 0.08, 0.08, 0.1);
    cairo_rectangle(cr, 0, h * 0.88, w, h * 0.12);
    cairo_fill(cr);
    cairo_set_line_width(cr, h * 0.012);
    cairo_set_source_rgb(cr, 1, 1, 1);
    // The circle spans 0.08 to 0.8 of the height, the same ends as the vertical line of the cross
    // below.
    cairo_arc(cr, w * 0.5, h * 0.44, h * 0.36, 0, kTau);
    cairo_stroke(cr);
    cairo_move_to(cr, w * 0.5, h * 0.08);
    cairo_line_to(cr, w * 0.5, h * 0.8);
    cairo_move_to(cr, w * 0.5 - h * 0.36, h * 0.44);
    cairo_line_to(cr, w * 0.5 + h * 0.36, h * 0.44);
    cairo_stroke(cr);
}

// Glowing orbs on a dark grid, hues around the colour wheel.
void Orbs(cairo_t* cr, int w, int h)
{
    cairo_set_source_rgb(cr, 0.02, 0.02, 0.05);
    cairo_paint(cr);
    cairo_set_line_width(cr, 1.0);
    cairo_set_source_rgba(cr, 0.2, 0.35, 0.6, 0.5);
    for (int x = 0; x <= w; x += 32) {
        // The half pixel centres a one-pixel line on a pixel column; on a whole number it would be
        // smeared over two.
        cairo_move_to(cr, x + 0.5, 0);
        cairo_line_to(cr, x + 0.5, h);
    }
    for (int y = 0; y <= h; y += 32) {
        cairo_move_to(cr, 0, y + 0.5);
        cairo_line_to(cr, w, y + 0.5);
    }
    cairo_stroke(cr);
    Rng rng(11);
    // Adding instead of covering makes overlapping orbs brighten each other up to white, whatever
    // order they are drawn in.
    cairo_set_operator(cr, CAIRO_OPERATOR_ADD);
    for (int i = 0; i < 38; ++i) {
        const double x = rng.Range(0, w), y = rng.Range(0, h), r = rng.Range(30, 130);
        const Rgb c = Hsv(rng.Next(), 0.8, 1.0);
        cairo_pattern_t* g = cairo_pattern_create_radial(x, y, 0, x, y, r);
        // A white core that turns into the orb's hue at 15% of the radius and fades out at the
        // rim, so the filled circle shows no edge.
        cairo_pattern_add_color_stop_rgba(g, 0, 1, 1, 1, 0.9);
        cairo_pattern_add_color_stop_rgba(g, 0.15, c.r, c.g, c.b, 0.8);
        cairo_pattern_add_color_stop_rgba(g, 1, c.r, c.g, c.b, 0);
        cairo_set_source(cr, g);
        cairo_arc(cr, x, y, r, 0, kTau);
        cairo_fill(cr);
        cairo_pattern_destroy(g);
    }
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
}

// Stained glass: jittered triangles in warm and cool panes, leaded.
void Glass(cairo_t* cr, int w, int h)
{
    const int nx = 12, ny = 9;
    // Grid corners stored row by row, 13 per row: corner (i, j) is at j * 13 + i.
    std::vector<double> px((nx + 1) * (ny + 1)), py((nx + 1) * (ny + 1));
    Rng rng(23);
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) {
            // Border corners are not moved, so the panes reach exactly to the picture's edges.
            // Inner ones shift by up to 0.35 of a cell each way, so two neighbours still keep at
            // least 0.3 of a cell between them along their row or column.
            const bool edge = i == 0 || j == 0 || i == nx || j == ny;
            px[j * (nx + 1) + i] = w * i / double(nx) + (edge ? 0 : rng.Range(-0.35, 0.35) * w / nx);
            py[j * (nx + 1) + i] = h * j / double(ny) + (edge ? 0 : rng.Range(-0.35, 0.35) * h / ny);
        }
    // Fills and outlines one pane. The colour comes from the pane's centroid: the hue moves on by
    // half its distance from a point slightly above the middle, plus a little jitter.
    auto tri = [&](int a, int b, int c) {
        cairo_move_to(cr, px[a], py[a]);
        cairo_line_to(cr, px[b], py[b]);
        cairo_line_to(cr, px[c], py[c]);
        cairo_close_path(cr);
        const double cx = (px[a] + px[b] + px[c]) / (3 * w), cy = (py[a] + py[b] + py[c]) / (3 * h);
        const double d = std::hypot(cx - 0.5, cy - 0.45);
        const Rgb col = Hsv(0.55 + 0.5 * d + rng.Range(-0.06, 0.06), 0.75, 0.55 + 0.45 * rng.Next());
        Set(cr, col);
        // Keeps the path for the outline. The fill of a later neighbour covers half of a shared
        // lead line, and that neighbour's own stroke restores it.
        cairo_fill_preserve(cr);
        cairo_set_source_rgb(cr, 0.06, 0.05, 0.04);
        cairo_set_line_width(cr, 4);
        cairo_stroke(cr);
    };
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            // a and b are the upper corners of the cell, c and d the ones below them; both
            // triangles share the diagonal from a to d. The first cell gives 0, 1, 13 and 14.
            const int a = j * (nx + 1) + i, b = a + 1, c = a + nx + 1, d = c + 1;
            tri(a, b, d);
            tri(a, d, c);
        }
}

// A mandala of petals on a transparent ground (RGBA): the shaders can key on its alpha.
void Mandala(cairo_t* cr, int w, int h)
{
    // Painting with the clear operator sets colour and alpha to zero. The normal operator has to
    // come back before the petals, or they would erase too.
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    // Puts the origin in the middle, so petals can be drawn from (0, 0) and turned about it. This
    // is not undone, since Write gives each drawing its own context and discards it afterwards.
    cairo_translate(cr, w / 2.0, h / 2.0);
    const double R = h * 0.47;
    // Outermost ring first, so the shorter petals of the inner rings lie on top. Ring 5 has 26
    // petals of length R, ring 0 has 6 of a quarter of R.
    for (int ring = 5; ring >= 0; --ring) {
        const int petals = 6 + ring * 4;
        const double r = R * (0.25 + ring * 0.15);
        const Rgb c = Hsv(0.08 * ring + 0.85, 0.7, 1.0 - ring * 0.08);
        for (int k = 0; k < petals; ++k) {
            cairo_save(cr);
            // Odd rings are turned by half a petal step so their petals fall between even
            // positions: ring 1 has 10 petals 36 degrees apart and starts at 18. The save and
            // restore around each petal keep the rotations from adding up.
            cairo_rotate(cr, kTau * (k + 0.5 * (ring % 2)) / petals);
            cairo_move_to(cr, 0, 0);
            cairo_curve_to(cr, r * 0.35, r * 0.22, r * 0.8, r * 0.16, r, 0);
            // Returns to the centre with mirrored control points, which closes a symmetric petal.
            cairo_curve_to(cr, r * 0.8, -r * 0.16, r * 0.35, -r * 0.22, 0, 0);
            Set(cr, c, 0.85);
            cairo_fill_preserve(cr);
            cairo_set_source_rgba(cr, 1, 0.95, 0.8, 0.9);
            cairo_set_line_width(cr, 1.5);
            cairo_stroke(cr);
            cairo_restore(cr);
        }
    }
    // The hub hides the point where all the petals meet.
    cairo_pattern_t* g = cairo_pattern_create_radial(0, 0, 0, 0, 0, R * 0.2);
    cairo_pattern_add_color_stop_rgba(g, 0, 1, 1, 0.85, 1);
    cairo_pattern_add_color_stop_rgba(g, 1, 1, 0.6, 0.2, 0.9);
    cairo_set_source(cr, g);
    cairo_arc(cr, 0, 0, R * 0.2, 0, kTau);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
}

// Five-pointed stars scattered with soft halos, on a transparent ground (RGBA).
void Stars(cairo_t* cr, int w, int h)
{
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    Rng rng(31);
    for (int i = 0; i < 40; ++i) {
        const double x = rng.Range(0, w), y = rng.Range(0, h), r = rng.Range(10, 60), a = rng.Range(0, kTau);
        // The remainder splits the stars into three hue families, starting at 0.1, 0.4 and 0.7,
        // each 0.1 wide.
        const Rgb c = Hsv(rng.Range(0.1, 0.2) + (i % 3) * 0.3, 0.6, 1.0);
        // The halo starts at 0.3 of the star's radius and fades out at 1.8 times it; it is drawn
        // first so the star covers its middle.
        cairo_pattern_t* g = cairo_pattern_create_radial(x, y, r * 0.3, x, y, r * 1.8);
        cairo_pattern_add_color_stop_rgba(g, 0, c.r, c.g, c.b, 0.5);
        cairo_pattern_add_color_stop_rgba(g, 1, c.r, c.g, c.b, 0);
        cairo_set_source(cr, g);
        cairo_arc(cr, x, y, r * 1.8, 0, kTau);
        cairo_fill(cr);
        cairo_pattern_destroy(g);
        for (int k = 0; k < 10; ++k) {
            // Ten vertices, 36 degrees apart, alternate between the tip radius and 0.42 of it,
            // which makes five points.
            const double rr = k % 2 ? r * 0.42 : r;
            const double t = a + kTau * k / 10;
            if (k == 0)
                cairo_move_to(cr, x + rr * std::cos(t), y + rr * std::sin(t));
            else
                cairo_line_to(cr, x + rr * std::cos(t), y + rr * std::sin(t));
        }
        cairo_close_path(cr);
        Set(cr, c);
        cairo_fill(cr);
    }
}

// An Archimedean spiral of dots, hue running along it.
void Spiral(cairo_t* cr, int w, int h)
{
    cairo_set_source_rgb(cr, 0.03, 0.01, 0.06);
    cairo_paint(cr);
    const double cx = w / 2.0, cy = h / 2.0;
    for (int i = 0; i < 900; ++i) {
        const double t = i * 0.13;
        // The radius grows in proportion to the angle, so the turns are evenly spaced. On a 480
        // pixel square that is about 2 pixels per radian or 12.7 per turn, and the last dot's
        // centre lies about 239 pixels out, just within the half width of 240.
        const double r = 3 + t * std::min(w, h) * 0.0042;
        // The hue passes 1 and wraps in Hsv, so the colours run round the wheel three times over
        // 900 dots.
        const Rgb c = Hsv(i / 300.0, 0.85, 1.0);
        Set(cr, c, 0.9);
        cairo_arc(cr, cx + r * std::cos(t), cy + r * std::sin(t), 1.5 + i * 0.006, 0, kTau);
        cairo_fill(cr);
    }
}

// Concentric rings, alternating warm and cool, slightly off-centre.
void Rings(cairo_t* cr, int w, int h)
{
    // Largest first, as every disc covers the middle of the one before and leaves only a ring of
    // it visible.
    for (int i = 24; i >= 0; --i) {
        // The largest radius is 0.6 of the diagonal. From this centre no corner is further than
        // 0.58 of it, so the first disc fills the picture and no background is needed. At 320 x
        // 240 the radii go from 240 down in steps of 10.
        const double r = std::hypot(w, h) * 0.6 * i / 24.0;
        Set(cr, i % 2 ? Hsv(0.05 + i * 0.01, 0.8, 0.95) : Hsv(0.55 + i * 0.01, 0.7, 0.5));
        cairo_arc(cr, w * 0.42, h * 0.55, r, 0, kTau);
        cairo_fill(cr);
    }
}

// Diagonal stripes of changing width and hue, crossed by a soft band of light.
void Stripes(cairo_t* cr, int w, int h)
{
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.12);
    cairo_paint(cr);
    // Stripes lean right by the full height, so one starting at -h along the bottom reaches the
    // top edge at 0. Starting any further right would leave the upper left corner bare.
    double x = -h;
    int i = 0;
    while (x < w) {
        // Between 12 and 42 pixels, so x always advances and the loop ends. Only 60% of it is
        // painted; the rest shows the dark ground.
        const double width = 12 + 30 * (0.5 + 0.5 * std::sin(i * 0.7));
        cairo_move_to(cr, x, h);
        cairo_line_to(cr, x + h, 0);
        cairo_line_to(cr, x + h + width * 0.6, 0);
        cairo_line_to(cr, x + width * 0.6, h);
        cairo_close_path(cr);
        Set(cr, Hsv(0.6 + 0.25 * std::sin(i * 0.21), 0.7, 0.9));
        cairo_fill(cr);
        x += width;
        ++i;
    }
    // Both ends of the band are fully transparent and the padding repeats them, so painting the
    // whole surface changes only the zone between 30% and 70% of the height.
    cairo_pattern_t* band = cairo_pattern_create_linear(0, h * 0.3, 0, h * 0.7);
    cairo_pattern_add_color_stop_rgba(band, 0, 1, 1, 1, 0);
    cairo_pattern_add_color_stop_rgba(band, 0.5, 1, 0.95, 0.85, 0.45);
    cairo_pattern_add_color_stop_rgba(band, 1, 1, 1, 1, 0);
    cairo_set_source(cr, band);
    cairo_paint(cr);
    cairo_pattern_destroy(band);
}

// Veined marble from layered sines.
Rgb Marble(double x, double y)
{
    // Sines inside sines bend the straight bands of x * 7 + y * 3 into irregular curves.
    const double t = x * 7 + y * 3 + 1.6 * std::sin(x * 13 + std::sin(y * 9) * 2) + 0.8 * std::sin(y * 21 + x * 5);
    // The cube pushes middling values towards zero (0.5 becomes 0.125), so the dark veins stay
    // narrow between wide pale areas.
    const double v = std::pow(0.5 + 0.5 * std::sin(t * 2.2), 3.0);
    const double base = 0.82 - 0.1 * std::sin(x * 3 + y * 4);
    // Red loses most and blue least, which tints the veins bluish. With base in 0.72..0.92 and v
    // in 0..1, every channel stays inside 0..1.
    return {base - 0.55 * v, base - 0.5 * v + 0.02, base - 0.4 * v + 0.04};
}

// A warm plasma of interfering waves.
Rgb Plasma(double x, double y)
{
    // Four sines added, so v lies within -4..4.
    const double v = std::sin(x * 10) + std::sin(y * 8 + x * 3) + std::sin(std::hypot(x - 0.5, y - 0.5) * 24) +
                     std::sin((x + y) * 7);
    // The hue may go past 1, which Hsv wraps; the brightness stays between 0.1 and 1.
    return Hsv(0.95 + v * 0.08, 0.85, 0.55 + 0.45 * std::sin(v * 1.3));
}

// A halftone of dots growing along a diagonal, two inks.
void Halftone(cairo_t* cr, int w, int h)
{
    cairo_set_source_rgb(cr, 0.96, 0.93, 0.86);
    cairo_paint(cr);
    const double step = 18;
    for (int pass = 0; pass < 2; ++pass) {
        // The inks are slightly transparent, so dots of the second pass mix with those of the
        // first where they overlap.
        Set(cr, pass ? Rgb{0.1, 0.55, 0.75} : Rgb{0.9, 0.25, 0.35}, 0.85);
        // Both loops run up to a step past the edge, so dots centred outside still fill the
        // border.
        for (double y = 0; y < h + step; y += step)
            for (double x = 0; x < w + step; x += step) {
                const double u = x / w, v = y / h;
                const double tone = pass ? 0.5 + 0.5 * std::sin(u * 6 + v * 2) : 0.5 + 0.5 * std::cos(v * 5 - u * 3);
                // The second pass is shifted by half a step both ways, into the gaps of the first.
                // A full tone gives a radius of 9.9 against a half step of 9, so the fullest
                // neighbouring dots just run together.
                cairo_arc(cr, x + pass * step / 2, y + pass * step / 2, step * 0.55 * tone, 0, kTau);
                cairo_fill(cr);
            }
    }
}

// Bright type-like blocks arranged as a city at night.
void City(cairo_t* cr, int w, int h)
{
    cairo_pattern_t* sky = cairo_pattern_create_linear(0, 0, 0, h);
    cairo_pattern_add_color_stop_rgb(sky, 0, 0.02, 0.02, 0.08);
    cairo_pattern_add_color_stop_rgb(sky, 1, 0.18, 0.08, 0.25);
    cairo_set_source(cr, sky);
    cairo_paint(cr);
    cairo_pattern_destroy(sky);
    Rng rng(41);
    double x = 0;
    // Each round moves x on by at least 32 pixels, so the loop ends; the last building may be cut
    // off by the right edge.
    while (x < w) {
        const double bw = rng.Range(30, 90), bh = rng.Range(h * 0.2, h * 0.8);
        cairo_set_source_rgb(cr, 0.05, 0.05, 0.09);
        cairo_rectangle(cr, x, h - bh, bw, bh);
        cairo_fill(cr);
        // Windows of 5 x 7 on a 10 x 12 raster. The limits keep each one inside the building's
        // outline and clear of the bottom edge.
        for (double wy = h - bh + 8; wy < h - 8; wy += 12)
            for (double wx = x + 5; wx < x + bw - 8; wx += 10)
                if (rng.Next() < 0.45) {
                    Set(cr, Hsv(rng.Range(0.1, 0.16), 0.6, rng.Range(0.6, 1.0)));
                    cairo_rectangle(cr, wx, wy, 5, 7);
                    cairo_fill(cr);
                }
        // The gap comes from the same generator as the windows, so changing the window raster or
        // the share of lit ones also moves the buildings that follow.
        x += bw + rng.Range(2, 10);
    }
}

// ------------------------------------------------------------------------------ output

struct Picture {
    // Also printed as the name in the progress line; a sub-folder in it is created by Write.
    const char* file;  // relative to the output folder
    int w, h;
    // Chooses the surface format, and with it whether the PNG has an alpha channel.
    bool alpha;
    // May be empty only when the per-pixel function is set, since Write calls one or the other.
    std::function<void(cairo_t*, int, int)> draw;             // drawn with Cairo, or
    // Takes precedence in Write when it is set.
    std::function<Rgb(double, double)> pixels = nullptr;      // computed per pixel
};

// Renders one picture into a fresh surface and saves it as PNG. Returns false, after a message,
// when the file cannot be written; the surface is released on both paths.
bool Write(const fs::path& out, const Picture& p)
{
    cairo_surface_t* s = cairo_image_surface_create(p.alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, p.w, p.h);
    if (p.pixels)
        Pixels(s, p.pixels);
    else {
        cairo_t* cr = cairo_create(s);
        p.draw(cr, p.w, p.h);
        cairo_destroy(cr);
    }
    const fs::path file = out / p.file;
    std::error_code ec;
    // An error here is not reported by itself: if the folder is missing, writing the PNG below
    // fails and gives the message.
    fs::create_directories(file.parent_path(), ec);
    const cairo_status_t st = cairo_surface_write_to_png(s, file.c_str());
    cairo_surface_destroy(s);
    if (st != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "cannot write %s: %s\n", file.c_str(), cairo_status_to_string(st));
        return false;
    }
    std::printf("%s %dx%d %s\n", p.file, p.w, p.h, p.alpha ? "RGBA" : "RGB");
    return true;
}

}  // namespace

// Draws the whole table of pictures into the given folder. The exit code is 1 for a wrong argument
// count or if at least one picture could not be written.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 1;
    }
    const fs::path out = argv[1];
    // Entries are filled in by position, so the per-pixel pictures put nullptr in the place of the
    // Cairo function. The alpha flag is set for the two drawings that clear their ground to
    // transparent.
    const std::vector<Picture> pictures = {
        {"dusk.png", 720, 480, false, Dusk},
        {"testcard.png", 720, 576, false, TestCard},
        {"orbs.png", 1024, 768, false, Orbs},
        {"glass.png", 800, 600, false, Glass},
        {"city.png", 640, 480, false, City},
        {"shapes/mandala.png", 768, 576, true, Mandala},
        {"shapes/stars.png", 640, 480, true, Stars},
        {"shapes/spiral.png", 480, 480, false, Spiral},
        {"shapes/rings.png", 320, 240, false, Rings},
        {"textures/stripes.png", 1024, 768, false, Stripes},
        {"textures/marble.png", 720, 480, false, nullptr, Marble},
        {"textures/plasma.png", 640, 480, false, nullptr, Plasma},
        {"textures/halftone.png", 800, 600, false, Halftone},
    };
    // In the loop Write stands before the && so that it runs for every picture: one failure is
    // remembered but does not stop the others.
    bool ok = true;
    for (const Picture& p : pictures)
        ok = Write(out, p) && ok;
    return ok ? 0 : 1;
}
