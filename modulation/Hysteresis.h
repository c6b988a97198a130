// Turns a slowly or noisily moving value into a whole number that changes only when the
// input has moved clearly away from the held number (a dead band of +-range around it).
#pragma once

class Hysteresis {
public:
    float range = 0.0f;
    float step = 1.0f;
    int value = 0;

    Hysteresis(int step, int startValue, float range);

    // The held value after input x (x * step compared against value +- range).
    int NewValue(float x);
};
