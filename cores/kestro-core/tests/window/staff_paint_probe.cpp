// The painted score as the real renderer draws it, under a virtual X server (the test is
// started by xvfb-run): the score core's corpus, each part engraved through the cache and
// painted in the music font, in the dark and the light theme, at zoom 1 and 2.4, with a
// playhead and a selected note on one page. Each page is read back from the framebuffer,
// written as a PNG into the working folder (and into TAVRIN_TEST_ARTIFACTS when set) to be
// looked at, and checked: every staff line shows along its length (and half a space off it
// clearly less), and every notehead has ink of its own colour where it stands.
//
// TAVRIN_STAFF_PROBE_FILES (paths joined by ':') adds MusicXML files of one's own.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include "kestro_core/components/staff/engraving_cache.hpp"
#include "kestro_core/components/staff/paint/staff_painter.hpp"
#include "kestro_core/fonts/music_font.hpp"
#include "kestro_core/fonts/ui_fonts.hpp"
#include "kestro_core/theme/theme.hpp"
#include "kestro_core/toolkit/shell.hpp"
#include "score_core/musicxml/score_file.hpp"
#include "score_core/timeline/compile.hpp"
#include "window/pin_gl_drivers.hpp"

using namespace kestro_core;
using namespace kestro_core::toolkit;
using score_core::timeline::BarSpan;

namespace {

// Initialised before main runs, so the drivers are pinned before any window opens; the test
// asserts the value first.
const bool drivers_pinned = pin_gl_drivers();

constexpr int WINDOW_W = 1280;
constexpr int WINDOW_H = 1000;
// Narrower than the window, so an engraving of this width leaves 40 units free on its right.
constexpr float VIEW_WIDTH = 1240.0f;
constexpr uint32_t TPQ = 480;
// Frames a page is drawn before it is read back: the glyph atlas bakes new sizes between
// frames.
constexpr int FRAMES_PER_PAGE = 4;

// One picture to paint and check. The upper fields describe the case; load() then sets score and
// bars, and ProbeApp sets staff, selected and rgba. Either of them leaves a message in error when
// its step fails.
struct Page {
    std::string name;
    std::filesystem::path file;
    std::size_t part = 0;
    float zoom = 1.0f;
    bool dark = true;
    std::optional<staff::PlayheadBar> playhead;
    bool select_first_note = false;

