/*
 * Runs an application in one SDL window with an OpenGL 3.3 context, from start-up to shutdown.
 * run_shell opens the window, builds the Context and the ImGui renderer, then loops: it waits for
 * events, translates them into a FrameInput, runs the application's update, carries out the
 * requested window changes, draws and swaps. Frames are drawn on demand, so a pass with nothing
 * due goes back to waiting. PendingInput gathers what arrives between frames, and HitTestState
 * carries regions from a finished frame to SDL's hit-test callback. Start-up order matters,
 * because locals are torn down in reverse and several need the GL context.
 */
#include "kestro_core/toolkit/shell.hpp"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>

#include <SDL.h>
#include <SDL_syswm.h>

// Has to precede the GL header, which reads it to decide whether to declare prototypes for later
// entry points.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>

#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include "context_impl.hpp"
#include "kestro_core/toolkit/access_bridge.hpp"
#include "native_move.hpp"
#include "sdl_touch.hpp"
#include "xdnd.hpp"

namespace kestro_core::toolkit {

// Video, Window and GlContext append the detail, which run_shell and open_window fill from
// SDL_GetError. Creator returns the application's own text unchanged, and Renderer ignores the
// detail, which is left empty for it.
std::string ShellError::message() const {
    switch (kind) {
    case Kind::Video:
        return "the video system could not start: " + detail;
    case Kind::Window:
        return "the window could not be created: " + detail;
    case Kind::GlContext:
        return "the OpenGL 3.3 context could not be created: " + detail;
    case Kind::Renderer:
        return "the renderer could not start";
    case Kind::Creator:
        return detail;
    }
    return detail;
}

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// SDL's KMOD masks cover the left and right key together, so either one sets the flag. The command
// modifier simply mirrors Ctrl here.
Modifiers modifiers_from(SDL_Keymod mod) {
    Modifiers m;
    m.alt = (mod & KMOD_ALT) != 0;
    m.ctrl = (mod & KMOD_CTRL) != 0;
    m.shift = (mod & KMOD_SHIFT) != 0;
    m.command = m.ctrl;
    return m;
}

// Maps by keycode, so the result follows the keyboard layout and not the physical position. The
// three ranges are mapped by offset, which needs the Key enumerators for letters, digits and F1 to
// F12 to be contiguous and in order: SDLK_c is 2 past SDLK_a and gives Key::A + 2. Keys without a
// counterpart give nullopt, and translate_event then adds no key event for them.
std::optional<Key> key_from(SDL_Keycode k) {
    if (k >= SDLK_a && k <= SDLK_z) {
        return static_cast<Key>(static_cast<int>(Key::A) + (k - SDLK_a));
    }
    if (k >= SDLK_0 && k <= SDLK_9) {
        return static_cast<Key>(static_cast<int>(Key::Num0) + (k - SDLK_0));
    }
    if (k >= SDLK_F1 && k <= SDLK_F12) {
        return static_cast<Key>(static_cast<int>(Key::F1) + (k - SDLK_F1));
    }
    switch (k) {
    case SDLK_DOWN:
        return Key::ArrowDown;
    case SDLK_LEFT:
        return Key::ArrowLeft;
    case SDLK_RIGHT:
        return Key::ArrowRight;
    case SDLK_UP:
        return Key::ArrowUp;
    case SDLK_ESCAPE:
        return Key::Escape;
    case SDLK_TAB:
        return Key::Tab;
    case SDLK_BACKSPACE:
        return Key::Backspace;
    // Keypad keys share the value of their main counterpart, so the application cannot tell the
    // two Enter keys apart. Keypad digits are not listed and end in nullopt.
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
        return Key::Enter;
    case SDLK_SPACE:
        return Key::Space;
    case SDLK_INSERT:
        return Key::Insert;
    case SDLK_DELETE:
        return Key::Delete;
    case SDLK_HOME:
        return Key::Home;
    case SDLK_END:
        return Key::End;
    case SDLK_PAGEUP:
        return Key::PageUp;
    case SDLK_PAGEDOWN:
        return Key::PageDown;
    case SDLK_COLON:
        return Key::Colon;
    case SDLK_COMMA:
        return Key::Comma;
    case SDLK_BACKSLASH:
        return Key::Backslash;
    case SDLK_SLASH:
    case SDLK_KP_DIVIDE:
        return Key::Slash;
    case SDLK_QUESTION:
        return Key::Questionmark;
    case SDLK_LEFTBRACKET:
        return Key::OpenBracket;
    case SDLK_RIGHTBRACKET:
        return Key::CloseBracket;
    case SDLK_BACKQUOTE:
        return Key::Backtick;
    case SDLK_MINUS:
    case SDLK_KP_MINUS:
        return Key::Minus;
    case SDLK_PERIOD:
    case SDLK_KP_PERIOD:
        return Key::Period;
    case SDLK_PLUS:
    case SDLK_KP_PLUS:
        return Key::Plus;
    case SDLK_EQUALS:
        return Key::Equals;
    case SDLK_SEMICOLON:
        return Key::Semicolon;
    case SDLK_QUOTE:
        return Key::Quote;
    default:
        return std::nullopt;
    }
}

// A button outside these five gives nullopt, and translate_event then adds no button event.
std::optional<PointerButton> button_from(uint8_t b) {
    switch (b) {
    case SDL_BUTTON_LEFT:
        return PointerButton::Primary;
    case SDL_BUTTON_RIGHT:
        return PointerButton::Secondary;
    case SDL_BUTTON_MIDDLE:
        return PointerButton::Middle;
    case SDL_BUTTON_X1:
        return PointerButton::Extra1;
    case SDL_BUTTON_X2:
        return PointerButton::Extra2;
    default:
        return std::nullopt;
    }
}

// Longest wait in milliseconds between looks at the drag watch while it awaits an answer;
// wait_for_event shortens a longer repaint wait to this.
constexpr double DRAG_POLL_MS = 15.0;

// Several icons share one SDL shape because SDL's system set is smaller: the grab icons use the
// four-way arrow, and one-sided resizes use the two-way arrow of their axis. Hidden would fall to
// the default arrow, but apply_platform_output handles it before calling this.
SDL_SystemCursor system_cursor(CursorIcon icon) {
    switch (icon) {
    case CursorIcon::PointingHand:
        return SDL_SYSTEM_CURSOR_HAND;
    case CursorIcon::Text:
        return SDL_SYSTEM_CURSOR_IBEAM;
    case CursorIcon::Move:
    case CursorIcon::Grab:
    case CursorIcon::Grabbing:
        return SDL_SYSTEM_CURSOR_SIZEALL;
    case CursorIcon::NotAllowed:
        return SDL_SYSTEM_CURSOR_NO;
    case CursorIcon::Wait:
        return SDL_SYSTEM_CURSOR_WAIT;
    case CursorIcon::Crosshair:
        return SDL_SYSTEM_CURSOR_CROSSHAIR;
    case CursorIcon::ResizeHorizontal:
    case CursorIcon::ResizeEast:
    case CursorIcon::ResizeWest:
        return SDL_SYSTEM_CURSOR_SIZEWE;
    case CursorIcon::ResizeVertical:
    case CursorIcon::ResizeNorth:
    case CursorIcon::ResizeSouth:
        return SDL_SYSTEM_CURSOR_SIZENS;
    case CursorIcon::ResizeNeSw:
    case CursorIcon::ResizeNorthEast:
    case CursorIcon::ResizeSouthWest:
        return SDL_SYSTEM_CURSOR_SIZENESW;
    case CursorIcon::ResizeNwSe:
    case CursorIcon::ResizeNorthWest:
    case CursorIcon::ResizeSouthEast:
        return SDL_SYSTEM_CURSOR_SIZENWSE;
    default:
        return SDL_SYSTEM_CURSOR_ARROW;
    }
}

// Textures in OpenGL: the value of a `TextureId` is the texture's GL name.
class GlTextures final : public detail::TextureBackend {
public:
    // Queries the limit once, so an OpenGL context must already be current on this thread;
    // run_shell builds this object after open_window for that reason. The value stays 0 if the
    // query writes nothing.
    GlTextures() {
        GLint max = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max);
        max_ = static_cast<uint32_t>(std::max(max, 0));
    }
    // The caller must pass at least width * height * 4 bytes in `rgba`, as the size is not checked
    // here; a 2 by 2 image needs 16. The new texture stays bound to GL_TEXTURE_2D on return.
    std::expected<uint64_t, TextureError> create(uint32_t width, uint32_t height,
                                                 std::span<const uint8_t> rgba) override {
        // GL keeps errors until they are read. Draining old ones first makes the check after the
        // upload speak for this texture alone.
        while (glGetError() != GL_NO_ERROR) {
        }
        GLuint name = 0;
        glGenTextures(1, &name);
        glBindTexture(GL_TEXTURE_2D, name);
        // There is a single mipmap level, and GL's default minifying filter expects a full chain,
        // so without this setting the texture would be incomplete. Clamping keeps linear filtering
        // from blending in the opposite edge.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        // Rows are read as tightly packed, whatever alignment earlier code left in the pixel store
        // state.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(width),
                     static_cast<GLsizei>(height), 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        if (name == 0 || glGetError() != GL_NO_ERROR) {
            // A name may have been generated although the upload failed, for example for lack of
            // memory; it is deleted so that a failed call leaves no texture behind.
            if (name != 0) {
                glDeleteTextures(1, &name);
            }
            return std::unexpected(TextureError{TextureError::Kind::Renderer, 0});
        }
        return name;
    }
    void destroy(uint64_t id) override {
        const auto name = static_cast<GLuint>(id);
        glDeleteTextures(1, &name);
    }
    uint32_t max_size() const override { return max_; }

private:
    uint32_t max_ = 0;
};

