// Contact sheets of the icons, drawn by the real renderer under a virtual X server (the
// test is started by xvfb-run) and read back from the framebuffer: every icon at 14, 20,
// 40 and 80 px in the dark and the light theme's text colour on its background. The sheet
// is written as a PNG into the working folder (and into TAVRIN_TEST_ARTIFACTS when set) to
// be looked at; the tiles are checked against the shapes the icons hand the painter.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include "../icon_support.hpp"
#include "kestro_core/toolkit/shell.hpp"

extern char** environ;

using namespace icon_test;
using namespace kestro_core::toolkit;
using kestro_core::icons::paint_icon;

namespace {

// The window loads the OpenGL driver and unloads it on close; kept loaded, the driver's own
// allocations stay attributable to it, so that the leak checker's Mesa suppressions match.
const bool drivers_pinned = [] {
    for (const char* lib :
         {"libGL.so.1", "libGLX_mesa.so.0", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"}) {
        dlopen(lib, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
    }
    return true;
}();

// The themes' text and background colours (plain constants here, as the kit's presets
// give them).
struct ThemeColors {
    const char* name;
    Color32 background;
    Color32 text;
};
const ThemeColors THEMES[] = {
    {"dark", Color32::from_rgb(14, 15, 20), Color32::from_rgb(244, 245, 250)},
    {"light", Color32::from_rgb(248, 249, 252), Color32::from_rgb(23, 25, 31)},
};
constexpr int SIZES[] = {14, 20, 40, 80};
constexpr int PAD = 6;      // background around each icon square
constexpr int COLUMNS = 10; // icons per row
constexpr int GAP = 8;      // between blocks of the sheet
const Color32 SHEET_GROUND = Color32::from_rgb(128, 128, 128);
constexpr int WINDOW_W = 1024;
constexpr int WINDOW_H = 960;

struct TileSpec {
    int id = 0;
    int size = 0;
    int theme = 0;
    uint8_t alpha = 255;
};

struct Tile {
    TileSpec spec;
    int sheet_x = 0; // top-left corner in the sheet
    int sheet_y = 0;
    int window_x = 0; // top-left corner where it is drawn
    int window_y = 0;
    int batch = 0;
    Rect extent;               // where the shapes can ink, tile coordinates
    std::vector<uint8_t> rgba; // read back, straight RGBA rows
    int side() const { return spec.size + 2 * PAD; }
    Color32 color() const {
        const Color32 text = THEMES[spec.theme].text;
        return spec.alpha == 255 ? text : text.multiply(static_cast<float>(spec.alpha) / 255.0f);
    }
    Rect square() const {
        return {{PAD, PAD},
                {static_cast<float>(PAD + spec.size), static_cast<float>(PAD + spec.size)}};
    }
    const uint8_t* pixel(int x, int y) const {
        return &rgba[(static_cast<std::size_t>(y) * static_cast<std::size_t>(side()) +
                      static_cast<std::size_t>(x)) *
                     4];
    }
    // How much of the icon colour covers the pixel: 0 background, 1 the full text colour.
    float coverage(int x, int y) const {
        const uint8_t* p = pixel(x, y);
        const auto bg = THEMES[spec.theme].background;
        const auto fg = THEMES[spec.theme].text;
        const float num = static_cast<float>(p[0] - bg.r) + static_cast<float>(p[1] - bg.g) +
                          static_cast<float>(p[2] - bg.b);
        const float den = static_cast<float>(fg.r - bg.r) + static_cast<float>(fg.g - bg.g) +
                          static_cast<float>(fg.b - bg.b);
        return num / den;
    }
};

struct Sheet {
    std::string file_name;
    std::vector<Tile> tiles;
    int width = 0;
    int height = 0;
    int batches = 0;
    std::vector<uint8_t> rgba;
    std::optional<std::string> render_error;

    Tile* find(int id, int size, int theme, uint8_t alpha = 255) {
        for (Tile& t : tiles) {
            if (t.spec.id == id && t.spec.size == size && t.spec.theme == theme &&
                t.spec.alpha == alpha) {
                return &t;
            }
        }
        return nullptr;
    }
};

// Lays the sheet out: one column block per theme, in it one block per size with the icons
// in rows of ten (extra tiles after them); then packs the tiles into window batches.
Sheet layout_sheet(std::string file_name, const std::vector<TileSpec>& icons) {
    Sheet sheet;
    sheet.file_name = std::move(file_name);
    const int block_w = COLUMNS * (SIZES[3] + 2 * PAD);
    int y_end = 0;
    for (int theme = 0; theme < 2; ++theme) {
        const int x0 = GAP + theme * (block_w + GAP);
        int y = GAP;
        for (int size : SIZES) {
            const int side = size + 2 * PAD;
            int n = 0;
            for (const TileSpec& spec : icons) {
                if (spec.size != 0 && spec.size != size) {
                    continue;
                }
                Tile t;
                t.spec = {spec.id, size, theme, spec.alpha};
                t.sheet_x = x0 + (n % COLUMNS) * side;
                t.sheet_y = y + (n / COLUMNS) * side;
                sheet.tiles.push_back(t);
                ++n;
            }
            y += ((n + COLUMNS - 1) / COLUMNS) * side + GAP;
        }
        y_end = std::max(y_end, y);
    }
    sheet.width = GAP + 2 * (block_w + GAP);
    sheet.height = y_end;
    // Window batches: tiles of one size side by side until the window is full.
    int batch = 0;
    int x = 0;
    int y = 0;
    int last_side = 0;
    for (Tile& t : sheet.tiles) {
        const int side = t.side();
        if (side != last_side && last_side != 0) {
            x = 0;
            y += last_side;
        }
        if (x + side > WINDOW_W) {
            x = 0;
            y += side;
        }
        if (y + side > WINDOW_H) {
            ++batch;
            x = 0;
            y = 0;
        }
        t.window_x = x;
        t.window_y = y;
        t.batch = batch;
        x += side;
        last_side = side;
    }
    sheet.batches = batch + 1;
    return sheet;
}

// Where each tile's shapes can ink, from the recording sink.
void work_out_extents(Sheet& sheet) {
    TestUi ui;
    for (Tile& t : sheet.tiles) {
        const Painted p = paint(ui, static_cast<Icon>(t.spec.id), t.square(), t.color());
        t.extent = ink_extent(p.shapes);
    }
}

class SheetApp final : public ShellApp {
public:
    explicit SheetApp(Sheet& sheet) : sheet_(sheet) {}

    void update(Ui& ui) override {
        Context& ctx = ui.ctx();
        if (ctx.pass_index() == 0) {
            ++frames_;
        }
        if (next_batch_ >= sheet_.batches || frames_ > sheet_.batches + 20) {
            ctx.send_close();
            return;
        }
        Painter painter = ui.painter();
        painter.rect_filled(ctx.screen_rect(), {}, SHEET_GROUND);
        for (const Tile& t : sheet_.tiles) {
            if (t.batch != next_batch_) {
                continue;
            }
            const Vec2 at{static_cast<float>(t.window_x), static_cast<float>(t.window_y)};
            const Rect tile = Rect::from_min_size(
                at, {static_cast<float>(t.side()), static_cast<float>(t.side())});
            painter.rect_filled(tile, {}, THEMES[t.spec.theme].background);
            paint_icon(static_cast<Icon>(t.spec.id), painter, t.square().translate(at), t.color());
        }
        drawn_batch_ = next_batch_;
        ctx.request_repaint();
    }

    Color32 clear_color() const override { return SHEET_GROUND; }

    void on_rendered(const RenderedFrame& f) override {
        if (drawn_batch_ < 0 || drawn_batch_ != next_batch_) {
            return;
        }
        if (f.width != WINDOW_W || f.height != WINDOW_H) {
            sheet_.render_error =
                "the framebuffer is " + std::to_string(f.width) + " x " + std::to_string(f.height);
            next_batch_ = sheet_.batches;
            return;
        }
        const std::vector<uint8_t> window = f.read_pixels(0, 0, WINDOW_W, WINDOW_H);
        for (Tile& t : sheet_.tiles) {
            if (t.batch != drawn_batch_) {
                continue;
            }
            const int side = t.side();
            t.rgba.resize(static_cast<std::size_t>(side * side) * 4);
            for (int row = 0; row < side; ++row) {
                const auto* src = &window[(static_cast<std::size_t>(t.window_y + row) * WINDOW_W +
                                           static_cast<std::size_t>(t.window_x)) *
                                          4];
                std::copy_n(src, side * 4, &t.rgba[static_cast<std::size_t>(row * side) * 4]);
            }
        }
        ++next_batch_;
    }

private:
    Sheet& sheet_;
    int frames_ = 0;
    int next_batch_ = 0;
    int drawn_batch_ = -1;
};

// Renders every tile through the shell and assembles the sheet image.
void render(Sheet& sheet) {
    work_out_extents(sheet);
    ShellOptions options;
    options.title = "icon sheet";
    options.inner_size = {static_cast<float>(WINDOW_W), static_cast<float>(WINDOW_H)};
    options.resizable = false;
    Sheet* target = &sheet;
    const auto result = run_shell(
        options, [target](Context&) -> std::expected<std::unique_ptr<ShellApp>, std::string> {
            return std::make_unique<SheetApp>(*target);
        });
    if (!result) {
        sheet.render_error = result.error().message();
        return;
    }
    sheet.rgba.assign(static_cast<std::size_t>(sheet.width * sheet.height) * 4, 0);
    for (std::size_t i = 0; i < sheet.rgba.size(); i += 4) {
        sheet.rgba[i] = SHEET_GROUND.r;
        sheet.rgba[i + 1] = SHEET_GROUND.g;
        sheet.rgba[i + 2] = SHEET_GROUND.b;
        sheet.rgba[i + 3] = 255;
    }
    for (const Tile& t : sheet.tiles) {
        if (t.rgba.empty()) {
            sheet.render_error = "tile " + std::to_string(t.spec.id) + " was never read back";
            return;
        }
        const int side = t.side();
        for (int row = 0; row < side; ++row) {
            std::copy_n(&t.rgba[static_cast<std::size_t>(row * side) * 4], side * 4,
                        &sheet.rgba[(static_cast<std::size_t>(t.sheet_y + row) * sheet.width +
                                     static_cast<std::size_t>(t.sheet_x)) *
                                    4]);
        }
    }
}

// Writes the sheet into the working folder, and a copy into TAVRIN_TEST_ARTIFACTS.
std::filesystem::path save(const Sheet& sheet) {
    const std::filesystem::path path = std::filesystem::current_path() / sheet.file_name;
    EXPECT_NE(stbi_write_png(path.c_str(), sheet.width, sheet.height, 4, sheet.rgba.data(),
                             sheet.width * 4),
              0);
    std::printf("icon sheet: %s\n", path.c_str());
    if (const char* artifacts = std::getenv("TAVRIN_TEST_ARTIFACTS"); artifacts && *artifacts) {
        std::error_code ec;
        std::filesystem::create_directories(artifacts, ec);
        std::filesystem::copy_file(path, std::filesystem::path(artifacts) / sheet.file_name,
                                   std::filesystem::copy_options::overwrite_existing, ec);
        EXPECT_FALSE(ec) << ec.message();
    }
    return path;
}

constexpr float INK_THRESHOLD = 8.0f / 255.0f;

// The box of pixels with coverage above 8/255, as pixel edges.
struct InkBox {
    int min_x = 1 << 30;
    int min_y = 1 << 30;
    int max_x = -1; // one past the last inked column
    int max_y = -1;
    bool empty() const { return max_x < 0; }
};

InkBox ink_box(const Tile& t) {
    InkBox box;
    const int side = t.side();
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            if (t.coverage(x, y) > INK_THRESHOLD) {
                box.min_x = std::min(box.min_x, x);
                box.min_y = std::min(box.min_y, y);
                box.max_x = std::max(box.max_x, x + 1);
                box.max_y = std::max(box.max_y, y + 1);
            }
        }
    }
    return box;
}

std::string tile_name(const Tile& t) {
    return "icon " + std::to_string(t.spec.id) + " at " + std::to_string(t.spec.size) + " px, " +
           THEMES[t.spec.theme].name + (t.spec.alpha == 255 ? "" : ", translucent");
}

// What every tile shows: ink where the shapes are (within 1 px), nothing beyond the
// square, anti-aliased edges, and the icon colour itself inside thick strokes.
void check_tiles(const Sheet& sheet) {
    for (const Tile& t : sheet.tiles) {
        const std::string name = tile_name(t);
        const InkBox box = ink_box(t);
        if (t.spec.id >= kestro_core::icons::ICON_COUNT) {
            // No icon: the tile stays its background.
            const Color32 bg = THEMES[t.spec.theme].background;
            for (std::size_t i = 0; i < t.rgba.size(); i += 4) {
                ASSERT_EQ(t.rgba[i], bg.r) << name;
                ASSERT_EQ(t.rgba[i + 1], bg.g) << name;
                ASSERT_EQ(t.rgba[i + 2], bg.b) << name;
            }
            continue;
        }
        ASSERT_FALSE(box.empty()) << name;
        // Strokes thinner than a pixel are drawn by the toolkit as a one-pixel line with a
        // one-pixel fringe, and circles under a pixel as four-sided polygons with a fringe:
        // their ink reaches up to a quarter pixel further.
        const float unit = static_cast<float>(t.spec.size) / 20.0f;
        const float tolerance = unit * 1.42f < 1.0f ? 1.25f : 1.0f;
        EXPECT_NEAR(box.min_x, t.extent.min.x, tolerance) << name;
        EXPECT_NEAR(box.min_y, t.extent.min.y, tolerance) << name;
        EXPECT_NEAR(box.max_x, t.extent.max.x, tolerance) << name;
        EXPECT_NEAR(box.max_y, t.extent.max.y, tolerance) << name;
        const Rect square = t.square();
        EXPECT_GE(box.min_x, square.min.x - 1.0f) << name;
        EXPECT_GE(box.min_y, square.min.y - 1.0f) << name;
        EXPECT_LE(box.max_x, square.max.x + 1.0f) << name;
        EXPECT_LE(box.max_y, square.max.y + 1.0f) << name;
        int partial = 0;
        float most = 0.0f;
        const int side = t.side();
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                const float c = t.coverage(x, y);
                partial += (c > INK_THRESHOLD && c < 1.0f - INK_THRESHOLD) ? 1 : 0;
                most = std::max(most, c);
            }
        }
        EXPECT_GT(partial, 0) << name << ": no anti-aliased edge";
        EXPECT_LE(most, 1.0f + 1.5f / 225.0f) << name << ": brighter than the icon colour";
        if (t.spec.size >= 40 && t.spec.alpha == 255) {
            // Some pixel is the icon colour itself (each channel within 1).
            bool exact = false;
            const Color32 fg = THEMES[t.spec.theme].text;
            for (int y = 0; y < side && !exact; ++y) {
                for (int x = 0; x < side && !exact; ++x) {
                    const uint8_t* p = t.pixel(x, y);
                    exact = std::abs(p[0] - fg.r) <= 1 && std::abs(p[1] - fg.g) <= 1 &&
                            std::abs(p[2] - fg.b) <= 1;
                }
            }
            EXPECT_TRUE(exact) << name << ": no pixel in the full icon colour";
        }
    }
}

