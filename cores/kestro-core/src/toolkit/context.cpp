/*
 * Runs an immediate-mode interface on top of Dear ImGui. run_frame takes one FrameInput and calls
 * the ui callback for one or more passes; the last pass that is not discarded becomes the
 * presented shapes, nodes and platform output. A pass turns queued events into pointer and key
 * state, feeds the engine, then records layers, widgets and focusable ids, while hits are resolved
 * against what an earlier pass recorded. Context is a thin face over Impl, which holds this state.
 * Repaint state and texture store are shared with handles that can outlive the context, so both
 * have a mutex and are marked dead at teardown.
 */
#include "kestro_core/toolkit/context.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <imgui.h>
#include <imgui_internal.h>

#include "base_core/check.hpp"
#include "base_core/input_file.hpp"
#include "base_core/input_limits.hpp"
#include "context_impl.hpp"
#include "input_batch.hpp"
#include "kestro_core/toolkit/ui.hpp"
#include "platform_core/dialog/atomic_output_file.hpp"
#include "tessellate.hpp"
#include "text_layout.hpp"

namespace kestro_core::toolkit {

namespace detail {

// Negative offsets count as 0, and once the context is gone the call does nothing. The due time is
// in the clock's time and is later compared with FrameInput's time, so both need the same time
// base.
void RepaintState::request_at_offset(double seconds) {
    std::function<void()> w;
    {
        std::lock_guard lock(mutex);
        if (!alive) {
            return;
        }
        const double t = (clock ? clock() : 0.0) + std::max(0.0, seconds);
        // The earliest request wins: with 5.0 pending, a request at clock 3.0 for 0.5 s moves the
        // due time to 3.5, and a later one for 4 s leaves it there.
        due = due ? std::min(*due, t) : t;
        // Copied under the lock and called after it is released, so the callback may itself use
        // this state without waiting on the mutex.
        w = wake;
    }
    if (w) {
        w();
    }
}

// A request that lies after now stays pending, so a frame drawn early for another reason does not
// cancel it.
void RepaintState::consume_due(double now) {
    std::lock_guard lock(mutex);
    if (due && *due <= now) {
        due.reset();
    }
}

std::optional<double> RepaintState::due_time() {
    std::lock_guard lock(mutex);
    return due;
}

// Erasing from live decides who destroys: once teardown has emptied live and cleared the backend,
// a handle released later finds nothing to do, and no texture is destroyed twice.
void TextureStore::free(uint64_t id) {
    std::lock_guard lock(mutex);
    if (live.erase(id) > 0 && backend != nullptr) {
        backend->destroy(id);
    }
}

// Only fills in the handle; the caller has to enter the id in live itself. The handle must be
// empty, since a texture it already held would not be released here.
void TextureStore::attach(TextureHandle& handle, std::shared_ptr<TextureStore> store, uint64_t id,
                          uint32_t w, uint32_t h, std::string name) {
    handle.store_ = std::move(store);
    handle.id_ = TextureId{id};
    handle.width_ = w;
    handle.height_ = h;
    handle.name_ = std::move(name);
}

namespace {

// The textures of a context without a renderer: sizes are checked, ids handed out.
class NullTextureBackend final : public TextureBackend {
public:
    explicit NullTextureBackend(uint32_t max) : max_(max) {}
    // Ids count up from 1 and are not reused; the pixels are ignored and the call does not fail.
    std::expected<uint64_t, TextureError> create(uint32_t, uint32_t,
                                                 std::span<const uint8_t>) override {
        return next_++;
    }
    void destroy(uint64_t) override {}
    uint32_t max_size() const override { return max_; }

private:
    uint32_t max_;
    uint64_t next_ = 1;
};

// The name is also the key under which run_pass looks the window up again, so both sides must
// build it here. The longest result is 15 + 11 + 1 + 16 = 43 characters plus the terminator, which
// fits the 48 bytes.
std::string host_window_name(LayerId layer) {
    char name[48];
    std::snprintf(name, sizeof(name), "##kestro-layer-%d-%016llx", static_cast<int>(layer.order),
                  static_cast<unsigned long long>(layer.id.value()));
    return name;
}

// One FNV-1a run that continues from h, so calls can be chained field by field. That keeps padding
// bytes between struct members out of the hash; zero bytes of data return h unchanged.
uint64_t fnv(uint64_t h, const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < n; ++i) {
        h = (h ^ p[i]) * 0x100000001b3ull;
    }
    return h;
}

// Scale and font generation are part of the key because the cached entries compare only the job:
// after a new bake the same text gets another key and is laid out afresh. Two jobs that collide
// are told apart in layout by comparing them in full.
uint64_t hash_job(const LayoutJob& job, float ppp, uint64_t generation) {
    uint64_t h = 0xcbf29ce484222325ull;
    h = fnv(h, job.text.data(), job.text.size());
    for (const auto& s : job.sections) {
        h = fnv(h, &s.byte_begin, sizeof(s.byte_begin));
        h = fnv(h, &s.byte_end, sizeof(s.byte_end));
        h = fnv(h, &s.leading_space, sizeof(float));
        h = fnv(h, &s.format.font.size, sizeof(float));
        h = fnv(h, s.format.font.family.name.data(), s.format.font.family.name.size());
        h = fnv(h, &s.format.color, sizeof(Color32));
        h = fnv(h, &s.format.extra_letter_spacing, sizeof(float));
    }
    h = fnv(h, &job.wrap.max_width, sizeof(float));
    h = fnv(h, &job.wrap.max_rows, sizeof(uint32_t));
    h = fnv(h, &job.wrap.break_anywhere, sizeof(bool));
    h = fnv(h, job.wrap.overflow_character.data(), job.wrap.overflow_character.size());
    h = fnv(h, &job.halign, sizeof(Align));
    h = fnv(h, &ppp, sizeof(float));
    h = fnv(h, &generation, sizeof(generation));
    return h;
}

// The engine gets a bare pointer, so the text is first stored in the context; the pointer stays
// valid until clipboard_fallback is next assigned.
const char* engine_get_clipboard(void* user) {
    auto* impl = static_cast<Context::Impl*>(user);
    impl->clipboard_fallback = impl->owner.clipboard_text();
    return impl->clipboard_fallback.c_str();
}

// Goes through copy_text so that a copy made inside an engine text field also reaches the platform
// output. A null pointer copies an empty string.
void engine_set_clipboard(void* user, const char* text) {
    static_cast<Context::Impl*>(user)->owner.copy_text(text != nullptr ? text : "");
}

// The engine's KeyMap and KeysDown, keys_held and keys_hidden all share this index, and
// take_presses computes the same one, so they must change together. The remainder keeps it in
// range; keys whose values differ by a multiple of KEY_SLOTS would share a slot.
std::size_t key_slot(Key key) {
    return static_cast<std::size_t>(key) % KEY_SLOTS;
}

} // namespace

} // namespace detail

// ---------------------------------------------------------------------------------------
// Impl

