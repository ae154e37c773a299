// The real window under a virtual X server (the test is started by xvfb-run): SDL2
// events reach responses, OpenGL draws what was painted, the loop sleeps while idle and
// wakes on repaints from other threads.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>
#include <vector>

#include <unistd.h>

#include <SDL.h>
// Has to stand before the GL header, which declares the prototypes of extension functions only
// when this is defined.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>

#include <gtest/gtest.h>

#include "kestro_core/i18n/language.hpp"
#include "kestro_core/input_sequence/ordering.hpp"
#include "kestro_core/menu/context_menu.hpp"
#include "kestro_core/toolkit/shell.hpp"
#include "kestro_core/toolkit/widgets.hpp"
#include "pin_gl_drivers.hpp"

using namespace kestro_core::toolkit;
using namespace std::chrono_literals;

namespace {

// Matters for its call: it runs before main, and so before a test can open a window.
const bool drivers_pinned = pin_gl_drivers();

// Three different channel values, so that a picture with swapped channels cannot match.
const Color32 FILL = Color32::from_rgb(200, 100, 50);
// Corners, not position and size: the area is 100 x 40. The clicks at (60, 40) and the finger at
// (70, 40) fall inside it.
constexpr Rect BUTTON{{20.0f, 20.0f}, {120.0f, 60.0f}};

// A scripted application: `frame` runs on every pass; a watchdog closes the window if a
// scenario hangs.
class ProbeApp final : public ShellApp {
public:
    std::function<void(Ui&, ProbeApp&)> frame;
    std::function<void(const RenderedFrame&, ProbeApp&)> rendered;
    // Runs in the shell's creator, before the first frame (as the application's start-up).
    std::function<void(Context&)> start;
    // Atomic because the idle test reads it from a second thread while the window's thread counts.
    std::atomic<int> frames{0};
    // Ends the run at the next update(). The watchdog sets it on a timeout, and some tests set it
    // themselves once they have what they need; only tests that close by send_close() can
    // therefore assert that it stayed false.
    std::atomic<bool> expired{false};

    void update(Ui& ui) override {
        // Counts frames, not passes. Tests that act "in frame 2" also look at pass_index() where a
        // repeated pass would make them act twice.
        if (ui.ctx().pass_index() == 0) {
            ++frames;
        }
        if (expired) {
            ui.ctx().send_close();
            return;
        }
        // Gives each pass a known black ground, so pixels read back depend only on what the test
        // painted.
        ui.painter().rect_filled(ui.ctx().screen_rect(), {}, Color32::black());
        if (frame) {
            frame(ui, *this);
        }
    }
    Color32 clear_color() const override { return Color32::black(); }
    void on_rendered(const RenderedFrame& f) override {
        if (rendered) {
            rendered(f, *this);
        }
    }
};

struct ProbeRun {
    std::expected<void, ShellError> result;
    double seconds = 0.0;
};

// Runs the shell with the probe app until it closes (at most `limit`).
ProbeRun run_probe(ProbeApp& app, std::chrono::seconds limit = 20s, ShellOptions options = {}) {
    // Replaces only the default title; one chosen by a test stays. The size below is overwritten
    // in any case, so the coordinates in these tests can rely on a 320 x 200 window.
    options.title = options.title == "kestro" ? "probe" : options.title;
    options.inner_size = {320.0f, 200.0f};
    std::atomic<bool> done{false};
    // Wakes every 10 ms to look at `done`, so a run that ends normally waits only briefly for the
    // join.
    std::thread watchdog([&] {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(10ms);
        }
        if (!done) {
            // Set before the quit event is pushed: the event wakes a sleeping loop, and the frame
            // that follows must already find the flag.
            app.expired = true;
            SDL_Event quit{};
            quit.type = SDL_QUIT;
            SDL_PushEvent(&quit);
        }
    });
    const auto start = std::chrono::steady_clock::now();
    ProbeApp* raw = &app;
    ProbeRun run;
    // Blocks until the window has closed, so the app and the locals captured by reference outlive
    // their use.
    run.result = run_shell(
        options, [raw](Context& ctx) -> std::expected<std::unique_ptr<ShellApp>, std::string> {
            if (raw->start) {
                raw->start(ctx);
            }
            // The shell owns the app it gets; the test keeps its own, so hand over a forwarder.
            struct Forward final : ShellApp {
                // Not owned: the shell destroys the forwarder, while the test goes on reading its
                // own app after the run.
                ProbeApp* app;
                explicit Forward(ProbeApp* a) : app(a) {}
                void update(Ui& ui) override { app->update(ui); }
                Color32 clear_color() const override { return app->clear_color(); }
                void on_rendered(const RenderedFrame& f) override { app->on_rendered(f); }
            };
            return std::make_unique<Forward>(raw);
        });
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Must come before the join, or the watchdog would sit out its whole limit and then mark a
    // finished run as expired.
    done = true;
    watchdog.join();
    return run;
}

