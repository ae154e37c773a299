// Ids 213-229: bells, a tag, the number sign, a sparkle with a plus, a star, a heart,
// people, an envelope, a paper plane, a speech bubble, a flag, a medal, a flame and a light
// bulb. Asked last: every id no family claims (230 and above) reaches it and is declined.
#include <vector>

#include "table.hpp"

namespace kestro_core::icons {

namespace {

// Appends the curve at t = k / n for k = 0 .. n - 1 (its end point is left to what follows).
void append_curve(std::vector<Vec2>& points, Vec2 p0, Vec2 p1, Vec2 p2, Vec2 p3, int n) {
    for (int k = 0; k < n; ++k) {
        points.push_back(bezier_at(p0, p1, p2, p3, static_cast<float>(k) / static_cast<float>(n)));
    }
}

// The flame: the right side, the bottom, the lower left side, the notch of the left tongue
// (given twice: once alone, once as the next curve's start) and back up to the tip.
void flame_outline(IconCanvas& canvas) {
    std::vector<Vec2> points;
    points.reserve(39);
    append_curve(points, {10.8f, 2.5f}, {15.4f, 5.8f}, {16.4f, 11.2f}, {14.4f, 14.8f}, 12);
    append_curve(points, {14.4f, 14.8f}, {13, 17.2f}, {7, 17.2f}, {5.4f, 14.6f}, 10);
    append_curve(points, {5.4f, 14.6f}, {4, 12.2f}, {4.5f, 9.2f}, {6.5f, 7.2f}, 8);
    points.push_back({7.7f, 9.6f});
    append_curve(points, {7.7f, 9.6f}, {7.6f, 6.6f}, {8.9f, 4.2f}, {10.8f, 2.5f}, 8);
    stroke_closed_path(canvas, points, 0.45f);
}

// The bulb: the neck's left side, the globe from its lower left over the top to its lower
// right, and the neck's right side; the path closes along the neck's bottom.
void bulb_outline(IconCanvas& canvas) {
    std::vector<Vec2> points;
    points.reserve(20);
    points.push_back({7.6f, 13.4f});
    points.push_back({7.3f, 11.8f});
    for (int k = 0; k <= 15; ++k) {
        points.push_back(
            on_circle({10, 8.1f}, 4.7f, (static_cast<float>(k) / 15.0f) * 4.5867257f + 2.4190264f));
    }
    points.push_back({12.7f, 11.8f});
    points.push_back({12.4f, 13.4f});
    stroke_closed_path(canvas, points, 0.5f);
}

constexpr Op CLAPPER = op::arc_stroke(10, 14.6, 1.8, 0.15, 2.9915926, 8);

constexpr Op BELL[] = {
    op::arc_stroke(10, 8.5, 4.5, 3.1415927, 6.2831855, 12),
    op::open(0.38, {{5.5, 8.5}, {5.5, 12.5}, {3.8, 14.5}, {16.2, 14.5}, {14.5, 12.5}, {14.5, 8.5}}),
    CLAPPER,
};
constexpr Op BELL_OFF[] = {
    op::arc_stroke(10, 8.5, 4.5, -2.261947, 0, 10),
    op::seg(14.5, 8.5, 14.5, 11.5),
    op::open(0.38, {{5.5, 8.8}, {5.5, 12.5}, {3.8, 14.5}, {12.6, 14.5}}),
    CLAPPER,
    op::seg(3.4, 3.4, 16.6, 16.6),
};
constexpr Op TAG[] = {
    op::closed(0.45, {{3.5, 9.8}, {3.5, 3.5}, {9.8, 3.5}, {16.8, 10.5}, {10.5, 16.8}}),
    op::dot(6.8, 6.8, 1),
};
constexpr Op HASH[] = {
    op::seg(7.6, 3.4, 6, 16.6),
    op::seg(13.6, 3.4, 12, 16.6),
    op::seg(3.6, 7.6, 16.6, 7.6),
    op::seg(3.2, 12.4, 16.2, 12.4),
};
constexpr Op SPARKLE_PLUS[] = {
    op::closed(0.45, {{9.2, 3},
                      {10.6, 7.6},
                      {15.2, 9},
                      {10.6, 10.4},
                      {9.2, 15},
                      {7.8, 10.4},
                      {3.2, 9},
                      {7.8, 7.6}}),
    op::seg(15.2, 13.2, 15.2, 17.2),
    op::seg(13.2, 15.2, 17.2, 15.2),
};
constexpr Op STAR[] = {
    op::closed(0.55, {{10, 2.7},
                      {12.2, 7.4},
                      {17.3, 8.1},
                      {13.6, 11.6},
                      {14.5, 16.7},
                      {10, 14.2},
                      {5.5, 16.7},
                      {6.4, 11.6},
                      {2.7, 8.1},
                      {7.8, 7.4}}),
};
constexpr Op HEART[] = {
    op::bezier_stroke({10, 6.3}, {7.6, 2.8}, {2.4, 4.4}, {3.4, 9.2}, 14),
    op::bezier_stroke({3.4, 9.2}, {4.2, 12.6}, {8.2, 14.8}, {10, 16.3}, 12),
    op::bezier_stroke({10, 6.3}, {12.4, 2.8}, {17.6, 4.4}, {16.6, 9.2}, 14),
    op::bezier_stroke({16.6, 9.2}, {15.8, 12.6}, {11.8, 14.8}, {10, 16.3}, 12),
};
constexpr Op USER[] = {
    op::ring(10, 6.4, 3.2),
    op::arc_stroke(10, 16.8, 6.2, 3.1415927, 6.2831855, 14),
};
constexpr Op USERS[] = {
    op::ring(7.4, 6.6, 2.8),
    op::arc_stroke(7.4, 16.6, 5, 3.1415927, 6.2831855, 12),
    op::arc_stroke(13.5, 6.6, 2.5, -2.1362832, 2.1362832, 12),
    op::arc_stroke(13.5, 16.6, 4.4, -1.8849558, 0, 8),
};
constexpr Op USER_PLUS[] = {
    op::ring(7.8, 6.6, 3),
    op::arc_stroke(7.8, 16.6, 5.2, 3.1415927, 6.2831855, 12),
    op::seg(15, 7.6, 15, 12.4),
    op::seg(12.6, 10, 17.4, 10),
};
constexpr Op MAIL[] = {
    op::box(2.4, 4.4, 17.6, 15.6, 1.8),
    op::open(0.38, {{3, 5.2}, {10, 10.8}, {17, 5.2}}),
};
constexpr Op SEND[] = {
    op::closed(0.9, {{16.8, 3.2}, {12, 16.8}, {9.2, 10.8}, {3.2, 8}}),
    op::seg(9.2, 10.8, 16.4, 3.6),
};
constexpr Op MESSAGE[] = {
    op::closed(1.2, {{3, 3.6}, {17, 3.6}, {17, 13.4}, {8.2, 13.4}, {3.2, 16.8}}),
};
constexpr Op FLAG[] = {
    op::seg(4.2, 3, 4.2, 17.2),
    op::bezier_stroke({4.2, 3.8}, {8.2, 2.6}, {12, 5.2}, {16.2, 3.8}, 14),
    op::bezier_stroke({4.2, 11.4}, {8.2, 10.2}, {12, 12.8}, {16.2, 11.4}, 14),
    op::seg(16.2, 3.8, 16.2, 11.4),
};
constexpr Op AWARD[] = {
    op::ring(10, 7.8, 4.6),
    op::open(0.6, {{7.6, 11.8}, {6.4, 17}, {10, 15}, {13.6, 17}, {12.4, 11.8}}),
};
constexpr Op FLAME[] = {
    op::computed(flame_outline),
    op::closed(0.75, {{10.2, 10.6}, {12.1, 13.3}, {11.2, 14.9}, {9.2, 14.9}, {8.3, 13.3}}),
};
constexpr Op LIGHTBULB[] = {
    op::computed(bulb_outline),
    op::seg(8, 15.3, 12, 15.3),
    op::seg(8.8, 17, 11.2, 17),
};

constexpr IconOps FAMILY_213_ICONS[] = {
    BELL,      BELL_OFF, TAG,  HASH,    SPARKLE_PLUS, STAR,  HEART, USER,      USERS,
    USER_PLUS, MAIL,     SEND, MESSAGE, FLAG,         AWARD, FLAME, LIGHTBULB,
};
static_assert(std::size(FAMILY_213_ICONS) == 17);

} // namespace

bool family_213(Icon icon, IconCanvas& canvas) {
    return draw_family(canvas, icon, 213, FAMILY_213_ICONS);
}

} // namespace kestro_core::icons
