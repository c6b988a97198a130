// One preset slot of a performance: the preset's whole document (kept in memory while the
// performance is open; loading a preset applies this document, never the file), its file stem
// ("" marks an empty slot), its display tags and its 72 x 48 thumbnail.
//
// Records are shared-owned: the performance's slot list holds them under its slot lock, and a
// reader (the main thread applying a preset, the display thread drawing the grid) takes its own
// reference under that lock and uses the record after releasing it. A record is never changed
// once it is in a slot; saving makes a new record and swaps it in.
#pragma once

#include "core/XMLParser.h"

#include <array>
#include <cstdint>
#include <string>

class Preset {
public:
    static constexpr int kThumbWidth = 72;
    static constexpr int kThumbHeight = 48;
    static constexpr int kThumbBytes = kThumbWidth * kThumbHeight * 4;  // 13,824: RGBA, top row first

    XMLParser XML;
    std::string name;
    std::string specialType;
    std::array<uint8_t, kThumbBytes> img{};

    Preset() = default;
    Preset(const Preset&) = delete;
    Preset& operator=(const Preset&) = delete;

    // Appends the display tags of the document's node records to `specialType` ("V", "A" once,
    // "XY", "I", "T", "C", joined by "+"); computed on fresh records only.
    void extractSpecialTypeForDisplay();
};
