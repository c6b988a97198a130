#include "hardware/EncoderDecoder.h"

// Indexed by the last two states (old << 2 | new): +1 or -1 for a valid quarter step, 0 for
// no change or a skipped state.
const int8_t EncoderDecoder::encoder_states[16] = {0, 1, -1, 0, -1, 0, 0, 1, 1, 0, 0, -1, 0, -1, 1, 0};

int EncoderDecoder::Step(int pin1, int pin2)
{
    enc0CurrentState = static_cast<uint8_t>(((pin2 & 1) << 1) | (pin1 & 1));
    enc0Transition = static_cast<uint8_t>((enc0Transition << 2) | enc0CurrentState);
    enc0Ctr = static_cast<int8_t>(enc0Ctr + encoder_states[enc0Transition & 0x0F]);
    int detent = 0;
    if (enc0Ctr <= -2)
        detent = -1;
    else if (enc0Ctr >= 2)
        detent = 1;
    if (detent != 0)
        enc0Ctr = 0;
    return detent;
}

void EncoderDecoder::Reset()
{
    enc0CurrentState = 0;
    enc0Transition = 0;
    enc0Ctr = 0;
}
