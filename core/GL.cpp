/*
 * Wraps shaders, programs and textures as move-only owners of one GL name each, and decodes PNG
 * files into textures. Shader text is compiled and scanned for parameter labels; a program then
 * links two shaders and sorts a failure by stage from the collected logs. A texture is either made
 * at once or only reserved, in which case EnsureStorage later makes its image and framebuffer. PNG
 * loading checks the signature, peeks at the size and decodes with libpng, and touches GL only
 * once all of that has succeeded.
 */
#include "core/GL.h"
#include "core/XMLParser.h"

#include <EGL/egl.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

// ---------------------------------------------------------------------------------------
// GLBase

GLBase& GLBase::operator=(GLBase&& o) noexcept
{
    // Without this test a self-move would end by clearing the object's own id. The old id is
    // simply overwritten, so derived classes release theirs first.
    if (this != &o) {
        id = o.id;
        o.id = kNoGLObject;
    }
    return *this;
}

int GLBase::CheckGL()
{
    // glGetError clears the error it hands back, so a second call may give another one or 0.
    return static_cast<int>(glGetError());
}

// Takes the key from a line's fourth character and the label from between its first two colons. In
// "//fa:Speed:" the colons sit at offsets 4 and 10, so labels["a"] becomes "Speed".
void GLBase::CollectLabels(const std::string& source, ShaderLabels& labels)
{
    size_t start = 0;
    while (start < source.size()) {
        size_t end = source.find('\n', start);
        // A last line without a newline ends with the text; `start` then moves past the size and
        // the loop stops.
        if (end == std::string::npos)
            end = source.size();
        // Five characters are the least that keep source[start + 4] inside this line.
        const size_t len = end - start;
        // "//f" + key + ':' + label + ':'
        if (len >= 5 && source.compare(start, 3, "//f") == 0 && source[start + 4] == ':') {
            const size_t first = source.find(':', start);
            const size_t second = source.find(':', first + 1);
            // The search runs on past the newline, so a colon at or beyond `end` belongs to later
            // text and must not close this label.
            if (second != std::string::npos && second < end)
                labels[source.substr(start + 3, 1)] = source.substr(first + 1, second - first - 1);
        }
        start = end + 1;
    }
}

bool GLContextIsCurrent()
{
    return eglGetCurrentContext() != EGL_NO_CONTEXT;
}

// ---------------------------------------------------------------------------------------
// GLShader

GLShader& GLShader::operator=(GLShader&& o) noexcept
{
    if (this != &o) {
        // Must come before the base assignment, which overwrites id: afterwards it would delete
        // the shader just taken over and lose the old one.
        Release();
        GLBase::operator=(std::move(o));
        src = std::move(o.src);
        glShaderType = o.glShaderType;
    }
    return *this;
}

GLShader::~GLShader()
{
    Release();
}

// glDeleteShader only flags a shader that is still attached to a program, so a program already
// linked with it keeps working.
void GLShader::Release()
{
    if (id != kNoGLObject && GLContextIsCurrent())
        glDeleteShader(id);
    // Forget the name even without a context: GL recycles names, and deleting a stale one
    // later could remove another wrapper's object.
    id = kNoGLObject;
}

bool GLShader::Compiled() const
{
    if (id == kNoGLObject)
        return false;
    // Starts as GL_FALSE so that a query that writes nothing reads as "not compiled".
    GLint ok = GL_FALSE;
    glGetShaderiv(id, GL_COMPILE_STATUS, &ok);
    return ok == GL_TRUE;
}

std::string GLShader::InfoLog() const
{
    if (id == kNoGLObject)
        return std::string();
    GLint len = 0;
    glGetShaderiv(id, GL_INFO_LOG_LENGTH, &len);
    // GL counts the terminating null in this length, so 1 means an empty log.
    if (len <= 1)
        return std::string();
    std::string log(static_cast<size_t>(len), '\0');
    GLsizei written = 0;
    glGetShaderInfoLog(id, len, &written, &log[0]);
    // `written` leaves out the terminating null that the buffer had room for; a reported length of
    // 21 normally ends as 20 characters.
    log.resize(static_cast<size_t>(written));
    return log;
}

