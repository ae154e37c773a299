/*
 * Serves the window's accessibility tree to D-Bus clients from a thread of its own. The UI thread
 * publishes frames into a mutex-guarded Shared; the bridge thread takes the newest one, compares
 * it with the tree it serves and sends the differences as signals. Client calls are dispatched by
 * sd_bus_process on that same thread, so handlers read the tree without a lock. Clicks and focus
 * requests travel back through Shared, and the UI thread collects them. The thread must be joined
 * before Shared and its eventfd go away, which the destructor sees to.
 */
#include "kestro_core/toolkit/access_bridge.hpp"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <systemd/sd-bus.h>

// AT-SPI2 spoken directly over D-Bus (sd-bus) from the bridge's own thread.
//
// Start: the accessibility bus's address (AT_SPI_BUS_ADDRESS, else asked of the session bus's
// org.a11y.Bus), a connection to it, our objects under /org/a11y/atspi/accessible, and
// Socket.Embed at the registry, whose answer names the desktop that is our root's parent.
// Every call is asynchronous and the thread waits in one poll on its bus and on an eventfd,
// so stopping is immediate and no answer is waited for while a frame or a stop is due.
namespace kestro_core::toolkit {

// State that both threads touch. The options are filled in before the thread starts and only read
// afterwards, so they need no lock. The thread holds a plain pointer to this struct, which stays
// valid because the destructor joins first.
struct AccessBridge::Shared {
    AccessBridgeOptions options;
    std::mutex mutex;
    // Guarded by `mutex`: the newest frame the thread has not read, the events of every
    // frame since, and the requests the UI thread has not collected.
    std::optional<AccessFrame> frame;
    std::vector<AccessNode> events;
    std::vector<AccessRequest> requests;
    // True from the registry's answer to Embed until the thread's loop ends; pump leaves published
    // frames alone while it is false.
    std::atomic<bool> connected{false};
    // Set once by the destructor and not cleared again; pump looks at it before each round of work
    // and after each wake.
    std::atomic<bool> stop{false};
    // Eventfd that interrupts the thread's poll; created by start and closed only after the thread
    // has been joined.
    int wake_fd = -1;
    std::thread thread;

    // The eventfd adds writes up, so several wakes before the thread reads count as one. The
    // result can be ignored: a write is refused for a full counter only, and then the descriptor
    // is readable already.
    void wake_thread() const {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_fd, &one, sizeof one);
    }
};

namespace bridge_detail {

using atspi::Object;
using atspi::Tree;

// Events kept for a bridge that has fallen behind; older ones are dropped.
constexpr std::size_t MAX_PENDING_EVENTS = 512;
// Limits for the two calls made during the start, in microseconds. When one runs out, sd-bus hands
// the callback an error reply, so the waiting loops end.
constexpr uint64_t ADDRESS_TIMEOUT_USEC = 10'000'000;
constexpr uint64_t EMBED_TIMEOUT_USEC = 10'000'000;

// The interface names serve both for registering the vtables and for the answer of GetInterfaces,
// so the two cannot drift apart in spelling.
constexpr const char* ACCESSIBLE_INTERFACE = "org.a11y.atspi.Accessible";
constexpr const char* APPLICATION_INTERFACE = "org.a11y.atspi.Application";
constexpr const char* COMPONENT_INTERFACE = "org.a11y.atspi.Component";
constexpr const char* ACTION_INTERFACE = "org.a11y.atspi.Action";
constexpr const char* TEXT_INTERFACE = "org.a11y.atspi.Text";
constexpr const char* VALUE_INTERFACE = "org.a11y.atspi.Value";
constexpr const char* CACHE_INTERFACE = "org.a11y.atspi.Cache";
constexpr const char* INVALID_ARGS = "org.freedesktop.DBus.Error.InvalidArgs";

// Owners of sd-bus references (move-only: a copy would drop the reference twice).
struct MessageRef {
    // sd-bus fills this through its address; if creation fails it stays null, and dropping a null
    // reference does nothing.
    sd_bus_message* m = nullptr;
    MessageRef() = default;
    MessageRef(const MessageRef&) = delete;
    MessageRef& operator=(const MessageRef&) = delete;
    ~MessageRef() { sd_bus_message_unref(m); }
};

// Holding the slot keeps a vtable registered or an asynchronous call pending, and dropping it
// cancels that. The move constructor lets a vector of slots grow without releasing any of them.
struct SlotRef {
    sd_bus_slot* slot = nullptr;
    SlotRef() = default;
    SlotRef(SlotRef&& other) noexcept : slot(std::exchange(other.slot, nullptr)) {}
    SlotRef(const SlotRef&) = delete;
    SlotRef& operator=(const SlotRef&) = delete;
    SlotRef& operator=(SlotRef&&) = delete;
    ~SlotRef() { sd_bus_slot_unref(slot); }
};

struct BusRef {
    sd_bus* bus = nullptr;
    BusRef() = default;
    BusRef(const BusRef&) = delete;
    BusRef& operator=(const BusRef&) = delete;
    // Closed without flushing: nothing is waited for at exit.
    ~BusRef() {
        if (bus != nullptr) {
            sd_bus_close(bus);
            sd_bus_unref(bus);
        }
    }
};

// Uses the clock in which sd_bus_get_timeout states its deadlines, so pump can subtract one from
// the other.
uint64_t monotonic_usec() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1'000'000u +
           static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

// Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3.
int32_t rounded(float v) {
    return static_cast<int32_t>(std::lround(v));
}

// A frame with a title and no content of its own, from which the first tree is built so that
// handlers have something to answer from before any publish.
AccessFrame empty_frame(const AccessBridge::Shared& shared) {
    AccessFrame frame;
    frame.window_title = shared.options.app_name;
    return frame;
}

// The thread's side: the connection, the tree it serves, and the registry's answers.
class BridgeThread {
public:
    // Until the first frame arrives the window is served empty.
    explicit BridgeThread(AccessBridge::Shared& shared)
        : shared_(shared), tree_(atspi::build_tree(empty_frame(shared), shared.options.app_name)) {}

    void run();

    // ---- Used by the D-Bus handlers ----
    const Tree& tree() const { return tree_; }
    // Empty until open_bus has learned the name; the vtables are registered after that, so
    // handlers see the real one.
    const char* unique_name() const { return unique_name_.c_str(); }
    // The pointer leads into the current tree and is good only until read_frame replaces it. A
    // handler may use it freely up to its return, but must not store it.
    const Object* object(const char* path) const { return tree_.find(path); }
    // Works by pointer distance, so the object must be an element of the current tree's own
    // vector; a copy of an object would give a meaningless index.
    std::size_t index_of(const Object& o) const {
        return static_cast<std::size_t>(&o - tree_.objects.data());
    }
    // An object reference on the wire is a pair of bus name and object path; our own objects all
    // share this connection's unique name.
    int append_ref(sd_bus_message* m, const Object& o) const {
        return sd_bus_message_append(m, "(so)", unique_name(), o.path.c_str());
    }
    int append_parent(sd_bus_message* m, const Object& o) const;
    void request(const Object& o, AccessAction action);
    const AccessBridgeOptions& options() const { return shared_.options; }
    // Number that a client assigns through the writable Id property and can read back; it is kept
    // for the protocol and steers nothing here.
    int32_t app_id = 0;

private:
    // Waits for the bus or the eventfd; false once stopped or disconnected.
    bool pump(sd_bus* bus);
    std::optional<std::string> bus_address();
    bool open_bus(const std::string& address);
    bool embed();
    void read_frame();
    void send(const atspi::Signal& s);

