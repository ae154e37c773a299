/*
 * Runs a toolkit context without a real window: callers queue input, hand it to one frame with
 * run(), then read back what was drawn. Events, dropped files, touches, access requests and a
 * close request go to the next frame and are then gone, while modifiers, hovered files, pinch
 * state and window values carry over. The context's clock reads now_, which run() does not
 * advance, so repaint timing is repeatable. Results can be read as shapes by layer, or as the
 * vertices, indices and commands of the output draw list.
 */
#include "kestro_core/toolkit/test_ui.hpp"

#include <imgui.h>

#include "context_impl.hpp"

namespace kestro_core::toolkit {

// now_ reads the stored options_, since the parameter has been moved from by then; this relies on
// options_ being declared before now_.
TestUi::TestUi(TestUiOptions options) : options_(std::move(options)), now_(options_.start_time) {
    ContextOptions co;
    // The clock captures this, so the object must stay at the same address for as long as the
    // context may ask for the time.
    co.clock = [this] { return now_; };
    co.max_texture_size = options_.max_texture_size;
    co.state_file = options_.state_file;
    co.save_interval = options_.save_interval;
    co.preferred_locales = options_.preferred_locales;
    ctx_ = std::make_unique<Context>(std::move(co));
    window_.inner_size = options_.screen_size;
    window_.pixels_per_point = options_.pixels_per_point;
}

TestUi::~TestUi() = default;

void TestUi::push_event(Event event) {
    events_.push_back(std::move(event));
}

void TestUi::move_pointer(Vec2 pos) {
    events_.emplace_back(std::in_place_type<PointerMovedEvent>, PointerMovedEvent{pos});
}

// The modifiers travel with this event alone. The frame-wide state in modifiers_ is not touched,
// so a caller that needs both sets both.
void TestUi::press(Vec2 pos, PointerButton button, Modifiers mods) {
    events_.emplace_back(std::in_place_type<PointerButtonEvent>,
                         PointerButtonEvent{pos, button, true, mods});
}

void TestUi::release(Vec2 pos, PointerButton button, Modifiers mods) {
    events_.emplace_back(std::in_place_type<PointerButtonEvent>,
                         PointerButtonEvent{pos, button, false, mods});
}

// Both events land in the same frame, and no pointer move is queued before them.
void TestUi::click(Vec2 pos, PointerButton button, Modifiers mods) {
    press(pos, button, mods);
    release(pos, button, mods);
}

void TestUi::key_press(Key key, Modifiers mods, bool repeat) {
    events_.emplace_back(std::in_place_type<KeyEvent>, KeyEvent{key, true, repeat, mods});
}

void TestUi::key_release(Key key, Modifiers mods) {
    events_.emplace_back(std::in_place_type<KeyEvent>, KeyEvent{key, false, false, mods});
}

void TestUi::type_text(std::string text) {
    events_.emplace_back(std::in_place_type<TextEvent>, TextEvent{std::move(text)});
}

void TestUi::wheel(Vec2 delta, WheelUnit unit, Modifiers mods) {
    events_.emplace_back(std::in_place_type<MouseWheelEvent>, MouseWheelEvent{unit, delta, mods});
}

void TestUi::drop_file(std::string path) {
    const auto slash = path.find_last_of('/');
    // The name is taken before path is moved into the entry. "/tmp/a.txt" gives "a.txt", a path
    // without a slash is its own name, and one that ends in a slash gives an empty name.
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    dropped_.push_back({std::move(path), std::move(name)});
}

void TestUi::touch(uint64_t finger, TouchPhase phase, Vec2 pos) {
    touches_.push_back({finger, phase, pos});
}

void TestUi::request_close() {
    close_ = true;
}

FrameResult TestUi::run(const std::function<void(Ui&)>& ui) {
    FrameInput in;
    in.time = now_;
    in.window = window_;
    // A moved-from vector has unspecified contents, so each queue is cleared explicitly. This
    // happens before run_frame, so input queued from inside the ui callback is kept for the next
    // frame.
    in.events = std::move(events_);
    events_.clear();
    in.modifiers = modifiers_;
    in.dropped_files = std::move(dropped_);
    dropped_.clear();
    in.access_requests = std::move(access_requests_);
    access_requests_.clear();
    in.hovered_files = hovered_;
    in.touches = std::move(touches_);
    touches_.clear();
    in.close_requested = close_;
    close_ = false;
    in.pinch_in_progress = pinch_;
    last_ = ctx_->run_frame(std::move(in), ui);
    return last_;
}

// Time stands still here unless the callback moves it, so a ui that keeps asking for an immediate
// repaint would never finish; max_frames bounds that. A result equal to max_frames may mean that a
// repaint is still due.
uint32_t TestUi::run_while_due(const std::function<void(Ui&)>& ui, uint32_t max_frames) {
    uint32_t n = 0;
    while (n < max_frames && repaint_due()) {
        run(ui);
        ++n;
    }
    return n;
}

bool TestUi::repaint_due() const {
    const auto due = ctx_->next_repaint_due();
    return due && *due <= now_;
}

// Negative when the repaint is overdue: due at 5.0 with the time at 5.2 gives -0.2. Empty means
// that none is scheduled.
std::optional<double> TestUi::next_repaint_in() const {
    const auto due = ctx_->next_repaint_due();
    if (!due) {
        return std::nullopt;
    }
    return *due - now_;
}

std::vector<ClippedShape> TestUi::shapes() const {
    std::vector<ClippedShape> out;
    const auto& s = ctx_->internals();
    // Follows the context's layer order rather than the order of the shape map; layers that
    // presented nothing are passed over.
    for (const LayerId& l : ctx_->layer_order()) {
        auto it = s.presented_shapes.find(l);
        if (it != s.presented_shapes.end()) {
            out.insert(out.end(), it->second.begin(), it->second.end());
        }
    }
    return out;
}

std::vector<ClippedShape> TestUi::layer_shapes(LayerId layer) const {
    const auto& s = ctx_->internals();
    auto it = s.presented_shapes.find(layer);
    return it == s.presented_shapes.end() ? std::vector<ClippedShape>{} : it->second;
}

std::vector<DrawVertex> TestUi::vertices() const {
    const ImDrawList& dl = *ctx_->internals().output;
    std::vector<DrawVertex> out;
    out.reserve(static_cast<std::size_t>(dl.VtxBuffer.Size));
    for (const ImDrawVert& v : dl.VtxBuffer) {
        // ImGui's shift constants pick the channels out whatever byte order it was built with; the
        // cast keeps the low eight bits.
        out.push_back({{v.pos.x, v.pos.y},
                       {v.uv.x, v.uv.y},
                       {static_cast<uint8_t>(v.col >> IM_COL32_R_SHIFT),
                        static_cast<uint8_t>(v.col >> IM_COL32_G_SHIFT),
                        static_cast<uint8_t>(v.col >> IM_COL32_B_SHIFT),
                        static_cast<uint8_t>(v.col >> IM_COL32_A_SHIFT)}});
    }
    return out;
}

std::vector<uint32_t> TestUi::indices() const {
    const ImDrawList& dl = *ctx_->internals().output;
    std::vector<uint32_t> out;
    for (const ImDrawCmd& cmd : dl.CmdBuffer) {
        for (unsigned i = 0; i < cmd.ElemCount; ++i) {
            // Index values are relative to their command's vertex offset. Adding it makes them
            // point straight into vertices(): offset 65000 with index 12 gives 65012.
            out.push_back(cmd.VtxOffset + dl.IdxBuffer[static_cast<int>(cmd.IdxOffset + i)]);
        }
    }
    return out;
}

std::vector<DrawCommand> TestUi::draw_commands() const {
    // GetIO reads ImGui's current context, which may belong to another instance, so this one is
    // made current before the atlas handle is compared.
    ctx_->internals().make_current();
    const ImDrawList& dl = *ctx_->internals().output;
    void* font = ImGui::GetIO().Fonts->TexID;
    std::vector<DrawCommand> out;
    for (const ImDrawCmd& cmd : dl.CmdBuffer) {
        // ImGui keeps the clip as two corners, the minimum in x and y and the maximum in z and w.
        out.push_back({{{cmd.ClipRect.x, cmd.ClipRect.y}, {cmd.ClipRect.z, cmd.ClipRect.w}},
                       cmd.TextureId == font,
                       cmd.IdxOffset,
                       cmd.ElemCount});
    }
    return out;
}

void TestUi::shutdown() {
    ctx_->shutdown();
}

} // namespace kestro_core::toolkit
