/*
 * Shapes grey pages: flattens colour to grey, applies quarter turns and a mirror, shrinks to a
 * long side, and maps a rectangle on the shaped page back to its source picture. The shaping
 * functions return either a page or a `GeometryError`. What a later mapping needs is kept in the
 * page's transform, which `to_source_rect` undoes as scale, then crop, then rotation. That order
 * fits a page that was turned first, cropped next and shrunk last.
 */
#include "page_core/normalize/geometry.hpp"

#include "base_core/arith.hpp"
#include "base_core/check.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace page_core {

// Levels 0 to 127 count as dark, so the pixels 0, 127, 128 and 255 give 0.5. An empty page gives 0
// instead of dividing by zero.
float PageImage::dark_fraction() const {
    if (pixels.empty()) {
        return 0.0f;
    }
    const auto dark = static_cast<uint64_t>(
        std::count_if(pixels.begin(), pixels.end(), [](uint8_t grey) { return grey <= 127; }));
    return static_cast<float>(dark) / static_cast<float>(pixels.size());
}

// Maps all four corners and returns the upright box around them, so after a turn the result can be
// larger than the rectangle itself. With scale 0.5, `crop_x` 100 and no turn, x = 50 becomes 50 /
// 0.5 + 100 = 200 in the frame.
PageRect PageTransform::to_source_rect(const PageRect& rect) const {
    const double angle = -static_cast<double>(rotation_degrees) * std::numbers::pi / 180.0;
    const double cos_a = std::cos(angle);
    const double sin_a = std::sin(angle);
    const double corners[4][2] = {
        {rect.x0, rect.y0}, {rect.x1, rect.y0}, {rect.x0, rect.y1}, {rect.x1, rect.y1}};
    float min_x = std::numeric_limits<float>::infinity();
    float min_y = min_x;
    float max_x = -min_x;
    float max_y = -min_x;
    bool any_x = false;
    bool any_y = false;
    for (const auto& corner : corners) {
        const double px = corner[0] / static_cast<double>(scale) + static_cast<double>(crop_x);
        const double py = corner[1] / static_cast<double>(scale) + static_cast<double>(crop_y);
        // The offset is taken from the frame's centre but added to the source's centre below,
        // because a turned page's canvas can differ in size from its source.
        const double dx = px - frame_width / 2.0;
        const double dy = py - frame_height / 2.0;
        const auto sx = static_cast<float>(dx * cos_a - dy * sin_a + source_width / 2.0);
        const auto sy = static_cast<float>(dx * sin_a + dy * cos_a + source_height / 2.0);
        // NaN coordinates are skipped for each axis separately. An axis with no usable corner is
        // returned as NaN, not as the infinite starting values.
        if (!std::isnan(sx)) {
            min_x = std::min(min_x, sx);
            max_x = std::max(max_x, sx);
            any_x = true;
        }
        if (!std::isnan(sy)) {
            min_y = std::min(min_y, sy);
            max_y = std::max(max_y, sy);
            any_y = true;
        }
    }
    constexpr float NOT_A_NUMBER = std::numeric_limits<float>::quiet_NaN();
    return PageRect{any_x ? min_x : NOT_A_NUMBER, any_y ? min_y : NOT_A_NUMBER,
                    any_x ? max_x : NOT_A_NUMBER, any_y ? max_y : NOT_A_NUMBER};
}

