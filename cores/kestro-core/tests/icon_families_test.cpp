// The icon families: which family draws which id, and the geometry of icons checked
// against the figures of their rows, read back from the recording sink.
#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "icon_support.hpp"

namespace icon_families_test {

using namespace icon_test;
using namespace kestro_core::icons;

namespace {

using Family = bool (*)(Icon, IconCanvas&);

// Both ends of a range are inclusive, and the family function is called directly so that a wrong
// id shows up in the family that drew it.
struct FamilyRange {
    const char* name;
    Family family;
    int first;
    int last;
};

// The ranges join without a gap or an overlap from 0 to 229, so looping over them visits each id
// in that span once. A new id means extending a range here and the probe ids of the first test.
const FamilyRange FAMILIES[] = {
    {"family_0", family_0, 0, 29},        {"family_30", family_30, 30, 49},
    {"family_50", family_50, 50, 73},     {"family_74", family_74, 74, 99},
    {"family_100", family_100, 100, 130}, {"family_131", family_131, 131, 152},
    {"family_153", family_153, 153, 176}, {"family_177", family_177, 177, 194},
    {"family_195", family_195, 195, 212}, {"family_213", family_213, 213, 229},
};

using IconFamilies = IconShapes;

// The return value and the recorded shapes are checked separately: a family must not claim an icon
// without painting, nor paint part of one and then decline it.
TEST_F(IconFamilies, EachFamilyDrawsItsWholeRangeAndDeclinesEverythingElse) {
    for (const FamilyRange& f : FAMILIES) {
        for (int id = f.first; id <= f.last; ++id) {
            const Painted p = ask_family(ui, f.family, id);
            EXPECT_TRUE(p.drew) << f.name << " " << id;
            EXPECT_FALSE(p.shapes.empty()) << f.name << " " << id;
        }
        // These are the ids on both sides of every join between ranges, plus 230 and 255 past the
        // last. For family_50, for instance, 50 and 73 are skipped below while 49 and 74 must be
        // declined.
        for (int id : {29,  30,  49,  50,  73,  74,  99,  100, 130, 131, 152,
                       153, 176, 177, 194, 195, 212, 213, 229, 230, 255}) {
            if (id >= f.first && id <= f.last) {
                continue;
            }
            const Painted p = ask_family(ui, f.family, id);
            EXPECT_FALSE(p.drew) << f.name << " " << id;
            EXPECT_TRUE(p.shapes.empty()) << f.name << " " << id;
        }
    }
}

TEST_F(IconFamilies, EveryShapeIsInTheOneColourGiven) {
    // The four channels differ and the alpha is below 255, so swapped channels or a second
    // multiplication by alpha would not compare equal.
    const Color32 color = Color32::from_rgba_premultiplied(10, 100, 150, 200);
    for (const FamilyRange& f : FAMILIES) {
        for (int id = f.first; id <= f.last; ++id) {
            for (const Shape& s : icon(id, 1.0f, color)) {
                std::visit(
                    [&](const auto& shape) {
                        using T = std::decay_t<decltype(shape)>;
                        // The branch is chosen at compile time because fill and stroke are read
                        // only from these three types; any other alternative of the variant
                        // compiles into the failure below.
                        if constexpr (std::is_same_v<T, PathShape> ||
                                      std::is_same_v<T, CircleShape> ||
                                      std::is_same_v<T, RectShape>) {
                            EXPECT_TRUE(shape.fill == color || shape.fill.a == 0) << id;
                            EXPECT_TRUE(shape.stroke.color == color || shape.stroke.is_empty())
                                << id;
                            // The two checks above also accept a transparent fill and an empty
                            // stroke, so this one rejects a shape that has both and would paint
                            // nothing.
                            EXPECT_TRUE(shape.fill.a > 0 || !shape.stroke.is_empty()) << id;
                        } else {
                            ADD_FAILURE() << "icon " << id << " adds a shape of another kind";
                        }
                    },
                    s);
            }
        }
    }
}

// The ring's figures are compared exactly, while the handle's are recovered from its outline by
// capsule_of and need a tolerance. Its half width of 0.71 is half the ring's stroke of 1.42.
TEST_F(IconFamilies, SearchIsARingWithACapsuleHandle) {
    const auto shapes = icon(1);
    ASSERT_EQ(shapes.size(), 2u);
    const auto& ring = std::get<CircleShape>(shapes[0]);
    EXPECT_EQ(ring.center, (Vec2{8.6f, 8.6f}));
    EXPECT_EQ(ring.radius, 5.1f);
    EXPECT_EQ(ring.stroke.width, 1.42f);
    EXPECT_EQ(ring.fill.a, 0);
    const Capsule handle = capsule_of(shapes[1]);
    EXPECT_NEAR(handle.a.x, 12.3f, 1e-5f);
    EXPECT_NEAR(handle.a.y, 12.3f, 1e-5f);
    EXPECT_NEAR(handle.b.x, 17.0f, 1e-5f);
    EXPECT_NEAR(handle.b.y, 17.0f, 1e-5f);
    EXPECT_NEAR(handle.half, 0.71f, 1e-5f);
}

// Each row holds an id, a unit, the number of dots and their expected size. Icon 132 has 0.9 at
// unit 1, which would scale to 0.45 at unit 0.5, so the floor of 0.75 applies; icon 147 at unit 2
// is above the floor and scales freely to 1.7.
TEST_F(IconFamilies, DotsNeverShrinkBelowThreeQuartersOfAPixel) {
    expect_dots({
        {18, 0.5f, 3, 0.75f},
        {18, 1.0f, 3, 1.25f},
        {21, 0.5f, 6, 0.75f},
        {86, 1.0f, 5, 1.05f},
        {98, 0.5f, 4, 0.75f},
        {132, 0.5f, 1, 0.75f},
        {134, 0.5f, 1, 0.75f},
        {147, 0.5f, 1, 0.75f},
        {132, 1.0f, 1, 0.9f},
        {147, 2.0f, 1, 1.7f},
    });
}

TEST_F(IconFamilies, BoxCornersAreWholePixels) {
    struct Case {
        int id;
        float unit;
        uint8_t radius;
    };
    // The two close units for 89 bracket the step from 0 to 1. They fit a corner of 1.4 units
    // rounded to the nearest pixel: 0.357 gives 0.4998 and so 0, 0.3572 gives 0.50008 and so 1.
    // The row at unit 100 expects the radius to stop at 127.
    const Case cases[] = {
        {26, 0.5f, 1},  {26, 0.3f, 0},  {89, 0.357f, 0}, {89, 0.3572f, 1}, {89, 1.0f, 1},
        {137, 0.5f, 1}, {137, 1.2f, 2}, {138, 0.5f, 1},  {138, 1.2f, 2},   {86, 100.0f, 127},
    };
    for (const Case& c : cases) {
        const auto boxes = all_of<RectShape>(icon(c.id, c.unit));
        ASSERT_EQ(boxes.size(), 1u) << c.id;
        EXPECT_EQ(boxes[0].rounding, kestro_core::toolkit::CornerRadius::same(c.radius))
            << c.id << " at " << c.unit;
        // With the stroke inside, the rectangle is the outer edge of the drawn frame; the bar
        // split test below relies on that.
        EXPECT_EQ(boxes[0].stroke_kind, StrokeKind::Inside);
    }
}

TEST_F(IconFamilies, HomeKeepsItsPathEndsAndRoundsItsCorners) {
    const auto paths = all_of<PathShape>(icon(0));
    ASSERT_EQ(paths.size(), 2u); // roof and body; the caps are circles
    EXPECT_EQ(paths[0].points.front(), (Vec2{3, 9.2f}));
    EXPECT_EQ(paths[0].points.back(), (Vec2{17, 9.2f}));
    // Two untouched ends plus six points for the one rounded corner between them.
    EXPECT_EQ(paths[0].points.size(), 8u);
    EXPECT_EQ(paths[1].points.front(), (Vec2{5, 8}));
    EXPECT_EQ(paths[1].points.back(), (Vec2{15, 8}));
    EXPECT_EQ(paths[1].points.size(), 2u + 6u * 6u);    // six rounded corners
    EXPECT_EQ(all_of<CircleShape>(icon(0)).size(), 4u); // two caps per path
}

TEST_F(IconFamilies, TheOuterDashesOfBarSplitCrossTheFrame) {
    const auto shapes = icon(87);
    ASSERT_EQ(shapes.size(), 4u);
    const auto& frame = std::get<RectShape>(shapes[0]);
    const Capsule top = capsule_of(shapes[1]);
    const Capsule bottom = capsule_of(shapes[3]);
    // The frame's top line covers min.y to min.y plus the stroke width, so the dash has to start
    // above that band and end below it. The bottom dash is checked the same way, mirrored.
    EXPECT_LT(top.a.y - top.half, frame.rect.min.y);
    EXPECT_GT(top.b.y + top.half, frame.rect.min.y + frame.stroke.width);
    EXPECT_GT(bottom.b.y + bottom.half, frame.rect.max.y);
    EXPECT_LT(bottom.a.y - bottom.half, frame.rect.max.y - frame.stroke.width);
    // The barline of 89 ends on the frame's edge and so stands out by half a stroke.
    const Capsule barline = capsule_of(icon(89)[1]);
    EXPECT_NEAR(barline.a.y - barline.half, 4.2f - 0.71f, 1e-5f);
}

// The outlines that the families work out, built again here from their rows in double
// precision and rounded as the family rounds them.
std::vector<Vec2> reference_palette() {
    const double pi = std::numbers::pi;
    std::vector<Vec2> p;
    // Angles are in degrees and y grows downwards, so a growing angle turns clockwise on screen.
    // Points are rounded to float only once they are worked out.
    const auto arc = [&](double cx, double cy, double r, double deg) {
        p.push_back({static_cast<float>(cx + r * std::cos(deg * pi / 180)),
                     static_cast<float>(cy + r * std::sin(deg * pi / 180))});
    };
    // The big arc runs from the bottom (10, 17.2) over the left and the top to the right (17.2,
    // 10).
    for (int k = 0; k <= 20; ++k) {
        arc(10, 10, 7.2, 90 + k / 20.0 * 270);
    }
    // Starts at 1 because step 0 would repeat (17.2, 10), the end of the big arc.
    for (int k = 1; k <= 7; ++k) {
        arc(15, 10, 2.2, k / 7.0 * 90);
    }
    // This arc turns the other way, from (13.4, 12.2) to (11.8, 13.8), and makes the notch in the
    // outline.
    for (int k = 0; k <= 7; ++k) {
        arc(13.4, 13.8, 1.6, -90 - k / 7.0 * 90);
    }
    // Stops at 6 of 7 because the last step would land on (10, 17.2), the first point, which the
    // closed path returns to anyway.
    for (int k = 0; k <= 6; ++k) {
        arc(10, 15.4, 1.8, k / 7.0 * 90);
    }
    return p;
}

// The tip, then 17 points from -30 to 210 degrees around (10, 12.2), passing the bottom (10, 17)
// at step 8. Closing the path draws the straight side back to the tip.
std::vector<Vec2> reference_droplet() {
    const double pi = std::numbers::pi;
    std::vector<Vec2> p{{10, 2.6f}};
    for (int k = 0; k <= 16; ++k) {
        const double a = (k / 16.0 * 240 - 30) * pi / 180;
        p.push_back({static_cast<float>(10 + 4.8 * std::cos(a)),
                     static_cast<float>(12.2 + 4.8 * std::sin(a))});
    }
    return p;
}

// Each lid stops at 15/16, since its end is the other lid's first point; that gives 32 points with
// no repeats.
std::vector<Vec2> reference_eye() {
    std::vector<Vec2> p;
    for (int k = 0; k <= 15; ++k) {
        p.push_back(reference_bezier({2.2f, 10}, {6, 3.8f}, {14, 3.8f}, {17.8f, 10}, k / 16.0));
    }
    for (int k = 0; k <= 15; ++k) {
        p.push_back(reference_bezier({17.8f, 10}, {14, 16.2f}, {6, 16.2f}, {2.2f, 10}, k / 16.0));
    }
    return p;
}

// The first curve includes its end, so the second starts at step 1 to avoid doubling the joint at
// (12.2, 7.8). The path stays open and has 12 + 10 points.
std::vector<Vec2> reference_help() {
    std::vector<Vec2> p;
    for (int k = 0; k <= 11; ++k) {
        p.push_back(
            reference_bezier({7.8f, 7.7f}, {7.9f, 5.2f}, {12.3f, 5.2f}, {12.2f, 7.8f}, k / 11.0));
    }
    for (int k = 1; k <= 10; ++k) {
        p.push_back(
            reference_bezier({12.2f, 7.8f}, {12.1f, 9.5f}, {10, 9.6f}, {10, 11.4f}, k / 10.0));
    }
    return p;
}

TEST_F(IconFamilies, WorkedOutOutlinesHaveTheirRowsPointsBeforeRounding) {
    struct Case {
        int id;
        std::size_t shape;
        std::vector<Vec2> points;
        float radius;
        bool closed;
    };
    const Case cases[] = {
        {98, 0, reference_palette(), 0.15f, true},
        {99, 0, reference_droplet(), 0.45f, true},
        {135, 0, reference_eye(), 0.45f, true},
        {141, 1, reference_help(), 0.15f, false},
    };
    // The counts pin the reference outlines themselves, before they serve as the expected values.
    EXPECT_EQ(cases[0].points.size(), 43u);
    EXPECT_EQ(cases[1].points.size(), 18u);
    EXPECT_EQ(cases[2].points.size(), 32u);
    EXPECT_EQ(cases[3].points.size(), 22u);
    for (const Case& c : cases) {
        // Kept in a local because path below refers into it.
        const auto shapes = icon(c.id);
        const auto& path = std::get<PathShape>(shapes.at(c.shape));
        EXPECT_EQ(path.closed, c.closed) << c.id;
        expect_points_near(path.points, rounded_path(c.points, c.radius, c.closed), 1e-4f,
                           std::to_string(c.id));
    }
    // The palette's outline is followed by its four dots.
    const auto palette = icon(98);
    ASSERT_EQ(palette.size(), 5u);
    EXPECT_EQ(all_of<CircleShape>(palette).size(), 4u);
    // The eye is one loop: no point repeats, across the joints of the lids either.
    const auto eye_shapes = icon(135);
    const auto& eye = std::get<PathShape>(eye_shapes[0]);
    // The modulo pairs the last point with the first, so the closing joint is checked too.
    for (std::size_t i = 0; i < eye.points.size(); ++i) {
        EXPECT_GT(dist(eye.points[i], eye.points[(i + 1) % eye.points.size()]), 1e-3f) << i;
    }
}

TEST_F(IconFamilies, ArcStrokesHaveTheirStepsAndEnds) {
    struct Case {
        int id;
        std::size_t shape;
        std::size_t points;
        Vec2 first;
        Vec2 last;
    };
    const Case cases[] = {
        {93,
         0,
         21,
         {10 + 6.4f * std::cos(0.52f), 10 + 6.4f * std::sin(0.52f)},
         {10 + 6.4f * std::cos(5.66f), 10 + 6.4f * std::sin(5.66f)}},
        {77, 4, 11, {12, 8}, {12, 16}}, // after the arrowhead (path and two caps) and a segment
        {78, 4, 11, {8, 8}, {8, 16}},
        {137, 1, 11, {6.7f, 7}, {13.3f, 7}},
    };
    for (const Case& c : cases) {
        const auto shapes = icon(c.id);
        const auto& path = std::get<PathShape>(shapes.at(c.shape));
        // Fatal on a mismatch, since front and back must not be called on an empty path.
        ASSERT_EQ(path.points.size(), c.points) << c.id;
        EXPECT_NEAR(path.points.front().x, c.first.x, 1e-5f) << c.id;
        EXPECT_NEAR(path.points.front().y, c.first.y, 1e-5f) << c.id;
        EXPECT_NEAR(path.points.back().x, c.last.x, 1e-5f) << c.id;
        EXPECT_NEAR(path.points.back().y, c.last.y, 1e-5f) << c.id;
    }
    // Undo's arc passes (16,12), redo's (4,12).
    EXPECT_NEAR(std::get<PathShape>(icon(77)[4]).points[5].x, 16.0f, 1e-5f);
    // Point 5 is the middle of 11, where the half circle of radius 4 around (8, 12) is farthest
    // left: 8 - 4 = 4.
    EXPECT_NEAR(std::get<PathShape>(icon(78)[4]).points[5].x, 4.0f, 1e-5f);
}

TEST_F(IconFamilies, TheLoaderHasEightRaysTurningClockwiseFromTheRight) {
    const auto shapes = icon(151);
    ASSERT_EQ(shapes.size(), 8u);
    // Rays run from 4 to 7.2 units off the centre (10, 10) in steps of 45 degrees. On the
    // diagonal, 4 x 0.7071 gives 12.828427 and 7.2 x 0.7071 gives 15.091168. The third points
    // down, which makes the order clockwise.
    const Vec2 want[3][2] = {{{14, 10}, {17.2f, 10}},
                             {{12.828427f, 12.828427f}, {15.091168f, 15.091168f}},
                             {{10, 14}, {10, 17.2f}}};
    for (int i = 0; i < 3; ++i) {
        const Capsule ray = capsule_of(shapes[static_cast<std::size_t>(i)]);
        EXPECT_NEAR(ray.a.x, want[i][0].x, 1e-5f) << i;
        EXPECT_NEAR(ray.a.y, want[i][0].y, 1e-5f) << i;
        EXPECT_NEAR(ray.b.x, want[i][1].x, 1e-5f) << i;
        EXPECT_NEAR(ray.b.y, want[i][1].y, 1e-5f) << i;
    }
    // The last ray points up and to the right.
    const Capsule last = capsule_of(shapes[7]);
    EXPECT_GT(last.b.x, last.a.x);
    EXPECT_LT(last.b.y, last.a.y);
}

// An open stroke gets its round ends from separate circles, which would blend twice where they
// overlap a translucent stroke. A segment is a single capsule outline, so its ends stay at either
// alpha.
TEST_F(IconFamilies, TranslucentOpenStrokesLoseTheirCapsWhileSegmentsKeepRoundEnds) {
    const Color32 half = Color32::from_rgba_premultiplied(15, 30, 45, 128);
    struct Case {
        int id;
        std::size_t open_paths;
        std::size_t capsules;
    };
    const Case cases[] = {{0, 2, 0}, {77, 2, 2}, {131, 1, 0}, {74, 0, 2}, {132, 0, 1}};
    for (const Case& c : cases) {
        for (const Color32 color : {INK, half}) {
            const StrokeParts parts = stroke_parts(icon(c.id, 1.0f, color), 1.0f);
            EXPECT_EQ(parts.open_paths, c.open_paths) << c.id;
            EXPECT_EQ(parts.capsules, c.capsules) << c.id;
            // Icon 77 has two open paths, so four caps are expected in INK and none in the
            // translucent colour, while its two capsules are expected both times.
            EXPECT_EQ(parts.caps, color == INK ? 2 * c.open_paths : 0u) << c.id;
        }
    }
}

} // namespace

} // namespace icon_families_test
