/*
 * Encodes raw pixels into PNG bytes in memory, describing input and output to lodepng with the
 * same colour type and depth, so the samples are stored as the test gave them.
 */
#include "PngFiles.h"

#include <gtest/gtest.h>

std::vector<unsigned char> EncodePNG(const std::vector<unsigned char>& raw, unsigned w, unsigned h,
                                     LodePNGColorType type, unsigned depth, bool interlaced,
                                     const std::vector<RGBA>& palette)
{
    lodepng::State st;
    st.encoder.auto_convert = 0;
    st.info_raw.colortype = type;
    st.info_raw.bitdepth = depth;
    st.info_png.color.colortype = type;
    st.info_png.color.bitdepth = depth;
    st.info_png.interlace_method = interlaced ? 1 : 0;
    // Both colour modes get the palette: lodepng compares palettes too, and passes the indices
    // through unconverted only when the modes match.
    for (const RGBA& c : palette) {
        lodepng_palette_add(&st.info_raw, c[0], c[1], c[2], c[3]);
        lodepng_palette_add(&st.info_png.color, c[0], c[1], c[2], c[3]);
    }
    std::vector<unsigned char> png;
    const unsigned err = lodepng::encode(png, raw, w, h, st);
    EXPECT_EQ(err, 0u) << lodepng_error_text(err);
    return png;
}
