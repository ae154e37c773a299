// Ids 74-99: editing and layout symbols: plus and minus, the cross, undo and redo, copy
// and duplicate, trash, pencil, scissors, eraser, magic wand, die, bar edits, funnel,
// sort, rotate, text alignment, letter, palette and droplet.
#include <cmath>
#include <vector>

#include "table.hpp"

namespace kestro_core::icons {

namespace {

// A point at `deg` degrees on the circle of radius r around c, in design units.
Vec2 at_degrees(Vec2 c, float r, float deg) {
    // std::cos and std::sin take radians, so the angle is converted before it is handed on. Grid y
    // grows downwards, as to_screen keeps its sign: 90 degrees is the lowest point of the circle
    // and -90 the highest.
    return on_circle(c, r, degrees(deg));
}

// The palette's outline: the big circle from the bottom over the left and the top to the
// right, a small bulge down to the thumb notch, the notch, and back to the start.
void palette_outline(IconCanvas& canvas) {
    // The four arcs give 21 + 7 + 8 + 7 = 43 points, the reserved count. The big arc runs from
    // (10, 17.2) at 90 degrees to (17.2, 10) at 360. If an arc's centre or radius is changed, its
    // neighbours must be moved too, or the outline gets a step where they join.
    std::vector<Vec2> points;
    points.reserve(43);
    for (int k = 0; k <= 20; ++k) {
        points.push_back(
            at_degrees({10, 10}, 7.2f, 90.0f + (static_cast<float>(k) / 20.0f) * 270.0f));
    }
    // Starts at k = 1 because k = 0 would repeat (17.2, 10), the last point of the big arc. The
    // bulge ends at (15, 12.2).
    for (int k = 1; k <= 7; ++k) {
        points.push_back(at_degrees({15, 10}, 2.2f, (static_cast<float>(k) / 7.0f) * 90.0f));
    }
    // The minus seven makes the angle fall from -90 to -180 degrees, so this arc bends the other
    // way and forms the notch, from (13.4, 12.2) to (11.8, 13.8). Its k = 0 is kept because it
    // lies 1.6 units from the end of the bulge.
    for (int k = 0; k <= 7; ++k) {
        points.push_back(
            at_degrees({13.4f, 13.8f}, 1.6f, -90.0f + (static_cast<float>(k) / -7.0f) * 90.0f));
    }
    // Stops at k = 6, about 77 degrees: k = 7 would land on (10, 17.2), the first point of the
    // outline, and the closed path joins up with that by itself.
    for (int k = 0; k <= 6; ++k) {
        points.push_back(at_degrees({10, 15.4f}, 1.8f, (static_cast<float>(k) / 7.0f) * 90.0f));
    }
    stroke_closed_path(canvas, points, 0.15f);
}

// The droplet: the tip, then the round bottom from -30 to 210 degrees.
void droplet_outline(IconCanvas& canvas) {
    // One tip and 17 arc points make the 18 reserved. The arc goes from about (14.16, 9.8) through
    // (10, 17) to (5.84, 9.8), and the two straight flanks are simply the edges that join its ends
    // to the tip.
    std::vector<Vec2> points;
    points.reserve(18);
    points.push_back({10, 2.6f});
    for (int k = 0; k <= 16; ++k) {
        points.push_back(
            at_degrees({10, 12.2f}, 4.8f, (static_cast<float>(k) * 0.0625f) * 240.0f - 30.0f));
    }
    stroke_closed_path(canvas, points, 0.45f);
}

constexpr Op PLUS[] = {op::seg(10, 4, 10, 16), op::seg(4, 10, 16, 10)};
constexpr Op MINUS[] = {op::seg(4, 10, 16, 10)};
constexpr Op CROSS[] = {op::seg(5, 5, 15, 15), op::seg(15, 5, 5, 15)};
// The parts share end points: the arc begins at (12, 8), where the shaft ends, and stops at (12,
// 16), where the lower line ends.
constexpr Op UNDO[] = {
    op::open(0.38, {{7, 4.2}, {3.2, 8}, {7, 11.8}}),
    op::seg(3.2, 8, 12, 8),
    op::arc_stroke(12, 12, 4, degrees(-90), degrees(90), 10),
    op::seg(8.5, 16, 12, 16),
};
// The arc's angle falls from -90 to -270 degrees so that it passes through -180 and bulges left.
// Ending at +90 would reach the same point (8, 16) by way of the right side.
constexpr Op REDO[] = {
    op::open(0.38, {{13, 4.2}, {16.8, 8}, {13, 11.8}}),
    op::seg(16.8, 8, 8, 8),
    op::arc_stroke(8, 12, 4, degrees(-90), degrees(-270), 10),
    op::seg(8, 16, 11.5, 16),
};
// The rear sheet is an open path that starts on the top edge of the front box and ends on its left
// edge, so no line of it shows through the front sheet.
constexpr Op COPY[] = {
    op::box(7, 7, 16.6, 16.8, 2),
    op::open(0.38, {{13, 7}, {13, 3.4}, {3.4, 3.4}, {3.4, 13}, {7, 13}}),
};
constexpr Op DUPLICATE[] = {
    op::box(6.8, 6.8, 16.8, 16.8, 2),
    op::open(0.38, {{12.8, 6.8}, {12.8, 3.2}, {3.2, 3.2}, {3.2, 12.8}, {6.8, 12.8}}),
    op::seg(11.8, 9.6, 11.8, 14),
    op::seg(9.6, 11.8, 14, 11.8),
};
constexpr Op TRASH[] = {
    op::seg(3.5, 5.5, 16.5, 5.5),
    op::open(0.38, {{7.5, 5.5}, {7.5, 3.4}, {12.5, 3.4}, {12.5, 5.5}}),
    op::open(0.38, {{5.2, 5.5}, {6, 16.8}, {14, 16.8}, {14.8, 5.5}}),
    op::seg(8.5, 8.5, 8.8, 14),
    op::seg(11.5, 8.5, 11.2, 14),
};
// The cross line runs parallel to the pencil's upper end, and its ends lie on the two long edges:
// x + y is 16.2 on one and 23.8 on the other.
constexpr Op PENCIL[] = {
    op::closed(0.45, {{12.8, 3.4}, {16.6, 7.2}, {7.2, 16.6}, {3.4, 16.6}, {3.4, 12.8}}),
    op::seg(10.8, 5.4, 14.6, 9.2),
};
// The blades start on the rims of the rings: (7.3, 7.2) lies 2.2 units from (5.6, 5.8), which is
// the ring's radius.
constexpr Op SCISSORS[] = {
    op::ring(5.6, 5.8, 2.2),
    op::ring(5.6, 14.2, 2.2),
    op::seg(7.3, 7.2, 16.4, 14.6),
    op::seg(7.3, 12.8, 16.4, 5.4),
};
constexpr Op ERASER[] = {
    op::closed(0.45, {{11.6, 3.4}, {16.8, 8.6}, {9.8, 15.6}, {5.4, 15.6}, {3, 13.2}}),
    op::seg(7.4, 7.6, 12.6, 12.8),
    op::seg(9.8, 15.6, 16.8, 15.6),
};
// The first two segments are the wand; the other six pair up into three small plus signs centred
// on (15, 4.6), (7.8, 4.6) and (15.4, 11.8).
constexpr Op MAGIC_WAND[] = {
    op::seg(3.4, 16.6, 13.6, 6.4), op::seg(11.4, 8.6, 12.8, 10),    op::seg(15, 3, 15, 6.2),
    op::seg(13.4, 4.6, 16.6, 4.6), op::seg(7.8, 3.4, 7.8, 5.8),     op::seg(6.6, 4.6, 9, 4.6),
    op::seg(15.4, 10.6, 15.4, 13), op::seg(14.2, 11.8, 16.6, 11.8),
};
constexpr Op DICE_FIVE[] = {
    op::box(3.2, 3.2, 16.8, 16.8, 2.5), op::dot(6.6, 6.6, 1.05),
    op::dot(13.4, 6.6, 1.05),           op::dot(10, 10, 1.05),
    op::dot(6.6, 13.4, 1.05),           op::dot(13.4, 13.4, 1.05),
};
// The dashes are 3.2 long with gaps of 2.6, and the outer two stick out 1.6 beyond the box above
// and below.
constexpr Op BAR_SPLIT[] = {
    op::box(2.4, 4.2, 17.6, 15.8, 1.4),
    op::seg(10, 2.6, 10, 5.8),
    op::seg(10, 8.4, 10, 11.6),
    op::seg(10, 14.2, 10, 17.4),
};
constexpr Op BAR_JOIN[] = {
    op::box(2.4, 4.2, 17.6, 15.8, 1.4),
    op::seg(10, 4.2, 10, 15.8),
    op::open(0.38, {{5.4, 7.6}, {7.8, 10}, {5.4, 12.4}}),
    op::open(0.38, {{14.6, 7.6}, {12.2, 10}, {14.6, 12.4}}),
};
constexpr Op BAR_ADD[] = {
    op::box(2.4, 4.2, 17.6, 15.8, 1.4),
    op::seg(5.6, 4.2, 5.6, 15.8),
    op::seg(11.6, 7.2, 11.6, 12.8),
    op::seg(8.8, 10, 14.4, 10),
};
constexpr Op BAR_REMOVE[] = {
    op::box(2.4, 4.2, 17.6, 15.8, 1.4),
    op::seg(5.6, 4.2, 5.6, 15.8),
    op::seg(8.8, 10, 14.4, 10),
};
constexpr Op FUNNEL[] = {
    op::closed(0.45, {{3, 4}, {17, 4}, {11.6, 10.2}, {11.6, 16.2}, {8.4, 14.6}, {8.4, 10.2}}),
};
constexpr Op SORT_ARROWS[] = {
    op::seg(6.5, 4, 6.5, 16),
    op::open(0.38, {{3.8, 6.8}, {6.5, 4}, {9.2, 6.8}}),
    op::seg(13.5, 4, 13.5, 16),
    op::open(0.38, {{10.8, 13.2}, {13.5, 16}, {16.2, 13.2}}),
};
// Angles are in radians here. With y downwards a growing angle turns clockwise on screen, and the
// arc ends near (15.2, 6.3), right by the corner of the arrowhead at (15.3, 6.4).
constexpr Op ROTATE_CLOCKWISE[] = {
    op::arc_stroke(10, 10, 6.4, 0.52, 5.66, 20),
    op::open(0.38, {{15.3, 2.7}, {15.3, 6.4}, {11.6, 6.4}}),
};
constexpr Op ALIGN_LEFT[] = {
    op::seg(3.4, 4.6, 16.6, 4.6),
    op::seg(3.4, 8.2, 12.4, 8.2),
    op::seg(3.4, 11.8, 16.6, 11.8),
    op::seg(3.4, 15.4, 11.2, 15.4),
};
constexpr Op ALIGN_CENTER[] = {
    op::seg(3.4, 4.6, 16.6, 4.6),
    op::seg(5.6, 8.2, 14.4, 8.2),
    op::seg(3.4, 11.8, 16.6, 11.8),
    op::seg(6.2, 15.4, 13.8, 15.4),
};
constexpr Op ALIGN_RIGHT[] = {
    op::seg(3.4, 4.6, 16.6, 4.6),
    op::seg(7.6, 8.2, 16.6, 8.2),
    op::seg(3.4, 11.8, 16.6, 11.8),
    op::seg(8.8, 15.4, 16.6, 15.4),
};
constexpr Op LETTER_T[] = {
    op::open(0.38, {{4.2, 6.4}, {4.2, 4}, {15.8, 4}, {15.8, 6.4}}),
    op::seg(10, 4, 10, 16.2),
    op::seg(7.2, 16.2, 12.8, 16.2),
};
constexpr Op PALETTE[] = {
    op::computed(palette_outline), op::dot(6.4, 10.6, 1.05), op::dot(7.4, 6.8, 1.05),
    op::dot(11.2, 5.8, 1.05),      op::dot(14, 8.2, 1.05),
};
constexpr Op DROPLET[] = {op::computed(droplet_outline)};

// The position in this table is the id less 74, so the order is part of the contract: TRASH at
// index 7 is id 81. Inserting or swapping rows changes which picture an id gets.
constexpr IconOps FAMILY_74_ICONS[] = {
    PLUS,       MINUS,        CROSS,       UNDO,        REDO,
    COPY,       DUPLICATE,    TRASH,       PENCIL,      SCISSORS,
    ERASER,     MAGIC_WAND,   DICE_FIVE,   BAR_SPLIT,   BAR_JOIN,
    BAR_ADD,    BAR_REMOVE,   FUNNEL,      SORT_ARROWS, ROTATE_CLOCKWISE,
    ALIGN_LEFT, ALIGN_CENTER, ALIGN_RIGHT, LETTER_T,    PALETTE,
    DROPLET,
};
// Ids 74 to 99 make 26 rows. This catches a missing or extra row, but not two rows in the wrong
// order.
static_assert(std::size(FAMILY_74_ICONS) == 26);

} // namespace

// Returns false without drawing for an id outside the table, which lets paint_icon go on to the
// next family.
bool family_74(Icon icon, IconCanvas& canvas) {
    return draw_family(canvas, icon, 74, FAMILY_74_ICONS);
}

} // namespace kestro_core::icons
