// Which texts of a menu frame run into each other: two texts touch when their boxes (advance
// width across, cut to the clip a scrolling name is drawn in, the font's ascent and descent down) overlap, or stand side by side on the same
// lines closer than half the font size (nearly a blank's width: nearer, two labels read as one).
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "ui/CairoDraw.h"

// "a" / "b" for each pair of texts that touch.
inline std::vector<std::string> TouchingTexts(const std::vector<DrawnText>& texts)
{
    std::vector<std::string> pairs;
    for (size_t i = 0; i < texts.size(); ++i)
        for (size_t j = i + 1; j < texts.size(); ++j) {
            const DrawnText& a = texts[i];
            const DrawnText& b = texts[j];
            if (a.text.empty() || b.text.empty())
                continue;
            const double gap = 0.5 * std::max(a.size, b.size);
            const bool across = a.left < b.right + gap && b.left < a.right + gap;
            const bool down = a.y - 0.75 * a.size < b.y + 0.2 * b.size && b.y - 0.75 * b.size < a.y + 0.2 * a.size;
            if (across && down)
                pairs.push_back(a.text + " / " + b.text);
        }
    return pairs;
}
