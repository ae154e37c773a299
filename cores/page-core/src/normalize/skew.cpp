/*
 * Finds how far the lines of a grey page lean and turns a page by a given angle. estimate_skew
 * gathers points that are darker than what lies a little above and below them, asks
 * projection_score how sharply they line up at each candidate angle, and keeps the best.
 * rotate_page works on its own: a caller levels a page by passing it the measured angle negated.
 * It resamples the pixels onto a new canvas, fills what the page does not cover with white and
 * updates the transform, which must not hold a crop yet.
 */
#include "page_core/normalize/skew.hpp"

#include "base_core/arith.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace page_core::normalize::skew {

namespace {

// About this many pixels are visited whatever the page size.
constexpr uint64_t SAMPLE_BUDGET = 360'000;
constexpr uint64_t SIDE_OFFSET = 5;
// A light point, 128 or more, needs a larger lift than a dark one: grey 150 near a brightest
// neighbour of 180 is lifted 30 and skipped, while grey 100 near 125 is lifted 25 and counts as
// ink.
constexpr int LIGHT_POINT_CONTRAST = 35;
constexpr int DARK_POINT_BRIGHT_NEIGHBOUR = 179;
constexpr int DARK_POINT_CONTRAST = 19;
constexpr size_t MIN_POINTS = 64;
// 65 angles in steps of 0.25 run from -8 to +8, both ends included. These values are exact in a
// float, so repeated adding does not drift.
constexpr float SEARCH_FROM_DEGREES = -8.0f;
constexpr float SEARCH_STEP_DEGREES = 0.25f;
constexpr int SEARCH_ANGLES = 65;
constexpr float TINY_DEGREES = 1.1920929e-7f;
// The share of the frame on each side that is left out of the measurement: a photographed
// page lies on a table whose grain or weave is level in the frame, not with the page.
constexpr uint64_t FRAME_EDGE_PERCENT = 12;

double radians(double degrees) {
    return degrees * std::numbers::pi / 180.0;
}

} // namespace

std::optional<SkewMeasurement> estimate_skew(const PageImage& page) {
    const uint64_t w = page.width;
    const uint64_t h = page.height;
    if (w * h == 0 || !page.holds_its_pixels()) {
        return std::nullopt;
    }
    const uint64_t x_from = w * FRAME_EDGE_PERCENT / 100;
    const uint64_t x_to = w - x_from;
    const uint64_t y_from = h * FRAME_EDGE_PERCENT / 100;
    const uint64_t y_to = h - y_from;
    const uint64_t area = (x_to - x_from) * (y_to - y_from);
    // Only columns are thinned; each row inside the frame is still visited, so a thin level line
    // is not jumped over. For 1600 x 1200 the measured area is 1216 x 912 = 1,108,992 pixels, and
    // rounding up gives a step of 4.
    const uint64_t step = std::max<uint64_t>(1, (area + SAMPLE_BUDGET - 1) / SAMPLE_BUDGET);
    const uint64_t d = std::min<uint64_t>(8, std::max<uint64_t>(3, h / 180));
    const uint8_t* pixels = page.pixels.data();
    const double half_w = static_cast<double>(w) / 2.0;
    const double half_h = static_cast<double>(h) / 2.0;

    std::vector<InkPoint> points;
    for (uint64_t y = y_from; y < y_to; ++y) {
        // Neighbours are clamped to the page because the frame edge can be thinner than the reach:
        // on a page 20 rows high it is 2 rows, while d is 3.
        const uint8_t* above = pixels + (y > d ? y - d : 0) * w;
        const uint8_t* below = pixels + std::min(h - 1, y + d) * w;
        const uint8_t* row = pixels + y * w;
        for (uint64_t x = x_from; x < x_to; x += step) {
            const uint64_t xl = x > SIDE_OFFSET ? x - SIDE_OFFSET : 0;
            const uint64_t xr = std::min(w - 1, x + SIDE_OFFSET);
            const int brightest =
                std::max({above[x], below[x], above[xl], above[xr], below[xl], below[xr]});
            const int c = row[x];
            const int lift = brightest > c ? brightest - c : 0;
            const bool ink =
                c >= 128 ? lift > LIGHT_POINT_CONTRAST
                         : brightest > DARK_POINT_BRIGHT_NEIGHBOUR || lift > DARK_POINT_CONTRAST;
            if (ink) {
                points.push_back(
                    InkPoint{static_cast<double>(x) - half_w, static_cast<double>(y) - half_h});
            }
        }
    }
    if (points.size() < MIN_POINTS) {
        return std::nullopt;
    }

    // Level is scored first and a candidate must beat it strictly, so a tie leaves the angle at 0
    // and the ratio at 1.0.
    const double base = projection_score(points, 0.0f);
    double best = base;
    float best_angle = 0.0f;
    float angle = SEARCH_FROM_DEGREES;
    for (int i = 0; i < SEARCH_ANGLES; ++i, angle += SEARCH_STEP_DEGREES) {
        const double score = projection_score(points, angle);
        if (score > best) {
            best = score;
            best_angle = angle;
        }
    }
    return SkewMeasurement{best_angle, base > 0.0 ? best / base : 1.0};
}