    AccessBridge::Shared& shared_;
    // Declared before the slots in vtables_, so it is destroyed after them and the registrations
    // are dropped while the connection still exists.
    BusRef bus_;
    std::string unique_name_;
    // The tree that handlers answer from; read_frame replaces it as a whole and does not edit it
    // in place.
    Tree tree_;
    // Bus name and path of the root's parent, taken from the registry's answer. Until then the
    // name is empty and the path is the null path.
    std::string desktop_bus_;
    std::string desktop_path_{atspi::NULL_PATH};
    // One registration for each served interface, held for as long as the connection lives.
    std::vector<SlotRef> vtables_;
};

// The vtables are registered with the BridgeThread as their user data, and find_with passes the
// same pointer on, which is what makes this cast valid.
BridgeThread& thread_of(void* userdata) {
    return *static_cast<BridgeThread*>(userdata);
}

// For method handlers, which find the object's path in the incoming call.
const Object* object_of(sd_bus_message* m, void* userdata) {
    return thread_of(userdata).object(sd_bus_message_get_path(m));
}

// For property getters: their message is the reply being built, so the path comes as a parameter
// instead.
const Object* object_at(const char* path, void* userdata) {
    return thread_of(userdata).object(path);
}

// Extents in the asked coordinates: 0 the screen, 1 the window, 2 the parent.
Rect extents_of(const BridgeThread& t, const Object& o, uint32_t coords) {
    const bool is_window = t.index_of(o) == Tree::WINDOW_INDEX;
    // The window's rect is kept in screen coordinates, unlike those of the nodes, so it needs its
    // own branch. In its own coordinates it starts at zero, and for its parent the screen rect is
    // given.
    if (is_window) {
        if (coords == 1) {
            return Rect::from_min_size({0.0f, 0.0f}, o.rect.size());
        }
        return o.rect;
    }
    if (coords == 0) {
        // Node rects are kept relative to the window. With the window's origin at (100, 50), a
        // node at (10, 20) is reported at (110, 70).
        const Vec2 origin = t.tree().screen_origin();
        return {o.rect.min + origin, o.rect.max + origin};
    }
    // Nodes are reported as direct children of the window, so window and parent coordinates are
    // the same for them. An unknown coordinate type ends up here too.
    return o.rect;
}

// A point in the asked coordinates, in window coordinates.
Vec2 window_point(const BridgeThread& t, const Object& o, int32_t x, int32_t y, uint32_t coords) {
    const Vec2 p{static_cast<float>(x), static_cast<float>(y)};
    // The reverse of the shift in extents_of: with the origin at (100, 50), the screen point (110,
    // 70) becomes (10, 20). For the window itself, parent coordinates are taken as the screen's.
    if (coords == 0 || (coords == 2 && t.index_of(o) == Tree::WINDOW_INDEX)) {
        return p - t.tree().screen_origin();
    }
    return p;
}

// Position and size are rounded separately, so their sum may be one off the rounded far edge: from
// 0.5 to 2.0 gives position 1 and width 2. The reply is one struct, not four loose integers.
int reply_rect(sd_bus_message* m, Rect r) {
    return sd_bus_reply_method_return(m, "(iiii)", rounded(r.min.x), rounded(r.min.y),
                                      rounded(r.width()), rounded(r.height()));
}

// An empty bus name with the null path is how AT-SPI says "no object". The temporary string lives
// until the call has copied it.
int reply_null_ref(sd_bus_message* m) {
    return sd_bus_reply_method_return(m, "(so)", "", std::string(atspi::NULL_PATH).c_str());
}

// ---- org.a11y.atspi.Accessible ----

int accessible_name(sd_bus*, const char* path, const char*, const char*, sd_bus_message* reply,
                    void* userdata, sd_bus_error*) {
    // find_with looks the path up in the same tree before a handler is called, so the null case
    // here and in the other handlers is a fallback with a neutral answer.
    const Object* o = object_at(path, userdata);
    return sd_bus_message_append(reply, "s", o != nullptr ? o->name.c_str() : "");
}

int accessible_description(sd_bus*, const char* path, const char*, const char*,
                           sd_bus_message* reply, void* userdata, sd_bus_error*) {
    const Object* o = object_at(path, userdata);
    return sd_bus_message_append(reply, "s", o != nullptr ? o->description.c_str() : "");
}

int accessible_parent(sd_bus*, const char* path, const char*, const char*, sd_bus_message* reply,
                      void* userdata, sd_bus_error* error) {
    const Object* o = object_at(path, userdata);
    if (o == nullptr) {
        // sd_bus_error_set returns a negative errno, so returning its result makes sd-bus send the
        // error instead of a property value.
        return sd_bus_error_set(error, INVALID_ARGS, "no such object");
    }
    return thread_of(userdata).append_parent(reply, *o);
}

// Has to agree with children_of: the application has one child, the window has its nodes, and a
// node has none because the served tree is flat below the window.
int accessible_child_count(sd_bus*, const char* path, const char*, const char*,
                           sd_bus_message* reply, void* userdata, sd_bus_error*) {
    const BridgeThread& t = thread_of(userdata);
    const Object* o = t.object(path);
    int32_t count = 0;
    if (o != nullptr && t.index_of(*o) == Tree::APPLICATION_INDEX) {
        count = 1;
    } else if (o != nullptr && t.index_of(*o) == Tree::WINDOW_INDEX) {
        count = static_cast<int32_t>(t.tree().window_children().size());
    }
    return sd_bus_message_append(reply, "i", count);
}

// Shared by Locale and HelpText, for which the bridge has nothing to report.
int accessible_empty_text(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                          void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "s", "");
}

int accessible_id(sd_bus*, const char* path, const char*, const char*, sd_bus_message* reply,
                  void* userdata, sd_bus_error*) {
    const Object* o = object_at(path, userdata);
    std::string id;
    if (o != nullptr) {
        const std::string_view p(o->path);
        // The id is the last segment of the path: a path ending in "/7" gives "7". Without a
        // slash, rfind gives npos, npos + 1 wraps to 0 and the whole path is used.
        id = std::string(p.substr(p.rfind('/') + 1));
    }
    return sd_bus_message_append(reply, "s", id.c_str());
}

// The children of the application (its window) and of the window (the nodes).
std::vector<const Object*> children_of(const BridgeThread& t, const Object& o) {
    // The pointers lead into the current tree, so the list must not outlive the handler that asked
    // for it. For a node it stays empty.
    std::vector<const Object*> out;
    const std::size_t index = t.index_of(o);
    if (index == Tree::APPLICATION_INDEX) {
        out.push_back(&t.tree().objects[Tree::WINDOW_INDEX]);
    } else if (index == Tree::WINDOW_INDEX) {
        for (const Object& child : t.tree().window_children()) {
            out.push_back(&child);
        }
    }
    return out;
}

int get_child_at_index(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    const BridgeThread& t = thread_of(userdata);
    int32_t index = 0;
    if (const int r = sd_bus_message_read(m, "i", &index); r < 0) {
        return r;
    }
    const Object* o = object_of(m, userdata);
    if (o == nullptr) {
        return sd_bus_error_set(error, INVALID_ARGS, "no such object");
    }
    const auto children = children_of(t, *o);
    // The sign is tested before the cast, since a negative index would turn into a huge unsigned
    // one. A window with three nodes accepts 0 to 2.
    if (index < 0 || static_cast<std::size_t>(index) >= children.size()) {
        return sd_bus_error_set(error, INVALID_ARGS, "child index out of range");
    }
    return sd_bus_reply_method_return(m, "(so)", t.unique_name(),
                                      children[static_cast<std::size_t>(index)]->path.c_str());
}

// The number of children varies, so the reply is built by hand. From here on, r carries the first
// failure through the steps, and each later step is skipped once it is negative.
int get_children(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const BridgeThread& t = thread_of(userdata);
    const Object* o = object_of(m, userdata);
    MessageRef reply;
    int r = sd_bus_message_new_method_return(m, &reply.m);
    if (r >= 0) {
        r = sd_bus_message_open_container(reply.m, 'a', "(so)");
    }
    // An unknown object still gets a well-formed empty array, because the container is opened and
    // closed outside this branch.
    if (o != nullptr) {
        for (const Object* child : children_of(t, *o)) {
            if (r >= 0) {
                r = t.append_ref(reply.m, *child);
            }
        }
    }
    if (r >= 0) {
        r = sd_bus_message_close_container(reply.m);
    }
    // With a null bus, sd_bus_send uses the one the message belongs to. A queued message is kept
    // alive by sd-bus itself, so MessageRef may drop our reference on return.
    return r < 0 ? r : sd_bus_send(nullptr, reply.m, nullptr);
}

int get_index_in_parent(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const BridgeThread& t = thread_of(userdata);
    const Object* o = object_of(m, userdata);
    // An index of -1 says that the object has no place under a parent; it is the answer for an
    // unknown path.
    return sd_bus_reply_method_return(m, "i",
                                      o != nullptr ? t.tree().index_in_parent(t.index_of(*o)) : -1);
}

