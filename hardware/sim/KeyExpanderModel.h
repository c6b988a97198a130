// Simulated key-matrix expander on the panel's I2C bus (address 0x34).
//
// It keeps the registers written to it and a set of physically held keys. Reading the input
// register 0x14 answers the row lines of the columns currently strobed low in the column
// registers 0x18 (bits 0..3, 7 = columns 0..3, 7) and 0x19 (bits 0, 1 = columns 8, 9): a held
// key of a strobed column pulls its row bit low (row r is bit r; key = column + 10*row + 1).
// Bit 5 of 0x14 is the extra key 102. Register 0x15 carries the expander gates: keys
// 109, 110, 111 pull bits 4, 5, 6 low. The encoder's push (127) is wired to a GPIO pin, not
// to the expander, but its changes wait in the same list as the keys' (Held answers it for
// the pin), so a script's push and key changes reach the scan in the order they were made.
//
// A key change waits for the next scan: changes are applied when a scan begins (the first
// column strobe), each key changing at most once a scan, so every press and every release
// is read by one whole scan however short it was, in the order it was made. A press and its
// release within one frame are therefore seen exactly once, on a loaded machine too.
//
// Bus calls run under the model's mutex (the I2C stand-in takes it); Press/Release take it
// too, so sim actions and the scanning thread never race.
#pragma once

#include "platform/sim/SimDevices.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <set>
#include <utility>
#include <vector>

class KeyExpanderModel : public I2CModel {
public:
    static constexpr int kEncoderPush = 127;  // KEY_ENCODER_PUSH of the panel
    uint8_t regs[256] = {};
    std::set<int> held;
    // The register writes, in order (under the mutex); the first kMaxRecordedWrites are kept.
    static constexpr size_t kMaxRecordedWrites = 65536;
    std::vector<std::pair<uint8_t, uint8_t>> writes;
    // Every register read, counted (under the mutex).
    long reads = 0;

    int ReadByteData(uint8_t reg) override;
    int WriteByteData(uint8_t reg, uint8_t value) override;

    // Physical key changes (take the mutex). False for a key number the panel does not have.
    bool Press(int key);
    bool Release(int key);
    static bool IsPanelKey(int key);
    // Whether a key is held as the scans now see it.
    bool Held(int key);
    // The ticket of the last change made; WaitSeen returns once a whole scan has read that
    // change (true), or at `deadline` (false).
    uint64_t LastTicket();
    bool WaitSeen(uint64_t ticket, std::chrono::steady_clock::time_point deadline);

    std::vector<std::pair<uint8_t, uint8_t>> Writes();

private:
    struct Change {
        int key;
        bool down;
        uint64_t ticket;
    };
    std::deque<Change> pending;  // made, not yet shown to a scan
    uint64_t lastTicket = 0;     // the last change made
    uint64_t shownTicket = 0;    // the last change shown, from the start of the current scan on
    uint64_t seenTicket = 0;     // the last change a whole scan has read
    std::condition_variable seen;

    bool Submit(int key, bool down);
    // A scan begins: the one before it has read what it was shown; the next changes are shown.
    void BeginScan();
};
