#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "base_core/testing/alloc_counter.hpp"
#include "kestro_core/components/staff/engraving_cache.hpp"
#include "kestro_core/toolkit/test_ui.hpp"
#include "notation_core/layout.hpp"
#include "notation_core/testing/staff_fixtures.hpp"
#include "score_core/timeline/compile.hpp"

namespace staff_cache_test {

using namespace kestro_core::staff;
using namespace kestro_core::toolkit;
using namespace staff_fixtures;
using score_core::timeline::BarSpan;

namespace {

// The corpus's two-staff piano piece with its written bars.
struct Music {
    Score score = read_corpus(corpus_dir() / "piano_two_staff.musicxml");
    std::vector<BarSpan> bars = score_core::timeline::bar_spans(score, 480);

    notation_core::EngravingRequest request(float width = 900.0f, float zoom = 1.0f) const {
        notation_core::EngravingRequest r;
        r.bars = bars;
        r.ticks_per_quarter = 480;
        r.part = &score.parts.at(0);
        r.view_width = width;
        r.view_height = 400.0f;
        r.layout = 1;
        r.zoom = zoom;
        return r;
    }
};

// Looks the request up in one frame of `t` under the root area's Id.
EngravingLookup look_up(TestUi& t, const notation_core::EngravingRequest& request) {
    EngravingLookup out;
    t.run([&](Ui& ui) { out = engraving(ui, request); });
    return out;
}

} // namespace

TEST(StaffEngravingCache, ReusesRebuildsAndHandsBackThePreviousEngraving) {
    TestUi t;
    const Music m;
    ASSERT_FALSE(m.score.parts.empty());
    ASSERT_FALSE(m.bars.empty());

    // The same request twice: the same engraving, no previous.
    const auto first = look_up(t, m.request());
    ASSERT_NE(first.current, nullptr);
    EXPECT_EQ(first.previous, nullptr);
    EXPECT_EQ(first.current->space, 8.5f);
    const auto again = look_up(t, m.request());
    EXPECT_EQ(again.current, first.current);
    EXPECT_EQ(again.previous, nullptr);

    // A zoom step with the same music: a new engraving and the old one as previous; and back.
    const auto zoomed = look_up(t, m.request(900.0f, 1.25f));
    EXPECT_NE(zoomed.current, first.current);
    EXPECT_EQ(zoomed.current->space, 10.625f);
    EXPECT_EQ(zoomed.previous, first.current);
    const auto back = look_up(t, m.request(900.0f, 1.0f));
    EXPECT_EQ(back.current->space, 8.5f);
    EXPECT_EQ(back.previous, zoomed.current);
    EXPECT_EQ(back.current->systems, first.current->systems);
    EXPECT_EQ(back.current->engraving, first.current->engraving);

    // A resize alone: rebuilt, no previous.
    const auto resized = look_up(t, m.request(700.0f, 1.0f));
    EXPECT_NE(resized.current, back.current);
    EXPECT_EQ(resized.previous, nullptr);
    EXPECT_EQ(resized.current->view_width, 700.0f);

    // One field of one event changed, even with a zoom step in the same frame: no previous.
    Part edited = m.score.parts[0];
    edited.bars.back().events.back().duration += 1;
    notation_core::EngravingRequest changed = m.request(700.0f, 1.25f);
    changed.part = &edited;
    const auto after_edit = look_up(t, changed);
    EXPECT_NE(after_edit.current, resized.current);
    EXPECT_EQ(after_edit.previous, nullptr);
    EXPECT_EQ(after_edit.current->part, edited);
    // A bar's number text alone counts as well.
    std::vector<BarSpan> renumbered = m.bars;
    renumbered.back().number_text += "a";
    changed.bars = renumbered;
    const auto renamed = look_up(t, changed);
    EXPECT_NE(renamed.current, after_edit.current);
    EXPECT_EQ(renamed.previous, nullptr);
    EXPECT_EQ(renamed.current->bars, renumbered);

    // Another part: rebuilt from that part.
    Part other = m.score.parts[0];
    other.id = "P2";
    notation_core::EngravingRequest another = m.request(700.0f, 1.25f);
    another.bars = renumbered;
    another.part = &other;
    const auto switched = look_up(t, another);
    EXPECT_NE(switched.current, renamed.current);
    EXPECT_EQ(switched.current->part->id, "P2");
    // In zoom mode the view height plays no part.
    another.view_height = 900.0f;
    EXPECT_EQ(look_up(t, another).current, switched.current);

    // A width that is not a number never matches: rebuilt on every call.
    const auto nan = m.request(std::numeric_limits<float>::quiet_NaN());
    const auto n1 = look_up(t, nan);
    const auto n2 = look_up(t, nan);
    EXPECT_NE(n1.current, n2.current);
    EXPECT_EQ(n2.previous, nullptr);
}

TEST(StaffEngravingCache, BuildsWithoutPartWithoutBarsAndSizesTheContent) {
    TestUi t;
    const Music m;

    // A part index out of range: one staff, systems from the written bars alone.
    notation_core::EngravingRequest no_part = m.request();
    no_part.part = nullptr;
    const auto bare = look_up(t, no_part).current;
    EXPECT_EQ(bare->staves, 1);
    EXPECT_FALSE(bare->part.has_value());
    EXPECT_EQ(bare->systems,
              notation_core::layout::layout_systems(m.bars, 480, nullptr, 900.0f, 8.5f));
    EXPECT_TRUE(bare->engraving.notes.empty());
    EXPECT_EQ(bare->engraving.bar_time_maps.size(), m.bars.size());

    // The piano part has two staves; the content holds the last system's ink.
    for (const float zoom : {1.0f, 2.4f}) {
        const auto full = look_up(t, m.request(900.0f, zoom)).current;
        EXPECT_EQ(full->staves, 2);
        EXPECT_EQ(full->ticks_per_quarter, 480u);
        EXPECT_EQ(full->height_key, 0.0f);
        ASSERT_FALSE(full->systems.empty());
        const float scale = full->space / 8.5f;
        EXPECT_FLOAT_EQ(full->content_height, std::fmax(notation_core::system_ink_bottom(
                                                            *full, full->systems.size() - 1) +
                                                            8.0f * scale,
                                                        120.0f));
        float right = 0.0f;
        for (const auto& s : full->systems) {
            right = std::fmax(right, s.right);
        }
        EXPECT_EQ(full->content_width, std::fmax(900.0f, right));
    }
    // One short bar: the content is never lower than 120 px.
    const std::vector<BarSpan> one(m.bars.begin(), m.bars.begin() + 1);
    notation_core::EngravingRequest short_one = m.request(2000.0f);
    short_one.bars = one;
    short_one.part = nullptr;
    const auto small = look_up(t, short_one).current;
    ASSERT_EQ(small->systems.size(), 1u);
    EXPECT_LT(small->systems[0].bottom - 26.0f + 8.0f, 120.0f);
    EXPECT_EQ(small->content_height, 120.0f);
    EXPECT_EQ(small->content_width, 2000.0f);

    // No written bars: no systems, the view's width, 120 px high.
    notation_core::EngravingRequest empty = m.request(640.0f);
    empty.bars = {};
    const auto nothing = look_up(t, empty).current;
    EXPECT_TRUE(nothing->systems.empty());
    EXPECT_EQ(nothing->content_width, 640.0f);
    EXPECT_EQ(nothing->content_height, 120.0f);

    // A zoom that is not a positive number lays out at zoom 1.
    const auto odd = look_up(t, m.request(900.0f, -2.0f)).current;
    EXPECT_EQ(odd->space, 8.5f);
}

TEST(StaffEngravingCache, TwoAreasKeepTwoCaches) {
    TestUi t;
    const Music m;
    EngravingLookup a1, b1, a2, b2;
    const auto frame = [&](EngravingLookup& a, EngravingLookup& b, float width_b) {
        t.run([&](Ui& ui) {
            Ui left = ui.new_child(UiBuilder().with_id_salt("left"));
            Ui right = ui.new_child(UiBuilder().with_id_salt("right"));
            a = engraving(left, m.request(900.0f));
            b = engraving(right, m.request(width_b));
        });
    };
    frame(a1, b1, 500.0f);
    frame(a2, b2, 500.0f);
    EXPECT_NE(a1.current, b1.current);
    EXPECT_EQ(a2.current, a1.current);
    EXPECT_EQ(b2.current, b1.current);
    EXPECT_EQ(b1.current->view_width, 500.0f);
}

TEST(StaffEngravingCache, FitModeTriesTheTargetThenSmallerSpaces) {
    // Systems whose bottom grows with the space; `height` is a system's height at 8.5.
    const auto fake = [](std::vector<float>& tried, std::size_t count, float height, float right) {
        return [&tried, count, height, right](float space) {
            tried.push_back(space);
            std::vector<notation_core::placement::EngravedSystem> systems(count);
            for (std::size_t i = 0; i < count; ++i) {
                systems[i].top = static_cast<float>(i) * height * space / 8.5f;
                systems[i].bottom = static_cast<float>(i + 1) * height * space / 8.5f;
                systems[i].right = right;
            }
            return systems;
        };
    };
    // Two systems at 8.5 in a 300 px view: the target 300 / 199 x 8.5 = 12.8 is clamped to
    // 9.775; when that does not fit, 8.7975; then the layout at 8.5, unchecked.
    std::vector<float> tried;
    auto fitted = notation_core::fit_layout(800.0f, 300.0f, fake(tried, 2, 400.0f, 800.0f));
    ASSERT_EQ(tried.size(), 3u);
    EXPECT_EQ(tried[0], 8.5f);
    EXPECT_FLOAT_EQ(tried[1], 9.775f);
    EXPECT_FLOAT_EQ(tried[2], 8.7975f);
    EXPECT_EQ(fitted.space, 8.5f);
    EXPECT_EQ(fitted.systems.back().bottom, 800.0f);

    // Fitting at the target: accepted at once.
    tried.clear();
    fitted = notation_core::fit_layout(800.0f, 300.0f, fake(tried, 2, 100.0f, 801.0f));
    ASSERT_EQ(tried.size(), 2u);
    EXPECT_FLOAT_EQ(fitted.space, 9.775f);
    // Too wide by more than a pixel: not accepted.
    tried.clear();
    fitted = notation_core::fit_layout(800.0f, 300.0f, fake(tried, 2, 100.0f, 801.5f));
    EXPECT_EQ(tried.size(), 3u);
    EXPECT_EQ(fitted.space, 8.5f);
    // A target at or below 8.5 (many systems, or a low view) lays out once.
    tried.clear();
    fitted = notation_core::fit_layout(800.0f, 300.0f, fake(tried, 4, 100.0f, 800.0f));
    EXPECT_EQ(tried.size(), 1u);
    EXPECT_EQ(fitted.space, 8.5f);
    // No systems at all: the target from one system, accepted.
    tried.clear();
    fitted = notation_core::fit_layout(800.0f, 1000.0f, fake(tried, 0, 100.0f, 800.0f));
    EXPECT_FLOAT_EQ(fitted.space, 9.775f);
    // A height that is not a number lays out once, at 8.5.
    tried.clear();
    fitted = notation_core::fit_layout(800.0f, std::numeric_limits<float>::quiet_NaN(),
                                       fake(tried, 2, 100.0f, 800.0f));
    EXPECT_EQ(tried.size(), 1u);

    // Through the cache: fit mode keys on the view height as well.
    TestUi t;
    const Music m;
    notation_core::EngravingRequest fit = m.request(1600.0f);
    fit.layout = 0;
    fit.view_height = 2000.0f;
    const auto tall = look_up(t, fit).current;
    EXPECT_FLOAT_EQ(tall->space, 9.775f);
    EXPECT_EQ(tall->height_key, 2000.0f);
    EXPECT_EQ(look_up(t, fit).current, tall);
    fit.view_height = 120.0f;
    const auto low = look_up(t, fit);
    EXPECT_NE(low.current, tall);
    EXPECT_EQ(low.current->space, 8.5f);
    EXPECT_EQ(low.previous, nullptr);
    // Leaving fit mode is a zoom change: the fitted engraving comes back as previous.
    fit.layout = 1;
    const auto zoom_mode = look_up(t, fit);
    EXPECT_EQ(zoom_mode.previous, low.current);
    EXPECT_EQ(zoom_mode.current->height_key, 0.0f);
}

TEST(StaffEngravingCache, TheHitPathAllocatesNothingAndOldEngravingsAreReleased) {
    TestUi t;
    const Music m;
    const notation_core::EngravingRequest request = m.request();
    std::weak_ptr<const notation_core::StaffEngraving> first = look_up(t, request).current;
    ASSERT_FALSE(first.expired()); // the memory holds it
    base_core::testing::AllocationCounts counts;
    bool hit = false;
    t.run([&](Ui& ui) {
        std::optional<base_core::testing::CountAllocations> counter;
        counter.emplace();
        const EngravingLookup lookup = engraving(ui, request);
        counts = counter->counts();
        hit = lookup.current == first.lock() && lookup.previous == nullptr;
    });
    EXPECT_TRUE(hit);
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.frees, 0u);

    // A rebuild replaces the stored engraving; the old one lives while a caller holds it.
    {
        EngravingLookup zoomed = look_up(t, m.request(900.0f, 1.25f));
        ASSERT_EQ(zoomed.previous, first.lock());
        EXPECT_FALSE(first.expired());
    }
    EXPECT_TRUE(first.expired());
    std::weak_ptr<const notation_core::StaffEngraving> second =
        look_up(t, m.request(700.0f, 1.25f)).current;
    EXPECT_FALSE(second.expired());
    look_up(t, m.request(600.0f, 1.25f));
    EXPECT_TRUE(second.expired());
}

} // namespace staff_cache_test