// No relations such as "labelled by" are reported. The array must still be opened and closed, or
// the reply would not match its declared signature.
int get_relation_set(sd_bus_message* m, void*, sd_bus_error*) {
    MessageRef reply;
    int r = sd_bus_message_new_method_return(m, &reply.m);
    if (r >= 0) {
        r = sd_bus_message_open_container(reply.m, 'a', "(ua(so))");
    }
    if (r >= 0) {
        r = sd_bus_message_close_container(reply.m);
    }
    return r < 0 ? r : sd_bus_send(nullptr, reply.m, nullptr);
}

int get_role(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const Object* o = object_of(m, userdata);
    const auto role = o != nullptr ? o->role : atspi::Role::Unknown;
    return sd_bus_reply_method_return(m, "u", static_cast<uint32_t>(role));
}

// Also registered for GetLocalizedRoleName, so clients get the same untranslated name from both.
// The copy into a string supplies the terminating zero that sd-bus needs.
int get_role_name(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const Object* o = object_of(m, userdata);
    const std::string name(atspi::role_name(o != nullptr ? o->role : atspi::Role::Unknown));
    return sd_bus_reply_method_return(m, "s", name.c_str());
}

int get_state(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const Object* o = object_of(m, userdata);
    const uint64_t bits = o != nullptr ? o->states.bits : 0;
    MessageRef reply;
    int r = sd_bus_message_new_method_return(m, &reply.m);
    if (r >= 0) {
        // The 64 state bits travel as two 32-bit words, low word first: bit 33 alone gives 0 and
        // 2. The leading 2 is the array length. The casts matter because sd-bus reads its variable
        // arguments by the signature, without conversion.
        r = sd_bus_message_append(reply.m, "au", 2, static_cast<uint32_t>(bits),
                                  static_cast<uint32_t>(bits >> 32));
    }
    return r < 0 ? r : sd_bus_send(nullptr, reply.m, nullptr);
}

// Writes the whole array, including an empty one for a null object. After a failed entry the
// container is left open, which does no harm since the caller then drops the message.
int append_attributes(sd_bus_message* reply, const Object* o) {
    int r = sd_bus_message_open_container(reply, 'a', "{ss}");
    if (o != nullptr) {
        for (const auto& [name, value] : o->attributes) {
            if (r >= 0) {
                r = sd_bus_message_append(reply, "{ss}", name.c_str(), value.c_str());
            }
        }
    }
    return r < 0 ? r : sd_bus_message_close_container(reply);
}

int get_attributes(sd_bus_message* m, void* userdata, sd_bus_error*) {
    MessageRef reply;
    int r = sd_bus_message_new_method_return(m, &reply.m);
    if (r >= 0) {
        r = append_attributes(reply.m, object_of(m, userdata));
    }
    return r < 0 ? r : sd_bus_send(nullptr, reply.m, nullptr);
}

// The answer is the root for any object, so the path of the call is not looked at.
int get_application(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const BridgeThread& t = thread_of(userdata);
    return sd_bus_reply_method_return(m, "(so)", t.unique_name(),
                                      std::string(atspi::ROOT_PATH).c_str());
}

int get_interfaces(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const Object* o = object_of(m, userdata);
    const uint8_t has = o != nullptr ? o->interfaces : 0;
    MessageRef reply;
    int r = sd_bus_message_new_method_return(m, &reply.m);
    if (r >= 0) {
        r = sd_bus_message_open_container(reply.m, 'a', "s");
    }
    // Pairs each interface bit with its name. Bit 0 marks the Accessible interface, which is
    // listed in every case. The pairs must match the table in open_bus, or clients would be told
    // of interfaces that find_with then denies.
    const std::pair<uint8_t, const char*> names[] = {
        {0, ACCESSIBLE_INTERFACE},
        {atspi::APPLICATION, APPLICATION_INTERFACE},
        {atspi::COMPONENT, COMPONENT_INTERFACE},
        {atspi::ACTION, ACTION_INTERFACE},
        {atspi::TEXT, TEXT_INTERFACE},
        {atspi::VALUE, VALUE_INTERFACE},
    };
    for (const auto& [bit, name] : names) {
        if (r >= 0 && (bit == 0 || (has & bit) != 0)) {
            r = sd_bus_message_append(reply.m, "s", name);
        }
    }
    if (r >= 0) {
        r = sd_bus_message_close_container(reply.m);
    }
    return r < 0 ? r : sd_bus_send(nullptr, reply.m, nullptr);
}

// sd-bus keeps a pointer to the table, so it has to outlive the connection. The signature strings
// describe what the handlers read and append; changing one side means changing the other.
const sd_bus_vtable ACCESSIBLE_VTABLE[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Name", "s", accessible_name, 0, 0),
    SD_BUS_PROPERTY("Description", "s", accessible_description, 0, 0),
    SD_BUS_PROPERTY("Parent", "(so)", accessible_parent, 0, 0),
    SD_BUS_PROPERTY("ChildCount", "i", accessible_child_count, 0, 0),
    SD_BUS_PROPERTY("Locale", "s", accessible_empty_text, 0, 0),
    SD_BUS_PROPERTY("AccessibleId", "s", accessible_id, 0, 0),
    SD_BUS_PROPERTY("HelpText", "s", accessible_empty_text, 0, 0),
    SD_BUS_METHOD("GetChildAtIndex", "i", "(so)", get_child_at_index, 0),
    SD_BUS_METHOD("GetChildren", "", "a(so)", get_children, 0),
    SD_BUS_METHOD("GetIndexInParent", "", "i", get_index_in_parent, 0),
    SD_BUS_METHOD("GetRelationSet", "", "a(ua(so))", get_relation_set, 0),
    SD_BUS_METHOD("GetRole", "", "u", get_role, 0),
    SD_BUS_METHOD("GetRoleName", "", "s", get_role_name, 0),
    SD_BUS_METHOD("GetLocalizedRoleName", "", "s", get_role_name, 0),
    SD_BUS_METHOD("GetState", "", "au", get_state, 0),
    SD_BUS_METHOD("GetAttributes", "", "a{ss}", get_attributes, 0),
    SD_BUS_METHOD("GetApplication", "", "(so)", get_application, 0),
    SD_BUS_METHOD("GetInterfaces", "", "as", get_interfaces, 0),
    SD_BUS_VTABLE_END,
};

// ---- org.a11y.atspi.Application (the root) ----

int application_toolkit(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                        void* userdata, sd_bus_error*) {
    // The strings come from the options given to start. They do not change while the thread runs,
    // which is what the constant flag in the table promises to clients.
    return sd_bus_message_append(reply, "s", thread_of(userdata).options().toolkit_name.c_str());
}

int application_version(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                        void* userdata, sd_bus_error*) {
    return sd_bus_message_append(reply, "s", thread_of(userdata).options().toolkit_version.c_str());
}

int application_atspi_version(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                              void*, sd_bus_error*) {
    // The version of the AT-SPI interface that is announced, as opposed to the toolkit's own
    // version above.
    return sd_bus_message_append(reply, "s", "2.1");
}

int application_get_id(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                       void* userdata, sd_bus_error*) {
    return sd_bus_message_append(reply, "i", thread_of(userdata).app_id);
}

// sd-bus passes the message already positioned at the new value, so it is read straight into the
// field. A value of the wrong type gives a negative result and with it an error reply.
int application_set_id(sd_bus*, const char*, const char*, const char*, sd_bus_message* value,
                       void* userdata, sd_bus_error*) {
    return sd_bus_message_read(value, "i", &thread_of(userdata).app_id);
}

// The requested category is ignored; the answer is the same empty locale that the Locale property
// gives.
int get_locale(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "s", "");
}

int get_application_bus_address(sd_bus_message* m, void*, sd_bus_error*) {
    // No peer-to-peer server: everything goes over the accessibility bus.
    return sd_bus_reply_method_return(m, "s", "");
}