// Queues a mouse event for the probe's window. The window is found through the GL context current
// on the calling thread, so this has to be called from a frame callback and not from a helper
// thread.
void push_mouse(Uint32 type, int x, int y) {
    SDL_Window* w = SDL_GL_GetCurrentWindow();
    SDL_Event e{};
    e.type = type;
    // SDL_Event is a union, so only the member that belongs to the type may be filled in.
    if (type == SDL_MOUSEMOTION) {
        e.motion.windowID = SDL_GetWindowID(w);
        e.motion.x = x;
        e.motion.y = y;
    } else {
        e.button.windowID = SDL_GetWindowID(w);
        e.button.button = SDL_BUTTON_LEFT;
        e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.button.clicks = 1;
        e.button.x = x;
        e.button.y = y;
    }
    SDL_PushEvent(&e);
}

TEST(Window, FillsShowTheirExactColourAndDiagonalStrokesAreAntiAliased) {
    ProbeApp app;
    std::array<uint8_t, 4> fill{};
    int partial = 0;
    int full = 0;
    app.frame = [](Ui& ui, ProbeApp&) {
        Painter p = ui.painter();
        p.rect_filled(BUTTON, {}, FILL);
        p.line_segment({150.0f, 40.0f}, {290.0f, 180.0f}, {3.0f, Color32::white()});
    };
    app.rendered = [&](const RenderedFrame& f, ProbeApp& a) {
        // The callback ends the run by setting `expired`; a further frame must not add to the
        // counts again.
        if (a.expired) {
            return;
        }
        const auto px = f.read_pixels(70, 40, 1, 1);
        std::copy_n(px.begin(), 4, fill.begin());
        // Across the diagonal: full coverage in the middle, partial at the edges.
        const auto row = f.read_pixels(150, 110, 140, 1);
        // The stroke runs from (150, 40) to (290, 180), so at y = 110 it crosses x = 220, index 70
        // of this row. At 45 degrees its width of 3 spans about 4.2 pixels along the row, which
        // leaves room for full pixels between two softened edges. Index + 1 is the green byte,
        // enough for white on black.
        for (int i = 0; i < 140; ++i) {
            const uint8_t g = row[static_cast<std::size_t>(i) * 4 + 1];
            partial += (g > 10 && g < 245) ? 1 : 0;
            full += g >= 250 ? 1 : 0;
        }
        a.expired = true;
        // The loop may be asleep after this frame; the event makes it run the update that sees
        // `expired`.
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
    };
    const ProbeRun run = run_probe(app);
    ASSERT_TRUE(run.result.has_value()) << run.result.error().message();
    EXPECT_EQ(fill, (std::array<uint8_t, 4>{200, 100, 50, 255}));
    EXPECT_GE(full, 1);
    EXPECT_GE(partial, 2);
}

