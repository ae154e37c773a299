// Ids 30-49: layout glyphs (tiles, windows with side bars, bands, splits, columns and rows),
// lists, a board, a table, layers, zoom in and out, a crosshair, pins and an application
// window.
#include "table.hpp"

namespace kestro_core::icons {

namespace {

// The window outline most layout glyphs share; its dividers run from edge to edge.
constexpr Op WINDOW = op::box(2.4, 3.2, 17.6, 16.8, 2);
// Shared by PIN and PIN_OFF, so the struck-out pin keeps the plain one's shape.
constexpr Op PIN_OUTLINE =
    op::closed(0.45, {{7, 3.2}, {13, 3.2}, {12.2, 8}, {14.8, 10.8}, {5.2, 10.8}, {7.8, 8}});

// Four tiles of 6 by 6 units with a gap of 2 between them.
constexpr Op LAYOUT_GRID[] = {
    op::box(3, 3, 9, 9, 1.2),
    op::box(11, 3, 17, 9, 1.2),
    op::box(3, 11, 9, 17, 1.2),
    op::box(11, 11, 17, 17, 1.2),
};
// The divider's ends, 3.2 and 16.8, repeat WINDOW's upper and lower edges. If WINDOW changes, each
// divider in the glyphs built on it has to follow.
constexpr Op SIDEBAR_LEFT[] = {
    WINDOW,
    op::seg(7.4, 3.2, 7.4, 16.8),
    op::seg(4.4, 7, 5.6, 7),
    op::seg(4.4, 9.8, 5.6, 9.8),
};
// SIDEBAR_LEFT mirrored about x = 10: the divider at 7.4 moves to 12.6.
constexpr Op SIDEBAR_RIGHT[] = {
    WINDOW,
    op::seg(12.6, 3.2, 12.6, 16.8),
    op::seg(14.4, 7, 15.6, 7),
    op::seg(14.4, 9.8, 15.6, 9.8),
};
constexpr Op PANEL_TOP[] = {WINDOW, op::seg(2.4, 7.6, 17.6, 7.6)};
constexpr Op PANEL_BOTTOM[] = {WINDOW, op::seg(2.4, 12.4, 17.6, 12.4)};
// The chevrons point away from the divider, towards the window's sides.
constexpr Op SPLIT_HORIZONTAL[] = {
    WINDOW,
    op::seg(10, 3.2, 10, 16.8),
    op::open(0.38, {{7.2, 8}, {5.2, 10}, {7.2, 12}}),
    op::open(0.38, {{12.8, 8}, {14.8, 10}, {12.8, 12}}),
};
// SPLIT_HORIZONTAL with x and y exchanged, apart from the divider's ends, which follow the
// window's width.
constexpr Op SPLIT_VERTICAL[] = {
    WINDOW,
    op::seg(2.4, 10, 17.6, 10),
    op::open(0.38, {{8, 7.2}, {10, 5.2}, {12, 7.2}}),
    op::open(0.38, {{8, 12.8}, {10, 14.8}, {12, 12.8}}),
};
// Thirds of the window's width, rounded: 2.4 + 15.2 / 3 is 7.47, drawn at 7.5.
constexpr Op COLUMNS_THREE[] = {
    WINDOW,
    op::seg(7.5, 3.2, 7.5, 16.8),
    op::seg(12.5, 3.2, 12.5, 16.8),
};
constexpr Op ROWS_THREE[] = {
    WINDOW,
    op::seg(2.4, 7.7, 17.6, 7.7),
    op::seg(2.4, 12.3, 17.6, 12.3),
};
constexpr Op LIST_BULLETED[] = {
    op::dot(4.2, 5.5, 0.95),    op::seg(7.4, 5.5, 16.6, 5.5), op::dot(4.2, 10, 0.95),
    op::seg(7.4, 10, 16.6, 10), op::dot(4.2, 14.5, 0.95),     op::seg(7.4, 14.5, 16.6, 14.5),
};
// The elbow's vertical part at x = 5 is the trunk, and the middle branch starts on it at y = 9.8.
// Branches end at 8.6 and labels begin at 10.6, which keeps them apart.
constexpr Op LIST_TREE[] = {
    op::seg(3.5, 4.8, 11.5, 4.8),    op::open(0.38, {{5, 4.8}, {5, 14.8}, {8.6, 14.8}}),
    op::seg(5, 9.8, 8.6, 9.8),       op::seg(10.6, 9.8, 16.6, 9.8),
    op::seg(10.6, 14.8, 16.6, 14.8),
};
// All three bars hang from y = 6.4 and differ only in length, like columns holding different
// numbers of cards.
constexpr Op KANBAN[] = {
    op::box(2.5, 3.2, 17.5, 16.8, 2),
    op::seg(6.4, 6.4, 6.4, 13.4, 1.95),
    op::seg(10, 6.4, 10, 10.6, 1.95),
    op::seg(13.6, 6.4, 13.6, 14, 1.95),
};
// The column line starts at the header's lower edge, 7.5, so the header stays one undivided cell.
constexpr Op TABLE[] = {
    op::box(2.5, 3.2, 17.5, 16.8, 2),
    op::seg(2.5, 7.5, 17.5, 7.5),
    op::seg(2.5, 12, 17.5, 12),
    op::seg(8, 7.5, 8, 16.8),
};
// Only the top sheet is a full diamond. The two below show just their front edges, as the rest
// would be covered.
constexpr Op LAYERS[] = {
    op::closed(0.45, {{10, 3.2}, {17, 7}, {10, 10.8}, {3, 7}}),
    op::open(0.38, {{3, 10.4}, {10, 14.2}, {17, 10.4}}),
    op::open(0.38, {{3, 13.6}, {10, 17.2}, {17, 13.6}}),
};
// The handle starts about 5.37 from the lens centre, just outside the ring's radius of 5.2.
// ZOOM_OUT repeats the lens and handle, so edit both.
constexpr Op ZOOM_IN[] = {
    op::ring(8.6, 8.6, 5.2),
    op::seg(12.4, 12.4, 17, 17),
    op::seg(8.6, 6.2, 8.6, 11),
    op::seg(6.2, 8.6, 11, 8.6),
};
constexpr Op ZOOM_OUT[] = {
    op::ring(8.6, 8.6, 5.2),
    op::seg(12.4, 12.4, 17, 17),
    op::seg(6.2, 8.6, 11, 8.6),
};
// Each line crosses the ring, which lies 6.5 from the centre, and stops 3.8 from it, leaving the
// middle open.
constexpr Op CROSSHAIR[] = {
    op::ring(10, 10, 6.5),     op::seg(10, 2.5, 10, 6.2),   op::seg(10, 13.8, 10, 17.5),
    op::seg(2.5, 10, 6.2, 10), op::seg(13.8, 10, 17.5, 10),
};
constexpr Op PIN[] = {PIN_OUTLINE, op::seg(10, 10.8, 10, 16.8)};
constexpr Op PIN_OFF[] = {
    PIN_OUTLINE,
    op::seg(10, 10.8, 10, 16.8),
    op::seg(3.4, 3.4, 16.6, 16.6),
};
// Uses its own box, slightly lower than WINDOW. The dots sit halfway down the title bar: (3.4 +
// 7.4) / 2 = 5.4.
constexpr Op APP_WINDOW[] = {
    op::box(2.4, 3.4, 17.6, 16.6, 2), op::seg(2.4, 7.4, 17.6, 7.4), op::dot(5, 5.4, 0.75),
    op::dot(7.4, 5.4, 0.75),          op::dot(9.8, 5.4, 0.75),
};

// KANBAN at index 11 is id 41, counting from 30. A new glyph in the middle would shift the ids of
// those after it.
constexpr IconOps FAMILY_30_ICONS[] = {
    LAYOUT_GRID,      SIDEBAR_LEFT,   SIDEBAR_RIGHT, PANEL_TOP,  PANEL_BOTTOM,
    SPLIT_HORIZONTAL, SPLIT_VERTICAL, COLUMNS_THREE, ROWS_THREE, LIST_BULLETED,
    LIST_TREE,        KANBAN,         TABLE,         LAYERS,     ZOOM_IN,
    ZOOM_OUT,         CROSSHAIR,      PIN,           PIN_OFF,    APP_WINDOW,
};
// Ids 30 to 49 make 20 entries.
static_assert(std::size(FAMILY_30_ICONS) == 20);

} // namespace

bool family_30(Icon icon, IconCanvas& canvas) {
    return draw_family(canvas, icon, 30, FAMILY_30_ICONS);
}

} // namespace kestro_core::icons