// Served only at objects that carry the APPLICATION bit. Id is the one property in these tables
// that a client may write.
const sd_bus_vtable APPLICATION_VTABLE[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("ToolkitName", "s", application_toolkit, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Version", "s", application_version, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AtspiVersion", "s", application_atspi_version, 0,
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_WRITABLE_PROPERTY("Id", "i", application_get_id, application_set_id, 0, 0),
    SD_BUS_METHOD("GetLocale", "u", "s", get_locale, 0),
    SD_BUS_METHOD("GetApplicationBusAddress", "", "s", get_application_bus_address, 0),
    SD_BUS_VTABLE_END,
};

// ---- org.a11y.atspi.Component (the window and the nodes) ----

int component_contains(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const BridgeThread& t = thread_of(userdata);
    int32_t x = 0;
    int32_t y = 0;
    uint32_t coords = 0;
    if (const int r = sd_bus_message_read(m, "iiu", &x, &y, &coords); r < 0) {
        return r;
    }
    const Object* o = object_of(m, userdata);
    bool inside = false;
    if (o != nullptr) {
        // The rect is converted to the client's coordinates rather than the point to ours, so both
        // sides of the test use the same system.
        inside = extents_of(t, *o, coords).contains({static_cast<float>(x), static_cast<float>(y)});
    }
    // For "b" sd-bus reads an int from the variable arguments, hence 1 and 0.
    return sd_bus_reply_method_return(m, "b", inside ? 1 : 0);
}

int component_at_point(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const BridgeThread& t = thread_of(userdata);
    int32_t x = 0;
    int32_t y = 0;
    uint32_t coords = 0;
    if (const int r = sd_bus_message_read(m, "iiu", &x, &y, &coords); r < 0) {
        return r;
    }
    const Object* o = object_of(m, userdata);
    // Only the window looks for something under a point. The nodes have no children, so asking one
    // of them gives the null reference.
    if (o == nullptr || t.index_of(*o) != Tree::WINDOW_INDEX) {
        return reply_null_ref(m);
    }
    // The last reported node there is the one drawn on top.
    const Vec2 p = window_point(t, *o, x, y, coords);
    const auto children = t.tree().window_children();
    // Testing before the decrement lets an unsigned index count down to 0 without wrapping: three
    // children are visited as 2, 1, 0, and an empty window runs no round.
    for (std::size_t i = children.size(); i-- > 0;) {
        if (children[i].rect.contains(p)) {
            return sd_bus_reply_method_return(m, "(so)", t.unique_name(), children[i].path.c_str());
        }
    }
    return reply_null_ref(m);
}

int component_extents(sd_bus_message* m, void* userdata, sd_bus_error*) {
    uint32_t coords = 0;
    if (const int r = sd_bus_message_read(m, "u", &coords); r < 0) {
        return r;
    }
    const Object* o = object_of(m, userdata);
    // An unknown object is given an empty rect rather than an error.
    return reply_rect(m, o != nullptr ? extents_of(thread_of(userdata), *o, coords) : Rect{});
}

int component_position(sd_bus_message* m, void* userdata, sd_bus_error*) {
    uint32_t coords = 0;
    if (const int r = sd_bus_message_read(m, "u", &coords); r < 0) {
        return r;
    }
    const Object* o = object_of(m, userdata);
    const Rect r = o != nullptr ? extents_of(thread_of(userdata), *o, coords) : Rect{};
    // Two loose integers, unlike the struct of GetExtents; the table declares them that way.
    return sd_bus_reply_method_return(m, "ii", rounded(r.min.x), rounded(r.min.y));
}

int component_size(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const Object* o = object_of(m, userdata);
    // No coordinate type is needed, because changing coordinates only shifts a rect and leaves its
    // size alone.
    const Rect r = o != nullptr ? o->rect : Rect{};
    return sd_bus_reply_method_return(m, "ii", rounded(r.width()), rounded(r.height()));
}

int component_layer(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const BridgeThread& t = thread_of(userdata);
    const Object* o = object_of(m, userdata);
    // AtspiComponentLayer: 7 a window, 3 a widget.
    const uint32_t layer = o != nullptr && t.index_of(*o) == Tree::WINDOW_INDEX ? 7u : 3u;
    return sd_bus_reply_method_return(m, "u", layer);
}

// "n" is a 16-bit integer; the order is reported as 0 throughout, so it says nothing about which
// node covers another.
int component_mdi_z_order(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "n", int16_t{0});
}

int component_grab_focus(sd_bus_message* m, void* userdata, sd_bus_error*) {
    BridgeThread& t = thread_of(userdata);
    const Object* o = object_of(m, userdata);
    // Objects that are not focusable are refused here, so no request reaches the UI thread for
    // them. The reply goes out before that thread has acted, so true does not mean that the focus
    // has moved yet.
    const bool asked = o != nullptr && o->states.has(atspi::State::Focusable);
    if (asked) {
        t.request(*o, AccessAction::Focus);
    }
    return sd_bus_reply_method_return(m, "b", asked ? 1 : 0);
}

// Objects are reported as fully opaque.
int component_alpha(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "d", 1.0);
}

// Common answer for the operations the bridge declines, such as moving, resizing, scrolling and
// selecting. The arguments are left unread, which lets one function serve methods with different
// signatures.
int reply_false(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "b", 0);
}

// The setters are listed although they are declined, so that a client gets a plain false instead
// of an unknown-method error.
const sd_bus_vtable COMPONENT_VTABLE[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Contains", "iiu", "b", component_contains, 0),
    SD_BUS_METHOD("GetAccessibleAtPoint", "iiu", "(so)", component_at_point, 0),
    SD_BUS_METHOD("GetExtents", "u", "(iiii)", component_extents, 0),
    SD_BUS_METHOD("GetPosition", "u", "ii", component_position, 0),
    SD_BUS_METHOD("GetSize", "", "ii", component_size, 0),
    SD_BUS_METHOD("GetLayer", "", "u", component_layer, 0),
    SD_BUS_METHOD("GetMDIZOrder", "", "n", component_mdi_z_order, 0),
    SD_BUS_METHOD("GrabFocus", "", "b", component_grab_focus, 0),
    SD_BUS_METHOD("GetAlpha", "", "d", component_alpha, 0),
    SD_BUS_METHOD("SetExtents", "iiiiu", "b", reply_false, 0),
    SD_BUS_METHOD("SetPosition", "iiu", "b", reply_false, 0),
    SD_BUS_METHOD("SetSize", "ii", "b", reply_false, 0),
    SD_BUS_METHOD("ScrollTo", "u", "b", reply_false, 0),
    SD_BUS_METHOD("ScrollToPoint", "uii", "b", reply_false, 0),
    SD_BUS_VTABLE_END,
};

// ---- org.a11y.atspi.Action (clickable nodes: one action, "click") ----

int action_count(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                 sd_bus_error*) {
    // A constant is enough because find_with offers this interface only on objects that have the
    // ACTION bit, and such objects have one action.
    return sd_bus_message_append(reply, "i", 1);
}

// The action's index read from the call; an error reply when it is not 0.
int read_action_index(sd_bus_message* m, sd_bus_error* error) {
    int32_t index = 0;
    if (const int r = sd_bus_message_read(m, "i", &index); r < 0) {
        return r;
    }
    // The error call returns a negative number, so callers handle a malformed message and a wrong
    // index with the same test.
    return index == 0 ? 0 : sd_bus_error_set(error, INVALID_ARGS, "no such action");
}

int action_name(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    if (const int r = read_action_index(m, error); r < 0) {
        return r;
    }
    const Object* o = object_of(m, userdata);
    return sd_bus_reply_method_return(m, "s", o != nullptr ? o->action.c_str() : "");
}

// Serves description and key binding. The index is checked all the same, so index 1 gives an error
// and not an empty text that looks like a real action.
int action_empty(sd_bus_message* m, void*, sd_bus_error* error) {
    if (const int r = read_action_index(m, error); r < 0) {
        return r;
    }
    return sd_bus_reply_method_return(m, "s", "");
}

int action_list(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const Object* o = object_of(m, userdata);
    MessageRef reply;
    int r = sd_bus_message_new_method_return(m, &reply.m);
    if (r >= 0) {
        // The 1 is the array length; the three strings after it are the fields of that single
        // entry, the last two left empty.
        r = sd_bus_message_append(reply.m, "a(sss)", 1, o != nullptr ? o->action.c_str() : "", "",
                                  "");
    }
    return r < 0 ? r : sd_bus_send(nullptr, reply.m, nullptr);
}

int action_do(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    if (const int r = read_action_index(m, error); r < 0) {
        return r;
    }
    const Object* o = object_of(m, userdata);
    if (o != nullptr) {
        // The click is only queued for the UI thread, so the reply tells the client that the
        // object was found, not that the click has taken effect.
        thread_of(userdata).request(*o, AccessAction::Click);
    }
    return sd_bus_reply_method_return(m, "b", o != nullptr ? 1 : 0);
}

