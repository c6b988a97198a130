#include "hardware/Display.h"
#include "platform/PngFile.h"
#include <filesystem>

#include "core/XMLParser.h"

#include <EGL/eglext.h>


#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#if defined(__SANITIZE_THREAD__)
#define LUMAGEN_TSAN_BUILD 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define LUMAGEN_TSAN_BUILD 1
#endif
#endif
#ifndef LUMAGEN_TSAN_BUILD
#define LUMAGEN_TSAN_BUILD 0
#endif

// A pi build links the VideoCore EGL, which is EGL 1.4: no platform displays, so its EGL
// comes up on the default display alone, headless or not.
#ifdef LUMAGEN_HAVE_BCM_HOST
#define LUMAGEN_VIDEOCORE_EGL 1
#else
#define LUMAGEN_VIDEOCORE_EGL 0
#endif

namespace {

std::string Hex(unsigned v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%04X", v);
    return buf;
}

#if !LUMAGEN_VIDEOCORE_EGL
bool HasExtension(const char* list, const char* name)
{
    if (!list)
        return false;
    const size_t len = std::strlen(name);
    for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += len) {
        const bool startOk = p == list || p[-1] == ' ';
        const bool endOk = p[len] == '\0' || p[len] == ' ';
        if (startOk && endOk)
            return true;
    }
    return false;
}
#endif

// One EGL display that was initialised and offers a config for our surface.
struct EglCandidate {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLConfig config = nullptr;
};

bool TryDisplay(EGLDisplay d, bool pbuffer, EglCandidate& out, std::string& why)
{
    if (d == EGL_NO_DISPLAY) {
        why = "no EGL display";
        return false;
    }
    if (!eglInitialize(d, nullptr, nullptr)) {
        why = "eglInitialize failed (EGL error " + Hex(static_cast<unsigned>(eglGetError())) + ")";
        return false;
    }
    const EGLint attribs[] = {EGL_RED_SIZE,     8,
                              EGL_GREEN_SIZE,   8,
                              EGL_BLUE_SIZE,    8,
                              EGL_ALPHA_SIZE,   8,
                              EGL_SURFACE_TYPE, pbuffer ? EGL_PBUFFER_BIT : EGL_WINDOW_BIT,
                              EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT,
                              EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    if (!eglChooseConfig(d, attribs, &config, 1, &count) || count < 1) {
        why = "no 8-bit RGBA OpenGL ES 2 configuration";
        eglTerminate(d);
        return false;
    }
    out.display = d;
    out.config = config;
    return true;
}

}  // namespace

std::string Display::Fail(const std::string& what)
{
    return Ended("display: " + what);
}

