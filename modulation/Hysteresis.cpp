#include "modulation/Hysteresis.h"

#include <cmath>

Hysteresis::Hysteresis(int stepIn, int startValue, float rangeIn)
    : range(rangeIn), step(static_cast<float>(stepIn)), value(startValue)
{
}

int Hysteresis::NewValue(float x)
{
    const float y = x * step;
    if (y > static_cast<float>(value) + range || y < static_cast<float>(value) - range) {
        // Truncate toward zero; inputs beyond the int range (or not a number) keep the value.
        if (std::isfinite(y) && std::fabs(y) < 2147483520.0f)
            value = static_cast<int>(y);
    }
    return value;
}