TEST(Window, APushedSdlClickReachesAResponse) {
    ProbeApp app;
    int clicks = 0;
    app.frame = [&](Ui& ui, ProbeApp& a) {
        const Response r = ui.allocate_rect(BUTTON, Sense::click());
        // Waits for the second frame, when the button has already been laid out once. The pass
        // check keeps the click from being pushed twice.
        if (a.frames == 2 && ui.ctx().pass_index() == 0) {
            // The pointer is moved over the button before the press, as a real click would do.
            push_mouse(SDL_MOUSEMOTION, 60, 40);
            push_mouse(SDL_MOUSEBUTTONDOWN, 60, 40);
            push_mouse(SDL_MOUSEBUTTONUP, 60, 40);
        }
        if (r.clicked()) {
            ++clicks;
            ui.ctx().send_close();
        }
        // Nothing else would bring a second frame, as the loop sleeps while idle.
        if (a.frames == 1) {
            ui.ctx().request_repaint();
        }
    };
    const ProbeRun run = run_probe(app);
    ASSERT_TRUE(run.result.has_value()) << run.result.error().message();
    EXPECT_FALSE(app.expired) << "no click arrived";
    EXPECT_EQ(clicks, 1);
}

// A finger on a touch screen as SDL reports it: the finger event (its place a fraction of the
// window) and the primary-button event that SDL makes from it for the pointer.
void push_finger(Uint32 type, int x, int y) {
    SDL_Window* w = SDL_GL_GetCurrentWindow();
    int width = 0;
    int height = 0;
    SDL_GetWindowSize(w, &width, &height);
    SDL_Event e{};
    e.type = type;
    // The same ids in each call make down, motion and up belong to one finger.
    e.tfinger.touchId = 3;
    e.tfinger.fingerId = 11;
    // In the 320 x 200 window, (70, 40) becomes 0.21875 and 0.2.
    e.tfinger.x = static_cast<float>(x) / static_cast<float>(width);
    e.tfinger.y = static_cast<float>(y) / static_cast<float>(height);
    e.tfinger.pressure = 1.0f;
    e.tfinger.windowID = SDL_GetWindowID(w);
    SDL_PushEvent(&e);
    if (type == SDL_FINGERDOWN) {
        push_mouse(SDL_MOUSEMOTION, x, y);
        push_mouse(SDL_MOUSEBUTTONDOWN, x, y);
    } else if (type == SDL_FINGERUP) {
        push_mouse(SDL_MOUSEBUTTONUP, x, y);
    }
}