Context::Impl::Impl(Context& owner_ref, ContextOptions opts)
    : owner(owner_ref), options(std::move(opts)) {
    // Without a clock from the caller, time counts from construction on a steady clock, which does
    // not jump when the system time is set.
    if (!options.clock) {
        const auto start = std::chrono::steady_clock::now();
        options.clock = [start] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        };
    }
    // The current engine context is a global. It is remembered here and put back at the end, so
    // creating a second toolkit context does not disturb the first.
    ImGuiContext* previous = ImGui::GetCurrentContext();
    imgui = ImGui::CreateContext();
    ImGui::SetCurrentContext(imgui);
    ImGuiIO& io = ImGui::GetIO();
    // Null file names stop the engine from writing its own settings and log files to the working
    // directory.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.ConfigFlags = 0;
    // Lets the engine put more vertices in one draw list than 16-bit indices can address. Whoever
    // reads its commands must then add VtxOffset, as capture_engine_output does.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    io.ConfigInputTextCursorBlink = false;
    io.ConfigWindowsResizeFromEdges = false;
    // Engine and toolkit use the same limits, so a text field and a widget agree on what is a
    // double click and what is a drag.
    io.MouseDoubleClickTime = static_cast<float>(detail::MAX_MULTI_CLICK_DELAY);
    io.MouseDragThreshold = detail::MAX_CLICK_DISTANCE;
    io.GetClipboardTextFn = detail::engine_get_clipboard;
    io.SetClipboardTextFn = detail::engine_set_clipboard;
    io.ClipboardUserData = this;
    // In the engine's map -1 means no key, so keys not listed below remain unknown to it.
    for (int& k : io.KeyMap) {
        k = -1;
    }
    const auto map = [&](ImGuiKey_ engine, Key key) {
        io.KeyMap[engine] = static_cast<int>(detail::key_slot(key));
    };
    map(ImGuiKey_LeftArrow, Key::ArrowLeft);
    map(ImGuiKey_RightArrow, Key::ArrowRight);
    map(ImGuiKey_UpArrow, Key::ArrowUp);
    map(ImGuiKey_DownArrow, Key::ArrowDown);
    map(ImGuiKey_PageUp, Key::PageUp);
    map(ImGuiKey_PageDown, Key::PageDown);
    map(ImGuiKey_Home, Key::Home);
    map(ImGuiKey_End, Key::End);
    map(ImGuiKey_Insert, Key::Insert);
    map(ImGuiKey_Delete, Key::Delete);
    map(ImGuiKey_Backspace, Key::Backspace);
    map(ImGuiKey_Space, Key::Space);
    map(ImGuiKey_Enter, Key::Enter);
    map(ImGuiKey_Escape, Key::Escape);
    map(ImGuiKey_A, Key::A);
    map(ImGuiKey_C, Key::C);
    map(ImGuiKey_V, Key::V);
    map(ImGuiKey_X, Key::X);
    map(ImGuiKey_Y, Key::Y);
    map(ImGuiKey_Z, Key::Z);
    // Tab is the toolkit's own (focus movement); the engine never sees it.

    ImGuiStyle& es = ImGui::GetStyle();
    // Zero padding, borders and spacing keep the engine from shifting or framing what is placed in
    // its host windows.
    es.WindowPadding = {0.0f, 0.0f};
    es.WindowBorderSize = 0.0f;
    es.FrameBorderSize = 0.0f;
    es.ItemSpacing = {0.0f, 0.0f};
    es.AntiAliasedLines = true;
    es.AntiAliasedLinesUseTex = true;
    es.AntiAliasedFill = true;

    fonts = std::make_unique<detail::FontSystem>(io.Fonts);
    // The draw list keeps a pointer into the current engine context, so it can be made only after
    // SetCurrentContext and must be released before that context is destroyed.
    output = std::make_unique<ImDrawList>(ImGui::GetDrawListSharedData());

    repaint = std::make_shared<detail::RepaintState>();
    repaint->clock = options.clock;
    textures = std::make_shared<detail::TextureStore>();
    null_textures = std::make_unique<detail::NullTextureBackend>(options.max_texture_size);
    // A bare pointer in a store that texture handles can keep alive after this object; that is why
    // the destructor sets it back to null.
    textures->backend = null_textures.get();

    if (options.state_file) {
        // Read without waiting on the open, and only a regular file within its size limit.
        const auto bytes = base_core::input_file::read_input(
            *options.state_file, base_core::input_limits::INTERFACE_STATE_BYTES);
        // If the read gives no bytes, for example because the file is missing, memory starts
        // without persisted values and no error is reported.
        if (bytes) {
            memory.load_persisted(
                decode_persisted_state(std::string(bytes->begin(), bytes->end())));
        }
    }
    // The atlas is baked when it is first read (the first frame, a layout or a row height),
    // so that fonts installed right after this bake once with them instead of once each.
    for (const auto& [style_key, font] : style.text_styles) {
        // The window's scale is not known yet, so the fonts are asked for at 1.0; begin_frame
        // reacts when the first input brings another scale.
        fonts->want(font, 1.0f);
    }
    // Counts the save interval from construction, so the first frame does not save at once.
    last_save_time = options.clock();
    // With no earlier context to return to, this one stays current.
    ImGui::SetCurrentContext(previous != nullptr ? previous : imgui);
}

// Handles may live on after this: alive set to false and a null backend turn their later calls
// into no-ops. If shutdown ran before, live is already empty and nothing is destroyed a second
// time.
Context::Impl::~Impl() {
    {
        std::lock_guard lock(repaint->mutex);
        repaint->alive = false;
        repaint->wake = nullptr;
    }
    {
        std::lock_guard lock(textures->mutex);
        // Done under the store's mutex: a handle released on another thread either erases its id
        // before this loop or finds it gone afterwards.
        if (textures->backend != nullptr) {
            for (const auto& [id, name] : textures->live) {
                textures->backend->destroy(id);
            }
        }
        textures->live.clear();
        textures->backend = nullptr;
    }
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(imgui);
    // The draw list refers to data inside the engine context, so it goes first.
    output.reset();
    ImGui::DestroyContext(imgui);
    // Another current context is put back; if it was this one, null takes its place so that no
    // dangling pointer stays current.
    ImGui::SetCurrentContext(previous == imgui ? nullptr : previous);
}

void Context::Impl::make_current() const {
    ImGui::SetCurrentContext(imgui);
}

double Context::Impl::now() const {
    return options.clock();
}

// Has three outcomes: nothing to bake, a bake that is not due yet, or a bake now. It must run
// between passes, because shapes recorded in a running pass refer to the present atlas.
void Context::Impl::rebuild_fonts_if_needed() {
    fonts->set_time(time);
    if (!fonts->needs_rebuild()) {
        return;
    }
    if (!fonts->rebuild_due(time)) {
        // Bakes are spaced out. With the next one allowed at 10.4 and the frame at 10.0, a repaint
        // is asked for 0.4 s later, so that the glyphs still arrive if no other input comes.
        repaint->request_at_offset(fonts->next_rebuild_time() - time);
        return;
    }
    make_current();
    fonts->rebuild(window.pixels_per_point);
    // Cached galleys were laid out against the old atlas. Those still held by callers stay alive
    // through their shared pointers.
    galleys.clear();
    if (atlas_listener != nullptr) {
        atlas_listener->atlas_rebuilt();
    }
}

// Moves the lists out of the input, so the caller's FrameInput is spent afterwards. Time and
// window are set before touches and fonts are handled, since both of those read them.
void Context::Impl::begin_frame(FrameInput& in) {
    time = in.time;
    // The first frame, marked by a negative last_time, counts as 1/60 s. Later steps are kept
    // between 0 and 1 s: a pause from 10.0 to 13.5 gives 1.0, and a clock that runs backwards
    // gives 0.
    dt = last_time < 0.0 ? 1.0f / 60.0f
                         : static_cast<float>(std::clamp(in.time - last_time, 0.0, 1.0));
    last_time = in.time;
    if (window.pixels_per_point != in.window.pixels_per_point) {
        // Setting the same definitions again is how a new pixel scale asks for a fresh atlas; the
        // call at the end of this method then acts on it.
        fonts->set_definitions(fonts->definitions());
    }
    window = in.window;
    // A close sent by the program is seen for exactly one frame, just like one from the platform.
    // A cancellation likewise holds only for the frame in which it is made.
    close_requested = in.close_requested || close_sent;
    close_sent = false;
    close_cancelled = false;
    dropped = std::move(in.dropped_files);
    hovered = std::move(in.hovered_files);
    apply_touches(in.touches);
    pinch = in.pinch_in_progress;
    os_events = std::move(in.events);
    os_modifiers = in.modifiers;
    access_requests = std::move(in.access_requests);
    // Cleared per frame and not per pass, so events collected in a pass that is later discarded
    // are still reported.
    frame_events.clear();
    // Due requests are dropped before the ui runs, so a request made during this frame survives
    // and leads to another one.
    repaint->consume_due(time);
    rebuild_fonts_if_needed();
}

// Looks for a long touch: the first finger has to rest within MAX_CLICK_DISTANCE of where it
// landed for MAX_CLICK_DURATION, alone. Once it has moved or a second finger has joined, no long
// touch can come until all fingers are up and a new one lands.
void Context::Impl::apply_touches(const std::vector<TouchEvent>& touches) {
    auto& t = touch;
    for (const TouchEvent& e : touches) {
        switch (e.phase) {
        case TouchPhase::Start:
            if (t.fingers == 0) {
                t.finger = e.finger;
                t.origin = e.pos;
                t.start = time;
                t.still = true;
                t.fired = false;
                // Nothing else may come while the finger rests: wake up when it has rested
                // long enough.
                repaint->request_at_offset(detail::MAX_CLICK_DURATION);
            } else {
                t.still = false;
            }
            ++t.fingers;
            break;
        case TouchPhase::Move:
            if (t.finger == e.finger && (e.pos - t.origin).length() > detail::MAX_CLICK_DISTANCE) {
                t.still = false;
            }
            break;
        case TouchPhase::End:
        case TouchPhase::Cancel:
            // A lift whose start was not seen leaves the count at 0 instead of going below it.
            t.fingers = t.fingers > 0 ? t.fingers - 1 : 0;
            if (t.finger == e.finger) {
                t.finger.reset();
                t.still = false;
            }
            break;
        }
    }
    long_touch.reset();
    // long_touch is set for a single frame; fired keeps a finger that goes on resting from
    // reporting it again.
    if (t.finger && t.still && !t.fired && time - t.start >= detail::MAX_CLICK_DURATION) {
        t.fired = true;
        long_touch = t.origin;
        // The finger's lift ends a long touch, not a click.
        tracker.could_be_click = false;
    }
}

// Only the first pass takes the platform's events. Later passes of the same frame see what plugins
// add and what is left in carry, so a repeated pass does not handle the same click twice.
void Context::Impl::prepare_input(uint32_t index) {
    RawInput raw;
    if (index == 0) {
        raw.events = std::move(os_events);
        os_events.clear();
    }
    raw.modifiers = os_modifiers;
    for (auto& [type, handle] : plugins) {
        std::lock_guard lock(*handle.mutex);
        // Plugins see the events before the toolkit does and may change them, in the order in
        // which they were added.
        handle.plugin->hook_input(owner, raw);
    }
    for (auto& e : raw.events) {
        carry.push_back(std::move(e));
    }
    std::vector<Event> batch = detail::take_batch(carry);
    Modifiers mods = raw.modifiers;
    // Events left over mean the batch ends before the newest input. Another frame is asked for at
    // once, and the modifiers are taken from the last event in the batch that has any, because
    // raw.modifiers already describes the state after all events.
    if (!carry.empty()) {
        repaint->request_at_offset(0.0);
        for (auto it = batch.rbegin(); it != batch.rend(); ++it) {
            if (auto m = event_modifiers(*it)) {
                mods = *m;
                break;
            }
        }
    }
    input.events = std::move(batch);
    input.modifiers = mods;
    // These describe one pass and start from zero each time, while the tracker and the held keys
    // carry over from pass to pass.
    input.scroll_delta = {};
    input.scroll_consumed = false;
    input.zoom = 1.0f;
    auto& p = input.pointer;
    p.delta = {};
    p.pressed = {};
    p.released = {};
    p.clicked = {};
    apply_events(input.events);
}

