// Ids 177-194: chart, money and commerce glyphs: a pulse line, trends, bar, line and pie
// charts, a gauge, percent and dollar signs, coins, a card, a receipt, a wallet, a
// calculator, a balance scale, a briefcase, a parcel and a shopping bag.
#include <vector>

#include "table.hpp"

namespace kestro_core::icons {

namespace {

// The pie: from the top of the cut down to the centre, then three quarters of the circle
// back to where it began (the last point lands on the first, and the corner there stays
// sharp); then the detached quarter wedge.
void pie_outlines(IconCanvas& canvas) {
    std::vector<Vec2> pie;
    // Two points for the cut plus seventeen on the arc.
    pie.reserve(19);
    // The circle's topmost point, 11.2 - 5.8 = 5.4. It has to follow the centre and radius used
    // below, or the closing point no longer lands on it.
    pie.push_back({8.8f, 5.4f});
    pie.push_back({8.8f, 11.2f});
    for (int k = 0; k <= 16; ++k) {
        // The factor 0.0625 is 1/16, so the angle runs from 0 to 3 * PI / 2: from the right,
        // through the bottom and the left, to the top. At k = 8 it is 2.356, the lower left.
        pie.push_back(on_circle({8.8f, 11.2f}, 5.8f, static_cast<float>(k) * 0.0625f * 4.712389f));
    }
    stroke_closed_path(canvas, pie, 0.35f);
    std::vector<Vec2> wedge;
    wedge.reserve(10);
    // The wedge's own centre, 2.8 right of and 2.8 above the pie's. That offset is the gap that
    // makes the slice look pulled out.
    wedge.push_back({11.6f, 8.4f});
    for (int k = 0; k <= 8; ++k) {
        // Runs from -PI / 2 to 0, so from the top (11.6, 2.8) to the right (17.2, 8.4). Closing
        // the path then draws the edge back to the centre.
        wedge.push_back(
            on_circle({11.6f, 8.4f}, 5.6f, static_cast<float>(k) * 0.125f * HALF_PI - HALF_PI));
    }
    stroke_closed_path(canvas, wedge, 0.35f);
}

// Peak and trough both lie 5.8 from the baseline at y = 10.
constexpr Op ACTIVITY[] = {
    op::open(0.38, {{2.5, 10}, {6, 10}, {8.2, 4.2}, {11.8, 15.8}, {14, 10}, {17.5, 10}}),
};
// The arrowhead's corner is the trend line's last point, (17, 6.2), so both must move together.
constexpr Op TRENDING_UP[] = {
    op::open(0.38, {{2.8, 14.4}, {7.8, 9.4}, {11.2, 12.6}, {17, 6.2}}),
    op::open(0.38, {{12.6, 6.2}, {17, 6.2}, {17, 10.6}}),
};
// The rising glyph flipped with y replaced by 20 - y: its end at 6.2 becomes 13.8.
constexpr Op TRENDING_DOWN[] = {
    op::open(0.38, {{2.8, 5.6}, {7.8, 10.6}, {11.2, 7.4}, {17, 13.8}}),
    op::open(0.38, {{12.6, 13.8}, {17, 13.8}, {17, 9.4}}),
};
// The bars rise from y = 14, clear of the axis at 16.6, and are 3.8 apart. They pass a fifth
// argument that ordinary segments leave out.
constexpr Op BAR_CHART[] = {
    op::open(0.38, {{3.2, 3.4}, {3.2, 16.6}, {16.8, 16.6}}),
    op::seg(7, 14, 7, 10.2, 1.95),
    op::seg(10.8, 14, 10.8, 5.4, 1.95),
    op::seg(14.6, 14, 14.6, 8, 1.95),
};
constexpr Op LINE_CHART[] = {
    op::open(0.38, {{3.4, 3.4}, {3.4, 16.6}, {16.8, 16.6}}),
    op::open(0.38, {{5.8, 13.2}, {9, 8.8}, {12, 11.2}, {16, 5.4}}),
};
constexpr Op PIE_CHART[] = {op::computed(pie_outlines)};
// The dial is an upper half circle about the hub. The needle is about 6.5 long, so it stops just
// inside the radius of 6.8.
constexpr Op GAUGE[] = {
    op::arc_stroke(10, 13.2, 6.8, PI, TWO_PI, 16),
    op::dot(10, 13.2, 1.3),
    op::seg(10, 13.2, 14.2, 8.2),
    op::seg(4.8, 13.2, 6, 13.2),
    op::seg(10, 6.4, 10, 7.6),
    op::seg(14, 13.2, 15.2, 13.2),
};
constexpr Op PERCENT[] = {
    op::seg(15.4, 4.6, 4.6, 15.4),
    op::ring(6.2, 6.2, 2),
    op::ring(13.8, 13.8, 2),
};
// The S is built from two half circles, the upper one open to the right and the lower one to the
// left. They meet at the middle bar, as 7.4 + 2.5 and 12.5 - 2.6 are both 9.9, so a new radius
// needs a new centre.
constexpr Op DOLLAR[] = {
    op::seg(10, 2.6, 10, 17.4),
    op::seg(13.2, 4.9, 9.4, 4.9),
    op::arc_stroke(9.4, 7.4, 2.5, PI / 2, 3 * PI / 2, 10),
    op::seg(9.4, 9.9, 10.6, 9.9),
    op::arc_stroke(10.6, 12.5, 2.6, -PI / 2, PI / 2, 10),
    op::seg(6.6, 15.1, 10.6, 15.1),
};
// The front stack on the left is drawn whole, and the one behind it leaves out what is covered.
// Its left side stops at 8.2, and its rims stop before PI: the one ending at 1.131 radians gets to
// x = 14.5, clear of the front stack's edge at 11.8.
constexpr Op COINS[] = {
    op::ellipse(7.4, 11, 4.4, 1.85, 18),
    op::seg(3, 11, 3, 15.6),
    op::seg(11.8, 11, 11.8, 15.6),
    op::elliptic_arc_stroke(7.4, 13.3, 4.4, 1.85, 0, PI, 12),
    op::elliptic_arc_stroke(7.4, 15.6, 4.4, 1.85, 0, PI, 12),
    op::ellipse(12.6, 5, 4.4, 1.85, 18),
    op::seg(8.2, 5, 8.2, 8.2),
    op::seg(17, 5, 17, 11.8),
    op::elliptic_arc_stroke(12.6, 7.3, 4.4, 1.85, 0, 2.1362832, 10),
    op::elliptic_arc_stroke(12.6, 9.6, 4.4, 1.85, 0, 1.1309735, 8),
    op::elliptic_arc_stroke(12.6, 11.8, 4.4, 1.85, 0, 1.1309735, 8),
};
constexpr Op CREDIT_CARD[] = {
    op::box(2.4, 4.4, 17.6, 15.6, 2),
    op::seg(2.4, 8.2, 17.6, 8.2),
    op::seg(5.2, 12.4, 9, 12.4),
    op::seg(12.8, 12.4, 14.8, 12.4),
};
// The torn lower edge alternates between y = 16.8 and 15.2 and is symmetric about x = 10.
constexpr Op RECEIPT[] = {
    op::closed(0.45, {{4.4, 3},
                      {15.6, 3},
                      {15.6, 16.8},
                      {13.8, 15.2},
                      {11.9, 16.8},
                      {10, 15.2},
                      {8.1, 16.8},
                      {6.2, 15.2},
                      {4.4, 16.8}}),
    op::seg(7, 6.8, 13, 6.8),
    op::seg(7, 9.8, 13, 9.8),
    op::seg(7, 12.6, 10.6, 12.6),
};
// The flap's ends rest on the box's top edge, and the clasp pocket shares the box's right edge at
// x = 17.
constexpr Op WALLET[] = {
    op::box(2.8, 5.4, 17, 16.2, 2),
    op::open(0.38, {{4.2, 5.4}, {14.4, 3.2}, {15.2, 5.4}}),
    op::box_centred(12.4, 9.4, 17, 12.4, 1),
    op::dot(14.2, 10.9, 0.75),
};
constexpr Op CALCULATOR[] = {
    op::box(4.2, 2.8, 15.8, 17.2, 2), op::box_centred(6.4, 5, 13.6, 8, 0.6),
    op::dot(7.2, 10.8, 0.85),         op::dot(7.2, 14, 0.85),
    op::dot(10, 10.8, 0.85),          op::dot(10, 14, 0.85),
    op::dot(12.8, 10.8, 0.85),        op::dot(12.8, 14, 0.85),
};
// Each pan is a half circle whose radius 2.4 is half the base of the triangle above it, so their
// ends meet. The triangles hang from the beam by their tips at y = 6.
constexpr Op BALANCE_SCALE[] = {
    op::seg(10, 3.2, 10, 16.8),
    op::seg(6.4, 16.8, 13.6, 16.8),
    op::seg(4.2, 6, 15.8, 6),
    op::closed(0.45, {{2.6, 11.4}, {5, 6}, {7.4, 11.4}}),
    op::arc_stroke(5, 11.4, 2.4, 0, PI, 8),
    op::closed(0.45, {{12.6, 11.4}, {15, 6}, {17.4, 11.4}}),
    op::arc_stroke(15, 11.4, 2.4, 0, PI, 8),
};
constexpr Op BRIEFCASE[] = {
    op::box(2.6, 6.4, 17.4, 16.4, 2),
    op::open(0.38, {{7.2, 6.4}, {7.2, 3.8}, {12.8, 3.8}, {12.8, 6.4}}),
    op::seg(2.6, 10.8, 17.4, 10.8),
    op::dot(10, 10.8, 1),
};
// The three inner edges meet at (10, 9.8) and turn the hexagon into a box. The tape joins the
// midpoints of two opposite edges of the top face, (6.8, 4.4) and (13.2, 8).
constexpr Op PARCEL[] = {
    op::closed(0.45, {{10, 2.6}, {16.4, 6.2}, {16.4, 13.8}, {10, 17.4}, {3.6, 13.8}, {3.6, 6.2}}),
    op::open(0.38, {{3.6, 6.2}, {10, 9.8}, {16.4, 6.2}}),
    op::seg(10, 9.8, 10, 17.4),
    op::seg(6.8, 4.4, 13.2, 8),
};
// The handle's half circle ends on the bag's upper edge, at x = 7.2 and 12.8.
constexpr Op SHOPPING_BAG[] = {
    op::closed(0.45, {{4.4, 6.6}, {15.6, 6.6}, {16.4, 16.8}, {3.6, 16.8}}),
    op::arc_stroke(10, 6.6, 2.8, PI, TWO_PI, 10),
};

// Entries stand in id order from 177, so PIE_CHART at index 5 is id 182.
constexpr IconOps FAMILY_177_ICONS[] = {
    ACTIVITY, TRENDING_UP, TRENDING_DOWN, BAR_CHART, LINE_CHART,  PIE_CHART,
    GAUGE,    PERCENT,     DOLLAR,        COINS,     CREDIT_CARD, RECEIPT,
    WALLET,   CALCULATOR,  BALANCE_SCALE, BRIEFCASE, PARCEL,      SHOPPING_BAG,
};
// 194 - 177 + 1 = 18 ids, one entry for each.
static_assert(std::size(FAMILY_177_ICONS) == 18);

} // namespace

bool family_177(Icon icon, IconCanvas& canvas) {
    return draw_family(canvas, icon, 177, FAMILY_177_ICONS);
}

} // namespace kestro_core::icons
