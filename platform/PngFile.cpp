#include "platform/PngFile.h"

#include "platform/CardWriteGate.h"
#include "platform/Files.h"
#include "platform/Log.h"

#include <cstring>
#include <filesystem>
#include <lodepng.h>
#include <vector>

bool WritePngFile(const std::string& path, const unsigned char* pixels, unsigned width, unsigned height, int channels,
                  bool bottomUp)
{
    if (!pixels || width == 0 || height == 0 || (channels != 3 && channels != 4)) {
        LogWarning("cannot write %s: no image", path.c_str());
        return false;
    }
    const size_t row = static_cast<size_t>(width) * static_cast<size_t>(channels);
    const unsigned char* src = pixels;
    std::vector<unsigned char> flipped;
    if (bottomUp) {
        flipped.resize(row * height);
        for (unsigned y = 0; y < height; ++y)
            std::memcpy(&flipped[y * row], pixels + static_cast<size_t>(height - 1 - y) * row, row);
        src = flipped.data();
    }
    std::vector<unsigned char> png;
    const unsigned err = lodepng::encode(png, src, width, height, channels == 4 ? LCT_RGBA : LCT_RGB, 8);
    if (err) {
        LogWarning("cannot encode %s: %s", path.c_str(), lodepng_error_text(err));
        return false;
    }
    std::error_code ec;
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    // No folder on a card the program may not change: the write below is refused and named.
    if (!parent.empty() && CardWriteGate::Refusal(path).empty())
        std::filesystem::create_directories(parent, ec);
    if (!WriteFileAtomic(path, std::string(png.begin(), png.end()))) {
        LogWarning("cannot write %s", path.c_str());
        return false;
    }
    return true;
}
