#pragma once

#include "page_core/normalize/geometry.hpp"

// Cropping a page to its printed content.
namespace page_core::normalize::content {

// The grey level at or below which a pixel counts as printed content.
inline constexpr uint8_t INK_LEVEL = 199;

// Cuts the page to the box of its ink with `margin` pixels kept around it. A page without
// ink, or whose padded box is the whole page, comes back unchanged.
std::expected<PageImage, GeometryError> crop_to_content(PageImage page, uint32_t margin);

} // namespace page_core::normalize::content
