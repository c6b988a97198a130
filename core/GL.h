// Thin wrappers around the OpenGL ES 2.0 objects the render graph uses: shaders, programs
// and textures (optionally with a framebuffer to render into).
//
// All calls must be made on the thread that holds the EGL context (the main thread).
// Operations that can fail in a way the user must see return text: empty on success,
// otherwise the words to show.
//
// Ownership: every wrapper owns the GL object it created. Reloading or recreating replaces
// (and deletes) the previous object, and destroying the wrapper deletes the current one, so
// nothing leaks when wrappers are created and dropped in a loop. The wrappers can be moved
// but not copied.
#pragma once

#include <GLES2/gl2.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/Files.h"

// The largest shader (or shader template) file read; a shader is a few kilobytes.
constexpr size_t kMaxShaderBytes = 1u << 20;
// The largest image file read.
constexpr size_t kMaxImageFileBytes = 64u << 20;

// Labels of float parameters collected from a shader's "//f<key>:<label>:" comment lines,
// key (one character) to label.
using ShaderLabels = std::map<std::string, std::string>;

// The id a wrapper holds while it has no GL object.
constexpr GLuint kNoGLObject = 0xFFFFFFFFu;

class GLBase {
public:
    GLuint id = kNoGLObject;

    GLuint GetId() const { return id; }
    // The pending GL error (glGetError); 0 when there is none.
    int CheckGL();

    // Collects the "//f<key>:<label>:" annotations of a shader source into `labels`
    // (which is not cleared first). Only lines that start with the annotation count; a
    // line without the closing ':' is passed over; a later label replaces an earlier one.
    static void CollectLabels(const std::string& source, ShaderLabels& labels);

protected:
    GLBase() = default;
    GLBase(GLBase&& o) noexcept : id(o.id) { o.id = kNoGLObject; }
    GLBase& operator=(GLBase&& o) noexcept;
    GLBase(const GLBase&) = delete;
    GLBase& operator=(const GLBase&) = delete;
    ~GLBase() = default;
};

// True while an EGL context is current on this thread. GL objects are only deleted then, so
// wrappers that outlive the context (static objects at exit, other threads) do no GL calls.
bool GLContextIsCurrent();

class GLShader : public GLBase {
public:
    // The last source read (none when nothing was loaded or the last file load failed;
    // empty after LoadFragmentShaderFromString). Only shaders with a source are linked.
    std::unique_ptr<std::string> src;
    GLenum glShaderType = 0;

    GLShader() = default;
    GLShader(GLShader&&) noexcept = default;
    GLShader& operator=(GLShader&& o) noexcept;
    ~GLShader();

    // Compile a file as a vertex / fragment shader. Returns empty text, or the file's name
    // (after its last '/') when it cannot be read. When `labels` is given it is cleared and
    // filled with the source's parameter labels.
    std::string LoadVertexShader(const std::string& path, ShaderLabels* labels = nullptr);
    std::string LoadFragmentShader(const std::string& path, ShaderLabels* labels = nullptr);
    // Compile text as a fragment shader; `labels` is cleared and filled. Always returns "".
    std::string LoadFragmentShaderFromString(const std::string& source, ShaderLabels& labels);

    bool HasSource() const { return src != nullptr; }
    // Whether the last compile succeeded (false when nothing is compiled).
    bool Compiled() const;
    // The compiler's log for the current shader (empty when none).
    std::string InfoLog() const;

private:
    std::string LoadFromFile(const std::string& path, GLenum type, ShaderLabels* labels);
    void Compile(const std::string& source, GLenum type);
    void Release();
};

class GLProgram : public GLBase {
public:
    // The shaders of the last link attempt (not owned).
    GLShader* vertexShader = nullptr;
    GLShader* fragmentShader = nullptr;
    // Full log of the last failed link (with the compile logs of shaders that did not
    // compile); empty after a successful link.
    std::string infoLog;

    GLProgram() = default;
    GLProgram(GLProgram&&) noexcept = default;
    GLProgram& operator=(GLProgram&& o) noexcept;
    ~GLProgram();

