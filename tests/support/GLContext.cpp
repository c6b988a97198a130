/*
 * Keeps one display per process, made on first use, together with the error text of its start. The
 * fixture turns that error into a skipped test and otherwise brings the GL bindings back to a
 * known state. Drawing goes from BuildProgram to DrawQuad into a framebuffer, and the read helpers
 * fetch the result as RGBA bytes. ReadTextureRGBA chains these steps to read a texture through a
 * temporary target.
 */
#include "support/GLContext.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace {

struct TestGL {
    Display* display = nullptr;
    std::string error;
};

TestGL& State()
{
    // Never destroyed: the context lives until the process ends, like the program's.
    static TestGL* state = [] {
        auto* s = new TestGL;
        s->display = new Display;
        // An empty string means success. The result is stored, so a failed start is not tried
        // again and later tests skip with the same reason.
        s->error = s->display->InitGraphics(720, 576);
        if (s->error.empty())
            s->display->frameIntervalUs = 0;  // tests never wait for frame slots
        return s;
    }();
    return *state;
}

// Copies a texture 1:1 (nearest sampling at texel centres).
const char* const kCopyFragment =
    "precision mediump float;\n"
    "varying vec2 uv;\n"
    "uniform sampler2D tex;\n"
    "void main() { gl_FragColor = texture2D(tex, uv); }\n";

}  // namespace

const char* const kTestVertexShader =
    "attribute vec4 vertex;\n"
    "uniform vec2 offset;\n"
    "uniform vec2 scale;\n"
    "varying vec2 uv;\n"
    "void main() {\n"
    "  uv = vertex.xy;\n"
    "  gl_Position = vec4(vertex.xy * scale + offset, 0.0, 1.0);\n"
    "}\n";

Display& TestDisplay()
{
    return *State().display;
}

const std::string& TestGLError()
{
    return State().error;
}

void GLTest::SetUp()
{
    // GTEST_SKIP returns from this function only, so a derived SetUp has to test IsSkipped()
    // before it goes on.
    if (!TestGLError().empty())
        GTEST_SKIP() << "no headless GL: " << TestGLError();
    Display& d = TestDisplay();
    // glGetError hands out one recorded error per call, hence the loop. A leftover error would
    // otherwise make the first DrawQuad return false.
    while (glGetError() != GL_NO_ERROR) {
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, static_cast<GLsizei>(d.GScreenWidth), static_cast<GLsizei>(d.GScreenHeight));
    glUseProgram(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 0);
}

void GLTest::TearDown()
{
    // gtest runs TearDown after a skipped SetUp too, and there is no context to call GL on then.
    if (!TestGLError().empty())
        return;
    // Leave no error for the next test to trip over.
    while (glGetError() != GL_NO_ERROR) {
    }
}

std::vector<uint8_t> ReadFramebufferRGBA(GLuint fbo, int x, int y, int w, int h)
{
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
    GLint previous = 0;
    // The caller's binding is put back after the read, so a pixel can be checked in the middle of
    // a drawing sequence.
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    // A row takes w * 4 bytes, a multiple of 4 for whatever w, so no padding is added and the
    // block fills `out` exactly.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
    return out;
}

RGBA ReadPixel(GLuint fbo, int x, int y)
{
    std::vector<uint8_t> p = ReadFramebufferRGBA(fbo, x, y, 1, 1);
    return {p[0], p[1], p[2], p[3]};
}

RGBA PixelAt(const std::vector<uint8_t>& rgba, int w, int x, int y)
{
    // With w = 4, pixel (1, 2) starts at byte (2 * 4 + 1) * 4 = 36. Coordinates are not checked
    // against the block's size.
    const size_t i = (static_cast<size_t>(y) * w + x) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
}