// A finger held still on a widget past a click's length turns into a long touch once, by
// itself (no event arrives while the finger rests), and opens the widget's context menu,
// which the lift does not close. A finger that slides away is no long touch.
TEST(Window, AFingerHeldStillOnAWidgetIsALongTouchThatOpensItsContextMenu) {
    struct Case {
        const char* name;
        bool slide;
        int long_touches;
        bool menu_open;
    };
    // The slide of 20 units, from x = 70 to 90, stays within the button, so the second case shows
    // that movement alone prevents the long touch.
    for (const Case c : {Case{"held still", false, 1, true}, Case{"slid away", true, 0, false}}) {
        SCOPED_TRACE(c.name);
        ProbeApp app;
        int long_touches = 0;
        int lifted_at = 0;
        bool menu_open_after_lift = false;
        std::optional<std::chrono::steady_clock::time_point> down_at;
        double held_seconds = 0.0;
        app.frame = [&](Ui& ui, ProbeApp& a) {
            // A fixed id, because the popup's id is derived from it below to ask whether the menu
            // is open.
            const Response r = ui.interact(BUTTON, Id::root("touch-target"), Sense::click());
            kestro_core::menu::show_context_menu(ui.ctx(), r, [](Ui& m) {
                m.allocate_exact_size({120.0f, 40.0f}, Sense::hover());
            });
            if (ui.ctx().pass_index() != 0) {
                return;
            }
            const bool open = ui.ctx().is_popup_open(Id::root("touch-target").with("popup"));
            if (a.frames == 1) {
                ui.ctx().request_repaint();
            }
            if (a.frames == 2) {
                push_finger(SDL_FINGERDOWN, 70, 40);
                if (c.slide) {
                    push_finger(SDL_FINGERMOTION, 90, 40);
                }
                // Only frame 2 sets this, and a long touch can only follow the finger it pushes,
                // so the dereference below finds a value.
                down_at = std::chrono::steady_clock::now();
            }
            if (r.long_touched) {
                ++long_touches;
                held_seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - *down_at)
                        .count();
            }
            // The way out when no long touch comes: after 1.5 s the finger is lifted anyway, which
            // the sliding case needs to finish.
            const bool held_long_enough =
                down_at && std::chrono::steady_clock::now() - *down_at > 1500ms;
            // lifted_at doubles as the flag that the lift has been sent, so it happens once, at
            // the place where the finger rests.
            if (lifted_at == 0 && (long_touches > 0 || held_long_enough)) {
                push_finger(SDL_FINGERUP, c.slide ? 90 : 70, 40);
                lifted_at = a.frames;
            } else if (lifted_at != 0 && a.frames >= lifted_at + 3) {
                // Read three frames after the lift, so that a menu closed by the lift would be
                // gone by now.
                menu_open_after_lift = open;
                ui.ctx().send_close();
            }
            // Held still, no frame is asked for until the long touch: the window wakes for it
            // by itself.
            if (c.slide || lifted_at != 0) {
                // About 20 frames a second, so the clock above is looked at while the slid finger
                // rests and the frames after a lift go by.
                ui.ctx().request_repaint_after(0.05);
            }
        };
        const ProbeRun run = run_probe(app);
        ASSERT_TRUE(run.result.has_value()) << run.result.error().message();
        EXPECT_FALSE(app.expired);
        EXPECT_EQ(long_touches, c.long_touches);
        EXPECT_EQ(menu_open_after_lift, c.menu_open);
        if (long_touches > 0) {
            // A long touch reported right at the press would fail here. The slid case has no time
            // to check, hence the condition.
            EXPECT_GE(held_seconds, 0.8);
        }
    }
}

// Samples the frame count twice while nothing happens, then asks for a repaint from the other
// thread. Equal samples show that the loop slept, and a higher count at the end shows that it
// woke.
TEST(Window, AnIdleWindowDrawsNothingUntilAnotherThreadAsksForARepaint) {
    ProbeApp app;
    std::atomic<int> before_idle{-1};
    std::atomic<int> after_idle{-1};
    std::atomic<bool> woken{false};
    std::thread waker;
    app.frame = [&](Ui& ui, ProbeApp& a) {
        if (a.frames == 1 && ui.ctx().pass_index() == 0) {
            const ContextHandle handle = ui.ctx().handle();
            // The handle is captured by value because it is local to this callback, which returns
            // long before the thread is done. The rest are the test's locals, which outlive the
            // thread through the join below.
            waker = std::thread([&, handle] {
                // Lets the start-up frames pass before the first sample.
                std::this_thread::sleep_for(400ms);
                before_idle = app.frames.load();
                std::this_thread::sleep_for(400ms);
                after_idle = app.frames.load();
                // Set before the repaint is requested, so the frame it causes finds the flag and
                // closes the window.
                woken = true;
                handle.request_repaint();
            });
        }
        if (woken && ui.ctx().pass_index() == 0) {
            ui.ctx().send_close();
        }
    };
    const ProbeRun run = run_probe(app);
    // Joined before the samples are read. If no frame ever ran there is no thread to join.
    if (waker.joinable()) {
        waker.join();
    }
    ASSERT_TRUE(run.result.has_value()) << run.result.error().message();
    EXPECT_FALSE(app.expired) << "the repaint did not wake the loop";
    EXPECT_EQ(before_idle.load(), after_idle.load());
    EXPECT_GT(app.frames.load(), after_idle.load());
}

