// One busy frame of the UI toolkit: 10,000 glyphs of text (100 rows of 100 characters in
// Inter) and 1,000 paths (500 stroked polylines, 500 filled convex hexagons). Measured
// headless (the passes and the tessellation into the renderer's triangles) with the text
// laid out again every frame or taken from the layout cache, and in the real window under
// an X server (the whole frame: passes, OpenGL renderer and buffer swap). Counters give the
// vertices and indices handed to the renderer per frame.
//
//   build/bench/bench/toolkit_frame_bench                      # headless only
//   xvfb-run -a build/bench/bench/toolkit_frame_bench          # with the window
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "kestro_core/toolkit/shell.hpp"
#include "kestro_core/toolkit/test_ui.hpp"
#include "kestro_embed/bench_inter_font.hpp"

using namespace kestro_core::toolkit;

namespace {

constexpr int ROWS = 100;
constexpr int COLUMNS = 100;
constexpr int PATHS = 1000;

FontDefinitions bench_fonts() {
    FontDefinitions defs = FontDefinitions::defaults();
    FontData inter = FontData::from_static(kestro_embed::bench_inter_font());
    inter.named_instance = 4;
    defs.insert_font("proportional", "inter", std::move(inter), FontPriority::Highest);
    return defs;
}

std::string row_text(int row, uint64_t salt) {
    std::string s;
    s.reserve(COLUMNS);
    for (int c = 0; c < COLUMNS; ++c) {
        // The remainder is 0 to 89, which gives characters from '!' (33) to 'z' (122). No space
        // can occur, so each of the 100 columns holds a visible character. With salt 0, row 1 and
        // column 2 give 7 + 26 = 33, hence code 66, 'B'.
        s += static_cast<char>('!' + (row * 7 + c * 13 + static_cast<int>(salt)) % 90);
    }
    return s;
}

// Shared by the headless and the window benchmarks, so both measure the same scene. Positions
// depend only on the loop indices, which keeps the geometry equal from frame to frame.
void paint_scene(Ui& ui, uint64_t salt) {
    Painter p = ui.painter();
    const FontId font = FontId::proportional(7.0f);
    for (int r = 0; r < ROWS; ++r) {
        // With a step of 9.5 the last row starts at 4 + 9.5 * 99 = 944.5, inside the 1000-high
        // screen that both benchmarks ask for.
        p.text({4.0f, 4.0f + 9.5f * static_cast<float>(r)}, Align2::left_top(), row_text(r, salt),
               font, Color32::from_rgb(220, 220, 220));
    }
    for (int i = 0; i < PATHS; ++i) {
        // Multiplying by 37 and 53 before the remainder scatters neighbouring paths: i = 21 gives
        // x = 20 + 777 % 760 = 37 and y = 20 + 1113 % 560 = 573.
        const float x = 20.0f + static_cast<float>((i * 37) % 760);
        const float y = 20.0f + static_cast<float>((i * 53) % 560);
        if (i % 2 == 0) {
            std::vector<Vec2> pts;
            for (int k = 0; k < 6; ++k) {
                // A zigzag 40 wide: six points 8 apart, the odd ones shifted by 6, so the stroke
                // has four inner corners to join.
                pts.push_back({x + 8.0f * static_cast<float>(k), y + ((k % 2) ? 6.0f : 0.0f)});
            }
            p.line(std::move(pts), {1.5f, Color32::from_rgb(90, 160, 255)});
        } else {
            std::vector<Vec2> hex;
            for (int k = 0; k < 6; ++k) {
                // The step is pi / 3, so six corners at radius 7 go once round the centre in
                // order, which keeps the outline convex as convex_polygon needs.
                const float a = static_cast<float>(k) * 1.0471976f;
                hex.push_back({x + 7.0f * std::cos(a), y + 7.0f * std::sin(a)});
            }
            p.convex_polygon(std::move(hex), Color32::from_rgba_unmultiplied(255, 140, 0, 200), {});
        }
    }
}

void headless(benchmark::State& state, bool fresh_text) {
    TestUiOptions o;
    o.screen_size = {800.0f, 1000.0f};
    TestUi t(o);
    t.ctx().set_fonts(bench_fonts());
    uint64_t frame = 0;
    const auto ui = [&](Ui& u) { paint_scene(u, fresh_text ? frame : 0); };
    // One frame, then whatever frames are still due, run before timing starts so that first-use
    // work such as loading the font stays out of the measured loop.
    t.run(ui);
    t.run_while_due(ui);
    for (auto _ : state) {
        ++frame;
        // Moves the simulated clock by a sixtieth of a second per frame instead of waiting for
        // real time.
        t.advance_time(1.0 / 60.0);
        t.run(ui);
    }
    // Read after the loop, so these counts describe the last frame and are not sums over the run.
    state.counters["vertices"] = static_cast<double>(t.vertices().size());
    state.counters["indices"] = static_cast<double>(t.indices().size());
    std::size_t glyphs = 0;
    for (const auto& s : t.shapes()) {
        if (const auto* text = std::get_if<TextShape>(&s.shape)) {
            glyphs += text->galley->glyph_count();
        }
    }
    state.counters["glyphs"] = static_cast<double>(glyphs);
}

void BM_HeadlessFrameCachedText(benchmark::State& state) {
    headless(state, false);
}
void BM_HeadlessFrameFreshText(benchmark::State& state) {
    headless(state, true);
}

// The millisecond fields are sums over the counted frames and are divided by frames at the end;
// vertices and indices hold the latest frame's values.
struct WindowStats {
    int frames = 0;
    double ui_ms = 0.0;
    double render_ms = 0.0;
    double swap_ms = 0.0;
    std::size_t vertices = 0;
    std::size_t indices = 0;
};

// Draws the scene every frame while the benchmark keeps running; the first frames warm
// the glyph atlas and the layout cache.
class BenchApp final : public ShellApp {
public:
    BenchApp(benchmark::State& s, WindowStats& w) : state(s), stats(w) {}
    void update(Ui& ui) override {
        // A frame may take several passes. Asking the benchmark in the first pass alone keeps one
        // iteration equal to one frame.
        if (ui.ctx().pass_index() == 0) {
            // Since warm is set below this check, the first KeepRunning call falls in the frame
            // after warm-up ends. Once it has returned false, done stops it from being called
            // again.
            if (warm && !done) {
                done = !state.KeepRunning();
            }
            warm = warm || ui.ctx().frame_number() >= 3;
        }
        if (done) {
            ui.ctx().send_close();
            return;
        }
        paint_scene(ui, 0);
        // Asks for the next frame straight away; the loop advances by frames, so without this it
        // would depend on outside events to go on.
        ui.ctx().request_repaint();
    }
    Color32 clear_color() const override { return Color32::black(); }
    void on_rendered(const RenderedFrame& f) override {
        // Leaves out the warm-up frames and the closing frame, which paints nothing and would pull
        // the averages down.
        if (!warm || done) {
            return;
        }
        ++stats.frames;
        stats.ui_ms += f.ui_ms;
        stats.render_ms += f.render_ms;
        stats.swap_ms += f.previous_swap_ms;
        stats.vertices = f.vertices;
        stats.indices = f.indices;
    }

private:
    benchmark::State& state;
    WindowStats& stats;
    bool warm = false;
    bool done = false;
};

void BM_WindowFrame(benchmark::State& state) {
    if (std::getenv("DISPLAY") == nullptr) {
        state.SkipWithError("no X display (run under xvfb-run)");
        return;
    }
    WindowStats stats;
    ShellOptions o;
    o.title = "toolkit frame bench";
    o.inner_size = {800.0f, 1000.0f};
    // There is no benchmark loop here: run_shell holds control until the window closes, and
    // BenchApp advances state from inside update. Both state and stats outlive the app, which
    // keeps references to them.
    const auto result =
        run_shell(o, [&](Context& ctx) -> std::expected<std::unique_ptr<ShellApp>, std::string> {
            ctx.set_fonts(bench_fonts());
            return std::make_unique<BenchApp>(state, stats);
        });
    if (!result) {
        state.SkipWithError(result.error().message().c_str());
        return;
    }
    // Avoids dividing by zero if the window closes before any frame was counted.
    const double n = std::max(stats.frames, 1);
    state.counters["ui_ms"] = stats.ui_ms / n;
    state.counters["render_ms"] = stats.render_ms / n;
    state.counters["swap_ms"] = stats.swap_ms / n;
    state.counters["vertices"] = static_cast<double>(stats.vertices);
    state.counters["indices"] = static_cast<double>(stats.indices);
}

} // namespace

BENCHMARK(BM_HeadlessFrameCachedText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeadlessFrameFreshText)->Unit(benchmark::kMillisecond);
// The fixed iteration count spares the library its trial runs with growing counts, each of which
// would open another window.
BENCHMARK(BM_WindowFrame)->Unit(benchmark::kMillisecond)->Iterations(200);