// Replaces the renderer's font texture after the atlas was baked again, since the copy on the GPU
// does not follow changes in memory. Both calls act on the current ImGui and GL contexts.
// run_shell registers it as the context's atlas listener and unregisters it at the end of the run.
class AtlasUploader final : public detail::AtlasListener {
public:
    void atlas_rebuilt() override {
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        ImGui_ImplOpenGL3_CreateFontsTexture();
    }
};

// The regions of the last finished frame, written by apply_platform_output and read by hit_test.
// Both take the mutex; run_shell owns the object and must keep it alive while the callback is
// installed.
struct HitTestState {
    std::mutex mutex;
    std::vector<HitRegion> regions;
};

// SDL calls this with a point in window coordinates to learn whether the window manager should
// treat a press there as a move or a resize. `data` is the HitTestState given to
// SDL_SetWindowHitTest. A point in no region stays an ordinary click for the application.
SDL_HitTestResult hit_test(SDL_Window*, const SDL_Point* point, void* data) {
    auto* state = static_cast<HitTestState*>(data);
    std::lock_guard lock(state->mutex);
    const Vec2 p{static_cast<float>(point->x), static_cast<float>(point->y)};
    // Searched from the back, so where regions overlap the one added last wins: a resize edge
    // pushed after a draggable title bar takes the points they share.
    for (auto it = state->regions.rbegin(); it != state->regions.rend(); ++it) {
        if (!it->rect.contains(p)) {
            continue;
        }
        switch (it->kind) {
        case HitKind::Draggable:
            return SDL_HITTEST_DRAGGABLE;
        case HitKind::ResizeTopLeft:
            return SDL_HITTEST_RESIZE_TOPLEFT;
        case HitKind::ResizeTop:
            return SDL_HITTEST_RESIZE_TOP;
        case HitKind::ResizeTopRight:
            return SDL_HITTEST_RESIZE_TOPRIGHT;
        case HitKind::ResizeRight:
            return SDL_HITTEST_RESIZE_RIGHT;
        case HitKind::ResizeBottomRight:
            return SDL_HITTEST_RESIZE_BOTTOMRIGHT;
        case HitKind::ResizeBottom:
            return SDL_HITTEST_RESIZE_BOTTOM;
        case HitKind::ResizeBottomLeft:
            return SDL_HITTEST_RESIZE_BOTTOMLEFT;
        case HitKind::ResizeLeft:
            return SDL_HITTEST_RESIZE_LEFT;
        }
    }
    return SDL_HITTEST_NORMAL;
}

