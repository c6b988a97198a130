#include "platform/PngFile.h"

#include "platform/CardWriteGate.h"
#include "platform/Files.h"
#include "platform/Log.h"

#include <filesystem>
#include <png.h>
#include <vector>

// Encoded with libpng's simplified interface: the program reads PNG files through libpng
// already, and the instrument's image has it, so writing them needs no other library there.
bool WritePngFile(const std::string& path, const unsigned char* pixels, unsigned width, unsigned height, int channels,
                  bool bottomUp, bool* refused, bool* taken)
{
    if (refused)
        *refused = false;
    if (taken)
        *taken = false;
    if (!pixels || width == 0 || height == 0 || (channels != 3 && channels != 4)) {
        LogWarning("cannot write %s: no image", path.c_str());
        return false;
    }
    // A write the card gate holds back is named by the gate alone; "cannot write" below is for
    // a write that failed.
    if (!CardWriteGate::Pass(path)) {
        if (refused)
            *refused = true;
        return false;
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = channels == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    // A negative stride tells libpng the rows run bottom first.
    const png_int_32 row = static_cast<png_int_32>(width) * channels;
    const png_int_32 stride = bottomUp ? -row : row;
    png_alloc_size_t size = 0;
    std::vector<unsigned char> png;
    // The first call only measures, the second writes into a buffer of that size.
    bool encoded = png_image_write_to_memory(&image, nullptr, &size, 0, pixels, stride, nullptr) != 0;
    if (encoded) {
        png.resize(size);
        encoded = png_image_write_to_memory(&image, png.data(), &size, 0, pixels, stride, nullptr) != 0;
    }
    if (!encoded) {
        LogWarning("cannot encode %s: %s", path.c_str(), image.message);
        png_image_free(&image);
        return false;
    }
    png.resize(size);
    // No folder on a card the program may not change (it may have changed during the
    // encoding): the write below is refused then, and named.
    if (CardWriteGate::Refusal(path).empty())
        MakeFolders(std::filesystem::path(path).parent_path().string());
    bool held = false, there = false;
    const std::string data(png.begin(), png.end());
    const bool written = taken ? WriteNewFileAtomic(path, data, &there, &held) : WriteFileAtomic(path, data, &held);
    if (!written) {
        if (refused)
            *refused = held;
        if (taken)
            *taken = there;
        if (!held && !there)
            LogWarning("cannot write %s", path.c_str());
        return false;
    }
    return true;
}