double projection_score(std::span<const InkPoint> points, float angle_degrees) {
    if (points.empty()) {
        return 0.0;
    }
    const double r = radians(static_cast<double>(angle_degrees));
    const double cos_r = std::cos(r);
    const double sin_r = std::sin(r);
    std::vector<int64_t> bins(points.size());
    int64_t low = std::numeric_limits<int64_t>::max();
    int64_t high = std::numeric_limits<int64_t>::min();
    for (size_t i = 0; i < points.size(); ++i) {
        // Points on a line that leans by the angle share one value of this expression and fall
        // into the same bin. With y growing downwards, a positive angle is a line that sinks to
        // the right.
        const int64_t bin = base_core::round_to_i64(points[i].y * cos_r - points[i].x * sin_r);
        bins[i] = bin;
        low = std::min(low, bin);
        high = std::max(high, bin);
    }

    double score = 0.0;
    // Subtracting as unsigned gives the right width even where high - low would overflow a signed
    // value.
    const auto span = static_cast<uint64_t>(high) - static_cast<uint64_t>(low);
    // The table is used only while its size stays in proportion to the points: 64 points allow a
    // span below 4352. Both ways give the same sum of squares, which rewards crowding: four points
    // in one bin score 16, spread over four bins 4.
    if (span < 4 * uint64_t{points.size()} + 4096) {
        // Rows of a page: count into a table.
        std::vector<uint32_t> counts(span + 1);
        for (const int64_t bin : bins) {
            ++counts[static_cast<uint64_t>(bin) - static_cast<uint64_t>(low)];
        }
        for (const uint32_t count : counts) {
            score += static_cast<double>(count) * static_cast<double>(count);
        }
        return score;
    }
    // Points spread far apart: count runs of equal rows.
    std::sort(bins.begin(), bins.end());
    for (size_t i = 0; i < bins.size();) {
        size_t j = i;
        while (j < bins.size() && bins[j] == bins[i]) {
            ++j;
        }
        const auto count = static_cast<double>(j - i);
        score += count * count;
        i = j;
    }
    return score;
}

