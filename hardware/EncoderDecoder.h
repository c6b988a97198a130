// Quadrature decoding of the panel's rotary encoder from the levels of its two pins.
//
// Thread: one reader (the checkCV worker) owns an instance; nothing here is shared. What a
// detent means for the menu (its enc0Position) is left to the caller.
#pragma once

#include <cstdint>

class EncoderDecoder {
public:
    // One step with the levels of pin 1 (phase A) and pin 2 (phase B). Returns the detent
    // completed by this step: -1, 0 or 1 (a detent is two quarter steps the same way).
    int Step(int pin1, int pin2);
    void Reset();

private:
    static const int8_t encoder_states[16];
    uint8_t enc0CurrentState = 0;
    uint8_t enc0Transition = 0;
    int8_t enc0Ctr = 0;
};