TEST(Window, ADropAndACancelledCloseAreReported) {
    ProbeApp app;
    std::vector<DroppedFile> drops;
    int close_requests = 0;
    app.frame = [&](Ui& ui, ProbeApp& a) {
        Context& ctx = ui.ctx();
        if (a.frames == 1 && ctx.pass_index() == 0) {
            SDL_Event drop{};
            drop.type = SDL_DROPFILE;
            // The receiver of a drop event frees the name with SDL_free, so it has to come from
            // SDL's own allocator.
            drop.drop.file = SDL_strdup("/tmp/scores/canon.musicxml");
            drop.drop.windowID = SDL_GetWindowID(SDL_GL_GetCurrentWindow());
            SDL_PushEvent(&drop);
            SDL_Event quit{};
            quit.type = SDL_QUIT;
            SDL_PushEvent(&quit);
        }
        // The first pass alone records the drops, so a frame with several passes does not list a
        // file twice.
        for (const auto& d : ctx.dropped_files()) {
            if (ctx.pass_index() == 0) {
                drops.push_back(d);
            }
        }
        // The pushed quit gives the first request, which is cancelled. The repaint brings a frame
        // without a request, whose else branch calls send_close(); that gives the second request,
        // which is let through. Hence the expected count of 2.
        if (ctx.close_requested() && ctx.pass_index() == 0) {
            ++close_requests;
            if (close_requests == 1) {
                ctx.cancel_close();
                ctx.request_repaint();
            }
        } else if (close_requests == 1 && ctx.pass_index() == 0) {
            // Still open after the cancelled close: now close for real.
            ctx.send_close();
        }
    };
    const ProbeRun run = run_probe(app);
    ASSERT_TRUE(run.result.has_value()) << run.result.error().message();
    EXPECT_FALSE(app.expired);
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_EQ(drops[0].path, "/tmp/scores/canon.musicxml");
    EXPECT_EQ(drops[0].name, "canon.musicxml");
    EXPECT_EQ(close_requests, 2);
}

TEST(Window, APageImageUploadsDrawsAndFrees) {
    ProbeApp app;
    std::optional<TextureHandle> page;
    GLuint name = 0;
    bool existed = false;
    bool freed = false;
    std::array<uint8_t, 4> drawn{};
    std::optional<TextureError> too_large;
    app.frame = [&](Ui& ui, ProbeApp& a) {
        Context& ctx = ui.ctx();
        if (a.frames == 1 && ctx.pass_index() == 0) {
            // 64 * 64 * 4 = 16,384 bytes, all pixels of one colour, so it does not matter which
            // texel is sampled.
            std::vector<uint8_t> px(64 * 64 * 4);
            for (std::size_t i = 0; i < px.size(); i += 4) {
                px[i] = 10;
                px[i + 1] = 200;
                px[i + 2] = 30;
                px[i + 3] = 255;
            }
            auto loaded = ctx.load_texture("page-1", 64, 64, px);
            ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
            page = std::move(*loaded);
            // The texture id carries the GL name, which lets the test ask OpenGL itself whether
            // the texture exists.
            name = static_cast<GLuint>(page->id().value);
            // One pixel wider than allowed but only one high, so the buffer stays small: a limit
            // of 16,384 needs 65,540 bytes.
            const uint32_t over = ctx.max_texture_size() + 1;
            std::vector<uint8_t> wide(static_cast<std::size_t>(over) * 4, 255);
            auto refused = ctx.load_texture("too-wide", over, 1, wide);
            if (!refused) {
                too_large = refused.error();
            }
        }
        if (page) {
            // The rectangle is 64 x 64, so the image is drawn at its own size; (130, 80), read
            // back below, lies inside it.
            ui.painter().image(page->id(), {{100.0f, 50.0f}, {164.0f, 114.0f}});
        }
        if (a.frames == 3 && ctx.pass_index() == 0) {
            // Letting go of the handle must delete the texture at once, as OpenGL is asked on the
            // next line. That query needs the current context, so it is made inside the frame.
            page.reset();
            freed = glIsTexture(name) == GL_FALSE;
            ctx.send_close();
        }
        if (a.frames < 3) {
            ctx.request_repaint();
        }
    };
    app.rendered = [&](const RenderedFrame& f, ProbeApp& a) {
        // Frame 2 lies between loading and freeing. Seeing the texture exist here gives the later
        // `freed` its meaning, since glIsTexture also says no to a name that never was a texture.
        if (a.frames == 2) {
            existed = glIsTexture(name) == GL_TRUE;
            const auto px = f.read_pixels(130, 80, 1, 1);
            std::copy_n(px.begin(), 4, drawn.begin());
        }
    };
    const ProbeRun run = run_probe(app);
    ASSERT_TRUE(run.result.has_value()) << run.result.error().message();
    EXPECT_TRUE(existed);
    EXPECT_EQ(drawn, (std::array<uint8_t, 4>{10, 200, 30, 255}));
    EXPECT_TRUE(freed);
    ASSERT_TRUE(too_large.has_value());
    EXPECT_EQ(too_large->kind, TextureError::Kind::TooLarge);
}

