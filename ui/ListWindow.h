// The scrolling window of a list page: up to `rows` rows of 15 px from y 44, a band behind
// the selected row, and the slider at the right edge.
//
// Display thread, inside the frame pump's drawing.
#pragma once

#include "ui/CairoDraw.h"

struct ListWindow {
    int offset = 0;      // the first row shown
    int selection = -1;  // the row drawn over the band
    int count = 0;       // rows in the list
    int rows = 10;       // rows the window shows
    int bandX = 5;
    int bandW = 300;

    // Draws each shown row with draw(index, y, selected), its band first, then the slider.
    template <typename DrawRow>
    void Draw(CairoDraw& d, DrawRow draw) const
    {
        for (int k = 0; k < rows && offset + k < count; ++k) {
            const int i = offset + k;
            const int y = 44 + 15 * k;
            const bool selected = i == selection;
            if (selected) {
                d.SetColor(0, 0.3f, 0.3f, 1);
                d.FillRect(bandX, y - 12, bandW, 15);
            }
            draw(i, y, selected);
        }
        d.DrawSlider(308, 30, 155, offset, count, rows, 0);
    }
};