// Walks the batch in order. Lasting state goes to tracker and the key sets, what happened in this
// pass goes to input, and the final position and buttons are copied over at the end.
void Context::Impl::apply_events(const std::vector<Event>& events) {
    auto& t = tracker;
    auto& p = input.pointer;
    for (const Event& e : events) {
        if (const auto* m = std::get_if<PointerMovedEvent>(&e)) {
            // The first move after the pointer was gone has nothing to measure from, so it adds no
            // delta and the pointer does not seem to leap.
            if (t.pos) {
                p.delta += m->pos - *t.pos;
            }
            t.pos = m->pos;
            // Once the pointer has gone too far, coming back to the origin does not make the press
            // a click again.
            if (t.press_origin &&
                (m->pos - *t.press_origin).length() > detail::MAX_CLICK_DISTANCE) {
                t.could_be_click = false;
            }
        } else if (std::holds_alternative<PointerGoneEvent>(e)) {
            t.pos.reset();
        } else if (const auto* b = std::get_if<PointerButtonEvent>(&e)) {
            const int i = static_cast<int>(b->button);
            t.pos = b->pos;
            if (b->pressed) {
                t.down[i] = true;
                p.pressed[i] = true;
                t.press_origin = b->pos;
                t.press_start = time;
                t.could_be_click = true;
                // The delay runs from the release of the last click to this press. Three quick
                // clicks on one spot count 1, 2, 3, which interact reads as single, double and
                // triple.
                const bool again =
                    time - t.last_click_time[i] <= detail::MAX_MULTI_CLICK_DELAY &&
                    (b->pos - t.last_click_pos[i]).length() <= detail::MAX_CLICK_DISTANCE;
                t.click_count[i] = again ? t.click_count[i] + 1 : 1;
                p.click_count = t.click_count[i];
            } else if (t.down[i]) {
                t.down[i] = false;
                p.released[i] = true;
                if (t.could_be_click && time - t.press_start <= detail::MAX_CLICK_DURATION) {
                    p.clicked[i] = true;
                    t.last_click_time[i] = time;
                    t.last_click_pos[i] = b->pos;
                    p.click_count = t.click_count[i];
                } else {
                    // After a drag or a long press the next press counts as 1, even if it comes
                    // soon after an earlier click at the same place.
                    t.click_count[i] = 0;
                }
            }
        } else if (const auto* k = std::get_if<KeyEvent>(&e)) {
            const auto slot = detail::key_slot(k->key);
            if (k->pressed) {
                keys_held.set(slot);
            } else {
                keys_held.reset(slot);
                // Letting go ends the hiding, so the next press of this key reaches the engine
                // again.
                keys_hidden.reset(slot);
            }
        } else if (const auto* w = std::get_if<MouseWheelEvent>(&e)) {
            // Brings all units to points: with a scroll_line_height of 40, 3 lines become 120. A
            // page is the window's height, for sideways scrolling too.
            float f = 1.0f;
            if (w->unit == WheelUnit::Line) {
                f = style.scroll_line_height;
            } else if (w->unit == WheelUnit::Page) {
                f = window.inner_size.y;
            }
            input.scroll_delta += w->delta * f;
        } else if (const auto* z = std::get_if<ZoomEvent>(&e)) {
            input.zoom *= z->factor;
        } else if (const auto* f = std::get_if<WindowFocusEvent>(&e)) {
            window_focused = f->focused;
            if (!f->focused) {
                // Releases that happen while another window has the focus are not delivered here;
                // without this the keys would look held for good.
                keys_held.reset();
                keys_hidden.reset();
            }
        } else if (const auto* ime = std::get_if<ImePreeditEvent>(&e)) {
            // An empty preedit text ends the composition, and so does committed text further down.
            ime_composing = !ime->text.empty();
        } else if (std::holds_alternative<TextEvent>(e)) {
            ime_composing = false;
        }
    }
    p.pos = t.pos;
    p.down = t.down;
    p.press_origin = t.press_origin;
    p.could_be_click = t.could_be_click;
    input.keys_down = keys_held;
}

// Copies the prepared input into the engine's IO. It needs this engine context to be current and
// must come after prepare_input and before NewFrame, which is when the engine reads these values.
void Context::Impl::feed_engine() {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = {window.inner_size.x, window.inner_size.y};
    io.DisplayFramebufferScale = {window.pixels_per_point, window.pixels_per_point};
    // The engine needs a step above zero. Further passes of one frame advance it by only 0.0001 s,
    // so that its timers don't count the frame twice.
    io.DeltaTime = pass_index == 0 ? std::max(dt, 1e-4f) : 1e-4f;
    // The engine reads -FLT_MAX as having no mouse.
    io.MousePos = tracker.pos ? ImVec2(tracker.pos->x, tracker.pos->y) : ImVec2(-FLT_MAX, -FLT_MAX);
    for (int i = 0; i < POINTER_BUTTONS; ++i) {
        io.MouseDown[i] = tracker.down[i];
    }
    float wheel_x = 0.0f;
    float wheel_y = 0.0f;
    for (const Event& e : input.events) {
        if (const auto* w = std::get_if<MouseWheelEvent>(&e)) {
            // The engine counts wheel movement in lines: with a scroll_line_height of 40, 80
            // points become 2, and a page counts as 10.
            const float f = w->unit == WheelUnit::Line   ? 1.0f
                            : w->unit == WheelUnit::Page ? 10.0f
                                                         : 1.0f / style.scroll_line_height;
            wheel_x += w->delta.x * f;
            wheel_y += w->delta.y * f;
        } else if (const auto* t = std::get_if<TextEvent>(&e)) {
            const std::string text = drop_non_bmp(t->text);
            io.AddInputCharactersUTF8(text.c_str());
        } else if (const auto* f = std::get_if<WindowFocusEvent>(&e)) {
            io.AddFocusEvent(f->focused);
        }
    }
    io.MouseWheel = wheel_y;
    io.MouseWheelH = wheel_x;
    // Either key counts as Ctrl, so the engine's text shortcuts work with the command key as well;
    // Super itself is not passed on.
    io.KeyCtrl = input.modifiers.ctrl || input.modifiers.command;
    io.KeyShift = input.modifiers.shift;
    io.KeyAlt = input.modifiers.alt;
    io.KeySuper = false;
    for (std::size_t i = 0; i < KEY_SLOTS; ++i) {
        // A consumed key stays held for the toolkit but looks released to the engine.
        io.KeysDown[i] = keys_held[i] && !keys_hidden[i];
    }
}

// Turns the records of the last pass into the previous ones and empties everything gathered per
// pass. The layers have to be moved first, because layer_id_at reads layers_prev during a pass.
// Widgets must therefore register, and set their focus filters, anew in each pass.
void Context::Impl::begin_pass_bookkeeping() {
    for (auto& [layer, list] : shapes) {
        list.clear();
    }
    slot_extras.clear();
    layers_prev = std::move(layers);
    layers.clear();
    sizing_layers.clear();
    widgets_prev = std::move(widgets);
    widgets.clear();
    hover_winner.reset();
    if (tracker.pos) {
        const auto top = owner.layer_id_at(*tracker.pos);
        // The loop runs on to the last match, so of overlapping widgets in the top layer the one
        // registered last wins: a button inside a clickable row beats the row. The previous pass
        // is used because this pass's widgets are not known yet.
        for (const auto& w : widgets_prev) {
            if (top && w.layer == *top && w.enabled && w.sense.interactive() &&
                w.rect.contains(*tracker.pos)) {
                hover_winner = w.id;
            }
        }
    }
    active_seen = false;
    press_taken = false;
    focusables.clear();
    focus_filters.clear();
    focus_move_cancelled = false;
    nodes.clear();
    pass_output = PlatformOutput{};
    tooltip_shown = false;
    // The remembered hover text is dropped after a pass in which nothing marked it as seen.
    if (!hover_text_seen) {
        hover_text = {};
    }
    hover_text_seen = false;
}