TEST(Window, TheWindowTakesItsOptions) {
    ProbeApp app;
    std::string title;
    int min_w = 0;
    int min_h = 0;
    uint32_t flags = 0;
    // Starts at -1, so a query that never ran cannot pass for GL_FALSE, which is 0.
    GLint dither = -1;
    NativeWindow native;
    app.frame = [&](Ui& ui, ProbeApp&) {
        // The window is asked through SDL and OpenGL, not through the toolkit, to see what really
        // took effect. One frame is enough, so it closes right away.
        SDL_Window* w = SDL_GL_GetCurrentWindow();
        title = SDL_GetWindowTitle(w);
        SDL_GetWindowMinimumSize(w, &min_w, &min_h);
        flags = SDL_GetWindowFlags(w);
        dither = glIsEnabled(GL_DITHER);
        native = ui.ctx().native_window();
        ui.ctx().send_close();
    };
    ShellOptions o;
    o.title = "Probe Title";
    o.min_inner_size = Vec2{200.0f, 150.0f};
    o.decorations = false;
    const ProbeRun run = run_probe(app, 20s, o);
    ASSERT_TRUE(run.result.has_value()) << run.result.error().message();
    EXPECT_EQ(title, "Probe Title");
    EXPECT_EQ(min_w, 200);
    EXPECT_EQ(min_h, 150);
    EXPECT_TRUE(flags & SDL_WINDOW_BORDERLESS);
    EXPECT_EQ(dither, GL_FALSE);
    EXPECT_TRUE(native.x11_window.has_value());
    EXPECT_TRUE(native.x11_display.has_value());
}

