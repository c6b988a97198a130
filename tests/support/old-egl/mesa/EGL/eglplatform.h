/* Stands in for the EGL platform header of older Mesa, which on Unix includes Xlib unless
   MESA_EGL_NO_X11_HEADERS is defined; then this machine's own header. */
#ifndef MESA_EGL_NO_X11_HEADERS
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif
#include_next <EGL/eglplatform.h>
