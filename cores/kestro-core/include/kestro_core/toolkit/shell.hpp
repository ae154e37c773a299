#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestro_core/toolkit/context.hpp"
#include "kestro_core/toolkit/ui.hpp"

// The window shell: an SDL2 window with an OpenGL 3.3 core context, the event loop and the
// renderer. The loop sleeps until input arrives or a repaint is due (requested from any
// thread through `ContextHandle`), so an idle window draws nothing.
namespace kestro_core::toolkit {

struct IconImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba; // straight RGBA, rows top first
};

struct ShellOptions {
    std::string title = "kestro";
    // The application id the desktop groups the window by (the X11 window class); empty
    // leaves SDL's default.
    std::string app_id;
    // Inner size and minimum inner size, in points.
    Vec2 inner_size{800.0f, 600.0f};
    std::optional<Vec2> min_inner_size;
    // The window system's title bar and frame (off: the application draws its own).
    bool decorations = true;
    bool resizable = true;
    bool centered = true;
    std::optional<IconImage> icon;
    // 0 presents without waiting for the vertical sync.
    int swap_interval = 0;
    int samples = 0;
    int depth_bits = 0;
    int stencil_bits = 0;
    bool dithering = false;
    // Where the persisted memory lives between runs (none: not persisted).
    std::optional<std::filesystem::path> state_file;
};

// What a rendered frame offers before it is shown: timings, sizes and the pixels.
struct RenderedFrame {
    uint64_t frame_number = 0;
    uint32_t passes = 0;
    double ui_ms = 0.0;     // the application's passes, tessellation included
    double render_ms = 0.0; // the OpenGL renderer
    double previous_swap_ms = 0.0;
    std::size_t vertices = 0;
    std::size_t indices = 0;
    // Framebuffer size in pixels.
    int width = 0;
    int height = 0;
    // Reads back the rendered pixels of a rectangle (pixels, origin top-left) as straight
    // RGBA rows, top row first.
    std::function<std::vector<uint8_t>(int x, int y, int w, int h)> read_pixels;
};

// The application the shell runs: its hooks.
class ShellApp {
public:
    virtual ~ShellApp() = default;
    // Each pass of each frame.
    virtual void update(Ui& ui) = 0;
    // When the shell saves its state (after the save interval and at exit).
    virtual void save(Context&) {}
    virtual double auto_save_interval() const { return 30.0; }
    virtual bool persist_memory() const { return true; }
    // The colour the window is cleared to under the UI (premultiplied): by default a
    // translucent near-black.
    virtual Color32 clear_color() const { return Color32::from_rgba_unmultiplied(12, 12, 12, 180); }
    // After rendering, before the frame is shown (probes read pixels here).
    virtual void on_rendered(const RenderedFrame&) {}
};

using AppCreator = std::function<std::expected<std::unique_ptr<ShellApp>, std::string>(Context&)>;

struct ShellError {
    enum class Kind : uint8_t { Video = 0, Window, GlContext, Renderer, Creator };
    Kind kind = Kind::Video;
    std::string detail;

    // "the video system could not start: ...", "the window could not be created: ...",
    // "the OpenGL 3.3 context could not be created: ...", "the renderer could not start",
    // or the creator's own text.
    std::string message() const;
};

// Opens the window, calls `create` once with the context, runs the loop until the window
// closes (a close request the application did not cancel), saves the state and returns.
// Only the video subsystem is started and quit (audio started elsewhere stays up).
std::expected<void, ShellError> run_shell(const ShellOptions& options, const AppCreator& create);

} // namespace kestro_core::toolkit
