// Collects the modulation warnings of a test instead of queueing them to the menu, for as
// long as the object lives.
#pragma once

#include "modulation/ModMatrix.h"

#include <string>
#include <vector>

struct WarningCapture {
    std::vector<std::vector<std::string>> warnings;

    WarningCapture()
    {
        SetModWarningSink([this](const std::vector<std::string>& l) { warnings.push_back(l); });
    }
    ~WarningCapture() { SetModWarningSink(nullptr); }
    WarningCapture(const WarningCapture&) = delete;
    WarningCapture& operator=(const WarningCapture&) = delete;
};