std::vector<std::string> preferred_locales() {
    std::vector<std::string> out;
    if (SDL_Locale* locales = SDL_GetPreferredLocales()) {
        // SDL ends the array with an entry whose language is null. The country is optional: "en"
        // with "US" gives "en-US", while "en" alone stays "en".
        for (SDL_Locale* l = locales; l->language != nullptr; ++l) {
            std::string tag = l->language;
            if (l->country != nullptr) {
                tag += '-';
                tag += l->country;
            }
            out.push_back(std::move(tag));
        }
        // The list is one allocation, so a single free releases the strings too; the tags were
        // copied out before it.
        SDL_free(locales);
    }
    return out;
}

// Owns the window and its GL context. The context is deleted first because it belongs to the
// window. Null members are skipped, so open_window can fail halfway and leave the clean-up to this
// destructor.
struct Window {
    SDL_Window* window = nullptr;
    SDL_GLContext gl = nullptr;
    ~Window() {
        if (gl != nullptr) {
            SDL_GL_DeleteContext(gl);
        }
        if (window != nullptr) {
            SDL_DestroyWindow(window);
        }
    }
};

// Ends the video subsystem on every return from run_shell after a successful start. It is declared
// before Window there, so the window is destroyed first.
struct VideoSubsystem {
    ~VideoSubsystem() { SDL_QuitSubSystem(SDL_INIT_VIDEO); }
};

// Reads the window's state afresh; run_shell calls it once at start and again for each frame, so
// size and scale changes need no event handling of their own.
WindowInfo window_info(SDL_Window* w) {
    WindowInfo info;
    int ww = 0;
    int wh = 0;
    int dw = 0;
    int dh = 0;
    SDL_GetWindowSize(w, &ww, &wh);
    SDL_GL_GetDrawableSize(w, &dw, &dh);
    // The scale is drawable pixels per window unit: a drawable 2560 wide in a window 1280 wide
    // gives 2. A window width of 0 would divide by zero and gives 1 instead.
    info.pixels_per_point = ww > 0 ? static_cast<float>(dw) / static_cast<float>(ww) : 1.0f;
    // A drawable width of 0 would make the scale 0, so this also falls back to 1 and keeps the
    // scale positive for code that divides by it.
    if (!(info.pixels_per_point > 0.0f)) {
        info.pixels_per_point = 1.0f;
    }
    info.inner_size = {static_cast<float>(ww), static_cast<float>(wh)};
    const uint32_t flags = SDL_GetWindowFlags(w);
    info.focused = (flags & SDL_WINDOW_INPUT_FOCUS) != 0;
    info.maximized = (flags & SDL_WINDOW_MAXIMIZED) != 0;
    // SDL's desktop fullscreen flag contains this bit, so both kinds of fullscreen are reported.
    info.fullscreen = (flags & SDL_WINDOW_FULLSCREEN) != 0;
    info.minimized = (flags & SDL_WINDOW_MINIMIZED) != 0;
    return info;
}

// The frame's tree for the accessibility bridge.
AccessFrame access_frame(const Context& ctx, SDL_Window* w, const std::string& title) {
    AccessFrame frame;
    frame.window_title = title;
    int x = 0;
    int y = 0;
    SDL_GetWindowPosition(w, &x, &y);
    // The position comes from SDL and the size from the context's screen rectangle. The nodes and
    // events below belong to the last frame run, so this must be called after run_frame.
    frame.window_rect = Rect::from_min_size({static_cast<float>(x), static_cast<float>(y)},
                                            ctx.screen_rect().size());
    frame.window_focused = (SDL_GetWindowFlags(w) & SDL_WINDOW_INPUT_FOCUS) != 0;
    frame.focused = ctx.focused();
    frame.nodes = ctx.accessibility_nodes();
    frame.events = ctx.accessibility_events();
    return frame;
}

