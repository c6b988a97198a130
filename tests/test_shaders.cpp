// The bundled shader library, node layouts and output macros, checked on a real (software)
// Mesa context: every shader compiles and links with the vertex shader it is used with, the
// browsable shaders name their parameters and visibly answer to them, the node layouts only
// wire what the node graph has, and the output template composed with every macro builds and
// leaves the picture alone with the knob at rest.

#include "support/BuildPaths.h"
#include "support/GLContext.h"

#include <pugixml.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Root of the bundled files. Glsl and Config add their own leading slash and subfolder, so paths
// passed to them are relative, such as "fixed/out.vert".
const std::string kBase = LUMAGEN_BUNDLED_BASE;

std::string Glsl(const std::string& rel) { return kBase + "/glsl/" + rel; }
std::string Config(const std::string& name) { return kBase + "/config/" + name; }

// A file that cannot be opened gives an empty string and no error, so the problem surfaces in the
// caller's checks, for example as missing labels or missing template markers. Binary mode keeps
// line endings as they are on disk.
std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Files of one folder with the given extension, sorted by name.
std::vector<std::string> FilesIn(const std::string& folder, const std::string& ext)
{
    std::vector<std::string> out;
    std::error_code ec;
    // With the error code overload a missing folder gives an empty list instead of an exception.
    // Callers therefore check the number of files themselves, or a loop over nothing would pass.
    // The extension must include the dot, because extension() returns it that way.
    for (const auto& e : fs::directory_iterator(Glsl(folder), ec))
        if (e.is_regular_file() && e.path().extension() == ext)
            out.push_back(e.path().string());
    // Directory iteration has no defined order, so sorting keeps the order of checks and failure
    // messages the same from run to run.
    std::sort(out.begin(), out.end());
    return out;
}

std::string ShortName(const std::string& path) { return fs::path(path).filename().string(); }

// One linked program, or the reason it did not link with the compiler's words.
struct Built {
    // Members are destroyed in reverse order, so the program goes before the two shaders it was
    // linked from.
    GLShader vs;
    GLShader fs;
    GLProgram prog;
    // Empty after a successful build. The tests compare it with "" so that a failure prints the
    // whole text.
    std::string error;
};

// Takes a shader's log only when that shader failed to compile, but takes the link log whenever it
// has text. LinkBuilt calls this after the link attempt, when the three objects hold their final
// state.
std::string CompileLogs(const Built& b)
{
    std::string out;
    if (!b.vs.Compiled())
        out += "vertex log:\n" + b.vs.InfoLog() + "\n";
    if (!b.fs.Compiled())
        out += "fragment log:\n" + b.fs.InfoLog() + "\n";
    if (!b.prog.infoLog.empty())
        out += "link log:\n" + b.prog.infoLog + "\n";
    return out;
}

// Does not look at the compile status first: a shader that did not compile makes the link fail,
// and CompileLogs then adds the compiler's words. The error is written only on failure, so a good
// link leaves it empty.
void LinkBuilt(Built& b, const std::string& what)
{
    const std::string err = b.prog.Create(b.vs, b.fs);
    if (!err.empty() || !b.prog.Linked())
        b.error = what + ": " + (err.empty() ? "not linked" : err) + "\n" + CompileLogs(b);
}

// Stops at the first loader that returns a message, so the error names the file concerned and no
// link is tried with a half-filled Built. Otherwise the outcome is decided in LinkBuilt.
void BuildFiles(Built& b, const std::string& vert, const std::string& frag)
{
    if (!b.vs.LoadVertexShader(vert).empty()) {
        b.error = "cannot read " + vert;
        return;
    }
    if (!b.fs.LoadFragmentShader(frag).empty()) {
        b.error = "cannot read " + frag;
        return;
    }
    LinkBuilt(b, ShortName(frag) + " with " + ShortName(vert));
}

// Variant of BuildFiles for a fragment shader composed in memory. With no file name to report, the
// caller supplies the words for the message. The labels are required by the loader and dropped
// here; a compile failure shows up at the link step.
void BuildSource(Built& b, const std::string& vert, const std::string& fragSource, const std::string& what)
{
    ShaderLabels labels;
    if (!b.vs.LoadVertexShader(vert).empty()) {
        b.error = "cannot read " + vert;
        return;
    }
    b.fs.LoadFragmentShaderFromString(fragSource, labels);
    LinkBuilt(b, what);
}

// ---------------------------------------------------------------------------------------
// Test pictures and data textures.

constexpr int kW = 160;
// The render target and the pictures A, B and C share this size, so a plain copy maps one texel to
// one pixel and ChangedShare can compare buffers position by position. A full image has 160 * 128
// = 20480 pixels, which is what the share limits in the tests are measured against.
constexpr int kH = 128;

struct Texture {
    GLTexture t;
    int w = 0;
    int h = 0;
};

using PixelFn = std::function<RGBA(int x, int y)>;

// Fills the pixels row by row starting at y = 0, which OpenGL takes as the bottom row of a
// texture, so y grows upwards in the picture functions. Needs a current GL context. The texture
// lives on the heap, so raw pointers to it stay valid while its owner exists.
std::unique_ptr<Texture> MakeTexture(int w, int h, const PixelFn& fn)
{
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            // Four bytes per pixel: in a 160 wide picture, pixel (2, 1) starts at byte (160 + 2) *
            // 4 = 648.
            RGBA c = fn(x, y);
            std::copy(c.begin(), c.end(), px.begin() + (static_cast<size_t>(y) * w + x) * 4);
        }
    auto t = std::make_unique<Texture>();
    t->w = w;
    t->h = h;
    t->t.CreateRGBA(w, h, px.data());
    return t;
}

// Clamps first, so the cast cannot wrap, then rounds to the nearest level: 0.5 gives 127.5 + 0.5 =
// 128.
uint8_t U8(double v) { return static_cast<uint8_t>(std::clamp(v, 0.0, 1.0) * 255.0 + 0.5); }

