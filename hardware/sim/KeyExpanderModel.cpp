/*
 * Plays the panel's key matrix to the scanning code. Press and Release only queue numbered
 * changes; the write that strobes column 0 starts a scan and moves queued changes into the held
 * set, from which register reads compute the row bits. The next scan start marks those changes as
 * seen and wakes WaitSeen.
 */
#include "hardware/sim/KeyExpanderModel.h"

namespace {

// Column strobed low in the column registers, or -1.
bool ColumnStrobed(const uint8_t* regs, int column)
{
    // Strobes are active low. Columns 8 and 9 use bits 0 and 1 of register 0x19.
    if (column >= 0 && column <= 3)
        return (regs[0x18] & (1 << column)) == 0;
    if (column == 7)
        return (regs[0x18] & 0x80) == 0;
    if (column == 8 || column == 9)
        return (regs[0x19] & (1 << (column - 8))) == 0;
    return false;
}

} // namespace

bool KeyExpanderModel::IsPanelKey(int key)
{
    if (key == 102 || (key >= 109 && key <= 111) || key == kEncoderPush)
        return true;
    if (key < 1 || key > 50)
        return false;
    // Columns 4 to 6 carry no keys: key 15 (column 4) is refused, key 18 (column 7) accepted.
    const int column = (key - 1) % 10;
    return column <= 3 || column >= 7;
}

int KeyExpanderModel::ReadByteData(uint8_t reg)
{
    ++reads;
    if (reg == 0x14) {
        int value = 0xFF;
        for (int key : held) {
            if (key == 102) {
                value &= ~(1 << 5);
                continue;
            }
            if (key < 1 || key > 50)
                continue;
            const int column = (key - 1) % 10;
            const int row = (key - 1) / 10;
            // Key 23 is column 2, row 2, so while column 2 is strobed it turns 0xFF into 0xFB.
            if (ColumnStrobed(regs, column))
                value &= ~(1 << row);
        }
        return value;
    }
    if (reg == 0x15) {
        int value = 0xFF;
        for (int i = 0; i < 3; ++i)
            if (held.count(109 + i))
                value &= ~(1 << (4 + i));
        return value;
    }
    return regs[reg];
}

int KeyExpanderModel::WriteByteData(uint8_t reg, uint8_t value)
{
    // The panel scan strobes column 0 first.
    if (reg == 0x18 && value == 0xFE)
        BeginScan();
    regs[reg] = value;
    if (writes.size() < kMaxRecordedWrites)
        writes.emplace_back(reg, value);
    return 0;
}

void KeyExpanderModel::BeginScan()
{
    // Must come before the loop below moves shownTicket on, because only the previous scan is
    // complete.
    if (seenTicket != shownTicket) {
        seenTicket = shownTicket;
        seen.notify_all();
    }
    // A key changes at most once a scan, or the scan would miss the change in between; keys
    // changed together are read together, in the scan's order, as on the panel.
    std::set<int> changed;
    // Stops at the first repeated key, and everything behind it waits too, which keeps tickets in
    // order. A quick press and release with tickets 1 and 2 are shown in two successive scans, and
    // ticket 2 counts as seen when a third begins.
    while (!pending.empty() && !changed.count(pending.front().key)) {
        const Change c = pending.front();
        pending.pop_front();
        changed.insert(c.key);
        if (c.down)
            held.insert(c.key);
        else
            held.erase(c.key);
        shownTicket = c.ticket;
    }
}

bool KeyExpanderModel::Submit(int key, bool down)
{
    if (!IsPanelKey(key))
        return false;
    std::lock_guard<std::mutex> lock(mutex);
    // Numbered under the lock, so ticket order is queue order.
    pending.push_back({key, down, ++lastTicket});
    return true;
}

bool KeyExpanderModel::Press(int key)
{
    return Submit(key, true);
}

bool KeyExpanderModel::Release(int key)
{
    return Submit(key, false);
}

bool KeyExpanderModel::Held(int key)
{
    std::lock_guard<std::mutex> lock(mutex);
    return held.count(key) != 0;
}

uint64_t KeyExpanderModel::LastTicket()
{
    std::lock_guard<std::mutex> lock(mutex);
    return lastTicket;
}

bool KeyExpanderModel::WaitSeen(uint64_t ticket, std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock<std::mutex> lock(mutex);
    // The wait releases the mutex, letting the scan's bus calls proceed.
    return seen.wait_until(lock, deadline, [&] { return seenTicket >= ticket; });
}

std::vector<std::pair<uint8_t, uint8_t>> KeyExpanderModel::Writes()
{
    std::lock_guard<std::mutex> lock(mutex);
    return writes;
}