// Runs after the widgets, so it works on the ids registered in this pass, in the order of their
// interact calls. Tab goes before arrows, and the focused widget's filter can keep either for
// itself.
void Context::Impl::move_focus() {
    if (focus_move_cancelled) {
        return;
    }
    EventFilter filter;
    if (focused) {
        auto it = focus_filters.find(*focused);
        if (it != focus_filters.end()) {
            filter = it->second;
        }
    }
    std::optional<KeyEvent> tab;
    std::optional<KeyEvent> arrow;
    for (const Event& e : input.events) {
        if (const auto* k = std::get_if<KeyEvent>(&e); k && k->pressed) {
            // Shift is allowed because it reverses the direction; Tab with Ctrl, Command or Alt is
            // left to others. If a batch holds several presses, the last one counts.
            if (k->key == Key::Tab && !k->modifiers.any_ctrl_or_command() && !k->modifiers.alt) {
                tab = *k;
            } else if ((k->key == Key::ArrowLeft || k->key == Key::ArrowRight ||
                        k->key == Key::ArrowUp || k->key == Key::ArrowDown) &&
                       k->modifiers.is_none()) {
                arrow = *k;
            }
        }
    }
    if (tab && !filter.tab && !focusables.empty()) {
        const bool back = tab->modifiers.shift;
        std::optional<std::size_t> at;
        for (std::size_t i = 0; i < focusables.size(); ++i) {
            if (focused && focusables[i].first == *focused) {
                at = i;
            }
        }
        const std::size_t n = focusables.size();
        std::size_t next = 0;
        if (!at) {
            next = back ? n - 1 : 0;
        } else {
            // Wraps at both ends. With 3 entries, going back from 0 gives (0 + 3 - 1) % 3 = 2, and
            // going on from 2 gives 0; adding n first keeps the unsigned value from going below
            // zero.
            next = back ? (*at + n - 1) % n : (*at + 1) % n;
        }
        focused = focusables[next].first;
        return;
    }
    if (!arrow || !focused) {
        return;
    }
    const bool horizontal = arrow->key == Key::ArrowLeft || arrow->key == Key::ArrowRight;
    if ((horizontal && filter.horizontal_arrows) || (!horizontal && filter.vertical_arrows)) {
        return;
    }
    std::optional<Rect> from;
    for (const auto& [id, rect] : focusables) {
        if (id == *focused) {
            from = rect;
        }
    }
    // A focused widget that did not register in this pass has no position to start from, so arrows
    // leave the focus alone.
    if (!from) {
        return;
    }
    Vec2 dir{0.0f, 0.0f};
    switch (arrow->key) {
    case Key::ArrowLeft:
        dir = {-1.0f, 0.0f};
        break;
    case Key::ArrowRight:
        dir = {1.0f, 0.0f};
        break;
    case Key::ArrowUp:
        dir = {0.0f, -1.0f};
        break;
    default:
        dir = {0.0f, 1.0f};
        break;
    }
    const Vec2 c = from->center();
    std::optional<Id> best;
    float best_score = std::numeric_limits<float>::infinity();
    for (const auto& [id, rect] : focusables) {
        if (id == *focused) {
            continue;
        }
        const Vec2 d = rect.center() - c;
        const float along = dot(d, dir);
        // Only centres more than half a point ahead qualify, which leaves out neighbours in the
        // same row or column that differ by rounding.
        if (along <= 0.5f) {
            continue;
        }
        const float across = std::abs(cross(dir, d));
        // Being off the line costs double. For the right arrow, a widget 100 ahead and level
        // scores 100, while one 40 ahead and 50 to the side scores 40 + 2 * 50 = 140, so the first
        // wins. On a tie the one registered earlier stays.
        const float score = along + 2.0f * across;
        if (score < best_score) {
            best_score = score;
            best = id;
        }
    }
    if (best) {
        focused = best;
    }
}

// Settles focus and the pressed widget once all widgets have spoken: first a press that no widget
// took, then Tab and arrows, then Escape. The resulting focus is recorded last, for interact to
// compare with in the next pass.
void Context::Impl::end_pass_bookkeeping() {
    if (input.pointer.pressed[0] && !press_taken && focused) {
        // A press on nothing that takes focus ends the keyboard focus.
        focused.reset();
    }
    move_focus();
    if (focused && owner.key_pressed(Key::Escape)) {
        auto it = focus_filters.find(*focused);
        // A widget whose filter claims Escape keeps the focus and handles the key itself.
        if (it == focus_filters.end() || !it->second.escape) {
            focused.reset();
        }
    }
    // The pressed widget is let go when its button is up or it did not appear in this pass. Doing
    // this after the ui has run lets the widget still see the release.
    if (active_id && (!active_seen || !tracker.down[static_cast<int>(active_button)])) {
        active_id.reset();
        active_dragging = false;
    }
    focus_last_pass = focused;
}

// Lists layers from bottom to top. The sort is stable, so layers of the same class keep the
// sequence in order, where the one raised last is on top. A layer not touched in this pass is
// listed only if it has shapes.
std::vector<LayerId> Context::Impl::paint_order() const {
    std::vector<LayerId> out;
    for (const LayerId& l : order) {
        auto it = shapes.find(l);
        if (layers.contains(l) || (it != shapes.end() && !it->second.empty())) {
            out.push_back(l);
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const LayerId& a, const LayerId& b) {
        return static_cast<int>(a.order) < static_cast<int>(b.order);
    });
    return out;
}

// Makes the finished pass the visible one: copies its shapes, nodes and platform output, then
// turns the shapes into the engine draw list. It is skipped for discarded passes, so readers keep
// seeing the earlier result.
void Context::Impl::present() {
    presented_shapes.clear();
    for (const LayerId& l : paint_order()) {
        auto it = shapes.find(l);
        if (it == shapes.end()) {
            continue;
        }
        auto extras = slot_extras.find(l);
        if (extras == slot_extras.end()) {
            presented_shapes[l] = it->second;
            continue;
        }
        auto& out = presented_shapes[l];
        for (uint32_t i = 0; i < it->second.size(); ++i) {
            out.push_back(it->second[i]);
            // Extra shapes go right behind the shape whose index they were stored under: for A, B,
            // C with an extra at index 1 the result is A, B, extra, C, so it paints over B and
            // under C.
            if (auto more = extras->second.find(i); more != extras->second.end()) {
                out.insert(out.end(), more->second.begin(), more->second.end());
            }
        }
    }
    presented_nodes = nodes;
    presented_output = pass_output;
    ImDrawList& out = *output;
    // The draw list needs a clip rectangle and a texture on its stacks before shapes are added;
    // the matching pops below must stay paired with these pushes.
    out._ResetForNewFrame();
    out.PushClipRectFullScreen();
    void* font_texture = ImGui::GetIO().Fonts->TexID;
    out.PushTextureID(font_texture);
    const Rect screen = owner.screen_rect();
    for (const LayerId& l : paint_order()) {
        auto it = presented_shapes.find(l);
        if (it != presented_shapes.end()) {
            detail::tessellate(out, it->second, screen, font_texture);
        }
    }
    out.PopTextureID();
    out.PopClipRect();
    out._PopUnusedDrawCmd();
}

// First use enters the layer at the end of order, which is above the earlier layers of its class.
std::vector<ClippedShape>& Context::Impl::layer_list(LayerId layer) {
    if (std::find(order.begin(), order.end(), layer) == order.end()) {
        order.push_back(layer);
    }
    return shapes[layer];
}

void Context::Impl::touch_layer(LayerId layer, Rect rect, bool interactable) {
    auto& info = layers[layer];
    // The first touch in a pass sets the rectangle and further ones extend it, so a layer that
    // shrank does not keep its old size. For interactable the last touch decides.
    info.rect = info.last_pass == pass_number ? info.rect.union_with(rect) : rect;
    info.interactable = interactable;
    info.last_pass = pass_number;
    if (std::find(order.begin(), order.end(), layer) == order.end()) {
        order.push_back(layer);
    }
}

bool Context::Impl::layer_on_top(LayerId layer, Vec2 pos) const {
    const auto top = owner.layer_id_at(pos);
    return top && *top == layer;
}

// Runs the ui once from input to output. The engine's input must be complete before NewFrame,
// bookkeeping must be reset before plugins and ui register anything, and focus is settled before
// plugins see the end of the pass.
void Context::Impl::run_pass(uint32_t index, const std::function<void(Ui&)>& ui) {
    make_current();
    pass_index = index;
    ++pass_number;
    in_pass = true;
    // Each pass decides afresh whether it must be repeated, so an earlier request does not force a
    // third pass.
    discard_requested = false;
    discard_reasons.clear();
    prepare_input(index);
    feed_engine();
    ImGui::NewFrame();
    {
        // The toolkit's layers decide which of the engine's windows the pointer is over.
        ImGuiContext& g = *imgui;
        ImGuiWindow* hovered = nullptr;
        if (tracker.pos) {
            if (const auto top = owner.layer_id_at(*tracker.pos)) {
                hovered = ImGui::FindWindowByName(detail::host_window_name(*top).c_str());
            }
        }
        g.HoveredWindow = hovered;
        g.HoveredWindowUnderMovingWindow = hovered;
    }
    begin_pass_bookkeeping();
    for (auto& [type, handle] : plugins) {
        // The lock is held during the callback, so others using the same handle wait. A plugin
        // must not lock its own handle in here, as std::mutex cannot be taken twice by one thread.
        std::lock_guard lock(*handle.mutex);
        handle.plugin->on_begin_pass(owner);
    }
    {
        const Rect screen = owner.screen_rect();
        // The background covers the whole screen, so a point outside all other interactable layers
        // still finds a layer.
        touch_layer(LayerId::background(), screen, true);
        Ui root(owner, LayerId::background(), Id::root("root"), screen, screen);
        ui(root);
    }
    end_pass_bookkeeping();
    for (auto& [type, handle] : plugins) {
        std::lock_guard lock(*handle.mutex);
        handle.plugin->on_end_pass(owner);
    }
    // Gathered even if this pass is discarded, because the input that caused the event is not
    // repeated in the next one.
    for (const AccessNode& node : nodes) {
        if (node.event != AccessEvent::None) {
            frame_events.push_back(node);
        }
    }
    {
        ImGuiContext& g = *imgui;
        const ImGuiIO& io = ImGui::GetIO();
        pass_output.wants_text_input = io.WantTextInput;
        // A rectangle given through set_ime_rect has priority; the engine's caret position is used
        // only when there is none.
        if (io.WantTextInput && !pass_output.ime_rect && g.PlatformImePos.x < FLT_MAX) {
            const float h = ImGui::GetFontSize();
            pass_output.ime_rect =
                Rect::from_min_size({g.PlatformImePos.x, g.PlatformImePos.y}, {1.0f, h});
        }
    }
    // Closes the engine's frame in every pass, shown or not, since each NewFrame needs its end.
    ImGui::Render();
    in_pass = false;
    if (!owner.will_discard()) {
        present();
    }
}

