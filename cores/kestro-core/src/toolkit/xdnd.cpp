/*
 * Follows a file drag over an X11 window from the client messages it is given, and fetches the
 * names of the dragged files. open() sets up a second connection to the same X server with a
 * window to receive answers. take() moves the drag along: an enter starts it with a placeholder,
 * the first position message asks the source for its list, and a leave or drop ends it. poll()
 * reads the answer from the second connection and replaces the placeholder, so it has to be called
 * while awaiting() is true.
 */
#include "xdnd.hpp"

#include <string_view>

#include "kestro_core/toolkit/uri_list.hpp"

// Last: Xlib's macros (None, Status, Bool ...) reach no other header.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace kestro_core::toolkit::detail {

namespace xdnd_detail {

// How long the source may take to name its files.
constexpr double ANSWER_SECONDS = 2.0;

// Returning is enough to carry on; Xlib's default handler would end the process.
int ignore_x_error(::Display*, XErrorEvent*) {
    return 0;
}

// Runs `call` with X errors ignored (a source window may vanish at any moment); the errors of
// the call arrive within it, as every call here waits for the server's reply.
template <class Call> void without_x_errors(::Display* display, Call&& call) {
    auto* previous = XSetErrorHandler(ignore_x_error);
    call();
    XSync(display, False);
    // The error handler is one for the whole process and not one per connection, so the previous
    // one has to come back for the other users of Xlib.
    XSetErrorHandler(previous);
}

} // namespace xdnd_detail

struct XdndWatch::State {
    ::Display* own = nullptr;
    ::Window requestor = 0;
    ::Window target = 0;
    // Atoms are numbered by the server and not by the connection, so those interned on `own` can
    // be compared with the ones in messages that arrived through SDL's connection.
    Atom enter = 0;
    Atom position = 0;
    Atom leave = 0;
    Atom drop = 0;
    Atom selection = 0;
    Atom type_list = 0;
    Atom uri_list = 0;
    Atom property = 0;
    Atom incr = 0;

    ::Window source = 0;
    bool over = false;
    // `asked` stays set until the drag ends and limits it to one request; `waiting` falls as soon
    // as an answer comes or the time runs out.
    bool asked = false;
    bool waiting = false;
    double asked_at = 0.0;
    std::vector<DroppedFile> files;

    // Either handle can be unset when open() gives up early. The window goes first, as destroying
    // it needs the connection.
    ~State() {
        if (own != nullptr) {
            if (requestor != 0) {
                XDestroyWindow(own, requestor);
            }
            XCloseDisplay(own);
        }
    }

    // Whether the source offers a list of URIs: among the three types of the enter message,
    // or in its type-list property when it offers more.
    bool offers_uri_list(const XClientMessageEvent& m) const {
        if ((m.data.l[1] & 1) == 0) {
            for (int i = 2; i <= 4; ++i) {
                if (static_cast<Atom>(m.data.l[i]) == uri_list) {
                    return true;
                }
            }
            return false;
        }
        bool found = false;
        xdnd_detail::without_x_errors(own, [&] {
            Atom type = 0;
            int format = 0;
            unsigned long count = 0;
            unsigned long after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(own, static_cast<::Window>(m.data.l[0]), type_list, 0, 1024,
                                   False, XA_ATOM, &type, &format, &count, &after,
                                   &data) == Success &&
                data != nullptr) {
                // The read covers at most 1024 atoms and leaves the property in place, since it
                // belongs to the source. Xlib hands out format 32 data as an array of longs, which
                // is why it can be read as Atoms even where a long has 64 bits.
                if (type == XA_ATOM && format == 32) {
                    const auto* atoms = reinterpret_cast<const Atom*>(data);
                    for (unsigned long i = 0; i < count; ++i) {
                        found = found || atoms[i] == uri_list;
                    }
                }
                XFree(data);
            }
        });
        return found;
    }

    // Clearing `waiting` along with the rest makes poll() discard an answer that comes after the
    // drag is over.
    void end_drag() {
        over = false;
        asked = false;
        waiting = false;
        source = 0;
        files.clear();
    }
};

XdndWatch::XdndWatch(std::unique_ptr<State> state) : state_(std::move(state)) {}
XdndWatch::~XdndWatch() = default;

