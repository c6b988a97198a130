// The cursor of a scrolling list page: the selected row and the first row its window of
// `rows` rows shows.
//
// Display thread (the encoder handlers).
#pragma once

#include <algorithm>

// To the next of `count` rows while there is one, the window following it.
inline void ListCursorDown(int& selection, int& offset, int count, int rows)
{
    if (selection < count - 1) {
        ++selection;
        while (selection > offset + rows - 1)
            ++offset;
    }
}

// To the row before; on the first row the window scrolls one row back instead, so a window
// left scrolled past the top shows its first rows again.
inline void ListCursorUp(int& selection, int& offset)
{
    if (selection > 0) {
        --selection;
        offset = std::min(offset, selection);
    } else if (offset > 0) {
        --offset;
    }
}
