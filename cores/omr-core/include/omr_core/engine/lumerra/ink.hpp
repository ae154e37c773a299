#pragma once

#include "page_core/normalize/page_records.hpp"

#include <cstdint>

namespace omr_core::lumerra {

// The grey below which a pixel of a window is ink: 0.65 of the paper's shade, the brightest
// tenth of the window's pixels. A photo's page is grey, and its thin strokes lighter than
// print. Columns x0..=x1 and rows top..=bottom must lie on the page.
uint8_t ink_below(const page_core::PageImage& page, int32_t x0, int32_t x1, int32_t top,
                  int32_t bottom);

// The longest run of ink (pixels darker than `ink`) down column x between rows top..=bottom,
// which must lie on the page.
int32_t longest_ink_run(const page_core::PageImage& page, int32_t x, int32_t top, int32_t bottom,
                        uint8_t ink);

} // namespace omr_core::lumerra