// Overwrites id, so callers release the former shader first. The compile result is not looked at
// here; Compiled and InfoLog ask GL for it when a program fails to link.
void GLShader::Compile(const std::string& source, GLenum type)
{
    glShaderType = type;
    GLuint s = glCreateShader(type);
    // glCreateShader returns 0 on failure, while the wrappers test for kNoGLObject, so the one is
    // mapped to the other.
    id = s ? s : kNoGLObject;
    if (!s)
        return;
    const GLchar* text = source.c_str();
    // With null lengths GL reads up to the terminating null. It copies the text, so `source` need
    // not outlive the call.
    glShaderSource(s, 1, &text, nullptr);
    glCompileShader(s);
}

// The text after the last of `separators` in `path` (the whole path when it has none).
// Shader messages name the file after its last '/'; PNG messages also cut at a backslash.
static std::string ShortName(const std::string& path, const char* separators = "/")
{
    const size_t slash = path.find_last_of(separators);
    // "fx/blur.frag" has its slash at 2 and gives "blur.frag"; a path that ends in a separator
    // gives empty text.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Drops the old source and shader before reading, so after a failed read HasSource is false and
// GLProgram::Create leaves its program alone. The returned text covers reading only; a compile
// error shows up when the program is linked.
std::string GLShader::LoadFromFile(const std::string& path, GLenum type, ShaderLabels* labels)
{
    src.reset();
    Release();

    std::string text;
    const bool read = ReadWholeFile(path, text, kMaxShaderBytes);
    if (read) {
        // `text` is moved from here on, so the compile and the label scan both use *src.
        src = std::make_unique<std::string>(std::move(text));
        Compile(*src, type);
    }
    if (labels) {
        // Cleared whether or not the file was read, so a failed load leaves no labels of the
        // former shader behind.
        labels->clear();
        if (read)
            CollectLabels(*src, *labels);
    }
    return read ? std::string() : ShortName(path);
}

std::string GLShader::LoadVertexShader(const std::string& path, ShaderLabels* labels)
{
    return LoadFromFile(path, GL_VERTEX_SHADER, labels);
}

std::string GLShader::LoadFragmentShader(const std::string& path, ShaderLabels* labels)
{
    return LoadFromFile(path, GL_FRAGMENT_SHADER, labels);
}

std::string GLShader::LoadFragmentShaderFromString(const std::string& source, ShaderLabels& labels)
{
    // The empty string is a marker: HasSource tests only for a non-null pointer, so the shader
    // counts as linkable although its text is not kept.
    src = std::make_unique<std::string>();
    Release();
    Compile(source, GL_FRAGMENT_SHADER);
    labels.clear();
    CollectLabels(source, labels);
    return std::string();
}

// ---------------------------------------------------------------------------------------
// GLProgram

GLProgram& GLProgram::operator=(GLProgram&& o) noexcept
{
    if (this != &o) {
        Release();
        GLBase::operator=(std::move(o));
        // Both programs point at the same shaders after a move. Neither owns them, so the pointers
        // are only good while the caller's shaders live and stay in place.
        vertexShader = o.vertexShader;
        fragmentShader = o.fragmentShader;
        infoLog = std::move(o.infoLog);
    }
    return *this;
}

GLProgram::~GLProgram()
{
    Release();
}

// A program that is in use when deleted is only flagged by GL and goes once it is no longer
// current.
void GLProgram::Release()
{
    if (id != kNoGLObject && GLContextIsCurrent())
        glDeleteProgram(id);
    id = kNoGLObject;
}

bool GLProgram::Linked() const
{
    if (id == kNoGLObject)
        return false;
    GLint ok = GL_FALSE;
    glGetProgramiv(id, GL_LINK_STATUS, &ok);
    return ok == GL_TRUE;
}

std::string GLProgram::Create(GLShader& vertex, GLShader& fragment)
{
    // Stands before Release so that a shader file that could not be read leaves the working
    // program in place. A shader that was read but did not compile passes this test, and the old
    // program is then given up.
    if (!vertex.HasSource() || !fragment.HasSource())
        return std::string();

    Release();
    vertexShader = &vertex;
    fragmentShader = &fragment;
    GLuint p = glCreateProgram();
    if (!p) {
        infoLog = "no program object could be created";
        return "Unknown Compile error";
    }
    id = p;
    // kNoGLObject is not a GL name and must not be attached. OpenGL ES 2.0 needs both stages, so
    // the link then fails and is reported below.
    if (vertex.id != kNoGLObject)
        glAttachShader(p, vertex.id);
    if (fragment.id != kNoGLObject)
        glAttachShader(p, fragment.id);
    glLinkProgram(p);
    if (Linked()) {
        infoLog.clear();
        return std::string();
    }

    GLint len = 0;
    glGetProgramiv(p, GL_INFO_LOG_LENGTH, &len);
    // Also wipes the log of an earlier failure; a length of 0 or 1 leaves it empty.
    infoLog.assign(len > 1 ? static_cast<size_t>(len) : 0, '\0');
    if (len > 1) {
        GLsizei written = 0;
        glGetProgramInfoLog(p, len, &written, &infoLog[0]);
        infoLog.resize(static_cast<size_t>(written));
    }
    // Some drivers only say that an uncompiled shader was linked; add the compiler's own
    // words so the failure is still put down to the right stage.
    if (!fragment.Compiled())
        infoLog += "\nfragment shader: " + fragment.InfoLog();
    if (!vertex.Compiled())
        infoLog += "\nvertex shader: " + vertex.InfoLog();

    // The stage is read from the log's words, including the headings added above. Fragment is
    // tested first, so a log that names both stages is reported as FRAG.
    if (infoLog.find("fragment") != std::string::npos)
        return "FRAG Compile error";
    if (infoLog.find("vertex") != std::string::npos)
        return "VERT Compile error";
    return "Unknown Compile error";
}

// ---------------------------------------------------------------------------------------
// GLTexture

GLTexture::GLTexture(GLTexture&& o) noexcept
    : GLBase(std::move(o)), width(o.width), height(o.height), isRGBA(o.isRGBA), isRGB(o.isRGB),
      framebufferId(o.framebufferId), depthRenderbufferId(o.depthRenderbufferId), withDepth(o.withDepth),
      filter(o.filter), wrap(o.wrap), reserved(o.reserved)
{
    // The base move took only the id. Without these resets both objects would hold the same
    // framebuffer and depth buffer, and both destructors would delete them.
    o.reserved = false;
    o.framebufferId = 0;
    o.depthRenderbufferId = 0;
}

GLTexture& GLTexture::operator=(GLTexture&& o) noexcept
{
    if (this != &o) {
        Release();
        GLBase::operator=(std::move(o));
        width = o.width;
        height = o.height;
        isRGBA = o.isRGBA;
        isRGB = o.isRGB;
        framebufferId = o.framebufferId;
        depthRenderbufferId = o.depthRenderbufferId;
        withDepth = o.withDepth;
        filter = o.filter;
        wrap = o.wrap;
        reserved = o.reserved;
        // Leaves the source neither made nor reserved: EnsureStorage does nothing on it and its
        // destructor has nothing to delete.
        o.reserved = false;
        o.framebufferId = 0;
        o.depthRenderbufferId = 0;
    }
    return *this;
}

GLTexture::~GLTexture()
{
    Release();
}

void GLTexture::ReleaseFramebuffer()
{
    if (GLContextIsCurrent()) {
        // Framebuffers and renderbuffers use 0 for "none", which GL does not hand out as a name;
        // only `id` uses kNoGLObject.
        if (framebufferId)
            glDeleteFramebuffers(1, &framebufferId);
        if (depthRenderbufferId)
            glDeleteRenderbuffers(1, &depthRenderbufferId);
    }
    framebufferId = 0;
    depthRenderbufferId = 0;
}

void GLTexture::Release()
{
    // Cleared here so that whatever replaces the texture starts unreserved; Reserve therefore sets
    // the flag after calling Release.
    reserved = false;
    ReleaseFramebuffer();
    if (id != kNoGLObject && GLContextIsCurrent())
        glDeleteTextures(1, &id);
    id = kNoGLObject;
}

// Shared by the three public creators. They set isRGBA and isRGB afterwards, and SetPixels and
// StorageBytes derive the pixel layout from those flags.
bool GLTexture::CreateTexture(int w, int h, GLenum format, GLenum filter, bool filterAfterImage, const void* pixels)
{
    Release();
    width = w;
    height = h;
    GLuint t = 0;
    glGenTextures(1, &t);
    id = t;
    glBindTexture(GL_TEXTURE_2D, t);
    if (!filterAfterImage) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(filter));
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(filter));
    }
    // OpenGL ES 2.0 wants the internal format equal to the pixel format, so `format` is passed
    // twice. Null `pixels` allocates storage without filling it.
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), w, h, 0, format, GL_UNSIGNED_BYTE, pixels);
    if (filterAfterImage) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(filter));
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(filter));
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    return true;
}

