// Headless GL for tests: one 720 x 576 display (EGL pbuffer, software rendering) brought up
// once per test process on the first call, and helpers to draw and read pixels back.
//
// Usage:
//   class MyTest : public GLTest {};          // skips when no EGL display can be made
//   TEST_F(MyTest, X) { Display& d = TestDisplay(); ... ReadPixel(fbo, x, y) ... }
//
// All GL calls must stay on the thread that ran the first TestDisplay() (gtest's main thread).
#pragma once

#include "core/GL.h"
#include "hardware/Display.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// The process's display, brought up on the first call (720 x 576). Check TestGLError() or
// use GLTest before drawing.
Display& TestDisplay();
// "" when the display is up, else why it could not be brought up.
const std::string& TestGLError();

// Fixture: brings the display up, skips the test when that is impossible, and resets the
// GL state between tests (framebuffer 0, full viewport, no program, no pending error).
class GLTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

using RGBA = std::array<uint8_t, 4>;

// Reads a w x h block at (x, y) (lower-left origin) of framebuffer `fbo`; rows bottom-up as
// GL returns them.
std::vector<uint8_t> ReadFramebufferRGBA(GLuint fbo, int x, int y, int w, int h);
// One pixel of framebuffer `fbo`, counted from the lower left.
RGBA ReadPixel(GLuint fbo, int x, int y);
// A w x h texture's contents (rows bottom-up), drawn 1:1 into a temporary RGBA framebuffer,
// so textures of any format (RGB, luminance) and without a framebuffer can be read.
std::vector<uint8_t> ReadTextureRGBA(GLuint texture, int w, int h);
// Pixel (x, y) of a bottom-up RGBA block of width w.
RGBA PixelAt(const std::vector<uint8_t>& rgba, int w, int x, int y);

// A vertex shader in the form the nodes use: attribute "vertex", uniforms "offset" and
// "scale", passing the quad position on as varying "uv".
extern const char* const kTestVertexShader;

// Draws the display's unit quad with `program` into framebuffer `fbo` over a w x h viewport
// (offset (-1,-1), scale (2,2), as the node passes do). Returns false if GL reported an error.
bool DrawQuad(GLProgram& program, GLuint fbo, int w, int h);

// Builds a program from the test vertex shader and the given fragment source, failing the
// current test (and returning false) if it does not link.
bool BuildProgram(GLShader& vs, GLShader& fs, GLProgram& program, const std::string& fragmentSource);

// Writes text to a file (creating or replacing it); for shader and data fixtures.
void WriteTextFile(const std::string& path, const std::string& text);

// Near-equality of colours read back from GL (software rasterisers may round by one).
::testing::AssertionResult ColourNear(const RGBA& actual, const RGBA& expected, int tolerance = 1);