// A colourful picture with soft gradients, hard edges and every hue.
RGBA PictureA(int x, int y)
{
    const double fx = x / double(kW), fy = y / double(kH);
    // Hue runs from 0 up to 6, and the three clamped ramps below turn it into red, green and blue.
    // Hue 0 gives r = 1, g = 0, b = 0, and hue 2 gives pure green. fmod wraps the sum, which can
    // reach almost 1.5.
    const double hue = std::fmod(fx + fy * 0.5, 1.0) * 6.0;
    const double r = std::clamp(std::fabs(hue - 3.0) - 1.0, 0.0, 1.0);
    const double g = std::clamp(2.0 - std::fabs(hue - 2.0), 0.0, 1.0);
    const double b = std::clamp(2.0 - std::fabs(hue - 4.0), 0.0, 1.0);
    // Checkerboard of 16 pixel squares that dims every other one to 0.55, which gives the hard
    // edges. Pixel (0, 0) is pure red in a dimmed square, so its red is U8(0.55) = 140.
    const double block = ((x / 16 + y / 16) % 2) ? 1.0 : 0.55;
    // A filled disc in normalised coordinates, so an ellipse in pixels. It lifts red and green but
    // not blue.
    const double ring = std::hypot(fx - 0.5, fy - 0.5) < 0.2 ? 0.3 : 0.0;
    return {U8(r * block + ring), U8(g * block + ring), U8(b * block), 255};
}

// A different picture: rings over a diagonal gradient.
RGBA PictureB(int x, int y)
{
    const double fx = x / double(kW), fy = y / double(kH);
    // The sine is shifted into 0 to 1, so the rings use the full range without being cut off by
    // U8.
    const double rings = 0.5 + 0.5 * std::sin(std::hypot(fx - 0.3, fy - 0.6) * 40.0);
    return {U8(rings), U8(fx), U8(1.0 - fy * rings), 255};
}

RGBA PictureC(int x, int y) { return {U8(y / double(kH)), U8(0.2), U8(x / double(kW)), 255}; }

// 16-bit analysis value packed the way the spectrum node packs it.
RGBA Packed(double v)
{
    // Low byte goes to red and high byte to green. For example, 0.5 becomes 32767 = 0x7FFF, stored
    // as red 255 and green 127. The clamp keeps the number within 16 bits.
    const unsigned u = static_cast<unsigned>(std::clamp(v, 0.0, 1.0) * 65535.0);
    return {static_cast<uint8_t>(u & 255), static_cast<uint8_t>(u >> 8), 0, 0};
}

struct Fixture {
    // Pointers into a Pictures object, not owned here, so that object must outlive the fixture.
    std::vector<Texture*> units;  // bound to texture units 0, 1, 2 ...
    int iparams[4] = {0, 0, 0, 0};
};

// The data every node type hands its fragment shaders, made once per test.
class Pictures {
public:
    std::unique_ptr<Texture> a, b, c, wave, fftResults, fftBins, dots, uyvy;

    // Creates GL textures, so it needs a current context. That is why the tests build a Pictures
    // in their body, after SetUp, and not as a fixture member.
    Pictures()
    {
        a = MakeTexture(kW, kH, PictureA);
        b = MakeTexture(kW, kH, PictureB);
        c = MakeTexture(kW, kH, PictureC);
        // One row of 720 samples in the red channel. The two sines add up to at most 0.45 either
        // way, so values stay between 0.05 and 0.95 and are not clipped.
        wave = MakeTexture(720, 1, [](int x, int) {
            const double s = 0.5 + 0.3 * std::sin(x * 0.05) + 0.15 * std::sin(x * 0.23 + 1.0);
            return RGBA{U8(s), 0, 0, 255};
        });
        // Rows 0 and 1 hold ten falling values with a small ripple. Rows 2 to 4 hold 0.7, 0.5 and
        // 0.3 in their first three columns, and the rest is zero.
        fftResults = MakeTexture(10, 6, [](int x, int y) {
            if (y == 0 || y == 1) return Packed(0.8 * std::exp(-x * 0.25) + 0.1 * (x % 3) + 0.05 * y);
            if (y >= 2 && y <= 4 && x < 3) return Packed(0.7 - 0.2 * x);
            return Packed(0.0);
        });
        // Column 0 is zero in both rows. The other columns fall off with a ripple, and the second
        // row sits 0.1 higher so that the rows can be told apart.
        fftBins = MakeTexture(720, 2, [](int x, int y) {
            return x == 0 ? Packed(0.0) : Packed(0.7 * std::exp(-x / 60.0) * (0.6 + 0.4 * std::sin(x * 0.3)) + 0.1 * y);
        });
        dots = MakeTexture(256, 256, [](int x, int y) {
            // a Lissajous figure of dots
            for (int k = 0; k < 64; k++) {
                const double t = k * 0.1;
                // Differences of -1, 0 and 1 pass, so a dot is 3 by 3 pixels. Centres lie between
                // 28 and 228, well inside the 256 pixel square. The first hit returns, so
                // overlapping dots do not add up.
                if (std::abs(x - int(128 + 100 * std::sin(t * 3))) < 2 && std::abs(y - int(128 + 100 * std::sin(t * 2 + 0.5))) < 2)
                    return RGBA{255, 255, 255, 255};
            }
            return RGBA{0, 0, 0, 0};
        });
        // One texel holds the four bytes U, Y, V, Y of two neighbouring pixels, so 368 texels
        // stand for 736 pixels. Both luma bytes are equal here. Luma starts at 16 in the bottom
        // row and rises to 234 in the top one, inside the usual video range.
        uyvy = MakeTexture(368, 288, [](int x, int y) {
            const double fx = x / 368.0, fy = y / 288.0;
            const uint8_t luma = static_cast<uint8_t>(16 + 219 * fy);
            return RGBA{U8(0.5 + 0.4 * std::sin(fx * 6)), luma, U8(0.5 + 0.4 * std::cos(fy * 5)), luma};
        });
    }

