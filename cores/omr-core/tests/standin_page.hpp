#pragma once

#include "page_core/normalize/page_records.hpp"

#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <vector>

// Pages the generated stand-in detector reads: it sees each 8 x 8 cell of the page, and only
// black cells stand out. Staves are five 1-pixel lines 10.5 apart; noteheads are black cells.
namespace omr_core::lumerra::testing {

// A notehead: its cell column and its staff position (steps above the middle line).
struct DrawnHead {
    uint32_t column = 0;
    int position = 0;
};

// A staff whose middle line lies on row `middle` (a cell centre: 8 k + 4), from x `left` to
// `right`, with its noteheads.
struct DrawnStaff {
    uint32_t middle = 0;
    uint32_t left = 0;
    uint32_t right = 0;
    std::vector<DrawnHead> heads;
};

inline page_core::PageImage standin_page(uint32_t width, uint32_t height,
                                         const std::vector<DrawnStaff>& staves) {
    std::vector<uint8_t> pixels(size_t{width} * height, 255);
    const auto fill = [&](uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
        for (uint32_t y = y0; y < y1 && y < height; ++y) {
            for (uint32_t x = x0; x < x1 && x < width; ++x) {
                pixels[size_t{y} * width + x] = 0;
            }
        }
    };
    for (const DrawnStaff& staff : staves) {
        // Rows 21 and 10 above, 11 and 21 below the middle line: 10.5 apart on average.
        for (const int offset : {-21, -10, 0, 11, 21}) {
            const auto row = static_cast<uint32_t>(static_cast<int>(staff.middle) + offset);
            fill(staff.left, row, staff.right, row + 1);
        }
        for (const DrawnHead& head : staff.heads) {
            // The cell whose centre lies closest to the head's place on the staff.
            const double y = staff.middle - head.position * 5.25;
            const auto row = static_cast<uint32_t>(std::lround((y - 4.0) / 8.0));
            fill(head.column * 8, row * 8, head.column * 8 + 8, row * 8 + 8);
            // A head beyond the staff stands on or beside its ledger lines, one row each,
            // a little wider than the head.
            for (int ledger = 6; ledger <= std::abs(head.position); ledger += 2) {
                const double ledger_y =
                    staff.middle - (head.position > 0 ? ledger : -ledger) * 5.25;
                const auto ledger_row = static_cast<uint32_t>(std::lround(ledger_y));
                fill(head.column * 8 - 4, ledger_row, head.column * 8 + 12, ledger_row + 1);
            }
        }
    }
    return page_core::PageImage::make({}, std::move(pixels), width, height);
}

// One staff of four quarter noteheads, C4, F4, B4 and E5 under a treble clef, on a
// 1024 x 512 page read at its own size.
inline page_core::PageImage four_note_page() {
    return standin_page(1024, 512, {{260, 40, 984, {{25, -6}, {50, -3}, {75, 0}, {100, 3}}}});
}

// `count` staves of those four notes down a page, 224 rows apart from row 180.
inline page_core::PageImage staves_page(uint32_t width, uint32_t height, uint32_t count) {
    std::vector<DrawnStaff> staves;
    for (uint32_t i = 0; i < count; ++i) {
        staves.push_back({180 + 224 * i, 60, width - 60, {{20, -6}, {40, -3}, {60, 0}, {80, 3}}});
    }
    return standin_page(width, height, staves);
}

} // namespace omr_core::lumerra::testing