// The plain and the localized name share one handler, so both give the same text.
const sd_bus_vtable ACTION_VTABLE[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("NActions", "i", action_count, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("GetName", "i", "s", action_name, 0),
    SD_BUS_METHOD("GetLocalizedName", "i", "s", action_name, 0),
    SD_BUS_METHOD("GetDescription", "i", "s", action_empty, 0),
    SD_BUS_METHOD("GetKeyBinding", "i", "s", action_empty, 0),
    SD_BUS_METHOD("GetActions", "", "a(sss)", action_list, 0),
    SD_BUS_METHOD("DoAction", "i", "b", action_do, 0),
    SD_BUS_VTABLE_END,
};

// ---- org.a11y.atspi.Text (labels and text inputs) ----

std::string_view text_of(const Object* o) {
    // The view borrows the object's own text, so it may be used inside the handler but not kept
    // beyond it.
    return o != nullptr ? std::string_view(o->text) : std::string_view{};
}

int text_character_count(sd_bus*, const char* path, const char*, const char*, sd_bus_message* reply,
                         void* userdata, sd_bus_error*) {
    return sd_bus_message_append(reply, "i",
                                 atspi::character_count(text_of(object_at(path, userdata))));
}

int text_caret_offset(sd_bus*, const char* path, const char*, const char*, sd_bus_message* reply,
                      void* userdata, sd_bus_error*) {
    // The toolkit does not report where the cursor is: an input's caret is taken to be at the
    // end of its text, and a label has none.
    const Object* o = object_at(path, userdata);
    const bool editable = o != nullptr && o->states.has(atspi::State::Editable);
    return sd_bus_message_append(reply, "i", editable ? atspi::character_count(o->text) : -1);
}

int text_get_text(sd_bus_message* m, void* userdata, sd_bus_error*) {
    int32_t start = 0;
    int32_t end = 0;
    if (const int r = sd_bus_message_read(m, "ii", &start, &end); r < 0) {
        return r;
    }
    // The offsets count characters and not bytes, so the cut is left to character_range.
    const std::string text = atspi::character_range(text_of(object_of(m, userdata)), start, end);
    return sd_bus_reply_method_return(m, "s", text.c_str());
}

int text_character_at(sd_bus_message* m, void* userdata, sd_bus_error*) {
    int32_t offset = 0;
    if (const int r = sd_bus_message_read(m, "i", &offset); r < 0) {
        return r;
    }
    // One character may be several UTF-8 bytes, so the result is a string from which the code
    // point is put together below.
    const std::string c =
        atspi::character_range(text_of(object_of(m, userdata)), offset, offset + 1);
    // The character's code point (0 past the end).
    int32_t code = 0;
    if (!c.empty()) {
        const auto lead = static_cast<unsigned char>(c[0]);
        const int extra = c.size() > 1 ? static_cast<int>(c.size()) - 1 : 0;
        // The lead byte of a multi-byte character keeps 6 minus extra of its low bits: 0x1F for
        // two bytes, 0x0F for three, 0x07 for four. For "é", bytes C3 A9, the lead gives 3, and
        // the next byte makes it 3 * 64 + 41 = 233, which is U+00E9.
        code = extra == 0 ? lead : lead & (0x3F >> extra);
        for (std::size_t i = 1; i < c.size(); ++i) {
            // Each further byte adds six bits. "€" is E2 82 AC: 2, then 2 * 64 + 2 = 130, then 130
            // * 64 + 44 = 8364, which is U+20AC.
            code = (code << 6) | (static_cast<unsigned char>(c[i]) & 0x3F);
        }
    }
    return sd_bus_reply_method_return(m, "i", code);
}

// Start and end are offsets in the object's whole text, so a client can place the returned piece.
int reply_span(sd_bus_message* m, const atspi::TextSpan& span) {
    return sd_bus_reply_method_return(m, "sii", span.text.c_str(), span.start, span.end);
}

// AtspiTextBoundaryType (char, word start and end, sentence start and end, line start and
// end) as a granularity.
atspi::Granularity granularity_of_boundary(uint32_t boundary) {
    if (boundary == 0) {
        return atspi::Granularity::Char;
    }
    // The start and end variants are not told apart: 1 and 2 both mean a word, 3 and 4 both a
    // sentence. Values above 4 count as a line.
    if (boundary <= 2) {
        return atspi::Granularity::Word;
    }
    return boundary <= 4 ? atspi::Granularity::Sentence : atspi::Granularity::Line;
}

int text_string_at(sd_bus_message* m, void* userdata, sd_bus_error*) {
    int32_t offset = 0;
    uint32_t granularity = 0;
    if (const int r = sd_bus_message_read(m, "iu", &offset, &granularity); r < 0) {
        return r;
    }
    // The number from the wire is cast directly, so the values of Granularity must follow the
    // protocol's numbering. The boundary numbers used by the older methods differ and go through
    // granularity_of_boundary instead.
    return reply_span(m, atspi::text_at_offset(text_of(object_of(m, userdata)), offset,
                                               static_cast<atspi::Granularity>(granularity)));
}

// GetTextAtOffset, GetTextBeforeOffset and GetTextAfterOffset: the span at the offset, the
// one before it, or the one after it.
int text_span_near(sd_bus_message* m, void* userdata, int direction) {
    int32_t offset = 0;
    uint32_t boundary = 0;
    if (const int r = sd_bus_message_read(m, "iu", &offset, &boundary); r < 0) {
        return r;
    }
    const std::string_view text = text_of(object_of(m, userdata));
    const atspi::Granularity g = granularity_of_boundary(boundary);
    // The span at the offset is looked up in each case, since its ends tell where the neighbours
    // begin.
    atspi::TextSpan span = atspi::text_at_offset(text, offset, g);
    if (direction < 0) {
        // The character just before the span belongs to the previous one: for a span from 6 to 11,
        // offset 5 is looked up. A span that starts at 0 has nothing before it and gives an empty
        // span at 0.
        span = span.start > 0 ? atspi::text_at_offset(text, span.start - 1, g)
                              : atspi::TextSpan{{}, 0, 0};
    } else if (direction > 0) {
        // The end is exclusive, so it is already the first offset behind the span: for 6 to 11,
        // offset 11 is looked up.
        span = atspi::text_at_offset(text, span.end, g);
    }
    return reply_span(m, span);
}

// These three differ only in the direction they pass on: 0 for the span itself, -1 for the one
// before, 1 for the one after.
int text_at(sd_bus_message* m, void* userdata, sd_bus_error*) {
    return text_span_near(m, userdata, 0);
}
int text_before(sd_bus_message* m, void* userdata, sd_bus_error*) {
    return text_span_near(m, userdata, -1);
}
int text_after(sd_bus_message* m, void* userdata, sd_bus_error*) {
    return text_span_near(m, userdata, 1);
}

// GetAttributes and GetAttributeRun: no text attributes, one run over the whole text.
int text_attribute_run(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const int32_t count = atspi::character_count(text_of(object_of(m, userdata)));
    MessageRef reply;
    int r = sd_bus_message_new_method_return(m, &reply.m);
    if (r >= 0) {
        // The first 0 is the length of the attribute array; the next two numbers are the run's
        // start and end. The call's arguments are not read, so the same handler fits both methods
        // although their signatures differ.
        r = sd_bus_message_append(reply.m, "a{ss}ii", 0, 0, count);
    }
    return r < 0 ? r : sd_bus_send(nullptr, reply.m, nullptr);
}

int text_default_attributes(sd_bus_message* m, void*, sd_bus_error*) {
    MessageRef reply;
    int r = sd_bus_message_new_method_return(m, &reply.m);
    if (r >= 0) {
        r = sd_bus_message_append(reply.m, "a{ss}", 0);
    }
    return r < 0 ? r : sd_bus_send(nullptr, reply.m, nullptr);
}

// An empty value goes with the empty attribute lists: no attribute name has anything to report.
int text_attribute_value(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "s", "");
}

// Character and range extents: the whole control's (the toolkit keeps no glyph positions
// for the bridge).
int text_extents(sd_bus_message* m, void* userdata, bool range) {
    int32_t start = 0;
    int32_t end = 0;
    uint32_t coords = 0;
    // A character call carries one offset and a range call two. They are read only to reach the
    // coordinate type behind them and play no part in the result.
    const int r = range ? sd_bus_message_read(m, "iiu", &start, &end, &coords)
                        : sd_bus_message_read(m, "iu", &start, &coords);
    if (r < 0) {
        return r;
    }
    const Object* o = object_of(m, userdata);
    const Rect e = o != nullptr ? extents_of(thread_of(userdata), *o, coords) : Rect{};
    // The Text interface declares four loose integers here, so reply_rect, which sends a struct,
    // cannot be used.
    return sd_bus_reply_method_return(m, "iiii", rounded(e.min.x), rounded(e.min.y),
                                      rounded(e.width()), rounded(e.height()));
}