bool GLTexture::CreateRGBA(int w, int h, const void* pixels)
{
    CreateTexture(w, h, GL_RGBA, GL_LINEAR, false, pixels);
    isRGBA = true;
    isRGB = false;
    return true;
}

bool GLTexture::CreateRGB(int w, int h, const void* pixels)
{
    CreateTexture(w, h, GL_RGB, GL_LINEAR, false, pixels);
    isRGBA = false;
    isRGB = true;
    return true;
}

bool GLTexture::CreateGreyScale(int w, int h, const void* pixels)
{
    CreateTexture(w, h, GL_LUMINANCE, GL_NEAREST, true, pixels);
    // Both flags false is how a luminance texture is recorded.
    isRGBA = false;
    isRGB = false;
    return true;
}

// Needs a made texture in `id`. Here w and h size only the depth buffer, and must equal the
// texture's size, since OpenGL ES 2.0 wants all attachments equally large.
bool GLTexture::GenerateFrameBuffer(int w, int h, bool depth)
{
    ReleaseFramebuffer();
    glGenFramebuffers(1, &framebufferId);
    glBindFramebuffer(GL_FRAMEBUFFER, framebufferId);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, id, 0);
    if (depth) {
        glGenRenderbuffers(1, &depthRenderbufferId);
        glBindRenderbuffer(GL_RENDERBUFFER, depthRenderbufferId);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, w, h);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depthRenderbufferId);
    }
    // The check applies to the bound framebuffer, so it has to come before the unbinding below.
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    // Binds the default framebuffer, not whichever one was bound before the call.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return complete;
}

