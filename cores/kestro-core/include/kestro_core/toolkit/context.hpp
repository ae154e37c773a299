#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <typeindex>
#include <vector>

#include "kestro_core/toolkit/input.hpp"
#include "kestro_core/toolkit/memory.hpp"
#include "kestro_core/toolkit/platform.hpp"
#include "kestro_core/toolkit/response.hpp"
#include "kestro_core/toolkit/style.hpp"
#include "kestro_core/toolkit/text.hpp"
#include "kestro_core/toolkit/textures.hpp"

// The toolkit's context: one per window (or per headless test). It runs frames, each of
// one or two passes over the application's UI code, and offers the frame services, the
// input of the current pass, memory, fonts, layers, popups, focus, the accessibility
// log, window requests and textures. All of it is for the UI thread, except
// `ContextHandle`, which any thread may use.
namespace kestro_core::toolkit {

class Context;
class Ui;

namespace detail {
struct RepaintState;
}

// A copyable handle that asks for repaints from any thread. After the context has shut
// down it does nothing.
class ContextHandle {
public:
    ContextHandle() = default;
    explicit ContextHandle(std::shared_ptr<detail::RepaintState> state)
        : state_(std::move(state)) {}
    // Another frame as soon as possible (it wakes an idle window loop).
    void request_repaint() const;
    // Another frame within `seconds` from now.
    void request_repaint_after(double seconds) const;
    bool is_alive() const;

private:
    std::shared_ptr<detail::RepaintState> state_;
};

// A raw-input plugin. The context calls it on the UI thread, with the plugin's mutex held:
// `hook_input` sees each pass's raw input before the toolkit reads it and may hold
// events back or reorder them; `on_end_pass` runs after the UI code of each pass.
class Plugin {
public:
    virtual ~Plugin() = default;
    virtual std::string_view name() const = 0;
    virtual void setup(Context&) {}
    virtual void on_begin_pass(Context&) {}
    virtual void on_end_pass(Context&) {}
    virtual void hook_input(Context&, RawInput&) {}
};

// A plugin as the context keeps it: shared, guarded by its own mutex.
struct PluginHandle {
    std::shared_ptr<Plugin> plugin;
    std::shared_ptr<std::mutex> mutex;
};

// Keyboard keys that the focused widget keeps for itself, so they do not move focus away.
struct EventFilter {
    bool tab = false;
    bool horizontal_arrows = false;
    bool vertical_arrows = false;
    bool escape = false;
    bool operator==(const EventFilter&) const = default;
};

// What the window layer hands the context for one frame.
struct FrameInput {
    double time = 0.0; // seconds, steadily increasing
    WindowInfo window;
    std::vector<Event> events;
    Modifiers modifiers;
    std::vector<DroppedFile> dropped_files;
    // Files being dragged over the window in this frame (none while nothing is dragged).
    std::vector<DroppedFile> hovered_files;
    // Fingers on a touch surface, in arrival order.
    std::vector<TouchEvent> touches;
    bool close_requested = false;
    // Two or more fingers are on a touch surface.
    bool pinch_in_progress = false;
    // Clicks and focus moves asked for through the accessibility bridge.
    std::vector<AccessRequest> access_requests;
};

// What a frame gives back to the window layer.
struct FrameResult {
    uint32_t passes = 0;
    PlatformOutput platform;
    bool close_requested = false;
    bool close_cancelled = false;
};

// The pointer in the current pass.
struct PointerInfo {
    // Latest position over the window (none once it left).
    std::optional<Vec2> pos;
    // Movement during this pass.
    Vec2 delta;
    std::array<bool, POINTER_BUTTONS> down{};
    std::array<bool, POINTER_BUTTONS> pressed{};
    std::array<bool, POINTER_BUTTONS> released{};
    // A press and release close together in place and time: a click, by button.
    std::array<bool, POINTER_BUTTONS> clicked{};
    // Where the latest press happened and whether the pointer has stayed near it.
    std::optional<Vec2> press_origin;
    bool could_be_click = false;
    // Presses in a row of the latest click (1 single, 2 double, 3 triple).
    uint32_t click_count = 0;

