/*
 * Puts a background and a window layer on the VideoCore display, or only notes token handles and a
 * preset size when simulating. The constructor settles which of the two applies, and the later
 * calls branch on that. AddWindowLayer scales to the size QueryDisplaySize stored, so the query
 * has to run first. An empty string reports success.
 */
#include "platform/DisplayStandIn.h"

#include <cstdlib>
#include <cstring>

#ifdef LUMAGEN_HAVE_BCM_HOST
#include <bcm_host.h>

namespace {
// The native window handed to EGL: it must outlive the surface, so it lives here.
EGL_DISPMANX_WINDOW_T g_nativeWindow;
DISPMANX_DISPLAY_HANDLE_T g_display = 0;
}  // namespace
#endif

DisplayStandIn::DisplayStandIn()
{
#ifdef LUMAGEN_HAVE_BCM_HOST
    const char* kind = std::getenv("LUMAGEN_PLATFORM");
    // With the variable unset the real display is used; only the exact text sim selects simulation
    // in this build.
    sim = kind && std::strcmp(kind, "sim") == 0;
#else
    sim = true;
#endif
}

std::string DisplayStandIn::Init()
{
#ifdef LUMAGEN_HAVE_BCM_HOST
    // The VideoCore calls in the other methods need the host library set up, so Init comes before
    // them.
    if (!sim)
        bcm_host_init();
#endif
    return std::string();
}

std::string DisplayStandIn::AddBackgroundLayer()
{
#ifdef LUMAGEN_HAVE_BCM_HOST
    if (!sim) {
        g_display = vc_dispmanx_display_open(0);
        if (!g_display)
            return "display: cannot open display 0";
        DISPMANX_MODEINFO_T info;
        if (vc_dispmanx_display_get_info(g_display, &info) != 0)
            return "display: cannot read the display's mode";

        // The create call wants an address for an image handle; the value it stores is not used
        // afterwards.
        uint32_t imagePtr = 0;
        DISPMANX_RESOURCE_HANDLE_T resource = vc_dispmanx_resource_create(VC_IMAGE_RGBA32, 1, 1, &imagePtr);
        if (!resource)
            return "display: cannot create the background resource";
        VC_RECT_T rect;
        vc_dispmanx_rect_set(&rect, 0, 0, 1, 1);
        uint32_t black = 0;
        if (vc_dispmanx_resource_write_data(resource, VC_IMAGE_RGBA32, 4, &black, &rect) != 0)
            return "display: cannot write the background resource";

        DISPMANX_UPDATE_HANDLE_T update = vc_dispmanx_update_start(0);
        if (!update)
            return "display: cannot start a display update";
        VC_RECT_T dst;
        // dispmanx takes an all-zero destination as the whole display, so the size need not be
        // known yet.
        vc_dispmanx_rect_set(&dst, 0, 0, 0, 0);
        VC_RECT_T src;
        vc_dispmanx_rect_set(&src, 0, 0, 1, 1);
        // The pixel's four bytes are all zero, its alpha included; the fixed alpha of 255 replaces
        // that and makes the layer opaque.
        VC_DISPMANX_ALPHA_T alpha = {DISPMANX_FLAGS_ALPHA_FIXED_ALL_PIXELS, 255, 0};
        DISPMANX_ELEMENT_HANDLE_T element = vc_dispmanx_element_add(update, g_display, 1, &dst, resource, &src,
                                                                     DISPMANX_PROTECTION_NONE, &alpha, nullptr,
                                                                     DISPMANX_NO_ROTATE);
        if (!element)
            return "display: cannot add the background layer";
        if (vc_dispmanx_update_submit_sync(update) != 0)
            return "display: cannot show the background layer";
        backgroundElement = element;
        return std::string();
    }
#endif
    // The pbuffer starts cleared to black: nothing lies under the output.
    backgroundElement = 1;
    return std::string();
}

std::string DisplayStandIn::QueryDisplaySize()
{
#ifdef LUMAGEN_HAVE_BCM_HOST
    if (!sim) {
        uint32_t w = 0, h = 0;
        if (graphics_get_display_size(0, &w, &h) < 0)
            return "display: cannot read the display size";
        displayWidth = w;
        displayHeight = h;
        return std::string();
    }
#endif
    // Both stay 0 until SetSimDisplaySize has been called.
    displayWidth = simWidth_;
    displayHeight = simHeight_;
    return std::string();
}

std::string DisplayStandIn::AddWindowLayer(uint32_t srcW, uint32_t srcH)
{
#ifdef LUMAGEN_HAVE_BCM_HOST
    if (!sim) {
        VC_RECT_T dst;
        vc_dispmanx_rect_set(&dst, 0, 0, displayWidth, displayHeight);
        VC_RECT_T src;
        // The window's source size is in 16.16 fixed point, so a width of 720 is passed as 720 <<
        // 16 = 47185920, while the destination is in whole pixels.
        vc_dispmanx_rect_set(&src, 0, 0, srcW << 16, srcH << 16);
        DISPMANX_DISPLAY_HANDLE_T display = vc_dispmanx_display_open(0);
        DISPMANX_UPDATE_HANDLE_T update = vc_dispmanx_update_start(0);
        DISPMANX_ELEMENT_HANDLE_T element = vc_dispmanx_element_add(update, display, 2, &dst, 0, &src,
                                                                     DISPMANX_PROTECTION_NONE, nullptr, nullptr,
                                                                     static_cast<DISPMANX_TRANSFORM_T>(0));
        // NativeWindow returns the address of this struct, so it is filled before EGL gets it. It
        // carries the source size, not the display's: EGL draws at that resolution and the element
        // does the scaling.
        g_nativeWindow.element = element;
        g_nativeWindow.width = static_cast<int>(srcW);
        g_nativeWindow.height = static_cast<int>(srcH);
        vc_dispmanx_update_submit_sync(update);
        windowElement = element;
        return std::string();
    }
#endif
    (void)srcW;
    (void)srcH;
    windowElement = 2;
    return std::string();
}

EGLNativeWindowType DisplayStandIn::NativeWindow()
{
#ifdef LUMAGEN_HAVE_BCM_HOST
    if (!sim)
        return reinterpret_cast<EGLNativeWindowType>(&g_nativeWindow);
#endif
    return static_cast<EGLNativeWindowType>(0);
}