// The pixel at design point (gx, gy) of the tile equals the icon colour within 1.
void expect_icon_colour_at(const Tile& t, float gx, float gy) {
    const float unit = static_cast<float>(t.spec.size) / 20.0f;
    const int x = static_cast<int>(std::floor(PAD + gx * unit));
    const int y = static_cast<int>(std::floor(PAD + gy * unit));
    const uint8_t* p = t.pixel(x, y);
    const Color32 fg = THEMES[t.spec.theme].text;
    EXPECT_LE(std::abs(p[0] - fg.r), 1) << tile_name(t) << " at " << gx << "," << gy;
    EXPECT_LE(std::abs(p[1] - fg.g), 1) << tile_name(t) << " at " << gx << "," << gy;
    EXPECT_LE(std::abs(p[2] - fg.b), 1) << tile_name(t) << " at " << gx << "," << gy;
}

// Coverage summed along a row (horizontal) or a column, from `from` to `to` (pixels, tile
// coordinates): the stroke's width where it crosses.
float coverage_sum(const Tile& t, bool along_row, int line, int from, int to) {
    float sum = 0.0f;
    for (int i = from; i < to; ++i) {
        sum += along_row ? t.coverage(i, line) : t.coverage(line, i);
    }
    return sum;
}

// Runs a program with an argument vector (no shell) and returns what it printed.
std::optional<std::string> run_program(const std::vector<std::string>& argv) {
    int out[2];
    if (pipe(out) != 0) {
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    if (rc == 0) {
        char buf[4096];
        ssize_t n = 0;
        while ((n = read(out[0], buf, sizeof buf)) > 0) {
            text.append(buf, static_cast<std::size_t>(n));
        }
    }
    close(out[0]);
    if (rc != 0) {
        return std::nullopt;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return text;
}

// ImageMagick's trimmed box of one tile in the saved sheet agrees with ours within 1 px.
void expect_imagemagick_agrees(const std::filesystem::path& png, const Tile& t) {
    const std::string convert = "/usr/bin/convert";
    ASSERT_TRUE(std::filesystem::exists(convert)) << "ImageMagick is missing";
    const std::string crop = std::to_string(t.side()) + "x" + std::to_string(t.side()) + "+" +
                             std::to_string(t.sheet_x) + "+" + std::to_string(t.sheet_y);
    const auto out = run_program({convert, png.string(), "-crop", crop, "+repage", "-fuzz", "3%",
                                  "-trim", "-format", "%w %h %X %Y", "info:"});
    ASSERT_TRUE(out.has_value()) << "convert failed for " << tile_name(t);
    int w = 0, h = 0, x = 0, y = 0;
    ASSERT_EQ(std::sscanf(out->c_str(), "%d %d %d %d", &w, &h, &x, &y), 4) << *out;
    const InkBox box = ink_box(t);
    EXPECT_NEAR(x, box.min_x, 1) << tile_name(t);
    EXPECT_NEAR(y, box.min_y, 1) << tile_name(t);
    EXPECT_NEAR(x + w, box.max_x, 1) << tile_name(t);
    EXPECT_NEAR(y + h, box.max_y, 1) << tile_name(t);
}

std::vector<TileSpec> ids(std::initializer_list<std::pair<int, int>> ranges) {
    std::vector<TileSpec> out;
    for (const auto& [first, last] : ranges) {
        for (int id = first; id <= last; ++id) {
            out.push_back({id, 0, 0, 255});
        }
    }
    return out;
}

TEST(IconSheet, MainRoadIconsReadWellAtEverySize) {
    std::vector<TileSpec> icons = ids({{0, 29}, {74, 99}, {131, 152}});
    // The corner brackets again at half alpha, where open strokes have no caps.
    icons.push_back({25, 80, 0, 128});
    Sheet sheet = layout_sheet("icons_main_road.png", icons);
    render(sheet);
    ASSERT_FALSE(sheet.render_error.has_value()) << *sheet.render_error;
    const auto png = save(sheet);
    check_tiles(sheet);

    for (int theme = 0; theme < 2; ++theme) {
        // Bounds worked out by hand at 40 px (tile coordinates are the square's + PAD).
        struct Bounds {
            int id;
            float x0, x1, y0, y1;
        };
        for (const Bounds& b :
             {Bounds{75, 6.6f, 33.4f, 18.6f, 21.4f}, Bounds{1, 5.6f, 35.4f, 5.6f, 35.4f},
              Bounds{137, 9.0f, 31.0f, 6.0f, 33.6f}}) {
            const Tile* t = sheet.find(b.id, 40, theme);
            ASSERT_NE(t, nullptr);
            const InkBox box = ink_box(*t);
            EXPECT_NEAR(box.min_x - PAD, b.x0, 1.0f) << tile_name(*t);
            EXPECT_NEAR(box.max_x - PAD, b.x1, 1.0f) << tile_name(*t);
            EXPECT_NEAR(box.min_y - PAD, b.y0, 1.0f) << tile_name(*t);
            EXPECT_NEAR(box.max_y - PAD, b.y1, 1.0f) << tile_name(*t);
        }
        // Stroke widths at 80 px: 1.42 units are 5.68 px wherever a stroke is crossed, within
        // half a pixel: the rasterizer's anti-aliased edges differ by a few tenths of a pixel
        // between releases of the system's GL (a curved stroke the most).
        const Tile* bar = sheet.find(75, 80, theme);
        const Tile* stem = sheet.find(74, 80, theme);
        const Tile* info = sheet.find(132, 80, theme);
        const Tile* lock = sheet.find(137, 80, theme);
        ASSERT_TRUE(bar && stem && info && lock);
        constexpr float STROKE = 5.68f;
        constexpr float STROKE_SLACK = 0.5f;
        EXPECT_NEAR(coverage_sum(*bar, false, PAD + 40, PAD + 20, PAD + 60), STROKE, STROKE_SLACK);
        EXPECT_NEAR(coverage_sum(*stem, true, PAD + 24, PAD + 20, PAD + 60), STROKE, STROKE_SLACK);
        EXPECT_NEAR(coverage_sum(*info, true, PAD + 40, PAD, PAD + 24), STROKE, STROKE_SLACK);
        EXPECT_NEAR(coverage_sum(*lock, true, PAD + 60, PAD + 10, PAD + 30), STROKE, STROKE_SLACK);
        // The lock's box has its stroke inside: the side starts at x = 18.
        EXPECT_LT(lock->coverage(PAD + 17, PAD + 60), 0.5f);
        EXPECT_GT(lock->coverage(PAD + 18, PAD + 60), 0.5f);
        // Inside thick strokes the pixels are the icon colour.
        expect_icon_colour_at(*bar, 10, 10);
        expect_icon_colour_at(*stem, 10, 6);
    }
    // Caps at 80 px: in the column x = 12.8, the upper left bracket of 25 reaches y = 31.6
    // with its round cap, and stops at its end point 28.8 without.
    const Tile* capped = sheet.find(25, 80, 0);
    const Tile* uncapped = sheet.find(25, 80, 0, 128);
    ASSERT_TRUE(capped && uncapped);
    const int column = PAD + 12;
    float full = 0.0f;
    for (int y = PAD; y < PAD + 40; ++y) {
        full = std::max(full, uncapped->coverage(column, y));
    }
    ASSERT_GT(full, 0.4f);
    const float with_caps = 20.0f + coverage_sum(*capped, false, column, PAD + 20, PAD + 40);
    const float without = 20.0f + coverage_sum(*uncapped, false, column, PAD + 20, PAD + 40) / full;
    EXPECT_NEAR(with_caps, 31.6f, 0.4f);
    EXPECT_NEAR(without, 28.8f, 0.4f);

    // ImageMagick finds the same ink boxes.
    for (const auto& [id, size, theme] : {std::tuple{1, 40, 0}, {137, 80, 1}, {98, 20, 0}}) {
        const Tile* t = sheet.find(id, size, theme);
        ASSERT_NE(t, nullptr);
        expect_imagemagick_agrees(png, *t);
    }
}

TEST(IconSheet, ScreenIconsReadWellAtEverySize) {
    Sheet sheet = layout_sheet("icons_screens.png", ids({{30, 73}, {100, 130}, {195, 212}}));
    render(sheet);
    ASSERT_FALSE(sheet.render_error.has_value()) << *sheet.render_error;
    save(sheet);
    check_tiles(sheet);
    for (int theme = 0; theme < 2; ++theme) {
        // The insides of the play triangle, the stop square and the record dot are filled.
        const Tile* play = sheet.find(104, 40, theme);
        const Tile* stop = sheet.find(106, 40, theme);
        const Tile* record = sheet.find(107, 40, theme);
        ASSERT_TRUE(play && stop && record);
        for (const auto& [gx, gy] : {std::pair{8.0f, 10.0f}, {10.0f, 10.0f}, {7.0f, 6.5f}}) {
            expect_icon_colour_at(*play, gx, gy);
        }
        for (const auto& [gx, gy] : {std::pair{6.0f, 6.0f}, {10.0f, 10.0f}, {13.5f, 13.5f}}) {
            expect_icon_colour_at(*stop, gx, gy);
        }
        for (const auto& [gx, gy] : {std::pair{10.0f, 10.0f}, {7.0f, 10.0f}, {10.0f, 13.0f}}) {
            expect_icon_colour_at(*record, gx, gy);
        }
    }
}

TEST(IconSheet, TheWholeSetReadsWellAtEverySize) {
    std::vector<TileSpec> icons = ids({{0, 229}});
    icons.push_back({230, 40, 0, 255}); // no icon
    Sheet sheet = layout_sheet("icons_all.png", icons);
    render(sheet);
    ASSERT_FALSE(sheet.render_error.has_value()) << *sheet.render_error;
    save(sheet);
    check_tiles(sheet);
    for (int theme = 0; theme < 2; ++theme) {
        // The USB sign's small square and the broadcast sign's centre dot are filled.
        const Tile* usb = sheet.find(164, 40, theme);
        const Tile* broadcast = sheet.find(169, 40, theme);
        ASSERT_TRUE(usb && broadcast);
        expect_icon_colour_at(*usb, 14.4f, 5.5f);
        expect_icon_colour_at(*broadcast, 10.0f, 10.0f);
    }
}

} // namespace
