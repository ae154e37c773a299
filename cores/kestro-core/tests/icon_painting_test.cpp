// The icon painter: mapping a rectangle to the design grid, corner rounding, strokes,
// segments and the point generators, read back from the toolkit's recording sink.
#include <cmath>
#include <limits>
#include <numbers>

#include <gtest/gtest.h>

#include "icon_support.hpp"

namespace icon_painting_test {

using namespace icon_test;
using namespace kestro_core::icons;

namespace {

// Comparisons with NaN are false, so a size guard written as "side <= 0" would let one through.
// The rectangle cases below put it on single edges and on all four.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

// GoogleTest builds a new fixture for each test, so recordings never carry over between tests.
// Within a test, paint and record reuse this one ui, and ui.vertices() is read after the draw it
// belongs to.
class IconPainting : public ::testing::Test {
protected:
    TestUi ui;
};

// The design grid is 20 units wide, so the unit is the shorter side divided by 20, and the spare
// length is split evenly on both sides of the square.
TEST_F(IconPainting, TheIconFillsTheLargestSquareCentredInTheRectangle) {
    struct Case {
        Rect rect;
        Vec2 origin;
        float unit;
    };
    // For the 16 x 24 case the side is 16, so the unit is 16 / 20 = 0.8 and the 8 spare pixels
    // leave 4 above the square.
    const Case cases[] = {
        {{{100, 50}, {140, 70}}, {110, 50}, 1.0f}, // 40 x 20: origin at left + 10
        {{{0, 0}, {16, 24}}, {0, 4}, 0.8f},        // 16 x 24: the square 4 px down
        {{{7, 9}, {27, 29}}, {7, 9}, 1.0f},
    };
    for (const Case& c : cases) {
        const Painted p = paint(ui, Icon::Search, c.rect);
        ASSERT_TRUE(p.drew);
        // This must stop the test on failure, because the next line indexes the list. The ring is
        // expected first, so the drawing order matters here.
        ASSERT_EQ(p.shapes.size(), 2u);
        const auto& ring = std::get<CircleShape>(p.shapes[0]);
        // Positions take the origin and the unit, lengths only the unit. In the 16 x 24 case the
        // centre is (6.88, 10.88) and the radius 4.08.
        EXPECT_NEAR(ring.center.x, c.origin.x + 8.6f * c.unit, 1e-5f);
        EXPECT_NEAR(ring.center.y, c.origin.y + 8.6f * c.unit, 1e-5f);
        EXPECT_NEAR(ring.radius, 5.1f * c.unit, 1e-5f);
        EXPECT_NEAR(ring.stroke.width, 1.42f * c.unit, 1e-6f);
    }
}

// A refused icon must both return false and leave nothing recorded, so a painter that emits a
// shape before finding the rectangle unusable fails here.
TEST_F(IconPainting, RectanglesWithoutAUsableSizeAndUnclaimedIdsDrawNothing) {
    struct Case {
        const char* what;
        Icon icon;
        Rect rect;
    };
    const Case cases[] = {
        {"16 x 0", Icon::Search, {{0, 0}, {16, 0}}},
        {"0 x 0", Icon::Search, {{5, 5}, {5, 5}}},
        {"negative", Icon::Search, {{20, 20}, {0, 40}}},
        {"infinite width", Icon::Search, {{0, 0}, {INF, 20}}},
        {"infinite both", Icon::Search, {{-INF, -INF}, {INF, INF}}},
        // A NaN width leaves the height as the side, but the centre is not a number.
        {"NaN left edge", Icon::Search, {{NaN, 0}, {20, 20}}},
        {"NaN bottom edge", Icon::Search, {{0, 0}, {20, NaN}}},
        {"all NaN", Icon::Search, {{NaN, NaN}, {NaN, NaN}}},
        // Finite edges whose centre lies beyond the largest float.
        {"centre overflows", Icon::Search, {{3e38f, 0}, {3.4e38f, 3e38f}}},
        {"id 230", Icon::None, {{0, 0}, {20, 20}}},
        {"id 255", static_cast<Icon>(255), {{0, 0}, {20, 20}}},
    };
    for (const Case& c : cases) {
        const Painted p = paint(ui, c.icon, c.rect);
        EXPECT_FALSE(p.drew) << c.what;
        EXPECT_TRUE(p.shapes.empty()) << c.what;
    }
    // A tiny but positive square still draws.
    EXPECT_TRUE(paint(ui, Icon::Search, {{0, 0}, {1e-3f, 1e-3f}}).drew);
}

TEST(IconRounding, ShortListsAndTinyRadiiComeBackUnchanged) {
    // With two points there is no corner between neighbours, so even a radius of 5 has nothing to
    // round.
    const Vec2 two[] = {{0, 0}, {10, 0}};
    EXPECT_EQ(rounded_path(two, 5.0f, false), std::vector<Vec2>(std::begin(two), std::end(two)));
    // The same square is rounded with radius 1 further down. Here 0.02 is too small to be worth an
    // arc, and the points must come back exactly equal, not merely close.
    const Vec2 square[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    for (bool closed : {false, true}) {
        EXPECT_EQ(rounded_path(square, 0.02f, closed),
                  std::vector<Vec2>(std::begin(square), std::end(square)));
    }
}

TEST(IconRounding, ARightAngleBecomesAQuarterCircleOfTheRadius) {
    const Vec2 corner[] = {{0, 10}, {10, 10}, {10, 0}};
    const auto r = rounded_path(corner, 0.38f, false);
    ASSERT_EQ(r.size(), 8u); // the two ends and six arc points
    EXPECT_EQ(r.front(), corner[0]);
    EXPECT_EQ(r.back(), corner[2]);
    // The path turns inside the angle, so the arc's centre lies one radius in from both edges, at
    // (9.62, 9.62).
    const Vec2 centre{10.0f - 0.38f, 10.0f - 0.38f};
    for (std::size_t i = 1; i <= 6; ++i) {
        EXPECT_NEAR(dist(r[i], centre), 0.38f, 1e-5f) << i;
    }
    // The arc starts and ends on the edges, 0.38 from the corner.
    EXPECT_NEAR(r[1].x, 10.0f - 0.38f, 1e-5f);
    EXPECT_NEAR(r[1].y, 10.0f, 1e-5f);
    EXPECT_NEAR(r[6].x, 10.0f, 1e-5f);
    EXPECT_NEAR(r[6].y, 10.0f - 0.38f, 1e-5f);
}

TEST(IconRounding, ShortEdgesLimitTheCornerToNearlyHalfTheirLength) {
    const Vec2 corner[] = {{0, 0.4f}, {0.4f, 0.4f}, {0.4f, 0}};
    const auto r = rounded_path(corner, 1.0f, false);
    ASSERT_EQ(r.size(), 8u);
    // d = R = 0.45 x 0.4.
    EXPECT_NEAR(dist(r[1], corner[1]), 0.18f, 1e-5f);
    EXPECT_NEAR(dist(r[6], corner[1]), 0.18f, 1e-5f);
    const Vec2 centre{0.4f - 0.18f, 0.4f - 0.18f};
    EXPECT_NEAR(dist(r[3], centre), 0.18f, 1e-5f);
}

// Nearly straight corners, near reversals and zero-length edges keep their original point. The
// whole list is compared exactly, so neither a dropped duplicate nor a NaN from a zero-length edge
// would pass.
TEST(IconRounding, DegenerateCornersStaySharp) {
    // Gives the point at a polar angle in degrees around the origin, the corner under test. With
    // the previous point at (-10, 0), at(1, 10) makes an inner angle of 180 - 1 = 179 degrees.
    const auto at = [](float deg, float len) {
        const float a = deg * std::numbers::pi_v<float> / 180.0f;
        return Vec2{len * std::cos(a), len * std::sin(a)};
    };
    struct Case {
        const char* what;
        std::vector<Vec2> points;
    };
    // In the last case the edges are 0.05 long, so the cut is at most 0.45 x 0.05 = 0.0225. At a
    // right angle that is also the radius, and it is below 0.03.
    const Case cases[] = {
        {"179 degrees", {{-10, 0}, {0, 0}, at(1.0f, 10)}},
        {"2 degrees", {{10, 0}, {0, 0}, at(2.0f, 10)}},
        {"coincident previous", {{0, 0}, {0, 0}, {0, 10}}},
        {"coincident next", {{10, 0}, {0, 0}, {0, 0}}},
        // Edges so short that the arc's radius would stay under 0.03.
        {"tiny edges", {{0, 0.05f}, {0, 0}, {0.05f, 0}}},
    };
    for (const Case& c : cases) {
        const auto r = rounded_path(c.points, 0.38f, false);
        EXPECT_EQ(r, c.points) << c.what;
    }
}

TEST(IconRounding, AClosedPathRoundsItsFirstPointAgainstItsLast) {
    const Vec2 square[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    const auto closed = rounded_path(square, 1.0f, true);
    // All four corners are rounded, at six points each. The open version below keeps its two ends
    // and rounds only two corners, giving 2 + 2 x 6 = 14.
    ASSERT_EQ(closed.size(), 24u);
    // The first corner (0,0) between (0,10) and (10,0): its arc runs from the left edge
    // to the top edge around (1,1).
    EXPECT_NEAR(closed[0].x, 0.0f, 1e-5f);
    EXPECT_NEAR(closed[0].y, 1.0f, 1e-5f);
    EXPECT_NEAR(closed[5].x, 1.0f, 1e-5f);
    EXPECT_NEAR(closed[5].y, 0.0f, 1e-5f);
    const auto open = rounded_path(square, 1.0f, false);
    ASSERT_EQ(open.size(), 14u);
    EXPECT_EQ(open.front(), square[0]);
    EXPECT_EQ(open.back(), square[3]);
}

TEST_F(IconPainting, OpaqueOpenStrokesGetRoundCapsAndTranslucentOnesNone) {
    const Vec2 points[] = {{2, 2}, {10, 10}, {18, 2}};
    // The pair sits on either side of the limit: 254 already counts as translucent. Cap circles
    // overlap the stroke's ends, and blending a translucent colour twice would show as darker
    // spots there.
    for (uint8_t alpha : {uint8_t{255}, uint8_t{254}}) {
        const Color32 color = Color32::from_rgba_premultiplied(alpha, 0, 0, alpha);
        const auto shapes = record(
            ui, [&](IconCanvas& c) { open_path(c, points, 0.38f); }, 2.0f, color);
        ASSERT_FALSE(shapes.empty());
        const auto& path = std::get<PathShape>(shapes[0]);
        EXPECT_FALSE(path.closed);
        // At unit 2 the default width of 1.42 becomes 2.84. The caps use half of that as their
        // radius, and the end points (2, 2) and (18, 2) land on (4, 4) and (36, 4).
        EXPECT_EQ(path.stroke.width, 2.84f);
        EXPECT_EQ(path.stroke.color, color);
        if (alpha == 255) {
            ASSERT_EQ(shapes.size(), 3u);
            const auto& first = std::get<CircleShape>(shapes[1]);
            const auto& last = std::get<CircleShape>(shapes[2]);
            EXPECT_EQ(first.center, (Vec2{4, 4}));
            EXPECT_EQ(last.center, (Vec2{36, 4}));
            EXPECT_EQ(first.radius, 1.42f);
            EXPECT_EQ(last.radius, 1.42f);
            EXPECT_EQ(first.fill, color);
            EXPECT_TRUE(first.stroke.is_empty());
        } else {
            EXPECT_EQ(shapes.size(), 1u);
        }
    }
}

// Paths are still recorded in these cases, but with the toolkit's empty stroke, so a zero or
// negative width never reaches the renderer as a real one.
TEST_F(IconPainting, AStrokeWithoutWidthOrColourIsNoStroke) {
    const Vec2 points[] = {{2, 2}, {10, 10}, {18, 2}};
    struct Case {
        float width;
        Color32 color;
    };
    for (const Case& c : {Case{0.0f, INK}, Case{-1.0f, INK}, Case{1.42f, Color32::transparent()}}) {
        const auto shapes = record(ui, [&](IconCanvas& canvas) {
            canvas.stroke_width = c.width;
            canvas.stroke_color = c.color;
            open_path(canvas, points, 0.38f);
            stroke_closed_path(canvas, points, 0.38f);
        });
        // Only a lower bound, since the open path may add cap circles besides the two paths. The
        // loop therefore looks at paths alone.
        ASSERT_GE(shapes.size(), 2u);
        for (const Shape& s : shapes) {
            if (const auto* path = std::get_if<PathShape>(&s)) {
                EXPECT_EQ(path->stroke, kestro_core::toolkit::Stroke::none());
            }
        }
    }
}

// An open path needs two points and a closed or filled one needs three. Each call here passes one
// fewer than its minimum.
TEST_F(IconPainting, PathsWithTooFewPointsDrawNothing) {
    const Vec2 one[] = {{2, 2}};
    const Vec2 two[] = {{2, 2}, {8, 8}};
    const auto shapes = record(ui, [&](IconCanvas& c) {
        open_path(c, one, 0.38f);
        stroke_closed_path(c, two, 0.38f);
        fill_path(c, two, 0.38f);
    });
    EXPECT_TRUE(shapes.empty());
}

TEST_F(IconPainting, FillsAreClosedUnstrokedAndInTheFillColour) {
    const Vec2 triangle[] = {{6, 3.9f}, {16.2f, 10}, {6, 16.1f}};
    const auto shapes = record(ui, [&](IconCanvas& c) { fill_path(c, triangle, 1.15f); });
    ASSERT_EQ(shapes.size(), 1u);
    const auto& path = std::get<PathShape>(shapes[0]);
    EXPECT_TRUE(path.closed);
    EXPECT_EQ(path.fill, INK);
    EXPECT_TRUE(path.stroke.is_empty());
    // Three corners at six arc points each, with no unrounded ends because a fill is closed.
    EXPECT_EQ(path.points.size(), 18u);
}

TEST_F(IconPainting, SegmentsAreCapsulesNeverThinnerThanAPixel) {
    struct Case {
        float unit;
        float width;
        float half;
    };
    // The half width is width x unit / 2 with a floor of 0.45 px. At unit 0.5 that is 0.355,
    // raised to 0.45; at unit 2 a width of 1.95 gives 1.95.
    const Case cases[] = {{0.5f, 1.42f, 0.45f}, {1.0f, 1.42f, 0.71f}, {2.0f, 1.95f, 1.95f}};
    for (const Case& c : cases) {
        const auto shapes = record(
            ui,
            [&](IconCanvas& canvas) {
                stroke_segment(canvas, {4, 10}, {16, 10}, c.width);
            },
            c.unit);
        ASSERT_EQ(shapes.size(), 1u);
        const auto& capsule = std::get<PathShape>(shapes[0]);
        ASSERT_EQ(capsule.points.size(), 14u);
        EXPECT_TRUE(capsule.closed);
        EXPECT_EQ(capsule.fill, INK);
        EXPECT_TRUE(capsule.stroke.is_empty());
        const Vec2 a{4 * c.unit, 10 * c.unit};
        const Vec2 b{16 * c.unit, 10 * c.unit};
        // The outline lists seven points around b first and then seven around a. Indices 3 and 10
        // are therefore the middles of the two caps, their furthest points along the segment.
        for (std::size_t i = 0; i < 7; ++i) {
            EXPECT_NEAR(dist(capsule.points[i], b), c.half, 1e-5f);
            EXPECT_NEAR(dist(capsule.points[i + 7], a), c.half, 1e-5f);
        }
        // The end cap at b bulges past it, the one at a before it.
        EXPECT_NEAR(capsule.points[3].x, b.x + c.half, 1e-5f);
        EXPECT_NEAR(capsule.points[10].x, a.x - c.half, 1e-5f);
    }
    // A segment from a point to itself is a dot of the half width.
    const auto dot_shapes = record(
        ui,
        [](IconCanvas& c) {
            stroke_segment(c, {5, 5}, {5, 5});
        },
        0.5f);
    ASSERT_EQ(dot_shapes.size(), 1u);
    const auto& d = std::get<CircleShape>(dot_shapes[0]);
    EXPECT_EQ(d.center, (Vec2{2.5f, 2.5f}));
    EXPECT_EQ(d.radius, 0.45f);
    EXPECT_EQ(d.fill, INK);
}

TEST_F(IconPainting, GeneratorsGiveTheirCountsAndEnds) {
    // Filled inside the callback because the generators need a canvas for the unit and origin.
    // Nothing is drawn, so the recorded shapes are ignored.
    std::vector<Vec2> arc, ellipse, bezier, bezier1;
    record(ui,
           [&](IconCanvas& c) {
               arc = arc_points(c, {10, 10}, 5, 0.3f, 2.1f, 12);
               ellipse = ellipse_points(c, {10, 10}, 3.4f, 7.2f, 18);
               bezier = bezier_points(c, {2.2f, 10}, {6, 3.8f}, {14, 3.8f}, {17.8f, 10}, 14);
               bezier1 = bezier_points(c, {1, 2}, {3, 4}, {5, 6}, {7, 8.3f}, 1);
           },
           1.5f, INK, {3, 4});
    // Repeats the canvas mapping for this recording: origin (3, 4) plus 1.5 times the design
    // point. The generators return screen points, so expectations must pass through it.
    const auto screen = [](Vec2 p) { return Vec2{3 + 1.5f * p.x, 4 + 1.5f * p.y}; };
    // Arcs and curves count steps and include both ends, so 12 steps give 13 points. The ellipse
    // counts points and leaves out the repeated start, since a closed path joins back by itself.
    ASSERT_EQ(arc.size(), 13u);
    EXPECT_EQ(arc.front(), screen({10 + 5 * std::cos(0.3f), 10 + 5 * std::sin(0.3f)}));
    EXPECT_EQ(arc.back(), screen({10 + 5 * std::cos(2.1f), 10 + 5 * std::sin(2.1f)}));
    ASSERT_EQ(ellipse.size(), 18u);
    EXPECT_EQ(ellipse.front(), screen({13.4f, 10}));
    EXPECT_NE(ellipse.back(), ellipse.front());
    ASSERT_EQ(bezier.size(), 15u);
    EXPECT_EQ(bezier.front(), screen({2.2f, 10}));
    EXPECT_EQ(bezier.back(), screen({17.8f, 10}));
    ASSERT_EQ(bezier1.size(), 2u);
    EXPECT_EQ(bezier1.back(), screen({7, 8.3f}));
    // The curve at t = 0.5 against the formula in double precision.
    const Vec2 mid = bezier[7];
    EXPECT_NEAR(mid.x, 3 + 1.5 * (0.125 * 2.2 + 0.375 * 6 + 0.375 * 14 + 0.125 * 17.8), 1e-4);
    EXPECT_NEAR(mid.y, 4 + 1.5 * (0.125 * 10 + 0.375 * 3.8 + 0.375 * 3.8 + 0.125 * 10), 1e-4);
}

// The first argument moves the cloud vertically. These points are in design units, as no canvas is
// involved, and the open form has two points more than the closed one.
TEST(IconCloud, TheOpenCloudHas39PointsAndTheClosedOne37) {
    const auto open = cloud_points(11, true);
    const auto closed = cloud_points(12, false);
    ASSERT_EQ(open.size(), 39u);
    ASSERT_EQ(closed.size(), 37u);
    EXPECT_EQ(open.front(), (Vec2{6.6f, 14.2f}));
    EXPECT_EQ(open.back(), (Vec2{13.4f, 14.2f}));
    // The first arc starts straight below its centre (5.8, dy).
    EXPECT_NEAR(closed.front().x, 5.8f, 1e-5f);
    EXPECT_NEAR(closed.front().y, 12.0f + 3.2f, 1e-5f);
    // The last point closes towards the start: on the right arc, below its centre.
    EXPECT_NEAR(dist(closed.back(), {14.5f, 12.3f}), 2.9f, 1e-5f);
}

TEST_F(IconPainting, DotsAndBoxCornersFollowTheirPixelRules) {
    // The corner is c x unit rounded to a whole pixel and held within 0 to 127. Here 1.4 becomes
    // 1, while 200 on the next line is cut to 127.
    EXPECT_EQ(box_radius(2.0f, 0.7f), 1);
    EXPECT_EQ(box_radius(2.0f, 100.0f), 127);
    EXPECT_EQ(box_radius(1.5f, 0.5f), 1); // 0.75 rounds up
    EXPECT_EQ(box_radius(1.5f, 0.3f), 0); // 0.45 rounds down
    EXPECT_EQ(box_radius(0.0f, 100.0f), 0);
    EXPECT_EQ(box_radius(-3.0f, 1.0f), 0);
    const auto shapes = record(
        ui,
        [](IconCanvas& c) {
            dot(c, {10, 10}, 1.05f);
            box(c, {2, 2}, {18, 18}, 2, BoxStroke::Inside);
            box(c, {2, 2}, {18, 18}, 2, BoxStroke::Centred);
            solid(c, {5, 5}, {15, 15}, 2.2f);
        },
        0.5f);
    ASSERT_EQ(shapes.size(), 4u);
    // The scaled radius is 1.05 x 0.5 = 0.525, below the dot's floor of 0.75 px.
    EXPECT_EQ(std::get<CircleShape>(shapes[0]).radius, 0.75f);
    const auto& inside = std::get<RectShape>(shapes[1]);
    EXPECT_EQ(inside.rect, (Rect{{1, 1}, {9, 9}}));
    EXPECT_EQ(inside.rounding, kestro_core::toolkit::CornerRadius::same(1));
    EXPECT_EQ(inside.stroke_kind, StrokeKind::Inside);
    EXPECT_EQ(inside.stroke.width, 0.71f);
    EXPECT_EQ(inside.fill, Color32::transparent());
    EXPECT_EQ(std::get<RectShape>(shapes[2]).stroke_kind, StrokeKind::Middle);
    const auto& filled = std::get<RectShape>(shapes[3]);
    EXPECT_EQ(filled.fill, INK);
    EXPECT_TRUE(filled.stroke.is_empty());
    EXPECT_EQ(filled.rounding, kestro_core::toolkit::CornerRadius::same(1));
}

} // namespace

namespace {

// The furthest any triangle vertex handed to the renderer lies from `r`.
float overshoot(const std::vector<kestro_core::toolkit::DrawVertex>& vs, Rect r) {
    // Starting from zero means that geometry wholly inside the rectangle, or an empty vertex list,
    // reports 0 and never a negative distance.
    float most = 0.0f;
    for (const auto& v : vs) {
        if (v.rgba[3] == 0) {
            continue; // the outer edge of the anti-aliasing fringe
        }
        // Each term is positive only when the vertex lies beyond that side, so the largest one is
        // the worst excess over all four sides.
        most = std::max(
            {most, r.min.x - v.pos.x, v.pos.x - r.max.x, r.min.y - v.pos.y, v.pos.y - r.max.y});
    }
    return most;
}

TEST_F(IconPainting, BoxesWhoseCornersTakeHalfTheirSideDrawWithoutSpikes) {
    // The headphones' ear cups: 3 units wide with c 1.4, so at unit 4 the 6 px corners meet
    // in the middle of the short sides; and a pill that is round at both ends.
    struct Case {
        Vec2 p0, p1;
        float c;
        BoxStroke stroke;
    };
    // At unit 4 the first box is 12 px wide and its corner of 5.6 rounds to 6, so two corners fill
    // the side. The pill is 16 px high with corners of 8.
    const Case cases[] = {
        {{3.4f, 10.8f}, {6.4f, 16}, 1.4f, BoxStroke::Centred},
        {{2, 8}, {18, 12}, 2, BoxStroke::Centred},
        {{2, 8}, {18, 12}, 2, BoxStroke::Inside},
    };
    for (const Case& c : cases) {
        record(
            ui, [&](IconCanvas& canvas) { box(canvas, c.p0, c.p1, c.c, c.stroke); }, 4.0f);
        const Rect r{{c.p0.x * 4, c.p0.y * 4}, {c.p1.x * 4, c.p1.y * 4}};
        // A centred stroke of 1.42 x 4 = 5.68 px puts half its width outside the rectangle, while
        // an inside stroke may not pass the edge at all. The 0.01 added below only absorbs
        // rounding.
        const float half = c.stroke == BoxStroke::Centred ? 2.84f : 0.0f;
        EXPECT_LE(overshoot(ui.vertices(), r), half + 0.01f) << c.p0.x << "," << c.p0.y;
    }
    // Open and closed paths that pass a point twice in a row.
    const Vec2 twice[] = {{4, 4}, {10, 4}, {10, 4}, {10, 10}, {4, 10}, {4, 4}};
    record(
        ui,
        [&](IconCanvas& canvas) {
            // stroke_path takes screen pixels, whereas stroke_closed_path takes design units and
            // scales them by 4. Both therefore stay on the square from (16, 16) to (40, 40), and
            // one bound covers them.
            stroke_path(canvas, {{16, 16}, {40, 16}, {40, 16}, {40, 40}});
            stroke_closed_path(canvas, twice, 0.0f);
        },
        4.0f);
    EXPECT_LE(overshoot(ui.vertices(), {{16, 16}, {40, 40}}), 2.84f + 0.01f);
}

} // namespace

} // namespace icon_painting_test
