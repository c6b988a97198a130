// The spectrum node "FREQ": hands the audio analysis to its fragment shader as two small
// data textures and sets how fast the analysis's peak holds fall.
//
// Texture 1 (10 x 6, nearest, on "tex"): texel (x, y) = the hardware layer's fft_buffer[10y + x]
// (row 0 the bars, 1 their peak holds, 2 the low/middle/high band maxima, 3 the band holds,
// 4 the smoothed bands, 5 zero). Texture 2 (720 x 2, linear, on "tex2"): row 0 the level of
// each bin in the latest block, row 1 the same smoothed (fft_buffer2[x], fft_buffer2[720 + x]).
// Each value v is packed as u = trunc(v x 65535) into red (u mod 256) and green (u div 256);
// blue and alpha are 0. A shader reads v = (red + 256 green) / 65535 from the byte values.
// A value outside 0..1 is clamped first (NaN: 0), so a loud value never reads quiet.
//
// Every rendered frame: "Decay" (float parameter 3, clamped to 0..1) sets the peak-hold fall
// speed to Decay / 25 + 0.001; the results are copied under wiringPi lock 1 unless the frame
// is drawn for the preview's audio mode (then the last copy is shown again); both textures
// are uploaded. Nothing is allocated after construction.
//
// Threads: Render on the main thread; the audio thread writes the results under lock 1 and
// reads `speed` (an atomic).
#pragma once

#include "graph/MediaNode.h"

#include <array>
#include <cstdint>

class FFTNode : public MediaNode {
public:
    static constexpr int kDecay = 3;  // the float parameter "Decay"

    std::array<uint32_t, 60> fft_buffer{};
    std::array<uint32_t, 1440> fft_buffer2{};

    FFTNode(const std::string& name, NodeMaster* master);

    void Render() override;

    // The packed value of v: trunc(clamp(v, 0, 1) x 65535), NaN as 0.
    static uint32_t Pack(double v);
    // The peak-hold fall speed for a "Decay" value.
    static float SpeedOf(float decay);

protected:
    void BindTextures() override;

private:
    void CopyResults();
    void UploadTextures();
};