    // The inputs of a folder's shaders, as their node binds them.
    Fixture For(const std::string& folder) const
    {
        // A folder without a branch below, such as "gen", gets no textures and zero iparams. The
        // order of units matters: Render binds unit 0 to "tex", unit 1 to "tex2" and so on.
        Fixture f;
        if (folder == "fx" || folder == "img")
            f.units = {a.get()};
        else if (folder == "mix" || folder == "fb")
            f.units = {a.get(), b.get()};
        else if (folder == "wipe")
            f.units = {a.get(), b.get(), c.get()};
        else if (folder == "dly") {
            // The dly shaders get the three pictures together with non-zero iparams, which the
            // browsable test copies into its Params before rendering.
            f.units = {a.get(), b.get(), c.get()};
            f.iparams[0] = 3;
            f.iparams[1] = 10;
            f.iparams[2] = 5;
            f.iparams[3] = 20;
        } else if (folder == "single_audio")
            f.units = {wave.get()};
        else if (folder == "efx_audio")
            f.units = {a.get(), wave.get()};
        else if (folder == "xy")
            f.units = {dots.get()};
        else if (folder == "freq")
            f.units = {fftResults.get(), fftBins.get()};
        else if (folder == "video") {
            f.units = {uyvy.get()};
            f.iparams[1] = 1;
        }
        return f;
    }
};

struct Params {
    // The first three are the knobs for parameter keys 0, 1 and 2, at mid position so that a test
    // can turn them both ways. The fourth is the accumulator.
    float f[4] = {0.5f, 0.5f, 0.5f, 0.3f};
    // Render splits this into whole and fractional parts: 3.3 becomes itime 3 and ftime 0.3.
    float time = 3.3f;
    int iparams[4] = {0, 0, 0, 0};
};

// Draws one quad pass of `prog` into `target` the way the nodes do and reads it back.
std::vector<uint8_t> Render(GLProgram& prog, GLTexture& target, const std::vector<Texture*>& units, const Params& p)
{
    // Sets the whole input state again on each call and returns a copy of the pixels, so results
    // of earlier calls stay valid when the same target is reused. The target must already have its
    // framebuffer.
    const GLuint id = prog.GetId();
    // Must come before the uniforms, because glUniform calls act on the program in use.
    glUseProgram(id);
    // A shader that does not use one of these uniforms has location -1, and OpenGL ignores writes
    // to it. This lets one function serve shaders with different sets of inputs.
    glUniform2f(glGetUniformLocation(id, "tres"), float(target.width), float(target.height));
    glUniform4f(glGetUniformLocation(id, "fparams"), p.f[0], p.f[1], p.f[2], p.f[3]);
    glUniform1f(glGetUniformLocation(id, "ftime"), std::fmod(p.time, 1.0f));
    glUniform1i(glGetUniformLocation(id, "itime"), static_cast<int>(p.time));
    glUniform4i(glGetUniformLocation(id, "iparams"), p.iparams[0], p.iparams[1], p.iparams[2], p.iparams[3]);
    const char* samplers[] = {"tex", "tex2", "tex3", "tex4", "tex5"};
    // The sampler uniform takes the unit number, not the texture id. Entries past the fifth have
    // no sampler name and are skipped.
    for (size_t i = 0; i < units.size() && i < 5; i++) {
        glUniform1i(glGetUniformLocation(id, samplers[i]), static_cast<int>(i));
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(i));
        glBindTexture(GL_TEXTURE_2D, units[i]->t.GetId());
    }
    // Goes back to unit 0, so that code which binds a texture without choosing a unit, like the
    // upright test below, reaches "tex".
    glActiveTexture(GL_TEXTURE0);
    // EXPECT and not ASSERT, because ASSERT can only be used in functions returning void.
    EXPECT_TRUE(DrawQuad(prog, target.GetFramebufferId(), target.width, target.height));
    return ReadFramebufferRGBA(target.GetFramebufferId(), 0, 0, target.width, target.height);
}

// Share of pixels where any channel differs by more than 6 levels.
double ChangedShare(const std::vector<uint8_t>& x, const std::vector<uint8_t>& y)
{
    // A pixel counts once however many of its channels differ, and alpha counts too. The first
    // image must not be empty and the second must be at least as long.
    size_t changed = 0;
    for (size_t i = 0; i + 3 < x.size(); i += 4) {
        int d = 0;
        for (int c = 0; c < 4; c++)
            d = std::max(d, std::abs(int(x[i + c]) - int(y[i + c])));
        if (d > 6)
            changed++;
    }
    // For a 160 by 128 image, a limit of 0.001 allows 20 changed pixels, while "more than 0.01"
    // needs at least 205.
    return double(changed) / double(x.size() / 4);
}

// Share of pixels brighter than a dim grey, and of pixels that differ from the first one.
void Coverage(const std::vector<uint8_t>& img, double& lit, double& varied)
{
    // The two shares catch different failures: a black image has lit = 0, while a flat bright one
    // has lit = 1 but varied = 0.
    size_t nLit = 0, nVaried = 0;
    for (size_t i = 0; i + 3 < img.size(); i += 4) {
        if (std::max({img[i], img[i + 1], img[i + 2]}) > 40)
            nLit++;
        // img[c] is a channel of the very first pixel, which serves as the reference. Alpha is
        // left out, unlike in ChangedShare.
        int d = 0;
        for (int c = 0; c < 3; c++)
            d = std::max(d, std::abs(int(img[i + c]) - int(img[c])));
        if (d > 10)
            nVaried++;
    }
    lit = double(nLit) / double(img.size() / 4);
    varied = double(nVaried) / double(img.size() / 4);
}

class ShaderLibrary : public GLTest {
protected:
    // Shared by the renders of a test. A new render overwrites it, so tests keep the returned
    // pixels rather than the texture.
    GLTexture target;

    void SetUp() override
    {
        GLTest::SetUp();
        // A skip in the base SetUp only leaves that function, so this one has to stop by itself
        // before it touches GL.
        if (IsSkipped())
            return;
        target.CreateRGBA(kW, kH);
        ASSERT_TRUE(target.GenerateFrameBuffer(kW, kH));
    }
};

// ---------------------------------------------------------------------------------------
// Every shader file builds with the vertex shader its node pairs it with.

struct Pairing {
    std::string folder;   // browsable folder
    std::string ext;      // extension of its files
    std::string partner;  // the shader(s) each file is linked with: a fixed file or another folder
};

