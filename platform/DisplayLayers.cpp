/*
 * Chooses the display backend, by the platform at run time and by the display library at build
 * time, and hands it to the caller as its owner.
 */
#include "platform/DisplayLayers.h"

#include "platform/Log.h"
#include "platform/Platform.h"
#include "platform/sim/SimDisplayLayers.h"

#ifdef LUMAGEN_HAVE_BCM_HOST
#include "platform/pi/VideoCoreDisplayLayers.h"
#endif

std::unique_ptr<DisplayLayers> MakeDisplayLayers(uint32_t outputWidth, uint32_t outputHeight)
{
    if (!PLATFORM().IsSim()) {
#ifdef LUMAGEN_HAVE_BCM_HOST
        return std::make_unique<VideoCoreDisplayLayers>();
#else
        // Static, so repeated calls log the warning once.
        static bool said = false;
        if (!said) {
            said = true;
            LogWarning("this is a simulator build without the Pi's display library: the output stays offscreen");
        }
#endif
    }
    return std::make_unique<SimDisplayLayers>(outputWidth, outputHeight);
}
