#include "graph/IdleTrace.h"

#include <algorithm>
#include <cmath>

float IdleTrace::Weight(const float* xyzw, int count)
{
    float extent = 0.0f;
    for (int i = 0; i < count; ++i)
        extent = std::max({extent, std::fabs(xyzw[4 * i] - 0.5f), std::fabs(xyzw[4 * i + 1] - 0.5f)});
    return std::clamp(1.0f - extent / kFadeExtent, 0.0f, 1.0f);
}

void IdleTrace::Add(float* xyzw, int count, float t, float weight, float size)
{
    if (weight <= 0.0f || count <= 0)
        return;
    constexpr float kTau = 6.28318531f;
    // Frequencies 3:2 with phases drifting at different speeds: the figure keeps changing
    // shape as well as turning, and stays inside the middle 60 % of the picture.
    const float px = t * 0.9f, py = t * 0.55f, turn = t * 0.3f;
    const float c = std::cos(turn), s = std::sin(turn);
    for (int i = 0; i < count; ++i) {
        const float a = kTau * static_cast<float>(i) / static_cast<float>(count);
        const float x = 0.2f * size * std::sin(3.0f * a + px);
        const float y = 0.2f * size * std::sin(2.0f * a + py);
        xyzw[4 * i] += weight * (c * x - s * y);
        xyzw[4 * i + 1] += weight * (s * x + c * y);
    }
}