    bool any_down() const;
    bool any_pressed() const;
    bool any_released() const;
    bool any_click() const;
    bool primary_down() const { return down[0]; }
};

struct ContextOptions {
    // The time source for repaint deadlines requested from other threads (seconds). The
    // window shell passes a steady clock; tests pass their fake clock.
    std::function<double()> clock;
    // The largest texture side the renderer takes.
    uint32_t max_texture_size = 16384;
    // The file the persisted texts are read from now and saved to (after the save
    // interval, and at shutdown). None keeps them in memory only.
    std::optional<std::filesystem::path> state_file;
    double save_interval = 30.0;
    std::vector<std::string> preferred_locales;
};

class Context {
public:
    struct Impl;

    explicit Context(ContextOptions options = {});
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // Runs one frame: one pass over `ui`, and a second when the first asked to be
    // discarded. The window shell and `TestUi` drive this.
    FrameResult run_frame(FrameInput input, const std::function<void(Ui&)>& ui);

    // ---- Passes and frames ----
    // The index of the current pass within its frame (0, or 1 for a rerun).
    uint32_t pass_index() const;
    // Passes run since the context began (reruns included).
    uint64_t pass_number() const;
    // Frames run since the context began; a rerun of a discarded pass does not count.
    uint64_t frame_number() const;
    // Throw this pass's output away and run the UI again at once. A frame reruns once at
    // most; asked again in the rerun, the pass is shown and another frame is requested.
    void request_discard(std::string_view reason);
    // Whether the current pass will be thrown away.
    bool will_discard() const;
    const std::vector<std::string>& discard_reasons() const;

    // ---- Repaints and time ----
    void request_repaint();
    void request_repaint_after(double seconds);
    ContextHandle handle() const;
    // The time of the current pass's input, and the time since the previous frame.
    double input_time() const;
    float frame_dt() const;
    // When the next frame is due, if one is (an absolute time on the context's clock).
    std::optional<double> next_repaint_due() const;

    // ---- Frame services ----
    // The user asked to close the window in this frame.
    bool close_requested() const;
    // Keeps the window open after a close request of this frame.
    void cancel_close();
    // Asks the shell to close the window; the next frame reports a close request that
    // the application may still cancel.
    void send_close();
    const std::vector<DroppedFile>& dropped_files() const;
    // Files being dragged over the window in this frame.
    const std::vector<DroppedFile>& hovered_files() const;
    // Where a finger has been held still for longer than a click lasts, in the one frame in
    // which that touch turned into a long touch; none in every other frame.
    std::optional<Vec2> long_touch() const;
    const WindowInfo& window() const;
    // The window's inner rectangle in points.
    Rect screen_rect() const;

    // ---- Input of the current pass ----
    const std::vector<Event>& events() const;
    Modifiers modifiers() const;
    const PointerInfo& pointer() const;
    bool key_down(Key key) const;
    // A press (or auto-repeat) of `key` in this pass, with any modifiers.
    bool key_pressed(Key key) const;
    uint32_t count_key_presses(Key key) const;
    // The kit's key rule: takes every press of `key` in this pass made without Ctrl or the
    // command modifier out of the input and returns how many there were. While the key
    // stays held, the text editor does not see it.
    uint32_t consume_key(Key key);
    // Takes the presses of `key` whose modifiers match `modifiers` logically (extra Shift
    // or Alt allowed).
    uint32_t consume_shortcut(Modifiers modifiers, Key key);
    // Wheel movement of this pass in points (lines and pages converted).
    Vec2 scroll_delta() const;
    // Takes the wheel movement so that no enclosing scroll area uses it.
    void consume_scroll();
    // A two-finger gesture is in progress.
    bool pinch_in_progress() const;
    // The input method is composing text.
    bool ime_composing() const;

    // ---- Memory, style and fonts ----
    KitMemory& memory();
    const KitMemory& memory() const;
    const Style& style() const;
    void set_style(Style style);
    const FontDefinitions& fonts() const;
    // Takes effect between frames (the glyph atlas is rebuilt then).
    void set_fonts(FontDefinitions fonts);
    // Metrics of the first font of a family.
    std::optional<FontMetrics> font_metrics(const FontFamily& family) const;
    // The height of one row of text in `font`, in points.
    float row_height(const FontId& font) const;
    std::shared_ptr<const Galley> layout(LayoutJob job);

    // ---- Layers and areas ----
    // The topmost layer that takes the pointer at `pos` (from the previous pass).
    std::optional<LayerId> layer_id_at(Vec2 pos) const;
    // Layers in paint order, bottom first.
    std::vector<LayerId> layer_order() const;
    void move_to_top(LayerId layer);
    // An area's rectangle as last shown.
    std::optional<Rect> area_rect(Id area) const;