std::expected<PageImage, GeometryError> rotate_page(PageImage page, float angle_degrees) {
    if (page.width == 0 || page.height == 0) {
        return std::unexpected(GeometryError::EmptyPage);
    }
    if (!std::isfinite(angle_degrees)) {
        return std::unexpected(GeometryError::BadAngle);
    }
    if (!page.holds_its_pixels()) {
        return std::unexpected(GeometryError::BrokenPage);
    }
    // This comes before the crop check, so a cropped page with nothing to turn is returned as it
    // is, not refused.
    if (std::fabs(angle_degrees) < TINY_DEGREES) {
        return page;
    }
    if (page.transform.crop_x != 0.0f || page.transform.crop_y != 0.0f) {
        return std::unexpected(GeometryError::CroppedPage);
    }

    // The canvas follows from the source size and the total turn, while the pixels are turned by
    // the new angle alone. A 1600 x 1200 source turned by 2 degrees needs 1641 x 1256; turned back
    // by -2 it returns to 1600 x 1200 instead of growing again.
    const float total = page.transform.rotation_degrees + angle_degrees;
    const double total_r = radians(static_cast<double>(total));
    const double source_w = page.transform.source_width;
    const double source_h = page.transform.source_height;
    const double abs_cos = std::fabs(std::cos(total_r));
    const double abs_sin = std::fabs(std::sin(total_r));
    const uint32_t out_w = std::max<uint32_t>(
        1, base_core::round_to_u32(std::ceil(source_w * abs_cos + source_h * abs_sin)));
    const uint32_t out_h = std::max<uint32_t>(
        1, base_core::round_to_u32(std::ceil(source_w * abs_sin + source_h * abs_cos)));
    const uint64_t w = page.width;
    const uint64_t h = page.height;
    // A turned w x h picture fits in (w + h) squared; a canvas beyond twice that comes from a
    // transform that does not describe this page.
    const uint64_t reach = 2 * (w + h);
    if (out_w > reach || out_h > reach) {
        return std::unexpected(GeometryError::TooLarge);
    }

    // Each target pixel is traced back to its place in the source, hence the negated angle; this
    // way no target pixel is left unfilled.
    const double a = radians(-static_cast<double>(angle_degrees));
    const double c = std::cos(a);
    const double s = std::sin(a);
    const double half_out_w = out_w / 2.0;
    const double half_out_h = out_h / 2.0;
    const double half_w = static_cast<double>(w) / 2.0;
    const double half_h = static_cast<double>(h) / 2.0;
    const uint8_t* source = page.pixels.data();
    const auto pixel_at = [&](uint64_t x, uint64_t y) -> double {
        return x < w && y < h ? source[y * w + x] : 255.0;
    };

    std::vector<double> dx_cos(out_w);
    std::vector<double> dx_sin(out_w);
    for (uint64_t x = 0; x < out_w; ++x) {
        const double dx = static_cast<double>(x) + 0.5 - half_out_w;
        dx_cos[x] = dx * c;
        dx_sin[x] = dx * s;
    }
    std::vector<uint8_t> out(uint64_t{out_w} * out_h);
    for (uint64_t y = 0; y < out_h; ++y) {
        const double dy = static_cast<double>(y) + 0.5 - half_out_h;
        const double dy_sin = dy * s;
        const double dy_cos = dy * c;
        uint8_t* target = out.data() + y * out_w;
        for (uint64_t x = 0; x < out_w; ++x) {
            const double sx = dx_cos[x] - dy_sin + half_w;
            const double sy = dx_sin[x] + dy_cos + half_h;
            // The negated comparison catches NaN too. This check and the upper one must come
            // before the casts, since converting a negative or oversized double to an unsigned
            // integer is undefined.
            if (!(sx >= 0.0) || !(sy >= 0.0)) {
                target[x] = 255;
                continue;
            }
            const double fx0 = std::floor(sx);
            const double fy0 = std::floor(sy);
            if (fx0 >= static_cast<double>(w) || fy0 >= static_cast<double>(h)) {
                target[x] = 255;
                continue;
            }
            const auto x0 = static_cast<uint64_t>(fx0);
            const auto y0 = static_cast<uint64_t>(fy0);
            const double fx = sx - fx0;
            const double fy = sy - fy0;
            const double p00 = pixel_at(x0, y0);
            const double p10 = pixel_at(x0 + 1, y0);
            const double p01 = pixel_at(x0, y0 + 1);
            const double p11 = pixel_at(x0 + 1, y0 + 1);
            // Blends four pixels, fx across and fy down: 0 and 100 above, 200 and 200 below, at fx
            // 0.25 and fy 0.5, give 100 + 12.5 = 112.5, stored as 113.
            const double value =
                (fx * p11 + (1.0 - fx) * p01) * fy + (1.0 - fy) * (fx * p10 + (1.0 - fx) * p00);
            target[x] = static_cast<uint8_t>(std::clamp(std::round(value), 0.0, 255.0));
        }
    }

    // source points into the old pixels, so they may be replaced only after the loop.
    page.pixels = std::move(out);
    page.width = out_w;
    page.height = out_h;
    page.transform.frame_width = out_w;
    page.transform.frame_height = out_h;
    page.transform.crop_x = 0.0f;
    page.transform.crop_y = 0.0f;
    page.transform.rotation_degrees = total;
    page.transform.scale = 1.0f;
    return page;
}

} // namespace page_core::normalize::skew
