// Decides, pass by pass, whether the menu's frame pump draws a frame. Drawing, converting and
// handing a frame to the LCD costs a few milliseconds of the display thread; doing it for a
// picture that did not change keeps a core busy for nothing. A frame is drawn when the page
// changed, a key, the encoder or another deferred call ran, a new preview arrived for a page
// that shows it, something on the screen moves by itself (a message, a question's answer
// pending, the please-wait squares, the macro overlay, the clip loader, the motion strip), or
// the refresh interval passed, which keeps the live readouts (levels, clocks, counters)
// current.
//
// Threads: display thread only.
#pragma once

#include <chrono>
#include <string>

class FramePacer {
public:
    using Clock = std::chrono::system_clock;
    // The longest time a shown frame stays without a redraw.
    static constexpr std::chrono::milliseconds kRefresh{200};

    struct Pass {
        std::string page;
        bool freshPreview = false;  // the main loop read back a new preview
        bool input = false;         // the encoder moved or deferred calls ran
        bool moving = false;        // something on the screen changes by itself
    };

    // True when this pass should draw; the pass then counts as the last drawn one.
    bool Wanted(const Pass& pass, Clock::time_point now);
    // When the shown frame is due for its refresh.
    Clock::time_point NextRefresh() const { return lastDrawn + kRefresh; }
    // Whether the page copies the preview image into its frame.
    static bool ShowsPreview(const std::string& page);

private:
    bool drawnOnce = false;
    std::string lastPage;
    Clock::time_point lastDrawn{};
};