// Registers a widget and works out its Response from this pass's input. The order of calls
// matters: it is the Tab order, and among overlapping widgets the later one wins the hover in the
// next pass.
Response Context::Impl::interact(const Ui& ui, Rect rect, Id id, Sense sense) {
    Response r;
    r.id = id;
    r.rect = rect;
    r.interact_rect = rect.intersect(ui.clip_rect());
    r.layer = ui.layer_id();
    r.sense = sense;
    r.enabled = ui.is_enabled();
    // While measuring or invisible, the widget is not registered at all, so it can't take hover,
    // focus or a press.
    if (ui.is_sizing_pass() || !ui.is_visible()) {
        r.enabled = false;
        return r;
    }
    widgets.push_back({id, r.layer, r.interact_rect, sense, r.enabled});
    if (sense.is_focusable() && r.enabled) {
        // The unclipped rectangle is stored, so the keyboard also reaches widgets that are
        // scrolled out of view.
        focusables.emplace_back(id, rect);
    }
    const auto& p = input.pointer;
    r.contains_pointer = p.pos && r.interact_rect.is_positive() &&
                         r.interact_rect.contains(*p.pos) && layer_on_top(r.layer, *p.pos);
    // While one widget holds the press, others don't react to the pointer passing over them.
    const bool free_to_hover = !active_id || *active_id == id;
    // Widgets that sense nothing interactive may be hovered along with the winner, for example a
    // label under the pointer. With no winner recorded, the tests on rectangle and layer decide
    // alone.
    r.hovered = r.contains_pointer && r.enabled && free_to_hover &&
                (!sense.interactive() || !hover_winner || *hover_winner == id);
    if (r.hovered) {
        r.hover_pos = p.pos;
    }
    if (r.enabled && r.hovered) {
        for (int b = 0; b < POINTER_BUTTONS; ++b) {
            if (p.pressed[b] && sense.interactive()) {
                active_id = id;
                active_button = static_cast<PointerButton>(b);
                active_dragging = false;
            }
        }
        // The first widget under the press settles the focus for this pass. A pressed widget that
        // can't be focused still takes it away from another; a press that no widget takes is
        // handled in end_pass_bookkeeping.
        if (p.pressed[0] && !press_taken && (sense.interactive() || sense.is_focusable())) {
            press_taken = true;
            if (sense.is_focusable()) {
                focused = id;
            } else if (focused && *focused != id) {
                focused.reset();
            }
        }
    }
    // From here on the position no longer matters: the pressed widget keeps receiving movement and
    // the release even after the pointer has left it.
    if (active_id && *active_id == id) {
        active_seen = true;
        const int b = static_cast<int>(active_button);
        r.interact_pointer_pos = p.pos;
        r.is_pointer_button_down_on = p.down[b];
        // A drag starts only when the press can no longer be a click. The delta is that of the
        // current pass, so movement from earlier passes is not added when the drag begins.
        if (sense.senses_drag() && p.down[b] && !p.could_be_click) {
            if (!active_dragging) {
                active_dragging = true;
                r.drag_started_flag = true;
            }
            r.dragged_flag = true;
            r.drag_delta_value = p.delta;
        }
        if (p.released[b]) {
            // clicked is false after movement beyond the click distance, so a press that turned
            // into a drag ends with drag_stopped and no click.
            if (sense.senses_click() && p.clicked[b]) {
                r.clicked_by[b] = true;
                if (b == 0) {
                    r.double_clicked_primary = p.click_count == 2;
                    r.triple_clicked_primary = p.click_count == 3;
                }
            }
            if (active_dragging) {
                r.drag_stopped_flag = true;
                r.dragged_flag = false;
            }
        }
    }
    r.long_touched = long_touch && r.enabled && sense.senses_click() &&
                     r.interact_rect.is_positive() && r.interact_rect.contains(*long_touch) &&
                     layer_on_top(r.layer, *long_touch);
    // True for a click of any button outside the widget, and also for one on a layer that covers
    // it.
    r.clicked_elsewhere_flag =
        p.any_click() && !(p.pos && r.interact_rect.contains(*p.pos) && r.contains_pointer);
    if (!access_requests.empty() && r.enabled) {
        apply_access_requests(r);
    }
    r.has_focus = focused && *focused == id;
    r.gained_focus = r.has_focus && !(focus_last_pass && *focus_last_pass == id);
    r.lost_focus = !r.has_focus && focus_last_pass && *focus_last_pass == id;
    // Enter and Space without modifiers act as a primary click on the focused widget. Presses
    // already taken with consume_key are gone from the events and don't count.
    if (r.has_focus && r.enabled && sense.senses_click()) {
        for (const Event& e : input.events) {
            if (const auto* k = std::get_if<KeyEvent>(&e);
                k && k->pressed && (k->key == Key::Enter || k->key == Key::Space) &&
                k->modifiers.is_none()) {
                r.fake_primary_click = true;
            }
        }
    }
    return r;
}

// A request is used up as soon as its widget shows, even if the widget can't carry out the action.
// The others wait for later widgets or passes of this frame.
void Context::Impl::apply_access_requests(Response& r) {
    for (auto it = access_requests.begin(); it != access_requests.end();) {
        if (it->target != r.id) {
            ++it;
            continue;
        }
        if (it->action == AccessAction::Click && r.sense.senses_click()) {
            r.fake_primary_click = true;
        } else if (it->action == AccessAction::Focus && r.sense.is_focusable()) {
            focused = r.id;
        }
        it = access_requests.erase(it);
    }
}

// Folds 64 bits into the engine's 32 by XOR of the halves. 0 means no id to the engine, so
// 0x0000000100000001, whose halves cancel out, becomes 1.
uint32_t Context::Impl::engine_id(Id id) const {
    const uint64_t v = id.value();
    const auto folded = static_cast<uint32_t>(v ^ (v >> 32));
    return folded == 0 ? 1u : folded;
}

// Opens an unseen engine window over the whole display, so its coordinates equal the toolkit's.
// The flags keep the engine from moving, raising or decorating it, since the toolkit's layers
// decide the stacking.
ImGuiWindow* Context::Impl::begin_host_window(LayerId layer) {
    const std::string name = detail::host_window_name(layer);
    ImGui::SetNextWindowPos({0.0f, 0.0f});
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    constexpr ImGuiWindowFlags flags =
        ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground |
        ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
        ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoMove |
        ImGuiWindowFlags_NoScrollWithMouse;
    // The result is not needed: the engine wants End after every Begin, whatever it returned, so
    // each call here must be paired with end_host_window.
    ImGui::Begin(name.c_str(), nullptr, flags);
    return ImGui::GetCurrentWindow();
}

void Context::Impl::end_host_window() {
    ImGui::End();
}

// Copies what the engine has drawn into a window since the given command, index and vertex marks,
// as one mesh per draw command. The engine's own list is left unchanged.
std::vector<ClippedShape> Context::Impl::capture_engine_output(ImGuiWindow* window, int cmd0,
                                                               int idx0, int vtx0) {
    std::vector<ClippedShape> out;
    ImDrawList* dl = window->DrawList;
    void* font_texture = ImGui::GetIO().Fonts->TexID;
    // Begins one command before the mark, because the engine may have added to the command that
    // was still open then.
    for (int c = std::max(cmd0 - 1, 0); c < dl->CmdBuffer.Size; ++c) {
        const ImDrawCmd& cmd = dl->CmdBuffer[c];
        if (cmd.UserCallback != nullptr) {
            continue;
        }
        // Cuts off the indices from before the mark: a command at offset 90 with 30 elements and a
        // mark of 102 gives 102 up to 120.
        const unsigned begin = std::max<unsigned>(cmd.IdxOffset, static_cast<unsigned>(idx0));
        const unsigned end = cmd.IdxOffset + cmd.ElemCount;
        if (end <= begin) {
            continue;
        }
        MeshShape mesh;
        mesh.texture = cmd.TextureId == font_texture
                           ? TextureId::font_atlas()
                           : TextureId{reinterpret_cast<uintptr_t>(cmd.TextureId)};
        // Renumbers vertices from 0 by first use, so the mesh stands alone and shared corners stay
        // shared: 40, 41, 42, 40, 42, 43 becomes 0, 1, 2, 0, 2, 3.
        std::unordered_map<unsigned, uint32_t> remap;
        for (unsigned i = begin; i < end; ++i) {
            // Indices are relative to the command's VtxOffset; without adding it, long lists would
            // pick the wrong vertices.
            const unsigned abs = cmd.VtxOffset + dl->IdxBuffer[static_cast<int>(i)];
            if (abs < static_cast<unsigned>(vtx0)) {
                continue;
            }
            auto [it, fresh] = remap.try_emplace(abs, static_cast<uint32_t>(mesh.vertices.size()));
            if (fresh) {
                const ImDrawVert& v = dl->VtxBuffer[static_cast<int>(abs)];
                // The engine's colours are not multiplied by alpha, while the toolkit's are.
                const Color32 color = Color32::from_rgba_unmultiplied(
                    static_cast<uint8_t>(v.col >> IM_COL32_R_SHIFT),
                    static_cast<uint8_t>(v.col >> IM_COL32_G_SHIFT),
                    static_cast<uint8_t>(v.col >> IM_COL32_B_SHIFT),
                    static_cast<uint8_t>(v.col >> IM_COL32_A_SHIFT));
                mesh.vertices.push_back({{v.pos.x, v.pos.y}, {v.uv.x, v.uv.y}, color});
            }
            mesh.indices.push_back(it->second);
        }
        const Rect clip{{cmd.ClipRect.x, cmd.ClipRect.y}, {cmd.ClipRect.z, cmd.ClipRect.w}};
        out.push_back({clip, std::move(mesh)});
    }
    return out;
}

