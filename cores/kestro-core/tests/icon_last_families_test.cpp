// The families of ids 153-194 and 213-229 (developer and hardware glyphs, charts and money,
// people and things) and the whole set, checked against the figures of their rows from the
// recording sink, at unit 1 px unless a case says.
#include <cmath>

#include <gtest/gtest.h>

#include "icon_support.hpp"

namespace icon_last_families_test {

using namespace icon_test;
using namespace kestro_core::icons;

namespace {

using LastFamilies = IconShapes;

using Family = bool (*)(Icon, IconCanvas&);
const Family ALL_FAMILIES[] = {family_0,   family_30,  family_50,  family_74,  family_100,
                               family_131, family_153, family_177, family_195, family_213};

TEST_F(LastFamilies, ExactlyOneFamilyClaimsEachIconAndNoneClaimsTheRest) {
    for (int id = 0; id < 256; ++id) {
        int claimed = 0;
        for (Family f : ALL_FAMILIES) {
            const Painted p = ask_family(ui, f, id);
            claimed += p.drew ? 1 : 0;
            EXPECT_EQ(p.drew, !p.shapes.empty()) << id;
        }
        EXPECT_EQ(claimed, id < ICON_COUNT ? 1 : 0) << id;
        const Painted whole = paint(ui, static_cast<Icon>(id), {{0, 0}, {20, 20}});
        EXPECT_EQ(whole.drew, id < ICON_COUNT) << id;
        EXPECT_EQ(whole.shapes.empty(), id >= ICON_COUNT) << id;
    }
}

TEST_F(LastFamilies, TheCommandKeysLoopsMeetTheirSegments) {
    for (float unit : {1.0f, 100.0f}) {
        const auto rects = all_of<RectShape>(icon(153, unit));
        ASSERT_EQ(rects.size(), 1u);
        EXPECT_TRUE(rects[0].rounding.is_zero()) << unit;
        EXPECT_EQ(rects[0].stroke_kind, StrokeKind::Middle);
    }
    const auto shapes = icon(153);
    // The box, then four loops (each a path and its two caps), then eight capsules.
    ASSERT_EQ(shapes.size(), 1u + 4u * 3u + 8u);
    std::vector<Vec2> segment_ends;
    for (std::size_t i = 13; i < shapes.size(); ++i) {
        const Capsule c = capsule_of(shapes[i]);
        segment_ends.push_back(c.a);
        segment_ends.push_back(c.b);
    }
    for (int loop = 0; loop < 4; ++loop) {
        const auto& arc = std::get<PathShape>(shapes[1 + 3 * static_cast<std::size_t>(loop)]);
        ASSERT_EQ(arc.points.size(), 11u);
        for (const Vec2 end : {arc.points.front(), arc.points.back()}) {
            float nearest = 1e9f;
            for (const Vec2& e : segment_ends) {
                nearest = std::min(nearest, dist(end, e));
            }
            EXPECT_LT(nearest, 1e-5f) << "loop " << loop;
        }
    }
    const auto& upper_left = std::get<PathShape>(shapes[1]).points;
    EXPECT_NEAR(upper_left.front().x, 5.4f, 1e-5f);
    EXPECT_NEAR(upper_left.front().y, 7.2f, 1e-5f);
    EXPECT_NEAR(upper_left.back().x, 7.2f, 1e-5f);
    EXPECT_NEAR(upper_left.back().y, 5.4f, 1e-5f);
}

TEST_F(LastFamilies, BoxesAndDotsFollowTheirPixelRules) {
    struct Case {
        int id;
        float unit;
        std::size_t index; // among the icon's rectangles
        uint8_t radius;
        StrokeKind kind;
    };
    const Case cases[] = {
        {158, 0.5f, 0, 2, StrokeKind::Middle}, // 1.85 rounds up
        {160, 0.5f, 1, 0, StrokeKind::Middle}, // the chips' 0.25
        {160, 0.5f, 2, 0, StrokeKind::Middle},
        {164, 0.5f, 0, 0, StrokeKind::Inside}, // the square's 0.2 (a solid)
        {159, 1.0f, 0, 2, StrokeKind::Inside},
        {159, 1.0f, 1, 1, StrokeKind::Middle},
    };
    for (const Case& c : cases) {
        const auto rects = all_of<RectShape>(icon(c.id, c.unit));
        ASSERT_GT(rects.size(), c.index) << c.id;
        EXPECT_EQ(rects[c.index].rounding, kestro_core::toolkit::CornerRadius::same(c.radius))
            << c.id << " at " << c.unit;
        EXPECT_EQ(rects[c.index].stroke_kind, c.kind) << c.id;
    }
    // 159's frame lies inside its rectangle; its core reaches half a stroke past its corners.
    const auto cpu = all_of<RectShape>(icon(159));
    EXPECT_EQ(ink_extent({cpu[0]}), (Rect{{5.2f, 5.2f}, {14.8f, 14.8f}}));
    const Rect core = ink_extent({cpu[1]});
    EXPECT_NEAR(core.min.x, 8.0f - 0.71f, 1e-5f);
    EXPECT_NEAR(core.max.y, 12.0f + 0.71f, 1e-5f);
    // 187's stripe and 192's middle line run to the outer edge of their boxes and so
    // reach half a stroke beyond.
    struct Line {
        int id;
        std::size_t shape;
        float box_left;
    };
    for (const Line& l : {Line{187, 1, 2.4f}, Line{192, 4, 2.6f}}) {
        const auto shapes = icon(l.id);
        const Capsule line = capsule_of(shapes.at(l.shape));
        EXPECT_NEAR(std::min(line.a.x, line.b.x) - line.half, l.box_left - 0.71f, 1e-5f) << l.id;
        EXPECT_NEAR(std::max(line.a.x, line.b.x) + line.half, 20.0f - l.box_left + 0.71f, 1e-5f)
            << l.id;
    }
    expect_dots({
        {161, 0.5f, 2, 0.75f},
        {163, 0.5f, 2, 0.75f},
        {175, 0.5f, 4, 0.75f},
        {189, 1.0f, 1, 0.75f},
        {189, 0.5f, 1, 0.75f},
        {189, 2.0f, 1, 1.5f},
        {215, 0.5f, 1, 0.75f},
        {215, 1.0f, 1, 1.0f},
    });
}

TEST_F(LastFamilies, TheUsbArrowheadIsTheFamilysOnePathFill) {
    for (int id = 153; id <= 176; ++id) {
        std::size_t fills = 0;
        for (const auto& p : all_of<PathShape>(icon(id))) {
            fills += (p.fill.a > 0 && !is_capsule(p)) ? 1 : 0;
        }
        EXPECT_EQ(fills, id == 164 ? 1u : 0u) << id;
    }
    // The renderer's convexity check (on in test builds) lets the arrowhead through.
    EXPECT_TRUE(kestro_core::toolkit::shape_checks_enabled());
    const auto usb = icon(164);
    EXPECT_FALSE(ui.vertices().empty());
    const auto& head = std::get<PathShape>(usb.at(2));
    EXPECT_EQ(head.points.size(), 18u);
}

// The webhook's arms as their rows give them, in double precision.
std::vector<Vec2> reference_arm(double c, double s, Vec2 tail) {
    std::vector<Vec2> p;
    for (int k = 0; k <= 13; ++k) {
        const double a = k / -13.0 * 4.206991 + 0.28;
        const double lx = 2.25 * std::cos(a);
        const double ly = 2.25 * std::sin(a) - 5;
        p.push_back(
            {static_cast<float>(10 + lx * c - ly * s), static_cast<float>(11.1 + lx * s + ly * c)});
    }
    p.push_back(tail);
    return p;
}

TEST_F(LastFamilies, TheWebhookHasThreeTurnedArms) {
    const auto shapes = icon(176);
    const auto arms = all_of<PathShape>(shapes);
    ASSERT_EQ(arms.size(), 3u);
    const std::vector<Vec2> want[] = {
        reference_arm(1, 0, {12.73f, 12.02f}),
        reference_arm(-0.50000006, 0.8660254, {7.838257f, 13.00425f}),
        reference_arm(-0.4999999, -0.86602545, {9.431744f, 8.275751f}),
    };
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_EQ(want[i].size(), 15u);
        EXPECT_EQ(arms[i].points.size(), 2u + 13u * 6u) << i;
        expect_points_near(arms[i].points, rounded_path(want[i], 0.15f, false), 1e-4f,
                           "arm " + std::to_string(i));
        EXPECT_EQ(arms[i].points.back(), want[i].back());
    }
    // The tails turn about the pivot: each tail end is the first turned by 120 degrees.
    EXPECT_NEAR(dist(want[1].back(), {10, 11.1f}), dist(want[0].back(), {10, 11.1f}), 1e-4f);
}

TEST_F(LastFamilies, CurvesAreSampledWithoutRounding) {
    struct Case {
        int id;
        std::size_t shape;
        std::size_t points;
        bool closed;
        Vec2 first;
    };
    const Case cases[] = {
        {171, 4, 15, false, {6, 12.8f}}, // after three rings and the stem
        {173, 4, 15, false, {6, 7.2f}},
        {162, 0, 18, true, {16.2f, 5.2f}},
        {213, 0, 13, false, {5.5f, 8.5f}},
    };
    for (const Case& c : cases) {
        const auto shapes = icon(c.id);
        const auto& p = std::get<PathShape>(shapes.at(c.shape));
        EXPECT_EQ(p.points.size(), c.points) << c.id;
        EXPECT_EQ(p.closed, c.closed) << c.id;
        EXPECT_NEAR(p.points.front().x, c.first.x, 1e-5f) << c.id;
        EXPECT_NEAR(p.points.front().y, c.first.y, 1e-5f) << c.id;
    }
    // The bell's dome runs over (10,4) to (14.5,8.5) and has its caps when opaque.
    const auto bell = icon(213);
    const auto& dome = std::get<PathShape>(bell[0]).points;
    EXPECT_NEAR(dome[6].x, 10.0f, 1e-5f);
    EXPECT_NEAR(dome[6].y, 4.0f, 1e-5f);
    EXPECT_NEAR(dome.back().x, 14.5f, 1e-5f);
    EXPECT_NEAR(dome.back().y, 8.5f, 1e-5f);
    EXPECT_EQ(std::get<CircleShape>(bell[1]).center, dome.front());
    EXPECT_EQ(std::get<CircleShape>(bell[2]).center, dome.back());
    // The heart is four open curves of 15, 13, 15 and 13 points.
    std::vector<std::size_t> counts;
    for (const auto& p : all_of<PathShape>(icon(219))) {
        counts.push_back(p.points.size());
    }
    EXPECT_EQ(counts, (std::vector<std::size_t>{15, 13, 15, 13}));
}

std::vector<Vec2> reference_pie() {
    std::vector<Vec2> p{{8.8f, 5.4f}, {8.8f, 11.2f}};
    for (int k = 0; k <= 16; ++k) {
        const double a = k * 0.0625 * 4.712389;
        p.push_back({static_cast<float>(8.8 + 5.8 * std::cos(a)),
                     static_cast<float>(11.2 + 5.8 * std::sin(a))});
    }
    return p;
}

std::vector<Vec2> reference_wedge() {
    std::vector<Vec2> p{{11.6f, 8.4f}};
    for (int k = 0; k <= 8; ++k) {
        const double a = k * 0.125 * 1.5707964 - 1.5707964;
        p.push_back({static_cast<float>(11.6 + 5.6 * std::cos(a)),
                     static_cast<float>(8.4 + 5.6 * std::sin(a))});
    }
    return p;
}

std::vector<Vec2> reference_flame() {
    std::vector<Vec2> p;
    const auto run = [&](Vec2 a, Vec2 b, Vec2 c, Vec2 d, int n) {
        for (int k = 0; k < n; ++k) {
            p.push_back(reference_bezier(a, b, c, d, static_cast<double>(k) / n));
        }
    };
    run({10.8f, 2.5f}, {15.4f, 5.8f}, {16.4f, 11.2f}, {14.4f, 14.8f}, 12);
    run({14.4f, 14.8f}, {13, 17.2f}, {7, 17.2f}, {5.4f, 14.6f}, 10);
    run({5.4f, 14.6f}, {4, 12.2f}, {4.5f, 9.2f}, {6.5f, 7.2f}, 8);
    p.push_back({7.7f, 9.6f});
    run({7.7f, 9.6f}, {7.6f, 6.6f}, {8.9f, 4.2f}, {10.8f, 2.5f}, 8);
    return p;
}

std::vector<Vec2> reference_bulb() {
    std::vector<Vec2> p{{7.6f, 13.4f}, {7.3f, 11.8f}};
    for (int k = 0; k <= 15; ++k) {
        const double a = k / 15.0 * 4.5867257 + 2.4190264;
        p.push_back({static_cast<float>(10 + 4.7 * std::cos(a)),
                     static_cast<float>(8.1 + 4.7 * std::sin(a))});
    }
    p.push_back({12.7f, 11.8f});
    p.push_back({12.4f, 13.4f});
    return p;
}

TEST_F(LastFamilies, WorkedOutOutlinesHaveTheirRowsPoints) {
    struct Case {
        int id;
        std::size_t shape;
        std::vector<Vec2> points;
        std::size_t count;   // before rounding
        std::size_t rounded; // recorded
        float radius;
    };
    const Case cases[] = {
        {182, 0, reference_pie(), 19, 2 + 17 * 6, 0.35f}, // both ends on (8.8,5.4) stay sharp
        {182, 1, reference_wedge(), 10, 10 * 6, 0.35f},
        {228, 0, reference_flame(), 39, 224, 0.45f}, // the repeated notch point stays sharp
        {229, 0, reference_bulb(), 20, 120, 0.5f},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(c.points.size(), c.count) << c.id;
        const auto shapes = icon(c.id);
        const auto& path = std::get<PathShape>(shapes.at(c.shape));
        EXPECT_TRUE(path.closed);
        EXPECT_EQ(path.points.size(), c.rounded) << c.id;
        expect_points_near(path.points, rounded_path(c.points, c.radius, true), 1e-4f,
                           std::to_string(c.id));
    }
    // The pie's list starts and ends on (8.8,5.4) after rounding too.
    const auto pie = std::get<PathShape>(icon(182)[0]).points;
    EXPECT_EQ(pie.front(), (Vec2{8.8f, 5.4f}));
    EXPECT_NEAR(pie.back().x, 8.8f, 1e-5f);
    EXPECT_NEAR(pie.back().y, 5.4f, 1e-5f);
    // The flame keeps both copies of the notch point, side by side.
    const auto flame = icon(228);
    const auto& outline = std::get<PathShape>(flame[0]).points;
    std::size_t notch = 0;
    for (std::size_t i = 0; i + 1 < outline.size(); ++i) {
        notch += (outline[i] == Vec2{7.7f, 9.6f} && outline[i + 1] == outline[i]) ? 1 : 0;
    }
    EXPECT_EQ(notch, 1u);
    // Then the inner drop; the bulb's outline is followed by its two segments.
    ASSERT_EQ(flame.size(), 2u);
    EXPECT_EQ(std::get<PathShape>(flame[1]).points.size(), 5u * 6u);
    const auto bulb = icon(229);
    ASSERT_EQ(bulb.size(), 3u);
    EXPECT_TRUE(is_capsule(std::get<PathShape>(bulb[1])));
    EXPECT_TRUE(is_capsule(std::get<PathShape>(bulb[2])));
}

TEST_F(LastFamilies, SegmentWidthsAndOrder) {
    // 180's bars are 1.95 wide, down to the 0.45 px half-width floor at unit 0.2.
    for (const auto& [unit, half] : {std::pair{1.0f, 0.975f}, {0.2f, 0.45f}}) {
        const auto chart = icon(180, unit);
        for (std::size_t i = 3; i < 6; ++i) {
            EXPECT_NEAR(capsule_of(chart[i]).half, half, 1e-6f) << unit;
        }
    }
    // 214's slash is last; 168 is 167 plus the slash.
    const Capsule slash = capsule_of(icon(214).back());
    EXPECT_NEAR(slash.a.x, 3.4f, 1e-5f);
    EXPECT_NEAR(slash.b.x, 16.6f, 1e-5f);
    const auto wifi = icon(167);
    const auto wifi_off = icon(168);
    ASSERT_EQ(wifi_off.size(), wifi.size() + 1);
    for (std::size_t i = 0; i < wifi.size(); ++i) {
        EXPECT_TRUE(same_shape(wifi[i], wifi_off[i])) << i;
    }
    EXPECT_TRUE(same_shape(wifi_off.back(), icon(214).back()));
}

TEST_F(LastFamilies, SharedPiecesAndMirrorImages) {
    // 171 and 173 share their two left rings and the stem between them.
    const auto branch = icon(171);
    const auto merge = icon(173);
    for (std::size_t i : {0u, 1u, 3u}) {
        EXPECT_TRUE(same_shape(branch[i], merge[i])) << i;
    }
    EXPECT_FALSE(same_shape(branch[2], merge[2]));
    // 178 and 179 mirror each other about y = 10.
    std::vector<Vec2> up = feature_points(icon(178));
    for (Vec2& v : up) {
        v.y = 20.0f - v.y;
    }
    EXPECT_TRUE(same_point_set(up, feature_points(icon(179)), 1e-4f));
    // The two paths of 156, and those of 157, mirror each other about x = 10.
    for (int id : {156, 157}) {
        const auto paths = all_of<PathShape>(icon(id));
        ASSERT_EQ(paths.size(), 2u) << id;
        std::vector<Vec2> left = paths[0].points;
        for (Vec2& v : left) {
            v.x = 20.0f - v.x;
        }
        EXPECT_TRUE(same_point_set(left, paths[1].points, 1e-4f)) << id;
    }
}

TEST_F(LastFamilies, TranslucentOpenStrokesLoseTheirCapsWhileCapsulesKeepRoundEnds) {
    expect_caps_only_when_opaque({155, 183, 226});
}

} // namespace

} // namespace icon_last_families_test