// Only records the size and flags, without creating anything in GL. The flags already describe the
// RGBA texture that EnsureStorage will make.
void GLTexture::Reserve(int w, int h)
{
    Release();
    width = w;
    height = h;
    isRGBA = true;
    isRGB = false;
    reserved = true;
}

// The order matters. CreateRGBA clears `reserved`, without which SetSampling would return before
// reaching GL, and GenerateFrameBuffer needs the new texture's id to attach.
void GLTexture::EnsureStorage()
{
    if (!reserved)
        return;
    const int w = width, h = height;
    CreateRGBA(w, h, nullptr);  // clears `reserved`
    SetSampling(filter, wrap);
    GenerateFrameBuffer(w, h, withDepth);
    // Start from black rather than undefined memory.
    glBindFramebuffer(GL_FRAMEBUFFER, framebufferId);
    // The viewport and clear values stay changed afterwards, so a caller in the middle of drawing
    // must set its own again.
    glViewport(0, 0, w, h);
    glClearColor(0, 0, 0, 1);
    glClearDepthf(1.0f);
    glClear(GL_COLOR_BUFFER_BIT | (withDepth ? GL_DEPTH_BUFFER_BIT : 0));
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// A 256 x 128 RGBA target with depth has 32768 pixels: 131072 bytes of image plus 65536 of 16-bit
// depth, 196608 in all. Widening before the multiplication keeps large sizes from overflowing int.
size_t GLTexture::StorageBytes() const
{
    if (reserved || id == kNoGLObject)
        return 0;
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    const size_t texel = isRGBA ? 4 : isRGB ? 3 : 1;
    return pixels * texel + (depthRenderbufferId ? pixels * 2 : 0);
}

void GLTexture::SetSampling(GLint newFilter, GLint newWrap)
{
    // Stored before the early return, so that a reserved texture gets these values when
    // EnsureStorage passes them back in.
    filter = newFilter;
    wrap = newWrap;
    if (reserved || id == kNoGLObject)
        return;
    glBindTexture(GL_TEXTURE_2D, id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    // Magnification accepts only GL_NEAREST or GL_LINEAR, and the same value serves both filters,
    // so `filter` must be one of these.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
    glBindTexture(GL_TEXTURE_2D, 0);
}

void GLTexture::SetPixels(const void* pixels)
{
    EnsureStorage();
    const GLenum format = isRGB ? GL_RGB : isRGBA ? GL_RGBA : GL_LUMINANCE;
    glBindTexture(GL_TEXTURE_2D, id);
    // Writes into the existing storage instead of allocating anew, so a framebuffer attached to
    // this texture stays valid.
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, format, GL_UNSIGNED_BYTE, pixels);
    glBindTexture(GL_TEXTURE_2D, 0);
}

void GLTexture::SetPixelsL(const void* pixels)
{
    EnsureStorage();
    glBindTexture(GL_TEXTURE_2D, id);
    // The width is fixed, so each row is 1280 bytes and the texture must be at least 320 wide, or
    // GL rejects the upload.
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 320, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    glBindTexture(GL_TEXTURE_2D, 0);
}

void GLTexture::SetPixelsLA(const void* pixels)
{
    EnsureStorage();
    glBindTexture(GL_TEXTURE_2D, id);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width / 2, height / 2, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, pixels);
    glBindTexture(GL_TEXTURE_2D, 0);
}