// Bakes new definitions at once only outside a pass; inside one, shapes already recorded use the
// present atlas, so the bake waits until the pass is over.
void Context::Impl::rebuild_changed_fonts() {
    if (!in_pass && fonts->definitions_changed()) {
        rebuild_fonts_if_needed();
    }
}

// Text drawn without its glyphs should not be shown, so the pass asks to be repeated and run_frame
// bakes in between. Asking once per pass is enough.
void Context::Impl::discard_pass_without_glyphs() {
    if (in_pass && fonts->family_unbaked() && !discard_requested) {
        owner.request_discard("glyphs not baked");
    }
}

detail::BakedFont Context::Impl::baked(const FontId& font) {
    rebuild_changed_fonts();
    detail::BakedFont found = fonts->lookup(font, window.pixels_per_point);
    discard_pass_without_glyphs();
    return found;
}

// Returns a cached galley where the same job was laid out before. The possible rebuild has to come
// first: it empties the cache and changes the generation, so a key or bucket taken earlier would
// be stale.
std::shared_ptr<const Galley> Context::Impl::layout(const LayoutJob& job) {
    make_current();
    rebuild_changed_fonts();
    const uint64_t key = detail::hash_job(job, window.pixels_per_point, fonts->generation());
    auto& bucket = galleys[key];
    for (auto& entry : bucket) {
        if (entry.job == job) {
            // Marks the entry as used, which keeps it from being dropped at the end of the frame.
            entry.last_frame = frame_number;
            return entry.galley;
        }
    }
    auto g = detail::layout_galley(*fonts, job, window.pixels_per_point);
    discard_pass_without_glyphs();
    bucket.push_back({job, g, frame_number});
    return g;
}

// ---------------------------------------------------------------------------------------
// Context

Context::Context(ContextOptions options)
    : impl_(std::make_unique<Impl>(*this, std::move(options))) {}

Context::~Context() = default;

// The entry point for a frame: takes the input, runs passes until one is kept or the limit is
// reached, then tidies caches, plans the next repaint and saves state when due. It must not be
// called from within the ui callback.
FrameResult Context::run_frame(FrameInput input, const std::function<void(Ui&)>& ui) {
    auto& s = *impl_;
    base_core::check(!s.in_pass, "frames do not nest");
    s.make_current();
    s.begin_frame(input);
    FrameResult result;
    for (uint32_t i = 0; i < detail::MAX_PASSES; ++i) {
        s.run_pass(i, ui);
        ++result.passes;
        if (!(s.discard_requested && i + 1 < detail::MAX_PASSES)) {
            break;
        }
        // Fonts a pass found missing are baked here, the one place between two passes of a frame,
        // so that the repeat has them.
        s.rebuild_fonts_if_needed();
    }
    if (s.discard_requested) {
        // The last allowed pass asked again: show it, and draw another frame.
        s.repaint->request_at_offset(0.0);
    }
    // Requests for widgets that did not show in this frame are dropped.
    s.access_requests.clear();
    ++s.frame_number;
    for (auto it = s.galleys.begin(); it != s.galleys.end();) {
        auto& bucket = it->second;
        // Drops a galley after two frames in a row without use. One last used in frame 10 is kept
        // when the counter reaches 12 (10 + 2 < 12 is false) and goes at 13.
        std::erase_if(bucket, [&](const auto& e) { return e.last_frame + 2 < s.frame_number; });
        it = bucket.empty() ? s.galleys.erase(it) : std::next(it);
    }
    if (s.fonts->needs_rebuild()) {
        // Covers fonts first asked for in the pass just shown: without a planned frame they would
        // wait for the next input.
        s.repaint->request_at_offset(std::max(0.0, s.fonts->next_rebuild_time() - s.time));
    }
    if (s.options.state_file && s.time - s.last_save_time >= s.options.save_interval) {
        if (s.memory.persisted_dirty()) {
            (void)save_state();
        }
        // Moves on whether or not the save worked, so a failing disk is tried once per interval
        // and not in every frame. The data stays dirty until a save succeeds.
        s.last_save_time = s.time;
    }
    result.platform = s.presented_output;
    result.close_requested = s.close_requested;
    result.close_cancelled = s.close_cancelled;
    return result;
}

uint32_t Context::pass_index() const {
    return impl_->pass_index;
}
uint64_t Context::pass_number() const {
    return impl_->pass_number;
}
uint64_t Context::frame_number() const {
    return impl_->frame_number;
}

void Context::request_discard(std::string_view reason) {
    impl_->discard_requested = true;
    impl_->discard_reasons.emplace_back(reason);
}

// False in the last allowed pass even when a discard was asked for, so that something is always
// shown: with a limit of 3, index 2 gives 2 + 1 < 3, which is false.
bool Context::will_discard() const {
    return impl_->discard_requested && impl_->pass_index + 1 < detail::MAX_PASSES;
}

const std::vector<std::string>& Context::discard_reasons() const {
    return impl_->discard_reasons;
}

void Context::request_repaint() {
    impl_->repaint->request_at_offset(0.0);
}

void Context::request_repaint_after(double seconds) {
    // Infinity and NaN are turned into a repaint at once, since neither gives a usable due time.
    impl_->repaint->request_at_offset(std::isfinite(seconds) ? seconds : 0.0);
}

// The handle shares the repaint state, so it can be kept by other threads and outlive the context;
// its requests then have no effect.
ContextHandle Context::handle() const {
    return ContextHandle(impl_->repaint);
}

double Context::input_time() const {
    return impl_->time;
}
float Context::frame_dt() const {
    return impl_->dt;
}

std::optional<double> Context::next_repaint_due() const {
    return impl_->repaint->due_time();
}

void ContextHandle::request_repaint() const {
    if (state_) {
        state_->request_at_offset(0.0);
    }
}

void ContextHandle::request_repaint_after(double seconds) const {
    if (state_) {
        state_->request_at_offset(std::isfinite(seconds) ? seconds : 0.0);
    }
}

bool ContextHandle::is_alive() const {
    if (!state_) {
        return false;
    }
    std::lock_guard lock(state_->mutex);
    return state_->alive;
}

bool Context::close_requested() const {
    return impl_->close_requested;
}
void Context::cancel_close() {
    impl_->close_cancelled = true;
}
void Context::send_close() {
    // Seen by the ui as a close request in the next frame; the repaint makes sure that there is
    // one.
    impl_->close_sent = true;
    request_repaint();
}
const std::vector<DroppedFile>& Context::dropped_files() const {
    return impl_->dropped;
}
const std::vector<DroppedFile>& Context::hovered_files() const {
    return impl_->hovered;
}
std::optional<Vec2> Context::long_touch() const {
    return impl_->long_touch;
}
const WindowInfo& Context::window() const {
    return impl_->window;
}
Rect Context::screen_rect() const {
    return Rect::from_min_size({0.0f, 0.0f}, impl_->window.inner_size);
}

const std::vector<Event>& Context::events() const {
    return impl_->input.events;
}
Modifiers Context::modifiers() const {
    return impl_->input.modifiers;
}
const PointerInfo& Context::pointer() const {
    return impl_->input.pointer;
}

bool Context::key_down(Key key) const {
    return impl_->input.keys_down[detail::key_slot(key)];
}

bool Context::key_pressed(Key key) const {
    return count_key_presses(key) > 0;
}

// Counts what is left in this pass's events, so presses consumed by an earlier widget are missing
// here.
uint32_t Context::count_key_presses(Key key) const {
    uint32_t n = 0;
    for (const Event& e : impl_->input.events) {
        if (const auto* k = std::get_if<KeyEvent>(&e); k && k->pressed && k->key == key) {
            ++n;
        }
    }
    return n;
}

namespace {

// Removes the matching presses from this pass, so widgets that run later don't react to them, and
// returns how many there were.
uint32_t take_presses(Context::Impl& s, Key key, const std::function<bool(Modifiers)>& match) {
    uint32_t n = 0;
    std::erase_if(s.input.events, [&](const Event& e) {
        const auto* k = std::get_if<KeyEvent>(&e);
        if (k && k->pressed && k->key == key && match(k->modifiers)) {
            ++n;
            return true;
        }
        return false;
    });
    if (n > 0) {
        // Hidden from the text engine while it stays held.
        const auto slot = static_cast<std::size_t>(key) % KEY_SLOTS;
        s.keys_hidden.set(slot);
        // The engine has already been fed for this pass, so its key state is corrected in place. A
        // duration of -1 means not held, and it then sees no press. Its context is switched only
        // for the time of the change.
        ImGuiContext* previous = ImGui::GetCurrentContext();
        ImGui::SetCurrentContext(s.imgui);
        ImGuiIO& io = ImGui::GetIO();
        io.KeysDown[slot] = false;
        io.KeysDownDuration[slot] = -1.0f;
        io.KeysDownDurationPrev[slot] = -1.0f;
        ImGui::SetCurrentContext(previous);
    }
    return n;
}

} // namespace

