// The figure the XY nodes draw while the audio input is quiet. Silence puts every stereo
// sample on the middle, so an XY trace of it is one still dot and its node sets look dead
// until sound comes; instead a slowly turning Lissajous figure is added to the samples,
// fully for silence and less as the signal grows, so sound takes over the picture.
// Coordinates are those of the capture's XY block: 0..1 on each axis, 0.5 at rest.
#pragma once

class IdleTrace {
public:
    // The largest distance from the middle, on either axis, at which the figure has gone.
    static constexpr float kFadeExtent = 0.08f;
    // How much of the figure to add to a block of `count` (x, y, z, w) samples: 1 for
    // silence, falling to 0 as the samples reach kFadeExtent from the middle.
    static float Weight(const float* xyzw, int count);
    // Adds the figure at time `t` (seconds of the node's clock), scaled by `weight`, to the
    // x and y of each sample. `size` enlarges the figure for a node that shows only a part
    // of the plane (at most 1.7, so the figure stays inside it).
    static void Add(float* xyzw, int count, float t, float weight, float size = 1.0f);
};