bool DrawQuad(GLProgram& program, GLuint fbo, int w, int h)
{
    Display& d = TestDisplay();
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glViewport(0, 0, w, h);
    glUseProgram(program.GetId());
    const GLuint p = program.GetId();
    // Maps the quad's 0..1 to clip space -1..1 (0.5 becomes 0.5 * 2 - 1 = 0), while uv keeps the
    // range 0..1.
    glUniform2f(glGetUniformLocation(p, "offset"), -1.0f, -1.0f);
    glUniform2f(glGetUniformLocation(p, "scale"), 2.0f, 2.0f);
    const GLint vertex = glGetAttribLocation(p, "vertex");
    glBindBuffer(GL_ARRAY_BUFFER, d.GQuadVertexBuffer);
    // The location is -1 when the linked program has no active "vertex" attribute; cast to GLuint
    // it would be an invalid index.
    if (vertex >= 0) {
        // The stride of 16 bytes is four floats, and the null pointer means offset 0 in the bound
        // vertex buffer.
        glVertexAttribPointer(static_cast<GLuint>(vertex), 4, GL_FLOAT, GL_FALSE, 16, nullptr);
        glEnableVertexAttribArray(static_cast<GLuint>(vertex));
    }
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    if (vertex >= 0)
        glDisableVertexAttribArray(static_cast<GLuint>(vertex));
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // Also false for an error that was pending before the call. Framebuffer 0 is bound on return,
    // not the caller's earlier one.
    return glGetError() == GL_NO_ERROR;
}

bool BuildProgram(GLShader& vs, GLShader& fs, GLProgram& program, const std::string& fragmentSource)
{
    ShaderLabels labels;
    // The process id keeps test processes that run side by side from overwriting or removing one
    // another's file.
    const std::string vertexPath =
        ::testing::TempDir() + "lumagen_test_vertex_" + std::to_string(::getpid()) + ".vert";
    WriteTextFile(vertexPath, kTestVertexShader);
    EXPECT_EQ(vs.LoadVertexShader(vertexPath), "");
    std::remove(vertexPath.c_str());
    fs.LoadFragmentShaderFromString(fragmentSource, labels);
    const std::string err = program.Create(vs, fs);
    EXPECT_EQ(err, "") << program.infoLog;
    // EXPECT_EQ records the failure but does not return, so the caller has to stop on false.
    return err.empty() && program.Linked();
}

std::vector<uint8_t> ReadTextureRGBA(GLuint texture, int w, int h)
{
    GLTexture target;
    target.CreateRGBA(w, h);
    target.GenerateFrameBuffer(w, h);
    GLShader vs, fs;
    GLProgram copy;
    // The caller gets an empty vector here, which must not be indexed with PixelAt.
    if (!BuildProgram(vs, fs, copy, kCopyFragment))
        return {};
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glUseProgram(copy.GetId());
    glUniform1i(glGetUniformLocation(copy.GetId(), "tex"), 0);
    // The viewport equals the target's size, so with the texture's own w and h the fragments fall
    // on texel centres: for w = 4 the first has uv.x = 0.5 / 4 = 0.125.
    DrawQuad(copy, target.GetFramebufferId(), w, h);
    glBindTexture(GL_TEXTURE_2D, 0);
    return ReadFramebufferRGBA(target.GetFramebufferId(), 0, 0, w, h);
}

void WriteTextFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

::testing::AssertionResult ColourNear(const RGBA& actual, const RGBA& expected, int tolerance)
{
    // The tolerance holds for each channel by itself, alpha included: at 1, (10, 10, 10, 255)
    // matches (11, 11, 11, 254).
    for (int i = 0; i < 4; ++i) {
        if (std::abs(int(actual[i]) - int(expected[i])) > tolerance)
            return ::testing::AssertionFailure()
                   << "got (" << int(actual[0]) << "," << int(actual[1]) << "," << int(actual[2]) << ","
                   << int(actual[3]) << "), expected (" << int(expected[0]) << "," << int(expected[1]) << ","
                   << int(expected[2]) << "," << int(expected[3]) << ")";
    }
    return ::testing::AssertionSuccess();
}