int text_character_extents(sd_bus_message* m, void* userdata, sd_bus_error*) {
    return text_extents(m, userdata, false);
}
int text_range_extents(sd_bus_message* m, void* userdata, sd_bus_error*) {
    return text_extents(m, userdata, true);
}

// Without glyph positions a point cannot be matched to a character, and -1 says so.
int text_offset_at_point(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "i", -1);
}

int text_selection_count(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "i", 0);
}

// Goes with the selection count of 0: whatever selection number is asked for, the range is empty.
int text_selection(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "ii", 0, 0);
}

// An empty list for whatever rectangle is asked for, since there are no glyph positions to search.
int text_bounded_ranges(sd_bus_message* m, void*, sd_bus_error*) {
    MessageRef reply;
    int r = sd_bus_message_new_method_return(m, &reply.m);
    if (r >= 0) {
        r = sd_bus_message_append(reply.m, "a(iisv)", 0);
    }
    return r < 0 ? r : sd_bus_send(nullptr, reply.m, nullptr);
}

// Caret and selection can be asked about but not changed; the changing methods lead to
// reply_false. Several handlers leave their arguments unread, so the input signatures here are
// what tells clients how to call them.
const sd_bus_vtable TEXT_VTABLE[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("CharacterCount", "i", text_character_count, 0, 0),
    SD_BUS_PROPERTY("CaretOffset", "i", text_caret_offset, 0, 0),
    SD_BUS_METHOD("GetText", "ii", "s", text_get_text, 0),
    SD_BUS_METHOD("GetCharacterAtOffset", "i", "i", text_character_at, 0),
    SD_BUS_METHOD("GetStringAtOffset", "iu", "sii", text_string_at, 0),
    SD_BUS_METHOD("GetTextAtOffset", "iu", "sii", text_at, 0),
    SD_BUS_METHOD("GetTextBeforeOffset", "iu", "sii", text_before, 0),
    SD_BUS_METHOD("GetTextAfterOffset", "iu", "sii", text_after, 0),
    SD_BUS_METHOD("GetAttributes", "i", "a{ss}ii", text_attribute_run, 0),
    SD_BUS_METHOD("GetAttributeRun", "ib", "a{ss}ii", text_attribute_run, 0),
    SD_BUS_METHOD("GetAttributeValue", "is", "s", text_attribute_value, 0),
    SD_BUS_METHOD("GetDefaultAttributes", "", "a{ss}", text_default_attributes, 0),
    SD_BUS_METHOD("GetDefaultAttributeSet", "", "a{ss}", text_default_attributes, 0),
    SD_BUS_METHOD("GetCharacterExtents", "iu", "iiii", text_character_extents, 0),
    SD_BUS_METHOD("GetRangeExtents", "iiu", "iiii", text_range_extents, 0),
    SD_BUS_METHOD("GetOffsetAtPoint", "iiu", "i", text_offset_at_point, 0),
    SD_BUS_METHOD("GetBoundedRanges", "iiiiuuu", "a(iisv)", text_bounded_ranges, 0),
    SD_BUS_METHOD("GetNSelections", "", "i", text_selection_count, 0),
    SD_BUS_METHOD("GetSelection", "i", "ii", text_selection, 0),
    SD_BUS_METHOD("SetCaretOffset", "i", "b", reply_false, 0),
    SD_BUS_METHOD("AddSelection", "ii", "b", reply_false, 0),
    SD_BUS_METHOD("RemoveSelection", "i", "b", reply_false, 0),
    SD_BUS_METHOD("SetSelection", "iii", "b", reply_false, 0),
    SD_BUS_METHOD("ScrollSubstringTo", "iiu", "b", reply_false, 0),
    SD_BUS_VTABLE_END,
};

// ---- org.a11y.atspi.Value (nodes with a value) ----

int value_current(sd_bus*, const char* path, const char*, const char*, sd_bus_message* reply,
                  void* userdata, sd_bus_error*) {
    // An object that cannot be found reads as 0.0 here, and likewise for the two limits below.
    const Object* o = object_at(path, userdata);
    return sd_bus_message_append(reply, "d", o != nullptr ? o->value : 0.0);
}

int value_minimum(sd_bus*, const char* path, const char*, const char*, sd_bus_message* reply,
                  void* userdata, sd_bus_error*) {
    const Object* o = object_at(path, userdata);
    return sd_bus_message_append(reply, "d", o != nullptr ? o->minimum : 0.0);
}

int value_maximum(sd_bus*, const char* path, const char*, const char*, sd_bus_message* reply,
                  void* userdata, sd_bus_error*) {
    const Object* o = object_at(path, userdata);
    return sd_bus_message_append(reply, "d", o != nullptr ? o->maximum : 0.0);
}

// The bridge knows no step size, and a constant 0 is its answer.
int value_increment(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                    sd_bus_error*) {
    return sd_bus_message_append(reply, "d", 0.0);
}