std::string Display::Ended(const std::string& failure)
{
    if (GDisplay != EGL_NO_DISPLAY) {
        eglMakeCurrent(GDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (GSurface != EGL_NO_SURFACE)
            eglDestroySurface(GDisplay, GSurface);
        if (GContext != EGL_NO_CONTEXT)
            eglDestroyContext(GDisplay, GContext);
        eglTerminate(GDisplay);
    }
    GDisplay = EGL_NO_DISPLAY;
    GSurface = EGL_NO_SURFACE;
    GContext = EGL_NO_CONTEXT;
    const std::string check = layers ? layers->WhatToCheck() : std::string();
    return check.empty() ? failure : failure + " (" + check + ")";
}

int Display::CheckGL()
{
    return static_cast<int>(glGetError());
}

std::string Display::InitGraphics(int width, int height)
{
    if (up_)
        return std::string();
    if (width <= 0 || height <= 0)
        return "display: invalid output size " + std::to_string(width) + "x" + std::to_string(height);

    if (!layers)
        layers = MakeDisplayLayers(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    headless = layers->Headless();
    if (headless) {
        // Render in software so no GPU or window system is needed (an explicit setting wins).
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
#if LUMAGEN_TSAN_BUILD
        // The software rasteriser's worker threads synchronise inside the (uninstrumented)
        // driver, which ThreadSanitizer misreads as races; rasterise on the calling thread so
        // its reports stay about our own code.
        setenv("LP_NUM_THREADS", "0", 0);
#endif
    }

    // A failure of Init says its own cause; one after it, what to check on the machine.
    std::string err = layers->Init();
    if (!err.empty())
        return err;
    err = layers->AddBackgroundLayer();
    if (!err.empty())
        return Ended(err);

    // EGL display: Mesa's surfaceless platform when headless, else (or when that is
    // missing) the default display.
    EglCandidate egl;
    std::string why;
    bool found = false;
#if !LUMAGEN_VIDEOCORE_EGL
    if (headless && HasExtension(eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS), "EGL_MESA_platform_surfaceless"))
        found = TryDisplay(eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr),
                           true, egl, why);
#endif
    if (!found)
        found = TryDisplay(eglGetDisplay(EGL_DEFAULT_DISPLAY), headless, egl, why);
    if (!found)
        return Fail("cannot bring up EGL: " + why);
    GDisplay = egl.display;

    if (!eglBindAPI(EGL_OPENGL_ES_API))
        return Fail("eglBindAPI failed (EGL error " + Hex(static_cast<unsigned>(eglGetError())) + ")");
    const EGLint contextAttribs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    GContext = eglCreateContext(GDisplay, egl.config, EGL_NO_CONTEXT, contextAttribs);
    if (GContext == EGL_NO_CONTEXT)
        return Fail("cannot create an OpenGL ES 2 context (EGL error " + Hex(static_cast<unsigned>(eglGetError())) + ")");

    // The display's own size only decides how far the output is scaled.
    err = layers->QueryDisplaySize(displayWidth, displayHeight);
    if (!err.empty())
        return Ended(err);
    GScreenWidth = static_cast<uint32_t>(width);
    GScreenHeight = static_cast<uint32_t>(height);
    err = layers->AddWindowLayer(GScreenWidth, GScreenHeight, displayWidth, displayHeight);
    if (!err.empty())
        return Ended(err);

    if (headless) {
        const EGLint pbufferAttribs[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
        GSurface = eglCreatePbufferSurface(GDisplay, egl.config, pbufferAttribs);
    } else {
        GSurface = eglCreateWindowSurface(GDisplay, egl.config, layers->NativeWindow(), nullptr);
    }
    if (GSurface == EGL_NO_SURFACE)
        return Fail("cannot create the output surface (EGL error " + Hex(static_cast<unsigned>(eglGetError())) + ")");
    if (!eglMakeCurrent(GDisplay, GSurface, GSurface, GContext))
        return Fail("eglMakeCurrent failed (EGL error " + Hex(static_cast<unsigned>(eglGetError())) + ")");
    if (int e = CheckGL())
        return Fail("GL error " + Hex(static_cast<unsigned>(e)) + " after making the context current");

    // Defaults every pass relies on.
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glClearDepthf(1.0f);
    glDisable(GL_CULL_FACE);
    glDepthRangef(0.0f, 1.0f);
    glDisable(GL_BLEND);
    glDepthFunc(GL_LESS);

    static const GLfloat quad[16] = {
        0.0f, 0.0f, 1.0f, 1.0f,
        1.0f, 0.0f, 1.0f, 1.0f,
        0.0f, 1.0f, 1.0f, 1.0f,
        1.0f, 1.0f, 1.0f, 1.0f,
    };
    glGenBuffers(1, &GQuadVertexBuffer);
    if (int e = CheckGL())
        return Fail("GL error " + Hex(static_cast<unsigned>(e)) + " creating the quad buffer");
    glBindBuffer(GL_ARRAY_BUFFER, GQuadVertexBuffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
    if (int e = CheckGL())
        return Fail("GL error " + Hex(static_cast<unsigned>(e)) + " uploading the quad buffer");
    glBindBuffer(GL_ARRAY_BUFFER, 0);

    // Node passes run without depth testing unless a node enables it itself.
    glDisable(GL_DEPTH_TEST);

    if (headless)
        frameIntervalUs = height <= 480 ? 16683u : 20000u;
    lastSwap_ = std::chrono::steady_clock::now();
    up_ = true;
    return std::string();
}

void Display::BeginFrame()
{
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, static_cast<GLsizei>(GScreenWidth), static_cast<GLsizei>(GScreenHeight));
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glDisable(GL_DEPTH_TEST);
}

void Display::EndFrame()
{
    eglSwapBuffers(GDisplay, GSurface);
    if (headless && frameIntervalUs > 0) {
        // A pbuffer swap returns at once; wait for the next frame slot as a display would.
        const auto interval = std::chrono::microseconds(frameIntervalUs);
        const auto now = std::chrono::steady_clock::now();
        auto next = lastSwap_ + interval;
        if (next > now)
            std::this_thread::sleep_until(next);
        else
            next = now;  // running late: start counting again from now
        lastSwap_ = next;
    }
}

bool Display::ReadFrame(std::vector<uint8_t>& rgba)
{
    if (!up_)
        return false;
    const int w = static_cast<int>(GScreenWidth);
    const int h = static_cast<int>(GScreenHeight);
    std::vector<uint8_t> bottomUp(static_cast<size_t>(w) * h * 4);

    GLint previous = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
    if (glGetError() != GL_NO_ERROR)
        return false;

    // GL counts rows from the bottom; images are stored from the top.
    const size_t row = static_cast<size_t>(w) * 4;
    rgba.resize(bottomUp.size());
    for (int y = 0; y < h; ++y)
        std::memcpy(&rgba[static_cast<size_t>(y) * row], &bottomUp[static_cast<size_t>(h - 1 - y) * row], row);
    return true;
}

std::string Display::DumpPNG(const std::string& path)
{
    std::vector<uint8_t> rgba;
    if (!ReadFrame(rgba))
        return "Cannot read the output image";
    return WritePNG(path, static_cast<int>(GScreenWidth), static_cast<int>(GScreenHeight), rgba.data());
}

std::string WritePNG(const std::string& path, int w, int h, const uint8_t* rgba)
{
    if (w <= 0 || h <= 0 || !rgba)
        return "Cannot write an empty image: " + path;
    // Unlike the simulator's capture writer, a missing folder is an error here.
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    std::error_code ec;
    if (!parent.empty() && !std::filesystem::is_directory(parent, ec))
        return "Cannot write: " + path;
    return WritePngFile(path, rgba, static_cast<unsigned>(w), static_cast<unsigned>(h), 4) ? std::string()
                                                                                          : "Cannot write: " + path;
}
