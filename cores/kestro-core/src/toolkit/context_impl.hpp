#pragma once

// The state behind a `Context`. Internal to the toolkit: only its sources include this.

#include <bitset>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>

#include "fonts.hpp"
#include "kestro_core/toolkit/context.hpp"
#include "kestro_core/toolkit/shapes.hpp"

struct ImGuiContext;
struct ImDrawList;
struct ImGuiWindow;

namespace kestro_core::toolkit::detail {

struct RepaintState {
    std::mutex mutex;
    bool alive = true;
    std::optional<double> due;
    std::function<double()> clock;
    // Wakes the window loop (posts an event); set by the shell.
    std::function<void()> wake;

    void request_at_offset(double seconds);
    // A frame starting at `now` serves every request due by then.
    void consume_due(double now);
    std::optional<double> due_time();
};

// Where uploaded textures go: the GL renderer in the shell, a recording fake in tests.
class TextureBackend {
public:
    virtual ~TextureBackend() = default;
    // Returns the new texture's value (never 0).
    virtual std::expected<uint64_t, TextureError> create(uint32_t width, uint32_t height,
                                                         std::span<const uint8_t> rgba) = 0;
    virtual void destroy(uint64_t id) = 0;
    virtual uint32_t max_size() const = 0;
};

struct TextureStore {
    std::mutex mutex;
    TextureBackend* backend = nullptr;
    std::map<uint64_t, std::string> live;

    void free(uint64_t id);
    static void attach(TextureHandle& handle, std::shared_ptr<TextureStore> store, uint64_t id,
                       uint32_t w, uint32_t h, std::string name);
};

// Told when the glyph atlas has been rebuilt (the renderer uploads it again).
class AtlasListener {
public:
    virtual ~AtlasListener() = default;
    virtual void atlas_rebuilt() = 0;
};

struct WidgetRect {
    Id id;
    LayerId layer;
    Rect rect;
    Sense sense;
    bool enabled = true;
};

struct LayerInfo {
    Rect rect;
    bool interactable = true;
    uint64_t last_pass = 0;
};

struct AreaState {
    Vec2 pivot_pos;
    Vec2 size;
    bool interactable = true;
    uint64_t last_frame = 0;
};

struct InputState {
    std::vector<Event> events;
    Modifiers modifiers;
    PointerInfo pointer;
    std::bitset<KEY_SLOTS> keys_down;
    Vec2 scroll_delta;
    bool scroll_consumed = false;
    float zoom = 1.0f;
};

// The pointer's history across passes (for clicks, double clicks and drags).
struct PointerTracker {
    std::optional<Vec2> pos;
    std::array<bool, POINTER_BUTTONS> down{};
    std::optional<Vec2> press_origin;
    double press_start = 0.0;
    bool could_be_click = false;
    std::array<double, POINTER_BUTTONS> last_click_time{-1e9, -1e9, -1e9, -1e9, -1e9};
    std::array<Vec2, POINTER_BUTTONS> last_click_pos{};
    std::array<uint32_t, POINTER_BUTTONS> click_count{};
};

// The touch that may become a long touch: the first finger down while no other finger is
// on the surface, until it lifts. A second finger, or moving further than a click may,
// rules it out.
struct TouchTracker {
    std::optional<uint64_t> finger;
    Vec2 origin;
    double start = 0.0;
    bool still = false;
    bool fired = false;
    uint32_t fingers = 0;
};

struct TextEditState {
    // The text engine's Id of the editor (0 before it was first shown).
    uint32_t engine_id = 0;
    bool engine_active_last_pass = false;
    bool activation_requested = false;
};

struct HoverTextState {
    Id id;
    double since = 0.0;
};

constexpr uint32_t MAX_PASSES = 2;
constexpr float MAX_CLICK_DISTANCE = 6.0f;
constexpr double MAX_CLICK_DURATION = 0.8;
constexpr double MAX_MULTI_CLICK_DELAY = 0.3;

} // namespace kestro_core::toolkit::detail

namespace kestro_core::toolkit {

struct Context::Impl {
    explicit Impl(Context& owner, ContextOptions options);
    ~Impl();

    Context& owner;
    ContextOptions options;
    ImGuiContext* imgui = nullptr;
    std::unique_ptr<detail::FontSystem> fonts;
    std::unique_ptr<ImDrawList> output;
    detail::AtlasListener* atlas_listener = nullptr;

    // Time and frames
    double time = 0.0;
    double last_time = -1.0;
    float dt = 1.0f / 60.0f;
    uint64_t frame_number = 0;
    uint32_t pass_index = 0;
    uint64_t pass_number = 0;
    bool in_pass = false;
    bool discard_requested = false;
    std::vector<std::string> discard_reasons;
    std::shared_ptr<detail::RepaintState> repaint;

    // Frame services
    WindowInfo window;
    bool close_requested = false;
    bool close_cancelled = false;
    bool close_sent = false;
    std::vector<DroppedFile> dropped;
    std::vector<DroppedFile> hovered;
    detail::TouchTracker touch;
    std::optional<Vec2> long_touch;

