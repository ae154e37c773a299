#include "native_move.hpp"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

namespace kestro_core::toolkit::detail {

int move_resize_direction(uint8_t code) {
    switch (code) {
    case 2:
        return 8; // move
    case 13:
        return 0; // top left
    case 12:
        return 1; // top
    case 14:
        return 2; // top right
    case 11:
        return 3; // right
    case 17:
        return 4; // bottom right
    case 15:
        return 5; // bottom
    case 16:
        return 6; // bottom left
    case 10:
        return 7; // left
    default:
        return -1;
    }
}

bool begin_x11_move_resize(SDL_Window* window, uint8_t code) {
    const int direction = move_resize_direction(code);
    if (direction < 0 || window == nullptr) {
        return false;
    }
    SDL_SysWMinfo wm;
    SDL_VERSION(&wm.version);
    if (SDL_GetWindowWMInfo(window, &wm) != SDL_TRUE || wm.subsystem != SDL_SYSWM_X11) {
        return false;
    }
    ::Display* display = wm.info.x11.display;
    const ::Window xwindow = wm.info.x11.window;
    ::Window root = DefaultRootWindow(display);
    ::Window child = 0;
    int root_x = 0;
    int root_y = 0;
    int win_x = 0;
    int win_y = 0;
    unsigned int mask = 0;
    XQueryPointer(display, xwindow, &root, &child, &root_x, &root_y, &win_x, &win_y, &mask);
    // The window manager takes the pointer only when nobody holds a grab on it.
    SDL_CaptureMouse(SDL_FALSE);
    XUngrabPointer(display, CurrentTime);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = xwindow;
    event.xclient.message_type = XInternAtom(display, "_NET_WM_MOVERESIZE", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = root_x;
    event.xclient.data.l[1] = root_y;
    event.xclient.data.l[2] = direction;
    event.xclient.data.l[3] = Button1;
    event.xclient.data.l[4] = 1; // an ordinary application asks
    XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    // The window manager takes the pointer with the button still down, and the button's
    // release goes to it, not to us: tell the window the button is up, or SDL would still
    // count it as held and drop the next press on the window (the click after a move).
    XEvent release{};
    release.xbutton.type = ButtonRelease;
    release.xbutton.display = display;
    release.xbutton.window = xwindow;
    release.xbutton.root = root;
    release.xbutton.time = CurrentTime;
    release.xbutton.x = win_x;
    release.xbutton.y = win_y;
    release.xbutton.x_root = root_x;
    release.xbutton.y_root = root_y;
    release.xbutton.state = mask | Button1Mask;
    release.xbutton.button = Button1;
    release.xbutton.same_screen = True;
    XSendEvent(display, xwindow, False, ButtonReleaseMask, &release);
    XFlush(display);
    return true;
}

} // namespace kestro_core::toolkit::detail
