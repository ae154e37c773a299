/*
 * Cuts a page down to the rectangle around its ink, widened by a margin but kept inside the page.
 * One pass over the rows grows the box, and a second copies its rows into a new buffer. The box's
 * corner is stored in the page's transform, where `PageTransform::to_source_rect` adds it back. A
 * page with no ink, or whose widened box covers it all, comes back unchanged.
 */
#include "page_core/normalize/content.hpp"

#include <algorithm>

namespace page_core::normalize::content {

std::expected<PageImage, GeometryError> crop_to_content(PageImage page, uint32_t margin) {
    if (page.height == 0) {
        return page;
    }
    if (!page.holds_its_pixels()) {
        return std::unexpected(GeometryError::BrokenPage);
    }
    const uint64_t w = page.width;
    const uint64_t h = page.height;

    // The bounding box of ink: [min_x, x_end) x [min_y, y_end).
    uint64_t min_x = w;
    // The starts begin at the far edges and the ends at 0, so the first inked row sets all four.
    // If `y_end` is still 0 after the loop, no row held ink.
    uint64_t x_end = 0;
    uint64_t min_y = h;
    uint64_t y_end = 0;
    for (uint64_t y = 0; y < h; ++y) {
        const uint8_t* row = page.pixels.data() + y * w;
        uint64_t first = w;
        for (uint64_t x = 0; x < w; ++x) {
            if (row[x] <= INK_LEVEL) {
                first = x;
                break;
            }
        }
        if (first == w) {
            continue;
        }
        uint64_t last = first;
        // The test runs before the decrement, so x goes from w - 1 down to `first`, which is known
        // to be ink.
        for (uint64_t x = w; x-- > first;) {
            if (row[x] <= INK_LEVEL) {
                last = x;
                break;
            }
        }
        min_x = std::min(min_x, first);
        x_end = std::max(x_end, last + 1);
        min_y = std::min(min_y, y);
        y_end = y + 1;
    }
    if (y_end == 0) {
        return page;
    }

    // Compared before subtracting because the values are unsigned: with a margin of 8, a `min_x`
    // of 20 gives 12 and a `min_x` of 5 gives 0.
    const uint64_t left = min_x > margin ? min_x - margin : 0;
    const uint64_t top = min_y > margin ? min_y - margin : 0;
    const uint64_t right = std::min(w, x_end + margin);
    const uint64_t bottom = std::min(h, y_end + margin);
    if (left == 0 && top == 0 && right == w && bottom == h) {
        return page;
    }
    if (right <= left || bottom <= top) {
        return std::unexpected(GeometryError::EmptyCrop);
    }

    const uint64_t out_w = right - left;
    const uint64_t out_h = bottom - top;
    std::vector<uint8_t> out(out_w * out_h);
    for (uint64_t y = 0; y < out_h; ++y) {
        const auto source = page.pixels.begin() + static_cast<ptrdiff_t>((top + y) * w + left);
        std::copy(source, source + static_cast<ptrdiff_t>(out_w),
                  out.begin() + static_cast<ptrdiff_t>(y * out_w));
    }
    page.pixels = std::move(out);
    page.width = static_cast<uint32_t>(out_w);
    page.height = static_cast<uint32_t>(out_h);
    page.transform.crop_x = static_cast<float>(left);
    page.transform.crop_y = static_cast<float>(top);
    return page;
}

} // namespace page_core::normalize::content