    // Filled while rendering.
    score_core::model::Score score;
    // Measured at TPQ ticks per quarter; the engraving request and the notation model must be
    // given the same value, or bars and notes would be counted in different units.
    std::vector<BarSpan> bars;
    // Shared ownership keeps the engraving alive after the shell has closed, when check() reads
    // its geometry.
    std::shared_ptr<const notation_core::StaffEngraving> staff;
    std::optional<uint64_t> selected;
    // Four bytes a pixel, WINDOW_W * WINDOW_H * 4 = 5,120,000 in all. Empty means the page was
    // never read back, which the test treats as a failure.
    std::vector<uint8_t> rgba;
    std::string error;
};

std::filesystem::path corpus_dir() {
    return std::filesystem::path(TAVRIN_CORPUS_DIR);
}

// Reads the file as raw bytes and parses it. On failure it returns false with the path in
// page.error, and the test stops before a window is opened.
bool load(Page& page) {
    std::ifstream in(page.file, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    auto opened = score_core::musicxml::read_score(bytes);
    if (!opened) {
        page.error = "could not read " + page.file.string();
        return false;
    }
    page.score = std::move(opened->score);
    // Taken from page.score, since opened->score has just been moved from.
    page.bars = score_core::timeline::bar_spans(page.score, TPQ);
    return true;
}

std::vector<Page> pages() {
    std::vector<Page> out;
    // Appends a page without playhead or selection; callers that want those set them on out.back()
    // straight after the call, while the new page is still the last one.
    const auto add = [&](std::string name, std::string file, std::size_t part, float zoom,
                         bool dark) {
        Page p;
        p.name = std::move(name);
        p.file = corpus_dir() / file;
        p.part = part;
        p.zoom = zoom;
        p.dark = dark;
        out.push_back(std::move(p));
    };
    add("piano_two_staff", "piano_two_staff.musicxml", 0, 1.0f, true);
    add("piano_two_staff_zoom", "piano_two_staff.musicxml", 0, 2.4f, false);
    add("repeats_and_voltas", "repeats_and_voltas.musicxml", 0, 1.0f, true);
    add("tuplets_and_ties", "tuplets_and_ties.musicxml", 0, 1.0f, false);
    add("grace_and_transposing", "grace_and_transposing.musicxml", 0, 1.0f, true);
    // Names count from 1 while parts count from 0, and the themes alternate: string_quartet_1 and
    // _3 are dark, _2 and _4 light.
    for (std::size_t part = 0; part < 4; ++part) {
        add("string_quartet_" + std::to_string(part + 1), "string_quartet.musicxml", part, 1.0f,
            part % 2 == 0);
    }
    add("repeats_playhead", "repeats_and_voltas.musicxml", 0, 1.25f, true);
    out.back().playhead = staff::PlayheadBar{1, 0.4f};
    out.back().select_first_note = true;
    add("tuplets_playhead_light", "tuplets_and_ties.musicxml", 0, 1.6f, false);
    out.back().playhead = staff::PlayheadBar{0, 0.6f};
    out.back().select_first_note = true;

    if (const char* extra = std::getenv("TAVRIN_STAFF_PROBE_FILES"); extra && *extra) {
        std::string list = extra;
        std::size_t start = 0;
        while (start <= list.size()) {
            // A last path has no ':' after it, so find gives npos and min turns that into the end
            // of the list. For "a.xml:b.xml" (11 characters) end is 5, then 11; start becomes 6,
            // then 12, which is past the size and ends the loop.
            const std::size_t end = std::min(list.find(':', start), list.size());
            const std::filesystem::path file = list.substr(start, end - start);
            // Skips the empty entries that "a::b" or a trailing ':' produce.
            if (!file.empty()) {
                // Takes the first two parts of the file, the first in the dark theme and the
                // second in the light one.
                for (std::size_t part = 0; part < 2; ++part) {
                    Page p;
                    p.name = "extra_" + file.stem().string() + "_" + std::to_string(part + 1);
                    p.file = file;
                    p.part = part;
                    p.dark = part == 0;
                    out.push_back(std::move(p));
                }
            }
            start = end + 1;
        }
    }
    return out;
}

// Shows the pages one after another in a single window. update() paints the current page and
// on_rendered() reads it back and steps to the next, so page_ and page_frames_ are the state the
// two share.
class ProbeApp final : public ShellApp {
public:
    explicit ProbeApp(std::vector<Page>& pages) : pages_(pages) {}

    void update(Ui& ui) override {
        Context& ctx = ui.ctx();
        // A frame may take several passes; only its first is counted.
        if (ctx.pass_index() == 0) {
            ++frames_;
        }
        // A page that asks for a part its score does not have gets an error and is passed over. It
        // is a loop because the page after it may lack its part too, and the code below indexes
        // parts without a check.
        while (page_ < pages_.size() && (pages_[page_].part >= pages_[page_].score.parts.size())) {
            pages_[page_].error = "no part " + std::to_string(pages_[page_].part + 1);
            ++page_;
        }
        // Closes after the last page, or when the frame budget is spent: 11 pages allow 440
        // frames. Pages not reached by then keep an empty rgba, so a stalled run fails in the test
        // instead of hanging.
        if (page_ >= pages_.size() || frames_ > 40 * static_cast<int>(pages_.size())) {
            ctx.send_close();
            return;
        }
        Page& page = pages_[page_];
        const theme::Theme theme =
            page.dark ? theme::Theme::dark_preset() : theme::Theme::light_preset();
        background_ = theme.background;

        notation_core::EngravingRequest request;
        request.bars = page.bars;
        request.ticks_per_quarter = TPQ;
        // Points into the page's own score, so the pages must neither move nor change their score
        // while the shell runs.
        request.part = &page.score.parts[page.part];
        request.view_width = VIEW_WIDTH;
        request.view_height = static_cast<float>(WINDOW_H);
        request.layout = 1;
        request.zoom = page.zoom;
        page.staff = staff::engraving(ctx, Id::root("staff-probe"), request).current;
        // The note's id is known only once the engraving exists, so the selection is made here and
        // not in pages().
        if (page.select_first_note && !page.staff->engraving.notes.empty()) {
            page.selected = page.staff->engraving.notes.front().note;
        }

        Painter painter = ui.painter();
        painter.rect_filled(ctx.screen_rect(), {}, theme.background);
        staff::NotationModel model;
        // Bars, ticks and zoom repeat those of the request above; the painter must see the values
        // the engraving was made with.
        model.bars.written_bars = page.bars;
        model.bars.ticks_per_quarter = TPQ;
        model.selected_note = page.selected;
        model.zoom = page.zoom;
        staff::paint::paint_staff(painter, model, request.part, *page.staff, page.playhead, theme);
        ++page_frames_;
        // The loop sleeps when nobody asks for a frame, so without this the page would not reach
        // FRAMES_PER_PAGE.
        ctx.request_repaint();
    }

    Color32 clear_color() const override { return background_; }

    // Ignores the page's first frames, then copies the framebuffer into the page and starts the
    // next one with a fresh frame count.
    void on_rendered(const RenderedFrame& f) override {
        if (page_ >= pages_.size() || page_frames_ < FRAMES_PER_PAGE) {
            return;
        }
        Page& page = pages_[page_];
        // at() and save() index the pixels with WINDOW_W and WINDOW_H, so a framebuffer of another
        // size is recorded as an error and not read.
        if (f.width != WINDOW_W || f.height != WINDOW_H) {
            page.error =
                "the framebuffer is " + std::to_string(f.width) + " x " + std::to_string(f.height);
        } else {
            page.rgba = f.read_pixels(0, 0, WINDOW_W, WINDOW_H);
        }
        // Moves on after an error as well, so that one bad page does not hold up the rest.
        ++page_;
        page_frames_ = 0;
    }

private:
    // The test's own vector: results written here are read after run_shell has returned and this
    // app is gone.
    std::vector<Page>& pages_;
    std::size_t page_ = 0;
    int frames_ = 0;
    int page_frames_ = 0;
    Color32 background_ = Color32::black();
};

void save(const Page& page) {
    const std::string name = "staff_" + page.name + ".png";
    const std::filesystem::path path = std::filesystem::current_path() / name;
    // A row is WINDOW_W * 4 = 5120 bytes with no padding. Row 0 is the top of the picture, as in
    // Contrast::at().
    EXPECT_NE(stbi_write_png(path.c_str(), WINDOW_W, WINDOW_H, 4, page.rgba.data(), WINDOW_W * 4),
              0);
    std::printf("staff page: %s\n", path.c_str());
    if (const char* artifacts = std::getenv("TAVRIN_TEST_ARTIFACTS"); artifacts && *artifacts) {
        std::error_code ec;
        // The result is overwritten by the copy below; a folder that could not be made shows up
        // there as a failed copy.
        std::filesystem::create_directories(artifacts, ec);
        std::filesystem::copy_file(path, std::filesystem::path(artifacts) / name,
                                   std::filesystem::copy_options::overwrite_existing, ec);
        EXPECT_FALSE(ec) << ec.message();
    }
}

// How far a pixel is from the background towards the text colour (0 background, 1 text).
struct Contrast {
    const Page& page;
    Color32 background;
    Color32 text;

    // Sums the differences of the three channels and divides by the same sum for the text colour.
    // With background 20,20,20 and text 220,220,220, a pixel of 100,100,100 gives 240 / 600 = 0.4.
    // A place outside the window counts as background.
    float at(int x, int y) const {
        if (x < 0 || y < 0 || x >= WINDOW_W || y >= WINDOW_H) {
            return 0.0f;
        }
        const uint8_t* p =
            &page.rgba[(static_cast<std::size_t>(y) * WINDOW_W + static_cast<std::size_t>(x)) * 4];
        const float num = std::fabs(static_cast<float>(p[0] - background.r)) +
                          std::fabs(static_cast<float>(p[1] - background.g)) +
                          std::fabs(static_cast<float>(p[2] - background.b));
        const float den = std::fabs(static_cast<float>(text.r - background.r)) +
                          std::fabs(static_cast<float>(text.g - background.g)) +
                          std::fabs(static_cast<float>(text.b - background.b));
        return num / den;
    }
    // The most contrast in the pixel rows around y (a line between rows spreads over two).
    float around_row(int x, float y) const {
        // Picks the two rows whose centres lie on either side of y: for 100.3 these are rows 99
        // and 100, with centres at 99.5 and 100.5.
        const int r = static_cast<int>(std::floor(y - 0.5f));
        return std::max(at(x, r), at(x, r + 1));
    }
};

// Compares the pixels with the engraving's geometry: first the five lines of each staff that fits
// in the window, then the noteheads.
void check(const Page& page) {
    const theme::Theme theme =
        page.dark ? theme::Theme::dark_preset() : theme::Theme::light_preset();
    const Contrast c{page, theme.background, theme.text};
    const auto& staff = *page.staff;
    const float s = staff.space;
    int lines_checked = 0;
    int heads_checked = 0;
    for (const auto& system : staff.systems) {
        const float right = system.bars.empty() ? system.right : system.bars.back().right;
        for (uint8_t k = 0; k < staff.staves; ++k) {
            // A staff is four spaces high and staff_gap separates it from the next. With a space
            // of 10 and a gap of 60, the second staff starts 100 below the first.
            const float top = system.top + system.head + k * (system.staff_gap + 4.0f * s);
            // Leaves out a staff that the window's bottom cuts off, with one space more for the
            // row sampled under its lowest line.
            if (top + 4.0f * s + s >= WINDOW_H) {
                continue;
            }
            for (int i = 0; i < 5; ++i) {
                const float y = top + static_cast<float>(i) * s;
                int on = 0;
                int off = 0;
                int n = 0;
                for (int x = 46; x < static_cast<int>(std::min(right, float(WINDOW_W))) - 2; ++x) {
                    ++n;
                    // The threshold is half the 40 % contrast that staff lines are drawn in.
                    on += c.around_row(x, y) > 0.2f ? 1 : 0;
                    off += c.around_row(x, y + s / 2.0f) > 0.2f ? 1 : 0;
                }
                // Keeps the division below from dividing by zero. A failure leaves check() for
                // this page only; the test goes on with the next.
                ASSERT_GT(n, 0);
                const float on_share = static_cast<float>(on) / static_cast<float>(n);
                const float off_share = static_cast<float>(off) / static_cast<float>(n);
                EXPECT_GE(on_share, 0.8f) << page.name << " line at " << y;
                // Relative, because heads, stems and beams also put ink between the lines: if 0.95
                // of a line shows, the row beside it must stay under 0.65.
                EXPECT_LT(off_share, on_share - 0.3f) << page.name << " half a space under " << y;
                ++lines_checked;
            }
        }
    }
    for (const auto& note : staff.engraving.notes) {
        if (note.y + s >= WINDOW_H || note.head_x + s >= WINDOW_W) {
            continue;
        }
        // Some pixel of the head in at least 60 % of the text's contrast: staff and ledger
        // lines (40 %) do not reach it.
        const int r = static_cast<int>(std::ceil(0.55f * s));
        float most = 0.0f;
        for (int dy = -r; dy <= r; ++dy) {
            for (int dx = -r; dx <= r; ++dx) {
                // Searches a disc, not the whole square, so that ink beyond the corners is not
                // taken for the head. With a space of 10 the radius is ceil(5.5) = 6 pixels.
                if (dx * dx + dy * dy <= r * r) {
                    most = std::max(most, c.at(static_cast<int>(note.head_x) + dx,
                                               static_cast<int>(note.y) + dy));
                }
            }
        }
        EXPECT_GT(most, 0.6f) << page.name << " note " << note.note;
        const bool open = (note.glyph_kind & 0xFFu) != 0;
        // Only a filled head must have ink in its middle; an open one has its hole there.
        if (!open) {
            EXPECT_GT(c.at(static_cast<int>(std::lround(note.head_x)),
                           static_cast<int>(std::floor(note.y))),
                      0.6f)
                << page.name << " black head " << note.note;
        }
        ++heads_checked;
    }
    // Lines and heads outside the window are skipped, so a page with nothing left to check would
    // otherwise pass.
    EXPECT_GT(lines_checked, 0) << page.name;
    EXPECT_GT(heads_checked, 0) << page.name;
}

TEST(StaffPaintProbe, CorpusPagesShowTheirStavesAndNotes) {
    ASSERT_TRUE(drivers_pinned);
    std::vector<Page> all = pages();
    for (Page& p : all) {
        ASSERT_TRUE(load(p)) << p.error;
    }
    ShellOptions options;
    options.title = "staff pages";
    options.inner_size = {static_cast<float>(WINDOW_W), static_cast<float>(WINDOW_H)};
    // A fixed size keeps the framebuffer at the dimensions on_rendered() insists on.
    options.resizable = false;
    std::vector<Page>* target = &all;
    const auto result = run_shell(
        options, [target](Context& ctx) -> std::expected<std::unique_ptr<ShellApp>, std::string> {
            // Installed in the creator, before the first frame needs a glyph.
            fonts::install_ui_fonts(ctx);
            fonts::install_music_font(ctx);
            return std::make_unique<ProbeApp>(*target);
        });
    ASSERT_TRUE(result.has_value()) << result.error().message();
    for (const Page& p : all) {
        ASSERT_TRUE(p.error.empty()) << p.name << ": " << p.error;
        ASSERT_FALSE(p.rgba.empty()) << p.name << " was never read back";
        // Saved before it is checked, so that a page that fails can still be looked at.
        save(p);
        check(p);
    }
}

} // namespace
