// PNG files for the image tests: exactly the colour type and bit depth asked for (lodepng's
// automatic conversion off), so a test can hand the loader each kind it must take or refuse.
#pragma once

#include <lodepng.h>

#include <vector>

#include "GLContext.h"

// PNG bytes of `raw` (w x h pixels of `type` at `depth` bits), Adam7-interlaced when asked,
// with `palette` for a palette image. A failed encoding fails the calling test.
std::vector<unsigned char> EncodePNG(const std::vector<unsigned char>& raw, unsigned w, unsigned h,
                                     LodePNGColorType type, unsigned depth, bool interlaced = false,
                                     const std::vector<RGBA>& palette = {});
