// Ids 50-73: folders, pages with their content marks, transfer arrows, storage and
// clipboard symbols, a paper clip, links and a bookmark.
#include <vector>

#include "table.hpp"

namespace kestro_core::icons {

namespace {

// The paper clip lies diagonally: from its free end along the outer loop at the upper
// right, down to the inner loop at the lower left, and back up its middle.
void paperclip_outline(IconCanvas& canvas) {
    std::vector<Vec2> points;
    // The free end, 13 points on the outer loop, 11 on the inner loop and the final end point.
    points.reserve(26);
    points.push_back({5.3462677f, 10.488909f});
    for (int k = 0; k <= 12; ++k) {
        // Half a circle from -135 to 45 degrees, bulging to the upper right. It starts at about
        // (11.0, 4.83), straight up the diagonal from the free end, so the straight side runs into
        // the loop without a corner.
        const float deg = static_cast<float>(k) / 12.0f * 180.0f - 135.0f;
        points.push_back(on_circle({12.735534f, 6.5644665f}, 2.45f, degrees(deg)));
    }
    for (int k = 0; k <= 10; ++k) {
        // The opposite half turn, from 45 to 225 degrees round the lower left, at half the outer
        // radius. The jump from the outer loop's last point to this loop's first draws the clip's
        // long side, 10 units along the diagonal.
        const float deg = static_cast<float>(k) / 10.0f * 180.0f + 45.0f;
        points.push_back(on_circle({6.5306716f, 14.5017395f}, 1.225f, degrees(deg)));
    }
    // Lies on the same diagonal as the inner loop's last point, so the middle wire is parallel to
    // the sides.
    points.push_back({12.169848f, 7.1301517f});
    open_path(canvas, points, 0.2f);
}

// Shared outlines.
constexpr Op PAGE =
    op::closed(1.3, {{4.5, 2.8}, {11.8, 2.8}, {15.5, 6.5}, {15.5, 17.2}, {4.5, 17.2}});
// Follows the cut corner of PAGE, slightly inside it. Moving that corner means moving this fold.
constexpr Op PAGE_FOLD = op::open(0.8, {{11.6, 3}, {11.6, 6.7}, {15.3, 6.7}});
constexpr Op FOLDER =
    op::closed(1.4, {{2.8, 4.2}, {8, 4.2}, {9.8, 6.2}, {17.2, 6.2}, {17.2, 16.2}, {2.8, 16.2}});
// Open at the top so the arrows of DOWNLOAD and UPLOAD can pass into it.
constexpr Op TRAY = op::open(0.38, {{3.2, 13.2}, {3.2, 16.8}, {16.8, 16.8}, {16.8, 13.2}});
constexpr Op CLIPBOARD_CLIP = op::box_centred(7.2, 2.8, 12.8, 5.4, 1);
// The outline starts and ends on the clip's sides, x = 7.2 and 12.8, so no line runs behind the
// clip.
constexpr Op CLIPBOARD_BOARD =
    op::open(0.38, {{7.2, 4.2}, {4.4, 4.2}, {4.4, 17}, {15.6, 17}, {15.6, 4.2}, {12.8, 4.2}});

// The table lists arrays of ops, so the single shared outline needs an array of its own.
constexpr Op FOLDER_ICON[] = {FOLDER};
// The back stays open on the right and stops at y = 8.6, just above the front flap. Both parts
// meet at the lower left corner, (2.6, 15.8).
constexpr Op FOLDER_OPEN[] = {
    op::open(1.3, {{2.6, 15.8}, {2.6, 4.4}, {7.6, 4.4}, {9.4, 6.2}, {15.8, 6.2}, {15.8, 8.6}}),
    op::closed(1.2, {{2.6, 15.8}, {5, 8.8}, {17.6, 8.8}, {15.2, 15.8}}),
};
// The plus is centred on (10, 11.2), the middle of the folder's body below the tab.
constexpr Op FOLDER_PLUS[] = {FOLDER, op::seg(10, 8.8, 10, 13.6), op::seg(7.6, 11.2, 12.4, 11.2)};
constexpr Op DOCUMENT[] = {PAGE, PAGE_FOLD};
constexpr Op DOCUMENT_TEXT[] = {
    PAGE,
    PAGE_FOLD,
    op::seg(7.2, 9.4, 12.8, 9.4),
    op::seg(7.2, 12, 12.8, 12),
    op::seg(7.2, 14.6, 10.8, 14.6),
};
constexpr Op DOCUMENT_PLUS[] = {
    PAGE,
    PAGE_FOLD,
    op::seg(10, 9.2, 10, 14.4),
    op::seg(7.4, 11.8, 12.6, 11.8),
};
constexpr Op DOCUMENT_CODE[] = {
    PAGE,
    PAGE_FOLD,
    op::open(0.38, {{8.8, 9.6}, {6.8, 11.8}, {8.8, 14}}),
    op::open(0.38, {{11.2, 9.6}, {13.2, 11.8}, {11.2, 14}}),
};
// The stem at x = 9.8 touches the right edge of the note's head, 8.5 + 1.35 = 9.85.
constexpr Op DOCUMENT_MUSIC[] = {
    PAGE,
    PAGE_FOLD,
    op::open(0.38, {{9.8, 14}, {9.8, 9}, {12.5, 9.9}}),
    op::dot(8.5, 14.1, 1.35),
};
constexpr Op DOCUMENT_IMAGE[] = {
    PAGE,
    PAGE_FOLD,
    op::dot(8, 9.2, 1),
    op::open(0.38, {{6.4, 14.8}, {9.4, 11.6}, {11.4, 13.6}, {12.6, 12.4}, {14, 14.8}}),
};
// The zip's teeth step down by 2 and shift 0.9 right and back in turn. Together they span 7.3 to
// 9.7, the width of the slider below.
constexpr Op DOCUMENT_ZIP[] = {
    PAGE,
    PAGE_FOLD,
    op::seg(7.3, 5.8, 8.8, 5.8),
    op::seg(8.2, 7.8, 9.7, 7.8),
    op::seg(7.3, 9.8, 8.8, 9.8),
    op::seg(8.2, 11.8, 9.7, 11.8),
    op::box_centred(7.3, 13.5, 9.7, 15.4, 0.5),
};
constexpr Op DOCUMENT_CHECK[] = {
    PAGE,
    PAGE_FOLD,
    op::open(0.38, {{7.2, 11.8}, {9.2, 13.8}, {13, 9.8}}),
};
// The shaft stops at 13, just before the arrow's tip at 13.2.
constexpr Op DOWNLOAD[] = {
    op::seg(10, 3, 10, 13),
    op::open(0.38, {{6, 9.2}, {10, 13.2}, {14, 9.2}}),
    TRAY,
};
constexpr Op UPLOAD[] = {
    op::seg(10, 13.2, 10, 3.2),
    op::open(0.38, {{6, 7}, {10, 3}, {14, 7}}),
    TRAY,
};
// The page's left side is left open from y = 6.6 to 14.4, and the arrow enters at 10.5, the middle
// of that opening.
constexpr Op FILE_IMPORT[] = {
    op::open(
        1.3,
        {{6.6, 6.6}, {6.6, 2.8}, {12.6, 2.8}, {16.4, 6.6}, {16.4, 17.2}, {6.6, 17.2}, {6.6, 14.4}}),
    op::open(0.8, {{12.5, 3}, {12.5, 6.7}, {16.2, 6.7}}),
    op::seg(2.4, 10.5, 12, 10.5),
    op::open(0.38, {{9.2, 7.8}, {12, 10.5}, {9.2, 13.2}}),
};
// Here the opening is on the right, from y = 7 to 14.4, and the arrow leaves through its middle at
// 10.7.
constexpr Op FILE_EXPORT[] = {
    op::open(
        1.3,
        {{13.4, 14.4}, {13.4, 17.2}, {3.6, 17.2}, {3.6, 2.8}, {10, 2.8}, {13.4, 6.2}, {13.4, 7}}),
    op::open(0.8, {{9.9, 3}, {9.9, 6.3}, {13.2, 6.3}}),
    op::seg(8, 10.7, 17.6, 10.7),
    op::open(0.38, {{14.8, 8}, {17.6, 10.7}, {14.8, 13.4}}),
};
constexpr Op FLOPPY_DISK[] = {
    op::closed(0.45, {{3.2, 3.2}, {14, 3.2}, {16.8, 6}, {16.8, 16.8}, {3.2, 16.8}}),
    op::box_centred(6.2, 3.2, 12.8, 7.8, 0.5),
    op::box_centred(5.8, 11.8, 14.2, 16.8, 0.5),
};
// The lower part has no top line, since the lid's bottom edge at y = 7.2 closes it.
constexpr Op ARCHIVE_BOX[] = {
    op::box(2.6, 3.6, 17.4, 7.2, 1.2),
    op::open(0.38, {{3.8, 7.2}, {3.8, 16.6}, {16.2, 16.6}, {16.2, 7.2}}),
    op::seg(8, 10.6, 12, 10.6),
};
constexpr Op INBOX_TRAY[] = {
    op::closed(0.45,
               {{4.8, 3.6}, {15.2, 3.6}, {17.2, 11.2}, {17.2, 16.4}, {2.8, 16.4}, {2.8, 11.2}}),
    op::open(0.38, {{2.8, 11.4}, {7, 11.4}, {8.2, 13.4}, {11.8, 13.4}, {13, 11.4}, {17.2, 11.4}}),
};
constexpr Op CLIPBOARD[] = {CLIPBOARD_CLIP, CLIPBOARD_BOARD};
constexpr Op CLIPBOARD_CHECK[] = {
    CLIPBOARD_CLIP,
    CLIPBOARD_BOARD,
    op::open(0.38, {{7.2, 11.2}, {9.2, 13.2}, {13.2, 9}}),
};
constexpr Op PAPERCLIP[] = {op::computed(paperclip_outline)};
// Each half link is a half circle with two straight stubs. The stubs leave a gap from x = 9.2 to
// 10.8, which the central bar bridges.
constexpr Op LINK[] = {
    op::arc_stroke(6.6, 10, 3.4, degrees(90), degrees(270), 10),
    op::seg(6.6, 6.6, 9.2, 6.6),
    op::seg(6.6, 13.4, 9.2, 13.4),
    op::arc_stroke(13.4, 10, 3.4, degrees(-90), degrees(90), 10),
    op::seg(10.8, 6.6, 13.4, 6.6),
    op::seg(10.8, 13.4, 13.4, 13.4),
    op::seg(7.4, 10, 12.6, 10),
};
// Shorter stubs widen the gap to 4.8 units (7.6 to 12.4), and there is no central bar, so the link
// looks broken even without the slash.
constexpr Op LINK_OFF[] = {
    op::arc_stroke(6, 10, 3.2, degrees(90), degrees(270), 10),
    op::seg(6, 6.8, 7.6, 6.8),
    op::seg(6, 13.2, 7.6, 13.2),
    op::arc_stroke(14, 10, 3.2, degrees(-90), degrees(90), 10),
    op::seg(12.4, 6.8, 14, 6.8),
    op::seg(12.4, 13.2, 14, 13.2),
    op::seg(4.2, 4.2, 15.8, 15.8),
};
constexpr Op BOOKMARK[] = {
    op::closed(1, {{5.2, 3.2}, {14.8, 3.2}, {14.8, 16.8}, {10, 13.2}, {5.2, 16.8}}),
};

// FLOPPY_DISK at index 15 is id 65; the order here is the id order.
constexpr IconOps FAMILY_50_ICONS[] = {
    FOLDER_ICON,   FOLDER_OPEN,     FOLDER_PLUS,    DOCUMENT,     DOCUMENT_TEXT,  DOCUMENT_PLUS,
    DOCUMENT_CODE, DOCUMENT_MUSIC,  DOCUMENT_IMAGE, DOCUMENT_ZIP, DOCUMENT_CHECK, DOWNLOAD,
    UPLOAD,        FILE_IMPORT,     FILE_EXPORT,    FLOPPY_DISK,  ARCHIVE_BOX,    INBOX_TRAY,
    CLIPBOARD,     CLIPBOARD_CHECK, PAPERCLIP,      LINK,         LINK_OFF,       BOOKMARK,
};
// 73 - 50 + 1 = 24.
static_assert(std::size(FAMILY_50_ICONS) == 24);

} // namespace

bool family_50(Icon icon, IconCanvas& canvas) {
    return draw_family(canvas, icon, 50, FAMILY_50_ICONS);
}

} // namespace kestro_core::icons