// Where the partner is a folder, as for "3d" and "rast", each fragment shader is linked with each
// vertex shader of that folder. A new browsable folder needs a row here, or the coverage check at
// the end of the test below reports its files.
const std::vector<Pairing> kPairings = {
    {"gen", ".frag", "fixed/default.vert"},       {"fx", ".frag", "fixed/default.vert"},
    {"mix", ".frag", "fixed/default.vert"},       {"single_audio", ".frag", "fixed/default.vert"},
    {"efx_audio", ".frag", "fixed/default.vert"}, {"xy", ".frag", "fixed/default.vert"},
    {"freq", ".frag", "fixed/default.vert"},      {"img", ".frag", "fixed/default.vert"},
    {"video", ".frag", "fixed/default.vert"},     {"fb", ".frag", "fixed/default.vert"},
    {"dly", ".frag", "fixed/default.vert"},       {"wipe", ".frag", "fixed/default.vert"},
    {"vxy", ".frag", "fixed/vxy.vert"},           {"3d", ".frag", "3d_vert"},
    {"rast", ".frag", "rast_vert"},
};

// Fixed files: fragment shader and the vertex shader it runs with.
const std::vector<std::pair<std::string, std::string>> kFixedPairs = {
    {"fixed/render.frag", "fixed/default.vert"},
    {"fixed/preview.frag", "fixed/default.vert"},
    {"fixed/default_out.frag", "fixed/out.vert"},
    {"fixed/default_gen.frag", "fixed/default.vert"},
    {"fixed/default_fx.frag", "fixed/default.vert"},
    {"fixed/default_mix.frag", "fixed/default.vert"},
    {"fixed/default_efx_audio.frag", "fixed/default.vert"},
    {"fixed/default_single_audio.frag", "fixed/default.vert"},
    {"fixed/default_xy.frag", "fixed/default.vert"},
    {"fixed/default_freq.frag", "fixed/default.vert"},
    {"fixed/default_img.frag", "fixed/default.vert"},
    {"fixed/default_video.frag", "fixed/default.vert"},
    {"fixed/default_fb.frag", "fixed/default.vert"},
    {"fixed/default_dly.frag", "fixed/default.vert"},
    {"fixed/default_wipe.frag", "fixed/default.vert"},
    {"fixed/default_vxy.frag", "fixed/vxy.vert"},
    {"fixed/default_3d.frag", "fixed/default_3d.vert"},
    {"fixed/default_3d.frag", "3d_vert"},
    {"fixed/default_rast.frag", "fixed/default_rast.vert"},
    {"fixed/default_rast.frag", "rast_vert"},
    {"3d", "fixed/default_3d.vert"},
    {"rast", "fixed/default_rast.vert"},
    {"fixed/copy.frag", "fixed/copy.vert"},
    {"util/3dbackground.glsl", "util/simplevertshader.glsl"},
};

// Expands a table entry into file paths: a folder gives its files, a file itself.
std::vector<std::string> Expand(const std::string& entry, const std::string& ext)
{
    // The extension matters only for folders: "3d_vert" with ".vert" gives the vertex files in it,
    // "fixed/default.vert" gives one path. An entry that does not exist is not a directory either,
    // so it is passed on as a path and not dropped silently.
    if (fs::is_directory(Glsl(entry)))
        return FilesIn(entry, ext);
    return {Glsl(entry)};
}

TEST_F(ShaderLibrary, EveryShaderFileCompilesAndLinksWithItsPartner)
{
    // Holds canonical paths, so a file matches whether its path was put together from a table
    // entry or came from the directory walk.
    std::set<std::string> covered;
    auto check = [&](const std::string& vert, const std::string& frag) {
        Built b;
        BuildFiles(b, vert, frag);
        // EXPECT lets the loop carry on, so one run lists every pair that fails to build.
        EXPECT_EQ(b.error, "") << "shader " << frag << " / " << vert;
        // Recorded even when the build failed, so a broken shader is not reported a second time as
        // missing from the tables.
        covered.insert(fs::weakly_canonical(vert).string());
        covered.insert(fs::weakly_canonical(frag).string());
    };
    for (const Pairing& p : kPairings) {
        const auto frags = FilesIn(p.folder, p.ext);
        // Without this, an empty or renamed folder would make the loops below do nothing and still
        // pass.
        EXPECT_FALSE(frags.empty()) << "no shaders in glsl/" << p.folder;
        for (const std::string& frag : frags)
            for (const std::string& vert : Expand(p.partner, ".vert"))
                check(vert, frag);
    }
    for (const auto& [frag, vert] : kFixedPairs)
        for (const std::string& f : Expand(frag, ".frag"))
            for (const std::string& v : Expand(vert, ".vert"))
                check(v, f);

    // Nothing under glsl/ escapes the table above.
    for (const auto& e : fs::recursive_directory_iterator(Glsl(""))) {
        // Only these three extensions count as shaders, so other files may lie in the tree.
        const std::string ext = e.path().extension().string();
        if (e.is_regular_file() && (ext == ".frag" || ext == ".vert" || ext == ".glsl")) {
            EXPECT_TRUE(covered.count(fs::weakly_canonical(e.path()).string()))
                << e.path() << " is not compiled by this test";
        }
    }
}

// ---------------------------------------------------------------------------------------
// Browsable shaders name their parameters and answer to them.

// Folders rendered as one quad pass, with the parameter keys each shader must name.
struct QuadFolder {
    std::string folder;
    std::string keys;     // annotation keys every shader of the folder names
    bool moves = false;   // must change with time
    size_t atLeast = 1;   // the library's minimum size
    bool beats = false;   // must change with the node's accumulator (fparams.w)
};

// Values follow the order folder, keys, moves, atLeast, beats, with beats false when left out. The
// folders vxy, 3d and rast are absent because kPairings links them with other vertex shaders than
// the default one used in this test.
const std::vector<QuadFolder> kQuadFolders = {
    {"gen", "012", true, 14},   {"fx", "012", false, 14},       {"mix", "012", false, 9},
    {"single_audio", "012", false, 2}, {"efx_audio", "012", false, 2}, {"xy", "012", false, 2},
    {"freq", "012", false, 6},  {"img", "012", true, 10, true}, {"video", "012", false, 2},
    {"fb", "012", false, 5},    {"dly", "0", false, 5},          {"wipe", "012", false, 2},
};