    // ---- Popups (one open at a time) ----
    void open_popup(Id id);
    void close_popup();
    void toggle_popup(Id id);
    bool is_popup_open(Id id) const;
    bool any_popup_open() const;

    // ---- Keyboard focus ----
    std::optional<Id> focused() const;
    // The widget that had keyboard focus at the end of the previous pass.
    std::optional<Id> focused_last_pass() const;
    bool has_focus(Id id) const;
    void request_focus(Id id);
    void surrender_focus(Id id);
    // No Tab or arrow-key focus movement at the end of this pass.
    void cancel_focus_move();
    void set_focus_lock_filter(Id id, EventFilter filter);
    // A text editor has keyboard focus.
    bool wants_keyboard_input() const;

    // ---- Accessibility log ----
    // Whether something reads the accessibility tree (on by default: the log is kept).
    // While off, descriptions are recorded only for interaction events.
    void set_accessibility_active(bool active);
    bool accessibility_active() const;
    // Whether a description of this response is wanted: the tree is read, or the response
    // carries an event. Reporters build their description only when it is.
    bool wants_widget_info(const Response& response) const;
    // Records a widget's description with the event its response carries (nothing when
    // `wants_widget_info` is false).
    void widget_info(const Response& response, WidgetInfo info);
    // Nodes of the current pass so far, and of the last presented pass.
    const std::vector<AccessNode>& accessibility_nodes_this_pass() const;
    // The nodes that carried an event in any pass of the last frame, in report order (a
    // click handled in a discarded first pass is an event all the same).
    const std::vector<AccessNode>& accessibility_events() const;
    // The latest node of `id` recorded in this pass, to be completed by its widget; none
    // while the tree is not read.
    AccessNode* accessibility_node(Id id);
    const std::vector<AccessNode>& accessibility_nodes() const;

    // ---- Window requests ----
    void set_cursor(CursorIcon cursor);
    void send_command(WindowCommand command);
    // Ends the drag (or the press) that a widget holds: no widget is active from here on, and
    // the button's release is no click, until the next press.
    void stop_dragging();
    // Asks the window system to move (code 2) or resize (codes 10 to 17) the window from
    // the pointer's press, while our window has the focus; other codes, and an unfocused
    // window, ask nothing.
    void begin_native_move_resize(uint8_t code);
    void copy_text(std::string text);
    std::string clipboard_text() const;
    void set_clipboard_reader(std::function<std::string()> reader);
    void set_ime_rect(Rect rect);
    // Title-bar regions of this pass (replaces those of earlier passes).
    void set_hit_regions(std::vector<HitRegion> regions);
    // The user's preferred UI languages, most preferred first ("de-CH", "en").
    const std::vector<std::string>& preferred_locales() const;
    const NativeWindow& native_window() const;
    void set_native_window(NativeWindow window);

    // ---- Textures ----
    // Uploads straight RGBA pixels (`width` x `height` x 4 bytes) under a name.
    std::expected<TextureHandle, TextureError>
    load_texture(std::string name, uint32_t width, uint32_t height, std::span<const uint8_t> rgba);
    uint32_t max_texture_size() const;
    std::size_t texture_count() const;

    // ---- Plugins ----
    // Registers a plugin; a second plugin of the same type is refused (false).
    bool add_plugin(std::shared_ptr<Plugin> plugin);
    std::optional<PluginHandle> plugin_by_type(std::type_index type) const;
    template <class P> std::optional<PluginHandle> plugin() const {
        return plugin_by_type(typeid(P));
    }
    // Calls `f(P&)` with the plugin's mutex held; false when there is no such plugin.
    template <class P, class F> bool with_plugin(F&& f) {
        auto handle = plugin<P>();
        if (!handle) {
            return false;
        }
        std::lock_guard lock(*handle->mutex);
        f(static_cast<P&>(*handle->plugin));
        return true;
    }

    // ---- State file ----
    // Writes the persisted texts to the state file now.
    std::expected<void, std::error_code> save_state();
    // Saves the state and stops: later repaint requests do nothing, textures are freed.
    void shutdown();
    bool is_shut_down() const;

    Impl& internals() { return *impl_; }
    const Impl& internals() const { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace kestro_core::toolkit