// The event that wakes the window loop when another thread asks for a repaint.
uint32_t register_wake_event(Context::Impl& s) {
    const uint32_t wake_event = SDL_RegisterEvents(1);
    {
        // Other threads may ask for a repaint at any time, so the callback is installed under the
        // mutex that guards the repaint state.
        std::lock_guard lock(s.repaint->mutex);
        // The lambda captures the event number by value, and SDL_PushEvent may be called from any
        // thread. The event carries no data: it just ends the wait, after which the loop asks the
        // context whether a repaint is due.
        s.repaint->wake = [wake_event] {
            SDL_Event e{};
            e.type = wake_event;
            SDL_PushEvent(&e);
        };
    }
    return wake_event;
}

// Tells the context the native window (X11 window and display) and, on X11, opens the watch
// of files dragged over it.
std::unique_ptr<detail::XdndWatch> connect_native_window(SDL_Window* window, Context& ctx) {
    NativeWindow native;
    SDL_SysWMinfo wm;
    // SDL_GetWindowWMInfo checks the version in this struct and fails if it is not filled in
    // first.
    SDL_VERSION(&wm.version);
    std::unique_ptr<detail::XdndWatch> drags;
    if (SDL_GetWindowWMInfo(window, &wm) == SDL_TRUE && wm.subsystem == SDL_SYSWM_X11) {
        native.x11_window = static_cast<uint64_t>(wm.info.x11.window);
        if (const char* display = std::getenv("DISPLAY")) {
            native.x11_display = display;
        }
        // SDL reports a drop but not a drag: files dragged over the window are read from the
        // drag-and-drop messages that SDL passes on as window-manager events.
        drags = detail::XdndWatch::open(wm.info.x11.display, wm.info.x11.window);
        // SDL leaves these events off by default. They are enabled only when there is a watch to
        // read them; otherwise the function returns null and the callers skip their drag steps.
        if (drags) {
            SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
        }
    }
    ctx.set_native_window(native);
    ctx.set_native_window(native);
    return drags;
}

// Seconds since `start` on the steady clock: the toolkit's clock.
double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Hints and the video driver, set before the video subsystem starts.
void set_video_hints(const ShellOptions& options) {
    // The click that gives the window focus also reaches the application, instead of being used up
    // by the focus change.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    // Asks the window manager to keep compositing this window, as SDL would otherwise request a
    // bypass.
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    if (!options.app_id.empty()) {
        // SDL names the X11 window class from this variable (before the window exists).
        SDL_setenv("SDL_VIDEO_X11_WMCLASS", options.app_id.c_str(), 1);
        SDL_SetHint(SDL_HINT_APP_NAME, options.app_id.c_str());
    }
    // A window needs a display: without one SDL would fall back to its offscreen driver and
    // run an invisible window. The offscreen and dummy drivers stay available when asked for
    // by name (SDL_VIDEODRIVER).
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // With WAYLAND_DISPLAY set and not empty, X11 is tried first and Wayland second; otherwise X11
    // alone. The default priority lets an SDL_VIDEODRIVER variable in the environment win over
    // this list.
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER,
                            wayland != nullptr && *wayland != '\0' ? "x11,wayland" : "x11",
                            SDL_HINT_DEFAULT);
}

// The OpenGL 3.3 core context the window asks for.
void set_gl_attributes(const ShellOptions& options) {
    // SDL reads these attributes when the window and context are created, so they have to be set
    // before open_window.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, options.depth_bits);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, options.stencil_bits);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, options.samples > 0 ? 1 : 0);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, options.samples);
}

// The window's icon, when the options carry a whole RGBA image.
void set_window_icon(SDL_Window* window, const ShellOptions& options) {
    // The size is computed in size_t so that large dimensions do not wrap in 32 bits. An icon of
    // 64 by 64 must hold exactly 16384 bytes; on a mismatch the window keeps its default icon.
    if (options.icon && options.icon->width > 0 && options.icon->height > 0 &&
        options.icon->rgba.size() ==
            static_cast<std::size_t>(options.icon->width) * options.icon->height * 4) {
        // The surface refers to this buffer without copying it, so the buffer must outlive the
        // surface. SDL_SetWindowIcon takes its own copy, which is why both can go right
        // afterwards.
        std::vector<uint8_t> pixels = options.icon->rgba;
        SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
            pixels.data(), static_cast<int>(options.icon->width),
            static_cast<int>(options.icon->height), 32, static_cast<int>(options.icon->width * 4),
            SDL_PIXELFORMAT_RGBA32);
        if (surface != nullptr) {
            SDL_SetWindowIcon(window, surface);
            SDL_FreeSurface(surface);
        }
    }
}

