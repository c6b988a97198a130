/* Stands in for the EGL platform header of libglvnd 1.3 (Debian 11), which on Unix includes
   Xlib unless EGL_NO_X11 is defined; then this machine's own header. */
#ifndef EGL_NO_X11
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif
#include_next <EGL/eglplatform.h>
