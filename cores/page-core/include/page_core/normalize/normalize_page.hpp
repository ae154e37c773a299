#pragma once

#include "page_core/normalize/geometry.hpp"

namespace page_core::normalize {

// Straightens a page when its skew is measured with confidence, then crops it to its content.
std::expected<PageImage, GeometryError> normalize_page(PageImage page);

} // namespace page_core::normalize
