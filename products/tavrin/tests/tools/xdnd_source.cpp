// A drag source for tests: drags files over an X11 window with the XDND protocol (version 5),
// as a file manager does, one step per command read from standard input:
//   enter X Y URI...   the drag enters the window at root position (X, Y), offering the
//                      URIs as "text/uri-list"; prints "status 1" or "status 0" when the
//                      window answers whether it would take the drop
//   move X Y           the drag moves; prints the window's answer the same way
//   leave              the drag leaves the window; prints "left"
//   drop               the files are let go; prints "finished 1" (or 0) when the window says
//                      it is done
// Meanwhile every request for the files is answered with the URI list. A step that gets no
// answer within 10 s prints "timeout" and ends the program with status 1.
// Usage: xdnd_source <target window id, decimal or 0x hex>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Drag {
    Display* display = nullptr;
    Window source = 0;
    Window target = 0;
    Atom enter = 0, position = 0, status = 0, leave = 0, drop = 0, finished = 0;
    Atom selection = 0, uri_list = 0, action_copy = 0, aware = 0;
    std::string uris;

    void send(Atom type, long l1, long l2, long l3, long l4) const {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = target;
        e.xclient.message_type = type;
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(source);
        e.xclient.data.l[1] = l1;
        e.xclient.data.l[2] = l2;
        e.xclient.data.l[3] = l3;
        e.xclient.data.l[4] = l4;
        XSendEvent(display, target, False, NoEventMask, &e);
        XFlush(display);
    }

    // Answers a request for the dragged files.
    void answer(const XSelectionRequestEvent& r) const {
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = r.requestor;
        reply.xselection.selection = r.selection;
        reply.xselection.target = r.target;
        reply.xselection.time = r.time;
        reply.xselection.property = None;
        if (r.selection == selection && r.target == uri_list && r.property != None) {
            XChangeProperty(display, r.requestor, r.property, uri_list, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(uris.data()),
                            static_cast<int>(uris.size()));
            reply.xselection.property = r.property;
        }
        XSendEvent(display, r.requestor, False, NoEventMask, &reply);
        XFlush(display);
    }

    // Handles the X events that have come; returns the data of the first client message of
    // `type` addressed to the source, if one came.
    bool pump(Atom type, long* reply) {
        while (XPending(display) > 0) {
            XEvent e;
            XNextEvent(display, &e);
            if (e.type == SelectionRequest) {
                answer(e.xselectionrequest);
            } else if (e.type == ClientMessage && e.xclient.message_type == type) {
                *reply = e.xclient.data.l[1];
                return true;
            }
        }
        return false;
    }

    // Waits for a client message of `type`, answering requests meanwhile.
    bool await(Atom type, long* reply) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            if (pump(type, reply)) {
                return true;
            }
            pollfd fd{ConnectionNumber(display), POLLIN, 0};
            poll(&fd, 1, 50);
        }
        return false;
    }
};

bool parse_window(const char* text, Window* window) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 0);
    if (end == text || *end != '\0' || value == 0) {
        return false;
    }
    *window = value;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    Drag d;
    if (argc != 2 || !parse_window(argv[1], &d.target)) {
        std::fprintf(stderr, "usage: xdnd_source <target window id>\n");
        return 2;
    }
    d.display = XOpenDisplay(nullptr);
    if (d.display == nullptr) {
        std::fprintf(stderr, "xdnd_source: no display\n");
        return 1;
    }
    const auto atom = [&](const char* name) { return XInternAtom(d.display, name, False); };
    d.enter = atom("XdndEnter");
    d.position = atom("XdndPosition");
    d.status = atom("XdndStatus");
    d.leave = atom("XdndLeave");
    d.drop = atom("XdndDrop");
    d.finished = atom("XdndFinished");
    d.selection = atom("XdndSelection");
    d.uri_list = atom("text/uri-list");
    d.action_copy = atom("XdndActionCopy");
    d.aware = atom("XdndAware");
    d.source = XCreateSimpleWindow(d.display, DefaultRootWindow(d.display), 0, 0, 1, 1, 0, 0, 0);

    // The window must say that it takes drags.
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(d.display, d.target, d.aware, 0, 1, False, XA_ATOM, &type, &format, &count,
                       &after, &data);
    const long version = data != nullptr && count == 1 ? *reinterpret_cast<long*>(data) : 0;
    if (data != nullptr) {
        XFree(data);
    }
    if (version < 1) {
        std::fprintf(stderr, "xdnd_source: the window does not take drags (XdndAware)\n");
        return 1;
    }
    const long used = version < 5 ? version : 5;

    // Commands come on standard input; requests for the files are answered while none comes.
    std::string pending;
    bool open = true;
    while (open) {
        const std::size_t end = pending.find('\n');
        if (end == std::string::npos) {
            pollfd fds[2] = {{0, POLLIN, 0}, {ConnectionNumber(d.display), POLLIN, 0}};
            long ignored = 0;
            d.pump(None, &ignored);
            poll(fds, 2, 50);
            if ((fds[0].revents & (POLLIN | POLLHUP)) != 0) {
                char chunk[512];
                const ssize_t n = read(0, chunk, sizeof chunk);
                if (n <= 0) {
                    break;
                }
                pending.append(chunk, static_cast<std::size_t>(n));
            }
            continue;
        }
        const std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        std::istringstream words(line);
        std::string command;
        words >> command;
        long answer = 0;
        if (command == "enter" || command == "move") {
            int x = 0;
            int y = 0;
            words >> x >> y;
            if (command == "enter") {
                d.uris.clear();
                std::string uri;
                while (words >> uri) {
                    d.uris += uri + "\r\n";
                }
                XSetSelectionOwner(d.display, d.selection, d.source, CurrentTime);
                d.send(d.enter, used << 24, static_cast<long>(d.uri_list), 0, 0);
            }
            d.send(d.position, 0, (static_cast<long>(x) << 16) | (y & 0xFFFF), CurrentTime,
                   static_cast<long>(d.action_copy));
            if (!d.await(d.status, &answer)) {
                std::puts("timeout");
                return 1;
            }
            std::printf("status %ld\n", answer & 1);
        } else if (command == "leave") {
            d.send(d.leave, 0, 0, 0, 0);
            // Requests still on their way are answered.
            d.pump(None, &answer);
            std::puts("left");
        } else if (command == "drop") {
            d.send(d.drop, 0, CurrentTime, 0, 0);
            if (!d.await(d.finished, &answer)) {
                std::puts("timeout");
                return 1;
            }
            std::printf("finished %ld\n", answer & 1);
        } else if (command == "quit") {
            open = false;
        } else if (!command.empty()) {
            std::fprintf(stderr, "xdnd_source: unknown command %s\n", command.c_str());
            return 2;
        }
        std::fflush(stdout);
    }
    XDestroyWindow(d.display, d.source);
    XCloseDisplay(d.display);
    return 0;
}
