#include "platform/pi/VideoCoreDisplayLayers.h"

#include "platform/Paths.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <unistd.h>

namespace {
constexpr const char* kVchiqDevice = "/dev/vchiq";
// The kernel's own display driver, vc4, which vc4-kms-v3d and vc4-fkms-v3d load and which
// takes the GPU from the firmware.
constexpr const char* kVc4Module = "/sys/module/vc4";
// A DRM card is not always vc4's: a USB display adapter's driver or an SPI panel's makes one
// too and leaves the VideoCore alone. Its device's driver tells them apart.
constexpr const char* kDrmCard = "/dev/dri/card0";
constexpr const char* kDrmCardDriver = "/sys/class/drm/card0/device/driver";
constexpr int32_t kLayerBackground = 1;
constexpr int32_t kLayerWindow = 2;

bool SystemHasPath(const char* path)
{
    std::error_code ec;
    return std::filesystem::exists(PATHS().onSystem(path), ec);
}

// The name of the driver of card0's device (the last part of the link, "vc4-drm" for vc4's
// card); "" where the link cannot be read.
std::string DrmCardDriver()
{
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::read_symlink(PATHS().onSystem(kDrmCardDriver), ec);
    return ec ? std::string() : target.filename().string();
}

// Why the VideoCore is not the firmware's, "" where nothing says so. A card whose driver is
// not known is taken for vc4's: the VideoCore libraries would end the program where it is.
std::string KernelDriverHoldingTheGpu(const std::string& whatToCheck)
{
    const std::string loaded = "display: the kernel's own display driver is loaded, ";
    if (SystemHasPath(kVc4Module))
        return loaded + kVc4Module + " (" + whatToCheck + ")";
    if (!SystemHasPath(kDrmCard))
        return std::string();
    const std::string driver = DrmCardDriver();
    if (driver.empty())
        return std::string("display: ") + kDrmCard + " is there and its driver cannot be read (" +
               kDrmCardDriver + "); it may be the kernel's own display driver (" + whatToCheck + ")";
    if (driver.compare(0, 3, "vc4") == 0)
        return loaded + kDrmCard + " (driver " + driver + ") (" + whatToCheck + ")";
    return std::string();
}
}  // namespace

std::string VideoCoreDisplayLayers::Init()
{
    // The VideoCore libraries end the process themselves where the firmware's services are
    // not theirs: bcm_host_init with status 255 ("* failed to open vchiq instance") when it
    // cannot open the firmware's device (a user outside group video, an image without the
    // firmware display stack) or the device is no vchiq; the EGL client with status 1
    // ("* failed to add service - already in use?") where the kernel's display driver holds
    // the GPU, whose /dev/vchiq still opens. Both are looked for first, so that start-up
    // ends with a line a player can read. Another display's kernel driver (a USB adapter, an
    // SPI panel) does not stop it: the VideoCore stays the firmware's.
    const std::string device = PATHS().onSystem(kVchiqDevice);
    const int fd = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return std::string("display: ") + kVchiqDevice + " cannot be opened (" + std::strerror(errno) + ")";
    ::close(fd);
    const std::string held = KernelDriverHoldingTheGpu(WhatToCheck());
    if (!held.empty())
        return held;
    bcm_host_init();
    return std::string();
}

std::string VideoCoreDisplayLayers::AddBackgroundLayer()
{
    display = vc_dispmanx_display_open(0);
    if (!display)
        return "display: cannot open display 0";
    DISPMANX_MODEINFO_T info;
    if (vc_dispmanx_display_get_info(display, &info) != 0)
        return "display: cannot read the display's mode";

    uint32_t imageHandle = 0;
    const DISPMANX_RESOURCE_HANDLE_T resource = vc_dispmanx_resource_create(VC_IMAGE_RGBA32, 1, 1, &imageHandle);
    if (!resource)
        return "display: cannot create the background resource";
    VC_RECT_T rect;
    vc_dispmanx_rect_set(&rect, 0, 0, 1, 1);
    uint32_t black = 0;
    if (vc_dispmanx_resource_write_data(resource, VC_IMAGE_RGBA32, 4, &black, &rect) != 0)
        return "display: cannot write the background resource";

    const DISPMANX_UPDATE_HANDLE_T update = vc_dispmanx_update_start(0);
    if (!update)
        return "display: cannot start a display update";
    VC_RECT_T dst;
    vc_dispmanx_rect_set(&dst, 0, 0, 0, 0);
    VC_RECT_T src;
    vc_dispmanx_rect_set(&src, 0, 0, 1, 1);
    VC_DISPMANX_ALPHA_T alpha = {DISPMANX_FLAGS_ALPHA_FIXED_ALL_PIXELS, 255, 0};
    background = vc_dispmanx_element_add(update, display, kLayerBackground, &dst, resource, &src,
                                         DISPMANX_PROTECTION_NONE, &alpha, nullptr, DISPMANX_NO_ROTATE);
    if (!background)
        return "display: cannot add the background layer";
    if (vc_dispmanx_update_submit_sync(update) != 0)
        return "display: cannot show the background layer";
    return std::string();
}

std::string VideoCoreDisplayLayers::QueryDisplaySize(uint32_t& width, uint32_t& height)
{
    if (graphics_get_display_size(0, &width, &height) < 0)
        return "display: cannot read the display size";
    return std::string();
}

std::string VideoCoreDisplayLayers::AddWindowLayer(uint32_t srcW, uint32_t srcH, uint32_t dstW, uint32_t dstH)
{
    VC_RECT_T dst;
    vc_dispmanx_rect_set(&dst, 0, 0, dstW, dstH);
    VC_RECT_T src;
    vc_dispmanx_rect_set(&src, 0, 0, srcW << 16, srcH << 16);
    // The display opened for the background: a second opening would be a handle never closed.
    if (!display)
        return "display: the window layer needs the background's display";
    const DISPMANX_UPDATE_HANDLE_T update = vc_dispmanx_update_start(0);
    if (!update)
        return "display: cannot start the window layer";
    // Opaque whatever the GL surface's own alpha: without it the hardware would blend the
    // output over the black background by the alpha the shaders leave in the image.
    VC_DISPMANX_ALPHA_T alpha = {DISPMANX_FLAGS_ALPHA_FIXED_ALL_PIXELS, 255, 0};
    const DISPMANX_ELEMENT_HANDLE_T element =
        vc_dispmanx_element_add(update, display, kLayerWindow, &dst, 0, &src, DISPMANX_PROTECTION_NONE,
                                &alpha, nullptr, static_cast<DISPMANX_TRANSFORM_T>(0));
    if (!element)
        return "display: cannot add the window layer";
    window.element = element;
    window.width = static_cast<int>(srcW);
    window.height = static_cast<int>(srcH);
    vc_dispmanx_update_submit_sync(update);
    return std::string();
}

EGLNativeWindowType VideoCoreDisplayLayers::NativeWindow()
{
    return reinterpret_cast<EGLNativeWindowType>(&window);
}

std::string VideoCoreDisplayLayers::WhatToCheck() const
{
    return "check that the image runs the firmware display stack: no dtoverlay=vc4-kms-v3d or "
           "vc4-fkms-v3d in /boot/config.txt";
}