    // Links the two shaders. When either has no source nothing changes and "" is returned
    // (the previous program stays in use). Otherwise "" when linked, else "FRAG Compile
    // error", "VERT Compile error" or "Unknown Compile error" (the unlinked program is kept).
    std::string Create(GLShader& vertex, GLShader& fragment);

    bool Linked() const;

private:
    void Release();
};

class GLTexture : public GLBase {
public:
    int width = 0;
    int height = 0;
    bool isRGBA = true;
    bool isRGB = false;  // 3-byte RGB storage (CreateRGB)
    GLuint framebufferId = 0;
    // The depth buffer attached by GenerateFrameBuffer (kept so it can be freed).
    GLuint depthRenderbufferId = 0;

    // What a reserved texture is made with (see Reserve); changed before it is made, they
    // apply when it is. The framebuffer of a render target gets a depth buffer only when
    // asked for: most passes draw one flat quad.
    bool withDepth = false;
    GLint filter = GL_LINEAR;
    GLint wrap = GL_REPEAT;

    GLTexture() = default;
    GLTexture(GLTexture&& o) noexcept;
    GLTexture& operator=(GLTexture&& o) noexcept;
    ~GLTexture();

    // New RGBA texture of w x h (linear filtering); `pixels` may be null (contents undefined).
    // Replaces (deletes) any texture and framebuffer the wrapper held.
    bool CreateRGBA(int w, int h, const void* pixels = nullptr);
    // New RGB texture of w x h (linear filtering), for images uploaded as 3-byte pixels:
    // OpenGL ES 2.0 takes RGB uploads only into RGB storage.
    bool CreateRGB(int w, int h, const void* pixels = nullptr);
    // New one-channel luminance texture (nearest filtering).
    bool CreateGreyScale(int w, int h, const void* pixels = nullptr);
    // Framebuffer rendering into this texture, with a 16-bit depth buffer of w x h unless
    // `depth` is false. Returns false when GL reports the framebuffer incomplete.
    bool GenerateFrameBuffer(int w, int h, bool depth = true);

    // An RGBA render target of w x h (with its framebuffer) that takes no memory until
    // EnsureStorage makes it: a node's textures cost nothing while no node set uses the node.
    // Replaces (deletes) any texture the wrapper held; width and height read w and h at once.
    void Reserve(int w, int h);
    bool Reserved() const { return reserved; }
    // Makes a reserved texture, opaque black, with its sampling; nothing for any other.
    void EnsureStorage();
    // Filter and wrap: applied now to a made texture, else when it is made.
    void SetSampling(GLint filter, GLint wrap);

    // Replace the whole image: width x height RGBA bytes (RGB bytes for an RGB texture,
    // luminance bytes for a greyscale one). A reserved texture is made first.
    void SetPixels(const void* pixels);
    // Replace the lower-left 320 x height region with RGBA bytes.
    void SetPixelsL(const void* pixels);
    // Replace the lower-left (width/2) x (height/2) region with luminance-alpha byte pairs.
    void SetPixelsLA(const void* pixels);

    // Loads an 8-bit RGB or RGBA PNG into this texture (one not made yet, or only reserved,
    // is made at the image's size).
    // The image is stored bottom-up, matching GL's lower-left origin. Returns an empty list
    // on success (and sets outWidth/outHeight), else the message entries followed by the
    // file's short name. The texture's recorded width/height are not changed.
    std::vector<std::string> LoadPNG(const std::string& path, int& outWidth, int& outHeight,
                                     int maxWidth, int maxHeight);

    // Bytes of GPU storage the texture holds (its image and depth buffer); 0 while reserved.
    size_t StorageBytes() const;

    int GetWidth() const { return width; }
    int GetHeight() const { return height; }
    GLuint GetFramebufferId() const { return framebufferId; }

private:
    bool reserved = false;

    bool CreateTexture(int w, int h, GLenum format, GLenum filter, bool filterAfterImage, const void* pixels);
    void ReleaseFramebuffer();
    void Release();
};