uint32_t Context::consume_key(Key key) {
    // Presses with Ctrl or Command are left for consume_shortcut; Shift and Alt don't prevent a
    // match.
    return take_presses(*impl_, key, [](Modifiers m) { return !m.any_ctrl_or_command(); });
}

uint32_t Context::consume_shortcut(Modifiers modifiers, Key key) {
    return take_presses(*impl_, key, [&](Modifiers m) { return m.matches_logically(modifiers); });
}

Vec2 Context::scroll_delta() const {
    // After consume_scroll the rest of the pass reads zero, so an inner scroll area that runs
    // first keeps the outer one from moving too.
    return impl_->input.scroll_consumed ? Vec2{} : impl_->input.scroll_delta;
}
void Context::consume_scroll() {
    impl_->input.scroll_consumed = true;
}
bool Context::pinch_in_progress() const {
    return impl_->pinch;
}
bool Context::ime_composing() const {
    return impl_->ime_composing;
}

KitMemory& Context::memory() {
    return impl_->memory;
}
const KitMemory& Context::memory() const {
    return impl_->memory;
}
const Style& Context::style() const {
    return impl_->style;
}
void Context::set_style(Style style) {
    // The fonts are read before the style is moved away, and are asked for now so that they are
    // part of the next bake.
    for (const auto& [k, font] : style.text_styles) {
        impl_->fonts->want(font, impl_->window.pixels_per_point);
    }
    impl_->style = std::move(style);
}
const FontDefinitions& Context::fonts() const {
    return impl_->fonts->definitions();
}
void Context::set_fonts(FontDefinitions fonts) {
    impl_->fonts->set_definitions(std::move(fonts));
    // The current style's fonts are asked for again after the definitions have been replaced.
    for (const auto& [k, font] : impl_->style.text_styles) {
        impl_->fonts->want(font, impl_->window.pixels_per_point);
    }
    // Baked when the atlas is next read: fonts installed one after another bake once.
    impl_->galleys.clear();
    request_repaint();
}
std::optional<FontMetrics> Context::font_metrics(const FontFamily& family) const {
    return impl_->fonts->metrics(family);
}
float Context::row_height(const FontId& font) const {
    // Although const, this may bake the atlas when called outside a pass, or ask for the running
    // pass to be repeated.
    return impl_->baked(font).line_height;
}
std::shared_ptr<const Galley> Context::layout(LayoutJob job) {
    return impl_->layout(job);
}

// Finds the topmost interactable layer at a point; layers that are not interactable let the
// pointer through. During a pass the rectangles come from layers_prev, because the current ones
// are still being collected.
std::optional<LayerId> Context::layer_id_at(Vec2 pos) const {
    const auto& s = *impl_;
    const auto& src = s.in_pass ? s.layers_prev : s.layers;
    std::vector<LayerId> ordered;
    for (const LayerId& l : s.order) {
        if (src.contains(l)) {
            ordered.push_back(l);
        }
    }
    std::stable_sort(ordered.begin(), ordered.end(), [](const LayerId& a, const LayerId& b) {
        return static_cast<int>(a.order) < static_cast<int>(b.order);
    });
    for (auto it = ordered.rbegin(); it != ordered.rend(); ++it) {
        const auto& info = src.at(*it);
        if (info.interactable && info.rect.contains(pos)) {
            return *it;
        }
    }
    return std::nullopt;
}

std::vector<LayerId> Context::layer_order() const {
    return impl_->paint_order();
}

// Raises the layer only among those of its own class, because painting and hit testing both sort
// by class first.
void Context::move_to_top(LayerId layer) {
    auto& order = impl_->order;
    std::erase(order, layer);
    order.push_back(layer);
}

std::optional<Rect> Context::area_rect(Id area) const {
    auto it = impl_->areas.find(area);
    if (it == impl_->areas.end()) {
        return std::nullopt;
    }
    return Rect::from_min_size(it->second.pivot_pos, it->second.size);
}

void Context::open_popup(Id id) {
    // There is one slot, so opening a popup closes whichever was open before.
    impl_->open_popup = id;
    impl_->popup_opened_pass = impl_->pass_number;
}
void Context::close_popup() {
    impl_->open_popup.reset();
}
void Context::toggle_popup(Id id) {
    if (is_popup_open(id)) {
        close_popup();
    } else {
        open_popup(id);
    }
}
bool Context::is_popup_open(Id id) const {
    return impl_->open_popup && *impl_->open_popup == id;
}
bool Context::any_popup_open() const {
    return impl_->open_popup.has_value();
}

std::optional<Id> Context::focused() const {
    return impl_->focused;
}
std::optional<Id> Context::focused_last_pass() const {
    return impl_->focus_last_pass;
}
bool Context::has_focus(Id id) const {
    return impl_->focused && *impl_->focused == id;
}
void Context::request_focus(Id id) {
    // Takes effect at once for widgets that call interact later in this pass; the id is not
    // checked against the registered ones.
    impl_->focused = id;
}
void Context::surrender_focus(Id id) {
    if (has_focus(id)) {
        impl_->focused.reset();
    }
}
void Context::cancel_focus_move() {
    impl_->focus_move_cancelled = true;
}
void Context::set_focus_lock_filter(Id id, EventFilter filter) {
    // Filters are emptied at the start of each pass, so a widget has to set its own again every
    // time it is shown.
    impl_->focus_filters[id] = filter;
}
bool Context::wants_keyboard_input() const {
    // Focus on a button does not count; the focused id has to be among the text edits.
    return impl_->focused && impl_->text_edits.contains(*impl_->focused);
}

namespace {

// The event a response carries: a click, else a double or triple click, else focus
// gained, else a changed value.
AccessEvent access_event(const Response& response) {
    if (response.clicked()) {
        return AccessEvent::Clicked;
    }
    if (response.double_clicked()) {
        return AccessEvent::DoubleClicked;
    }
    if (response.triple_clicked()) {
        return AccessEvent::TripleClicked;
    }
    if (response.gained_focus) {
        return AccessEvent::FocusGained;
    }
    if (response.changed()) {
        return AccessEvent::ValueChanged;
    }
    return AccessEvent::None;
}

} // namespace

void Context::set_accessibility_active(bool active) {
    impl_->accessibility_active = active;
}
bool Context::accessibility_active() const {
    return impl_->accessibility_active;
}

// Lets a widget skip building its description when nobody would read it: without accessibility,
// only widgets with an event in this pass are wanted, and sizing layers never are.
bool Context::wants_widget_info(const Response& response) const {
    if (impl_->is_sizing_layer(response.layer)) {
        return false;
    }
    return impl_->accessibility_active || access_event(response) != AccessEvent::None;
}

void Context::widget_info(const Response& response, WidgetInfo info) {
    auto& s = *impl_;
    if (!wants_widget_info(response)) {
        return;
    }
    const AccessEvent event = access_event(response);
    // An unchanged previous text is dropped, so its presence means that the text did change.
    if (info.prev_text_value && info.prev_text_value == info.current_text_value) {
        info.prev_text_value.reset();
    }
    s.nodes.push_back({response.id, response.rect, std::move(info), event});
}

const std::vector<AccessNode>& Context::accessibility_nodes_this_pass() const {
    return impl_->nodes;
}
const std::vector<AccessNode>& Context::accessibility_events() const {
    return impl_->frame_events;
}
// Searches from the end, so the node added last for an id is found. The pointer goes stale when
// another node is added, so it should not be kept. Null while accessibility is off or the id has
// no node.
AccessNode* Context::accessibility_node(Id id) {
    if (!impl_->accessibility_active) {
        return nullptr;
    }
    auto& nodes = impl_->nodes;
    const auto it =
        std::find_if(nodes.rbegin(), nodes.rend(), [&](const AccessNode& n) { return n.id == id; });
    return it == nodes.rend() ? nullptr : &*it;
}
const std::vector<AccessNode>& Context::accessibility_nodes() const {
    return impl_->presented_nodes;
}