// CurrentValue is declared without a setter, so clients can watch a value but not change it
// through this interface.
const sd_bus_vtable VALUE_VTABLE[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("CurrentValue", "d", value_current, 0, 0),
    SD_BUS_PROPERTY("MinimumValue", "d", value_minimum, 0, 0),
    SD_BUS_PROPERTY("MaximumValue", "d", value_maximum, 0, 0),
    SD_BUS_PROPERTY("MinimumIncrement", "d", value_increment, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END,
};

// ---- org.a11y.atspi.Cache: nothing is offered for a client to cache up front ----

int cache_items(sd_bus_message* m, void*, sd_bus_error*) {
    // With an empty answer, clients have to walk the tree through the Accessible interface. That
    // leaves a single source for what they see.
    MessageRef reply;
    int r = sd_bus_message_new_method_return(m, &reply.m);
    if (r >= 0) {
        // The signature has to be the same text as in the table below even though no entry
        // follows; the 0 is the array length.
        r = sd_bus_message_append(reply.m, "a((so)(so)(so)iiassusau)", 0);
    }
    return r < 0 ? r : sd_bus_send(nullptr, reply.m, nullptr);
}

// Registered at a fixed path of its own, outside the tree, so find_with is not asked about it.
const sd_bus_vtable CACHE_VTABLE[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("GetItems", "", "a((so)(so)(so)iiassusau)", cache_items, 0),
    SD_BUS_VTABLE_END,
};

// Which objects offer an interface.
template <uint8_t Bit>
int find_with(sd_bus*, const char* path, const char*, void* userdata, void** found, sd_bus_error*) {
    const Object* o = object_at(path, userdata);
    // Instantiated with 0 it accepts any object in the tree, which is how Accessible is offered
    // everywhere. Otherwise the object must carry the bit. Returning 0 tells sd-bus that this path
    // lacks the interface, so no handler runs.
    if (o == nullptr || (Bit != 0 && (o->interfaces & Bit) == 0)) {
        return 0;
    }
    *found = userdata;
    // The pointer stored just above becomes the user data of the handler that sd-bus calls next.
    return 1;
}

// ---- The thread ----

int BridgeThread::append_parent(sd_bus_message* m, const Object& o) const {
    const std::size_t index = index_of(o);
    // The root's parent is not an object of ours but the desktop named by the registry. This case
    // must come first, because the parent looked up below is used without a check and the root has
    // none in the tree.
    if (index == Tree::APPLICATION_INDEX) {
        return sd_bus_message_append(m, "(so)", desktop_bus_.c_str(), desktop_path_.c_str());
    }
    const Object& parent = tree_.objects[*tree_.parent_of(index)];
    return append_ref(m, parent);
}

// Carries a client's wish from the bridge thread to the UI thread, which picks it up through
// take_requests.
void BridgeThread::request(const Object& o, AccessAction action) {
    // An object without a widget gives the UI nothing to act on, so its request is dropped
    // quietly.
    if (!o.widget) {
        return;
    }
    {
        std::lock_guard lock(shared_.mutex);
        shared_.requests.push_back({*o.widget, action});
    }
    // Called after the lock is released: a callback that went straight on to take_requests would
    // otherwise wait for a mutex its own thread holds. It runs on the bridge thread, so it has to
    // be callable from there.
    if (shared_.options.wake) {
        shared_.options.wake();
    }
}

// Handles at most one piece of bus work per call, or sleeps until there is some. Callers loop
// around it and test their own condition after each true.
bool BridgeThread::pump(sd_bus* bus) {
    for (;;) {
        if (shared_.stop.load()) {
            return false;
        }
        // Processing comes before polling, because messages that sd-bus has already read into its
        // queue no longer make the socket readable and would otherwise lie there until new traffic
        // came.
        const int r = sd_bus_process(bus, nullptr);
        if (r < 0) {
            return false;
        }
        if (r > 0) {
            // More may be queued; a handler may also have finished what the caller waits for.
            return true;
        }
        uint64_t until = 0;
        // A negative timeout lets poll wait without limit, which is right when sd-bus has no
        // deadline pending.
        int timeout_ms = -1;
        if (sd_bus_get_timeout(bus, &until) >= 0 && until != UINT64_MAX) {
            const uint64_t now = monotonic_usec();
            // Rounded up to whole milliseconds: 1500 microseconds left give 2, and 1 gives 1.
            // Rounding down would make poll return early and spin until the deadline. A deadline
            // that has passed gives 0, so poll only takes a look.
            timeout_ms = until <= now ? 0 : static_cast<int>((until - now + 999) / 1000);
        }
        // Asked anew in each round, since sd-bus wants to hear about writability only while it has
        // output waiting.
        const int events = sd_bus_get_events(bus);
        if (events < 0) {
            return false;
        }
        pollfd fds[2] = {{sd_bus_get_fd(bus), static_cast<short>(events), 0},
                         {shared_.wake_fd, POLLIN, 0}};
        // A signal that interrupts poll is not a failure; the loop goes round and polls again.
        if (::poll(fds, 2, timeout_ms) < 0 && errno != EINTR) {
            return false;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            uint64_t count = 0;
            // Reading sets the counter back to 0. Without it the descriptor would stay readable
            // and poll would return at once each time.
            [[maybe_unused]] const ssize_t n = ::read(shared_.wake_fd, &count, sizeof count);
            // Tested before any frame is read, so that a stop does not wait for a tree to be built
            // and compared.
            if (shared_.stop.load()) {
                return false;
            }
            // During the start a wake is consumed but its frame stays in Shared, because signals
            // cannot be sent before the bus is up. The frame, or a newer one that replaced it, is
            // read at the first wake after connecting.
            if (shared_.connected.load()) {
                read_frame();
            }
        }
    }
}

// The environment variable wins and spares the session bus entirely. Otherwise the session bus is
// asked over a connection that lives only for this function. No value means that run gives up.
std::optional<std::string> BridgeThread::bus_address() {
    if (const char* direct = std::getenv("AT_SPI_BUS_ADDRESS"); direct != nullptr && *direct) {
        return std::string(direct);
    }
    BusRef session;
    if (sd_bus_open_user(&session.bus) < 0) {
        return std::nullopt;
    }
    MessageRef call;
    if (sd_bus_message_new_method_call(session.bus, &call.m, "org.a11y.Bus", "/org/a11y/bus",
                                       "org.a11y.Bus", "GetAddress") < 0) {
        return std::nullopt;
    }
    // The callback writes here through its user data pointer. It lives on this stack frame, so the
    // call must not stay pending once the function returns.
    struct Answer {
        bool done = false;
        std::optional<std::string> address;
    } answer;
    // Captures nothing, so that it can convert to the plain function pointer sd-bus expects.
    const auto on_reply = [](sd_bus_message* reply, void* userdata, sd_bus_error*) {
        auto& a = *static_cast<Answer*>(userdata);
        // Set for an error reply as well; otherwise the loop below would go on waiting after a
        // refused or timed-out call.
        a.done = true;
        const char* address = nullptr;
        if (!sd_bus_message_is_method_error(reply, nullptr) &&
            sd_bus_message_read(reply, "s", &address) >= 0 && address != nullptr && *address) {
            // Copied, because the text belongs to the reply and goes away with it. An empty
            // address counts as no answer.
            a.address = address;
        }
        return 0;
    };
    // Declared after the answer and therefore destroyed first: on an early return the pending call
    // is cancelled before the memory its callback writes to is gone.
    SlotRef slot;
    if (sd_bus_call_async(session.bus, &slot.slot, call.m, on_reply, &answer,
                          ADDRESS_TIMEOUT_USEC) < 0) {
        return std::nullopt;
    }
    // pump returns true for any message handled, not just for this reply, hence the loop.
    while (!answer.done) {
        if (!pump(session.bus)) {
            return std::nullopt;
        }
    }
    return answer.address;
}

bool BridgeThread::open_bus(const std::string& address) {
    // These settings have to be made before sd_bus_start. Client mode makes sd-bus say Hello to
    // the bus daemon, which is what yields a unique name. sd_bus_set_trusted turns off sd-bus's
    // own privilege check on callers; the vtable entries here carry no flag that would exempt them
    // from it.
    if (sd_bus_new(&bus_.bus) < 0 || sd_bus_set_address(bus_.bus, address.c_str()) < 0 ||
        sd_bus_set_bus_client(bus_.bus, 1) < 0 || sd_bus_set_trusted(bus_.bus, 1) < 0 ||
        sd_bus_start(bus_.bus) < 0) {
        return false;
    }
    const char* name = nullptr;
    // The unique name arrives with the bus's answer to Hello.
    while (sd_bus_get_unique_name(bus_.bus, &name) < 0) {
        if (!pump(bus_.bus)) {
            return false;
        }
    }
    // Needed before the vtables are added, because the handlers put this name into the references
    // they send.
    unique_name_ = name;
    const std::string prefix(atspi::PATH_PREFIX);
    struct Table {
        const char* interface;
        const sd_bus_vtable* vtable;
        sd_bus_object_find_t find;
    };
    // Each row joins an interface name, its handlers and the test for objects that offer it; all
    // three must belong together. A new interface needs a row here and one in get_interfaces.
    const Table tables[] = {
        {ACCESSIBLE_INTERFACE, ACCESSIBLE_VTABLE, find_with<0>},
        {APPLICATION_INTERFACE, APPLICATION_VTABLE, find_with<atspi::APPLICATION>},
        {COMPONENT_INTERFACE, COMPONENT_VTABLE, find_with<atspi::COMPONENT>},
        {ACTION_INTERFACE, ACTION_VTABLE, find_with<atspi::ACTION>},
        {TEXT_INTERFACE, TEXT_VTABLE, find_with<atspi::TEXT>},
        {VALUE_INTERFACE, VALUE_VTABLE, find_with<atspi::VALUE>},
    };
    for (const Table& t : tables) {
        // The slot is filled at once, and sd-bus does not keep the address of this field, so later
        // growth of the vector may move it.
        SlotRef& slot = vtables_.emplace_back();
        // A fallback vtable covers all paths below the prefix and asks its find function at each
        // call. Objects can therefore come and go with the tree without being registered one by
        // one.
        if (sd_bus_add_fallback_vtable(bus_.bus, &slot.slot, prefix.c_str(), t.interface, t.vtable,
                                       t.find, this) < 0) {
            return false;
        }
    }
    SlotRef& cache = vtables_.emplace_back();
    return sd_bus_add_object_vtable(bus_.bus, &cache.slot, "/org/a11y/atspi/cache", CACHE_INTERFACE,
                                    CACHE_VTABLE, this) >= 0;
}

// Gives the registry a reference to our root and receives one to the desktop. Has to follow
// open_bus, since it sends the unique name, and while it waits pump already answers calls to our
// objects.
bool BridgeThread::embed() {
    MessageRef call;
    const std::string root(atspi::ROOT_PATH);
    if (sd_bus_message_new_method_call(bus_.bus, &call.m, "org.a11y.atspi.Registry", root.c_str(),
                                       "org.a11y.atspi.Socket", "Embed") < 0 ||
        sd_bus_message_append(call.m, "(so)", unique_name(), root.c_str()) < 0) {
        return false;
    }
    struct Answer {
        bool done = false;
        bool ok = false;
        std::string bus;
        std::string path;
    } answer;
    const auto on_reply = [](sd_bus_message* reply, void* userdata, sd_bus_error*) {
        auto& a = *static_cast<Answer*>(userdata);
        // Marks the wait as over even for an error, while ok tells the two outcomes apart.
        a.done = true;
        const char* bus = nullptr;
        const char* path = nullptr;
        if (!sd_bus_message_is_method_error(reply, nullptr) &&
            sd_bus_message_read(reply, "(so)", &bus, &path) >= 0) {
            a.ok = true;
            // Both strings belong to the reply message and have to be copied before the callback
            // returns.
            a.bus = bus;
            a.path = path;
        }
        return 0;
    };
    // As in bus_address, the order of declaration cancels the call before the answer is destroyed.
    SlotRef slot;
    if (sd_bus_call_async(bus_.bus, &slot.slot, call.m, on_reply, &answer, EMBED_TIMEOUT_USEC) <
        0) {
        return false;
    }
    while (!answer.done) {
        if (!pump(bus_.bus)) {
            return false;
        }
    }
    // After an error reply both strings are empty, but then false is returned and run ends without
    // serving them.
    desktop_bus_ = answer.bus;
    desktop_path_ = answer.path;
    return answer.ok;
}

void BridgeThread::read_frame() {
    std::optional<AccessFrame> frame;
    std::vector<AccessNode> events;
    {
        // The lock covers two swaps only. Building and comparing trees happens outside it, so a
        // large tree does not hold up the UI thread in publish.
        std::lock_guard lock(shared_.mutex);
        frame.swap(shared_.frame);
        events.swap(shared_.events);
    }
    // Happens when an earlier wake has already taken the frame. No events are lost by returning,
    // since publish stores both under one lock and they are taken together.
    if (!frame) {
        return;
    }
    // Built beside the old tree, because the signals are worked out from the difference between
    // the two.
    Tree next = atspi::build_tree(*frame, shared_.options.app_name);
    const auto signals = atspi::signals_between(&tree_, next, events);
    // Pointers into the old tree's objects are dead after this. That is harmless here, since
    // handlers run on this same thread and none is active while a frame is read.
    tree_ = std::move(next);
    for (const atspi::Signal& s : signals) {
        send(s);
    }
}

// Builds the event body in its wire order: detail text, two integers, a variant and a property
// dictionary. A failure drops this one signal and leaves the rest to be sent.
void BridgeThread::send(const atspi::Signal& s) {
    MessageRef m;
    const std::string interface = "org.a11y.atspi.Event." + s.category;
    int r = sd_bus_message_new_signal(bus_.bus, &m.m, s.path.c_str(), interface.c_str(),
                                      s.member.c_str());
    if (r >= 0) {
        r = sd_bus_message_append(m.m, "sii", s.detail.c_str(), s.detail1, s.detail2);
    }
    if (r >= 0) {
        // The wire type of the variant depends on which alternative the value holds, and sd-bus
        // takes that type as a further signature string after "v". The branches are chosen at
        // compile time, because each passes an argument of a different type.
        r = std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, int32_t>) {
                    return sd_bus_message_append(m.m, "v", "i", v);
                } else if constexpr (std::is_same_v<T, double>) {
                    return sd_bus_message_append(m.m, "v", "d", v);
                } else if constexpr (std::is_same_v<T, std::string>) {
                    return sd_bus_message_append(m.m, "v", "s", v.c_str());
                } else {
                    // The remaining alternative names another object of ours by path, so our bus
                    // name is added to make a full reference.
                    return sd_bus_message_append(m.m, "v", "(so)", unique_name(), v.path.c_str());
                }
            },
            s.value);
    }
    if (r >= 0) {
        // No extra properties; the 0 is the length of the dictionary.
        r = sd_bus_message_append(m.m, "a{sv}", 0);
    }
    if (r >= 0) {
        // The result is not used. A signal that cannot be sent is lost, and a broken connection
        // shows up in pump, which then ends the thread.
        sd_bus_send(bus_.bus, m.m, nullptr);
    }
}