// ---------------------------------------------------------------------------------------
// PNG loading
//
// libpng reports decoding errors with longjmp, which must not cross C++ objects with
// destructors. The decoder below therefore keeps all its state in a plain record and uses
// no C++ objects; the caller turns its status into messages.

namespace {

// Broken means libpng's structures could not be set up, not that the file is bad; DecodeError and
// Truncated are for faults in the data. LoadPNG gives each failure its own words.
enum class PngStatus { Ok, Broken, DecodeError, Truncated, TooBig, BitDepth, ColorType, NoMemory };

// LoadPNG zeroes the record first, so `image` and `rows` are null until allocated and can be freed
// after any outcome.
struct PngJob {
    FILE* file;
    int maxWidth;
    int maxHeight;
    png_uint_32 width;
    png_uint_32 height;
    GLenum format;
    unsigned char* image;  // malloc'd, freed by the caller
    png_bytep* rows;       // malloc'd, freed by the caller
    char reason[96];       // libpng's message of a decoding error
};

// libpng requires an error handler that does not return, hence the jump to the setjmp in
// DecodePng. The message is copied first and cut to 95 characters if longer.
extern "C" void PngErrorFn(png_structp png, png_const_charp message)
{
    if (PngJob* job = static_cast<PngJob*>(png_get_error_ptr(png)))
        std::snprintf(job->reason, sizeof job->reason, "%s", message ? message : "");
    png_longjmp(png, 1);
}

// Replaces libpng's default handler, which prints to stderr; decoding goes on after a warning.
extern "C" void PngWarningFn(png_structp, png_const_charp) {}

PngStatus DecodePng(PngJob* job)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, job, PngErrorFn, PngWarningFn);
    if (!png)
        return PngStatus::Broken;
    png_infop info = png_create_info_struct(png);
    png_infop endInfo = info ? png_create_info_struct(png) : nullptr;
    if (!info || !endInfo) {
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        return PngStatus::Broken;
    }
    // Only `job` (memory) is written after this point; png/info/endInfo stay unchanged.
    if (setjmp(png_jmpbuf(png))) {
        // Reached only through the error handler's jump. Buffers allocated by then are still
        // recorded in `job` for the caller, so only libpng's own structures are freed.
        png_destroy_read_struct(&png, &info, &endInfo);
        // libpng says "Read Error" whether the file ends early or a read fails.
        return std::feof(job->file) ? PngStatus::Truncated : PngStatus::DecodeError;
    }

    png_init_io(png, job->file);
    // LoadPNG has already consumed the 8 signature bytes, so libpng must not look for them again.
    png_set_sig_bytes(png, 8);
    png_read_info(png, info);
    job->width = png_get_image_width(png, info);
    job->height = png_get_image_height(png, info);
    const int bitDepth = png_get_bit_depth(png, info);
    const int colorType = png_get_color_type(png, info);

    // The order of the tests picks the message: a 16-bit image that is also too large is reported
    // as TooBig. Nothing is allocated for a refused image.
    PngStatus status = PngStatus::Ok;
    if (job->height > static_cast<png_uint_32>(job->maxHeight) || job->width > static_cast<png_uint_32>(job->maxWidth))
        status = PngStatus::TooBig;
    else if (bitDepth != 8)
        status = PngStatus::BitDepth;
    else if (colorType == PNG_COLOR_TYPE_RGB)
        job->format = GL_RGB;
    else if (colorType == PNG_COLOR_TYPE_RGB_ALPHA)
        job->format = GL_RGBA;
    else
        status = PngStatus::ColorType;

    if (status == PngStatus::Ok) {
        // Has to precede png_read_update_info; png_read_image then runs all passes of an
        // interlaced file itself.
        png_set_interlace_handling(png);
        png_read_update_info(png, info);
        size_t rowBytes = png_get_rowbytes(png, info);
        // Rounds up to a multiple of 4 to match the unpack alignment LoadPNG sets. Five RGB pixels
        // take 15 bytes, and (15 + 3) with the low two bits cleared is 16.
        rowBytes = (rowBytes + 3u) & ~static_cast<size_t>(3u);
        const size_t h = job->height;
        job->image = static_cast<unsigned char*>(std::malloc(rowBytes * h + 15));
        job->rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * h));
        // One of the two may have succeeded; the caller frees both, and free accepts null.
        if (!job->image || !job->rows) {
            status = PngStatus::NoMemory;
        } else {
            // File row j lands in memory row h-1-j: bottom-up, like GL's lower-left origin.
            for (size_t j = 0; j < h; ++j)
                job->rows[j] = job->image + (h - 1 - j) * rowBytes;
            png_read_image(png, job->rows);
            png_read_end(png, endInfo);
        }
    }
    png_destroy_read_struct(&png, &info, &endInfo);
    return status;
}

