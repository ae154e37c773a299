#pragma once

#include "page_core/normalize/page_records.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

// Pixel operations that shape a grey page: fitting to a long side, turning a decoded picture
// upright, and the grey conversion of colour pixels.
namespace page_core::normalize {

// Why a geometry operation refused a page.
enum class GeometryError : uint8_t {
    BrokenPage,   // the pixel count is not width x height
    EmptyPage,    // the page has no width or no height
    ZeroLongSide, // a fit to a long side of 0
    CroppedPage,  // a page that was already cropped cannot be turned
    BadAngle,     // the turn angle is not a finite number
    EmptyCrop,    // the content box holds no pixel
    TooLarge,     // the result would not fit in memory
    BadQuarterTurns,
};

std::string_view message(GeometryError error) noexcept;

} // namespace page_core::normalize

namespace page_core::normalize::geometry {

// Shrinks a page so that its longer side is `long_side` (box averaging); never enlarges.
std::expected<PageImage, GeometryError> fit_long_side(PageImage page, uint32_t long_side);

// Grey values of colour pixels laid over white: red, green, blue and alpha first in each
// pixel of `bytes_per_pixel` bytes (at least 4); a trailing partial pixel is ignored.
std::vector<uint8_t> rgba_to_grey(std::span<const uint8_t> rgba, uint32_t bytes_per_pixel);

// The same conversion into a buffer of one byte per whole pixel.
void rgba_to_grey_into(std::span<const uint8_t> rgba, uint32_t bytes_per_pixel, uint8_t* grey);

// Turns a w x h grey picture clockwise by `quarter_turns` (0..3), then mirrors each row when
// asked, into a new page with a fresh transform.
std::expected<PageImage, GeometryError> orient_page(std::vector<uint8_t> pixels, uint32_t width,
                                                    uint32_t height, uint8_t quarter_turns,
                                                    bool mirror, PageOrigin origin);

} // namespace page_core::normalize::geometry