// Creates the window and its OpenGL context into `win`, current on this thread.
std::expected<void, ShellError> open_window(Window& win, const ShellOptions& options) {
    // High-DPI drawables may have more pixels than the window has units; window_info derives the
    // scale from the two sizes.
    uint32_t flags = SDL_WINDOW_OPENGL | SDL_WINDOW_ALLOW_HIGHDPI;
    if (options.resizable) {
        flags |= SDL_WINDOW_RESIZABLE;
    }
    if (!options.decorations) {
        flags |= SDL_WINDOW_BORDERLESS;
    }
    const int pos = options.centered ? static_cast<int>(SDL_WINDOWPOS_CENTERED)
                                     : static_cast<int>(SDL_WINDOWPOS_UNDEFINED);
    // Results are stored in `win` as soon as they exist, so an early error return leaves them to
    // its destructor. Sizes are rounded to whole units: 800.6 becomes 801.
    win.window = SDL_CreateWindow(options.title.c_str(), pos, pos,
                                  static_cast<int>(std::lround(options.inner_size.x)),
                                  static_cast<int>(std::lround(options.inner_size.y)), flags);
    if (win.window == nullptr) {
        return std::unexpected(ShellError{ShellError::Kind::Window, SDL_GetError()});
    }
    if (options.min_inner_size) {
        SDL_SetWindowMinimumSize(win.window,
                                 static_cast<int>(std::lround(options.min_inner_size->x)),
                                 static_cast<int>(std::lround(options.min_inner_size->y)));
    }
    set_window_icon(win.window, options);
    win.gl = SDL_GL_CreateContext(win.window);
    if (win.gl == nullptr) {
        return std::unexpected(ShellError{ShellError::Kind::GlContext, SDL_GetError()});
    }
    SDL_GL_MakeCurrent(win.window, win.gl);
    // Swap interval and dithering act on the current context, so they come after its creation.
    SDL_GL_SetSwapInterval(options.swap_interval);
    if (options.dithering) {
        glEnable(GL_DITHER);
    } else {
        glDisable(GL_DITHER);
    }
    return {};
}

// What the window's events have asked for since the last frame.
struct PendingInput {
    FrameInput input;
    bool need_frame = true;
    int fingers = 0;
};

// Turns one SDL event into the next frame's input.
void translate_event(const SDL_Event& e, PendingInput& p, SDL_Window* window,
                     detail::XdndWatch* drags, Clock::time_point start, uint32_t wake_event) {
    FrameInput& pending = p.input;
    bool& need_frame = p.need_frame;
    int& fingers = p.fingers;
    switch (e.type) {
    case SDL_QUIT:
        // A close is just recorded here. The next frame passes it to the application, which may
        // cancel it, and run_shell decides after that frame.
        pending.close_requested = true;
        break;
    case SDL_WINDOWEVENT:
        switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
            pending.close_requested = true;
            break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            pending.events.push_back(WindowFocusEvent{true});
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            pending.events.push_back(WindowFocusEvent{false});
            break;
        case SDL_WINDOWEVENT_LEAVE:
            pending.events.push_back(PointerGoneEvent{});
            break;
        default:
            break;
        }
        // Every window event asks for a frame, including those without a case above, such as a
        // resize or an expose, since the new size is read when the frame starts.
        need_frame = true;
        break;
    case SDL_MOUSEMOTION:
        pending.events.push_back(
            PointerMovedEvent{{static_cast<float>(e.motion.x), static_cast<float>(e.motion.y)}});
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        if (const auto b = button_from(e.button.button)) {
            pending.events.push_back(
                PointerButtonEvent{{static_cast<float>(e.button.x), static_cast<float>(e.button.y)},
                                   *b,
                                   e.type == SDL_MOUSEBUTTONDOWN,
                                   modifiers_from(SDL_GetModState())});
        }
        break;
    case SDL_MOUSEWHEEL: {
        // SDL reports reversed values under natural scrolling, and the flip undoes that. The
        // horizontal sign is then inverted: (1, -2) becomes (-1, -2) normally and (1, 2) when
        // flipped.
        const float flip = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
        pending.events.push_back(
            MouseWheelEvent{WheelUnit::Line,
                            {-e.wheel.preciseX * flip, e.wheel.preciseY * flip},
                            modifiers_from(SDL_GetModState())});
        break;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        if (const auto k = key_from(e.key.keysym.sym)) {
            pending.events.push_back(
                KeyEvent{*k, e.type == SDL_KEYDOWN, e.key.repeat != 0,
                         modifiers_from(static_cast<SDL_Keymod>(e.key.keysym.mod))});
        }
        break;
    case SDL_TEXTINPUT:
        pending.events.push_back(TextEvent{e.text.text});
        break;
    case SDL_TEXTEDITING:
        pending.events.push_back(ImePreeditEvent{e.edit.text});
        break;
    case SDL_DROPFILE:
        if (e.drop.file != nullptr) {
            // SDL hands over ownership of the path, so it is copied and then freed. The name is
            // what follows the last slash: "/tmp/a.png" gives "a.png", and a path without a slash
            // is used whole.
            std::string path = e.drop.file;
            SDL_free(e.drop.file);
            const auto slash = path.find_last_of('/');
            std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
            pending.dropped_files.push_back({std::move(path), std::move(name)});
        }
        break;
    case SDL_FINGERDOWN:
    case SDL_FINGERMOTION:
    case SDL_FINGERUP: {
        if (e.type == SDL_FINGERDOWN) {
            ++fingers;
        } else if (e.type == SDL_FINGERUP) {
            // Stops at 0, so a lift whose press was not counted cannot make the count negative and
            // hide a later pinch. run_shell reports a pinch from two fingers up.
            fingers = std::max(0, fingers - 1);
        }
        int w = 0;
        int h = 0;
        // SDL gives finger positions as fractions of the window, so its current size is needed to
        // turn them into points.
        SDL_GetWindowSize(window, &w, &h);
        pending.touches.push_back(detail::touch_from(e.tfinger, w, h));
        need_frame = true;
        break;
    }
    case SDL_SYSWMEVENT:
        // The native message is checked to be from X11 before its union is read as an X11 event. A
        // frame is requested only if the watch reports that the message matters to it.
        if (drags && e.syswm.msg != nullptr && e.syswm.msg->subsystem == SDL_SYSWM_X11 &&
            drags->take(&e.syswm.msg->msg.x11.event, seconds_since(start))) {
            need_frame = true;
        }
        break;
    case SDL_MULTIGESTURE:
        if (e.mgesture.numFingers >= 2) {
            // dDist is the change in finger distance as a fraction, and twice that is added to 1:
            // 0.05 zooms by 1.1. The floor of 0.1 keeps the factor positive, as -0.6 would
            // otherwise give -0.2.
            pending.events.push_back(ZoomEvent{std::max(0.1f, 1.0f + 2.0f * e.mgesture.dDist)});
        }
        break;
    default:
        break;
    }
    // Input events ask for a frame even when no toolkit event came of them, such as an unmapped
    // key. A wake event does not: the loop checks the repaint time itself. Window, finger and drag
    // events have set the flag above if needed. An event type missing from this list is stored
    // without waking the interface.
    if (e.type != static_cast<uint32_t>(wake_event) && e.type != SDL_WINDOWEVENT) {
        need_frame = need_frame || e.type == SDL_QUIT || e.type == SDL_MOUSEMOTION ||
                     e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP ||
                     e.type == SDL_MOUSEWHEEL || e.type == SDL_KEYDOWN || e.type == SDL_KEYUP ||
                     e.type == SDL_TEXTINPUT || e.type == SDL_TEXTEDITING ||
                     e.type == SDL_DROPFILE || e.type == SDL_MULTIGESTURE;
    }
}

