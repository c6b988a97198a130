#include "ui/FramePacer.h"

bool FramePacer::ShowsPreview(const std::string& page)
{
    return page == "MAIN" || page == "NODESET" || page.compare(0, 4, "FILE") == 0;
}

bool FramePacer::Wanted(const Pass& pass, Clock::time_point now)
{
    const bool wanted = !drawnOnce || pass.page != lastPage || pass.input || pass.moving ||
                        (pass.freshPreview && ShowsPreview(pass.page)) || now >= NextRefresh() ||
                        now < lastDrawn;  // the clock was set back: never wait for it to catch up
    if (wanted) {
        drawnOnce = true;
        lastPage = pass.page;
        lastDrawn = now;
    }
    return wanted;
}