uint32_t PngBigEndian32(const unsigned char* b)
{
    // Each byte is widened first, because shifting a promoted int by 24 could reach its sign bit.
    // Bytes 0, 0, 1, 44 give 256 + 44 = 300.
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}

// Reads the size from the image header that follows the signature, before libpng sees it:
// libpng refuses a header over its own limits (a million pixels a side, less on 32-bit
// machines) with an error that tells nothing of the size. The file is left where it was.
// Truncated when the file ends inside the header; Ok with `width` and `height` set when the
// first chunk is the image header; Ok with both 0 when it is not (libpng then says why).
PngStatus PeekPngSize(PngJob* job)
{
    const long start = std::ftell(job->file);
    // Holds the chunk's length, type, width and height, four bytes each, so the type is at 4 and
    // the sizes at 8 and 12.
    unsigned char head[16];
    const size_t got = std::fread(head, 1, sizeof head, job->file);
    // Must be asked before the fseek below, which clears the end-of-file flag.
    const bool ended = got < sizeof head && std::feof(job->file);
    std::fseek(job->file, start, SEEK_SET);
    if (ended)
        return PngStatus::Truncated;
    if (got == sizeof head && std::memcmp(head + 4, "IHDR", 4) == 0) {
        job->width = PngBigEndian32(head + 8);
        job->height = PngBigEndian32(head + 12);
    }
    return PngStatus::Ok;
}

}  // namespace

