// Ids 0-29: home and search, chevrons and arrows, overflow dots and grips, the move
// cross, window-size arrows and corners, sign-in and sign-out, and a compass.
#include "table.hpp"

namespace kestro_core::icons {

namespace {

// Points in this family lie between 3 and 17 on both axes, around a centre of (10, 10). Y grows
// downwards, so the roof's peak at y 3 is the top.
constexpr Op HOME[] = {
    op::open(0.38, {{3, 9.2}, {10, 3}, {17, 9.2}}),
    op::open(
        0.38,
        {{5, 8}, {5, 16.8}, {8.6, 16.8}, {8.6, 12}, {11.4, 12}, {11.4, 16.8}, {15, 16.8}, {15, 8}}),
};
// The handle starts just outside the ring: (12.3, 12.3) is about 5.23 from the ring's centre,
// against a radius of 5.1.
constexpr Op SEARCH[] = {
    op::ring(8.6, 8.6, 5.1),
    op::seg(12.3, 12.3, 17, 17),
};
// The four single chevrons are one shape mirrored or turned about the centre. Left becomes right
// by taking x from 20, so 12.2 turns into 7.8 and 7.2 into 12.8; a change to one needs the same
// change in the others.
constexpr Op CHEVRON_LEFT[] = {op::open(0.38, {{12.2, 5}, {7.2, 10}, {12.2, 15}})};
constexpr Op CHEVRON_RIGHT[] = {op::open(0.38, {{7.8, 5}, {12.8, 10}, {7.8, 15}})};
constexpr Op CHEVRON_UP[] = {op::open(0.38, {{5, 12.2}, {10, 7.2}, {15, 12.2}})};
constexpr Op CHEVRON_DOWN[] = {op::open(0.38, {{5, 7.8}, {10, 12.8}, {15, 7.8}})};
constexpr Op CHEVRONS_LEFT[] = {
    op::open(0.38, {{10.6, 5.2}, {5.8, 10}, {10.6, 14.8}}),
    op::open(0.38, {{14.8, 5.2}, {10, 10}, {14.8, 14.8}}),
};
constexpr Op CHEVRONS_RIGHT[] = {
    op::open(0.38, {{5.2, 5.2}, {10, 10}, {5.2, 14.8}}),
    op::open(0.38, {{9.4, 5.2}, {14.2, 10}, {9.4, 14.8}}),
};
constexpr Op CHEVRONS_UP_DOWN[] = {
    op::open(0.38, {{6.5, 7.6}, {10, 4}, {13.5, 7.6}}),
    op::open(0.38, {{6.5, 12.4}, {10, 16}, {13.5, 12.4}}),
};
// The shaft ends exactly on the head's tip at (3.8, 10). Move one without the other and the arrow
// comes apart; the other straight arrows follow the same rule.
constexpr Op ARROW_LEFT[] = {
    op::seg(16.5, 10, 3.8, 10),
    op::open(0.38, {{8.6, 5.2}, {3.8, 10}, {8.6, 14.8}}),
};
constexpr Op ARROW_RIGHT[] = {
    op::seg(3.5, 10, 16.2, 10),
    op::open(0.38, {{11.4, 5.2}, {16.2, 10}, {11.4, 14.8}}),
};
constexpr Op ARROW_UP[] = {
    op::seg(10, 16.5, 10, 3.8),
    op::open(0.38, {{5.2, 8.6}, {10, 3.8}, {14.8, 8.6}}),
};
constexpr Op ARROW_DOWN[] = {
    op::seg(10, 3.5, 10, 16.2),
    op::open(0.38, {{5.2, 11.4}, {10, 16.2}, {14.8, 11.4}}),
};
constexpr Op ARROW_UP_RIGHT[] = {
    op::seg(4.8, 15.2, 15.2, 4.8),
    op::open(0.38, {{8.2, 4.8}, {15.2, 4.8}, {15.2, 11.8}}),
};
// A half turn of ARROW_UP_RIGHT: each coordinate is taken from 20, so 4.8 and 15.2 change places.
constexpr Op ARROW_DOWN_LEFT[] = {
    op::seg(15.2, 4.8, 4.8, 15.2),
    op::open(0.38, {{11.8, 15.2}, {4.8, 15.2}, {4.8, 8.2}}),
};
constexpr Op CORNER_DOWN_RIGHT[] = {
    op::open(0.38, {{4.5, 4}, {4.5, 11.5}, {15.8, 11.5}}),
    op::open(0.38, {{12, 7.8}, {15.8, 11.5}, {12, 15.2}}),
};
constexpr Op CORNER_UP_LEFT[] = {
    op::open(0.38, {{15.5, 16}, {15.5, 8.5}, {4.2, 8.5}}),
    op::open(0.38, {{8, 4.8}, {4.2, 8.5}, {8, 12.2}}),
};
// The frame is left open at its top right corner, between (9.2, 4.6) and (15.4, 10.8), so that the
// arrow can pass through.
constexpr Op EXTERNAL_LINK[] = {
    op::open(1.6, {{9.2, 4.6}, {3.6, 4.6}, {3.6, 16.4}, {15.4, 16.4}, {15.4, 10.8}}),
    op::open(0.38, {{11.8, 3.4}, {16.6, 3.4}, {16.6, 8.2}}),
    op::seg(9.6, 10.4, 16.4, 3.6),
};
constexpr Op MORE_HORIZONTAL[] = {
    op::dot(5, 10, 1.25),
    op::dot(10, 10, 1.25),
    op::dot(15, 10, 1.25),
};
constexpr Op MORE_VERTICAL[] = {
    op::dot(10, 5, 1.25),
    op::dot(10, 10, 1.25),
    op::dot(10, 15, 1.25),
};
constexpr Op MOVE[] = {
    op::seg(3, 10, 17, 10),
    op::seg(10, 3, 10, 17),
    op::open(0.38, {{5.2, 7.8}, {3, 10}, {5.2, 12.2}}),
    op::open(0.38, {{14.8, 7.8}, {17, 10}, {14.8, 12.2}}),
    op::open(0.38, {{7.8, 5.2}, {10, 3}, {12.2, 5.2}}),
    op::open(0.38, {{7.8, 14.8}, {10, 17}, {12.2, 14.8}}),
};
// The columns sit 2.4 either side of x 10. GRIP_HORIZONTAL is the same grid with x and y
// exchanged.
constexpr Op GRIP_VERTICAL[] = {
    op::dot(7.6, 5, 1.05),  op::dot(7.6, 10, 1.05),  op::dot(7.6, 15, 1.05),
    op::dot(12.4, 5, 1.05), op::dot(12.4, 10, 1.05), op::dot(12.4, 15, 1.05),
};
constexpr Op GRIP_HORIZONTAL[] = {
    op::dot(5, 7.6, 1.05),  op::dot(10, 7.6, 1.05),  op::dot(15, 7.6, 1.05),
    op::dot(5, 12.4, 1.05), op::dot(10, 12.4, 1.05), op::dot(15, 12.4, 1.05),
};
// The heads' corners lie at the outer ends of the shafts, (16.5, 3.5) and (3.5, 16.5), so the
// arrows point outwards. In MINIMIZE the corners lie at the inner ends, which turns the arrows
// inwards.
constexpr Op MAXIMIZE[] = {
    op::open(0.38, {{12.2, 3.5}, {16.5, 3.5}, {16.5, 7.8}}),
    op::seg(11.5, 8.5, 16.5, 3.5),
    op::open(0.38, {{7.8, 16.5}, {3.5, 16.5}, {3.5, 12.2}}),
    op::seg(8.5, 11.5, 3.5, 16.5),
};
constexpr Op MINIMIZE[] = {
    op::open(0.38, {{12.2, 3.6}, {12.2, 7.8}, {16.4, 7.8}}),
    op::seg(16.8, 3.2, 12.2, 7.8),
    op::open(0.38, {{7.8, 16.4}, {7.8, 12.2}, {3.6, 12.2}}),
    op::seg(3.2, 16.8, 7.8, 12.2),
};
constexpr Op FULLSCREEN[] = {
    op::open(0.38, {{3.2, 7.2}, {3.2, 3.2}, {7.2, 3.2}}),
    op::open(0.38, {{12.8, 3.2}, {16.8, 3.2}, {16.8, 7.2}}),
    op::open(0.38, {{16.8, 12.8}, {16.8, 16.8}, {12.8, 16.8}}),
    op::open(0.38, {{7.2, 16.8}, {3.2, 16.8}, {3.2, 12.8}}),
};
// Both squares measure 10.2 a side. The rear one is drawn as an open path from the front square's
// top edge at (6.6, 6.6) to its right edge at (13.4, 13.4), leaving out the part that would be
// covered.
constexpr Op STACKED_SQUARES[] = {
    op::box(3.2, 6.6, 13.4, 16.8, 1.5),
    op::open(0.38, {{6.6, 6.6}, {6.6, 3.2}, {16.8, 3.2}, {16.8, 13.4}, {13.4, 13.4}}),
};
// The frame opens to the left and the arrow stops inside it. SIGN_OUT opens to the right, and its
// arrow runs out past the opening to x 16.8.
constexpr Op SIGN_IN[] = {
    op::open(0.38, {{11, 3.5}, {16.2, 3.5}, {16.2, 16.5}, {11, 16.5}}),
    op::seg(3.2, 10, 12.5, 10),
    op::open(0.38, {{9.2, 6.6}, {12.6, 10}, {9.2, 13.4}}),
};
constexpr Op SIGN_OUT[] = {
    op::open(0.38, {{9.2, 3.5}, {3.8, 3.5}, {3.8, 16.5}, {9.2, 16.5}}),
    op::seg(7.6, 10, 16.8, 10),
    op::open(0.38, {{13.4, 6.6}, {16.8, 10}, {13.4, 13.4}}),
};
// Opposite corners of the needle add up to 20 on each axis, as 13.4 and 6.6 do, which keeps it
// centred in the ring.
constexpr Op COMPASS[] = {
    op::ring(10, 10, 7.2),
    op::closed(0.45, {{13.4, 6.6}, {11.3, 11.3}, {6.6, 13.4}, {8.7, 8.7}}),
};

// Position gives the id: HOME is 0 and COMPASS, the thirtieth row, is 29. Inserting or moving a
// row shifts the icons behind the ids that follow.
constexpr IconOps FAMILY_0_ICONS[] = {
    HOME,
    SEARCH,
    CHEVRON_LEFT,
    CHEVRON_RIGHT,
    CHEVRON_UP,
    CHEVRON_DOWN,
    CHEVRONS_LEFT,
    CHEVRONS_RIGHT,
    CHEVRONS_UP_DOWN,
    ARROW_LEFT,
    ARROW_RIGHT,
    ARROW_UP,
    ARROW_DOWN,
    ARROW_UP_RIGHT,
    ARROW_DOWN_LEFT,
    CORNER_DOWN_RIGHT,
    CORNER_UP_LEFT,
    EXTERNAL_LINK,
    MORE_HORIZONTAL,
    MORE_VERTICAL,
    MOVE,
    GRIP_VERTICAL,
    GRIP_HORIZONTAL,
    MAXIMIZE,
    MINIMIZE,
    FULLSCREEN,
    STACKED_SQUARES,
    SIGN_IN,
    SIGN_OUT,
    COMPASS,
};
// Catches a row added or dropped, but not two rows swapped.
static_assert(std::size(FAMILY_0_ICONS) == 30);

} // namespace

bool family_0(Icon icon, IconCanvas& canvas) {
    // The 0 is the id of the table's first row and must change together with the table's place in
    // the id range.
    return draw_family(canvas, icon, 0, FAMILY_0_ICONS);
}

} // namespace kestro_core::icons