void BridgeThread::run() {
    const auto address = bus_address();
    // Each step needs the one before it, and the first failure ends the thread for good: there is
    // no second attempt, and connected stays false.
    if (!address || !open_bus(*address) || !embed()) {
        return;
    }
    // Set before the callback, so that a UI woken by it finds the bridge connected and can publish
    // a frame. That publish also gets any waiting frame read.
    shared_.connected.store(true);
    if (shared_.options.wake) {
        shared_.options.wake();
    }
    // The body is empty because pump does the work; it returns false on a stop or a lost
    // connection.
    while (pump(bus_.bus)) {
    }
    shared_.connected.store(false);
}

// Whether a session bus can be reached without starting one (no autolaunch).
bool session_bus_configured() {
    // Any non-empty value counts. Whether the address works is found out later, on the bridge
    // thread.
    if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a != nullptr && *a) {
        return true;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // With an error code exists does not throw, and a path that cannot be checked counts as
    // missing. The socket named "bus" in the runtime directory is where sd-bus looks by default.
    std::error_code ec;
    return runtime != nullptr && *runtime &&
           std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

} // namespace bridge_detail

// Returns null when the bridge is switched off, no bus is configured, or the eventfd or thread
// cannot be had; callers must expect that. It does not wait for the connection, so a bridge that
// was returned may still never become connected.
std::unique_ptr<AccessBridge> AccessBridge::start(AccessBridgeOptions options) {
    if (const char* off = std::getenv("NO_AT_BRIDGE");
        off != nullptr && std::string_view(off) == "1") {
        return nullptr;
    }
    const char* direct = std::getenv("AT_SPI_BUS_ADDRESS");
    // Mirrors the order of bus_address: a direct address makes the session bus unnecessary.
    // Testing here avoids starting a thread that could only give up.
    if ((direct == nullptr || *direct == '\0') && !bridge_detail::session_bus_configured()) {
        return nullptr;
    }
    auto shared = std::make_shared<Shared>();
    shared->options = std::move(options);
    // Non-blocking, so neither the UI thread's write nor the bridge's read can hang, and closed on
    // exec so that child processes do not inherit it.
    shared->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (shared->wake_fd < 0) {
        return nullptr;
    }
    try {
        // Captures a plain pointer, so the thread does not own Shared; the join in the destructor
        // is what keeps it valid.
        shared->thread = std::thread([s = shared.get()] {
            // Linux allows 15 characters for a thread name and refuses longer ones; this one has
            // 13.
            pthread_setname_np(pthread_self(), "access-bridge");
            // The temporary lives and dies on this thread, so the connection is opened, used and
            // closed by one thread only.
            bridge_detail::BridgeThread(*s).run();
        });
    } catch (const std::system_error&) {
        // No thread to be had: the window runs without the bridge.
        ::close(shared->wake_fd);
        return nullptr;
    }
    return std::unique_ptr<AccessBridge>(new AccessBridge(std::move(shared)));
}

AccessBridge::AccessBridge(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

AccessBridge::~AccessBridge() {
    // The order matters: the flag is set before the wake so that the woken thread sees it, the
    // join makes sure that nobody polls the eventfd any more, and only then is it closed.
    shared_->stop.store(true);
    shared_->wake_thread();
    if (shared_->thread.joinable()) {
        shared_->thread.join();
    }
    ::close(shared_->wake_fd);
}

bool AccessBridge::connected() const {
    // Relaxed is enough, since the flag guards no other data; frames and requests are protected by
    // the mutex.
    return shared_->connected.load(std::memory_order_relaxed);
}

// Only the newest frame is kept, but events pile up across frames, so an announcement is not lost
// when the thread skips a frame.
void AccessBridge::publish(AccessFrame frame) {
    {
        std::lock_guard lock(shared_->mutex);
        auto& events = shared_->events;
        events.insert(events.end(), std::make_move_iterator(frame.events.begin()),
                      std::make_move_iterator(frame.events.end()));
        // Bounds the memory when nobody reads, for example after the thread has ended. With 500
        // waiting and 20 new ones, the oldest 8 are erased and 512 stay.
        if (events.size() > bridge_detail::MAX_PENDING_EVENTS) {
            events.erase(events.begin(), events.end() - static_cast<std::ptrdiff_t>(
                                                            bridge_detail::MAX_PENDING_EVENTS));
        }
        // These were moved from just above; clearing them leaves a single list of events, the one
        // in Shared.
        frame.events.clear();
        shared_->frame = std::move(frame);
    }
    // Done after the lock is released, so the woken thread does not run straight into a held
    // mutex.
    shared_->wake_thread();
}

std::vector<AccessRequest> AccessBridge::take_requests() {
    std::vector<AccessRequest> out;
    std::lock_guard lock(shared_->mutex);
    // Hands over the requests in the order they were made and leaves an empty list, so each is
    // delivered once.
    out.swap(shared_->requests);
    return out;
}

} // namespace kestro_core::toolkit
