// The least a program needs to show one frame the way lumagen does in the simulator: headless
// Mesa EGL (surfaceless, else the default display), an OpenGL ES 2 context on a 720x576
// pbuffer, one quad drawn by a two-line shader, a swap and a read-back of the
// frame. bench_startup measures lumagen's start-up and memory against this program's; given a
// file, the program writes into it the wall-clock time its frame was shown (after the swap),
// as lumagen's sim action "shown" does.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <ctime>
#include <string>
#include <vector>

namespace {

int Fail(const char* what)
{
    std::fprintf(stderr, "bare_frame: %s\n", what);
    return 1;
}

GLuint Shader(GLenum kind, const char* text)
{
    const GLuint s = glCreateShader(kind);
    glShaderSource(s, 1, &text, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    return ok ? s : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // As lumagen does when headless.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    const char* extensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    EGLDisplay display = EGL_NO_DISPLAY;
    if (extensions && std::strstr(extensions, "EGL_MESA_platform_surfaceless"))
        display = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) {
        display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr))
            return Fail("cannot bring up EGL");
    }
    const EGLint configAttribs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT,
                                    EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_DEPTH_SIZE, 16,
                                    EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    if (!eglChooseConfig(display, configAttribs, &config, 1, &count) || count < 1)
        return Fail("no pbuffer configuration");
    eglBindAPI(EGL_OPENGL_ES_API);
    const EGLint contextAttribs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttribs);
    const EGLint surfaceAttribs[] = {EGL_WIDTH, 720, EGL_HEIGHT, 576, EGL_NONE};
    EGLSurface surface = eglCreatePbufferSurface(display, config, surfaceAttribs);
    if (context == EGL_NO_CONTEXT || surface == EGL_NO_SURFACE || !eglMakeCurrent(display, surface, surface, context))
        return Fail("cannot make a context current");

    const GLuint vs = Shader(GL_VERTEX_SHADER, "attribute vec2 p; varying vec2 uv;\n"
                                               "void main() { uv = p * 0.5 + 0.5; gl_Position = vec4(p, 0.0, 1.0); }\n");
    const GLuint fs = Shader(GL_FRAGMENT_SHADER, "precision mediump float; varying vec2 uv;\n"
                                                 "void main() { gl_FragColor = vec4(uv, 0.5, 1.0); }\n");
    if (!vs || !fs)
        return Fail("cannot compile the shaders");
    const GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glBindAttribLocation(program, 0, "p");
    glLinkProgram(program);
    glUseProgram(program);
    const GLfloat quad[] = {-1, -1, 1, -1, -1, 1, 1, 1};
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, quad);
    glEnableVertexAttribArray(0);
    glViewport(0, 0, 720, 576);
    glClear(GL_COLOR_BUFFER_BIT);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    eglSwapBuffers(display, surface);
    if (argc > 1) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        // The time is the measurement: a file that cannot hold it fails the run, with the reason.
        FILE* f = std::fopen(argv[1], "w");
        const bool written = f && std::fprintf(f, "%lld.%09ld\n", static_cast<long long>(now.tv_sec), now.tv_nsec) > 0;
        if (!f || (std::fclose(f) != 0 || !written)) {
            const std::string why = std::string("cannot write ") + argv[1] + ": " + std::strerror(errno);
            return Fail(why.c_str());
        }
    }
    std::vector<unsigned char> frame(720 * 576 * 4);
    glReadPixels(0, 0, 720, 576, GL_RGBA, GL_UNSIGNED_BYTE, frame.data());
    if (glGetError() != GL_NO_ERROR || frame[4 * (288 * 720 + 360)] == 0)
        return Fail("the frame was not drawn");

    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroySurface(display, surface);
    eglDestroyContext(display, context);
    eglTerminate(display);
    return 0;
}
