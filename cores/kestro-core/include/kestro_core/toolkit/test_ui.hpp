#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestro_core/toolkit/context.hpp"
#include "kestro_core/toolkit/ui.hpp"

// A headless context for tests: no window and no GPU. Time is a fake clock that only the
// test advances; input is scripted; each `run` is one frame (one or two passes). After a
// frame the test reads the presented shapes, the triangles handed to the renderer, the
// accessibility log, the window requests and the repaint schedule.
namespace kestro_core::toolkit {

struct TestUiOptions {
    Vec2 screen_size{800.0f, 600.0f};
    float pixels_per_point = 1.0f;
    double start_time = 0.0;
    std::optional<std::filesystem::path> state_file;
    double save_interval = 30.0;
    uint32_t max_texture_size = 16384;
    std::vector<std::string> preferred_locales{"en-US"};
};

// One vertex as the renderer receives it (colours in straight alpha).
struct DrawVertex {
    Vec2 pos;
    Vec2 uv;
    std::array<uint8_t, 4> rgba{};
};

struct DrawCommand {
    Rect clip;
    bool font_texture = true;
    uint32_t index_offset = 0;
    uint32_t index_count = 0;
};

class TestUi {
public:
    explicit TestUi(TestUiOptions options = {});
    ~TestUi();
    TestUi(const TestUi&) = delete;
    TestUi& operator=(const TestUi&) = delete;

    Context& ctx() { return *ctx_; }

    // ---- Scripted input, delivered with the next frame ----
    void push_event(Event event);
    void move_pointer(Vec2 pos);
    void press(Vec2 pos, PointerButton button = PointerButton::Primary, Modifiers mods = {});
    void release(Vec2 pos, PointerButton button = PointerButton::Primary, Modifiers mods = {});
    // A press and a release in the same frame.
    void click(Vec2 pos, PointerButton button = PointerButton::Primary, Modifiers mods = {});
    void key_press(Key key, Modifiers mods = {}, bool repeat = false);
    void key_release(Key key, Modifiers mods = {});
    void type_text(std::string text);
    void wheel(Vec2 delta, WheelUnit unit = WheelUnit::Line, Modifiers mods = {});
    void drop_file(std::string path);
    // A click or focus move asked for by an assistive technology.
    void request_access(AccessRequest request) { access_requests_.push_back(request); }
    // Files dragged over the window in every following frame, until set again (empty: the
    // drag left).
    void set_hovered_files(std::vector<DroppedFile> files) { hovered_ = std::move(files); }
    // A finger on the touch surface, delivered with the next frame.
    void touch(uint64_t finger, TouchPhase phase, Vec2 pos);
    void request_close();
    void set_modifiers(Modifiers mods) { modifiers_ = mods; }
    void set_window(WindowInfo window) { window_ = window; }
    // Two or more fingers on a touch surface in the next frames (pinch steps are pushed as
    // `ZoomEvent`s).
    void set_pinch_in_progress(bool pinch) { pinch_ = pinch; }

    // ---- Time ----
    void advance_time(double seconds) { now_ += seconds; }
    double time() const { return now_; }

    // ---- Frames ----
    FrameResult run(const std::function<void(Ui&)>& ui);
    // Frames while one is due now (held-back input, repaints requested for now), at
    // most `max_frames`; returns how many ran.
    uint32_t run_while_due(const std::function<void(Ui&)>& ui, uint32_t max_frames = 10);
    const FrameResult& last_result() const { return last_; }
    // A frame is due at or before the current fake time.
    bool repaint_due() const;
    // Seconds from now until the next frame is due, if any is requested.
    std::optional<double> next_repaint_in() const;

    // ---- What the last presented pass drew ----
    std::vector<ClippedShape> shapes() const;
    std::vector<ClippedShape> layer_shapes(LayerId layer) const;
    std::vector<DrawVertex> vertices() const;
    std::vector<uint32_t> indices() const;
    std::vector<DrawCommand> draw_commands() const;

    void shutdown();

private:
    TestUiOptions options_;
    double now_ = 0.0;
    std::unique_ptr<Context> ctx_;
    std::vector<Event> events_;
    std::vector<DroppedFile> dropped_;
    std::vector<AccessRequest> access_requests_;
    std::vector<DroppedFile> hovered_;
    std::vector<TouchEvent> touches_;
    bool close_ = false;
    Modifiers modifiers_;
    WindowInfo window_;
    bool pinch_ = false;
    FrameResult last_;
};

} // namespace kestro_core::toolkit