TEST_F(ShaderLibrary, BrowsableShadersNameTheirParametersAndAnswerToThem)
{
    // Made once for all folders and kept to the end of the test, since the fixtures point into it.
    Pictures pics;
    for (const QuadFolder& qf : kQuadFolders) {
        const auto files = FilesIn(qf.folder, ".frag");
        EXPECT_GE(files.size(), qf.atLeast) << "glsl/" << qf.folder;
        const Fixture fixture = pics.For(qf.folder);
        for (const std::string& file : files) {
            SCOPED_TRACE(file);
            ShaderLabels labels;
            // Labels are read from the source text, apart from the build further down, so this
            // step does not depend on the shader compiling.
            GLBase::CollectLabels(ReadText(file), labels);
            for (char k : qf.keys) {
                const auto it = labels.find(std::string(1, k));
                EXPECT_TRUE(it != labels.end() && !it->second.empty()) << "no label for parameter " << k;
            }

            Built b;
            BuildFiles(b, Glsl("fixed/default.vert"), file);
            // Fatal, because rendering with an unlinked program would only add misleading
            // failures. It ends the whole test, so later files are not tried in that run.
            ASSERT_EQ(b.error, "");
            Params base;
            std::copy(fixture.iparams, fixture.iparams + 4, base.iparams);
            // The reference picture at default settings. The checks below change one input at a
            // time and compare with it.
            const auto img = Render(b.prog, target, fixture.units, base);
            double lit = 0, varied = 0;
            Coverage(img, lit, varied);
            EXPECT_GT(lit, 0.01) << "black at the default settings";
            EXPECT_GT(varied, 0.02) << "uniform at the default settings";

            for (char k : qf.keys) {
                // The key digit is also the index of the knob: '2' - '0' = 2 turns f[2].
                const int i = k - '0';
                // The larger change of the two positions counts, so a parameter that acts only
                // below or only above its middle still passes.
                double most = 0;
                for (float v : {0.05f, 0.95f}) {
                    Params p = base;
                    p.f[i] = v;
                    most = std::max(most, ChangedShare(img, Render(b.prog, target, fixture.units, p)));
                }
                EXPECT_GT(most, 0.01) << "parameter " << k << " (" << labels[std::string(1, k)]
                                      << ") changes nothing";
            }
            if (qf.moves) {
                Params later = base;
                // 3.3 + 0.8 = 4.1, so itime goes from 3 to 4 and ftime from 0.3 to 0.1. A shader
                // that uses either part sees a change.
                later.time += 0.8f;
                EXPECT_GT(ChangedShare(img, Render(b.prog, target, fixture.units, later)), 0.01)
                    << "does not move with time";
            }
            if (qf.beats) {
                Params later = base;
                // Moves the accumulator from 0.3 to 0.7 and leaves the clock alone, so the change
                // must come from fparams.w.
                later.f[3] += 0.4f;
                EXPECT_GT(ChangedShare(img, Render(b.prog, target, fixture.units, later)), 0.01)
                    << "does not follow the accumulator";
            }
        }
    }
}

TEST_F(ShaderLibrary, FeedbackShadersRestartFromTheFreshPictureOnTheClearPass)
{
    Pictures pics;
    Fixture fixture = pics.For("fb");
    std::vector<std::string> files = FilesIn("fb", ".frag");
    // The default shader lives in "fixed" and not in "fb", so it is added by hand to be held to
    // the same rule.
    files.push_back(Glsl("fixed/default_fb.frag"));
    // what the fresh input looks like through a plain copy
    Built copy;
    // The reference goes through the same vertex shader and target as the shaders under test, so
    // orientation and sampling match.
    BuildFiles(copy, Glsl("fixed/default.vert"), Glsl("fixed/default_fx.frag"));
    ASSERT_EQ(copy.error, "");
    const auto fresh = Render(copy.prog, target, {fixture.units[0]}, Params());
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        Built b;
        BuildFiles(b, Glsl("fixed/default.vert"), file);
        ASSERT_EQ(b.error, "");
        Params clear;
        // Marks the clear pass. The output must then match unit 0, picture A, even though unit 1
        // still holds picture B; on the ordinary pass, with 0 here, picture B must have an effect.
        clear.iparams[0] = 1;
        EXPECT_LT(ChangedShare(fresh, Render(b.prog, target, fixture.units, clear)), 0.001);
        // and on an ordinary pass the loop shows
        EXPECT_GT(ChangedShare(fresh, Render(b.prog, target, fixture.units, Params())), 0.01);
    }
}

TEST_F(ShaderLibrary, RenderAndPreviewShowTheRightTexture)
{
    Pictures pics;
    // Neighbouring slots hold different pictures, so showing the slot next to the right one is
    // noticed.
    std::vector<Texture*> units = {pics.a.get(), pics.b.get(), pics.c.get(), pics.b.get(), pics.a.get()};
    Built copy;
    BuildFiles(copy, Glsl("fixed/default.vert"), Glsl("fixed/default_fx.frag"));
    ASSERT_EQ(copy.error, "");

    Built render;
    BuildFiles(render, Glsl("fixed/default.vert"), Glsl("fixed/render.frag"));
    ASSERT_EQ(render.error, "");
    // Function arguments may be evaluated in either order. That is harmless here, because each
    // Render sets its own program, uniforms and textures and returns a copy of the pixels.
    EXPECT_LT(ChangedShare(Render(copy.prog, target, {units[0]}, Params()), Render(render.prog, target, units, Params())), 0.001);

    Built preview;
    BuildFiles(preview, Glsl("fixed/default.vert"), Glsl("fixed/preview.frag"));
    ASSERT_EQ(preview.error, "");
    for (int k = 0; k < 5; k++) {
        Params p;
        // Selects the slot to show. The reference passes the same texture to the copy shader as
        // its sole input, on unit 0.
        p.iparams[0] = k;
        EXPECT_LT(ChangedShare(Render(copy.prog, target, {units[k]}, Params()), Render(preview.prog, target, units, p)), 0.001)
            << "slot " << k;
    }
}

// ---------------------------------------------------------------------------------------
// Output macros.

