/*
 * Straightens a page and then trims it to its content, in that order, so that the crop is made on
 * the turned page.
 */
#include "page_core/normalize/normalize_page.hpp"

#include "page_core/normalize/content.hpp"
#include "page_core/normalize/skew.hpp"

#include <algorithm>
#include <cmath>

namespace page_core::normalize {

namespace {

// A measured skew is corrected from this angle on, and only when the measurement stands out.
constexpr float DESKEW_MIN_DEGREES = 0.3f;
constexpr double DESKEW_MIN_CONFIDENCE = 1.05;
constexpr uint32_t MIN_CROP_MARGIN = 8;

} // namespace

std::expected<PageImage, GeometryError> normalize_page(PageImage page) {
    const std::optional<skew::SkewMeasurement> measured = skew::estimate_skew(page);
    // A tilt to either side counts; a small or doubtful one leaves the page unturned.
    if (measured && std::fabs(measured->angle) >= DESKEW_MIN_DEGREES &&
        measured->confidence >= DESKEW_MIN_CONFIDENCE) {
        auto turned = skew::rotate_page(std::move(page), -measured->angle);
        if (!turned) {
            return turned;
        }
        page = std::move(*turned);
    }
    // Taken after any turn: 2000x3000 gives 2000 / 50 = 40, while 300x500 gives 6, raised to 8.
    const uint32_t margin = std::max(MIN_CROP_MARGIN, std::min(page.width, page.height) / 50);
    return content::crop_to_content(std::move(page), margin);
}

} // namespace page_core::normalize