std::vector<std::string> GLTexture::LoadPNG(const std::string& path, int& outWidth, int& outHeight,
                                            int maxWidth, int maxHeight)
{
    const std::string shortName = ShortName(path, "/\\");
    auto fail = [&](const char* message) { return std::vector<std::string>{message, shortName}; };

    if (NotARegularFile(path))
        return fail(kNotARegularFile);
    if (!ReadableRegularFile(path, kMaxImageFileBytes))
        return fail("Cannot open:");
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return fail("Cannot open:");
    unsigned char sig[8];
    const size_t got = std::fread(sig, 1, 8, f);
    if (got != 8 || png_sig_cmp(sig, 0, 8) != 0) {
        // A read error (a folder, an unreadable device) is not the same as a short file.
        const bool readError = std::ferror(f) != 0;
        // The error flag was taken above because the stream may not be used once closed.
        std::fclose(f);
        return fail(readError ? "Cannot open:" : "Not a PNG:");
    }

    PngJob job{};
    job.file = f;
    job.maxWidth = maxWidth;
    job.maxHeight = maxHeight;
    PngStatus status = PeekPngSize(&job);
    // Sizes of 0, left when the first chunk is not the image header, pass here; DecodePng tests
    // the limits again.
    if (status == PngStatus::Ok &&
        (job.width > static_cast<png_uint_32>(maxWidth) || job.height > static_cast<png_uint_32>(maxHeight)))
        status = PngStatus::TooBig;
    if (status == PngStatus::Ok)
        status = DecodePng(&job);
    // Closed only now, since DecodePng both reads the stream and asks it for end-of-file after an
    // error.
    std::fclose(f);

    std::vector<std::string> result;
    switch (status) {
    case PngStatus::Ok:
        break;
    case PngStatus::Broken:
        result = fail("Broken PNG:");
        break;
    case PngStatus::DecodeError:
        result = {"Damaged PNG:", job.reason, shortName};
        break;
    case PngStatus::Truncated:
        result = fail("PNG cut short:");
        break;
    case PngStatus::TooBig:
        // With limits of 4096 x 4096, a 5000 x 100 image gives "Size is > than 4096x4096", "(
        // 5000x100 )" and the file name.
        result = {"Size is > than " + std::to_string(maxWidth) + "x" + std::to_string(maxHeight),
                  "( " + std::to_string(job.width) + "x" + std::to_string(job.height) + " )", shortName};
        break;
    case PngStatus::BitDepth:
        result = fail("Bitdepth not 8:");
        break;
    case PngStatus::ColorType:
        result = fail("Unknown colortype:");
        break;
    case PngStatus::NoMemory:
        result = fail("Cannot allocate:");
        break;
    }

    if (status == PngStatus::Ok) {
        outWidth = static_cast<int>(job.width);
        outHeight = static_cast<int>(job.height);
        if (id == kNoGLObject) {
            // Nothing to load into yet (or only a reservation): make the texture rather than
            // writing into a name that GL never handed out.
            reserved = false;
            GLuint t = 0;
            glGenTextures(1, &t);
            id = t;
            width = outWidth;
            height = outHeight;
            // DecodePng accepts only RGB and RGBA, so the two flags are opposites here.
            isRGBA = job.format == GL_RGBA;
            isRGB = !isRGBA;
        }
        glBindTexture(GL_TEXTURE_2D, id);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        // Specifies the image anew rather than updating a region, because its size and format may
        // differ from what the texture held.
        glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(job.format), outWidth, outHeight, 0, job.format,
                     GL_UNSIGNED_BYTE, job.image);
        // GL's default minification filter needs mipmaps, which are not made here; without this a
        // new texture would be incomplete and sample as black.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    }
    // Reached with every status. GL has copied the pixels by now, and buffers that were not
    // allocated are null.
    std::free(job.image);
    std::free(job.rows);
    return result;
}