    // Input
    std::vector<Event> os_events;
    Modifiers os_modifiers;
    std::deque<Event> carry;
    detail::InputState input;
    detail::PointerTracker tracker;
    std::bitset<KEY_SLOTS> keys_held;
    std::bitset<KEY_SLOTS> keys_hidden;
    bool window_focused = true;
    bool ime_composing = false;
    bool pinch = false;
    std::string pending_engine_text;

    // Memory and style
    KitMemory memory;
    Style style;
    bool style_dirty = true;

    // Layers, shapes, areas
    std::unordered_map<LayerId, std::vector<ClippedShape>> shapes;
    // Further shapes of filled slots, by layer and slot index, drawn right after the slot.
    std::unordered_map<LayerId, std::map<uint32_t, std::vector<ClippedShape>>> slot_extras;
    std::unordered_map<LayerId, std::vector<ClippedShape>> presented_shapes;
    std::vector<LayerId> order;
    std::unordered_map<LayerId, detail::LayerInfo> layers;
    std::unordered_map<LayerId, detail::LayerInfo> layers_prev;
    std::unordered_map<Id, detail::AreaState> areas;
    std::set<uint64_t> sizing_layers;

    // Interaction
    std::vector<detail::WidgetRect> widgets;
    std::vector<detail::WidgetRect> widgets_prev;
    std::optional<Id> hover_winner;
    std::optional<Id> active_id;
    PointerButton active_button = PointerButton::Primary;
    bool active_seen = false;
    bool active_dragging = false;
    bool press_taken = false;

    // Focus
    std::optional<Id> focused;
    std::optional<Id> focus_last_pass;
    std::vector<std::pair<Id, Rect>> focusables;
    bool focus_move_cancelled = false;
    std::unordered_map<Id, EventFilter> focus_filters;
    std::unordered_map<Id, detail::TextEditState> text_edits;
    std::optional<Id> text_edit_focused_this_pass;

    // Popups and hover text
    std::optional<Id> open_popup;
    uint64_t popup_opened_pass = 0;
    bool hover_text_seen = false;
    detail::HoverTextState hover_text;
    bool tooltip_shown = false;

    // Accessibility
    bool accessibility_active = true;
    std::vector<AccessNode> nodes;
    std::vector<AccessNode> presented_nodes;
    std::vector<AccessNode> frame_events;
    std::vector<AccessRequest> access_requests;

    // Window requests
    PlatformOutput pass_output;
    PlatformOutput presented_output;
    std::function<std::string()> clipboard_reader;
    std::string clipboard_fallback;
    NativeWindow native;

    // Textures, plugins, galleys
    std::shared_ptr<detail::TextureStore> textures;
    std::unique_ptr<detail::TextureBackend> null_textures;
    std::vector<std::pair<std::type_index, PluginHandle>> plugins;
    struct CachedGalley {
        LayoutJob job;
        std::shared_ptr<const Galley> galley;
        uint64_t last_frame = 0;
    };
    std::unordered_map<uint64_t, std::vector<CachedGalley>> galleys;

    // State file
    double last_save_time = 0.0;
    bool shut_down = false;

    // ---- Operations ----
    void make_current() const;
    double now() const;
    void begin_frame(FrameInput& in);
    void apply_touches(const std::vector<TouchEvent>& touches);
    void run_pass(uint32_t index, const std::function<void(Ui&)>& ui);
    void prepare_input(uint32_t index);
    void apply_events(const std::vector<Event>& events);
    void feed_engine();
    void begin_pass_bookkeeping();
    void end_pass_bookkeeping();
    void move_focus();
    void present();
    void rebuild_fonts_if_needed();
    // Outside a pass, bakes fonts whose definitions changed before they are read.
    void rebuild_changed_fonts();
    // In a pass that read a family with nothing baked (its text has no glyphs), asks for the
    // pass to run again once the atlas holds the family, so that no shown frame lacks them.
    void discard_pass_without_glyphs();
    void apply_style_to_engine();

    Response interact(const Ui& ui, Rect rect, Id id, Sense sense);
    // Applies the bridge's requests for `r`'s widget (and drops them).
    void apply_access_requests(Response& r);
    bool layer_on_top(LayerId layer, Vec2 pos) const;
    void touch_layer(LayerId layer, Rect rect, bool interactable);
    std::vector<ClippedShape>& layer_list(LayerId layer);
    std::vector<LayerId> paint_order() const;
    bool is_sizing_layer(LayerId layer) const { return sizing_layers.contains(layer.id.value()); }

    // The text engine's window that hosts the engine's own widgets in a layer.
    ImGuiWindow* begin_host_window(LayerId layer);
    void end_host_window();
    std::vector<ClippedShape> capture_engine_output(ImGuiWindow* window, int cmd0, int idx0,
                                                    int vtx0);
    uint32_t engine_id(Id id) const;
    std::shared_ptr<const Galley> layout(const LayoutJob& job);
    detail::BakedFont baked(const FontId& font);
};

} // namespace kestro_core::toolkit
