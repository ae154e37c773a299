// Ids 195-212: a settings gear, a globe, clocks and a calendar, sun and moon, devices
// (monitor, laptop, phone, keyboard, printer), clouds with arrows, a lightning bolt, the
// power sign and a battery.
#include <vector>

#include "table.hpp"

namespace kestro_core::icons {

namespace {

// Eight teeth, the first pointing right, turning clockwise; each tooth goes from its root
// (radius 5.45) up to its tip (radius 7.35) and down again.
void gear_outline(IconCanvas& canvas) {
    std::vector<Vec2> points;
    // Eight teeth of four points each.
    points.reserve(32);
    for (int k = 0; k <= 7; ++k) {
        // The tooth's middle direction, in steps of PI / 4.
        const float b = static_cast<float>(k) * 0.7853982f;
        // Half the tooth's angle is 0.215 at the root and 0.145 at the tip, so its sides taper.
        // About 0.355 radians remain before the next tooth, and the straight line from this
        // tooth's last point to the next one's first fills them.
        points.push_back(on_circle({10, 10}, 5.45f, b - 0.215f));
        points.push_back(on_circle({10, 10}, 7.35f, b - 0.145f));
        points.push_back(on_circle({10, 10}, 7.35f, b + 0.145f));
        points.push_back(on_circle({10, 10}, 5.45f, b + 0.215f));
    }
    // Closing the path draws the last gap, from the eighth tooth back to the first.
    stroke_closed_path(canvas, points, 0.42f);
}

// Eight rays around the sun, the first pointing right, turning clockwise.
void sun_rays(IconCanvas& canvas) {
    // Stops at 7 because k = 8 would be a full turn and draw the first ray twice.
    for (int k = 0; k <= 7; ++k) {
        const float a = static_cast<float>(k) * 0.7853982f;
        // The rays begin 1.8 outside the sun's disc, whose radius is 3.6.
        stroke_segment(canvas, on_circle({10, 10}, 5.4f, a), on_circle({10, 10}, 7.4f, a));
    }
}

constexpr Op GEAR[] = {op::computed(gear_outline), op::ring(10, 10, 2.4)};
// The ellipse has the ring's radius 7.2 as its height, so the meridians touch the ring at both
// poles.
constexpr Op GLOBE[] = {
    op::ring(10, 10, 7.2),
    op::seg(2.8, 10, 17.2, 10),
    op::ellipse(10, 10, 3.4, 7.2, 18),
};
constexpr Op CLOCK[] = {
    op::ring(10, 10, 7.2),
    op::open(0.38, {{10, 5.8}, {10, 10.2}, {13.2, 12}}),
};
constexpr Op STOPWATCH[] = {
    op::seg(7.6, 2.8, 12.4, 2.8), op::seg(10, 2.8, 10, 4.6),  op::seg(14.6, 5.4, 16, 4),
    op::ring(10, 11, 6.2),        op::seg(10, 11, 12.6, 8.4),
};
constexpr Op CALENDAR[] = {
    op::box(3, 4.4, 17, 16.8, 2), op::seg(6.6, 2.6, 6.6, 5.8), op::seg(13.4, 2.6, 13.4, 5.8),
    op::seg(3, 8.4, 17, 8.4),     op::dot(6.8, 11.4, 0.8),     op::dot(10, 11.4, 0.8),
    op::dot(13.2, 11.4, 0.8),     op::dot(6.8, 14, 0.8),       op::dot(10, 14, 0.8),
};
constexpr Op SUN[] = {op::ring(10, 10, 3.6), op::computed(sun_rays)};
// Two arcs that share both end points form the crescent: the horns are at about (16.71, 11.06) and
// (9.14, 3.49). The angles were fitted to these centres and radii, so changing any of them opens a
// gap at the horns.
constexpr Op MOON[] = {
    op::arc_stroke(10.2, 10, 6.6, 0.1619, 4.5505, 18),
    op::arc_stroke(13.4, 6.8, 5.4, 0.9101, 3.8023, 14),
};
constexpr Op MONITOR[] = {
    op::box(2.4, 3.4, 17.6, 13.6, 1.8),
    op::seg(10, 13.6, 10, 16.8),
    op::seg(6.4, 16.8, 13.6, 16.8),
};
// The base's upper edge lies on the screen's lower edge, y = 13.4.
constexpr Op LAPTOP[] = {
    op::box(3.8, 4.2, 16.2, 13.4, 1.4),
    op::closed(0.45, {{2.2, 13.4}, {17.8, 13.4}, {16.6, 16}, {3.4, 16}}),
};
constexpr Op SMARTPHONE[] = {op::box(5.4, 2.6, 14.6, 17.4, 2), op::dot(10, 14.8, 0.85)};
constexpr Op KEYBOARD[] = {
    op::box(2.2, 5, 17.8, 15.4, 1.8), op::dot(5.4, 8.2, 0.75),  op::dot(5.4, 10.6, 0.75),
    op::dot(8.4, 8.2, 0.75),          op::dot(8.4, 10.6, 0.75), op::dot(11.6, 8.2, 0.75),
    op::dot(11.6, 10.6, 0.75),        op::dot(14.6, 8.2, 0.75), op::dot(14.6, 10.6, 0.75),
    op::seg(6.8, 13, 13.2, 13),
};
// The body's outline is open at the bottom between x = 5.8 and 14.2, where the printed sheet sits.
constexpr Op PRINTER[] = {
    op::open(0.38, {{5.8, 6.6}, {5.8, 3.2}, {14.2, 3.2}, {14.2, 6.6}}),
    op::open(0.38, {{5.8, 13.8}, {2.8, 13.8}, {2.8, 6.6}, {17.2, 6.6}, {17.2, 13.8}, {14.2, 13.8}}),
    op::box_centred(5.8, 11.4, 14.2, 16.8, 0.6),
    op::dot(14.4, 9, 0.8),
};
constexpr Op CLOUD[] = {op::cloud(12, false)};
// Takes the same cloud arguments as CLOUD_DOWNLOAD, so the two differ only in their arrows. The
// shaft stops 0.2 short of the arrow's tip.
constexpr Op CLOUD_UPLOAD[] = {
    op::cloud(11, true),
    op::seg(10, 17.2, 10, 10.2),
    op::open(0.38, {{7.5, 12.6}, {10, 10}, {12.5, 12.6}}),
};
constexpr Op CLOUD_DOWNLOAD[] = {
    op::cloud(11, true),
    op::seg(10, 10, 10, 17),
    op::open(0.38, {{7.5, 14.6}, {10, 17.2}, {12.5, 14.6}}),
};
// The outline maps onto itself under a half turn about (10, 10): (11.2, 2.5) pairs with (8.8,
// 17.5), and (4, 11) with (16, 9).
constexpr Op LIGHTNING[] = {
    op::closed(0.65, {{11.2, 2.5}, {4, 11}, {10, 11}, {8.8, 17.5}, {16, 9}, {10, 9}}),
};
// The arc runs from -1 to PI + 1, which leaves a gap of about 1.14 radians centred on the top for
// the vertical line.
constexpr Op POWER[] = {
    op::seg(10, 2.8, 10, 10.2),
    op::arc_stroke(10, 10.6, 6.4, -1, 4.141593, 16),
};
// The charge block ends at x = 11.4, well before the case's right edge at 15.6, so the battery
// reads as partly full.
constexpr Op BATTERY[] = {
    op::box(2.4, 5.8, 15.6, 14.2, 1.8),
    op::seg(17.2, 8.2, 17.2, 11.8, 1.6),
    op::solid(4.8, 8, 11.4, 12, 0.7),
};

// The index plus 195 is the id: CLOUD at index 12 is 207. The number given to draw_family below
// has to agree with this order.
constexpr IconOps FAMILY_195_ICONS[] = {
    GEAR,  GLOBE,        CLOCK,          STOPWATCH,  CALENDAR, SUN,
    MOON,  MONITOR,      LAPTOP,         SMARTPHONE, KEYBOARD, PRINTER,
    CLOUD, CLOUD_UPLOAD, CLOUD_DOWNLOAD, LIGHTNING,  POWER,    BATTERY,
};
// 212 - 195 + 1 = 18.
static_assert(std::size(FAMILY_195_ICONS) == 18);

} // namespace

bool family_195(Icon icon, IconCanvas& canvas) {
    return draw_family(canvas, icon, 195, FAMILY_195_ICONS);
}

} // namespace kestro_core::icons