// The X server's own input and screen: xdotool clicks, ImageMagick reads the screen.
TEST(Window, XdotoolClicksAndTheScreenshotShowsTheFill) {
    // The && makes the command succeed only when both tools are found; otherwise the test is
    // skipped, not failed.
    if (std::system("command -v xdotool >/dev/null && command -v import >/dev/null") != 0) {
        GTEST_SKIP() << "xdotool or ImageMagick missing";
    }
    ProbeApp app;
    // Counted on the window's thread and polled by the driver thread.
    std::atomic<int> clicks{0};
    std::atomic<uint64_t> window{0};
    std::thread driver;
    std::string pixel;
    // Named by process, so that probes running side by side do not share the file.
    const auto shot = std::filesystem::temp_directory_path() /
                      ("kestro-window-probe-" + std::to_string(::getpid()) + ".png");
    app.frame = [&](Ui& ui, ProbeApp& a) {
        ui.painter().rect_filled(BUTTON, {}, FILL);
        if (ui.allocate_rect(BUTTON, Sense::click()).clicked()) {
            ++clicks;
        }
        if (a.frames == 1 && ui.ctx().pass_index() == 0) {
            // Stored before the driver thread starts, which needs the id to address its commands.
            window = ui.ctx().native_window().x11_window.value_or(0);
            // The commands block, so they run on a thread of their own while the window goes on
            // handling events and drawing.
            driver = std::thread([&] {
                std::this_thread::sleep_for(300ms);
                const std::string id = std::to_string(window.load());
                // --sync waits until the pointer has really moved, so the click cannot overtake
                // it. The place is relative to the window.
                std::system(("xdotool mousemove --sync --window " + id + " 60 40").c_str());
                std::system(("xdotool click --window " + id + " 1").c_str());
                // Waits up to 200 * 10 ms = 2 s for the click, then takes the picture either way;
                // a missing click is reported by the count at the end.
                for (int i = 0; i < 200 && clicks == 0; ++i) {
                    std::this_thread::sleep_for(10ms);
                }
                std::system(("import -window " + id + " " + shot.string()).c_str());
                // Writes the colour at (60, 40), inside the button, as text such as
                // srgb(200,100,50), which is compared as it stands.
                const std::string probe = "convert " + shot.string() +
                                          " -format '%[pixel:p{60,40}]' info: > " + shot.string() +
                                          ".txt";
                std::system(probe.c_str());
                std::ifstream in(shot.string() + ".txt");
                std::getline(in, pixel);
                app.expired = true;
                SDL_Event quit{};
                quit.type = SDL_QUIT;
                SDL_PushEvent(&quit);
            });
        }
    };
    const ProbeRun run = run_probe(app);
    // After the join the driver no longer writes `pixel` or the files removed below.
    if (driver.joinable()) {
        driver.join();
    }
    std::filesystem::remove(shot);
    std::filesystem::remove(shot.string() + ".txt");
    ASSERT_TRUE(run.result.has_value()) << run.result.error().message();
    EXPECT_EQ(clicks.load(), 1);
    EXPECT_EQ(pixel, "srgb(200,100,50)");
}

// The ordered-input plugin holds a key press back behind a primary press; the loop sleeps
// until input or a repaint, so the key arrives only because the plugin asks for the next
// frame, without any further event from the window system.
TEST(Window, InputHeldBackByTheOrderingPluginArrivesInTheNextFrameByItself) {
    ProbeApp app;
    app.start = [](Context& ctx) {
        // Set in the creator, so the rule already holds for the first frame's input.
        const std::vector<kestro_core::input_sequence::OrderingRule> rules{
            kestro_core::input_sequence::PointerButtonRule{PointerButton::Primary}};
        kestro_core::input_sequence::set_ordering_rules(ctx, rules);
    };
    int press_frame = -1;
    int key_frame = -1;
    app.frame = [&](Ui& ui, ProbeApp& a) {
        if (ui.ctx().pass_index() != 0) {
            return;
        }
        if (a.frames == 1) {
            ui.ctx().request_repaint();
        }
        if (a.frames == 2) {
            // Press and key are queued in the same frame, so the loop can take both in together
            // and the plugin has something to hold back.
            push_mouse(SDL_MOUSEBUTTONDOWN, 60, 40);
            SDL_Event key{};
            key.type = SDL_KEYDOWN;
            key.key.windowID = SDL_GetWindowID(SDL_GL_GetCurrentWindow());
            key.key.state = SDL_PRESSED;
            key.key.keysym.sym = SDLK_a;
            SDL_PushEvent(&key);
        }
        for (const Event& e : ui.ctx().events()) {
            if (std::holds_alternative<PointerButtonEvent>(e)) {
                press_frame = a.frames;
            } else if (const auto* k = std::get_if<KeyEvent>(&e); k && k->key == Key::A) {
                key_frame = a.frames;
                ui.ctx().send_close();
            }
        }
    };
    // If the plugin asked for no frame, the loop would sleep with the key held back until this
    // limit marks the run as expired.
    const ProbeRun run = run_probe(app, 10s);
    ASSERT_TRUE(run.result.has_value()) << run.result.error().message();
    EXPECT_FALSE(app.expired) << "the held key never arrived";
    // Events pushed during frame 2 can be seen in frame 3 at the earliest.
    EXPECT_GE(press_frame, 3);
    // Exactly one frame later: the same frame would mean the key was not held back at all.
    EXPECT_EQ(key_frame, press_frame + 1);
}

} // namespace