namespace normalize {

std::string_view message(GeometryError error) noexcept {
    switch (error) {
    case GeometryError::BrokenPage:
        return "the page's pixels do not match its size";
    case GeometryError::EmptyPage:
        return "the page has no pixels";
    case GeometryError::ZeroLongSide:
        return "a page cannot be fitted to a long side of 0";
    case GeometryError::CroppedPage:
        return "a cropped page cannot be turned";
    case GeometryError::BadAngle:
        return "the turn angle is not a finite number";
    case GeometryError::EmptyCrop:
        return "the content box holds no pixel";
    case GeometryError::TooLarge:
        return "the page would be too large";
    case GeometryError::BadQuarterTurns:
        return "a picture turns by 0 to 3 quarter turns";
    }
    // Catches a value outside the cases above. Without a `default`, a compiler that warns about
    // unhandled enumerators can point out a newly added one.
    return "the page could not be shaped";
}

namespace geometry {

namespace {

// Keeps a very thin page from losing a side: 5000 x 1 fitted to 1000 would be 0.2 pixels high, and
// becomes 1.
uint32_t rounded_side(double side) {
    return std::max<uint32_t>(1, base_core::round_to_u32(side));
}

} // namespace

// Shrinks by averaging the block of source pixels under each output pixel, and never enlarges: a
// page that already fits comes back with its transform untouched. The checks come first because
// the code below divides by the sides and reads width x height pixels through raw pointers. A 4000
// x 3000 page fitted to 1000 has t = 0.25 and becomes 1000 x 750, each pixel the mean of a 4 x 4
// block.
std::expected<PageImage, GeometryError> fit_long_side(PageImage page, uint32_t long_side) {
    const uint32_t larger = page.long_side();
    if (long_side == 0) {
        return std::unexpected(GeometryError::ZeroLongSide);
    }
    if (larger == 0) {
        return std::unexpected(GeometryError::EmptyPage);
    }
    if (page.width == 0 || page.height == 0) {
        return std::unexpected(GeometryError::EmptyPage);
    }
    if (!page.holds_its_pixels()) {
        return std::unexpected(GeometryError::BrokenPage);
    }
    if (long_side >= larger) {
        return page;
    }

    const double t = static_cast<double>(long_side) / static_cast<double>(larger);
    const uint64_t w = page.width;
    const uint64_t h = page.height;
    const uint32_t out_w = rounded_side(static_cast<double>(w) * t);
    const uint32_t out_h = rounded_side(static_cast<double>(h) * t);

    // The source columns each output column covers.
    std::vector<uint32_t> column_start(out_w);
    std::vector<uint32_t> column_end(out_w);
    for (uint64_t x = 0; x < out_w; ++x) {
        // Integer bounds make neighbouring spans meet without gaps: 10 columns onto 4 give [0,2),
        // [2,5), [5,7) and [7,10). The inner `max` keeps a span at least one column wide.
        const uint64_t x0 = x * w / out_w;
        const uint64_t x1 = std::min(w, std::max(x0 + 1, (x + 1) * w / out_w));
        column_start[x] = static_cast<uint32_t>(x0);
        column_end[x] = static_cast<uint32_t>(x1);
    }

    std::vector<uint8_t> out(uint64_t{out_w} * out_h);
    // Source rows are first added up per column, then runs of columns are added per output pixel,
    // so the vertical sums are computed once per output row. The 64-bit sums leave ample room for
    // large blocks.
    std::vector<uint64_t> column_sums(w);
    for (uint64_t y = 0; y < out_h; ++y) {
        const uint64_t y0 = y * h / out_h;
        const uint64_t y1 = std::min(h, std::max(y0 + 1, (y + 1) * h / out_h));
        std::fill(column_sums.begin(), column_sums.end(), 0);
        for (uint64_t row = y0; row < y1; ++row) {
            const uint8_t* source = page.pixels.data() + row * w;
            for (uint64_t x = 0; x < w; ++x) {
                column_sums[x] += source[x];
            }
        }
        uint8_t* target = out.data() + y * out_w;
        for (uint64_t x = 0; x < out_w; ++x) {
            const uint64_t count = (y1 - y0) * (column_end[x] - column_start[x]);
            if (count == 0) {
                target[x] = 255;
                continue;
            }
            uint64_t sum = 0;
            for (uint32_t column = column_start[x]; column < column_end[x]; ++column) {
                sum += column_sums[column];
            }
            // The division drops the fraction, so a mean of 10.5 is stored as 10.
            target[x] = static_cast<uint8_t>(sum / count);
        }
    }

    const auto scale = static_cast<float>(t);
    page.pixels = std::move(out);
    page.width = out_w;
    page.height = out_h;
    // `to_source_rect` divides by this value, so it must stay finite and above zero.
    page.transform.scale = std::isfinite(scale) && scale > 0.0f ? scale : 1.0f;
    return page;
}

// `grey` must have room for one byte per whole pixel; leftover bytes at the end of `rgba` are
// ignored. The fourth byte of a pixel is its alpha, and bytes after it are skipped.
void rgba_to_grey_into(std::span<const uint8_t> rgba, uint32_t bytes_per_pixel, uint8_t* grey) {
    base_core::check(bytes_per_pixel >= 4, "a colour pixel holds at least four bytes");
    const size_t count = rgba.size() / bytes_per_pixel;
    const uint8_t* pixel = rgba.data();
    for (size_t i = 0; i < count; ++i, pixel += bytes_per_pixel) {
        const uint32_t alpha = pixel[3];
        // Blends over a white background, so a fully transparent pixel becomes 255 whatever its
        // colour. Black with alpha 128 has a white share of 127 * 255, which gives 127.
        const uint32_t white = (255 - alpha) * 255;
        const uint32_t r = (pixel[0] * alpha + white) / 255;
        const uint32_t g = (pixel[1] * alpha + white) / 255;
        const uint32_t b = (pixel[2] * alpha + white) / 255;
        // The weights add up to 1000, so white stays 255 and the result fits a byte; pure red
        // gives 255 * 299 / 1000 = 76.
        grey[i] = static_cast<uint8_t>((r * 299 + g * 587 + b * 114) / 1000);
    }
}

std::vector<uint8_t> rgba_to_grey(std::span<const uint8_t> rgba, uint32_t bytes_per_pixel) {
    // Checked here as well because the division below runs before the check in
    // `rgba_to_grey_into`, and would fail on 0.
    base_core::check(bytes_per_pixel >= 4, "a colour pixel holds at least four bytes");
    std::vector<uint8_t> grey(rgba.size() / bytes_per_pixel);
    rgba_to_grey_into(rgba, bytes_per_pixel, grey.data());
    return grey;
}

// Turns clockwise first and mirrors the rows afterwards; swapping the two steps would give a
// different picture for odd turns. `width` and `height` describe the pixels as passed in, before
// the turn.
std::expected<PageImage, GeometryError> orient_page(std::vector<uint8_t> pixels, uint32_t width,
                                                    uint32_t height, uint8_t quarter_turns,
                                                    bool mirror, PageOrigin origin) {
    if (quarter_turns > 3) {
        return std::unexpected(GeometryError::BadQuarterTurns);
    }
    const uint64_t w = width;
    const uint64_t h = height;
    uint32_t out_w = width;
    uint32_t out_h = height;
    if (quarter_turns == 2) {
        // Reversing the whole buffer flips rows and columns together, which is a half turn. It
        // needs no size, so the count is checked further down.
        std::reverse(pixels.begin(), pixels.end());
    } else if (quarter_turns == 1 || quarter_turns == 3) {
        // Checked before the loop, which indexes both buffers by w and h.
        if (pixels.size() != w * h) {
            return std::unexpected(GeometryError::BrokenPage);
        }
        std::vector<uint8_t> turned(pixels.size());
        for (uint64_t y = 0; y < h; ++y) {
            const uint8_t* row = pixels.data() + y * w;
            for (uint64_t x = 0; x < w; ++x) {
                // One turn: (x, y) goes to (h - 1 - y, x); three: to (y, w - 1 - x). The
                // turned picture is h wide.
                const uint64_t tx = quarter_turns == 1 ? h - 1 - y : y;
                const uint64_t ty = quarter_turns == 1 ? x : w - 1 - x;
                // In a picture 3 wide and 2 high, one turn sends (2, 0) to (1, 2), at index 2 * 2
                // + 1 = 5.
                turned[ty * h + tx] = row[x];
            }
        }
        pixels = std::move(turned);
        out_w = height;
        out_h = width;
    }
    // Tested before the pixel count, since an empty buffer with a zero side would pass that
    // comparison.
    if (out_w == 0 || out_h == 0) {
        return std::unexpected(GeometryError::EmptyPage);
    }
    if (pixels.size() != uint64_t{out_w} * out_h) {
        return std::unexpected(GeometryError::BrokenPage);
    }
    // Works on the turned rows, so it uses `out_w` and `out_h`, not the original sides.
    if (mirror) {
        std::vector<uint8_t> mirrored(pixels.size());
        for (uint64_t y = 0; y < out_h; ++y) {
            const auto row = pixels.begin() + static_cast<ptrdiff_t>(y * out_w);
            std::reverse_copy(row, row + out_w,
                              mirrored.begin() + static_cast<ptrdiff_t>(y * out_w));
        }
        pixels = std::move(mirrored);
    }
    return PageImage::make(origin, std::move(pixels), out_w, out_h);
}

} // namespace geometry
} // namespace normalize
} // namespace page_core
