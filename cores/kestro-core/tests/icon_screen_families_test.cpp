// The families of ids 30-73, 100-130 and 195-212 (layout and zoom glyphs, files and pages,
// media and audio, gear, clocks, sun and moon, devices, clouds and power), checked against
// the figures of their rows from the recording sink, at unit 1 px unless a case says.
#include <cmath>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "icon_support.hpp"

namespace icon_screen_families_test {

using namespace icon_test;
using namespace kestro_core::icons;

namespace {

using ScreenFamilies = IconShapes;

const std::pair<int, int> RANGES[] = {{30, 49}, {50, 73}, {100, 130}, {195, 212}};

TEST_F(ScreenFamilies, TheSidebarWindowAndItsDivider) {
    const auto shapes = icon(31);
    const auto& window = std::get<RectShape>(shapes[0]);
    EXPECT_EQ(window.rect, (Rect{{2.4f, 3.2f}, {17.6f, 16.8f}}));
    EXPECT_EQ(window.stroke.width, 1.42f);
    EXPECT_EQ(window.stroke_kind, StrokeKind::Inside);
    EXPECT_EQ(window.rounding, kestro_core::toolkit::CornerRadius::same(2));
    const Capsule divider = capsule_of(shapes[1]);
    EXPECT_NEAR(divider.half, 0.71f, 1e-5f);
    EXPECT_NEAR(divider.a.x, 7.4f, 1e-5f);
    EXPECT_NEAR(divider.a.y, 3.2f, 1e-5f);
    EXPECT_NEAR(divider.b.y, 16.8f, 1e-5f);
    // Its round end reaches 0.71 past the window's outer edge.
    const auto& path = std::get<PathShape>(shapes[1]);
    float top = 1e9f;
    for (const Vec2& p : path.points) {
        top = std::min(top, p.y);
    }
    EXPECT_NEAR(top, 2.49f, 1e-5f);
}

TEST_F(ScreenFamilies, SegmentsAreTheStrokeWidthUnlessARowSaysOtherwise) {
    // Half widths other than 0.71 (1.42 units), by icon.
    const std::map<int, std::set<float>> wider = {
        {41, {0.975f}},                        // the board's bars, 1.95
        {103, {0.875f}},                       // level bars, 1.75
        {108, {0.8f}},                         // skip bars, 1.6
        {109, {0.8f}},   {128, {0.71f, 0.9f}}, // the jack's shaft, 1.8
        {212, {0.8f}},                         // the battery's terminal, 1.6
    };
    for (const auto& [first, last] : RANGES) {
        for (int id = first; id <= last; ++id) {
            std::set<float> halves;
            for (const Shape& s : icon(id)) {
                const auto* p = std::get_if<PathShape>(&s);
                if (p != nullptr && is_capsule(*p)) {
                    halves.insert(std::round(capsule_of(s).half * 1e4f) / 1e4f);
                }
            }
            const auto it = wider.find(id);
            if (it != wider.end()) {
                EXPECT_EQ(halves, it->second) << id;
            } else if (!halves.empty()) {
                EXPECT_EQ(halves, std::set<float>{0.71f}) << id;
            }
        }
    }
}

TEST_F(ScreenFamilies, DotsHaveTheirFloorAndOrder) {
    expect_dots({
        {39, 0.5f, 3, 0.75f},
        {39, 1.0f, 3, 0.95f},
        {49, 0.3f, 3, 0.75f},
        {57, 0.5f, 1, 0.75f},
        {58, 0.5f, 1, 0.75f},
        {107, 1.0f, 1, 4.6f},
        {127, 1.0f, 5, 0.95f},
        {205, 1.0f, 8, 0.75f},
    });
    // 39 draws each dot before its line, the top row first.
    const auto list = icon(39);
    ASSERT_EQ(list.size(), 6u);
    for (std::size_t row = 0; row < 3; ++row) {
        const auto& d = std::get<CircleShape>(list[2 * row]);
        const Capsule line = capsule_of(list[2 * row + 1]);
        const float y = 5.5f + 4.5f * static_cast<float>(row);
        EXPECT_NEAR(d.center.y, y, 1e-5f);
        EXPECT_NEAR(line.a.y, y, 1e-5f);
        EXPECT_LT(d.center.x, line.a.x);
    }
    // The pins of the MIDI socket sit where their row writes them.
    const auto pins = all_of<CircleShape>(icon(127));
    ASSERT_EQ(pins.size(), 6u); // the ring and five pins
    EXPECT_EQ(pins[2].center, (Vec2{7.1008625f, 7.3008623f}));
    EXPECT_EQ(pins[4].center, (Vec2{12.8991375f, 7.300862f}));
}

TEST_F(ScreenFamilies, BoxesAndSolidsKeepTheirStrokePlacementAndWholePixelCorners) {
    struct Case {
        int id;
        float unit;
        std::size_t index; // among the icon's rectangles
        uint8_t radius;
        bool filled;
        StrokeKind kind;
    };
    const Case cases[] = {
        {59, 1.0f, 0, 1, false, StrokeKind::Middle}, // the zip's pull, c 0.5
        {59, 0.9f, 0, 0, false, StrokeKind::Middle},
        {49, 0.3f, 0, 1, false, StrokeKind::Inside},  // 2 x 0.3 rounds to 1
        {212, 1.0f, 0, 2, false, StrokeKind::Inside}, // the battery's frame, 1.8
        {212, 1.0f, 1, 1, true, StrokeKind::Inside},  // its charge bar, 0.7
        {206, 1.0f, 0, 1, false, StrokeKind::Middle}, // the printer's sheet, 0.6
        {122, 1.0f, 0, 2, false, StrokeKind::Inside},
        {106, 1.0f, 0, 2, true, StrokeKind::Inside}, // stop, 2.2
        {123, 1.0f, 2, 1, true, StrokeKind::Inside}, // a black key, 0.6
    };
    for (const Case& c : cases) {
        const auto rects = all_of<RectShape>(icon(c.id, c.unit));
        ASSERT_GT(rects.size(), c.index) << c.id;
        const RectShape& r = rects[c.index];
        EXPECT_EQ(r.rounding, kestro_core::toolkit::CornerRadius::same(c.radius)) << c.id;
        if (c.filled) {
            EXPECT_EQ(r.fill, INK) << c.id;
            EXPECT_TRUE(r.stroke.is_empty()) << c.id;
        } else {
            EXPECT_EQ(r.fill.a, 0) << c.id;
            EXPECT_EQ(r.stroke_kind, c.kind) << c.id;
        }
    }
    // The printer's sheet is stroked centred: it reaches 0.71 px outside its rectangle.
    const auto printer = all_of<RectShape>(icon(206));
    const Rect sheet = ink_extent({printer[0]});
    EXPECT_NEAR(sheet.min.x, 5.8f - 0.71f, 1e-5f);
    EXPECT_NEAR(sheet.max.y, 16.8f + 0.71f, 1e-5f);
    // Rows spelled in single precision come out exactly.
    const auto knobs = all_of<RectShape>(icon(100));
    ASSERT_EQ(knobs.size(), 3u);
    EXPECT_EQ(knobs[2].rect.min.y, 4.2999997f);
    EXPECT_EQ(knobs[2].rect.max.y, 8.099999f);
    EXPECT_EQ(all_of<RectShape>(icon(123))[2].rect.max.x, 11.099999f);
}

TEST_F(ScreenFamilies, ACornerTakesAtMostNearlyHalfOfItsShorterEdge) {
    // 51's last corner (15.8,6.2) between a 6.4 and a 2.4 edge: R = 0.45 x 2.4 = 1.08.
    const auto shapes = icon(51);
    const auto& back = std::get<PathShape>(shapes[0]);
    ASSERT_EQ(back.points.size(), 2u + 4u * 6u);
    const std::vector<Vec2> corner(back.points.end() - 7, back.points.end() - 1);
    EXPECT_NEAR(corner.front().x, 14.72f, 1e-5f);
    EXPECT_NEAR(corner.front().y, 6.2f, 1e-5f);
    EXPECT_NEAR(corner.back().x, 15.8f, 1e-5f);
    EXPECT_NEAR(corner.back().y, 7.28f, 1e-5f);
    for (const Vec2& p : corner) {
        EXPECT_NEAR(dist(p, {14.72f, 7.28f}), 1.08f, 1e-5f);
    }
}

TEST_F(ScreenFamilies, OutlinesHaveTheirPointCounts) {
    // Rounded: every corner becomes six points, an open path keeps its two ends.
    struct Case {
        int id;
        std::size_t shape;
        std::size_t points;
        bool closed;
    };
    const Case cases[] = {
        {70, 0, 2 + 24 * 6, false},                       // the paper clip's 26 points
        {195, 0, 32 * 6, true},                           // the gear's 32
        {207, 0, 37 * 6, true},                           // the closed cloud's 37
        {208, 0, 2 + 37 * 6, false},                      // the open cloud's 39
        {209, 0, 2 + 37 * 6, false}, {196, 2, 18, true},  // the globe's meridian, unrounded
        {201, 0, 19, false},                              // the moon's arcs, unrounded
        {201, 3, 15, false},         {211, 1, 17, false}, // after the bar's capsule, the ring
    };
    for (const Case& c : cases) {
        const auto shapes = icon(c.id);
        const auto& p = std::get<PathShape>(shapes.at(c.shape));
        EXPECT_EQ(p.points.size(), c.points) << c.id;
        EXPECT_EQ(p.closed, c.closed) << c.id;
    }
    const auto clip = std::get<PathShape>(icon(70)[0]);
    EXPECT_EQ(clip.points.front(), (Vec2{5.3462677f, 10.488909f}));
    EXPECT_EQ(clip.points.back(), (Vec2{12.169848f, 7.1301517f}));
    const auto gear = icon(195);
    ASSERT_EQ(gear.size(), 2u);
    EXPECT_EQ(std::get<CircleShape>(gear[1]).radius, 2.4f);
    // The meridian starts at (13.4,10) and repeats no point; the path closes itself.
    const auto meridian = std::get<PathShape>(icon(196)[2]).points;
    EXPECT_NEAR(meridian.front().x, 13.4f, 1e-5f);
    EXPECT_NEAR(meridian.front().y, 10.0f, 1e-5f);
    for (std::size_t i = 0; i < meridian.size(); ++i) {
        EXPECT_GT(dist(meridian[i], meridian[(i + 1) % meridian.size()]), 0.5f) << i;
    }
    // The moon's two arcs meet near (16.7,11.1) and (9.1,3.5) without being joined.
    const auto moon = icon(201);
    const auto& outer = std::get<PathShape>(moon[0]).points;
    const auto& inner = std::get<PathShape>(moon[3]).points;
    for (const Vec2& p : {outer.front(), inner.front()}) {
        EXPECT_LT(dist(p, {16.7f, 11.1f}), 0.1f);
    }
    for (const Vec2& p : {outer.back(), inner.back()}) {
        EXPECT_LT(dist(p, {9.1f, 3.5f}), 0.1f);
    }
}

TEST_F(ScreenFamilies, ShapesComeInTheirRowsOrder) {
    // 48's slash last, over the pin.
    const auto pin_off = icon(48);
    const Capsule slash = capsule_of(pin_off.back());
    EXPECT_NEAR(slash.a.x, 3.4f, 1e-5f);
    EXPECT_NEAR(slash.b.y, 16.6f, 1e-5f);
    // 107: the dot, then the ring.
    const auto record = icon(107);
    ASSERT_EQ(record.size(), 2u);
    EXPECT_FALSE(std::get<CircleShape>(record[0]).fill.a == 0);
    EXPECT_FALSE(std::get<CircleShape>(record[1]).stroke.is_empty());
    // 200: the ring, then eight rays from the right turning clockwise (y grows downwards).
    const auto sun = icon(200);
    ASSERT_EQ(sun.size(), 9u);
    EXPECT_EQ(std::get<CircleShape>(sun[0]).radius, 3.6f);
    const Capsule first = capsule_of(sun[1]);
    EXPECT_NEAR(first.a.x, 15.4f, 1e-5f);
    EXPECT_NEAR(first.a.y, 10.0f, 1e-5f);
    EXPECT_NEAR(first.b.x, 17.4f, 1e-5f);
    EXPECT_NEAR(first.b.y, 10.0f, 1e-5f);
    const Capsule second = capsule_of(sun[2]);
    EXPECT_GT(second.b.y, 10.0f);
    EXPECT_GT(second.b.x, 10.0f);
    const Capsule third = capsule_of(sun[3]);
    EXPECT_NEAR(third.b.x, 10.0f, 1e-5f);
    EXPECT_NEAR(third.b.y, 17.4f, 1e-5f);
}

TEST_F(ScreenFamilies, OnlyTheirNamedShapesAreFilled) {
    // Besides capsules, caps and dots: 104's triangle and the solids of 105, 106, 123, 212.
    const std::map<int, std::size_t> filled_paths = {{104, 1}};
    const std::map<int, std::size_t> solids = {{105, 2}, {106, 1}, {123, 3}, {212, 1}};
    for (const auto& [first, last] : RANGES) {
        for (int id = first; id <= last; ++id) {
            std::size_t paths = 0;
            std::size_t rects = 0;
            for (const Shape& s : icon(id)) {
                if (const auto* p = std::get_if<PathShape>(&s);
                    p && p->fill.a > 0 && !is_capsule(*p)) {
                    ++paths;
                }
                if (const auto* r = std::get_if<RectShape>(&s); r && r->fill.a > 0) {
                    ++rects;
                }
            }
            EXPECT_EQ(paths, filled_paths.contains(id) ? filled_paths.at(id) : 0u) << id;
            EXPECT_EQ(rects, solids.contains(id) ? solids.at(id) : 0u) << id;
        }
    }
    // The play triangle is convex after rounding: the renderer's check (on in test builds)
    // lets it through, and it turns one way only.
    EXPECT_TRUE(kestro_core::toolkit::shape_checks_enabled());
    const auto play = std::get<PathShape>(icon(104)[0]);
    EXPECT_EQ(play.points.size(), 18u);
    EXPECT_FALSE(ui.vertices().empty());
    int sign = 0;
    for (std::size_t i = 0; i < play.points.size(); ++i) {
        const Vec2 a = play.points[i];
        const Vec2 b = play.points[(i + 1) % play.points.size()];
        const Vec2 c = play.points[(i + 2) % play.points.size()];
        const float z = kestro_core::toolkit::cross(b - a, c - b);
        if (std::abs(z) > 1e-6f) {
            EXPECT_TRUE(sign == 0 || (z > 0) == (sign > 0)) << i;
            sign = z > 0 ? 1 : -1;
        }
    }
}

TEST_F(ScreenFamilies, SharedPiecesAreDrawnAlike) {
    struct Prefix {
        std::vector<int> ids;
        std::size_t shapes; // how many leading shapes they share
    };
    // The page outline and fold (a path, then a path with two caps), the folder, the
    // clipboard (box, path, caps), the speaker, the open cloud (path, caps).
    const Prefix prefixes[] = {
        {{53, 54, 55, 56, 57, 58, 59, 60}, 4},
        {{50, 52}, 1},
        {{68, 69}, 4},
        {{116, 118}, 1},
        {{208, 209}, 3},
        {{44, 45}, 2}, // the magnifier
        {{47, 48}, 2}, // the pin and its stem
    };
    for (const Prefix& p : prefixes) {
        const auto first = icon(p.ids[0]);
        for (int id : p.ids) {
            const auto other = icon(id);
            ASSERT_GE(other.size(), p.shapes) << id;
            for (std::size_t i = 0; i < p.shapes; ++i) {
                EXPECT_TRUE(same_shape(first[i], other[i]))
                    << p.ids[0] << " and " << id << " shape " << i;
            }
        }
    }
    // 61 and 62 end with the same tray (a path and its two caps).
    const auto down = icon(61);
    const auto up = icon(62);
    for (std::size_t i = 1; i <= 3; ++i) {
        EXPECT_TRUE(same_shape(down[down.size() - i], up[up.size() - i])) << i;
    }
    // 48 is 47 plus the slash; 45 is 44 without its vertical bar.
    const auto pin = icon(47);
    const auto pin_off = icon(48);
    ASSERT_EQ(pin_off.size(), pin.size() + 1);
    for (std::size_t i = 0; i < pin.size(); ++i) {
        EXPECT_TRUE(same_shape(pin[i], pin_off[i])) << i;
    }
    auto zoom_in = icon(44);
    const auto zoom_out = icon(45);
    ASSERT_EQ(zoom_in.size(), 4u);
    zoom_in.erase(zoom_in.begin() + 2);
    ASSERT_EQ(zoom_out.size(), zoom_in.size());
    for (std::size_t i = 0; i < zoom_in.size(); ++i) {
        EXPECT_TRUE(same_shape(zoom_in[i], zoom_out[i])) << i;
    }
}

TEST_F(ScreenFamilies, MirroredIconsAreMirrorImages) {
    struct Pair {
        int a;
        int b;
        bool about_x; // mirrored about x = 10 (else about y = 10)
    };
    for (const Pair& p :
         {Pair{31, 32, true}, {108, 109, true}, {110, 111, true}, {33, 34, false}}) {
        std::vector<Vec2> mirrored = feature_points(icon(p.a));
        for (Vec2& v : mirrored) {
            v = p.about_x ? Vec2{20.0f - v.x, v.y} : Vec2{v.x, 20.0f - v.y};
        }
        EXPECT_TRUE(same_point_set(mirrored, feature_points(icon(p.b)), 1e-4f))
            << p.a << " " << p.b;
    }
    // Not every pair would pass: 35 is not a mirror of 36.
    EXPECT_FALSE(same_point_set(feature_points(icon(35)), feature_points(icon(36)), 1e-4f));
}

TEST_F(ScreenFamilies, TranslucentOpenStrokesLoseTheirCapsWhileCapsulesKeepRoundEnds) {
    expect_caps_only_when_opaque({35, 61, 125, 208});
}

} // namespace

} // namespace icon_screen_families_test