struct Macro {
    std::string name, type, colorspace, code;
    // True when the attribute exists, whatever its text, because empty() on a pugixml attribute
    // tests for a missing attribute and not for an empty value. The output test uses this to
    // choose the neutral knob position.
    bool hasWarning = false;
};

// If the file does not load, this reports a failure and returns an empty map, so tests that depend
// on certain macros also fail or throw at their lookup.
std::map<std::string, Macro> LoadMacros()
{
    std::map<std::string, Macro> out;
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_file(Config("macro_definitions.xml").c_str()));
    // The macros are read from the top level of the document, not from inside a root element.
    for (pugi::xml_node m : doc.children("macro")) {
        Macro x;
        x.name = m.attribute("name").value();
        x.type = m.attribute("type").value();
        x.colorspace = m.attribute("colorspace").value();
        x.code = m.child_value();
        x.hasWarning = !m.attribute("warning").empty();
        // Reports the duplicate but goes on, and the later definition replaces the earlier one.
        EXPECT_FALSE(out.count(x.name)) << "macro defined twice: " << x.name;
        out[x.name] = x;
    }
    return out;
}

void ReplaceAll(std::string& text, const std::string& what, const std::string& with)
{
    // The search resumes after the inserted text, so a replacement may contain the searched text
    // without looping forever. Compose relies on this when it puts a marker back. The searched
    // text must not be empty.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

// The output shader as the output node composes it: each slot's code goes in literally at its
// colour space's marker, in slot order, and leftover markers are removed.
std::string Compose(std::string templ, const std::vector<const Macro*>& slots)
{
    const std::map<std::string, std::string> marker = {
        {"prergb", "[PRERGB]"}, {"postrgb", "[POSTRGB]"}, {"hsv", "[HSV]"}};
    // The slot number is also the knob's index. Empty slots and system macros add no code but keep
    // their number: in {nullptr, &m, nullptr} the macro reads fparams[1].
    for (size_t s = 0; s < slots.size(); s++) {
        if (!slots[s] || slots[s]->type != "shader")
            continue;
        // Works on a copy, so the same macro can be composed again for another slot.
        std::string code = slots[s]->code;
        ReplaceAll(code, "[FPARAM]", "fparams[" + std::to_string(s) + "]");
        const auto it = marker.find(slots[s]->colorspace);
        if (it == marker.end())
            continue;
        // The marker is put back behind the code, so the next macro of the same colour space lands
        // after it. With A and B, "[HSV]" becomes "A", "[HSV]" and then "A", "B", "[HSV]" on
        // separate lines.
        ReplaceAll(templ, it->second, code + "\n" + it->second);
    }
    // The markers are not GLSL, so one left in place would break the compile.
    for (const auto& m : marker)
        ReplaceAll(templ, m.second, "");
    return templ;
}

// Works on text and XML alone, so it needs no GL context and runs even where the ShaderLibrary
// tests are skipped.
TEST(MacroFiles, DefinitionsAndDefaultsAreConsistent)
{
    const auto macros = LoadMacros();
    int shaderMacros = 0;
    for (const auto& [name, m] : macros) {
        EXPECT_TRUE(m.type == "shader" || m.type == "system") << name;
        if (m.type == "shader") {
            shaderMacros++;
            EXPECT_TRUE(m.colorspace == "prergb" || m.colorspace == "postrgb" || m.colorspace == "hsv") << name;
            EXPECT_NE(m.code.find("[FPARAM]"), std::string::npos) << name << " ignores its knob";
        }
    }
    EXPECT_GE(shaderMacros, 12);
    // Fatal, because at() on the next line would throw if the macro were missing.
    ASSERT_TRUE(macros.count("Time Control"));
    EXPECT_EQ(macros.at("Time Control").type, "system");

    const std::string templ = ReadText(Config("macro_template.frag"));
    for (const char* marker : {"[PRERGB]", "[POSTRGB]", "[HSV]"})
        EXPECT_NE(templ.find(marker), std::string::npos) << marker;

    pugi::xml_document defaults;
    ASSERT_TRUE(defaults.load_file(Config("default_macros.xml").c_str()));
    std::set<int> slots;
    for (pugi::xml_node c : defaults.children("macro_config")) {
        // A missing index becomes -1, which the range check below rejects.
        const int index = c.attribute("index").as_int(-1);
        const std::string setting = c.attribute("setting").value();
        EXPECT_TRUE(index >= 0 && index <= 2) << index;
        EXPECT_TRUE(setting == "None" || macros.count(setting)) << setting;
        slots.insert(index);
    }
    // Three different indices that all passed the range check can only be 0, 1 and 2, so each slot
    // has a default.
    EXPECT_EQ(slots.size(), 3u);
    // pugixml returns a null node for a missing element, so without "n" or "f" entries this loop
    // has nothing to check.
    for (pugi::xml_node f : defaults.child("n").children("f")) {
        const int i = f.attribute("i").as_int(-1);
        EXPECT_TRUE(i >= 0 && i <= 2) << i;
    }
}

TEST_F(ShaderLibrary, OutputShaderBuildsWithEveryMacroAndRestsAtTheNeutralKnob)
{
    const auto macros = LoadMacros();
    const std::string templ = ReadText(Config("macro_template.frag"));
    const std::string outVert = Glsl("fixed/out.vert");
    Pictures pics;
    std::vector<Texture*> input = {pics.a.get()};

    Built bare;
    // With no macros, Compose just strips the markers, which gives the reference program for the
    // rest of the test.
    BuildSource(bare, outVert, Compose(templ, {}), "template without macros");
    ASSERT_EQ(bare.error, "");
    Params rest;
    // The resting state: the three macro knobs at 0 and the fade level in f[3] fully up. The later
    // cases start from it and change one value.
    rest.f[0] = rest.f[1] = rest.f[2] = 0.0f;
    rest.f[3] = 1.0f;
    const auto plain = Render(bare.prog, target, input, rest);

    Built copy;
    BuildFiles(copy, Glsl("fixed/default.vert"), Glsl("fixed/default_fx.frag"));
    ASSERT_EQ(copy.error, "");
    // Ties the bare template to the plain copy first, so the macro checks can use its picture as
    // the unchanged one.
    EXPECT_LT(ChangedShare(Render(copy.prog, target, input, Params()), plain), 0.001)
        << "the template alone changes the picture";

    for (const auto& [name, m] : macros) {
        if (m.type != "shader")
            continue;
        SCOPED_TRACE(name);
        // slot 1, so the knob reads fparams[1]
        Built b;
        BuildSource(b, outVert, Compose(templ, {nullptr, &m, nullptr}), "macro " + name);
        ASSERT_EQ(b.error, "");
        Params neutral = rest;
        // Macros with a warning attribute rest at the middle of the knob and the others at 0.
        neutral.f[1] = m.hasWarning ? 0.5f : 0.0f;
        // The limit allows 40 of 20480 pixels to differ, twice as many as for the bare template.
        EXPECT_LT(ChangedShare(plain, Render(b.prog, target, input, neutral)), 0.002)
            << "changes the picture at its neutral knob";
        Params turned = rest;
        // 0.8 is away from both neutral positions, 0 and 0.5, so one value serves both kinds of
        // macro.
        turned.f[1] = 0.8f;
        EXPECT_GT(ChangedShare(plain, Render(b.prog, target, input, turned)), 0.01) << "the knob does nothing";
    }

    // Three macros of one colour space stack in slot order.
    std::vector<const Macro*> stacked = {&macros.at("Zoom"), &macros.at("Rotate"), &macros.at("Kaleido")};
    // Checks that the three pieces of code can stand together in one shader, for instance without
    // clashing names. The result is not rendered.
    Built b;
    BuildSource(b, outVert, Compose(templ, stacked), "three coordinate macros");
    EXPECT_EQ(b.error, "");

    // Invert and fade.
    Params inverted = rest;
    // This flag inverts the output, so a pixel and its inverse must add up to 255, for example 60
    // and 195. The tolerance of 2 leaves room for rounding.
    inverted.iparams[0] = 1;
    const auto inv = Render(bare.prog, target, input, inverted);
    const RGBA p = PixelAt(plain, kW, 10, 10), q = PixelAt(inv, kW, 10, 10);
    for (int c = 0; c < 3; c++)
        EXPECT_NEAR(p[c] + q[c], 255, 2);
    Params faded = rest;
    // At fade level 0 the colour must be exactly black, so the sum of the three channels is
    // compared without tolerance.
    faded.f[3] = 0.0f;
    const auto dark = Render(bare.prog, target, input, faded);
    EXPECT_EQ(PixelAt(dark, kW, 50, 50)[0] + PixelAt(dark, kW, 50, 50)[1] + PixelAt(dark, kW, 50, 50)[2], 0);
}

// The corner mapping's projective coordinates show the picture upright, mapped or not.
TEST_F(ShaderLibrary, OutputTemplateShowsTheMappedPictureUpright)
{
    const std::string templ = ReadText(Config("macro_template.frag"));
    Built b;
    BuildSource(b, Glsl("fixed/out.vert"), Compose(templ, {}), "template");
    ASSERT_EQ(b.error, "");
    // red along the bottom half, green along the top half
    auto input = MakeTexture(kW, kH, [](int, int y) { return y < kH / 2 ? RGBA{255, 0, 0, 255} : RGBA{0, 255, 0, 255}; });

    // Unmapped quad (index = position, w = 1) and the unit-square mapping (w = 0), in the
    // triangle-strip order of the shared quad: LL, LR, UL, UR.
    const float plainIndex[16] = {0, 0, 1, 1, 1, 0, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1};
    // Divided by their third value, 2, the corners read (0,1), (1,1), (0,0), (1,0): y is 1 at the
    // bottom, whereas the plain corners have y = 0 there. Both must give the same upright picture,
    // so the shader has to treat the two cases differently.
    const float mappedIndex[16] = {0, 2, 2, 0, 2, 2, 2, 0, 0, 0, 2, 0, 2, 0, 2, 0};
    for (const float* index : {plainIndex, mappedIndex}) {
        GLuint buffer = 0;
        glGenBuffers(1, &buffer);
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glBufferData(GL_ARRAY_BUFFER, sizeof(float) * 16, index, GL_STATIC_DRAW);
        const GLuint id = b.prog.GetId();
        glUseProgram(id);
        // Set by hand because this test draws without Render, which knows nothing of the index
        // attribute. The 1 is the fade level; 0 would give a black picture.
        glUniform4f(glGetUniformLocation(id, "fparams"), 0, 0, 0, 1);
        glUniform4i(glGetUniformLocation(id, "iparams"), 0, 0, 0, 0);
        glUniform2f(glGetUniformLocation(id, "tres"), kW, kH);
        glUniform1i(glGetUniformLocation(id, "tex"), 0);
        glBindTexture(GL_TEXTURE_2D, input->t.GetId());
        const GLint loc = glGetAttribLocation(id, "index");
        // The linker may drop an unused attribute, which gives -1. Cast to unsigned, that would be
        // an invalid index in the calls below.
        ASSERT_GE(loc, 0);
        // Records the buffer bound at this moment, so it must come before the unbind two lines
        // down. The null pointer means offset 0 in that buffer.
        glVertexAttribPointer(static_cast<GLuint>(loc), 4, GL_FLOAT, GL_FALSE, 0, nullptr);
        glEnableVertexAttribArray(static_cast<GLuint>(loc));
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        EXPECT_TRUE(DrawQuad(b.prog, target.GetFramebufferId(), kW, kH));
        // Comes before the buffer is deleted, so that later draws do not read this attribute from
        // a buffer that is gone.
        glDisableVertexAttribArray(static_cast<GLuint>(loc));
        glDeleteBuffers(1, &buffer);
        // Row 10 and row 118 lie well inside the two halves, which meet at row 64, so blending at
        // the border cannot affect them. An upside-down picture would swap red and green.
        EXPECT_TRUE(ColourNear(ReadPixel(target.GetFramebufferId(), kW / 2, 10), {255, 0, 0, 255}, 2));
        EXPECT_TRUE(ColourNear(ReadPixel(target.GetFramebufferId(), kW / 2, kH - 10), {0, 255, 0, 255}, 2));
    }
}

// ---------------------------------------------------------------------------------------
// Node layouts.

struct NodeInfo {
    // Number of slots, numbered from 0. For a node reached from OUT, all of them must be wired.
    int inputs;
    int recursive;  // input slot that is not pulled, or -1
};

// Must match what the layouts may use, since an unlisted name fails the test. FBK1 with {2, 1} has
// two inputs, and the walk does not follow slot 1, which is where a loop may close.
const std::map<std::string, NodeInfo> kNodes = {
    {"VID", {0, -1}},   {"AUD", {0, -1}},  {"AUFX", {1, -1}}, {"XY", {0, -1}},    {"VXY", {0, -1}},
    {"FREQ", {0, -1}},  {"IMG1", {0, -1}}, {"IMG2", {0, -1}}, {"CLIP", {0, -1}},  {"3D", {2, -1}},
    {"RAST", {1, -1}},  {"FBK1", {2, 1}},  {"FBK2", {2, 1}},  {"MIX1", {2, -1}},  {"MIX2", {2, -1}},
    {"GEN1", {0, -1}},  {"GEN2", {0, -1}}, {"GEN3", {0, -1}}, {"EFX1", {1, -1}},  {"EFX2", {1, -1}},
    {"EFX3", {1, -1}},  {"DLY1", {1, -1}}, {"WIPE", {3, -1}}, {"TXT", {0, -1}},   {"2D", {0, -1}},
    {"OUT", {1, -1}},   {"RENDER", {1, -1}}, {"PREVIEW", {5, -1}},
};

TEST(NodeLayouts, EveryLayoutWiresKnownNodesCompletelyWithoutLoops)
{
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file(Config("node_layouts.xml").c_str()));
    std::vector<std::string> names;
    for (pugi::xml_node l : doc.children("l")) {
        const std::string name = l.attribute("name").value();
        SCOPED_TRACE("layout " + name);
        EXPECT_FALSE(name.empty());
        EXPECT_EQ(std::count(names.begin(), names.end(), name), 0) << "name used twice";
        names.push_back(name);

        // inputs[node][slot] = source
        std::map<std::string, std::map<int, std::string>> inputs;
        for (pugi::xml_node nc : l.children("nc")) {
            const std::string f = nc.attribute("f").value(), t = nc.attribute("t").value();
            const std::string text = nc.child_value();
            // Fatal checks, because kNodes.at() throws for an unknown name, both here and in the
            // walk below.
            ASSERT_TRUE(kNodes.count(f)) << "unknown node " << f;
            ASSERT_TRUE(kNodes.count(t)) << "unknown node " << t;
            ASSERT_FALSE(text.empty());
            // Comes before stoi, which throws on text without digits but would accept "-1" or
            // "1x".
            ASSERT_TRUE(std::all_of(text.begin(), text.end(), [](unsigned char ch) { return std::isdigit(ch) != 0; })) << "slot " << text;
            const int slot = std::stoi(text);
            EXPECT_LT(slot, kNodes.at(t).inputs) << f << " -> " << t << " slot " << slot;
            EXPECT_NE(t, "PREVIEW") << "PREVIEW is filled by the node master";
            EXPECT_FALSE(inputs[t].count(slot)) << t << " slot " << slot << " wired twice";
            // A slot wired twice is reported above, and the later source then replaces the earlier
            // one.
            inputs[t][slot] = f;
        }
        // operator[] creates an empty entry for a missing connection, which then simply differs
        // from "OUT".
        ASSERT_EQ(inputs["RENDER"][0], "OUT") << "RENDER is not fed by OUT";

        // Walk from OUT: every reached node has all its slots wired, no loop except through a
        // recursive input, and at most five nodes (OUT included) for the preview.
        std::vector<std::string> order;
        std::set<std::string> done, onPath;
        // A depth-first walk towards the sources. It is a std::function so that it can call
        // itself, and it returns void as ASSERT requires. A failed ASSERT leaves just the current
        // visit, so the outer calls carry on.
        std::function<void(const std::string&)> visit = [&](const std::string& node) {
            // Tested before the loop check, so a node that feeds two others is fine on its second
            // visit. Only a node still on the current path means a loop.
            if (done.count(node))
                return;
            ASSERT_FALSE(onPath.count(node)) << "loop through " << node;
            onPath.insert(node);
            const NodeInfo& info = kNodes.at(node);
            for (int s = 0; s < info.inputs; s++) {
                ASSERT_TRUE(inputs[node].count(s)) << node << " slot " << s << " is not wired";
                // The recursive slot must be wired like the others, but it is not followed, so a
                // feedback node may take its own result back without counting as a loop.
                if (s != info.recursive)
                    visit(inputs[node][s]);
            }
            onPath.erase(node);
            done.insert(node);
            // Added after its inputs, so sources come before their users and OUT comes last. A
            // chain GEN1, EFX1, GEN2, MIX1, OUT gives exactly the five nodes allowed.
            order.push_back(node);
        };
        visit("OUT");
        EXPECT_LE(order.size(), 5u) << "more active nodes than the preview has slots";
        // every connection feeds the active set (no stray wiring)
        for (const auto& [target, slots] : inputs) {
            // RENDER comes after OUT, and the walk starts at OUT and goes backwards, so it is not
            // among the reached nodes.
            if (target != "RENDER") {
                EXPECT_TRUE(done.count(target)) << target << " is wired but does not reach OUT";
            }
        }
    }
    // Also catches a file that loads but has no layouts, for which the loop above would check
    // nothing.
    EXPECT_GE(names.size(), 8u);
    EXPECT_NE(std::find(names.begin(), names.end(), "GEN"), names.end()) << "no default set \"GEN\"";

    // The start-up set shows off the basic chain: generator, effect, mixer with a second generator.
    pugi::xml_node first = doc.child("l");
    std::set<std::string> firstNodes;
    // Collects the sources of the connections. OUT is among them because it feeds RENDER.
    for (pugi::xml_node nc : first.children("nc"))
        firstNodes.insert(nc.attribute("f").value());
    for (const char* n : {"GEN1", "GEN2", "EFX1", "MIX1", "OUT"})
        EXPECT_TRUE(firstNodes.count(n)) << n;
}

}  // namespace
