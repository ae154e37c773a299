// Ids 153-176: developer, hardware and connection glyphs: the command key, a terminal,
// code, braces and brackets, a beetle, chips and storage, USB and a plug, a workflow, the
// wireless and broadcast signs, a network tree, version-control marks, bits, a QR code and a
// webhook.
#include <vector>

#include "table.hpp"

namespace kestro_core::icons {

namespace {

// The webhook's three arms: each a hook of radius 2.25 centred 5 units from the pivot
// (10, 11.1), then a straight tail to the point given, the arm turned about the pivot.
struct Turn {
    // The cosine and sine of each arm's turn are stored as numbers because a constexpr table
    // cannot portably call std::cos. The three rows stand for 0, 120 and 240 degrees.
    float cos;
    float sin;
    // Already turned and in canvas coordinates, so webhook_arms must not rotate it again. Turning
    // the first tail's offset (2.73, 0.92) by 120 degrees gives (-2.162, 1.904), which from the
    // pivot is the second row's (7.838, 13.004).
    Vec2 tail;
};
constexpr Turn WEBHOOK_TURNS[] = {
    {1.0f, 0.0f, {12.73f, 12.02f}},
    {-0.50000006f, 0.8660254f, {7.838257f, 13.00425f}},
    {-0.4999999f, -0.86602545f, {9.431744f, 8.275751f}},
};

void webhook_arms(IconCanvas& canvas) {
    for (const Turn& turn : WEBHOOK_TURNS) {
        std::vector<Vec2> points;
        // Fourteen arc points, since k runs from 0 to 13 inclusive, plus the tail.
        points.reserve(15);
        for (int k = 0; k <= 13; ++k) {
            // The negative divisor makes the angle fall from 0.28 to -3.927 (minus 225 degrees),
            // so the hook runs over the top to its lower left. There its direction is 45 degrees
            // down and right, which is the tail's direction too, so the two join without a kink.
            const float a = (static_cast<float>(k) / -13.0f) * 4.206991f + 0.28f;
            const float lx = 2.25f * std::cos(a);
            // The shift of 5 puts the hook's centre above the pivot and has to come before the
            // turn. For the unturned arm the centre ends up at (10, 6.1).
            const float ly = 2.25f * std::sin(a) - 5.0f;
            points.push_back(
                {10.0f + lx * turn.cos - ly * turn.sin, 11.1f + lx * turn.sin + ly * turn.cos});
        }
        points.push_back(turn.tail);
        open_path(canvas, points, 0.15f);
    }
}

// Every arc shares the dot's centre and spans about 0.817 radians either side of straight up (-PI
// / 2). The radii grow by 3.2 each time, so the gaps between waves stay equal.
constexpr Op WIFI_WAVES[] = {
    op::dot(10, 15.2, 1.15),
    op::arc_stroke(10, 15.2, 3.8, -2.3876104, -0.75398225, 10),
    op::arc_stroke(10, 15.2, 7, -2.3876104, -0.75398225, 12),
    op::arc_stroke(10, 15.2, 10.2, -2.3876104, -0.75398225, 14),
};

// Each corner loop is three quarters of a circle, open towards the square. The upper left one runs
// from (5.4, 7.2) round to (7.2, 5.4), and two short segments carry those ends to the square's
// corner (7.2, 7.2). The radius 1.8 is what makes 5.4 reach 7.2, so change them together.
constexpr Op COMMAND[] = {
    op::box_centred(7.2, 7.2, 12.8, 12.8, 0),
    op::arc_stroke(5.4, 5.4, 1.8, PI / 2, TWO_PI, 10),
    op::arc_stroke(14.6, 5.4, 1.8, -PI, PI / 2, 10),
    op::arc_stroke(5.4, 14.6, 1.8, 0, 3 * PI / 2, 10),
    op::arc_stroke(14.6, 14.6, 1.8, -PI / 2, PI, 10),
    op::seg(5.4, 7.2, 7.2, 7.2),
    op::seg(7.2, 5.4, 7.2, 7.2),
    op::seg(12.8, 7.2, 14.6, 7.2),
    op::seg(12.8, 5.4, 12.8, 7.2),
    op::seg(5.4, 12.8, 7.2, 12.8),
    op::seg(7.2, 12.8, 7.2, 14.6),
    op::seg(12.8, 12.8, 14.6, 12.8),
    op::seg(12.8, 12.8, 12.8, 14.6),
};
constexpr Op TERMINAL[] = {
    op::box(2.5, 3.5, 17.5, 16.5, 2),
    op::open(0.38, {{5.5, 7.5}, {8.8, 10.2}, {5.5, 12.9}}),
    op::seg(10.5, 13, 14.5, 13),
};
// The chevrons mirror each other about x = 10, and the slash has its middle at (10, 10).
constexpr Op CODE[] = {
    op::open(0.38, {{7.2, 6.2}, {3.2, 10}, {7.2, 13.8}}),
    op::open(0.38, {{12.8, 6.2}, {16.8, 10}, {12.8, 13.8}}),
    op::seg(11.2, 4.8, 8.8, 15.2),
};
// The right brace is the left one with x replaced by 20 - x, so 3.8 becomes 16.2. A change to one
// has to be mirrored in the other.
constexpr Op BRACES[] = {
    op::open(
        0.38,
        {{7.6, 3.6}, {5.8, 3.6}, {5.8, 8.6}, {3.8, 10}, {5.8, 11.4}, {5.8, 16.4}, {7.6, 16.4}}),
    op::open(0.38, {{12.4, 3.6},
                    {14.2, 3.6},
                    {14.2, 8.6},
                    {16.2, 10},
                    {14.2, 11.4},
                    {14.2, 16.4},
                    {12.4, 16.4}}),
};
constexpr Op BRACKETS[] = {
    op::open(0.38, {{7.6, 3.6}, {4.6, 3.6}, {4.6, 16.4}, {7.6, 16.4}}),
    op::open(0.38, {{12.4, 3.6}, {15.4, 3.6}, {15.4, 16.4}, {12.4, 16.4}}),
};
// The head is only an upper half circle, because the top of the body at y = 7.2 closes it. Feelers
// and legs come in mirrored pairs about x = 10.
constexpr Op BEETLE[] = {
    op::arc_stroke(10, 7.2, 2.1, PI, TWO_PI, 8),
    op::seg(8.4, 5.5, 6.8, 3.8),
    op::seg(11.6, 5.5, 13.2, 3.8),
    op::box_centred(6.3, 7.2, 13.7, 16.2, 3.7),
    op::seg(6.4, 10.2, 13.6, 10.2),
    op::seg(10, 10.2, 10, 16.2),
    op::seg(3.2, 7.8, 6.3, 8.8),
    op::seg(16.8, 7.8, 13.7, 8.8),
    op::seg(3, 11.5, 6.3, 11.5),
    op::seg(17, 11.5, 13.7, 11.5),
    op::seg(3.4, 15.2, 6.5, 14),
    op::seg(16.6, 15.2, 13.5, 14),
};
// The pins sit 2.2 either side of the centre line, at 7.8 and 12.2, and end exactly on the
// package's edges at 5.2 and 14.8.
constexpr Op CPU[] = {
    op::box(5.2, 5.2, 14.8, 14.8, 1.6), op::box_centred(8, 8, 12, 12, 0.6),
    op::seg(7.8, 2.8, 7.8, 5.2),        op::seg(7.8, 14.8, 7.8, 17.2),
    op::seg(2.8, 7.8, 5.2, 7.8),        op::seg(14.8, 7.8, 17.2, 7.8),
    op::seg(12.2, 2.8, 12.2, 5.2),      op::seg(12.2, 14.8, 12.2, 17.2),
    op::seg(2.8, 12.2, 5.2, 12.2),      op::seg(14.8, 12.2, 17.2, 12.2),
};
// The four contacts are 3.2 apart and start on the board's lower edge, y = 13.
constexpr Op MEMORY[] = {
    op::box(2.4, 5.4, 17.6, 13, 1.4),
    op::box_centred(5.2, 7.6, 8.6, 10.8, 0.5),
    op::box_centred(11.4, 7.6, 14.8, 10.8, 0.5),
    op::seg(5.2, 13, 5.2, 15.4),
    op::seg(8.4, 13, 8.4, 15.4),
    op::seg(11.6, 13, 11.6, 15.4),
    op::seg(14.8, 13, 14.8, 15.4),
};
// The upper outline stays open at the bottom because the box's top edge, y = 11.4, already draws
// that line.
constexpr Op HARD_DRIVE[] = {
    op::open(0.38, {{2.8, 11.4}, {4.8, 4.2}, {15.2, 4.2}, {17.2, 11.4}}),
    op::box(2.8, 11.4, 17.2, 16.4, 1.6),
    op::dot(6, 13.9, 0.9),
    op::dot(8.8, 13.9, 0.9),
};
// Only the top rim is a whole ellipse. The lower rims sweep 0 to PI, which is the front half as y
// grows downwards, so the hidden back edges are not drawn. The sides stand at 10 plus and minus
// the radius 6.2.
constexpr Op DATABASE[] = {
    op::ellipse(10, 5.2, 6.2, 2.2, 18),
    op::seg(3.8, 5.2, 3.8, 14.8),
    op::seg(16.2, 5.2, 16.2, 14.8),
    op::elliptic_arc_stroke(10, 10, 6.2, 2.2, 0, PI, 12),
    op::elliptic_arc_stroke(10, 14.8, 6.2, 2.2, 0, PI, 12),
};
// The lower unit is the upper one moved down by 7.8.
constexpr Op SERVER[] = {
    op::box(2.8, 3.4, 17.2, 8.8, 1.6),
    op::box(2.8, 11.2, 17.2, 16.6, 1.6),
    op::dot(5.6, 6.1, 0.9),
    op::dot(5.6, 13.9, 0.9),
    op::seg(11.4, 6.1, 14.6, 6.1),
    op::seg(11.4, 13.9, 14.6, 13.9),
};
// The stem starts at the ring's edge (15.8 - 1.5 = 14.3) and ends inside the arrowhead. The side
// branches leave it at different heights and run into the dot and the solid block, so no gap
// shows.
constexpr Op USB[] = {
    op::ring(10, 15.8, 1.5),
    op::seg(10, 14.3, 10, 4.2),
    op::fill(0.55, {{10, 2.6}, {8.2, 5.2}, {11.8, 5.2}}),
    op::open(0.38, {{10, 12.2}, {5.6, 9.6}, {5.6, 7.4}}),
    op::dot(5.6, 6.6, 1.25),
    op::open(0.38, {{10, 10.4}, {14.4, 7.8}, {14.4, 6.2}}),
    op::solid(13.2, 4.4, 15.6, 6.6, 0.4),
};
// The half circle from 0 to PI forms the bottom of the body, joining the sides at x = 14 and x =
// 6. The cable starts at its lowest point, 9.6 + 4 = 13.6.
constexpr Op PLUG[] = {
    op::seg(7.6, 3, 7.6, 7),   op::seg(12.4, 3, 12.4, 7), op::seg(4.8, 7, 15.2, 7),
    op::seg(6, 7, 6, 9.6),     op::seg(14, 7, 14, 9.6),   op::arc_stroke(10, 9.6, 4, 0, PI, 10),
    op::seg(10, 13.6, 10, 17),
};
// One continuous line links the boxes: down from the first, a U-turn below, up the middle, a
// U-turn above and down into the second. Each arc's ends, its centre plus and minus 2.6, must
// match the x of the vertical lines: 4.8, 10 and 15.2.
constexpr Op WORKFLOW[] = {
    op::box_centred(3, 3.2, 6.6, 7.2, 1), op::box_centred(13.4, 12.8, 17, 16.8, 1),
    op::seg(4.8, 7.2, 4.8, 13.4),         op::arc_stroke(7.4, 13.4, 2.6, 0, PI, 10),
    op::seg(10, 13.4, 10, 6.6),           op::arc_stroke(12.6, 6.6, 2.6, PI, TWO_PI, 10),
    op::seg(15.2, 6.6, 15.2, 12.8),
};
// An array cannot be initialised from another array, so the waves are listed one by one. A wave
// added to WIFI_WAVES appears in neither glyph until it is listed here and in WIFI_OFF.
constexpr Op WIFI[] = {WIFI_WAVES[0], WIFI_WAVES[1], WIFI_WAVES[2], WIFI_WAVES[3]};
constexpr Op WIFI_OFF[] = {
    WIFI_WAVES[0], WIFI_WAVES[1], WIFI_WAVES[2], WIFI_WAVES[3], op::seg(3.4, 3.4, 16.6, 16.6),
};
// The left arcs are the right ones with PI added to both angles: -0.78 becomes 2.3615928.
constexpr Op BROADCAST[] = {
    op::dot(10, 10, 1.5),
    op::arc_stroke(10, 10, 4, -0.78, 0.78, 8),
    op::arc_stroke(10, 10, 6.8, -0.78, 0.78, 10),
    op::arc_stroke(10, 10, 4, 2.3615928, 3.9215927, 8),
    op::arc_stroke(10, 10, 6.8, 2.3615928, 3.9215927, 10),
};
// The connector drops from the middle of the root box and ends at the middles of the lower boxes,
// x = 5.4 and 14.6.
constexpr Op NETWORK[] = {
    op::box_centred(7.8, 3, 12.2, 6.8, 1),
    op::box_centred(3.2, 13.2, 7.6, 17, 1),
    op::box_centred(12.4, 13.2, 16.8, 17, 1),
    op::seg(10, 6.8, 10, 10),
    op::open(0.38, {{5.4, 13.2}, {5.4, 10}, {14.6, 10}, {14.6, 13.2}}),
};
// The trunk ends on the rings' edges (5.2 + 1.8 = 7). The curve's control points lie straight
// above its start and straight below its end, so it leaves the trunk and enters the ring
// vertically.
constexpr Op GIT_BRANCH[] = {
    op::ring(6, 5.2, 1.8),
    op::ring(6, 14.8, 1.8),
    op::ring(14.2, 6.6, 1.8),
    op::seg(6, 7, 6, 13),
    op::bezier_stroke({6, 12.8}, {6, 9.8}, {14.2, 11.4}, {14.2, 8.4}, 14),
};
constexpr Op GIT_COMMIT[] = {
    op::ring(10, 10, 2.8),
    op::seg(2.8, 10, 7.2, 10),
    op::seg(12.8, 10, 17.2, 10),
};
// Unlike the branch's curve, this one ends horizontally, on the ring's left edge at 14.2 - 1.8 =
// 12.4.
constexpr Op GIT_MERGE[] = {
    op::ring(6, 5.2, 1.8),
    op::ring(6, 14.8, 1.8),
    op::ring(14.2, 13.4, 1.8),
    op::seg(6, 7, 6, 13),
    op::bezier_stroke({6, 7.2}, {6, 11.6}, {9.8, 13.4}, {12.4, 13.4}, 14),
};
// Zero and one on top, one and zero below. The lower digits are copies of the upper ones, the one
// moved by (-7, 7.4) and the zero by (7.4, 7.4).
constexpr Op BITS[] = {
    op::box_centred(4.2, 3.6, 7.8, 9, 1.6),
    op::open(0.38, {{11.6, 4.6}, {13.2, 3.6}, {13.2, 9}}),
    op::seg(11.6, 9, 14.8, 9),
    op::open(0.38, {{4.6, 12}, {6.2, 11}, {6.2, 16.4}}),
    op::seg(4.6, 16.4, 7.8, 16.4),
    op::box_centred(11.6, 11, 15.2, 16.4, 1.6),
};
// Three corners carry a square with a dot at its exact middle, such as (3.4 + 8.4) / 2 = 5.9. The
// fourth holds loose marks instead.
constexpr Op QR_CODE[] = {
    op::box_centred(3.4, 3.4, 8.4, 8.4, 0.8),
    op::box_centred(11.6, 3.4, 16.6, 8.4, 0.8),
    op::box_centred(3.4, 11.6, 8.4, 16.6, 0.8),
    op::dot(5.9, 5.9, 0.85),
    op::dot(14.1, 5.9, 0.85),
    op::dot(5.9, 14.1, 0.85),
    op::open(0.38, {{11.6, 11.6}, {14.2, 11.6}, {14.2, 14.2}, {16.6, 14.2}, {16.6, 16.6}}),
    op::dot(11.8, 15.8, 0.9),
};
constexpr Op WEBHOOK[] = {op::computed(webhook_arms)};

// Position decides the id: WIFI at index 14 is 167. Moving an entry changes the picture behind the
// ids it passes.
constexpr IconOps FAMILY_153_ICONS[] = {
    COMMAND,    TERMINAL, CODE,       BRACES,     BRACKETS,  BEETLE,   CPU,     MEMORY,
    HARD_DRIVE, DATABASE, SERVER,     USB,        PLUG,      WORKFLOW, WIFI,    WIFI_OFF,
    BROADCAST,  NETWORK,  GIT_BRANCH, GIT_COMMIT, GIT_MERGE, BITS,     QR_CODE, WEBHOOK,
};
// 176 - 153 + 1 = 24. This catches a missing or extra entry at compile time, but not two swapped
// ones.
static_assert(std::size(FAMILY_153_ICONS) == 24);

} // namespace

bool family_153(Icon icon, IconCanvas& canvas) {
    // The number must stay the id of the table's first entry.
    return draw_family(canvas, icon, 153, FAMILY_153_ICONS);
}

} // namespace kestro_core::icons
