// MIDI input bytes to events: one read of the MIDI poll at a time.
#pragma once

#include <cstdint>

class EventSystem;

// One read of the MIDI poll: parses whole 3-byte note-on, note-off and control-change
// messages (no running status, nothing kept between reads: a message cut by the end of a read
// is skipped byte by byte) into the event system's MIDI ring and received-CC table, with the
// MIDIG display/held-note filter and the MIDIC CC filter. Runs on the polling thread.
void ParseMidiInput(EventSystem& events, const uint8_t* bytes, int count);
