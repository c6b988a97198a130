// Every engine header that reaches EGL, compiled against an EGL platform header that includes
// Xlib unless the build says it wants none (tests/CMakeLists.txt): Xlib's Display must never
// meet the panel's own.
#include "core/GL.h"
#include "hardware/Display.h"
#include "platform/DisplayLayers.h"
