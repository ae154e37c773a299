#pragma once

#include "page_core/normalize/geometry.hpp"

#include <optional>

// Measuring how far a page is turned, from its thin horizontal strokes, and turning it back.
namespace page_core::normalize::skew {

struct SkewMeasurement {
    float angle = 0.0f;      // degrees; positive when the strokes fall to the right
    double confidence = 1.0; // the best projection score over the score at 0
    bool operator==(const SkewMeasurement&) const = default;
};

// A point of a thin stroke, relative to the page centre.
struct InkPoint {
    double x = 0.0;
    double y = 0.0;
};

// The measured skew, or none for a page with too few stroke points. The strokes are taken from
// the middle of the frame, clear of the table a photographed page lies on.
std::optional<SkewMeasurement> estimate_skew(const PageImage& page);

// How sharply the points fall into rows once turned back by `angle_degrees`: the sum of the
// squared counts per row.
double projection_score(std::span<const InkPoint> points, float angle_degrees);

// Turns the page by `angle_degrees` (positive is clockwise on screen) onto a canvas that
// holds the whole turned picture; corners outside it are white.
std::expected<PageImage, GeometryError> rotate_page(PageImage page, float angle_degrees);

} // namespace page_core::normalize::skew
