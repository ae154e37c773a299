/*
 * Renders the progress content into a fixed area and checks the shapes it paints, the texts it
 * chooses and the repaints it asks for. The helper frame runs one frame of busy::show and sorts
 * the painted shapes into a Painted, whose order the tests rely on: track first, then glow, fill
 * and sheen where present. Tests of movement call frame repeatedly on one TestUi with its clock
 * advanced in between, since the animation continues from the earlier frame. The wording of the
 * value text is tested without painting.
 */
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "kestro_core/components/button/busy.hpp"
#include "kestro_core/i18n/language.hpp"
#include "kestro_core/theme/color.hpp"
#include "kestro_core/toolkit/test_ui.hpp"

namespace busy_test {

using namespace kestro_core;
using namespace kestro_core::toolkit;
using components::ProgressSpec;
namespace busy = kestro_core::components::busy;

namespace {

// From x = 10 to 310, so 300 px wide; the expected widths below are fractions of that. Starting
// away from the origin exposes positions that forget the offset.
const Rect AREA{{10.0f, 20.0f}, {310.0f, 200.0f}};
const Id BAR_ID = Id::root("reading-progress");

// Keeps paint order within each list, so an index identifies a layer. Texts are listed apart from
// rectangles, and their order relative to each other is lost.
struct Painted {
    std::vector<RectShape> rects;
    // Same entries and indexes as rects, with the clip rectangle kept alongside.
    std::vector<ClippedShape> clipped_rects;
    std::vector<TextShape> texts;
};

// One frame of the content in a 300 px wide area; what it painted.
Painted frame(TestUi& t, const ProgressSpec& spec, float fill, const theme::Theme& th,
              bool enabled = true) {
    Painted out;
    t.run([&](Ui& ui) {
        // Disabling is done on the child Ui and not through the spec, so the content has to pick
        // it up from its surroundings.
        Ui area = ui.new_child(
            UiBuilder().with_id_salt("progress").with_max_rect(AREA).with_disabled(!enabled));
        busy::show(area, spec, {BAR_ID, fill, th});
    });
    // Other kinds of shape are skipped, so the counts in the tests cover rectangles and texts
    // only.
    for (const ClippedShape& cs : t.shapes()) {
        if (const auto* r = std::get_if<RectShape>(&cs.shape)) {
            out.rects.push_back(*r);
            out.clipped_rects.push_back(cs);
        } else if (const auto* s = std::get_if<TextShape>(&cs.shape)) {
            out.texts.push_back(*s);
        }
    }
    return out;
}

// Sets neither label nor value text; tests that need a row above the bar add them to the result.
ProgressSpec bar_only(float progress, float height = 6.0f) {
    ProgressSpec spec;
    spec.progress = progress;
    spec.bar_height = height;
    return spec;
}

} // namespace

TEST(Busy, PercentageAndValueTexts) {
    using i18n::Language;
    struct Case {
        std::string name;
        Language language;
        bool busy;
        std::optional<std::string> given;
        // Empty means that no value text is shown at all, which differs from an empty string.
        std::optional<std::string> expected;
    };
    // German, French, Spanish and Russian put a no-break space before the sign. A given value text
    // replaces the percentage even though show_percentage is on, and a busy spec yields no text.
    const Case cases[] = {
        {"en", Language::English, false, std::nullopt, "42%"},
        {"pt", Language::Portuguese, false, std::nullopt, "42%"},
        {"de", Language::German, false, std::nullopt, "42\u00A0%"},
        {"fr", Language::French, false, std::nullopt, "42\u00A0%"},
        {"es", Language::Spanish, false, std::nullopt, "42\u00A0%"},
        {"ru", Language::Russian, false, std::nullopt, "42\u00A0%"},
        {"none stored", Language::None, false, std::nullopt, "42%"},
        {"value text wins", Language::German, false, "3 of 7", "3 of 7"},
        {"busy", Language::English, true, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        TestUi t;
        // For None the setter is not called, so this case covers a context in which no language
        // was ever stored.
        if (c.language != Language::None) {
            i18n::set_active_language(t.ctx(), c.language);
        }
        ProgressSpec spec = bar_only(0.42f);
        spec.show_percentage = true;
        spec.busy = c.busy;
        spec.value_text = c.given;
        EXPECT_EQ(busy::value_text(t.ctx(), spec), c.expected) << c.name;
    }
    TestUi t;
    // 0.125 is exact in binary, so this is a true tie at 12.5 %. Truncating or rounding to even
    // would give 12%.
    ProgressSpec halves = bar_only(0.125f);
    halves.show_percentage = true;
    EXPECT_EQ(busy::value_text(t.ctx(), halves), "13%");
    halves.show_percentage = false;
    EXPECT_EQ(busy::value_text(t.ctx(), halves), std::nullopt);
}

TEST(Busy, TheRowSitsAboveTheBarAndALongLabelIsCutBeforeTheValue) {
    TestUi t;
    const theme::Theme th = theme::Theme::dark_preset();
    ProgressSpec spec = bar_only(0.42f);
    spec.show_percentage = true;
    // Far too wide for the 300 px row, which forces the label to be cut.
    spec.label = std::string(200, 'w');
    Painted p = frame(t, spec, 0.42f, th);
    ASSERT_EQ(p.texts.size(), 2u);
    // The value is painted before the label, so it comes first here.
    const TextShape& value = p.texts[0];
    const TextShape& label = p.texts[1];
    EXPECT_EQ(value.galley->text, "42%");
    // The value ends flush with the right edge of the area, whatever its width.
    EXPECT_FLOAT_EQ(value.pos.x + value.galley->rect.width(), AREA.max.x);
    EXPECT_EQ(value.galley->formats.at(0).font, FontId::monospace(11.5f));
    EXPECT_TRUE(label.galley->elided);
    EXPECT_EQ(label.galley->rows.size(), 1u);
    // At least 8 px must stay free between label and value; the extra 0.01 only absorbs float
    // rounding.
    EXPECT_LE(label.pos.x + label.galley->rect.width(), value.pos.x - 8.0f + 0.01f);
    // The track comes 16 + 5 px below the top.
    EXPECT_EQ(p.rects.at(0).rect.min.y, AREA.min.y + 21.0f);

    // Without a label or value there is no row: the bar comes first.
    p = frame(t, bar_only(0.5f), 0.5f, th);
    EXPECT_TRUE(p.texts.empty());
    EXPECT_EQ(p.rects.at(0).rect.min.y, AREA.min.y);

    // A narrow row still gives the label 16 px.
    TestUi narrow;
    ProgressSpec tight = spec;
    // Sixty digits use up the row, so the label's width comes from its lower limit and not from
    // the space left over.
    tight.value_text = std::string(60, '9');
    p = frame(narrow, tight, 0.42f, th);
    ASSERT_EQ(p.texts.size(), 2u);
    EXPECT_TRUE(p.texts[1].galley->elided);
    EXPECT_GT(p.texts[1].galley->rect.width(), 0.0f);
    EXPECT_LE(p.texts[1].galley->rect.width(), 16.0f + 0.01f);
}

TEST(Busy, TrackFillAndGlow) {
    struct Case {
        std::string name;
        bool dark;
        float height;
        float fill;
        std::optional<float> fill_width; // none: no fill
        bool glow;
    };
    // At 300 px, 0.5 gives 150 px. 0.002 gives only 0.6 px and is widened to the bar's height of 6
    // px, while 0.001 gives 0.3 px and is dropped. The same half fill has a glow at 6 px height
    // but none at 4 px.
    const Case cases[] = {
        {"half, dark", true, 6.0f, 0.5f, 150.0f, true},
        {"tiny fill keeps a round cap", false, 6.0f, 0.002f, 6.0f, true},
        {"0.3 px paints nothing", true, 6.0f, 0.001f, std::nullopt, false},
        {"thin bar has no glow", true, 4.0f, 0.5f, 150.0f, false},
    };
    for (const Case& c : cases) {
        TestUi t;
        const theme::Theme th = c.dark ? theme::Theme::dark_preset() : theme::Theme::light_preset();
        theme::Theme still = th;
        still.reduced_motion = true; // no sheen here
        const Painted p = frame(t, bar_only(c.fill, c.height), c.fill, still);
        // Half the height makes the ends round: 3 for the 6 px bar, 2 for the 4 px one.
        const uint8_t r = static_cast<uint8_t>(std::round(c.height / 2.0f));
        ASSERT_GE(p.rects.size(), 1u) << c.name;
        const RectShape& track = p.rects[0];
        EXPECT_EQ(track.rect, Rect::from_min_size(AREA.min, {300.0f, c.height})) << c.name;
        EXPECT_EQ(track.rounding, CornerRadius::same(r)) << c.name;
        EXPECT_EQ(track.fill, theme::mix(th.surface, th.border, c.dark ? 0.42f : 0.48f)) << c.name;
        // Only the track may exist in this case, so the loop moves on before the fill is looked
        // up.
        if (!c.fill_width) {
            EXPECT_EQ(p.rects.size(), 1u) << c.name;
            continue;
        }
        // The glow is painted beneath the fill, so the fill is the last rectangle with or without
        // it.
        ASSERT_EQ(p.rects.size(), c.glow ? 3u : 2u) << c.name;
        const RectShape& fill = p.rects.back();
        EXPECT_FLOAT_EQ(fill.rect.width(), *c.fill_width) << c.name;
        EXPECT_EQ(fill.fill, th.accent) << c.name;
        EXPECT_EQ(fill.rounding, CornerRadius::same(r)) << c.name;
        if (c.glow) {
            const RectShape& glow = p.rects[1];
            EXPECT_EQ(glow.rect, fill.rect.expand(1.5f)) << c.name;
            EXPECT_EQ(glow.rounding, CornerRadius::same(5)) << c.name;
            EXPECT_EQ(glow.fill, busy::linear_multiply(th.accent, 0.18f)) << c.name;
        }
    }
    // 18 % of an opaque colour: alpha 46, channels through the linear scale.
    EXPECT_EQ(busy::linear_multiply(Color32::from_rgb(255, 255, 255), 0.18f),
              Color32::from_rgba_premultiplied(118, 118, 118, 46));
}

TEST(Busy, TheBusySegmentMovesUnlessStillAndRepaintsOnlyWhileMoving) {
    const theme::Theme th = theme::Theme::dark_preset();
    ProgressSpec spec = bar_only(0.0f);
    spec.busy = true;
    spec.label = "Preparing";
    TestUi t;
    // Phase 0: the segment spans 0..0, nothing but the track.
    Painted p = frame(t, spec, 0.0f, th);
    EXPECT_EQ(p.rects.size(), 1u);
    // The next frame must be requested even while the segment has no width, or the movement would
    // never begin.
    EXPECT_TRUE(t.next_repaint_in().has_value());
    t.advance_time(0.6); // phase 0.5
    p = frame(t, spec, 0.0f, th);
    const Rect moving = p.rects.back().rect;
    // Halfway through the 1.2 s cycle the segment covers 35 % to 65 % of the track, 90 px wide.
    EXPECT_NEAR(moving.min.x, AREA.min.x + 0.35f * 300.0f, 0.01f);
    EXPECT_NEAR(moving.max.x, AREA.min.x + 0.65f * 300.0f, 0.01f);

    struct Still {
        std::string name;
        bool reduced_motion;
        bool enabled;
    };
    // Without movement the segment rests where a moving one is at phase 0.5: 0.35 * 300 = 105 px
    // in. The second frame, 0.3 s later, would show it elsewhere if the cycle were still running.
    for (const Still& s : {Still{"reduced motion", true, true}, Still{"disabled", false, false}}) {
        TestUi u;
        theme::Theme quiet = th;
        quiet.reduced_motion = s.reduced_motion;
        frame(u, spec, 0.0f, quiet, s.enabled);
        u.advance_time(0.3);
        p = frame(u, spec, 0.0f, quiet, s.enabled);
        EXPECT_NEAR(p.rects.back().rect.min.x, AREA.min.x + 105.0f, 0.01f) << s.name;
        EXPECT_NEAR(p.rects.back().rect.width(), 90.0f, 0.01f) << s.name;
        EXPECT_FALSE(u.next_repaint_in().has_value()) << s.name;
    }
    // While busy the bar reports no value; a determinate one its rounded percentage.
    TestUi a;
    spec.busy = false;
    spec.progress = 0.125f;
    frame(a, spec, 0.125f, th);
    // Without this flag the loop would pass even if no progress indicator had been reported.
    bool found = false;
    for (const AccessNode& n : a.ctx().accessibility_nodes()) {
        if (n.info.type == WidgetType::ProgressIndicator) {
            found = true;
            EXPECT_EQ(n.info.value, 13.0);
        }
    }
    EXPECT_TRUE(found);
}

TEST(Busy, TheSheenTravelsOnlyAlongAPartlyFilledBar) {
    struct Case {
        std::string name;
        bool dark;
        float fill;
        bool sheen;
    };
    // The sheen needs a fill of at least 15 px that is not practically full: 14 px and 0.995 go
    // without, 15 px has one.
    const Case cases[] = {
        {"dark half", true, 0.5f, true},        {"light half", false, 0.5f, true},
        {"full", true, 0.995f, false},          {"below 1 %", true, 0.009f, false},
        {"14 px", true, 14.0f / 300.0f, false}, {"15 px", true, 15.0f / 300.0f, true}};
    for (const Case& c : cases) {
        TestUi t;
        const theme::Theme th = c.dark ? theme::Theme::dark_preset() : theme::Theme::light_preset();
        // This frame starts the sheen's cycle, so half its 1.35 s period later the phase is 0.5.
        // Its shapes are not needed.
        frame(t, bar_only(c.fill), c.fill, th);
        t.advance_time(1.35 / 2.0);
        const Painted p = frame(t, bar_only(c.fill), c.fill, th);
        // Track, glow, fill, then the sheen and its head.
        ASSERT_EQ(p.rects.size(), c.sheen ? 5u : 3u) << c.name;
        if (!c.sheen) {
            continue;
        }
        const Rect fill = p.rects[2].rect;
        const float f = fill.width();
        // The sheen is 34 % of the fill wide, kept between 16 and 72 px: 51 px for a 150 px fill,
        // but 16 px for a 15 px fill, where 34 % would be about 5 px.
        const float y = std::min(std::max(0.34f * f, 16.0f), 72.0f);
        const uint8_t alpha = c.dark ? 64 : 96;
        // The path runs from just left of the fill to its right end, f + y in all. For 150 px at
        // phase 0.5 that is -51 + 201 * 0.5 = 49.5 px, which centres the sheen on the fill.
        EXPECT_NEAR(p.rects[3].rect.min.x, fill.min.x - y + (f + y) * 0.5f, 0.01f) << c.name;
        EXPECT_FLOAT_EQ(p.rects[3].rect.width(), y) << c.name;
        EXPECT_EQ(p.rects[3].fill, Color32::from_rgba_premultiplied(alpha, alpha, alpha, alpha));
        // The sheen begins and ends its path outside the fill, so without this clip it would be
        // painted over the empty track and beyond the bar.
        EXPECT_EQ(p.clipped_rects[3].clip, fill) << c.name;
        // The head does not travel with the sheen: it covers the last 4 px of the fill, with the
        // same colour in both themes.
        EXPECT_EQ(p.rects[4].rect,
                  Rect::from_min_size({fill.max.x - 4.0f, fill.min.y}, {4.0f, fill.height()}))
            << c.name;
        EXPECT_EQ(p.rects[4].fill, Color32::from_rgba_premultiplied(90, 90, 90, 90));
    }
}

} // namespace busy_test
