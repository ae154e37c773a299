#pragma once

#include <dlfcn.h>

// Each window loads the OpenGL driver and unloads it again on close. Kept loaded, the
// driver's own allocations stay attributable to it, so that the leak checker's
// suppressions for Mesa can match them. Call once, before the first window.
inline bool pin_gl_drivers() {
    for (const char* lib :
         {"libGL.so.1", "libGLX_mesa.so.0", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"}) {
        dlopen(lib, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
    }
    return true;
}
