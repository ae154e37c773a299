// Ids 131-152: status, safety and security glyphs: checks, information, warning and danger
// signs, eyes, padlocks, signs in a circle, shields, a key, a fingerprint, a rosette, a
// loading burst and an hourglass.
#include <cmath>
#include <vector>

#include "table.hpp"

namespace kestro_core::icons {

namespace {

// The eye's lids: the upper lid left to right, the lower lid back, each stopping one step
// before its end so that no point repeats.
void eye_outline(IconCanvas& canvas) {
    std::vector<Vec2> points;
    points.reserve(32);
    for (int k = 0; k <= 15; ++k) {
        // The step is 1/16, so k = 15 stops at 0.9375. The missing end point (17.8, 10) is
        // supplied by the lower lid's first point, and the lower lid's own end by the first point
        // of all when the path closes.
        points.push_back(bezier_at({2.2f, 10}, {6, 3.8f}, {14, 3.8f}, {17.8f, 10},
                                   static_cast<float>(k) * 0.0625f));
    }
    for (int k = 0; k <= 15; ++k) {
        points.push_back(bezier_at({17.8f, 10}, {14, 16.2f}, {6, 16.2f}, {2.2f, 10},
                                   static_cast<float>(k) * 0.0625f));
    }
    stroke_closed_path(canvas, points, 0.45f);
}

// The question mark's hook: two curves joined without repeating the joint.
void help_hook(IconCanvas& canvas) {
    std::vector<Vec2> points;
    points.reserve(22);
    for (int k = 0; k <= 11; ++k) {
        points.push_back(bezier_at({7.8f, 7.7f}, {7.9f, 5.2f}, {12.3f, 5.2f}, {12.2f, 7.8f},
                                   static_cast<float>(k) / 11.0f));
    }
    // Starts at 1 because k = 0 would give (12.2, 7.8) again, the last point of the first curve.
    // That makes 12 + 10 = 22 points, as reserved.
    for (int k = 1; k <= 10; ++k) {
        points.push_back(bezier_at({12.2f, 7.8f}, {12.1f, 9.5f}, {10, 9.6f}, {10, 11.4f},
                                   static_cast<float>(k) / 10.0f));
    }
    open_path(canvas, points, 0.15f);
}

void fingerprint_middle(IconCanvas& canvas) {
    std::vector<Vec2> points;
    points.reserve(16);
    // A straight side below the arc: x 5.3 is 10 - 4.7, the circle's leftmost point, where the
    // loop then begins.
    points.push_back({5.3f, 14.2f});
    for (int k = 0; k <= 14; ++k) {
        // The sweep of 3.3215928 starts at -PI and ends at 0.18, so the arc goes over the top and
        // a little below the centre on the right.
        points.push_back(
            on_circle({10, 10}, 4.7f, (static_cast<float>(k) / 14.0f) * 3.3215928f - PI));
    }
    open_path(canvas, points, 0.15f);
}

void fingerprint_inner(IconCanvas& canvas) {
    std::vector<Vec2> points;
    points.reserve(15);
    points.push_back({7.5f, 15.8f});
    for (int k = 0; k <= 12; ++k) {
        // Same construction as the middle ridge, with a smaller radius and an end angle of 0.35.
        points.push_back(
            on_circle({10, 10}, 2.5f, (static_cast<float>(k) / 12.0f) * 3.4915926f - PI));
    }
    // Carries the right end downwards as a short tail; with the first point and the 13 on the arc
    // it fills the 15 reserved places.
    points.push_back({11.9f, 14.2f});
    open_path(canvas, points, 0.15f);
}

// An eight-pointed rosette: radius 7.2 on even steps, 5.8 on odd ones.
void rosette(IconCanvas& canvas) {
    std::vector<Vec2> points;
    points.reserve(16);
    for (int k = 0; k <= 15; ++k) {
        // Steps of 22.5 degrees. The loop ends at 15 because k = 16 would land on the first point
        // again, and the path is closed anyway.
        const float a = static_cast<float>(k) * 0.0625f * TWO_PI;
        points.push_back(on_circle({10, 10}, k % 2 == 0 ? 7.2f : 5.8f, a));
    }
    stroke_closed_path(canvas, points, 0.45f);
}

// Eight rays around the centre, the first pointing right, turning clockwise.
void loader_rays(IconCanvas& canvas) {
    for (int k = 0; k <= 7; ++k) {
        // For k = 2 the angle is PI / 2, which points down here: the ray runs from (10, 14) to
        // (10, 17.2).
        const float a = static_cast<float>(k) * PI / 4.0f;
        stroke_segment(canvas, on_circle({10, 10}, 4, a), on_circle({10, 10}, 7.2f, a));
    }
}

// Shared by the three shield icons, so a change alters them together. The points mirror about x
// 10, as 16.2 and 3.8 do; keep the pairs in step.
constexpr Op SHIELD_OUTLINE = op::closed(1.2, {{10, 2.8},
                                               {16.2, 5},
                                               {16.2, 10.2},
                                               {14.4, 14.4},
                                               {10, 17.2},
                                               {5.6, 14.4},
                                               {3.8, 10.2},
                                               {3.8, 5}});

constexpr Op CHECK[] = {op::open(0.38, {{4, 10.2}, {8, 14.2}, {16, 6}})};
constexpr Op INFO_CIRCLE[] = {
    op::ring(10, 10, 7.2),
    op::dot(10, 6.6, 0.9),
    op::seg(10, 9.4, 10, 14),
};
constexpr Op WARNING_TRIANGLE[] = {
    op::closed(1.45, {{10, 2.9}, {17.5, 16.3}, {2.5, 16.3}}),
    op::seg(10, 8.2, 10, 12.1),
    op::dot(10, 14.3, 0.85),
};
constexpr Op ALERT_CIRCLE[] = {
    op::ring(10, 10, 7.2),
    op::seg(10, 6.2, 10, 11.2),
    op::dot(10, 13.8, 0.9),
};
constexpr Op EYE[] = {op::computed(eye_outline), op::ring(10, 10, 2.35)};
// The lids are drawn in pieces that leave openings at the upper left and lower right, where the
// slash crosses them. The arc of the iris keeps to the slash's lower left side, between its
// directions at about 0.79 and 3.93 radians.
constexpr Op EYE_OFF[] = {
    op::bezier_stroke({8, 5.4}, {11.6, 4.4}, {15.4, 6.2}, {17.6, 10}, 12),
    op::bezier_stroke({17.6, 10}, {16.8, 11.4}, {15.8, 12.5}, {14.7, 13.3}, 8),
    op::bezier_stroke({5.3, 6.7}, {4.2, 7.5}, {3.2, 8.6}, {2.4, 10}, 8),
    op::bezier_stroke({2.4, 10}, {4.6, 13.8}, {8.4, 15.6}, {12, 14.6}, 12),
    op::arc_stroke(10, 10, 2.35, 1.3351769, 3.6128316, 8),
    op::seg(3.4, 3.4, 16.6, 16.6),
};
// The shackle's arc ends at 10 - 3.3 = 6.7 and 10 + 3.3 = 13.3, where the two legs take over down
// to the body at y 9.2.
constexpr Op LOCK[] = {
    op::box(4.5, 9.2, 15.5, 16.8, 2),
    op::arc_stroke(10, 7, 3.3, PI, TWO_PI, 10),
    op::seg(6.7, 7, 6.7, 9.2),
    op::seg(13.3, 7, 13.3, 9.2),
    op::dot(10, 13, 1),
};
// The arc stops 0.55 radians short of TWO_PI and there is no right leg, which leaves the shackle
// open on that side.
constexpr Op LOCK_OPEN[] = {
    op::box(4.5, 9.2, 15.5, 16.8, 2),
    op::arc_stroke(10, 6.8, 3.3, PI, 5.7331853, 10),
    op::seg(6.7, 6.8, 6.7, 9.2),
    op::dot(10, 13, 1),
};
constexpr Op CHECK_CIRCLE[] = {
    op::ring(10, 10, 7.2),
    op::open(0.38, {{6.8, 10.2}, {9, 12.4}, {13.4, 7.8}}),
};
constexpr Op X_CIRCLE[] = {
    op::ring(10, 10, 7.2),
    op::seg(7.4, 7.4, 12.6, 12.6),
    op::seg(12.6, 7.4, 7.4, 12.6),
};
constexpr Op HELP_CIRCLE[] = {
    op::ring(10, 10, 7.2),
    op::computed(help_hook),
    op::dot(10, 14, 0.92),
};
constexpr Op MINUS_CIRCLE[] = {op::ring(10, 10, 7.2), op::seg(6.8, 10, 13.2, 10)};
constexpr Op PLUS_CIRCLE[] = {
    op::ring(10, 10, 7.2),
    op::seg(10, 6.8, 10, 13.2),
    op::seg(6.8, 10, 13.2, 10),
};
// The bar ends on the ring: 5.1 from the centre on both axes is a distance of about 7.21, against
// a radius of 7.2.
constexpr Op BAN[] = {op::ring(10, 10, 7.2), op::seg(4.9, 4.9, 15.1, 15.1)};
constexpr Op SHIELD[] = {SHIELD_OUTLINE};
constexpr Op SHIELD_CHECK[] = {
    SHIELD_OUTLINE,
    op::open(0.38, {{7.2, 10}, {9.2, 12}, {13, 8}}),
};
constexpr Op SHIELD_ALERT[] = {
    SHIELD_OUTLINE,
    op::seg(10, 6.6, 10, 11),
    op::dot(10, 13.4, 0.85),
};
// The shaft starts at the ring's right edge, 6.4 + 3.2 = 9.6.
constexpr Op KEY[] = {
    op::ring(6.4, 10, 3.2),
    op::seg(9.6, 10, 16.8, 10),
    op::seg(13.6, 10, 13.6, 13),
    op::seg(16, 10, 16, 12.2),
};
// The outer ridge spans equal angles either side of straight up, since its two limits add up to
// -PI. The computed ridges are worked out when the icon is drawn.
constexpr Op FINGERPRINT[] = {
    op::arc_stroke(10, 10, 6.8, -2.5132742, -0.62831855, 14),
    op::computed(fingerprint_middle),
    op::seg(14.4, 12.4, 13.8, 15.4),
    op::computed(fingerprint_inner),
    op::seg(10, 9.8, 10, 16.6),
};
constexpr Op BADGE_CHECK[] = {
    op::computed(rosette),
    op::open(0.38, {{7.2, 10.2}, {9.2, 12.2}, {13, 8}}),
};
constexpr Op LOADER[] = {op::computed(loader_rays)};
// Each side line crosses at (10, 10) and continues on the opposite side, so two open paths form
// both bulbs.
constexpr Op HOURGLASS[] = {
    op::seg(4.8, 3.2, 15.2, 3.2),
    op::seg(4.8, 16.8, 15.2, 16.8),
    op::open(0.38, {{5.8, 3.2}, {5.8, 6.6}, {10, 10}, {14.2, 13.4}, {14.2, 16.8}}),
    op::open(0.38, {{14.2, 3.2}, {14.2, 6.6}, {10, 10}, {5.8, 13.4}, {5.8, 16.8}}),
};

// Read the rows from left to right: the index plus 131 is the id, so EYE_OFF at index 5 is 136 and
// HOURGLASS at index 21 is 152.
constexpr IconOps FAMILY_131_ICONS[] = {
    CHECK,       INFO_CIRCLE, WARNING_TRIANGLE, ALERT_CIRCLE, EYE,          EYE_OFF,
    LOCK,        LOCK_OPEN,   CHECK_CIRCLE,     X_CIRCLE,     HELP_CIRCLE,  MINUS_CIRCLE,
    PLUS_CIRCLE, BAN,         SHIELD,           SHIELD_CHECK, SHIELD_ALERT, KEY,
    FINGERPRINT, BADGE_CHECK, LOADER,           HOURGLASS,
};
// Guards the count of 22, ids 131 to 152; the order remains the editor's responsibility.
static_assert(std::size(FAMILY_131_ICONS) == 22);

} // namespace

// Passes on the result of draw_family unchanged; 131 has to match the id of CHECK, the first row.
bool family_131(Icon icon, IconCanvas& canvas) {
    return draw_family(canvas, icon, 131, FAMILY_131_ICONS);
}

} // namespace kestro_core::icons