std::unique_ptr<XdndWatch> XdndWatch::open(void* display, unsigned long window) {
    auto* sdl_display = static_cast<::Display*>(display);
    if (sdl_display == nullptr || window == 0) {
        return nullptr;
    }
    auto s = std::make_unique<State>();
    // Opened by the display name of SDL's connection, so that both reach the same server and
    // window ids and atoms mean the same on each.
    s->own = XOpenDisplay(DisplayString(sdl_display));
    if (s->own == nullptr) {
        return nullptr;
    }
    s->target = static_cast<::Window>(window);
    XSetWindowAttributes attributes{};
    // An InputOnly window is never drawn and must have border width and depth 0. It exists to own
    // the property that the source writes its answer to.
    s->requestor = XCreateWindow(s->own, DefaultRootWindow(s->own), -10, -10, 1, 1, 0, 0, InputOnly,
                                 nullptr, 0, &attributes);
    const auto atom = [&](const char* name) { return XInternAtom(s->own, name, False); };
    s->enter = atom("XdndEnter");
    s->position = atom("XdndPosition");
    s->leave = atom("XdndLeave");
    s->drop = atom("XdndDrop");
    s->selection = atom("XdndSelection");
    s->type_list = atom("XdndTypeList");
    s->uri_list = atom("text/uri-list");
    s->property = atom("KESTRO_DRAG_FILES");
    s->incr = atom("INCR");
    XFlush(s->own);
    // The constructor is private, which std::make_unique could not reach.
    return std::unique_ptr<XdndWatch>(new XdndWatch(std::move(s)));
}

bool XdndWatch::take(const void* event, double now) {
    State& s = *state_;
    const auto& e = *static_cast<const XEvent*>(event);
    if (e.type != ClientMessage || e.xclient.window != s.target || e.xclient.format != 32) {
        return false;
    }
    const XClientMessageEvent& m = e.xclient;
    const auto from = static_cast<::Window>(m.data.l[0]);
    if (m.message_type == s.enter) {
        const bool was_over = s.over;
        // The old drag is dropped even if no leave was seen for it. `was_over` remembers it, so
        // the caller hears of a change when files were shown before and the new drag offers none.
        s.end_drag();
        if (s.offers_uri_list(m)) {
            s.over = true;
            s.source = from;
            // The files are not known yet: one file without a path stands for them.
            s.files.push_back(DroppedFile{});
        }
        return was_over || s.over;
    }
    // Once a drag is under way, only messages from its own source count; a late one from an
    // earlier source changes nothing.
    if (!s.over || from != s.source) {
        return false;
    }
    if (m.message_type == s.position) {
        // Position messages come with each movement, so only the first sends a request. The files
        // stay as they are until poll() reads the answer.
        if (!s.asked) {
            // Protocol version 1 and later carry the time the drag moved; the selection is asked
            // for as of then.
            const unsigned long version = static_cast<unsigned long>(m.data.l[1]) >> 24;
            const Time time = static_cast<Time>(m.data.l[3]);
            XConvertSelection(s.own, s.selection, s.uri_list, s.property, s.requestor,
                              version >= 1 ? time : CurrentTime);
            XFlush(s.own);
            s.asked = true;
            s.waiting = true;
            s.asked_at = now;
        }
        return false;
    }
    // A drop empties the list just as a leave does: this class reports what hovers over the
    // window, not what was dropped.
    if (m.message_type == s.leave || m.message_type == s.drop) {
        s.end_drag();
        return true;
    }
    return false;
}

bool XdndWatch::poll(double now) {
    State& s = *state_;
    bool changed = false;
    while (XPending(s.own) > 0) {
        XEvent e;
        XNextEvent(s.own, &e);
        if (e.type != SelectionNotify || e.xselection.requestor != s.requestor) {
            continue;
        }
        // Read before `waiting` is cleared. An answer that nobody waits for any more is taken off
        // the queue but not used.
        const bool current = s.waiting && s.over;
        s.waiting = false;
        // A property of 0 means that the source could not deliver the list; the placeholder then
        // stays for the rest of the drag.
        if (!current || e.xselection.property == 0) {
            continue;
        }
        std::vector<DroppedFile> files;
        xdnd_detail::without_x_errors(s.own, [&] {
            Atom type = 0;
            int format = 0;
            unsigned long count = 0;
            unsigned long after = 0;
            unsigned char* data = nullptr;
            // The length counts units of four bytes, so up to 4 MiB are read. True has the server
            // delete the property once it has been read to its end, leaving it free for the next
            // answer.
            if (XGetWindowProperty(s.own, s.requestor, s.property, 0, 1 << 20, True,
                                   AnyPropertyType, &type, &format, &count, &after,
                                   &data) == Success &&
                data != nullptr) {
                // A list too long for one piece (sent in increments) is not read.
                if (format == 8 && type != s.incr) {
                    files = files_of_uri_list(
                        std::string_view(reinterpret_cast<const char*>(data), count));
                }
                XFree(data);
            }
        });
        // An empty result keeps the placeholder, so a drag in progress never appears to hold no
        // files.
        if (!files.empty() && files != s.files) {
            s.files = std::move(files);
            changed = true;
        }
    }
    // Asked at 10.0, the wait still holds at 12.0 and ends after it. Only the waiting ends: the
    // drag goes on with its placeholder, and a later answer is ignored.
    if (s.waiting && now - s.asked_at > xdnd_detail::ANSWER_SECONDS) {
        s.waiting = false;
    }
    return changed;
}

bool XdndWatch::awaiting() const {
    return state_->waiting;
}

// Refers to the list inside the watch, which the next take() or poll() may change; copy it to keep
// it.
const std::vector<DroppedFile>& XdndWatch::files() const {
    return state_->files;
}

} // namespace kestro_core::toolkit::detail