void Context::set_cursor(CursorIcon cursor) {
    impl_->pass_output.cursor = cursor;
}
void Context::send_command(WindowCommand command) {
    impl_->pass_output.commands.push_back(std::move(command));
}
void Context::stop_dragging() {
    impl_->active_id.reset();
    impl_->active_dragging = false;
    // Cleared in the tracker and in this pass's copy, so the coming release is not taken for a
    // click.
    impl_->tracker.could_be_click = false;
    impl_->input.pointer.could_be_click = false;
}
void Context::begin_native_move_resize(uint8_t code) {
    // Other codes, and calls while the window is not focused, are silently ignored.
    const bool known = code == 2 || (code >= 10 && code <= 17);
    if (known && impl_->window.focused) {
        send_command(NativeMoveResizeCommand{code});
    }
}
void Context::copy_text(std::string text) {
    // Kept here as well, so that pasting works when no clipboard reader is set.
    impl_->clipboard_fallback = text;
    impl_->pass_output.copied_text = std::move(text);
}
std::string Context::clipboard_text() const {
    return impl_->clipboard_reader ? impl_->clipboard_reader() : impl_->clipboard_fallback;
}
void Context::set_clipboard_reader(std::function<std::string()> reader) {
    impl_->clipboard_reader = std::move(reader);
}
void Context::set_ime_rect(Rect rect) {
    impl_->pass_output.ime_rect = rect;
}
void Context::set_hit_regions(std::vector<HitRegion> regions) {
    impl_->pass_output.hit_regions = std::move(regions);
}
const std::vector<std::string>& Context::preferred_locales() const {
    return impl_->options.preferred_locales;
}
const NativeWindow& Context::native_window() const {
    return impl_->native;
}
void Context::set_native_window(NativeWindow window) {
    impl_->native = std::move(window);
}

std::string TextureError::message() const {
    switch (kind) {
    case Kind::Empty:
        return "an image needs a width and a height of at least 1 pixel";
    case Kind::ByteCount:
        return "the pixel data does not hold width x height x 4 bytes";
    case Kind::TooLarge:
        return "the image is larger than the renderer's texture limit of " + std::to_string(limit) +
               " pixels";
    case Kind::Renderer:
        return "the renderer could not take the image";
    }
    return "the renderer could not take the image";
}

std::expected<TextureHandle, TextureError> Context::load_texture(std::string name, uint32_t width,
                                                                 uint32_t height,
                                                                 std::span<const uint8_t> rgba) {
    auto& store = impl_->textures;
    // Held from the backend check to the entry in live, so a shutdown on another thread can't
    // remove the backend in between.
    std::lock_guard lock(store->mutex);
    if (store->backend == nullptr) {
        return std::unexpected(TextureError{TextureError::Kind::Renderer, 0});
    }
    if (width == 0 || height == 0) {
        return std::unexpected(TextureError{TextureError::Kind::Empty, 0});
    }
    // Widened before multiplying: 40000 x 30000 pixels need 4,800,000,000 bytes, more than 32 bits
    // can hold.
    if (static_cast<uint64_t>(width) * height * 4 != rgba.size()) {
        return std::unexpected(TextureError{TextureError::Kind::ByteCount, 0});
    }
    const uint32_t limit = store->backend->max_size();
    if (width > limit || height > limit) {
        return std::unexpected(TextureError{TextureError::Kind::TooLarge, limit});
    }
    auto id = store->backend->create(width, height, rgba);
    if (!id) {
        return std::unexpected(id.error());
    }
    store->live[*id] = name;
    TextureHandle handle;
    detail::TextureStore::attach(handle, store, *id, width, height, std::move(name));
    return handle;
}

uint32_t Context::max_texture_size() const {
    std::lock_guard lock(impl_->textures->mutex);
    // Returns 0 once the context has been shut down.
    return impl_->textures->backend != nullptr ? impl_->textures->backend->max_size() : 0;
}

std::size_t Context::texture_count() const {
    std::lock_guard lock(impl_->textures->mutex);
    return impl_->textures->live.size();
}

// Accepts one plugin per concrete type, since plugin_by_type looks it up by that type; null and a
// second of the same type give false.
bool Context::add_plugin(std::shared_ptr<Plugin> plugin) {
    if (!plugin) {
        return false;
    }
    const std::type_index type = typeid(*plugin);
    for (const auto& [t, h] : impl_->plugins) {
        if (t == type) {
            return false;
        }
    }
    // The mutex is shared, so all copies of the handle lock the same one, including the copy
    // stored in the list. setup runs with it held.
    PluginHandle handle{std::move(plugin), std::make_shared<std::mutex>()};
    impl_->plugins.emplace_back(type, handle);
    std::lock_guard lock(*handle.mutex);
    handle.plugin->setup(*this);
    return true;
}

std::optional<PluginHandle> Context::plugin_by_type(std::type_index type) const {
    for (const auto& [t, h] : impl_->plugins) {
        if (t == type) {
            return h;
        }
    }
    return std::nullopt;
}

// Having no state file counts as success. The text goes to an atomic output file that is committed
// at the end, and the data is marked as saved only after that, so any failure leaves it dirty for
// the next attempt.
std::expected<void, std::error_code> Context::save_state() {
    auto& s = *impl_;
    if (!s.options.state_file) {
        return {};
    }
    const auto& path = *s.options.state_file;
    std::error_code ec;
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) {
            return std::unexpected(ec);
        }
    }
    auto file = platform_core::dialog::AtomicOutputFile::create(path, true);
    if (!file) {
        return std::unexpected(file.error());
    }
    if (auto w = file->write(encode_persisted_state(s.memory.persisted_texts())); !w) {
        return std::unexpected(w.error());
    }
    if (auto c = file->commit(); !c) {
        return std::unexpected(c.error());
    }
    s.memory.mark_persisted_saved();
    return {};
}

// Can be called again without effect. It saves first, then cuts off repaint and texture handles;
// after that load_texture fails with the Renderer kind. Textures are destroyed through the backend
// here, so the renderer must still exist.
void Context::shutdown() {
    auto& s = *impl_;
    if (s.shut_down) {
        return;
    }
    (void)save_state();
    {
        std::lock_guard lock(s.repaint->mutex);
        s.repaint->alive = false;
        s.repaint->wake = nullptr;
        s.repaint->due.reset();
    }
    {
        std::lock_guard lock(s.textures->mutex);
        if (s.textures->backend != nullptr) {
            for (const auto& [id, name] : s.textures->live) {
                s.textures->backend->destroy(id);
            }
        }
        s.textures->live.clear();
        s.textures->backend = nullptr;
    }
    s.shut_down = true;
}

bool Context::is_shut_down() const {
    return impl_->shut_down;
}

// ---------------------------------------------------------------------------------------

bool PointerInfo::any_down() const {
    return std::any_of(down.begin(), down.end(), [](bool b) { return b; });
}
bool PointerInfo::any_pressed() const {
    return std::any_of(pressed.begin(), pressed.end(), [](bool b) { return b; });
}
bool PointerInfo::any_released() const {
    return std::any_of(released.begin(), released.end(), [](bool b) { return b; });
}
bool PointerInfo::any_click() const {
    return std::any_of(clicked.begin(), clicked.end(), [](bool b) { return b; });
}

// Merges the responses of two parts into one widget. Flags hold if either part has them; id, layer
// and sense stay those of this response.
Response Response::union_with(const Response& o) const {
    Response r = *this;
    r.rect = rect.union_with(o.rect);
    r.interact_rect = interact_rect.union_with(o.interact_rect);
    r.contains_pointer = contains_pointer || o.contains_pointer;
    r.hovered = hovered || o.hovered;
    for (int i = 0; i < POINTER_BUTTONS; ++i) {
        r.clicked_by[i] = clicked_by[i] || o.clicked_by[i];
    }
    r.fake_primary_click = fake_primary_click || o.fake_primary_click;
    r.long_touched = long_touched || o.long_touched;
    r.double_clicked_primary = double_clicked_primary || o.double_clicked_primary;
    r.triple_clicked_primary = triple_clicked_primary || o.triple_clicked_primary;
    // The exception: a click on one part is elsewhere for the other, so the pair counts it as
    // elsewhere only if both do.
    r.clicked_elsewhere_flag = clicked_elsewhere_flag && o.clicked_elsewhere_flag;
    r.is_pointer_button_down_on = is_pointer_button_down_on || o.is_pointer_button_down_on;
    r.drag_started_flag = drag_started_flag || o.drag_started_flag;
    r.dragged_flag = dragged_flag || o.dragged_flag;
    r.drag_stopped_flag = drag_stopped_flag || o.drag_stopped_flag;
    r.has_focus = has_focus || o.has_focus;
    r.gained_focus = gained_focus || o.gained_focus;
    r.lost_focus = lost_focus || o.lost_focus;
    r.changed_flag = changed_flag || o.changed_flag;
    // This response's positions go first, and the other's fill in only where it has none.
    if (!r.interact_pointer_pos) {
        r.interact_pointer_pos = o.interact_pointer_pos;
    }
    if (!r.hover_pos) {
        r.hover_pos = o.hover_pos;
    }
    return r;
}

TextureHandle::TextureHandle(TextureHandle&& other) noexcept
    : store_(std::move(other.store_)), id_(other.id_), width_(other.width_), height_(other.height_),
      name_(std::move(other.name_)) {
    // Ownership hangs on store_ alone: the id stays behind in the old handle, but without a store
    // its destructor frees nothing.
    other.store_.reset();
}

TextureHandle& TextureHandle::operator=(TextureHandle&& other) noexcept {
    if (this != &other) {
        // Frees the texture this handle held before taking the new one; the test above keeps a
        // self-move from freeing its own.
        reset();
        store_ = std::move(other.store_);
        other.store_.reset();
        id_ = other.id_;
        width_ = other.width_;
        height_ = other.height_;
        name_ = std::move(other.name_);
    }
    return *this;
}

TextureHandle::~TextureHandle() {
    reset();
}

// May be called repeatedly. The handle keeps the store alive, so freeing works even after the
// context has gone.
void TextureHandle::reset() {
    if (store_) {
        store_->free(id_.value);
        store_.reset();
    }
}

} // namespace kestro_core::toolkit
