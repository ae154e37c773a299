#pragma once

#include <memory>
#include <vector>

#include "kestro_core/toolkit/input.hpp"

namespace kestro_core::toolkit::detail {

// Files dragged over an X11 window, read from the drag-and-drop protocol's messages (XDND)
// that SDL passes on as window-manager events. SDL itself answers the messages and turns a
// drop into its drop events; this only watches. The list of files is asked from the drag's
// source through a connection and an unmapped window of its own, so that SDL never mistakes
// the answer for a drop. Until the answer comes (or when the source gives none) one file
// without a path stands for the drag. UI thread only.
class XdndWatch {
public:
    // A watch on `window` (an X11 Window) of `display` (SDL's Display*); none when the X
    // server cannot be reached on a connection of its own.
    static std::unique_ptr<XdndWatch> open(void* display, unsigned long window);
    ~XdndWatch();
    XdndWatch(const XdndWatch&) = delete;
    XdndWatch& operator=(const XdndWatch&) = delete;

    // One X event (an XEvent) that reached the window; true when the files dragged over it
    // changed. `now` in seconds.
    bool take(const void* event, double now);
    // Reads the source's answer when it has come; true when the files changed.
    bool poll(double now);
    // An answer is awaited: poll again soon.
    bool awaiting() const;
    // The files dragged over the window now; empty while nothing is dragged.
    const std::vector<DroppedFile>& files() const;

    struct State;

private:
    explicit XdndWatch(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace kestro_core::toolkit::detail
