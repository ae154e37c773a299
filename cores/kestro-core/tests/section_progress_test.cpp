/*
 * Checks section headers, disclosure sections, the icon and label row and progress bars by drawing
 * them in a TestUi and reading back shapes, responses and accessibility nodes. Most tests go
 * through frame, which lays one component out over AREA, and then sort the painted shapes with
 * painted or fill_width. State such as an open section or a running fill lives on in the TestUi
 * between frames. Timed tests depend on the order of calls: show the new state, advance the clock,
 * show again, then read.
 */
#include <cmath>
#include <filesystem>
#include <numbers>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "kestro_core/components/progress.hpp"
#include "kestro_core/components/section.hpp"
#include "kestro_core/i18n/language.hpp"
#include "kestro_core/theme/color.hpp"
#include "kestro_core/theme/theme.hpp"
#include "kestro_core/toolkit/test_ui.hpp"

namespace section_progress_test {

using namespace kestro_core;
using namespace kestro_core::toolkit;
using components::ProgressSpec;

namespace {

// 300 points wide and away from the origin, so a component that ignored its offset would fail the
// position checks. A full progress bar is 300 wide and a half one 150.
const Rect AREA{{10.0f, 20.0f}, {310.0f, 300.0f}};

// Each list keeps the paint order, which is why tests can address the eyebrow, title and secondary
// line as texts[0], texts[1] and texts[2].
struct Painted {
    std::vector<RectShape> rects;
    std::vector<TextShape> texts;
    std::vector<LineSegmentShape> lines;
};

Painted painted(const TestUi& t) {
    Painted out;
    for (const ClippedShape& cs : t.shapes()) {
        // Shapes of other kinds, such as the PathShape of an icon or chevron, are dropped here;
        // tests that need them walk t.shapes() themselves.
        if (const auto* r = std::get_if<RectShape>(&cs.shape)) {
            out.rects.push_back(*r);
        } else if (const auto* s = std::get_if<TextShape>(&cs.shape)) {
            out.texts.push_back(*s);
        } else if (const auto* l = std::get_if<LineSegmentShape>(&cs.shape)) {
            out.lines.push_back(*l);
        }
    }
    return out;
}

// The colour a text ends up with: an override wins over the galley's first format, and an override
// with zero alpha counts as not set.
Color32 text_colour(const TextShape& s) {
    return s.override_color.a != 0 ? s.override_color : s.galley->formats.at(0).color;
}

// One frame of `add` in the area.
template <class F> void frame(TestUi& t, F&& add) {
    // The salt is the same in each frame, so the child keeps its id, and whatever a component
    // stores under that id carries over to the next call.
    t.run([&](Ui& ui) {
        Ui a = ui.new_child(UiBuilder().with_id_salt("pane").with_max_rect(AREA));
        add(a);
    });
}

} // namespace

TEST(SectionHeader, ProminentAndNormalBodies) {
    const theme::Theme th = theme::Theme::dark_preset();
    for (const bool prominent : {true, false}) {
        SCOPED_TRACE(prominent ? "prominent" : "normal");
        TestUi t;
        theme::install(th, t.ctx());
        section::SectionHeader h;
        // Upper-casing turns ß into SS, so 6 letters become 7; a conversion that maps one
        // character to one character would fail here.
        h.eyebrow = "straße";
        h.title = "Pages";
        h.secondary = "12 pages";
        // Set in both rounds: the prominent header has to ignore it, which the title's x and the
        // path count below confirm.
        h.icon = icons::Icon::Folder;
        h.prominent = prominent;
        frame(t, [&](Ui& ui) { section::show_header(ui, h); });
        const Painted p = painted(t);
        ASSERT_EQ(p.texts.size(), 3u);
        EXPECT_EQ(p.texts[0].galley->text, "STRASSE");
        EXPECT_FLOAT_EQ(p.texts[0].galley->formats[0].font.size, 10.5f);
        EXPECT_EQ(text_colour(p.texts[0]), prominent ? th.muted_text : th.accent_strong);
        EXPECT_EQ(p.texts[1].galley->text, "Pages");
        EXPECT_FLOAT_EQ(p.texts[1].galley->formats[0].font.size, prominent ? 22.0f : 15.5f);
        EXPECT_EQ(text_colour(p.texts[1]), th.text);
        EXPECT_FLOAT_EQ(p.texts[2].galley->formats[0].font.size, 12.5f);
        EXPECT_EQ(text_colour(p.texts[2]), th.muted_text);
        // Spacing: 4 prominent, 2 otherwise (the secondary line follows the title row).
        const float title_bottom = p.texts[1].pos.y + p.texts[1].galley->size().y;
        // The lower bound is the spacing itself and the upper one leaves room for what the layout
        // adds: 4 to just under 8 passes for the prominent header, 2 to just under 4 for the
        // normal one.
        EXPECT_GE(p.texts[2].pos.y - title_bottom, prominent ? 4.0f : 2.0f);
        EXPECT_LT(p.texts[2].pos.y - title_bottom, prominent ? 8.0f : 4.0f);
        if (prominent) {
            EXPECT_FLOAT_EQ(p.texts[1].pos.x, AREA.min.x); // no icon
        } else {
            // The title follows the 14 px icon slot and 2 px (plus the row's item spacing).
            EXPECT_GE(p.texts[1].pos.x, AREA.min.x + 16.0f);
        }
        // The icon is drawn only in the normal header.
        std::size_t icon_shapes = 0;
        for (const ClippedShape& cs : t.shapes()) {
            icon_shapes += std::holds_alternative<PathShape>(cs.shape) ? 1 : 0;
        }
        EXPECT_EQ(icon_shapes > 0, !prominent);
    }
}

TEST(SectionHeader, TitleAloneAndDivider) {
    const theme::Theme th = theme::Theme::light_preset();
    TestUi t;
    theme::install(th, t.ctx());
    section::SectionHeader h;
    h.title = "Voices";
    Response r;
    frame(t, [&](Ui& ui) { r = section::show_header(ui, h); });
    Painted p = painted(t);
    ASSERT_EQ(p.texts.size(), 1u);
    EXPECT_TRUE(p.lines.empty());
    // Kept from the frame without a divider, so that the difference in the next frame is what the
    // divider alone adds.
    const float title_only = r.rect.height();

    h.divider = true;
    frame(t, [&](Ui& ui) { r = section::show_header(ui, h); });
    p = painted(t);
    ASSERT_EQ(p.lines.size(), 1u);
    EXPECT_EQ(p.lines[0].stroke, (Stroke{1.0f, th.border}));
    EXPECT_FLOAT_EQ(p.lines[0].a.x, AREA.min.x);
    EXPECT_FLOAT_EQ(p.lines[0].b.x, AREA.max.x);
    // 6 px of space and the 1 px strip (the line across its middle) after the title.
    EXPECT_GE(r.rect.height() - title_only, 7.0f);
    // Up to 4 px of item spacing may come on top, so the divider may add 7 to 11 px in all.
    EXPECT_LE(r.rect.height() - title_only, 7.0f + 2.0f * 2.0f);
    // The strip is the last pixel row of the header: if the header ended at y = 60, the line would
    // lie at 59.5.
    EXPECT_NEAR(p.lines[0].a.y, r.rect.max.y - 0.5f, 0.01f);
}

TEST(Disclosure, ChevronTurnsWithOpenness) {
    const Vec2 c{100.0f, 50.0f};
    // Turns the closed chevron's three points by `angle` and moves them to c. The caller states
    // the angle, so the step from openness to angle is checked as well as the rotation.
    const auto expect = [&](float openness, float angle) {
        const auto pts = disclosure::chevron_points(c, openness);
        const std::array<Vec2, 3> base{Vec2{-2.0f, -4.0f}, Vec2{2.2f, 0.0f}, Vec2{-2.0f, 4.0f}};
        for (std::size_t i = 0; i < 3; ++i) {
            const float x = base[i].x * std::cos(angle) - base[i].y * std::sin(angle);
            const float y = base[i].x * std::sin(angle) + base[i].y * std::cos(angle);
            EXPECT_NEAR(pts[i].x, c.x + x, 1e-5f) << openness;
            EXPECT_NEAR(pts[i].y, c.y + y, 1e-5f) << openness;
        }
    };
    expect(0.0f, 0.0f);
    expect(0.5f, std::numbers::pi_v<float> / 4.0f);
    expect(1.0f, std::numbers::pi_v<float> / 2.0f);
    // Openness above 1 is held at 1: 1.7 gives the same quarter turn and not 153 degrees.
    expect(1.7f, std::numbers::pi_v<float> / 2.0f);
    // Open: the tip points down.
    const auto down = disclosure::chevron_points(c, 1.0f);
    // A quarter turn takes the tip from (2.2, 0) to (0, 2.2). As y grows downwards, it lands at
    // (100, 52.2), below the centre.
    EXPECT_NEAR(down[1].x, c.x, 1e-5f);
    EXPECT_NEAR(down[1].y, c.y + 2.2f, 1e-5f);

    TestUi t;
    frame(t, [&](Ui& ui) { disclosure::paint_chevron(ui.painter(), c, 0.5f, Color32::white()); });
    const auto shapes = t.shapes();
    ASSERT_EQ(shapes.size(), 1u);
    const auto* path = std::get_if<PathShape>(&shapes[0].shape);
    ASSERT_NE(path, nullptr);
    // The path is two strokes meeting at the tip; closing it would add a third side and make a
    // triangle.
    EXPECT_FALSE(path->closed);
    EXPECT_EQ(path->stroke, (Stroke{1.5f, Color32::white()}));
}

TEST(Disclosure, HeaderTogglesTheBodyKeptByCallerOrMemory) {
    TestUi t;
    bool open = false;
    int bodies = 0;
    const auto frame = [&] {
        t.run([&](Ui& root) {
            Ui area = root.new_child(UiBuilder().with_max_rect(AREA));
            disclosure::show(area, Id::root("checks"), "Checks", icons::Icon::None, false, open,
                             [&](Ui&) { ++bodies; });
            // The last flag is only the starting state. It is passed as true in each frame, yet
            // once a click has closed the section the kept state wins over it.
            disclosure::show_kept(area, Id::root("kept"), "Kept", icons::Icon::None, true, true,
                                  [&](Ui&) { ++bodies; });
        });
    };
    frame();
    // The kept section is open by default; the caller's is closed.
    EXPECT_EQ(bodies, 1);
    // A header click toggles the caller's flag.
    t.click({AREA.min.x + 40.0f, AREA.min.y + disclosure::HEADER_HEIGHT / 2.0f});
    // Two frames let the click take effect before the counter is reset, so the count that follows
    // covers one settled frame.
    frame();
    frame();
    EXPECT_TRUE(open);
    bodies = 0;
    frame();
    EXPECT_EQ(bodies, 2);
    // The kept one closes and stays closed.
    std::optional<Rect> kept;
    // Where this header lies depends on the space the first section takes above it, so it is found
    // by its label and not by a computed position.
    for (const auto& n : t.ctx().accessibility_nodes()) {
        if (n.info.label && *n.info.label == "Kept") {
            kept = n.rect;
        }
    }
    ASSERT_TRUE(kept);
    t.advance_time(1.0);
    t.click(kept->center());
    frame();
    frame();
    bodies = 0;
    frame();
    // Only the caller's section, still open from the first click, draws its body.
    EXPECT_EQ(bodies, 1);
}

TEST(Disclosure, AKeptOpenStateOutlivesTheRunInTheStateFile) {
    // The process id gives test processes running side by side their own directories. remove_all
    // clears anything left under the same id; otherwise the first run could start from a stored
    // closed state.
    const auto dir = std::filesystem::temp_directory_path() /
                     ("kestro-disclosure-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    const auto file = dir / "interface.txt";
    // One run: frames of a kept section; `click` toggles it once; returns whether its body
    // was drawn in the run's first frame.
    const auto run = [&](bool click) {
        TestUiOptions options;
        options.state_file = file;
        // A new TestUi for each run shares nothing with the last one but the state file, so an
        // open state that carries over must have come from there.
        TestUi t(options);
        int bodies = 0;
        const auto frame = [&] {
            bodies = 0;
            t.run([&](Ui& root) {
                Ui area = root.new_child(UiBuilder().with_max_rect(AREA));
                disclosure::show_kept(area, Id::root("details"), "Details", icons::Icon::None,
                                      false, true, [&](Ui&) { ++bodies; });
            });
        };
        frame();
        // Read before the click, so a toggle shows only in the next run's result: the second run
        // returns true although it closes the section.
        const bool first_open = bodies == 1;
        if (click) {
            t.advance_time(1.0);
            t.click({AREA.min.x + 40.0f, AREA.min.y + disclosure::HEADER_HEIGHT / 2.0f});
            frame();
            frame();
        }
        // Ends this run before the next one opens the same file.
        t.shutdown();
        return first_open;
    };
    EXPECT_TRUE(run(false));  // open by default
    EXPECT_TRUE(run(true));   // closed by the user ...
    EXPECT_FALSE(run(false)); // ... and still closed at the next start
    EXPECT_FALSE(run(true));  // opened again ...
    EXPECT_TRUE(run(false));
    std::filesystem::remove_all(dir);
}

TEST(IconLabelRow, TileTextWidthAndHeight) {
    for (const bool dark : {true, false}) {
        const theme::Theme th = dark ? theme::Theme::dark_preset() : theme::Theme::light_preset();
        TestUi t;
        Response r;
        frame(t, [&](Ui& ui) {
            r = controls::icon_label_row(ui, th, icons::Icon::Folder, "Library", std::nullopt,
                                         200.0f);
        });
        Painted p = painted(t);
        ASSERT_GE(p.rects.size(), 1u);
        EXPECT_EQ(p.rects[0].rect.size(), (Vec2{24.0f, 24.0f}));
        EXPECT_EQ(p.rects[0].rounding, CornerRadius::same(6));
        EXPECT_EQ(p.rects[0].fill, dark ? theme::mix(th.raised, th.accent, 0.12f)
                                        : theme::mix(th.background, th.accent, 0.08f));
        EXPECT_FLOAT_EQ(r.rect.height(), 26.0f);
        ASSERT_EQ(p.texts.size(), 1u);
        // 10 for the area's left edge, 24 for the tile and 10 for the gap put the text at x = 44.
        EXPECT_FLOAT_EQ(p.texts[0].pos.x, AREA.min.x + 24.0f + 10.0f);
        EXPECT_FLOAT_EQ(p.texts[0].galley->formats[0].font.size, 13.0f);
    }
    // A 20-wide row still gives the text 40; without an icon the text starts at the left
    // edge and the row is as low as its text.
    const theme::Theme th = theme::Theme::dark_preset();
    TestUi t;
    Response r;
    frame(t, [&](Ui& ui) {
        r = controls::icon_label_row(ui, th, icons::Icon::None, "a b c d e f g h i j", "detail",
                                     20.0f);
    });
    Painted p = painted(t);
    ASSERT_EQ(p.texts.size(), 2u);
    EXPECT_FLOAT_EQ(p.texts[0].pos.x, AREA.min.x);
    EXPECT_TRUE(p.rects.empty());
    // Wrapped at 40, not at the row's 20: several words share a row.
    EXPECT_GT(p.texts[0].galley->rows.size(), 1u);
    // The label is ten one-letter words: one row would mean no wrapping, and ten rows a break
    // after each word.
    EXPECT_LT(p.texts[0].galley->rows.size(), 10u);
    EXPECT_GT(p.texts[0].galley->size().x, 20.0f);
    EXPECT_LT(p.texts[0].galley->size().x, 50.0f);
    EXPECT_EQ(text_colour(p.texts[1]), th.muted_text);
    EXPECT_FLOAT_EQ(p.texts[1].galley->formats[0].font.size, 11.0f);
    // Measured from the label's top to the detail's bottom, with the gap between them, so the row
    // may add no padding of its own.
    const float text_height = p.texts[1].pos.y + p.texts[1].galley->size().y - p.texts[0].pos.y;
    EXPECT_NEAR(r.rect.height(), text_height, 0.01f);
}

namespace {

// The fill rectangle's width (none when nothing is filled), from the accent fill.
std::optional<float> fill_width(const TestUi& t, Color32 accent, float bar_top) {
    std::optional<float> out;
    for (const ClippedShape& cs : t.shapes()) {
        // The track has another fill, so it does not match. The top is compared exactly, so
        // bar_top must be the y the bar was laid out at; if several rectangles match, the last one
        // painted counts.
        if (const auto* r = std::get_if<RectShape>(&cs.shape);
            r && r->fill == accent && r->rect.min.y == bar_top) {
            out = r->rect.width();
        }
    }
    return out;
}

} // namespace

TEST(Progress, FillRunsLinearlyAndJumpsUnderReducedMotion) {
    for (const bool reduced : {false, true}) {
        TestUi t;
        theme::Theme th = theme::Theme::dark_preset();
        th.reduced_motion = reduced;
        theme::install(th, t.ctx());
        ProgressSpec spec;
        spec.id_salt = "reading";
        const auto show = [&] { frame(t, [&](Ui& ui) { progress::show(ui, spec); }); };
        show();
        // At zero progress no accent rectangle is painted at all, not even one of zero width.
        EXPECT_EQ(fill_width(t, th.accent, AREA.min.y), std::nullopt);
        spec.progress = 1.0f;
        // The run starts in the frame that first sees the new target, so this frame must come
        // before the clock moves.
        show();
        t.advance_time(0.07);
        show();
        const std::optional<float> half = fill_width(t, th.accent, AREA.min.y);
        ASSERT_TRUE(half.has_value());
        // Being at 150 of 300 after 0.07 s puts the whole linear run at 0.14 s. With reduced
        // motion the bar is already full.
        EXPECT_NEAR(*half, reduced ? 300.0f : 150.0f, 1.0f);
        t.advance_time(0.1);
        show();
        // 0.17 s have now passed, more than the run takes, so the fill has to stop at 300 and not
        // overshoot.
        EXPECT_NEAR(fill_width(t, th.accent, AREA.min.y).value_or(0.0f), 300.0f, 1e-3f);
    }
}

TEST(Progress, ABusyPhaseKeepsTheLastFillAndBarsAreIndependent) {
    TestUi t;
    const theme::Theme th = theme::Theme::dark_preset();
    theme::install(th, t.ctx());
    t.ctx().set_accessibility_active(true);
    ProgressSpec a;
    a.id_salt = "a";
    a.progress = 0.5f;
    ProgressSpec b;
    b.id_salt = "b";
    b.progress = 0.0f;
    float a_top = 0.0f;
    Response a_bar;
    const auto show = [&] {
        frame(t, [&](Ui& ui) {
            a_bar = progress::show(ui, a);
            a_top = a_bar.rect.min.y;
            progress::show(ui, b);
        });
    };
    show();
    // A bar starts at the progress it is first given: 0.5 fills 150 in the first frame, with no
    // run up from 0.
    EXPECT_NEAR(fill_width(t, th.accent, a_top).value_or(0.0f), 150.0f, 1e-3f);
    // Busy for a while, then determinate again: the run starts from the last fill.
    a.busy = true;
    show();
    t.advance_time(2.0);
    show();
    a.busy = false;
    a.progress = 1.0f;
    b.progress = 1.0f;
    show();
    t.advance_time(0.07);
    show();
    // 225 is half way from 150 to 300. A run that began again at 0 would be at 150 here, and a
    // jump would be at 300.
    EXPECT_NEAR(fill_width(t, th.accent, a_top).value_or(0.0f), 225.0f, 1.5f);
    // The other bar runs on its own: from 0 it is at half.
    float b_fill = 0.0f;
    for (const ClippedShape& cs : t.shapes()) {
        // Bar b lies below a, so its fill is the accent rectangle whose top is more than a point
        // under a's.
        if (const auto* r = std::get_if<RectShape>(&cs.shape);
            r && r->fill == th.accent && r->rect.min.y > a_top + 1.0f) {
            b_fill = r->rect.width();
        }
    }
    EXPECT_NEAR(b_fill, 150.0f, 1.5f);

    // 0.125 reports 13.
    a.progress = 0.125f;
    // The clock stands still here, so the fill has barely begun to run back, while the reported
    // value is already that of the new progress.
    show();
    const AccessNode* node = t.ctx().accessibility_node(a_bar.id);
    ASSERT_NE(node, nullptr);
    // 0.125 is exact in binary, so 12.5 is a true tie that must round up; truncating or rounding
    // to even would give 12.
    EXPECT_EQ(node->info.value, std::optional<double>(13.0));
}

TEST(Progress, PercentageTextByLanguage) {
    using i18n::Language;
    // The no-break space keeps number and sign on one line. The texts are compared exactly, so an
    // ordinary space in its place would fail.
    const std::pair<Language, std::string> cases[] = {
        {Language::German, "50\u00A0%"},  {Language::French, "50\u00A0%"},
        {Language::Spanish, "50\u00A0%"}, {Language::Russian, "50\u00A0%"},
        {Language::Portuguese, "50%"},    {Language::English, "50%"},
    };
    for (const auto& [language, text] : cases) {
        TestUi t;
        i18n::set_active_language(t.ctx(), language);
        ProgressSpec spec;
        spec.progress = 0.5f;
        spec.show_percentage = true;
        frame(t, [&](Ui& ui) { progress::show(ui, spec); });
        const Painted p = painted(t);
        ASSERT_EQ(p.texts.size(), 1u);
        EXPECT_EQ(p.texts[0].galley->text, text);
    }
}

} // namespace section_progress_test