// The UI language across runs: a language that came from the desktop is not remembered;
// the user's choice is, and wins over the desktop at the next start.
TEST(Window, OnlyTheUsersLanguageChoiceIsKeptInTheStateFile) {
    namespace i18n = kestro_core::i18n;
    const auto dir = std::filesystem::temp_directory_path() /
                     ("kestro-language-probe-" + std::to_string(::getpid()));
    // Removes what an earlier process with the same id may have left, so the first run starts
    // without a remembered language.
    std::filesystem::remove_all(dir);
    ShellOptions options;
    options.state_file = dir / "state.txt";
    // The language stored by the last run, or nothing when the file has no such entry. A missing
    // file fails the expectation, so it is not mistaken for "nothing stored".
    const auto selection = [&]() -> std::optional<std::string> {
        std::ifstream in(*options.state_file, std::ios::binary);
        EXPECT_TRUE(in.good()) << "no state file was written";
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        const auto entries = decode_persisted_state(text);
        const auto it = entries.find(i18n::language_selection_id().value());
        return it == entries.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    // One run of the window under LANGUAGE=ja; `choose` picks a language in its first frame.
    const auto run_window = [&](std::optional<i18n::Language> choose) {
        ProbeApp app;
        std::vector<i18n::Language> seen;
        app.start = [](Context& ctx) { i18n::init_active_language(ctx); };
        app.frame = [&](Ui& ui, ProbeApp& a) {
            if (ui.ctx().pass_index() != 0) {
                return;
            }
            seen.push_back(i18n::active_language(ui.ctx()));
            // Without a choice the first frame closes the window. With one, the first frame sets
            // the language and the next sees it and closes; no frame is requested here, so the
            // change of language has to bring that next frame itself.
            if (a.frames == 1 && choose) {
                i18n::set_active_language(ui.ctx(), *choose);
            } else {
                ui.ctx().send_close();
            }
        };
        const ProbeRun run = run_probe(app, 20s, options);
        EXPECT_TRUE(run.result.has_value()) << run.result.error().message();
        EXPECT_FALSE(app.expired);
        return seen;
    };
    ::setenv("LANGUAGE", "ja", 1);
    // Japanese comes from LANGUAGE alone, so it is in use but must not be written to the file.
    auto seen = run_window(std::nullopt);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), i18n::Language::Japanese);
    EXPECT_EQ(selection(), std::nullopt);

    // Still starts in Japanese, as the first run stored nothing. At least two frames are needed to
    // see the language before and after the choice.
    seen = run_window(i18n::Language::Korean);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.front(), i18n::Language::Japanese);
    EXPECT_EQ(seen.back(), i18n::Language::Korean);
    EXPECT_EQ(selection(), "ko");

    // LANGUAGE is still ja here, so starting in Korean shows that the stored choice wins, and
    // closing without a new choice must leave it in the file.
    seen = run_window(std::nullopt);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), i18n::Language::Korean);
    EXPECT_EQ(selection(), "ko");
    ::unsetenv("LANGUAGE");
    std::filesystem::remove_all(dir);
}
