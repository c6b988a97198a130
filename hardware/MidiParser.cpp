#include "hardware/MidiParser.h"

#include "core/EventSystem.h"
#include "core/MenuState.h"

void ParseMidiInput(EventSystem& events, const uint8_t* bytes, int count)
{
    const int noteChannel = events.SettingInt("MIDIG");
    const int ccChannel = events.SettingInt("MIDIC");
    int p = 0;
    while (p < count) {
        const uint8_t status = bytes[p] & 0xF0;
        const int channel = (bytes[p] & 0x0F) + 1;
        const bool known = status == 0x90 || status == 0x80 || status == 0xB0;
        if (!known || p + 2 >= count) {
            ++p;  // another status, a data byte, or a message cut off at the end of the read
            continue;
        }
        const uint8_t d1 = bytes[p + 1];
        const uint8_t d2 = bytes[p + 2];
        if (status == 0x90 || status == 0x80) {
            midiEvent e;
            e.type = 9;
            e.channel = static_cast<uint8_t>(channel);
            e.data1 = d1;
            e.data2 = status == 0x90 ? d2 : 0;
            events.PutMidiEvent(e);
            if (noteChannel == 0 || noteChannel == channel) {
                events.SetDisplayText(events.midiNoteDispCnt, events.midiLastNoteText, MenuState::GenMidiNoteName(d1));
                events.SetNoteStatus(d1, status == 0x90 ? 1 : 0);
            }
        } else if (ccChannel == 0 || ccChannel == channel) {
            events.SetCCValue(d1, d2);
        }
        // The following data byte is passed over as a non-status byte.
        p += 2;
    }
}