// Waits for the next event, until a repaint falls due or (while a drag's files are asked
// for) the next drag poll; returns whether one came.
bool wait_for_event(SDL_Event& e, const Context& ctx, const detail::XdndWatch* drags,
                    Clock::time_point start) {
    const auto due = ctx.next_repaint_due();
    int got = 0;
    // While a drag's source is asked for its files, its answer comes on a connection
    // SDL does not watch: look for it every few milliseconds.
    const std::optional<double> poll_ms =
        drags && drags->awaiting() ? std::optional<double>(DRAG_POLL_MS) : std::nullopt;
    // With neither a repaint nor a drag poll pending there is no deadline, so the thread sleeps
    // until an event comes, which may be a wake event from another thread.
    if (!due && !poll_ms) {
        got = SDL_WaitEvent(&e);
    } else {
        // A repaint already overdue gives a wait of 0. While polling, the shorter time wins: a
        // repaint due in 40 ms still waits just 15.
        double wait_ms = due ? std::max(0.0, (*due - seconds_since(start)) * 1000.0) : *poll_ms;
        if (poll_ms) {
            wait_ms = std::min(wait_ms, *poll_ms);
        }
        // Rounded up because SDL takes whole milliseconds: 4.2 becomes 5. Rounding down would wake
        // the loop before the repaint is due and make it spin.
        got = SDL_WaitEventTimeout(&e, static_cast<int>(std::ceil(wait_ms)));
    }
    return got != 0;
}

