/*
 * Checks what a Painter leaves behind after a headless pass: the recorded shapes with their clips,
 * and the vertices, indices and draw commands tessellated from them. Geometry tests go through
 * draw_one, which paints in a fresh TestUi and hands back its vertices, and then judge coverage by
 * vertex alpha, where 255 is solid and 0 is the outer end of the anti-aliasing fringe. Tests of
 * order, clipping, opacity and text keep their own TestUi and read its shapes once run has
 * returned.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "kestro_core/toolkit/test_ui.hpp"

namespace painter_test {

using namespace kestro_core::toolkit;

namespace {

// Each call builds its own TestUi, so the vertices of two calls can be compared without one
// drawing into the other's output.
std::vector<DrawVertex> draw_one(const std::function<void(Painter&)>& paint) {
    TestUi t;
    t.run([&](Ui& ui) {
        Painter p = ui.painter();
        paint(p);
    });
    return t.vertices();
}

// Where coverage crosses one half on the right side of a stroked rectangle: half way
// between the outermost (or innermost) opaque and transparent vertices.
struct RightEdges {
    float outer;
    float inner;
};

// Needs at least one opaque and one clear vertex at or right of center_x, or the starting values
// of 1e9 end up in the averages. Vertices with an alpha between 0 and 255 are passed over, and the
// left half is skipped so that it cannot win the minima.
RightEdges right_edges(const std::vector<DrawVertex>& vs, float center_x) {
    float opaque_max = -1e9f;
    float clear_max = -1e9f;
    float opaque_min = 1e9f;
    float clear_min = 1e9f;
    for (const auto& v : vs) {
        if (v.pos.x < center_x) {
            continue;
        }
        if (v.rgba[3] == 255) {
            opaque_max = std::max(opaque_max, v.pos.x);
            opaque_min = std::min(opaque_min, v.pos.x);
        } else if (v.rgba[3] == 0) {
            clear_max = std::max(clear_max, v.pos.x);
            clear_min = std::min(clear_min, v.pos.x);
        }
    }
    // With the outermost opaque vertex at 49.5 and the outermost clear one at 50.5, the outer edge
    // is (49.5 + 50.5) * 0.5 = 50.
    return {(opaque_max + clear_max) * 0.5f, (opaque_min + clear_min) * 0.5f};
}

TEST(Painter, StrokePlacementKeepsTheNamedEdgeOnTheRectangle) {
    const Rect r{{10.0f, 10.0f}, {50.0f, 40.0f}};
    const Stroke s{1.42f, Color32::white()};
    struct Case {
        StrokeKind kind;
        float outer;
        float inner;
    };
    // The rectangle's right edge is x = 50. Inside keeps the whole stroke left of it, from 48.58
    // to 50; Middle puts 0.71 on either side, from 49.29 to 50.71; Outside begins at 50 and ends
    // at 51.42.
    const Case cases[] = {
        {StrokeKind::Inside, 50.0f, 50.0f - 1.42f},
        {StrokeKind::Middle, 50.0f + 0.71f, 50.0f - 0.71f},
        {StrokeKind::Outside, 50.0f + 1.42f, 50.0f},
    };
    for (const auto& c : cases) {
        const auto vs = draw_one([&](Painter& p) { p.rect_stroke(r, {}, s, c.kind); });
        const RightEdges e = right_edges(vs, r.center().x);
        EXPECT_NEAR(e.outer, c.outer, 1e-3f) << static_cast<int>(c.kind);
        EXPECT_NEAR(e.inner, c.inner, 1e-3f) << static_cast<int>(c.kind);
    }
}

// The shape colour is premultiplied but vertices carry straight alpha, so the channels are divided
// by alpha on the way: 64 * 255 / 128 = 127.5, which rounds to 128.
TEST(Painter, PremultipliedColoursReachTheRendererStraight) {
    const auto vs = draw_one([](Painter& p) {
        p.rect_filled({{0.0f, 0.0f}, {20.0f, 20.0f}}, {},
                      Color32::from_rgba_premultiplied(64, 64, 64, 128));
    });
    // Guards against a loop that compares nothing: fringe vertices have other alphas and are
    // skipped, so at least one vertex must keep the full 128.
    bool found = false;
    for (const auto& v : vs) {
        if (v.rgba[3] == 128) {
            found = true;
            EXPECT_EQ(v.rgba, (std::array<uint8_t, 4>{128, 128, 128, 128}));
        }
    }
    EXPECT_TRUE(found);
    // 255 * 128 / 255 stays 128, and 128 * 128 / 255 = 64.25 becomes 64. Halving white gives 127.5
    // in each channel, alpha included, and rounds up to 128.
    EXPECT_EQ(Color32::from_rgba_unmultiplied(255, 0, 128, 128),
              Color32::from_rgba_premultiplied(128, 0, 64, 128));
    EXPECT_EQ(Color32::white().multiply(0.5f),
              Color32::from_rgba_premultiplied(128, 128, 128, 128));
}

TEST(Painter, OpacityAndFadeApplyToEveryShape) {
    TestUi t;
    t.run([](Ui& ui) {
        Painter p = ui.painter();
        // Opacity scales the premultiplied channels together with alpha: 200 becomes 100, 100
        // becomes 50 and 255 becomes 128.
        p.multiply_opacity(0.5f);
        p.circle_filled({20.0f, 20.0f}, 5.0f, Color32::from_rgb(200, 100, 0));
        Painter gone = ui.painter();
        // Fading to transparent drops a shape before it is recorded, which is why a single shape
        // is expected below and not a second invisible one.
        gone.set_fade_to_color(Color32::transparent());
        gone.circle_filled({40.0f, 20.0f}, 5.0f, Color32::white());
    });
    const auto shapes = t.shapes();
    ASSERT_EQ(shapes.size(), 1u);
    EXPECT_EQ(std::get<CircleShape>(shapes[0].shape).fill,
              Color32::from_rgba_premultiplied(100, 50, 0, 128));
}

TEST(Painter, ASlotDrawsUnderShapesPaintedAfterItsReservation) {
    TestUi t;
    t.run([](Ui& ui) {
        Painter p = ui.painter();
        // The slot takes its place in the paint order here, and set only fills that place. The
        // rectangle is therefore shape 0, beneath the circle, although it is supplied later.
        const ShapeSlot slot = p.add_slot();
        p.circle_filled({30.0f, 30.0f}, 10.0f, Color32::white());
        p.set(slot,
              RectShape{
                  {{0.0f, 0.0f}, {60.0f, 60.0f}}, {}, Color32::black(), {}, StrokeKind::Inside});
    });
    const auto shapes = t.shapes();
    ASSERT_EQ(shapes.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<RectShape>(shapes[0].shape));
    EXPECT_TRUE(std::holds_alternative<CircleShape>(shapes[1].shape));
    // The rectangle's triangles come first in the draw list.
    const auto vs = t.vertices();
    const auto idx = t.indices();
    ASSERT_FALSE(idx.empty());
    // Triangles are drawn in index order, so the vertex behind the first index tells which shape
    // is painted first. Opaque black can only be the rectangle.
    EXPECT_EQ(vs[idx.front()].rgba, (std::array<uint8_t, 4>{0, 0, 0, 255}));
}

TEST(Painter, ClipRectanglesIntersect) {
    TestUi t;
    t.run([](Ui& ui) {
        // A second clip narrows the first and does not replace it: the larger minimum is (50, 20)
        // and the smaller maximum is (100, 80).
        Painter p = ui.painter()
                        .with_clip_rect({{0.0f, 0.0f}, {100.0f, 100.0f}})
                        .with_clip_rect({{50.0f, 20.0f}, {200.0f, 80.0f}});
        p.rect_filled({{0.0f, 0.0f}, {300.0f, 300.0f}}, {}, Color32::white());
    });
    const auto shapes = t.shapes();
    ASSERT_EQ(shapes.size(), 1u);
    EXPECT_EQ(shapes[0].clip, (Rect{{50.0f, 20.0f}, {100.0f, 80.0f}}));
    bool clipped = false;
    for (const auto& c : t.draw_commands()) {
        // A command without indices draws nothing, so its clip does not matter; the flag makes
        // sure that at least one drawing command was compared.
        if (c.index_count > 0) {
            EXPECT_EQ(c.clip, (Rect{{50.0f, 20.0f}, {100.0f, 80.0f}}));
            clipped = true;
        }
    }
    EXPECT_TRUE(clipped);
}

TEST(Painter, CounterClockwiseFillsLikeClockwise) {
    const std::vector<Vec2> cw{{10.0f, 10.0f}, {40.0f, 12.0f}, {35.0f, 40.0f}, {12.0f, 30.0f}};
    std::vector<Vec2> ccw(cw.rbegin(), cw.rend());
    // Winding changes the order in which vertices are emitted, so both lists are sorted by x, y
    // and alpha before they are compared pair by pair.
    const auto sorted = [](std::vector<DrawVertex> vs) {
        std::vector<std::tuple<float, float, uint8_t>> out;
        for (const auto& v : vs) {
            out.emplace_back(v.pos.x, v.pos.y, v.rgba[3]);
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    const auto a =
        sorted(draw_one([&](Painter& p) { p.convex_polygon(cw, Color32::white(), {}); }));
    const auto b =
        sorted(draw_one([&](Painter& p) { p.convex_polygon(ccw, Color32::white(), {}); }));
    ASSERT_FALSE(a.empty());
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_NEAR(std::get<0>(a[i]), std::get<0>(b[i]), 1e-4f);
        EXPECT_NEAR(std::get<1>(a[i]), std::get<1>(b[i]), 1e-4f);
        EXPECT_EQ(std::get<2>(a[i]), std::get<2>(b[i]));
    }
    // The anti-aliasing fringe lies outside the polygon in both: nothing transparent inside.
    float min_clear_x = 1e9f;
    for (const auto& v : b) {
        if (std::get<2>(v) == 0) {
            min_clear_x = std::min(min_clear_x, std::get<0>(v));
        }
    }
    // The polygon's leftmost corner is at x = 10. A fringe that grew inwards for the reversed
    // winding would have its leftmost clear vertex to the right of that.
    EXPECT_LT(min_clear_x, 10.0f);
}

TEST(PainterDeathTest, AConcaveFillStopsInCheckedBuilds) {
    // Without the check nothing stops the process, and EXPECT_DEATH would report a failure, so
    // such builds skip the test.
    if (!shape_checks_enabled()) {
        GTEST_SKIP() << "shape checks are off in this build";
    }
    // This style runs the death test in a freshly started copy of the test program, which does not
    // depend on forking a process that may already have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The last point, (15, 20), lies inside the triangle of the other three and makes the dent.
    const std::vector<Vec2> arrow{{0.0f, 0.0f}, {40.0f, 20.0f}, {0.0f, 40.0f}, {15.0f, 20.0f}};
    EXPECT_DEATH(draw_one([&](Painter& p) { p.convex_polygon(arrow, Color32::white(), {}); }),
                 "a filled polygon is convex");
}

TEST(Painter, TextAnchorsAndRecordsItsGalley) {
    TestUi t;
    Rect placed;
    t.run([&](Ui& ui) {
        placed = ui.painter().text({100.0f, 50.0f}, Align2::right_center(), "Tempo",
                                   FontId::proportional(14.0f), Color32::white());
    });
    // The anchor gives the right edge and the vertical middle of the text, so x = 100 is the
    // returned rectangle's maximum and y = 50 its centre. The recorded shape stores the top-left
    // corner instead of the anchor.
    EXPECT_NEAR(placed.max.x, 100.0f, 1e-4f);
    EXPECT_NEAR(placed.center().y, 50.0f, 1e-4f);
    const auto shapes = t.shapes();
    ASSERT_EQ(shapes.size(), 1u);
    const auto& text = std::get<TextShape>(shapes[0].shape);
    EXPECT_EQ(text.galley->text, "Tempo");
    EXPECT_EQ(text.pos, placed.min);
}

} // namespace

TEST(Painter, ARoundedPictureKeepsItsCornersClearAndItsTextureCoordinates) {
    const Rect r{{10.0f, 20.0f}, {110.0f, 80.0f}};
    const Rect uv{{0.25f, 0.5f}, {0.75f, 1.0f}};
    struct Case {
        float rounding;
        bool corner_vertex; // a vertex sits on the rectangle's corner
    };
    // A rounding of 1000 is far more than fits: half the shorter side of this 100 by 60 rectangle
    // is 30. The vertices must still stay within the rectangle and its fringe.
    for (const Case c : {Case{0.0f, true}, Case{4.0f, false}, Case{1000.0f, false}}) {
        const auto vs = draw_one(
            [&](Painter& p) { p.image(TextureId{7}, r, uv, Color32::white(), c.rounding); });
        ASSERT_GE(vs.size(), 4u) << c.rounding;
        bool on_corner = false;
        for (const auto& v : vs) {
            on_corner = on_corner || (v.pos.x == r.min.x && v.pos.y == r.min.y);
            // Every vertex lies in the rectangle (the anti-aliased fringe half a point beyond),
            // and its texture coordinate is where it lies, within the picture's part.
            EXPECT_TRUE(r.expand(0.51f).contains(v.pos)) << v.pos.x << " " << v.pos.y;
            // A linear map from position to texture: x = 60 is half way across, so u = 0.25 + 50 /
            // 100 * 0.5 = 0.5.
            const float u = uv.min.x + (v.pos.x - r.min.x) / r.width() * uv.width();
            const float w = uv.min.y + (v.pos.y - r.min.y) / r.height() * uv.height();
            // Fringe vertices lie slightly outside the rectangle, where the map would sample
            // beyond the picture's part: x = 9.5 gives 0.2475, and 0.25 is expected.
            EXPECT_NEAR(v.uv.x, std::clamp(u, uv.min.x, uv.max.x), 1e-4f);
            EXPECT_NEAR(v.uv.y, std::clamp(w, uv.min.y, uv.max.y), 1e-4f);
        }
        EXPECT_EQ(on_corner, c.corner_vertex) << c.rounding;
    }
}

} // namespace painter_test