// Carries out the window requests of a frame: cursor, window commands, clipboard, the text
// input rectangle and the title bar's hit regions.
void apply_platform_output(const PlatformOutput& out, SDL_Window* window, Context& ctx,
                           std::map<CursorIcon, SDL_Cursor*>& cursors, std::string& title,
                           HitTestState& hits) {
    if (out.cursor == CursorIcon::Hidden) {
        SDL_ShowCursor(SDL_DISABLE);
    } else {
        SDL_ShowCursor(SDL_ENABLE);
        // Cursors are created at first use and kept in the map until run_shell frees them. If
        // creation fails the entry stays null, so the next frame with that icon tries again and
        // the current cursor remains meanwhile.
        auto& c = cursors[out.cursor];
        if (c == nullptr) {
            c = SDL_CreateSystemCursor(system_cursor(out.cursor));
        }
        if (c != nullptr) {
            SDL_SetCursor(c);
        }
    }
    for (const WindowCommand& cmd : out.commands) {
        std::visit(
            [&](const auto& c) {
                using T = std::decay_t<decltype(c)>;
                if constexpr (std::is_same_v<T, CloseWindowCommand>) {
                    // The request goes to the context instead of stopping the loop here, since the
                    // loop ends only on a frame's result.
                    ctx.send_close();
                } else if constexpr (std::is_same_v<T, MinimizeCommand>) {
                    SDL_MinimizeWindow(window);
                } else if constexpr (std::is_same_v<T, MaximizeCommand>) {
                    if (c.maximized) {
                        SDL_MaximizeWindow(window);
                    } else {
                        SDL_RestoreWindow(window);
                    }
                } else if constexpr (std::is_same_v<T, FullscreenCommand>) {
                    SDL_SetWindowFullscreen(window,
                                            c.fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
                } else if constexpr (std::is_same_v<T, TitleCommand>) {
                    SDL_SetWindowTitle(window, c.title.c_str());
                    // run_shell's copy is kept in step, because access_frame reports it as the
                    // window title.
                    title = c.title;
                } else if constexpr (std::is_same_v<T, NativeMoveResizeCommand>) {
                    detail::begin_x11_move_resize(window, c.code);
                }
            },
            cmd);
    }
    if (out.copied_text) {
        SDL_SetClipboardText(out.copied_text->c_str());
    }
    if (out.wants_text_input && out.ime_rect) {
        // Tells the input method where to place its candidate window. The size is at least 1 by 1,
        // since a text caret may have no width.
        SDL_Rect r{static_cast<int>(out.ime_rect->min.x), static_cast<int>(out.ime_rect->min.y),
                   static_cast<int>(std::max(1.0f, out.ime_rect->width())),
                   static_cast<int>(std::max(1.0f, out.ime_rect->height()))};
        SDL_SetTextInputRect(&r);
    }
    {
        std::lock_guard lock(hits.mutex);
        // The whole list is replaced, so an area that a frame no longer reports stops acting as
        // title bar or border at once.
        hits.regions = out.hit_regions;
    }
}

// Draws the frame's draw list into the window's back buffer; returns the frame's record for
// the application (its timings but the swap's).
RenderedFrame render_frame(Context& ctx, SDL_Window* window, const ShellApp& app,
                           const FrameResult& result, double ui_ms, double last_swap_ms) {
    auto& s = ctx.internals();
    const auto t1 = Clock::now();
    // Makes the context's ImGui state current, which the renderer backend looks up globally.
    s.make_current();
    int fb_w = 0;
    int fb_h = 0;
    SDL_GL_GetDrawableSize(window, &fb_w, &fb_h);
    // Viewport and clear work in drawable pixels, while the draw data below is in points.
    glViewport(0, 0, fb_w, fb_h);
    const auto clear = app.clear_color().to_unmultiplied();
    glClearColor(clear[0] / 255.0f, clear[1] / 255.0f, clear[2] / 255.0f, clear[3] / 255.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // The context puts the frame's geometry in one draw list, so the draw data is filled by hand
    // around it. It points at a local variable and is valid for this call only.
    ImDrawList* list = s.output.get();
    ImDrawData data;
    data.Valid = true;
    data.CmdLists = &list;
    data.CmdListsCount = 1;
    data.TotalVtxCount = list->VtxBuffer.Size;
    data.TotalIdxCount = list->IdxBuffer.Size;
    data.DisplayPos = {0.0f, 0.0f};
    data.DisplaySize = {s.window.inner_size.x, s.window.inner_size.y};
    // The renderer multiplies clip rectangles in points by this scale: x = 100 at scale 2 becomes
    // pixel 200.
    data.FramebufferScale = {s.window.pixels_per_point, s.window.pixels_per_point};
    ImGui_ImplOpenGL3_RenderDrawData(&data);
    RenderedFrame frame;
    frame.frame_number = ctx.frame_number();
    frame.passes = result.passes;
    frame.ui_ms = ui_ms;
    // Measures the time to issue the GL commands; the GPU may still be working on them. The swap
    // comes later, so the record carries the swap time of the frame before.
    frame.render_ms = ms_since(t1);
    frame.previous_swap_ms = last_swap_ms;
    frame.vertices = static_cast<std::size_t>(list->VtxBuffer.Size);
    frame.indices = static_cast<std::size_t>(list->IdxBuffer.Size);
    frame.width = fb_w;
    frame.height = fb_h;
    // Reads a rectangle in pixels, with y counted from the top, as RGBA rows from top to bottom.
    // It reads the back buffer, whose content is undefined after a swap, so it should be called
    // inside on_rendered, which run_shell calls before swapping.
    frame.read_pixels = [fb_h](int x, int y, int w, int h) {
        std::vector<uint8_t> px(static_cast<std::size_t>(w) * h * 4);
        if (w <= 0 || h <= 0) {
            return px;
        }
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        // GL counts rows from the bottom: in a framebuffer 600 high, y = 10 with h = 20 starts at
        // row 570. The rows arrive bottom first, so the loop below reverses them.
        glReadPixels(x, fb_h - y - h, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        std::vector<uint8_t> flipped(px.size());
        const std::size_t row = static_cast<std::size_t>(w) * 4;
        for (int r = 0; r < h; ++r) {
            std::copy_n(px.data() + static_cast<std::size_t>(h - 1 - r) * row, row,
                        flipped.data() + static_cast<std::size_t>(r) * row);
        }
        return flipped;
    };
    return frame;
}

} // namespace

std::expected<void, ShellError> run_shell(const ShellOptions& options, const AppCreator& create) {
    // The hints must be in place before the video subsystem starts, as it picks its driver at that
    // point.
    set_video_hints(options);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        return std::unexpected(ShellError{ShellError::Kind::Video, SDL_GetError()});
    }
    VideoSubsystem video;
    set_gl_attributes(options);
    Window win;
    if (auto opened = open_window(win, options); !opened) {
        return std::unexpected(opened.error());
    }

    const auto start = Clock::now();
    const auto clock = [start] { return seconds_since(start); };
    ContextOptions co;
    co.clock = clock;
    co.state_file = options.state_file;
    co.preferred_locales = preferred_locales();
    // Declared before the context, so it is destroyed after it; the context holds a pointer to it
    // as its texture backend.
    GlTextures textures;
    co.max_texture_size = textures.max_size();
    Context ctx(std::move(co));
    auto& s = ctx.internals();
    s.make_current();
    s.window = window_info(win.window);
    if (!ImGui_ImplOpenGL3_Init("#version 330")) {
        return std::unexpected(ShellError{ShellError::Kind::Renderer, {}});
    }
    // Shuts the renderer down on every later return. It is declared after the context and the
    // window, so it runs while both still exist, and it selects the ImGui context first because
    // the backend finds its data there.
    struct RendererGuard {
        Context::Impl& s;
        ~RendererGuard() {
            s.make_current();
            ImGui_ImplOpenGL3_Shutdown();
        }
    } renderer_guard{s};
    // The renderer uploads the atlas as it is now: bake it first.
    s.rebuild_changed_fonts();
    ImGui_ImplOpenGL3_CreateDeviceObjects();
    AtlasUploader uploader;
    s.atlas_listener = &uploader;
    {
        // The backend pointer is shared state of the context, so it is set under the textures' own
        // mutex.
        std::lock_guard lock(s.textures->mutex);
        s.textures->backend = &textures;
    }
    const uint32_t wake_event = register_wake_event(s);
    HitTestState hits;
    SDL_SetWindowHitTest(win.window, hit_test, &hits);
    std::unique_ptr<detail::XdndWatch> drags = connect_native_window(win.window, ctx);
    ctx.set_clipboard_reader([] {
        std::string out;
        if (char* text = SDL_GetClipboardText()) {
            out = text;
            SDL_free(text);
        }
        return out;
    });

    // The application is created once rendering, textures, clipboard and native window are ready,
    // so its constructor code can use them through the context.
    auto created = create(ctx);
    if (!created) {
        ctx.shutdown();
        return std::unexpected(ShellError{ShellError::Kind::Creator, created.error()});
    }
    std::unique_ptr<ShellApp> app = std::move(*created);
    // These settings depend on the application, so they are applied after its creation. Without a
    // state file in the options the context has no path to save to.
    s.options.save_interval = app->auto_save_interval();
    if (!app->persist_memory()) {
        s.options.state_file.reset();
    }

    // Screen readers reach the widget tree through the bridge, when the desktop has an
    // accessibility bus; it connects on its own thread while the window starts.
    std::string title = options.title;
    // The callback holds a handle by value and not a reference to the context. A request from the
    // bridge asks for a repaint, which wakes the loop so that take_requests is called.
    std::unique_ptr<AccessBridge> bridge = AccessBridge::start(
        {options.title, "kestro", "1.0", [handle = ctx.handle()] { handle.request_repaint(); }});

    std::map<CursorIcon, SDL_Cursor*> cursors;
    PendingInput pending;
    bool running = true;
    double last_swap_ms = 0.0;
    const auto translate = [&](const SDL_Event& e) {
        translate_event(e, pending, win.window, drags.get(), start, wake_event);
    };

    while (running) {
        // Waits only if no frame is owed. A timeout returns false, and the checks below then find
        // out whether a repaint or a drag answer ended the wait.
        if (!pending.need_frame) {
            SDL_Event e;
            if (wait_for_event(e, ctx, drags.get(), start)) {
                translate(e);
            }
        }
        SDL_Event e;
        // Takes everything already queued, so a burst of mouse motion becomes one frame and not
        // one frame per event.
        while (SDL_PollEvent(&e) != 0) {
            translate(e);
        }
        if (const auto due = ctx.next_repaint_due(); due && *due <= clock()) {
            pending.need_frame = true;
        }
        if (drags && drags->poll(clock())) {
            pending.need_frame = true;
        }
        if (!pending.need_frame) {
            continue;
        }
        // Cleared before the frame runs. A repaint requested during the frame is picked up through
        // next_repaint_due on the next pass.
        pending.need_frame = false;
        FrameInput& input = pending.input;
        input.time = clock();
        input.window = window_info(win.window);
        input.modifiers = modifiers_from(SDL_GetModState());
        input.pinch_in_progress = pending.fingers >= 2;
        // Descriptions are built for the tree only while a screen reader can read it;
        // otherwise only for the events of the frame.
        ctx.set_accessibility_active(bridge != nullptr && bridge->connected());
        if (bridge) {
            input.access_requests = bridge->take_requests();
        }
        if (drags) {
            input.hovered_files = drags->files();
        }
        const auto t0 = Clock::now();
        const FrameResult result =
            ctx.run_frame(std::move(input), [&](Ui& ui) { app->update(ui); });
        // The input was moved from, so it is replaced by a fresh one; otherwise events or a close
        // request could be seen twice.
        input = FrameInput{};
        const double ui_ms = ms_since(t0);
        // Published after run_frame, so that the tree and its events are those of the frame just
        // built.
        if (bridge && bridge->connected()) {
            bridge->publish(access_frame(ctx, win.window, title));
        }

        apply_platform_output(result.platform, win.window, ctx, cursors, title, hits);
        app->on_rendered(render_frame(ctx, win.window, *app, result, ui_ms, last_swap_ms));
        // Timed on its own, because with a swap interval set this call may block until the display
        // refreshes.
        const auto t2 = Clock::now();
        SDL_GL_SwapWindow(win.window);
        last_swap_ms = ms_since(t2);

        if (result.close_requested && !result.close_cancelled) {
            running = false;
        }
    }

    // The bridge goes first, so no requests arrive during shutdown. The application saves while
    // the context is still working, and it is destroyed after the context's shutdown but before
    // the GL context goes.
    bridge.reset();
    app->save(ctx);
    ctx.shutdown();
    app.reset();
    // Freed by hand while the video subsystem is still running, since the map holds plain
    // pointers.
    for (auto& [icon, cursor] : cursors) {
        if (cursor != nullptr) {
            SDL_FreeCursor(cursor);
        }
    }
    // The hit-test state and the uploader are locals that die before the window and the context,
    // so both pointers to them are cleared first.
    SDL_SetWindowHitTest(win.window, nullptr, nullptr);
    s.atlas_listener = nullptr;
    return {};
}

} // namespace kestro_core::toolkit
